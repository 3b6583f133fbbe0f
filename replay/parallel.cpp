// The parallel corpus replay: workers take the next file in order, stream it, and park its
// outcome; the caller's thread hands outcomes to the observer strictly in order. Workers run at
// most a window of files ahead of delivery, so a long file at the front keeps few finished results
// waiting.
#include "replay/parallel.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

namespace tv {
namespace {

// Files a worker may run ahead of the next delivery, per worker.
constexpr std::size_t kLookaheadPerJob = 4;

DetectorComponents makeComponents(const ComponentFactory& factory) {
  DetectorComponents components = factory();
  if (!components.detector || !components.state_machine) {
    throw std::invalid_argument(
        "parallel replay: the component factory gave no detector or no state machine");
  }
  return components;
}

void count(ReplaySummary& summary, const ReplayResult& result) {
  if (result.pass) {
    ++summary.passed;
  } else {
    ++summary.failed;
  }
  ++summary.total;
}

StreamOptions silently(const StreamOptions& options) {
  StreamOptions silent = options;
  silent.silent = true;
  return silent;
}

// One file through one pair: the replay every form of the parallel replay runs.
StreamedReplay replayOne(const CorpusFile& file, const ReplayConfig& cfg,
                         const StreamOptions& stream, bool reset, DetectorComponents& components) {
  if (reset) {
    components.detector->reset();
    components.state_machine->reset();
  }
  return file.expectation
             ? streamReplayFile(file.wav, cfg, stream, *components.detector,
                                *components.state_machine, file.expectation->expected_triggers,
                                file.expectation->tolerance)
             : streamReplayFile(file.wav, cfg, stream, *components.detector,
                                *components.state_machine, std::nullopt, 0);
}

void deliver(ReplaySummary& summary, std::size_t index, StreamedReplay replay,
             const ParallelObserver& observer) {
  count(summary, replay.result);
  if (observer) observer(index, replay);
  summary.results.push_back(std::move(replay.result));
}

// What a worker made of one file: its replay, or the exception it ended with.
struct Outcome {
  std::optional<StreamedReplay> replay;
  std::exception_ptr error;
};

// The workers and the hand-over between them and the caller's thread. The destructor stops and
// joins every worker, on every way out.
class WorkerPool {
 public:
  WorkerPool(const std::vector<CorpusFile>& files, const ReplayConfig& cfg,
             const StreamOptions& stream, std::vector<DetectorComponents>& pairs)
      : files_(files), cfg_(cfg), stream_(stream), window_(kLookaheadPerJob * pairs.size()) {
    threads_.reserve(pairs.size());
    for (DetectorComponents& pair : pairs) {
      threads_.emplace_back([this, &pair] { work(pair); });
    }
  }

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  ~WorkerPool() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  // Waits for file `index`, the next one in order, and takes its outcome.
  Outcome take(std::size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return finished_.count(index) != 0; });
    Outcome outcome = std::move(finished_.at(index));
    finished_.erase(index);
    delivered_ = index + 1;
    lock.unlock();
    changed_.notify_all();
    return outcome;
  }

 private:
  void work(DetectorComponents& pair) {
    for (;;) {
      std::size_t index = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] {
          return stopping_ || next_ >= files_.size() || next_ < delivered_ + window_;
        });
        if (stopping_ || next_ >= files_.size()) return;
        index = next_++;
      }
      Outcome outcome;
      try {
        outcome.replay = replayOne(files_[index], cfg_, stream_, true, pair);
      } catch (...) {
        outcome.error = std::current_exception();
      }
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        finished_.emplace(index, std::move(outcome));
      }
      changed_.notify_all();
    }
  }

  const std::vector<CorpusFile>& files_;
  const ReplayConfig& cfg_;
  const StreamOptions& stream_;
  const std::size_t window_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;       // the next file a worker takes
  std::size_t delivered_ = 0;  // files handed to the observer
  bool stopping_ = false;
  std::map<std::size_t, Outcome> finished_;  // finished, not yet delivered
  std::vector<std::thread> threads_;
};

ReplaySummary replayInSequence(const std::vector<CorpusFile>& files, const ReplayConfig& cfg,
                               const ComponentFactory& factory, const ParallelOptions& options,
                               const ParallelObserver& observer) {
  DetectorComponents pair = makeComponents(factory);
  const StreamOptions stream = silently(options.stream);
  ReplaySummary summary;
  for (std::size_t index = 0; index < files.size(); ++index) {
    deliver(summary, index, replayOne(files[index], cfg, stream, options.reset_per_file, pair),
            observer);
  }
  return summary;
}

}  // namespace

ReplaySummary replayCorpus(const std::vector<CorpusFile>& files, const ReplayConfig& cfg,
                           const ComponentFactory& factory, const ParallelOptions& options,
                           const ParallelObserver& observer) {
  const std::size_t jobs = std::min(std::max<std::size_t>(options.jobs, 1), files.size());
  if (jobs <= 1 || !options.reset_per_file) {
    return replayInSequence(files, cfg, factory, options, observer);
  }
  std::vector<DetectorComponents> pairs;
  for (std::size_t i = 0; i < jobs; ++i) pairs.push_back(makeComponents(factory));
  const StreamOptions stream = silently(options.stream);
  ReplaySummary summary;
  WorkerPool pool(files, cfg, stream, pairs);
  for (std::size_t index = 0; index < files.size(); ++index) {
    Outcome outcome = pool.take(index);
    if (outcome.error) std::rethrow_exception(outcome.error);
    deliver(summary, index, std::move(*outcome.replay), observer);
  }
  return summary;
}

}  // namespace tv
