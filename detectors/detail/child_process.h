// A child process with its standard input, output and error connected to the parent: started
// without a shell, written to and read from without blocking, stopped by its process id.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace tv::detail {

using Clock = std::chrono::steady_clock;

// What wait() found ready; both false means the deadline passed.
struct ChildReady {
  bool writable = false;
  bool readable = false;
};

// The longest stderr line passed on whole; a longer one is passed on as its first
// kMaxStderrLine bytes followed by kStderrCutMarker, and the rest of it up to its '\n' is dropped.
inline constexpr std::size_t kMaxStderrLine = 4096;
inline constexpr char kStderrCutMarker[] = " [line cut: longer than 4096 bytes]";

class ChildProcess {
 public:
  // Starts argv[0] (looked up in PATH when it has no '/') with `argv` as the leader of a new
  // process group (its id is the child's pid); SIGPIPE at its default.
  // Every stderr line is handed to `stderr_line` without its '\n', cut as kMaxStderrLine says.
  // Throws std::runtime_error naming the program when it cannot be started.
  ChildProcess(const std::vector<std::string>& argv,
               std::function<void(const std::string&)> stderr_line);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Closes the child's input, gives it a moment to exit, then kills it.
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  // Blocks until the child's input takes bytes (when `want_write`), its output has bytes or end of
  // file, or `deadline` passes; passes stderr lines on meanwhile.
  ChildReady wait(bool want_write, Clock::time_point deadline);

  // Writes what the child's input takes now. Throws std::runtime_error when it stopped reading.
  std::size_t writeSome(const char* bytes, std::size_t size);

  // Reads what is there, up to `size` bytes, and returns the count: 0 when the child closed its
  // output (or it failed), -1 when nothing is there yet.
  std::ptrdiff_t readSome(char* bytes, std::size_t size);

  // Closes the child's input, waits up to `grace` for it to exit, kills it (SIGKILL) after that
  // together with whatever else is left in its process group (its own children), reaps it and
  // passes on the rest of its stderr. Returns how it ended, e.g. "exited with status
  // 1". Further calls return the same text.
  std::string stop(std::chrono::milliseconds grace);

 private:
  std::size_t passStderrOn();  // one read; the bytes read (0 at the end or when none were there)
  void drainStderr();
  void takeStderrBytes(const char* bytes, std::size_t size);
  void flushStderrLine();

  pid_t pid_ = -1;
  int input_ = -1;   // our end of the child's stdin (a socket, so writes never raise SIGPIPE)
  int output_ = -1;  // the child's stdout
  int error_ = -1;   // the child's stderr
  std::string stderr_partial_;  // the line being received, at most kMaxStderrLine bytes
  bool stderr_cut_ = false;     // the line being received was cut: its rest is dropped
  std::function<void(const std::string&)> stderr_line_;
  std::string ending_;  // set once stopped
};

}  // namespace tv::detail
