// Arbitrary bytes as a corpus manifest's text, then as an events table: the readers must neither
// crash nor leave their results inconsistent, whatever the input. The annotation readers may only
// refuse the input with their own error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "eval/annotations.h"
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

// What every annotation read promises: times and allowances not negative, each file's events
// sorted by start and never overlapping (touching is allowed).
void checkAnnotations(const tv::Annotations& annotations) {
  if (!(annotations.match.early_s >= 0.0 && annotations.match.late_s >= 0.0)) std::abort();
  for (const auto& [key, file] : annotations.files) {
    if (key.empty() || file.max_misses < 0 || file.max_false_accepts < 0) std::abort();
    for (std::size_t i = 0; i < file.events.size(); ++i) {
      const tv::AnnotatedEvent& event = file.events[i];
      if (!(event.start_s >= 0.0 && event.start_s <= event.end_s)) std::abort();
      if (i > 0 && !(event.start_s >= file.events[i - 1].end_s)) std::abort();
    }
  }
}

template <typename Reader>
void checkAnnotationReader(const std::string& text, Reader read) {
  std::istringstream in(text);
  try {
    checkAnnotations(read(in, "fuzz"));
  } catch (const tv::AnnotationError&) {
    // A refusal with its own message is a valid outcome.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  checkManifest(text);
  checkAnnotationReader(text, [](std::istream& in, const std::string& source) {
    return tv::readManifestAnnotations(in, source);
  });
  checkAnnotationReader(text, [](std::istream& in, const std::string& source) {
    return tv::readEventsTable(in, source);
  });
  return 0;
}
