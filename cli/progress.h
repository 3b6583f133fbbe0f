// The progress line of long runs: one self-updating line on a terminal's stderr, cleared before
// any other line is written so that the loader's "error: " lines and the PASS/FAIL lines stay
// readable.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <streambuf>
#include <string>

namespace tv::cli {

// Below this many files a run is over too soon for a progress line to help.
constexpr std::size_t kProgressMinFiles = 10;

// True when a run over `files` files shows a progress line.
bool wantsProgress(bool stderr_is_terminal, bool quiet, std::size_t files);

bool stderrIsTerminal();
bool stdoutIsTerminal();

// True when stdout and stderr are the same terminal, so that a line on each shows twice.
bool outputsShareTerminal();

// Whole seconds, rounded down: "m:ss" below an hour, "h:mm:ss" from then on.
std::string clockText(double seconds);

// "12/2000 files  0:03 elapsed  about 0:47 left"; no estimate before the first file is done and
// none once all are.
std::string progressText(std::size_t done, std::size_t total, double elapsed_s);

// One line on a terminal, redrawn in place with a carriage return.
class ProgressLine {
 public:
  explicit ProgressLine(std::streambuf& terminal) : terminal_(terminal) {}
  void draw(const std::string& text);  // "\r", the text, then erase to the end of the line
  void clear();                        // "\r" and erase to the end of the line, when shown
  bool shown() const { return shown_; }

 private:
  void put(const std::string& bytes);
  std::streambuf& terminal_;
  bool shown_ = false;
};

// A stream buffer that clears `line` before passing anything on to `target`.
class ClearingBuffer : public std::streambuf {
 public:
  ClearingBuffer(std::streambuf& target, ProgressLine& line) : target_(target), line_(line) {}

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  std::streambuf& target_;
  ProgressLine& line_;
};

// Progress over `total` files. When enabled, it draws a ProgressLine on std::cerr's buffer and,
// for its lifetime, makes std::cerr, and std::cout when `stdout_is_terminal`, clear the line before
// they write; when not enabled it does nothing at all. A line cleared by other output is drawn
// again at the next redraw, never sooner, so the redraws stay at ten a second whatever else is
// printed.
class RunProgress {
 public:
  RunProgress(std::size_t total, bool enabled, bool stdout_is_terminal = stdoutIsTerminal());
  ~RunProgress();  // clears the line and gives the streams their own buffers back
  RunProgress(const RunProgress&) = delete;
  RunProgress& operator=(const RunProgress&) = delete;

  // One more file is done. Redraws at most ten times a second, and always after the last file.
  void fileDone();

 private:
  using Clock = std::chrono::steady_clock;
  std::size_t total_;
  std::size_t done_ = 0;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_draw_ = start_;
  std::streambuf* saved_out_ = nullptr;
  std::streambuf* saved_err_ = nullptr;
  std::unique_ptr<ProgressLine> line_;  // null when not enabled
  std::unique_ptr<ClearingBuffer> out_filter_;
  std::unique_ptr<ClearingBuffer> err_filter_;
};

}  // namespace tv::cli
