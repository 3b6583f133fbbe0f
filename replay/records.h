// Plain records exchanged by every part of the replay stage: the configuration of a call, the
// outcome of one file, one trigger event, the outcome of a corpus and one manifest expectation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tv {

// Options handed to every entry point. Only the fields named in each entry point's comment are
// read.
struct ReplayConfig {
  std::filesystem::path config_path;   // echoed into reports, never opened
  std::filesystem::path profile_path;  // echoed into reports, never opened
  std::uint32_t target_rate = 48000;   // rate of the prepared mono stream, Hz
  std::uint64_t reserved_size = 2048;  // carried along; nothing reads it
  std::int32_t max_duration_s = 600;   // longer inputs (declared or decoded) are refused
  bool quiet = false;                  // no PASS/FAIL lines, no corpus summary line
  bool verbose = false;                // one TRIGGER line per event
};

// One rising edge into the triggered state.
struct TriggerEvent {
  double t_s = 0.0;         // start of the block in which the state became triggered
  float confidence = 0.0f;  // the detector's confidence for that block
  std::string state = "Triggered";
};

// Exact comparison of time, confidence and state, in that order: NaN equals nothing, 0.0 == -0.0.
bool operator==(const TriggerEvent& a, const TriggerEvent& b);
bool operator!=(const TriggerEvent& a, const TriggerEvent& b);

// Outcome of one file: loading fields, then the detection fields and the verdict.
struct ReplayResult {
  std::int32_t exit_code = 0;  // 0 loaded and passed, 1 expectation missed, 2 load failure
  std::filesystem::path wav;   // the input exactly as the caller named it
  double duration_s = 0.0;     // source frames / source rate, before rate conversion
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 1;
  std::uint64_t frames_out = 0;
  std::optional<std::int32_t> expected_triggers;
  std::int32_t observed_triggers = 0;
  std::int32_t tolerance = 0;
  bool pass = true;
  std::vector<TriggerEvent> triggers;        // written into reports
  std::vector<TriggerEvent> trigger_output;  // the same events; compared for determinism
  std::optional<std::string> error;          // present only after a failed load
};

// Outcome of a corpus. The corpus runner keeps total == passed + failed == results.size().
struct ReplaySummary {
  std::vector<ReplayResult> results;
  std::int32_t total = 0;
  std::int32_t passed = 0;
  std::int32_t failed = 0;
};

// Adds `result` to `summary`'s counts: total, and passed or failed (the results list is left to the
// caller).
void countResult(ReplaySummary& summary, const ReplayResult& result);

// One manifest entry's expectation, always made from both values: Expectation{count, tolerance}.
struct Expectation {
  std::int32_t expected_triggers = 0;
  std::int32_t tolerance = 0;
};

}  // namespace tv
