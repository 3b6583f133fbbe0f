// Corpus replay over several worker threads: each worker has its own detector and state machine
// from the caller's factory and streams its files silently; results reach the caller's observer on
// the caller's thread in corpus order, so whatever the caller prints or writes from them is the
// same for any number of workers.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "replay/detection.h"
#include "replay/records.h"
#include "replay/stream.h"

namespace tv {

// One file of a corpus, as the caller's walk and manifest lookup found it.
struct CorpusFile {
  std::filesystem::path wav;
  std::optional<Expectation> expectation;  // none: no expected count, tolerance 0
};

struct ParallelOptions {
  std::size_t jobs = 1;  // worker threads; 0 counts as 1. 1 replays on the caller's thread
  // Reset both components before each file. Without it each file continues the state the previous
  // one left, which needs one sequence: the files then run as with one job, whatever `jobs` says.
  bool reset_per_file = true;
  // How each file is streamed; `silent` is always set. Its `trace.on_trigger`, if any, runs on
  // the worker threads, for several files at once: the observer is the ordered way to see results.
  StreamOptions stream;
};

namespace detail {
// runInOrder without the results: tasks hand theirs over through the caller's storage.
void runIndicesInOrder(std::size_t count, std::size_t jobs,
                       const std::function<void(std::size_t index, std::size_t worker)>& task,
                       const std::function<bool(std::size_t index)>& deliver);
}  // namespace detail

// Runs task(index, worker) for every index in [0, count) over `jobs` worker threads (0 counts as
// 1; never more than `count`), and hands each Result to deliver(index, result) on the caller's
// thread in index order. `worker` (0 .. jobs-1) names the thread, so each can own state such as a
// detector; workers take indices in order and run at most a few indices per worker ahead of the
// next delivery, so finished results waiting for an earlier one stay few. With one job the
// caller's thread runs task(i, 0) then deliver(i, ...) for each i in turn. When deliver returns
// false no further task starts: tasks in flight finish, and runInOrder returns without delivering
// them. A task's exception is rethrown at its index's turn, after the indices before it were
// delivered; deliver's leaves at once. Every worker has stopped before runInOrder returns or
// throws.
template <typename Result, typename Task, typename Deliver>
void runInOrder(std::size_t count, std::size_t jobs, const Task& task, const Deliver& deliver) {
  std::mutex mutex;
  std::map<std::size_t, Result> finished;
  detail::runIndicesInOrder(
      count, jobs,
      [&](std::size_t index, std::size_t worker) {
        Result result = task(index, worker);
        const std::lock_guard<std::mutex> lock(mutex);
        finished.emplace(index, std::move(result));
      },
      [&](std::size_t index) {
        std::unique_lock<std::mutex> lock(mutex);
        auto node = finished.extract(index);
        lock.unlock();
        return deliver(index, std::move(node.mapped()));
      });
}

// Receives file `index` (counting from 0 in the order given) once files 0 .. index-1 were
// delivered; called on the caller's thread.
using ParallelObserver = std::function<void(std::size_t index, const StreamedReplay& replay)>;

// Streams `files` with streamReplayFile (silently: nothing is printed) over `options.jobs` workers,
// each with one pair from `factory`, made on the caller's thread before any file starts, one per
// worker. Results are counted as replayCorpus counts them and delivered to `observer` in the
// order given; the summary holds them in that order. cfg's target_rate and verbose are read.
// With one job (or without resets) this is the loop
//   for each file: [reset both;] r = streamReplayFile(...); count r; observer(i, r)
// on the caller's thread, and more jobs deliver the very same results.
// Exceptions: a component's exception for file i is rethrown on the caller's thread at file i's
// turn, after files 0 .. i-1 were delivered; so are the observer's and the factory's, and
// std::invalid_argument when the factory gives a pair with a null member. Files after i are not
// delivered, and every worker has stopped before the exception leaves.
ReplaySummary replayCorpus(const std::vector<CorpusFile>& files, const ReplayConfig& cfg,
                           const ComponentFactory& factory, const ParallelOptions& options,
                           const ParallelObserver& observer = {});

}  // namespace tv
