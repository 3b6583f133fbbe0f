#include "replay/detection.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "replay/loading.h"

namespace tv {
namespace {

constexpr std::uint64_t kBlockFrames = 480;  // 10 ms at 48000 Hz, whatever the rate
constexpr std::int32_t kTriggeredState = 3;

// The divisor of every time and duration; a zero rate would divide by zero.
std::uint32_t timingRate(const ReplayConfig& cfg) {
  return cfg.target_rate == 0 ? 1 : cfg.target_rate;
}

std::int64_t blockMilliseconds(std::uint64_t frames, std::uint32_t rate) {
  return static_cast<std::int64_t>(frames * 1000) / static_cast<std::int64_t>(rate);
}

// Differences are taken in 64 bits: observed - expected can lie outside the 32-bit range.
bool withinTolerance(std::int32_t observed, std::int32_t expected, std::int32_t tolerance) {
  const std::int64_t difference = std::int64_t{observed} - std::int64_t{expected};
  return (difference < 0 ? -difference : difference) <= tolerance;
}

// Console lines are composed in a fresh stream, so numbers always get the default formatting
// whatever the caller did to std::cout, and each line goes out in one piece.
void printTrigger(const std::filesystem::path& wav, const TriggerEvent& ev) {
  std::ostringstream line;
  line << "TRIGGER  " << wav.string() << "  t=" << ev.t_s << "s  confidence=" << ev.confidence
       << "\n";
  std::cout << line.str();
}

void printVerdict(const ReplayResult& r) {
  std::ostringstream line;
  line << (r.pass ? "PASS" : "FAIL") << "  " << r.wav.string()
       << "  observed=" << r.observed_triggers << " expected=";
  if (r.expected_triggers) {
    line << *r.expected_triggers;
  } else {
    line << "n/a";
  }
  line << " (tolerance +/-" << r.tolerance << ")\n";
  std::cout << line.str();
}

void recordTrigger(ReplayResult& r, const ReplayConfig& cfg, double t_s, float confidence) {
  TriggerEvent ev;
  ev.t_s = t_s;
  ev.confidence = confidence;
  r.triggers.push_back(ev);
  r.trigger_output.push_back(ev);
  ++r.observed_triggers;
  if (cfg.verbose) printTrigger(r.wav, ev);
}

// Blocks are pointers into `samples`, never copies.
void replayBlocks(const std::vector<float>& samples, const ReplayConfig& cfg,
                  DetectorPipeline& detector, TriggerStateMachine& state_machine, ReplayResult& r) {
  const std::uint32_t rate = timingRate(cfg);
  // A 64-bit division per block would cost as much as the rest of the loop: only the last,
  // shorter block needs its own.
  const std::int64_t full_block_dt = blockMilliseconds(kBlockFrames, rate);
  std::int32_t previous_state = 0;
  std::uint64_t position = 0;
  while (position < samples.size()) {
    const std::uint64_t n = std::min<std::uint64_t>(kBlockFrames, samples.size() - position);
    const DetectorResult block = detector.processBlock(samples.data() + position, n);
    state_machine.update(block.confidence,
                         n == kBlockFrames ? full_block_dt : blockMilliseconds(n, rate));
    const std::int32_t state = state_machine.currentState();
    if (state == kTriggeredState && previous_state != kTriggeredState) {
      recordTrigger(r, cfg, static_cast<double>(position) / static_cast<double>(rate),
                    block.confidence);
    }
    previous_state = state;
    position += n;
  }
}

}  // namespace

ReplayResult replayFile(const std::filesystem::path& wav, const ReplayConfig& cfg,
                        DetectorPipeline& detector, TriggerStateMachine& state_machine,
                        std::optional<std::int32_t> expected, std::int32_t tolerance) {
  ReplayResult r;
  std::vector<float> samples;
  if (!loadAndPrepare(wav, cfg, r, samples)) return r;

  r.expected_triggers = expected;
  r.tolerance = tolerance;
  replayBlocks(samples, cfg, detector, state_machine, r);

  r.pass = !expected || withinTolerance(r.observed_triggers, *expected, tolerance);
  r.exit_code = r.pass ? 0 : 1;
  if (!cfg.quiet) printVerdict(r);
  return r;
}

std::optional<std::string> nonFiniteConfidenceError(float confidence, std::uint64_t block_index,
                                                    double block_start_s) {
  if (std::isfinite(confidence)) return std::nullopt;
  std::ostringstream text;
  const char* value = std::isnan(confidence) ? "nan" : confidence > 0.0f ? "inf" : "-inf";
  text << "detector confidence is " << value << " at block " << block_index << " (t=" << std::fixed << std::setprecision(3)
       << block_start_s << " s)";
  return text.str();
}

}  // namespace tv
