// The parallel corpus replay: workers take the next index in order, run it, and mark it done; the
// caller's thread delivers done indices strictly in order. Workers run at most a window of indices
// ahead of delivery, so a long file at the front keeps few finished results waiting.
#include "replay/parallel.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace tv {
namespace {

// Indices a worker may run ahead of the next delivery, per worker.
constexpr std::size_t kLookaheadPerJob = 4;

using Task = std::function<void(std::size_t index, std::size_t worker)>;

// The workers and the hand-over between them and the caller's thread. The destructor stops and
// joins every worker, on every way out.
class WorkerPool {
 public:
  WorkerPool(std::size_t count, std::size_t jobs, const Task& task)
      : count_(count), task_(task), window_(kLookaheadPerJob * jobs) {
    threads_.reserve(jobs);
    for (std::size_t worker = 0; worker < jobs; ++worker) {
      threads_.emplace_back([this, worker] { work(worker); });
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

  // Waits for index `index`, the next one in order, and takes what its task threw, if anything.
  std::exception_ptr take(std::size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return finished_.count(index) != 0; });
    std::exception_ptr error = std::move(finished_.at(index));
    finished_.erase(index);
    delivered_ = index + 1;
    lock.unlock();
    changed_.notify_all();
    return error;
  }

 private:
  void work(std::size_t worker) {
    for (;;) {
      std::size_t index = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock,
                      [&] { return stopping_ || next_ >= count_ || next_ < delivered_ + window_; });
        if (stopping_ || next_ >= count_) return;
        index = next_++;
      }
      std::exception_ptr error;
      try {
        task_(index, worker);
      } catch (...) {
        error = std::current_exception();
      }
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        finished_.emplace(index, std::move(error));
      }
      changed_.notify_all();
    }
  }

  const std::size_t count_;
  const Task& task_;
  const std::size_t window_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;       // the next index a worker takes
  std::size_t delivered_ = 0;  // indices handed to the caller
  bool stopping_ = false;
  std::map<std::size_t, std::exception_ptr> finished_;  // finished, not yet delivered
  std::vector<std::thread> threads_;
};

DetectorComponents makeComponents(const ComponentFactory& factory) {
  DetectorComponents components = factory();
  if (!components.detector || !components.state_machine) {
    throw std::invalid_argument(
        "parallel replay: the component factory gave no detector or no state machine");
  }
  return components;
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
  const std::optional<std::int32_t> expected =
      file.expectation ? std::optional(file.expectation->expected_triggers) : std::nullopt;
  const std::int32_t tolerance = file.expectation ? file.expectation->tolerance : 0;
  return streamReplayFile(file.wav, cfg, stream, *components.detector, *components.state_machine,
                          expected, tolerance);
}

}  // namespace

namespace detail {

void runIndicesInOrder(std::size_t count, std::size_t jobs, const Task& task,
                       const std::function<bool(std::size_t index)>& deliver) {
  jobs = std::min(std::max<std::size_t>(jobs, 1), count);
  if (jobs <= 1) {
    for (std::size_t index = 0; index < count; ++index) {
      task(index, 0);
      if (!deliver(index)) return;
    }
    return;
  }
  WorkerPool pool(count, jobs, task);
  for (std::size_t index = 0; index < count; ++index) {
    if (const std::exception_ptr error = pool.take(index)) std::rethrow_exception(error);
    if (!deliver(index)) return;
  }
}

}  // namespace detail

ReplaySummary replayCorpus(const std::vector<CorpusFile>& files, const ReplayConfig& cfg,
                           const ComponentFactory& factory, const ParallelOptions& options,
                           const ParallelObserver& observer) {
  const std::size_t wanted = options.reset_per_file ? std::max<std::size_t>(options.jobs, 1) : 1;
  const std::size_t jobs = std::max<std::size_t>(std::min(wanted, files.size()), 1);
  std::vector<DetectorComponents> pairs;
  for (std::size_t i = 0; i < jobs; ++i) pairs.push_back(makeComponents(factory));
  const StreamOptions stream = silently(options.stream);
  ReplaySummary summary;
  runInOrder<StreamedReplay>(
      files.size(), jobs,
      [&](std::size_t index, std::size_t worker) {
        return replayOne(files[index], cfg, stream, options.reset_per_file, pairs[worker]);
      },
      [&](std::size_t index, StreamedReplay replay) {
        countResult(summary, replay.result);
        if (observer) observer(index, replay);
        summary.results.push_back(std::move(replay.result));
        return true;
      });
  return summary;
}

}  // namespace tv
