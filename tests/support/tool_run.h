// Runs the built tv-replay as a user runs it, for the end-to-end tests of the command-line tool.
// Test programs that include this are built with TV_CLI_EXE naming the tool (tests/CMakeLists.txt).
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"

namespace tv::test {

// A guard against hangs, not a timing: a sanitizer build on a busy machine runs the largest cases
// (a 200,000-entry manifest, ten minutes of audio) several times slower than a release build.
inline constexpr double kToolTimeLimitS = 60;

// How a test runs the tool unless it says otherwise: in `cwd`, stderr to a file (or to a
// pseudo-terminal), under the hang guard.
inline ChildSetup toolSetup(const std::filesystem::path& cwd, StderrTo where = StderrTo::file) {
  ChildSetup setup;
  setup.cwd = cwd;
  setup.stderr_to = where;
  setup.time_limit_s = kToolTimeLimitS;
  return setup;
}

// tv-replay with `args`, as `setup` says.
inline ChildRun runTool(std::vector<std::string> args, const ChildSetup& setup) {
  args.insert(args.begin(), TV_CLI_EXE);
  return runChild(std::move(args), setup);
}

// tv-replay with `args` in `cwd`, as toolSetup says.
inline ChildRun runTool(const std::filesystem::path& cwd, std::vector<std::string> args,
                        StderrTo where = StderrTo::file) {
  return runTool(std::move(args), toolSetup(cwd, where));
}

// tv-replay with `args` in `cwd` as toolSetup says, started by `wrapper` (setpriv, runuser, ...).
inline ChildRun runToolUnder(std::vector<std::string> wrapper, const std::filesystem::path& cwd,
                             const std::vector<std::string>& args) {
  wrapper.push_back(TV_CLI_EXE);
  wrapper.insert(wrapper.end(), args.begin(), args.end());
  return runChild(std::move(wrapper), toolSetup(cwd));
}

}  // namespace tv::test
