#include "detectors/detail/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tv::detail {
namespace {

// Most bytes of stderr read at a stop, after the child ended.
constexpr std::size_t kMaxStderrDrain = 1 << 20;

void closeIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// True once `pid` has exited, which leaves it unreaped.
bool hasEnded(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
         info.si_pid == pid;
}

std::string describeStatus(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

// Descriptors made here are close-on-exec, so that children started by other threads never hold
// them open (a stray copy of a pipe's write end would hide the end of file).
struct Channels {
  int input[2] = {-1, -1};   // [0] ours, [1] the child's stdin
  int output[2] = {-1, -1};  // [0] ours, [1] the child's stdout
  int error[2] = {-1, -1};

  Channels() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0 ||
        ::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(error, O_CLOEXEC) != 0) {
      const int saved = errno;
      closeAll();
      throw std::runtime_error(std::string("cannot create pipes: ") + std::strerror(saved));
    }
  }
  void closeChildEnds() {
    closeIfOpen(input[1]);
    closeIfOpen(output[1]);
    closeIfOpen(error[1]);
  }
  void closeAll() {
    closeChildEnds();
    closeIfOpen(input[0]);
    closeIfOpen(output[0]);
    closeIfOpen(error[0]);
  }
};

pid_t spawn(const std::vector<std::string>& argv, Channels& channels) {
  if (argv.empty()) throw std::runtime_error("empty command");
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, channels.input[1], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, channels.output[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, channels.error[1], STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  // A process group of its own: a terminal's Ctrl-C reaches the tool alone, which then finishes
  // the files in flight with the child; and the group is how stop() finds the child's children.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  pid_t pid = -1;
  const int failure = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (failure != 0) {
    channels.closeAll();
    throw std::runtime_error("cannot start '" + argv[0] + "': " + std::strerror(failure));
  }
  return pid;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           std::function<void(const std::string&)> stderr_line)
    : stderr_line_(std::move(stderr_line)) {
  Channels channels;
  pid_ = spawn(argv, channels);
  channels.closeChildEnds();
  input_ = channels.input[0];
  output_ = channels.output[0];
  error_ = channels.error[0];
  setNonBlocking(output_);
  setNonBlocking(error_);
}

ChildProcess::~ChildProcess() { stop(std::chrono::milliseconds(1000)); }

ChildReady ChildProcess::wait(bool want_write, Clock::time_point deadline) {
  for (;;) {
    pollfd fds[3] = {{output_, POLLIN, 0}, {error_, POLLIN, 0}, {input_, POLLOUT, 0}};
    const nfds_t count = want_write ? 3 : 2;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() < 0) return {};
    const int ready = ::poll(fds, count, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return {};
    if (fds[1].revents != 0) passStderrOn();
    ChildReady result;
    result.readable = fds[0].revents != 0;
    result.writable = want_write && fds[2].revents != 0;
    if (result.readable || result.writable) return result;
  }
}

std::size_t ChildProcess::writeSome(const char* bytes, std::size_t size) {
  for (;;) {
    const ssize_t written = ::send(input_, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (written >= 0) return static_cast<std::size_t>(written);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    throw std::runtime_error(std::string("stopped reading its input: ") + std::strerror(errno));
  }
}

std::ptrdiff_t ChildProcess::readSome(char* bytes, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(output_, bytes, size);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : 0;
  }
}

// One read of what the child wrote to stderr, so that its answers on stdout are never kept
// waiting behind a flood of it: wait() polls both again at once.
std::size_t ChildProcess::passStderrOn() {
  char buffer[16384];
  ssize_t got = 0;
  while ((got = ::read(error_, buffer, sizeof buffer)) < 0 && errno == EINTR) {
  }
  if (got == 0) {  // end of file: no more lines will come
    flushStderrLine();
    closeIfOpen(error_);
  }
  if (got <= 0) return 0;
  takeStderrBytes(buffer, static_cast<std::size_t>(got));
  return static_cast<std::size_t>(got);
}

// What is there now, up to kMaxStderrDrain bytes: a grandchild that keeps writing cannot hold
// the stop.
void ChildProcess::drainStderr() {
  std::size_t drained = 0;
  while (error_ >= 0 && drained < kMaxStderrDrain) {
    const std::size_t got = passStderrOn();
    if (got == 0) return;
    drained += got;
  }
}

// Each byte is looked at once: only the new bytes are searched for line ends, and a line longer
// than kMaxStderrLine is passed on cut, with a marker, the rest of it dropped up to its end.
void ChildProcess::takeStderrBytes(const char* bytes, std::size_t size) {
  const char* const end = bytes + size;
  while (bytes < end) {
    const char* newline =
        static_cast<const char*>(std::memchr(bytes, '\n', static_cast<std::size_t>(end - bytes)));
    const char* piece_end = newline != nullptr ? newline : end;
    if (!stderr_cut_) {
      const std::size_t room = kMaxStderrLine - stderr_partial_.size();
      const auto piece = static_cast<std::size_t>(piece_end - bytes);
      stderr_partial_.append(bytes, std::min(piece, room));
      if (piece > room) {
        stderr_line_(stderr_partial_ + kStderrCutMarker);
        stderr_partial_.clear();
        stderr_cut_ = true;
      }
    }
    if (newline == nullptr) return;
    if (!stderr_cut_) stderr_line_(stderr_partial_);
    stderr_partial_.clear();
    stderr_cut_ = false;
    bytes = newline + 1;
  }
}

void ChildProcess::flushStderrLine() {
  if (!stderr_partial_.empty()) stderr_line_(stderr_partial_);
  stderr_partial_.clear();
  stderr_cut_ = false;
}

std::string ChildProcess::stop(std::chrono::milliseconds grace) {
  if (pid_ < 0) return ending_;
  closeIfOpen(input_);
  const Clock::time_point deadline = Clock::now() + grace;
  while (!hasEnded(pid_) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The whole group, the child's own children included (one holding the pipes open, say), while
  // the unreaped child still reserves the group's id.
  ::kill(-pid_, SIGKILL);
  int status = 0;
  pid_t reaped = 0;
  while ((reaped = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  ending_ = reaped == pid_ ? describeStatus(status) : "ended";
  pid_ = -1;
  // The rest of stderr, what is there now: a grandchild still holding it open must not keep us
  // waiting.
  drainStderr();
  flushStderrLine();
  closeIfOpen(error_);
  closeIfOpen(output_);
  return ending_;
}

}  // namespace tv::detail
