// Detectors in another process: a DetectorPipeline that starts a command and exchanges blocks and
// confidences with it over its stdin/stdout in the protocol of docs/detectors.md, in the version
// the child chooses in its hello: 1, or 2, where it also describes itself and reports detections.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "detectors/file_detector.h"
#include "replay/detection.h"

namespace tv {

namespace detail {
class ChildProcess;
}

// Splits a command line into arguments, without a shell: arguments are separated by blanks
// (spaces, tabs, newlines); inside '...' every character is literal; inside "..." a backslash
// escapes only '"' and '\'; elsewhere a backslash makes the next character literal. Quotes join
// with what touches them ('a'b"c" is abc; '' is an empty argument). Throws std::invalid_argument
// for an unclosed quote or a trailing backslash.
std::vector<std::string> splitCommandLine(const std::string& command);

struct ProcessDetectorOptions {
  std::vector<std::string> argv;  // the program (looked up in PATH without a '/') and its arguments
  std::string name;               // prefixes stderr lines and errors; empty: argv[0]'s file name
  std::uint32_t sample_rate = 48000;
  std::uint32_t block_frames = 480;  // full block size; a file's last block may be shorter
  std::uint32_t window_blocks = 64;  // most blocks processBlocks sends ahead of their answers
  std::chrono::milliseconds block_timeout{10000};  // longest wait for any one answer
  // Receives each stderr line as "<name>: <line>"; when empty, the line goes to std::cerr.
  std::function<void(const std::string&)> stderr_line;
  // Told, on the thread using the detector, each child's process id (also its process group's)
  // once it started and -1 before it is stopped, so that a caller can keep a table of the children
  // to signal; not called when the detector is destroyed. May be empty.
  std::function<void(pid_t)> on_child;
};

// A fault of the child or of the exchange with it: it exited, closed its stdout, answered
// garbage or too few bytes, or missed the timeout. The child has been stopped; the next file
// starts a fresh one. what() names the detector, and the block and file when there was one.
class ProcessDetectorError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Speaks the protocol with one child at a time, started on first use (hello, then files of
// blocks). Use one object per thread.
class ProcessDetector : public DetectorPipeline, public FileAwareDetector {
 public:
  // Throws std::invalid_argument for an empty argv or a zero rate, block size or window.
  explicit ProcessDetector(ProcessDetectorOptions options);
  ProcessDetector(const ProcessDetector&) = delete;
  ProcessDetector& operator=(const ProcessDetector&) = delete;
  // Stops the child: its stdin is closed (the end of input also ends an open file), it has up to
  // 1 s to exit, then it is killed (SIGKILL).
  ~ProcessDetector() override;

  // Starts the child and exchanges the hello unless it runs already. Throws ProcessDetectorError.
  void start();

  // Announces a file (its key and duration in seconds), ending an open one first. Throws
  // ProcessDetectorError.
  void beginFile(const std::string& key, double duration_s) override;

  // Ends the open file, if any, and waits for the child's acknowledgement, which shows that it
  // stayed in step. Throws ProcessDetectorError.
  void endFile() override;

  // What the last child to answer the hello said of itself (protocol version 2), kept after it
  // stopped; empty before any hello and for version 1.
  const DetectorInfo& info() const override { return info_; }

  // The protocol version of the last child to answer the hello, kept after it stopped; 0 before
  // any did.
  std::uint32_t greetedVersion() const { return greeted_version_; }

  // The detections the child reported since the last call (protocol version 2), in the order
  // reported.
  std::vector<Detection> takeDetections() override { return std::exchange(detections_, {}); }

  // Ends the open file, if any (as endFile).
  void reset() override;

  // One block, answered before it returns (no pipelining). Opens a file with an empty key and a
  // duration of 0 when none is open. Throws ProcessDetectorError; std::invalid_argument for a
  // count of 0 or above block_frames.
  DetectorResult processBlock(const float* samples, std::uint64_t count) override;

  // The same as processBlock on each block of `count` samples cut into block_frames (the last one
  // shorter), with up to window_blocks blocks in flight; writes one confidence per block into
  // `confidences` (ceil(count / block_frames) of them). Throws ProcessDetectorError.
  void processBlocks(const float* samples, std::uint64_t count, float* confidences);

  // Stops the child now (SIGKILL) if one runs; the next call starts a new one.
  void stop();

  // The running child's process id, or -1. Readable from any thread, e.g. to signal it.
  pid_t pid() const { return pid_.load(); }

  const std::string& name() const { return options_.name; }

 private:
  struct Exchange;
  void ensureFileOpen();
  void tellChild(pid_t pid);
  void run(Exchange& exchange);
  std::string blockContext(std::uint64_t block) const;
  [[noreturn]] void fail(const std::string& reason, const std::string& context, bool child_ended);

  ProcessDetectorOptions options_;
  std::unique_ptr<detail::ChildProcess> child_;
  std::atomic<pid_t> pid_{-1};
  bool file_open_ = false;
  std::string file_key_;
  std::uint64_t file_blocks_ = 0;  // blocks of the open file answered so far
  std::string out_;                // reused buffer of encoded messages
  std::string in_;                 // reused buffer of answers
  std::uint32_t version_ = 1;      // the protocol version the running child speaks
  std::uint32_t greeted_version_ = 0;
  DetectorInfo info_;
  std::vector<Detection> detections_;
};

}  // namespace tv
