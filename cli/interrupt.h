// Stopping a run cleanly on SIGINT or SIGTERM (Ctrl-C, a CI job's timeout). The first signal is
// only noted: the run finishes the file in flight, stops, writes its reports marked incomplete and
// exits with 128 + the signal. A second signal stops the tool at once (the default action), after
// killing (SIGKILL) the process group of every registered child process and reaping the child, so
// no detector process, nor one it started, outlives it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace tv::cli {

// Installs the handlers for SIGINT and SIGTERM. Interrupted system calls restart.
void watchInterrupts();

// The first SIGINT or SIGTERM received since watchInterrupts, or 0.
int interruptSignal();

// "SIGINT", "SIGTERM", or "signal N".
std::string signalName(int signal);

// 128 + `signal`: 130 for SIGINT, 143 for SIGTERM, as a shell reports a process the signal ended.
int interruptedStatus(int signal);

// A child process (a detector process) the tool must stop when interrupted: registered while the
// object lives. `stop` ends it in order (ProcessDetector::stop, say) and is called by
// stopRegisteredChildren; on a second signal the handler can only kill `pid`'s process group (the
// child leads one of its own) and reap `pid`. A pid of 0 or less stands for no child.
class RegisteredChild {
 public:
  RegisteredChild(pid_t pid, std::function<void()> stop);
  ~RegisteredChild();
  RegisteredChild(const RegisteredChild&) = delete;
  RegisteredChild& operator=(const RegisteredChild&) = delete;

  // Follows the child through a restart: the pid the handler signals from now on; -1 while none
  // runs (set before the child is reaped, so that a stale pid is never signalled).
  void updatePid(pid_t pid);

 private:
  int slot_;  // the pid's place in the handler's table, -1 when all are taken (`stop` still runs)
  int key_ = 0;
};

// Calls the stop function of every registered child; for the run to call once it has stopped
// after an interruption. Never from a signal handler.
void stopRegisteredChildren();

// Kills the process group of every registered child and reaps the child, as a second signal does;
// safe while other threads use the children (their own waits then fail), for a run abandoned with
// files in flight.
void killRegisteredChildren();

}  // namespace tv::cli
