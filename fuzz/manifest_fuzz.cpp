// Arbitrary bytes as a corpus manifest's text: the reader must neither crash nor leave its result
// inconsistent, whatever the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "replay/corpus.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  const tv::Manifest manifest = tv::readManifest(in);
  // Every stored key is listed once, and no empty key is stored.
  if (manifest.keys.size() != manifest.expectations.size()) std::abort();
  for (const std::string& key : manifest.keys) {
    if (key.empty() || manifest.expectations.count(key) != 1) std::abort();
  }
  return 0;
}
