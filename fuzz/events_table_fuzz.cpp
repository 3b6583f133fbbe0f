// Arbitrary bytes as an events table (CSV or TSV, quoted fields, a byte order mark): the reader
// must return annotations that keep its promises or refuse with its own error.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/annotation_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  tv::fuzz::checkAnnotationReader(text, [](std::istream& in, const std::string& source) {
    return tv::readEventsTable(in, source);
  });
  return 0;
}
