#include "tests/support/child_process.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

extern char** environ;

namespace tv::test {
namespace fs = std::filesystem;
namespace {

// True when `entry` ("NAME=value") sets the variable that `assignment` ("NAME=value") sets.
bool setsSameVariable(const std::string& entry, const std::string& assignment) {
  const std::size_t name_and_equals = assignment.find('=') + 1;
  return entry.compare(0, name_and_equals, assignment, 0, name_and_equals) == 0;
}

// This process's environment with each of `assignments` in place of its variable's entry.
std::vector<std::string> environmentWith(const std::vector<std::string>& assignments) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const bool replaced =
        std::any_of(assignments.begin(), assignments.end(),
                    [&](const std::string& a) { return setsSameVariable(entry, a); });
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), assignments.begin(), assignments.end());
  return env;
}

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// A pseudo-terminal with output post-processing off, so its bytes arrive exactly as written;
// false, with nothing left open, when it cannot be had.
bool openRawTerminal(int& master, int& slave) {
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
  termios settings{};
  if (tcgetattr(slave, &settings) == 0) {
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    if (tcsetattr(slave, TCSANOW, &settings) == 0) return true;
  }
  close(master);
  close(slave);
  return false;
}

std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return text;  // end of file, or EIO once the last writer to the terminal has gone
    }
  }
}

}  // namespace

ChildRun runChild(std::vector<std::string> argv, const ChildSetup& setup) {
  TempDir capture;
  const std::string out_file = (capture / "stdout").string();
  const std::string err_file = (capture / "stderr").string();
  const std::string dir = setup.cwd.string();
  std::vector<char*> args = pointersTo(argv);
  std::vector<std::string> env = environmentWith(setup.environment);
  std::vector<char*> envp = pointersTo(env);
  const bool to_terminal = setup.stderr_to == StderrTo::terminal;

  ChildRun run;
  int master = -1;
  int slave = -1;
  if (to_terminal && !openRawTerminal(master, slave)) {
    ADD_FAILURE() << "cannot open a raw pseudo-terminal";
    return run;
  }
  // Between fork and exec the child calls only async-signal-safe functions.
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err =
        to_terminal ? slave : open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if ((!dir.empty() && chdir(dir.c_str()) != 0) || out < 0 || err < 0 ||
        dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) {
      _exit(126);
    }
    if (master >= 0) close(master);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  if (pid < 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    if (to_terminal) {
      close(master);
      close(slave);
    }
    return run;
  }
  if (to_terminal) {
    close(slave);
    run.err = drain(master);
    close(master);
  }
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = readFile(out_file);
  if (!to_terminal) run.err = readFile(err_file);
  return run;
}

}  // namespace tv::test
