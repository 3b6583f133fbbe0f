#include "cli/stop_grace.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <utility>

#include "cli/interrupt.h"

namespace tv::cli {
namespace {

// How often the watcher looks for the first signal; the handler can only set a flag.
constexpr std::chrono::milliseconds kSignalPoll{20};

}  // namespace

StopGrace::StopGrace(std::chrono::duration<double> grace, std::function<int()> abandon)
    : grace_(grace), abandon_(std::move(abandon)), watcher_([this] { watch(); }) {}

StopGrace::~StopGrace() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
  }
  wake_.notify_all();
  if (state_.load() == kAbandoning) {
    watcher_.detach();  // it ends the process
  } else {
    watcher_.join();
  }
}

void StopGrace::claimConclusion() {
  int running = kRunning;
  if (state_.compare_exchange_strong(running, kConcluding)) return;
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));  // the watcher ends the process
}

void StopGrace::watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!finished_ && interruptSignal() == 0) wake_.wait_for(lock, kSignalPoll);
  if (finished_) return;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(grace_);
  if (wake_.wait_until(lock, deadline, [this] { return finished_; })) return;
  int running = kRunning;
  if (!state_.compare_exchange_strong(running, kAbandoning)) return;  // the run is concluding
  lock.unlock();
  const int status = abandon_();
  killRegisteredChildren();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace tv::cli
