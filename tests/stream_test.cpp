// The streaming replay against the whole-file replay: the same samples in the same blocks, the same
// triggers, trace and counted figures, the same refusals; plus what only streaming does (no
// duration limit, reading an unfinalised header to the end, printing nothing).
#include "replay/stream.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "replay/detail/stream.h"
#include "replay/loading.h"
#include "replay/trace.h"
#include "tests/support/level_components.h"
#include "tests/support/test_support.h"

namespace tv {
namespace {

using test::Bytes;
using test::joinBytes;

// The block RMS detector that also keeps the bits of every sample it was given, block by block.
class RecordingDetector : public test::BlockRmsDetector {
 public:
  DetectorResult processBlock(const float* samples, std::uint64_t count) override {
    block_sizes.push_back(count);
    for (std::uint64_t i = 0; i < count; ++i) {
      std::uint32_t bits = 0;
      std::memcpy(&bits, &samples[i], sizeof bits);
      sample_bits.push_back(bits);
    }
    return BlockRmsDetector::processBlock(samples, count);
  }

  std::vector<std::uint64_t> block_sizes;
  std::vector<std::uint32_t> sample_bits;
};

enum class Container { riff16, riff_float, rf64_16, w64_float, aiff16 };

const char* containerLabel(Container container) {
  switch (container) {
    case Container::riff16:
      return "RIFF 16-bit";
    case Container::riff_float:
      return "RIFF float";
    case Container::rf64_16:
      return "RF64 16-bit";
    case Container::w64_float:
      return "W64 float";
    case Container::aiff16:
      return "AIFF 16-bit";
  }
  return "";
}

// `frames` frames of a tone with loud bursts (0.05 s every 0.2 s), each channel its own phase, so
// that the downmix, the conversion and the detector all see varied values and triggers occur.
std::vector<float> burstSignal(std::uint64_t frames, std::uint16_t channels, std::uint32_t rate) {
  std::vector<float> values(static_cast<std::size_t>(frames * channels));
  for (std::uint64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const bool burst = std::fmod(t, 0.2) < 0.05;
    for (std::uint16_t c = 0; c < channels; ++c) {
      const double tone = std::sin(2.0 * M_PI * 440.0 * t + c);
      values[i * channels + c] = static_cast<float>((burst ? 0.8 : 0.05) * tone);
    }
  }
  return values;
}

Bytes pcm16Of(const std::vector<float>& values) {
  std::vector<std::int16_t> samples;
  for (float v : values) samples.push_back(static_cast<std::int16_t>(std::lround(v * 32767.0f)));
  return test::pcm16(samples);
}

Bytes encode(Container container, std::uint16_t channels, std::uint32_t rate,
             const std::vector<float>& values) {
  const auto frames = static_cast<std::uint32_t>(values.size() / channels);
  switch (container) {
    case Container::riff16:
      return test::canonicalWav(1, channels, rate, 16, pcm16Of(values));
    case Container::riff_float:
      return test::canonicalWav(3, channels, rate, 32, test::float32(values));
    case Container::rf64_16: {
      const Bytes data = pcm16Of(values);
      return test::rf64Wave(
          data.size(), frames,
          joinBytes({test::fmtChunk(1, channels, rate, 16), test::dataHeader(0xFFFFFFFFu), data}));
    }
    case Container::w64_float:
      return test::wave64(
          joinBytes({test::wave64Chunk("fmt ", test::fmtBody(3, channels, rate, 32)),
                     test::wave64Chunk("data", test::float32(values))}));
    case Container::aiff16:
      return test::aiffForm(
          "AIFF",
          joinBytes(
              {test::bigEndianChunk("COMM", test::commBody(channels, frames, 16, rate)),
               test::bigEndianChunk("SSND", test::ssndBody(test::swapBytes(pcm16Of(values), 2)))}));
  }
  return {};
}

StreamedReplay streamOn(test::Kernel kernel, const std::filesystem::path& wav,
                        const ReplayConfig& cfg, const StreamOptions& options,
                        DetectorPipeline& detector, TriggerStateMachine& state_machine,
                        std::optional<std::int32_t> expected = std::nullopt,
                        std::int32_t tolerance = 0) {
  if (kernel == test::Kernel::fastest) {
    return streamReplayFile(wav, cfg, options, detector, state_machine, expected, tolerance);
  }
  return detail::streamReplayFileWith(detail::ResampleKernel::scalar, wav, cfg, options, detector,
                                      state_machine, expected, tolerance);
}

bool sameLevels(const std::vector<LevelRange>& a, const std::vector<LevelRange>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(LevelRange)) == 0);
}

void expectSameResult(const ReplayResult& streamed, const ReplayResult& whole) {
  EXPECT_EQ(streamed.exit_code, whole.exit_code);
  EXPECT_EQ(streamed.wav, whole.wav);
  EXPECT_EQ(streamed.duration_s, whole.duration_s);
  EXPECT_EQ(streamed.sample_rate, whole.sample_rate);
  EXPECT_EQ(streamed.channels, whole.channels);
  EXPECT_EQ(streamed.frames_out, whole.frames_out);
  EXPECT_EQ(streamed.expected_triggers, whole.expected_triggers);
  EXPECT_EQ(streamed.observed_triggers, whole.observed_triggers);
  EXPECT_EQ(streamed.tolerance, whole.tolerance);
  EXPECT_EQ(streamed.pass, whole.pass);
  EXPECT_EQ(streamed.triggers, whole.triggers);
  EXPECT_EQ(streamed.trigger_output, whole.trigger_output);
  EXPECT_EQ(streamed.error, whole.error);
}

void expectSameTrace(const ReplayTrace& streamed, const ReplayTrace& whole) {
  EXPECT_EQ(streamed.rate, whole.rate);
  EXPECT_EQ(streamed.frames, whole.frames);
  EXPECT_EQ(streamed.triggers, whole.triggers);
  EXPECT_TRUE(test::sameSamples(streamed.confidences, whole.confidences));
  EXPECT_TRUE(sameLevels(streamed.levels, whole.levels));
}

struct SameReplayCase {
  std::uint32_t source_rate;
  std::uint32_t target_rate;
  std::uint16_t channels;
  Container container;
  std::uint64_t frames;
};

std::string label(const SameReplayCase& c) {
  return std::to_string(c.source_rate) + " -> " + std::to_string(c.target_rate) + " Hz, " +
         std::to_string(c.channels) + " ch, " + containerLabel(c.container) + ", " +
         std::to_string(c.frames) + " frames";
}

std::vector<SameReplayCase> sameReplayCases() {
  std::vector<SameReplayCase> cases;
  // Every rate pair, on 1.3 s of mono: ends mid-block at every target.
  for (std::uint32_t source : {8000u, 16000u, 22050u, 44100u, 48000u, 96000u}) {
    for (std::uint32_t target : {16000u, 48000u}) {
      cases.push_back({source, target, 1, Container::riff16, source * 13 / 10});
    }
  }
  // Every channel count in every container.
  for (const std::uint16_t channels :
       {std::uint16_t{1}, std::uint16_t{2}, std::uint16_t{3}, std::uint16_t{6}}) {
    for (Container container : {Container::riff16, Container::riff_float, Container::rf64_16,
                                Container::w64_float, Container::aiff16}) {
      cases.push_back({44100, 48000, channels, container, 30011});
    }
  }
  // Lengths at the seams: one block (480 at equal rates), the AVX2 kernel's eight outputs, the
  // converter's 4096-output pieces, the loader's 16384-value blocks (5461 frames of 3 channels)
  // and the decoder's 64 KiB reads (32768 16-bit mono frames).
  for (std::uint64_t frames : {0,   1,    7,    8,    9,     479,   480,   481,   959,   960,
                               961, 4095, 4096, 4097, 16383, 16384, 16385, 32767, 32768, 32769}) {
    cases.push_back({48000, 48000, 1, Container::riff16, frames});
    cases.push_back({16000, 48000, 1, Container::riff16, frames});
  }
  for (std::uint64_t frames : {5460, 5461, 5462, 10922, 10923}) {
    cases.push_back({22050, 16000, 3, Container::riff_float, frames});
  }
  // Long enough to be decoded on a second thread when asked (more than a few seconds), ending
  // mid-block.
  cases.push_back({44100, 48000, 2, Container::riff16, 300001});
  cases.push_back({48000, 16000, 1, Container::riff_float, 600007});
  // Output pieces of 4096 samples cut at 480-sample blocks: 1365 x 3 = 4095 + 1 inputs.
  for (std::uint64_t frames : {1365, 1366, 2730, 2731}) {
    cases.push_back({16000, 48000, 2, Container::riff16, frames});
  }
  return cases;
}

class StreamReplayTest : public test::KernelTest {};
INSTANTIATE_TEST_SUITE_P(EachKernel, StreamReplayTest, test::kEachKernel, test::kernelName);

// Every block the detector sees holds the same bits, and everything the replay reports is equal,
// the console lines included.
TEST_P(StreamReplayTest, GivesTheWholeFileReplayToTheLastBit) {
  const test::TempDir dir;
  ReplayConfig cfg;
  cfg.verbose = true;
  TraceOptions keep_all;
  keep_all.keep_confidences = true;
  keep_all.keep_levels = true;
  StreamOptions streaming;
  streaming.trace = keep_all;
  std::size_t with_triggers = 0;
  for (const SameReplayCase& c : sameReplayCases()) {
    SCOPED_TRACE(label(c));
    const auto wav = dir / "case.wav";
    test::writeFile(wav, encode(c.container, c.channels, c.source_rate,
                                burstSignal(c.frames, c.channels, c.source_rate)));
    cfg.target_rate = c.target_rate;

    RecordingDetector whole_detector;
    test::ThresholdStateMachine whole_machine(0.3);
    TracedReplay whole;
    std::string whole_lines;
    {
      const test::StreamCapture out(std::cout);
      whole = replayFileTraced(wav, cfg, whole_detector, whole_machine, 2, 1, keep_all);
      whole_lines = out.text();
    }
    RecordingDetector streamed_detector;
    test::ThresholdStateMachine streamed_machine(0.3);
    StreamedReplay streamed;
    std::string streamed_lines;
    {
      const test::StreamCapture out(std::cout);
      streamed =
          streamOn(GetParam(), wav, cfg, streaming, streamed_detector, streamed_machine, 2, 1);
      streamed_lines = out.text();
    }
    ASSERT_TRUE(whole.result.pass || whole.result.exit_code == 1);
    expectSameResult(streamed.result, whole.result);
    expectSameTrace(streamed.trace, whole.trace);
    EXPECT_EQ(streamed_detector.block_sizes, whole_detector.block_sizes);
    EXPECT_EQ(streamed_detector.sample_bits, whole_detector.sample_bits);
    EXPECT_EQ(streamed_lines, whole_lines);
    EXPECT_FALSE(streamed.note);

    // Decoded on a second thread ahead of the replay: the very same.
    RecordingDetector ahead_detector;
    test::ThresholdStateMachine ahead_machine(0.3);
    StreamOptions ahead_options = streaming;
    ahead_options.decode_ahead = true;
    ahead_options.silent = true;
    const StreamedReplay ahead =
        streamOn(GetParam(), wav, cfg, ahead_options, ahead_detector, ahead_machine, 2, 1);
    expectSameResult(ahead.result, whole.result);
    expectSameTrace(ahead.trace, whole.trace);
    EXPECT_EQ(ahead_detector.block_sizes, whole_detector.block_sizes);
    EXPECT_EQ(ahead_detector.sample_bits, whole_detector.sample_bits);
    if (!whole.result.triggers.empty()) ++with_triggers;
  }
  // The comparison means something only where the replays triggered: most cases do.
  EXPECT_GT(with_triggers, sameReplayCases().size() / 2);
}

// A plain replay keeps triggers only; confidences and levels only when asked.
TEST(StreamReplayPlainTest, KeepsNoPerBlockValuesUnlessAsked) {
  const test::TempDir dir;
  const auto wav = dir / "bursts.wav";
  test::writeFile(wav, encode(Container::riff16, 1, 16000, burstSignal(16000, 1, 16000)));
  RecordingDetector detector;
  test::ThresholdStateMachine machine(0.3);
  ReplayConfig cfg;
  cfg.quiet = true;
  const StreamedReplay replay = streamReplayFile(wav, cfg, {}, detector, machine, std::nullopt, 0);
  // 1 s at 48 kHz: 100 blocks; bursts at 0, 0.2, ... 0.8 s.
  EXPECT_EQ(detector.block_sizes.size(), 100u);
  EXPECT_EQ(replay.trace.triggers.size(), 5u);
  EXPECT_TRUE(replay.trace.confidences.empty());
  EXPECT_TRUE(replay.trace.levels.empty());
}

struct RefusalCase {
  const char* name;
  Bytes bytes;  // empty: no file at all
  std::int32_t max_duration_s;
  const char* message;  // written out: the loader's own texts
};

std::vector<RefusalCase> refusalCases() {
  const Bytes two_seconds = pcm16Of(std::vector<float>(32000, 0.0f));
  return {
      {"missing", {}, 600, "file not found"},
      {"not a WAV", Bytes(100, 'x'), 600, "WAV open failed (drwav_init_file_w)"},
      {"24-bit", test::canonicalWav(1, 1, 16000, 24, Bytes(48, 0)), 600,
       "unsupported bit depth 24 (only 16-bit PCM and 32-bit float supported)"},
      // The pre-scan reads 2 s from the header's data size.
      {"declared too long", test::canonicalWav(1, 1, 16000, 16, two_seconds), 1,
       "declared duration 2s exceeds --max-duration 1s"},
      // The pre-scan reads RIFF only: an RF64 file is refused once decoded.
      {"decoded too long",
       test::rf64Wave(two_seconds.size(), 32000,
                      joinBytes({test::fmtChunk(1, 1, 16000, 16), test::dataHeader(0xFFFFFFFFu),
                                 two_seconds})),
       1, "duration 2s exceeds --max-duration 1s"},
      // ds64 announces 1000 frames, the file holds 3.
      {"short",
       test::rf64Wave(6, 1000,
                      joinBytes({test::fmtChunk(1, 1, 16000, 16), test::dataHeader(0xFFFFFFFFu),
                                 Bytes(6, 0)})),
       600, "drwav_read_pcm_frames_f32 short read"},
  };
}

// Both forms refuse what the loader refuses, with its message; the printing one prints the
// loader's line, the silent one nothing, and neither calls the components.
TEST(StreamReplayRefusalTest, RefusesAsTheLoaderDoes) {
  const test::TempDir dir;
  for (const RefusalCase& c : refusalCases()) {
    SCOPED_TRACE(c.name);
    const auto wav = dir / (std::string(c.name) + ".wav");
    if (!c.bytes.empty()) test::writeFile(wav, c.bytes);
    ReplayConfig cfg;
    cfg.max_duration_s = c.max_duration_s;
    StreamOptions options;
    options.max_duration_s = c.max_duration_s;

    RecordingDetector detector;
    test::ThresholdStateMachine machine(0.3);
    std::string whole_err;
    ReplayResult whole;
    {
      const test::StreamCapture err(std::cerr);
      whole = replayFile(wav, cfg, detector, machine, 1, 0);
      whole_err = err.text();
    }
    EXPECT_EQ(whole_err, "error: " + wav.string() + ": " + c.message + "\n");
    for (const bool silent : {false, true}) {
      SCOPED_TRACE(silent ? "silent" : "printing");
      options.silent = silent;
      // The short file decoded ahead fails the same way.
      options.decode_ahead = !silent;
      const test::StreamCapture out(std::cout);
      const test::StreamCapture err(std::cerr);
      const StreamedReplay streamed = streamReplayFile(wav, cfg, options, detector, machine, 1, 0);
      expectSameResult(streamed.result, whole);
      EXPECT_EQ(streamed.trace.frames, 0u);
      EXPECT_EQ(err.text(), silent ? "" : whole_err);
      EXPECT_EQ(errorLine(wav, *streamed.result.error), whole_err);
      EXPECT_EQ(out.text(), "");
    }
    EXPECT_TRUE(detector.block_sizes.empty());
  }
}

// The streaming limit is its own: 0 lifts it, while the whole-file loader's 0 refuses everything.
TEST(StreamReplayLimitTest, ZeroMeansNoLimit) {
  const test::TempDir dir;
  const auto wav = dir / "two.wav";
  test::writeFile(wav, encode(Container::riff16, 1, 16000, burstSignal(32000, 1, 16000)));
  ReplayConfig cfg;
  cfg.quiet = true;
  cfg.max_duration_s = 0;  // not read by the streaming replay
  StreamOptions options;
  options.max_duration_s = 0;
  options.silent = true;
  RecordingDetector detector;
  test::ThresholdStateMachine machine(0.3);
  const StreamedReplay streamed = streamReplayFile(wav, cfg, options, detector, machine, 10, 0);
  EXPECT_EQ(streamed.result.exit_code, 0);
  EXPECT_EQ(streamed.result.duration_s, 2.0);
  EXPECT_EQ(streamed.result.observed_triggers, 10);  // a burst every 0.2 s
  options.max_duration_s = 1;
  EXPECT_EQ(streamReplayFile(wav, cfg, options, detector, machine, 10, 0).result.error,
            "declared duration 2s exceeds --max-duration 1s");
}

// A header a recorder never finalised: data size 0 or 0xFFFFFFFF (RIFF) or 0 (RF64's ds64).
struct UnfinalisedCase {
  const char* name;
  Bytes bytes;
  const char* whole_file_error;  // what the whole-file replay (and streaming without the option)
                                 // says; nullptr: it replays nothing and passes
};

TEST(StreamReplayReadToEndTest, ReadsAnUnfinalisedHeaderToTheEndWithANote) {
  const test::TempDir dir;
  // 2.4 s of stereo at 16 kHz. The 0xFFFFFFFF size declares 4294967295 / 4 bytes a frame =
  // 1073741823 frames = 67108.86 s, beyond the default 600 s.
  const std::vector<float> signal = burstSignal(38400, 2, 16000);
  const Bytes data = pcm16Of(signal);
  const Bytes fmt = test::fmtChunk(1, 2, 16000, 16);
  const std::vector<UnfinalisedCase> cases = {
      {"RIFF size 0", test::riffWave(joinBytes({fmt, test::dataHeader(0), data})), nullptr},
      {"RIFF size 0xFFFFFFFF",
       test::riffWave(joinBytes({fmt, test::dataHeader(0xFFFFFFFFu), data})),
       "declared duration 67108.9s exceeds --max-duration 600s"},
      {"RF64 ds64 size 0",
       test::rf64Wave(0, 0, joinBytes({fmt, test::dataHeader(0xFFFFFFFFu), data})), nullptr},
  };
  const auto finalised = dir / "finalised.wav";
  test::writeFile(finalised, encode(Container::riff16, 2, 16000, signal));
  ReplayConfig cfg;
  cfg.quiet = true;
  RecordingDetector reference_detector;
  test::ThresholdStateMachine reference_machine(0.3);
  const ReplayResult reference =
      replayFile(finalised, cfg, reference_detector, reference_machine, std::nullopt, 0);
  ASSERT_EQ(reference.observed_triggers, 12);  // a burst every 0.2 s for 2.4 s

  for (const UnfinalisedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto wav = dir / "unfinalised.wav";
    test::writeFile(wav, c.bytes);
    StreamOptions options;
    options.silent = true;
    test::ThresholdStateMachine machine(0.3);
    RecordingDetector detector;
    const StreamedReplay plain = streamReplayFile(wav, cfg, options, detector, machine, {}, 0);
    {
      const test::StreamCapture err(std::cerr);
      expectSameResult(plain.result, replayFile(wav, cfg, detector, machine, {}, 0));
    }
    if (c.whole_file_error) {
      EXPECT_EQ(plain.result.error, c.whole_file_error);
    } else {
      EXPECT_EQ(plain.result.exit_code, 0);
      EXPECT_EQ(plain.result.frames_out, 0u);
    }
    EXPECT_FALSE(plain.note);

    options.read_to_end = true;
    RecordingDetector to_end_detector;
    test::ThresholdStateMachine to_end_machine(0.3);
    const StreamedReplay to_end =
        streamReplayFile(wav, cfg, options, to_end_detector, to_end_machine, {}, 0);
    ReplayResult expected = reference;
    expected.wav = wav;
    expectSameResult(to_end.result, expected);
    EXPECT_EQ(to_end_detector.sample_bits, reference_detector.sample_bits);
    EXPECT_EQ(to_end.note,
              "data size never finalised in the header: read to the end of the file (38400 "
              "frames)");
  }
}

// A finalised header reads as always with the option on, and without a note.
TEST(StreamReplayReadToEndTest, LeavesAFinalisedHeaderAlone) {
  const test::TempDir dir;
  const auto wav = dir / "finalised.wav";
  // The data chunk declares 100 frames; 20 more bytes of another chunk follow.
  const Bytes data = pcm16Of(burstSignal(100, 1, 16000));
  test::writeFile(
      wav, test::riffWave(joinBytes({test::fmtChunk(1, 1, 16000, 16), test::riffChunk("data", data),
                                     test::riffChunk("LIST", Bytes(12, 'x'))})));
  StreamOptions options;
  options.silent = true;
  options.read_to_end = true;
  ReplayConfig cfg;
  RecordingDetector detector;
  test::ThresholdStateMachine machine(0.3);
  const StreamedReplay replay = streamReplayFile(wav, cfg, options, detector, machine, {}, 0);
  EXPECT_EQ(replay.result.frames_out, 300u);  // 100 frames at 16 kHz, three times over
  EXPECT_FALSE(replay.note);
}

// A detector answering many blocks at once, built on a block-by-block one: it answers each block
// as that one would and keeps the size of every piece it was handed.
class BatchOf : public BatchDetector {
 public:
  explicit BatchOf(DetectorPipeline& blockwise) : blockwise_(blockwise) {}
  void processBlocks(const float* samples, std::uint64_t count, float* confidences) override {
    piece_sizes.push_back(count);
    for (std::uint64_t position = 0; position < count; position += kReplayBlockFrames) {
      const std::uint64_t n = std::min(kReplayBlockFrames, count - position);
      *confidences++ = blockwise_.processBlock(samples + position, n).confidence;
    }
  }
  std::vector<std::uint64_t> piece_sizes;

 private:
  DetectorPipeline& blockwise_;
};

// A detector that answers in pieces (a detector process) gets the blocks of the block-by-block
// replay, and the replay keeps and reports the same; it hears of the file, with its loaded
// figures, before the first piece.
TEST(StreamReplayBatchTest, GivesTheBlockByBlockReplay) {
  const test::TempDir dir;
  const std::uint64_t piece = kBatchBlocks * kReplayBlockFrames;
  StreamOptions options;
  options.trace.keep_confidences = true;
  options.trace.keep_levels = true;
  options.silent = true;
  for (std::uint64_t frames : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{480}, piece - 1,
                               piece, piece + 1, 2 * piece + 481}) {
    SCOPED_TRACE(std::to_string(frames) + " frames at 48 kHz");
    const auto wav = dir / "case.wav";
    test::writeFile(wav, encode(Container::riff16, 2, 48000, burstSignal(frames, 2, 48000)));
    RecordingDetector blockwise;
    test::ThresholdStateMachine blockwise_machine(0.3);
    const StreamedReplay expected =
        streamReplayFile(wav, {}, options, blockwise, blockwise_machine, 2, 1);

    RecordingDetector inner;
    BatchOf batch(inner);
    test::ThresholdStateMachine batch_machine(0.3);
    std::vector<std::uint64_t> opened_with;  // frames_out when told, and pieces seen by then
    StreamOptions told = options;
    told.on_open = [&](const ReplayResult& loaded) {
      opened_with = {loaded.frames_out, batch.piece_sizes.size()};
    };
    const StreamedReplay streamed = streamReplayFile(wav, {}, told, batch, batch_machine, 2, 1);

    expectSameResult(streamed.result, expected.result);
    expectSameTrace(streamed.trace, expected.trace);
    EXPECT_EQ(inner.sample_bits, blockwise.sample_bits);
    EXPECT_EQ(inner.block_sizes, blockwise.block_sizes);
    EXPECT_EQ(opened_with, (std::vector<std::uint64_t>{frames, 0}));
    // Whole pieces, then the rest.
    for (std::size_t i = 0; i < batch.piece_sizes.size(); ++i) {
      EXPECT_EQ(batch.piece_sizes[i], std::min(piece, frames - i * piece));
    }
    ASSERT_TRUE(streamed.source);
    EXPECT_EQ(streamed.source->channels, 2);
    EXPECT_EQ(streamed.source->frames, frames);
  }
}

// A detector that gives up mid-stream while blocks are decoded ahead: its exception reaches the
// caller, and the decoding thread stops (the test would hang or crash otherwise).
TEST(StreamReplayDecodeAheadTest, PassesAComponentsExceptionOn) {
  const test::TempDir dir;
  const auto wav = dir / "long.wav";
  test::writeFile(wav, encode(Container::riff16, 2, 48000, burstSignal(480000, 2, 48000)));
  class GivesUp : public test::BlockRmsDetector {
   public:
    DetectorResult processBlock(const float* samples, std::uint64_t count) override {
      if (++blocks_ == 300) throw std::runtime_error("gave up");
      return BlockRmsDetector::processBlock(samples, count);
    }

   private:
    int blocks_ = 0;
  };
  StreamOptions options;
  options.decode_ahead = true;
  options.silent = true;
  for (int attempt = 0; attempt < 20; ++attempt) {
    GivesUp detector;
    test::ThresholdStateMachine machine(0.3);
    EXPECT_THROW(streamReplayFile(wav, {}, options, detector, machine, std::nullopt, 0),
                 std::runtime_error);
  }
}

}  // namespace
}  // namespace tv
