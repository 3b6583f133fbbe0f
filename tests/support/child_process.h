// Runs a built program the way a user does, for the tests of the tools: in a chosen working
// directory, with chosen environment variables, stdout to a file and stderr to a file or to a
// pseudo-terminal, and hands back what it wrote and how it ended.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tv::test {

// `both_terminal`: stdout and stderr share the pseudo-terminal, and all output is in `err`.
enum class StderrTo { file, terminal, both_terminal };

struct ChildSetup {
  std::filesystem::path cwd;             // empty: this process's working directory
  std::vector<std::string> environment;  // "NAME=value": NAME set, whatever this process has
  StderrTo stderr_to = StderrTo::file;
  // When positive, the child is killed (SIGKILL) once it has run this long, and the run says so:
  // a hang fails the test instead of stopping the suite.
  double time_limit_s = 0;
  // When not 0, `signal` is sent to the child once its stdout holds `signal_after`.
  int signal = 0;
  std::string signal_after;
  // When positive, `signal` is sent once more this long after the first time.
  double resignal_after_s = 0;
  // The child leads a process group of its own, and `signal` goes to the whole group, as a
  // terminal's Ctrl-C does.
  bool own_group = false;
};

struct ChildRun {
  int status = -1;  // exit status, 128 + the signal that ended it, or -1 when it never ran
  std::string out;
  std::string err;  // what reached stderr: the file's content, or the pseudo-terminal's bytes
  bool timed_out = false;  // killed at ChildSetup::time_limit_s
  bool signalled = false;  // ChildSetup::signal was sent
};

// Runs `argv[0]` (a path; PATH is not searched) with `argv` and waits for it to end. The
// pseudo-terminal passes the bytes unchanged (no output processing). Adds a test failure when no
// child can be made; the status is 126 when the child's setup failed and 127 when exec did.
ChildRun runChild(std::vector<std::string> argv, const ChildSetup& setup = {});

}  // namespace tv::test
