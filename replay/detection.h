// Detection replay of one file: the caller-supplied detector and trigger state machine, and the
// block-wise replay that records every rising edge into the triggered state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "replay/records.h"

namespace tv {

// What the detector reports for one block. The replay reads `confidence` only.
struct DetectorResult {
  float confidence = 0.0f;
};

// Turns one block of the prepared mono stream into a confidence. Supplied by the caller; the
// replay uses it by reference and never creates, resets or releases it, so its state carries over
// from one file to the next.
class DetectorPipeline {
 public:
  virtual ~DetectorPipeline() = default;

  // Never called by the replay: a caller calls it when it wants the next file to start clean.
  virtual void reset() {}

  // Called once per block, blocks in stream order, each sample of the stream in exactly one block.
  // `samples` points to `count` mono float samples (1 to 480) and is valid only during the call.
  virtual DetectorResult processBlock(const float* samples, std::uint64_t count) = 0;
};

// Follows the confidences block by block; state code 3 is the triggered state, the replay gives
// no meaning to other codes. Supplied by the caller and never reset by the replay.
class TriggerStateMachine {
 public:
  virtual ~TriggerStateMachine() = default;

  // Never called by the replay: a caller calls it when it wants the next file to start clean.
  virtual void reset() {}

  // Called once per block, right after the detector's processBlock for that block, with its
  // confidence and the block's duration `dt` in whole milliseconds (truncated, remainders not
  // carried to the next block).
  virtual void update(float confidence, std::int64_t dt) = 0;

  // Called once per block, right after update; the replay records an event when this turns 3.
  virtual std::int32_t currentState() const = 0;
};

// One detector with the state machine that follows it, owned together. A replay that runs files in
// parallel gives each worker its own pair; `state_machine` may be null where the caller supplies
// its own (a plug-in without one, say).
struct DetectorComponents {
  std::unique_ptr<DetectorPipeline> detector;
  std::unique_ptr<TriggerStateMachine> state_machine;
};

// Makes a fresh, independent pair on each call. Called from the caller's thread only.
using ComponentFactory = std::function<DetectorComponents()>;

// The count verdict: |observed - expected| <= tolerance, the difference taken in 64 bits.
bool withinTolerance(std::int32_t observed, std::int32_t expected, std::int32_t tolerance);

// "observed=N expected=M (tolerance +/-T)" of a replayed file, with "n/a" for a missing M.
std::string verdictText(const ReplayResult& r);

// "PASS  <path>  <verdictText>\n", FAIL when `r` did not pass: the line replayFile prints, kept
// byte-stable (scripts and CI jobs parse it).
std::string verdictLine(const ReplayResult& r);

// Loads `wav` with loadAndPrepare and pushes the stream through `detector` and `state_machine` in
// blocks of 480 frames (the last one shorter): processBlock, update, currentState per block. Each
// block whose state is 3 after a block that was not (the state before the first block counts as 0)
// adds an event at the block's start time to `triggers` and `trigger_output`; with
// `cfg.verbose` it prints "TRIGGER  <path>  t=<t>s  confidence=<c>\n". With `expected`, the file
// passes when |observed - expected| <= `tolerance`, else exit_code is 1; without, it passes.
// Unless `cfg.quiet`, prints "PASS  <path>  observed=N expected=M (tolerance +/-T)\n" (FAIL when
// it did not pass, "n/a" for a missing M) on std::cout. A load failure returns the failed result
// as loadAndPrepare left it (no expectation stored, no line of its own, components not called).
// Exceptions from the components and from the existence test pass to the caller.
ReplayResult replayFile(const std::filesystem::path& wav, const ReplayConfig& cfg,
                        DetectorPipeline& detector, TriggerStateMachine& state_machine,
                        std::optional<std::int32_t> expected, std::int32_t tolerance);

// The line replayFile prints for a trigger with `cfg.verbose`:
// "TRIGGER  <path>  t=<t>s  confidence=<c>\n", numbers in the default stream format. For callers
// that print a silent replay's lines themselves.
std::string triggerLine(const std::filesystem::path& wav, const TriggerEvent& ev);

// The error that fails a file when the detector's confidence for block `block_index` (counted
// from 0), which starts at `block_start_s` seconds, is NaN or infinite, e.g. "detector confidence
// is nan at block 12 (t=0.120 s)"; nullopt when it is finite. For replays that refuse such values;
// replayFile passes every confidence on unchanged.
std::optional<std::string> nonFiniteConfidenceError(float confidence, std::uint64_t block_index,
                                                    double block_start_s);

}  // namespace tv
