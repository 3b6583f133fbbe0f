// The end of a run that a signal asked to stop while a file in flight never finishes (a hung
// plug-in or decoder): after the first SIGINT or SIGTERM the files in flight get a grace period;
// when the run has not concluded by then, a watcher thread concludes it with the files done and
// the process exits at once, without waiting for the stuck worker, which nothing else could stop.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tv::cli {

class StopGrace {
 public:
  // Starts the watcher. `abandon` runs on the watcher's thread when the grace has passed after the
  // first signal (cli/interrupt.h) and the run has not claimed its own conclusion: it writes what
  // it can from the files done and returns the exit status, with which the process then ends
  // (std::_Exit, after flushing the standard streams and killing the registered children).
  StopGrace(std::chrono::duration<double> grace, std::function<int()> abandon);
  // Stops the watcher unless it is abandoning the run (then the process is about to end).
  ~StopGrace();
  StopGrace(const StopGrace&) = delete;
  StopGrace& operator=(const StopGrace&) = delete;

  // For the run's own thread before it concludes. Returns when the run may conclude; when the
  // watcher has taken over, it never returns (the watcher ends the process).
  void claimConclusion();

 private:
  void watch();

  enum : int { kRunning, kConcluding, kAbandoning };
  const std::chrono::duration<double> grace_;
  const std::function<int()> abandon_;
  std::atomic<int> state_{kRunning};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool finished_ = false;  // the run concluded: the watcher leaves
  std::thread watcher_;
};

}  // namespace tv::cli
