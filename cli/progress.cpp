/*
 * Draws the progress line and provides the terminal checks that decide whether it is shown. When
 * enabled, RunProgress swaps std::cerr's buffer, and std::cout's on a terminal, for a
 * ClearingBuffer that erases the ProgressLine before any write reaches the terminal. The
 * constructor draws the line once, and fileDone redraws it at most every 100 ms. The destructor
 * flushes cout and restores the saved buffers before the final clear, so that the erase goes
 * straight to the real stderr buffer.
 */
#include "cli/progress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

namespace tv::cli {
namespace {

// A carriage return to column 0, then the ANSI sequence that erases to the end of the line.
constexpr const char* kEraseLine = "\r\033[K";
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

std::string twoDigits(long long value) { return (value < 10 ? "0" : "") + std::to_string(value); }

}  // namespace

bool wantsProgress(bool stderr_is_terminal, bool quiet, std::size_t files) {
  return stderr_is_terminal && !quiet && files >= kProgressMinFiles;
}

bool stderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

bool stdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool outputsShareTerminal() {
  struct stat out {};
  struct stat err {};
  return ::isatty(STDOUT_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1 &&
         ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(STDERR_FILENO, &err) == 0 &&
         out.st_rdev == err.st_rdev;
}

// Negative seconds count as zero. For example, 3725.9 s truncates to 3725, which is 1 hour, 2
// minutes and 5 seconds, giving "1:02:05"; 65 s gives "1:05".
std::string clockText(double seconds) {
  const auto whole = seconds > 0.0 ? static_cast<long long>(seconds) : 0LL;
  const long long hours = whole / 3600;
  const long long minutes = whole / 60 % 60;
  const std::string rest = twoDigits(whole % 60);
  if (hours == 0) return std::to_string(minutes) + ":" + rest;
  return std::to_string(hours) + ":" + twoDigits(minutes) + ":" + rest;
}

std::string progressText(std::size_t done, std::size_t total, double elapsed_s) {
  std::string text = std::to_string(done) + "/" + std::to_string(total) + " files  " +
                     clockText(elapsed_s) + " elapsed";
  if (done > 0 && done < total) {
    // The remaining files are assumed to take the average time of those already done: 12 of 2000
    // done in 3 s gives 3/12*1988 = 497 s, shown as "8:17".
    const double left_s = elapsed_s / static_cast<double>(done) * static_cast<double>(total - done);
    text += "  about " + clockText(left_s) + " left";
  }
  return text;
}

void ProgressLine::put(const std::string& bytes) {
  terminal_.sputn(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  terminal_.pubsync();
}

void ProgressLine::draw(const std::string& text) {
  put("\r" + text + "\033[K");
  shown_ = true;
}

void ProgressLine::clear() {
  if (!shown_) return;
  put(kEraseLine);
  shown_ = false;
}

// overflow receives a single character. EOF is not one, so it reports success without clearing the
// line.
ClearingBuffer::int_type ClearingBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  line_.clear();
  return target_.sputc(traits_type::to_char_type(c));
}

// Every bulk write clears the line first, even an empty one; the line comes back only at the next
// redraw.
std::streamsize ClearingBuffer::xsputn(const char* s, std::streamsize n) {
  line_.clear();
  return target_.sputn(s, n);
}

int ClearingBuffer::sync() { return target_.pubsync(); }

RunProgress::RunProgress(std::size_t total, bool enabled, bool stdout_is_terminal) : total_(total) {
  if (!enabled) return;
  saved_out_ = std::cout.rdbuf();
  saved_err_ = std::cerr.rdbuf();
  line_ = std::make_unique<ProgressLine>(*saved_err_);
  // Lines on a redirected stdout never meet the progress line, so they need not clear it.
  if (stdout_is_terminal) {
    out_filter_ = std::make_unique<ClearingBuffer>(*saved_out_, *line_);
    std::cout.rdbuf(out_filter_.get());
  }
  err_filter_ = std::make_unique<ClearingBuffer>(*saved_err_, *line_);
  std::cerr.rdbuf(err_filter_.get());
  line_->draw(progressText(0, total_, 0.0));
}

RunProgress::~RunProgress() {
  if (!line_) return;
  std::cout.flush();
  std::cout.rdbuf(saved_out_);
  std::cerr.rdbuf(saved_err_);
  line_->clear();
}

void RunProgress::fileDone() {
  ++done_;
  if (!line_) return;
  const Clock::time_point now = Clock::now();
  // Skips the redraw within 100 ms of the last one, except after the final file, so the complete
  // count is always shown.
  if (now - last_draw_ < kRedrawInterval && done_ < total_) return;
  last_draw_ = now;
  line_->draw(progressText(done_, total_, std::chrono::duration<double>(now - start_).count()));
}

}  // namespace tv::cli
