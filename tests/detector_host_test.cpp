// The detector's side of the process protocol: requests written as the tool writes them, answers
// compared byte for byte, and the messages a host cannot follow.
#include "detectors/detector_host.h"

#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "detectors/detail/detector_protocol.h"

namespace {

using tv::DetectorHostError;
using tv::DetectorHostOptions;

// Confidence: the block's first sample plus the number of blocks since the last reset, so that
// the answers show both the samples and the resets.
class CountingDetector : public tv::DetectorPipeline {
 public:
  tv::DetectorResult processBlock(const float* samples, std::uint64_t) override {
    return {samples[0] + static_cast<float>(blocks_++)};
  }
  void reset() override { blocks_ = 0; }

 private:
  int blocks_ = 0;
};

// A detector that knows files: it notes each file's key and duration, reports a detection at the
// start of each block whose first sample reaches 0.5 (its score that sample), and one at t=9 at
// each file's end.
class ReportingDetector : public CountingDetector, public tv::FileAwareDetector {
 public:
  tv::DetectorResult processBlock(const float* samples, std::uint64_t count) override {
    if (samples[0] >= 0.5f)
      detections_.push_back({0.01 * static_cast<double>(blocks_), samples[0]});
    ++blocks_;
    return CountingDetector::processBlock(samples, count);
  }
  void reset() override {
    CountingDetector::reset();
    blocks_ = 0;
  }
  const tv::DetectorInfo& info() const override { return info_; }
  void beginFile(const std::string& key, double duration_s) override {
    files_ += key + "@" + std::to_string(duration_s) + " ";
  }
  void endFile() override { detections_.push_back({9.0, 1.0f}); }
  std::vector<tv::Detection> takeDetections() override { return std::exchange(detections_, {}); }
  const std::string& files() const { return files_; }

 private:
  tv::DetectorInfo info_{"reporting", "1.0", {16000}, true};
  std::vector<tv::Detection> detections_;
  std::string files_;
  int blocks_ = 0;
};

// Serves `requests` (then the end of input) and returns what the host wrote; `error` gets the
// DetectorHostError's text when it threw. Serves `detector` when given, else a CountingDetector.
std::string serve(const std::string& requests, const DetectorHostOptions& options,
                  std::string& error, tv::DetectorPipeline* detector = nullptr) {
  int in[2];
  int out[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  std::thread writer([&] {
    EXPECT_EQ(write(in[1], requests.data(), requests.size()),
              static_cast<ssize_t>(requests.size()));
    close(in[1]);
  });
  std::string answers;
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t got = 0; (got = read(out[0], buffer, sizeof buffer)) > 0;) {
      answers.append(buffer, static_cast<std::size_t>(got));
    }
  });
  CountingDetector counting;
  try {
    tv::serveDetector(detector != nullptr ? *detector : counting, options, in[0], out[1]);
  } catch (const DetectorHostError& e) {
    error = e.what();
  }
  close(out[1]);
  writer.join();
  reader.join();
  close(in[0]);
  close(out[0]);
  return answers;
}

std::string block(std::vector<float> samples) {
  std::string out;
  tv::detail::appendBlock(out, samples.data(), samples.size());
  return out;
}

std::string confidences(std::vector<float> values) {
  std::string out;
  for (const float value : values) tv::detail::appendConfidence(out, value);
  return out;
}

TEST(DetectorHost, AnswersTheToolsMessagesAsTheProtocolSays) {
  const std::string hello = tv::detail::encodeHello(48000, 480, 64);
  const std::string file = tv::detail::encodeFileStart("a.wav", 1.5);
  const std::string end = tv::detail::encodeFileEnd();
  // "TVDP" and version 1, then per block first sample + blocks since the reset, "TVDE" per end.
  const std::string hello_answer = std::string("TVDP") + std::string("\x01\0\0\0", 4);
  const std::string requests =
      hello + file + block({0.5f, -0.25f}) + block({0.25f}) + end + file + block({0.75f}) + end;
  std::string error;
  EXPECT_EQ(serve(requests, {}, error),
            hello_answer + confidences({0.5f, 1.25f}) + "TVDE" + confidences({0.75f}) + "TVDE");
  EXPECT_EQ(error, "");
  // Without resets the count goes on across files.
  DetectorHostOptions carry;
  carry.reset_per_file = false;
  EXPECT_EQ(serve(requests, carry, error),
            hello_answer + confidences({0.5f, 1.25f}) + "TVDE" + confidences({2.75f}) + "TVDE");
  EXPECT_EQ(error, "");
  // No input at all is a replay that never started.
  EXPECT_EQ(serve("", {}, error), "");
  EXPECT_EQ(error, "");
}

TEST(DetectorHost, RefusesWhatItCannotFollow) {
  const std::string hello = tv::detail::encodeHello(48000, 480, 64);
  std::string too_long;
  tv::detail::appendBlock(too_long, std::vector<float>(481, 0.0f).data(), 481);
  struct Case {
    std::string requests;
    std::string error;
  } cases[] = {
      {"TVDX" + hello.substr(4), "the input does not start with the protocol's hello"},
      {hello.substr(0, 10), "input ended within a message"},
      {hello + "X", "unknown message tag 0x58"},
      {hello + too_long, "a block of 481 samples, expected 1 to 480"},
      {hello + block({0.5f}).substr(0, 7), "input ended within a message"},
      {hello + tv::detail::encodeFileStart("a.wav", 1.0).substr(0, 9),
       "input ended within a message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::string error;
    serve(c.requests, {}, error);
    EXPECT_EQ(error, c.error);
  }
}

// Version 2, for a detector that knows files: the hello is answered with its description, each
// file start tells it of the file after the reset, each block's answer carries the detections it
// reported meanwhile, and a file end tells it first and carries what it reported then. A hello at
// another rate than the detector was made for is refused.
TEST(DetectorHost, SpeaksTheSecondVersionForADetectorThatKnowsFiles) {
  const std::string hello = tv::detail::encodeHello(16000, 480, 64);
  const std::string file = tv::detail::encodeFileStart("a.wav", 1.5);
  const std::string end = tv::detail::encodeFileEnd();
  ReportingDetector detector;
  DetectorHostOptions options;
  options.files = &detector;
  options.sample_rate = 16000;
  std::string error;
  const std::string answers =
      serve(hello + file + block({0.25f}) + block({0.75f}) + end, options, error, &detector);
  EXPECT_EQ(error, "");
  // Block 0: confidence 0.25 + 0, nothing reported; block 1: 0.75 + 1, one detection at 0.01 s.
  EXPECT_EQ(answers, tv::detail::encodeHelloAnswer(detector.info()) +
                         tv::detail::encodeBlockAnswer(0.25f, {}) +
                         tv::detail::encodeBlockAnswer(1.75f, {{0.01, 0.75f}}) +
                         tv::detail::encodeFileEndAnswer({{9.0, 1.0f}}));
  EXPECT_EQ(detector.files(), "a.wav@1.500000 ");

  serve(tv::detail::encodeHello(48000, 480, 64), options, error, &detector);
  EXPECT_EQ(error, "the hello announces 48000 Hz, the detector was made for 16000 Hz");
}

}  // namespace
