// What every annotation read promises, checked by the fuzzers that read manifests and events
// tables: a result that breaks it aborts, so libFuzzer reports the input.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <istream>
#include <sstream>
#include <string>

#include "eval/annotations.h"

namespace tv::fuzz {

// Times and allowances not negative, each file's events sorted by start and never overlapping
// (touching is allowed), no empty key.
inline void checkAnnotations(const Annotations& annotations) {
  if (!(annotations.match.early_s >= 0.0 && annotations.match.late_s >= 0.0)) std::abort();
  for (const auto& [key, file] : annotations.files) {
    if (key.empty() || file.max_misses < 0 || file.max_false_accepts < 0) std::abort();
    for (std::size_t i = 0; i < file.events.size(); ++i) {
      const AnnotatedEvent& event = file.events[i];
      if (!(event.start_s >= 0.0 && event.start_s <= event.end_s)) std::abort();
      if (i > 0 && !(event.start_s >= file.events[i - 1].end_s)) std::abort();
    }
  }
}

// Reads `text` with `read` (one of the annotation readers); a refusal with its own error is a
// valid outcome, anything else it throws is not.
template <typename Reader>
void checkAnnotationReader(const std::string& text, Reader read) {
  std::istringstream in(text);
  try {
    checkAnnotations(read(in, "fuzz"));
  } catch (const AnnotationError&) {
  }
}

}  // namespace tv::fuzz
