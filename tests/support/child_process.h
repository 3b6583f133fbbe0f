// Runs a built program the way a user does, for the tests of the tools: in a chosen working
// directory, with chosen environment variables, stdout to a file and stderr to a file or to a
// pseudo-terminal, and hands back what it wrote and how it ended.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tv::test {

enum class StderrTo { file, terminal };

struct ChildSetup {
  std::filesystem::path cwd;             // empty: this process's working directory
  std::vector<std::string> environment;  // "NAME=value": NAME set, whatever this process has
  StderrTo stderr_to = StderrTo::file;
};

struct ChildRun {
  int status = -1;  // exit status, 128 + the signal that ended it, or -1 when it never ran
  std::string out;
  std::string err;  // what reached stderr: the file's content, or the pseudo-terminal's bytes
};

// Runs `argv[0]` (a path; PATH is not searched) with `argv` and waits for it to end. The
// pseudo-terminal passes the bytes unchanged (no output processing). Adds a test failure when no
// child can be made; the status is 126 when the child's setup failed and 127 when exec did.
ChildRun runChild(std::vector<std::string> argv, const ChildSetup& setup = {});

}  // namespace tv::test
