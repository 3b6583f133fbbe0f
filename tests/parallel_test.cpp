// The parallel corpus replay: the same results, in the same order, for any number of jobs; nothing
// printed; a component's exception rethrown at its file's turn.
#include "replay/parallel.h"

#include <atomic>
#include <chrono>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/level_components.h"
#include "tests/support/test_support.h"

namespace tv {
namespace {

// The block RMS detector plus a millionth for each block since its last reset, so that every
// confidence shows whether the detector was reset before the file and what it saw since; it
// throws for any block louder than `limit`: a fault in one file only.
class FussyDetector : public test::BlockRmsDetector {
 public:
  explicit FussyDetector(float limit) : limit_(limit) {}
  void reset() override { blocks_ = 0; }
  DetectorResult processBlock(const float* samples, std::uint64_t count) override {
    DetectorResult result = BlockRmsDetector::processBlock(samples, count);
    if (result.confidence > limit_) throw std::runtime_error("detector gave up");
    result.confidence += 1e-6f * static_cast<float>(++blocks_);
    return result;
  }

 private:
  float limit_;
  std::uint64_t blocks_ = 0;
};

class ResettableThreshold : public test::ThresholdStateMachine {
 public:
  ResettableThreshold() : ThresholdStateMachine(0.3) {}
  void reset() override { *this = ResettableThreshold(); }
};

ComponentFactory levelFactory(std::atomic<int>& made, float limit = 2.0f) {
  return [&made, limit] {
    ++made;
    return DetectorComponents{std::make_unique<FussyDetector>(limit),
                              std::make_unique<ResettableThreshold>()};
  };
}

// File i: (i % 5) bursts of amplitude 0.5, one every 0.3 s, in 2 s of silence at 16 kHz; file 0 is
// 30 s long, so that later files finish first with several jobs. Every third file expects 2
// triggers (tolerance 0); file 7 does not exist.
std::vector<CorpusFile> makeCorpus(const test::TempDir& dir, std::size_t files) {
  std::vector<CorpusFile> corpus;
  for (std::size_t i = 0; i < files; ++i) {
    std::vector<std::pair<double, double>> bursts;
    for (std::size_t b = 0; b < i % 5; ++b) bursts.emplace_back(0.1 + 0.3 * double(b), 0.5);
    CorpusFile file{dir / ("f" + std::to_string(i) + ".wav"), std::nullopt};
    if (i != 7) test::writeFile(file.wav, test::burstWav(i == 0 ? 30.0 : 2.0, bursts));
    if (i % 3 == 0) file.expectation = Expectation{2, 0};
    corpus.push_back(file);
  }
  return corpus;
}

struct Delivery {
  std::vector<std::size_t> indices;
  std::vector<ReplayResult> results;
  std::vector<std::thread::id> threads;
};

ParallelObserver recordInto(Delivery& delivery) {
  return [&delivery](std::size_t index, const StreamedReplay& replay) {
    delivery.indices.push_back(index);
    delivery.results.push_back(replay.result);
    delivery.threads.push_back(std::this_thread::get_id());
  };
}

void expectSameResults(const std::vector<ReplayResult>& a, const std::vector<ReplayResult>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE("file " + std::to_string(i));
    EXPECT_EQ(a[i].wav, b[i].wav);
    EXPECT_EQ(a[i].exit_code, b[i].exit_code);
    EXPECT_EQ(a[i].pass, b[i].pass);
    EXPECT_EQ(a[i].frames_out, b[i].frames_out);
    EXPECT_EQ(a[i].observed_triggers, b[i].observed_triggers);
    EXPECT_EQ(a[i].expected_triggers, b[i].expected_triggers);
    EXPECT_EQ(a[i].triggers, b[i].triggers);
    EXPECT_EQ(a[i].error, b[i].error);
  }
}

// Any number of jobs gives the sequential loop's results, in corpus order, on the caller's thread,
// printing nothing (verbose and a missing file included).
TEST(ParallelReplayTest, EveryJobCountGivesTheSequentialResultsInOrder) {
  const test::TempDir dir;
  const std::vector<CorpusFile> corpus = makeCorpus(dir, 24);
  ReplayConfig cfg;
  cfg.verbose = true;

  // The reference: a plain loop with one pair, reset before each file.
  std::atomic<int> made{0};
  DetectorComponents pair = levelFactory(made)();
  std::vector<ReplayResult> sequential;
  StreamOptions silent;
  silent.silent = true;
  for (const CorpusFile& file : corpus) {
    pair.detector->reset();
    pair.state_machine->reset();
    sequential.push_back(
        streamReplayFile(
            file.wav, cfg, silent, *pair.detector, *pair.state_machine,
            file.expectation ? std::optional(file.expectation->expected_triggers) : std::nullopt,
            file.expectation ? file.expectation->tolerance : 0)
            .result);
  }
  // File i has i % 5 triggers, file 7 fails to load; files 0, 3, 6, ... expect 2.
  EXPECT_EQ(sequential[4].observed_triggers, 4);
  EXPECT_EQ(sequential[7].exit_code, 2);
  EXPECT_EQ(sequential[12].exit_code, 0);  // 12 % 5 = 2 triggers, 2 expected
  EXPECT_EQ(sequential[3].exit_code, 1);   // 3 triggers, 2 expected

  for (const std::size_t jobs : {1u, 2u, 4u}) {
    SCOPED_TRACE(std::to_string(jobs) + " jobs");
    ParallelOptions options;
    options.jobs = jobs;
    Delivery delivery;
    made = 0;
    const test::StreamCapture out(std::cout);
    const test::StreamCapture err(std::cerr);
    const ReplaySummary summary =
        replayCorpus(corpus, cfg, levelFactory(made), options, recordInto(delivery));
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(made, static_cast<int>(jobs));  // one pair per worker
    std::vector<std::size_t> in_order(corpus.size());
    for (std::size_t i = 0; i < in_order.size(); ++i) in_order[i] = i;
    EXPECT_EQ(delivery.indices, in_order);
    EXPECT_EQ(delivery.threads, std::vector(corpus.size(), std::this_thread::get_id()));
    expectSameResults(delivery.results, sequential);
    expectSameResults(summary.results, sequential);
    // Passing: the 15 loaded files without an expectation (16 without, file 7 missing) and, of the
    // 8 expecting 2 (i % 3 == 0), file 12 alone has i % 5 == 2.
    EXPECT_EQ(summary.total, 24);
    EXPECT_EQ(summary.passed, 16);
    EXPECT_EQ(summary.failed, 8);
  }
}

// A component's exception reaches the caller at its file's turn, after every earlier file.
TEST(ParallelReplayTest, RethrowsAComponentsExceptionAtItsFilesTurn) {
  const test::TempDir dir;
  std::vector<CorpusFile> corpus = makeCorpus(dir, 12);
  corpus[7].wav = dir / "loud.wav";  // amplitude 0.9 bursts: the detector's limit is 0.7
  test::writeFile(corpus[7].wav, test::burstWav(2.0, {{0.5, 0.9}}));
  for (const std::size_t jobs : {1u, 2u, 4u}) {
    SCOPED_TRACE(std::to_string(jobs) + " jobs");
    ParallelOptions options;
    options.jobs = jobs;
    Delivery delivery;
    std::atomic<int> made{0};
    EXPECT_THROW(replayCorpus(corpus, {}, levelFactory(made, 0.7f), options, recordInto(delivery)),
                 std::runtime_error);
    EXPECT_EQ(delivery.indices, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6}));
  }
}

TEST(ParallelReplayTest, RefusesAFactoryPairWithoutAStateMachine) {
  const test::TempDir dir;
  const std::vector<CorpusFile> corpus = makeCorpus(dir, 3);
  const ComponentFactory half = [] {
    return DetectorComponents{std::make_unique<test::BlockRmsDetector>(), nullptr};
  };
  for (const std::size_t jobs : {1u, 2u}) {
    ParallelOptions options;
    options.jobs = jobs;
    EXPECT_THROW(replayCorpus(corpus, {}, half, options), std::invalid_argument);
  }
}

// Without resets the state carries from file to file, which needs one sequence: one pair, and the
// results of a loop through it without resets, whatever the job count.
TEST(ParallelReplayTest, CarryingStateRunsOneSequence) {
  const test::TempDir dir;
  const std::vector<CorpusFile> corpus = makeCorpus(dir, 8);
  std::atomic<int> made{0};
  DetectorComponents pair = levelFactory(made)();
  std::vector<ReplayResult> carried;
  StreamOptions silent;
  silent.silent = true;
  for (const CorpusFile& file : corpus) {
    carried.push_back(
        streamReplayFile(file.wav, {}, silent, *pair.detector, *pair.state_machine, std::nullopt, 0)
            .result);
  }
  ParallelOptions options;
  options.jobs = 4;
  options.reset_per_file = false;
  const std::vector<CorpusFile> no_expectations = [&] {
    std::vector<CorpusFile> files = corpus;
    for (CorpusFile& file : files) file.expectation.reset();
    return files;
  }();
  made = 0;
  const ReplaySummary summary = replayCorpus(no_expectations, {}, levelFactory(made), options);
  EXPECT_EQ(made, 1);
  expectSameResults(summary.results, carried);
  // The carried detector's block count shows in the confidences: file 1's first trigger differs
  // from a reset replay's.
  options.reset_per_file = true;
  const ReplaySummary reset = replayCorpus(no_expectations, {}, levelFactory(made), options);
  ASSERT_EQ(reset.results[1].triggers.size(), 1u);
  EXPECT_NE(reset.results[1].triggers[0].confidence, summary.results[1].triggers[0].confidence);
}

// Results reach deliver in index order on the caller's thread; when deliver says stop, no further
// task starts and nothing more is delivered. Workers run only a few indices ahead of delivery.
TEST(RunInOrderTest, DeliversInOrderAndStopsWhenAsked) {
  for (const std::size_t jobs : {1u, 2u, 4u}) {
    SCOPED_TRACE(std::to_string(jobs) + " jobs");
    std::atomic<std::size_t> started{0};
    std::vector<std::size_t> delivered;
    runInOrder<std::size_t>(
        1000, jobs,
        [&](std::size_t index, std::size_t worker) {
          EXPECT_LT(worker, jobs);
          ++started;
          // Later indices finish first now and then.
          if (index % 7 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          return index * index;
        },
        [&](std::size_t index, std::size_t square) {
          EXPECT_EQ(square, index * index);
          EXPECT_EQ(index, delivered.size());
          delivered.push_back(index);
          return index < 20;
        });
    EXPECT_EQ(delivered.size(), 21u);  // 0 .. 20: the delivery of 20 said stop
    // Four indices per worker ahead of the next delivery, plus one in flight per worker.
    EXPECT_LE(started.load(), 21 + 5 * jobs);
  }
}

}  // namespace
}  // namespace tv
