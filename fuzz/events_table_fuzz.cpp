// Arbitrary bytes as an events table and as a tags table (CSV or TSV, quoted fields, a byte order
// mark): each reader must return what it promises or refuse with its own error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "fuzz/annotation_checks.h"

namespace {

// A tags table names each file once, by a key that is not empty.
void checkTagsTable(const std::string& text) {
  std::istringstream in(text);
  try {
    for (const auto& [key, tags] : tv::readTagsTable(in, "fuzz")) {
      if (key.empty()) std::abort();
      for (const auto& [name, value] : tags) {
        if (name.empty() || value.empty()) std::abort();
      }
    }
  } catch (const tv::AnnotationError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  tv::fuzz::checkAnnotationReader(text, [](std::istream& in, const std::string& source) {
    return tv::readEventsTable(in, source);
  });
  checkTagsTable(text);
  return 0;
}
