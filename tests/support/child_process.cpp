#include "tests/support/child_process.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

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

// Appends what `fd` (non-blocking) holds now to `text`.
void drain(int fd, std::string& text) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;  // nothing more for now, end of file, or EIO once the terminal's writers have gone
    }
  }
}

// Waits for `pid` to end, reading the terminal `master` (or -1) as it goes, sending the setup's
// signal when its text has appeared on stdout and killing the child at the time limit.
int waitForChild(pid_t pid, const ChildSetup& setup, int master, const std::string& out_file,
                 ChildRun& run) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  Clock::time_point signalled_at = start;
  bool resignalled = false;
  if (master >= 0) fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  int status = 0;
  for (;;) {
    if (master >= 0) drain(master, run.err);
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) break;
    if (ended < 0 && errno != EINTR) return -1;
    const double elapsed_s = std::chrono::duration<double>(Clock::now() - start).count();
    if (setup.time_limit_s > 0 && elapsed_s > setup.time_limit_s && !run.timed_out) {
      run.timed_out = true;
      kill(pid, SIGKILL);
    }
    const pid_t target = setup.own_group ? -pid : pid;
    if (setup.signal != 0 && !run.signalled &&
        readFile(out_file).find(setup.signal_after) != std::string::npos) {
      run.signalled = true;
      signalled_at = Clock::now();
      kill(target, setup.signal);
    }
    if (run.signalled && !resignalled && setup.resignal_after_s > 0 &&
        std::chrono::duration<double>(Clock::now() - signalled_at).count() >
            setup.resignal_after_s) {
      resignalled = true;
      kill(target, setup.signal);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (master >= 0) drain(master, run.err);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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
  const bool to_terminal = setup.stderr_to != StderrTo::file;
  const bool out_to_terminal = setup.stderr_to == StderrTo::both_terminal;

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
    const int out =
        out_to_terminal ? slave : open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err =
        to_terminal ? slave : open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if ((!dir.empty() && chdir(dir.c_str()) != 0) || out < 0 || err < 0 ||
        dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) {
      _exit(126);
    }
    if (master >= 0) close(master);
    if (setup.own_group) setpgid(0, 0);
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
  if (to_terminal) close(slave);
  if (setup.own_group) setpgid(pid, pid);
  run.status = waitForChild(pid, setup, master, out_file, run);
  EXPECT_NE(run.status, -1) << "waitpid failed";
  EXPECT_FALSE(run.timed_out) << argv[0] << " ran longer than " << setup.time_limit_s << " s";
  if (to_terminal) close(master);
  if (!out_to_terminal) run.out = readFile(out_file);
  if (!to_terminal) run.err = readFile(err_file);
  return run;
}

}  // namespace tv::test
