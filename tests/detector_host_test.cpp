// The detector's side of the process protocol: requests written as the tool writes them, answers
// compared byte for byte, and the messages a host cannot follow.
#include "detectors/detector_host.h"

#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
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

// Serves `requests` (then the end of input) and returns what the host wrote; `error` gets the
// DetectorHostError's text when it threw.
std::string serve(const std::string& requests, const DetectorHostOptions& options,
                  std::string& error) {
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
  CountingDetector detector;
  try {
    tv::serveDetector(detector, options, in[0], out[1]);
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

}  // namespace
