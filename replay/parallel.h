// Corpus replay over several worker threads: each worker has its own detector and state machine
// from the caller's factory and streams its files silently; results reach the caller's observer on
// the caller's thread in corpus order, so whatever the caller prints or writes from them is the
// same for any number of workers.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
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
