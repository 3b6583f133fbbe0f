// Arbitrary bytes as a corpus manifest's text, then as an events table: the readers must neither
// crash nor leave their results inconsistent, whatever the input. The annotation readers may only
// refuse the input with their own error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "fuzz/annotation_checks.h"
#include "replay/corpus.h"

namespace {

void checkManifest(const std::string& text) {
  std::istringstream in(text);
  const tv::Manifest manifest = tv::readManifest(in);
  // Every stored key is listed once, and no empty key is stored.
  if (manifest.keys.size() != manifest.expectations.size()) std::abort();
  for (const std::string& key : manifest.keys) {
    if (key.empty() || manifest.expectations.count(key) != 1) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  checkManifest(text);
  tv::fuzz::checkAnnotationReader(text, [](std::istream& in, const std::string& source) {
    return tv::readManifestAnnotations(in, source);
  });
  tv::fuzz::checkAnnotationReader(text, [](std::istream& in, const std::string& source) {
    return tv::readEventsTable(in, source);
  });
  return 0;
}
