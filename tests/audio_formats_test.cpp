// The compressed formats (FLAC, Ogg Vorbis, Ogg Opus, MP3) against what they must equal: a FLAC
// file gives the samples of the same audio as 16-bit WAV, bit for bit; a lossy file gives
// libsndfile's own float decoding of it, folded and converted by the library's reference routines.
// Both through the whole-file loader and the streaming replay. Then the refusals (each names the
// file's reason), the choice of decoder by content, and a build without libsndfile. The fixtures
// are written with libsndfile at test time.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "replay/audio_source.h"

#ifdef TV_HAVE_SNDFILE
#include <sndfile.h>
#endif

#include "replay/loading.h"
#include "replay/stream.h"
#include "tests/support/level_components.h"
#include "tests/support/test_support.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::TempDir;

// The block RMS detector that also keeps every sample it was given.
class RecordingDetector : public test::BlockRmsDetector {
 public:
  DetectorResult processBlock(const float* samples, std::uint64_t count) override {
    received.insert(received.end(), samples, samples + count);
    return BlockRmsDetector::processBlock(samples, count);
  }
  std::vector<float> received;
};

// The samples streamReplayFile hands the detector, and its refusal when it refused the file.
struct Streamed {
  std::vector<float> samples;
  std::optional<std::string> error;
  std::optional<WavSourceInfo> source;
};

Streamed streamSamples(const fs::path& path, std::uint32_t target_rate) {
  ReplayConfig cfg;
  cfg.target_rate = target_rate;
  cfg.quiet = true;
  StreamOptions options;
  options.silent = true;
  RecordingDetector detector;
  test::ThresholdStateMachine state_machine(0.5);
  const StreamedReplay replay =
      streamReplayFile(path, cfg, options, detector, state_machine, std::nullopt, 0);
  return Streamed{detector.received, replay.result.error, replay.source};
}

std::vector<float> loadSamples(const fs::path& path, std::uint32_t target_rate,
                               std::optional<WavSourceInfo>& source, ReplayResult& result) {
  ReplayConfig cfg;
  cfg.target_rate = target_rate;
  std::vector<float> samples;
  const test::StreamCapture quiet(std::cerr);
  loadAndPrepareAudio(path, cfg, result, samples, source);
  return samples;
}

#ifdef TV_HAVE_SNDFILE

// A tone with noise and loud bursts, each channel its own phase: 16-bit values that use the whole
// range, so that FLAC's prediction and the fold see varied data.
std::vector<std::int16_t> testFrames(std::uint64_t frames, std::uint16_t channels,
                                     std::uint32_t rate) {
  std::vector<std::int16_t> values(static_cast<std::size_t>(frames * channels));
  std::uint32_t noise = 12345;
  for (std::uint64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double level = std::fmod(t, 0.2) < 0.05 ? 30000.0 : 3000.0;
    for (std::uint16_t c = 0; c < channels; ++c) {
      noise = noise * 1664525u + 1013904223u;
      const double value =
          level * std::sin(2.0 * M_PI * 440.0 * t + c) + static_cast<double>(noise >> 24) - 128.0;
      values[i * channels + c] =
          static_cast<std::int16_t>(std::lround(std::clamp(value, -32768.0, 32767.0)));
    }
  }
  return values;
}

// Writes 16-bit `values` with libsndfile in `format`.
void writeSndfile(const fs::path& path, int format, std::uint16_t channels, std::uint32_t rate,
                  const std::vector<std::int16_t>& values) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = channels;
  info.format = format;
  SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
  const sf_count_t frames = static_cast<sf_count_t>(values.size() / channels);
  ASSERT_EQ(sf_writef_short(out, values.data(), frames), frames);
  sf_close(out);
}

// libsndfile's own float decoding of the whole file, and its channel count.
std::vector<float> sndfileFloats(const fs::path& path, std::uint16_t& channels) {
  SF_INFO info{};
  SNDFILE* in = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(in, nullptr) << sf_strerror(nullptr);
  if (in == nullptr) return {};
  std::vector<float> values(static_cast<std::size_t>(info.frames * info.channels));
  const sf_count_t got = sf_readf_float(in, values.data(), info.frames);
  values.resize(static_cast<std::size_t>(got * info.channels));
  sf_close(in);
  channels = static_cast<std::uint16_t>(info.channels);
  return values;
}

// The prepared stream the public reference routines make of interleaved floats.
std::vector<float> referencePrepared(const std::vector<float>& interleaved, std::uint16_t channels,
                                     std::uint32_t source_rate, std::uint32_t target_rate) {
  std::vector<float> mono;
  const std::uint64_t frames = interleaved.size() / channels;
  if (channels == 1) {
    mono = interleaved;
  } else if (channels == 2) {
    downmixStereo(interleaved.data(), frames, mono);
  } else {
    downmixToMono(interleaved.data(), frames, channels, mono);
  }
  return resampleLinear(mono, source_rate, target_rate);
}

constexpr std::uint32_t kTargetRates[] = {8000, 16000, 22050, 44100, 48000};

TEST(FlacSource, GivesTheSamplesOfTheSame16BitWavAtEveryTargetRate) {
  struct Case {
    std::uint16_t channels;
    std::uint32_t rate;
    std::uint64_t frames;
  };
  // Long enough (3 s at 44.1 kHz) to take the streaming replay's decode-ahead path as well.
  const Case cases[] = {{1, 16000, 24000}, {2, 44100, 132300}, {3, 22050, 11025}};
  TempDir dir;
  for (const Case& c : cases) {
    const std::vector<std::int16_t> values = testFrames(c.frames, c.channels, c.rate);
    writeSndfile(dir / "a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, c.channels, c.rate, values);
    writeSndfile(dir / "a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, c.channels, c.rate, values);
    for (const std::uint32_t target : kTargetRates) {
      SCOPED_TRACE(std::to_string(c.channels) + " ch " + std::to_string(c.rate) + " Hz -> " +
                   std::to_string(target) + " Hz");
      ReplayConfig cfg;
      cfg.target_rate = target;
      ReplayResult wav_result;
      std::vector<float> wav_samples;
      ASSERT_TRUE(loadAndPrepare(dir / "a.wav", cfg, wav_result, wav_samples));

      std::optional<WavSourceInfo> source;
      ReplayResult result;
      const std::vector<float> loaded = loadSamples(dir / "a.flac", target, source, result);
      EXPECT_FALSE(result.error) << result.error.value_or("");
      EXPECT_TRUE(test::sameSamples(loaded, wav_samples));
      EXPECT_EQ(result.frames_out, wav_result.frames_out);
      EXPECT_EQ(result.duration_s, wav_result.duration_s);

      const Streamed streamed = streamSamples(dir / "a.flac", target);
      EXPECT_FALSE(streamed.error) << streamed.error.value_or("");
      EXPECT_TRUE(test::sameSamples(streamed.samples, wav_samples));
      ASSERT_TRUE(streamed.source);
      EXPECT_EQ(streamed.source->container, WavContainer::flac);
      EXPECT_EQ(streamed.source->codec, SourceCodec::flac);
      EXPECT_EQ(streamed.source->bits_per_sample, 16);
      EXPECT_EQ(streamed.source->channels, c.channels);
      EXPECT_EQ(streamed.source->frames, c.frames);
    }
  }
}

TEST(LossySource, GivesLibsndfilesOwnFloatDecoding) {
  struct Case {
    const char* name;
    int format;
    WavContainer container;
    SourceCodec codec;
    std::uint16_t channels;
    std::uint32_t rate;
  };
  const Case cases[] = {
      {"a.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, WavContainer::ogg, SourceCodec::vorbis, 2, 44100},
      {"a.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, WavContainer::ogg, SourceCodec::opus, 1, 16000},
      {"a.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, WavContainer::mpeg, SourceCodec::mp3, 2,
       22050},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::uint64_t frames = c.rate * 2;
    writeSndfile(dir / c.name, c.format, c.channels, c.rate,
                 testFrames(frames, c.channels, c.rate));
    std::uint16_t channels = 0;
    const std::vector<float> decoded = sndfileFloats(dir / c.name, channels);
    ASSERT_EQ(channels, c.channels);
    for (const std::uint32_t target : kTargetRates) {
      SCOPED_TRACE(std::string(c.name) + " -> " + std::to_string(target) + " Hz");
      const std::vector<float> expected = referencePrepared(decoded, channels, c.rate, target);
      std::optional<WavSourceInfo> source;
      ReplayResult result;
      EXPECT_TRUE(test::sameSamples(loadSamples(dir / c.name, target, source, result), expected));
      EXPECT_FALSE(result.error) << result.error.value_or("");
      const Streamed streamed = streamSamples(dir / c.name, target);
      EXPECT_TRUE(test::sameSamples(streamed.samples, expected));
      ASSERT_TRUE(source);
      EXPECT_EQ(source->container, c.container);
      EXPECT_EQ(source->codec, c.codec);
      EXPECT_EQ(source->bits_per_sample, 0);  // a lossy codec has no sample size
      EXPECT_EQ(source->sample_rate, c.rate);
    }
  }
}

// The decoder is chosen by the first bytes: a FLAC file named .wav is read as FLAC, a WAV file
// named .flac as WAV.
// A range of the prepared stream (one segment of a long file, with a warm-up) hands the detector
// exactly those samples of the whole stream: the WAV decoder and FLAC seek, the lossy codecs decode
// up to the start, and the rate converter starts mid-stream with the samples it gives from the
// start. The kept part's trace counts its frames only.
TEST(AudioSource, ARangeOfTheStreamIsThatPartOfTheWholeStream) {
  struct Case {
    const char* name;
    int format;
    std::uint16_t channels;
    std::uint32_t rate;
  };
  const Case cases[] = {
      {"a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100},
      {"b.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 48000},
      {"a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 16000},
      {"a.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, 22050},
      {"a.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, 44100},
  };
  TempDir dir;
  for (const Case& c : cases) {
    for (const std::uint32_t target : {16000u, 48000u}) {
      SCOPED_TRACE(std::string(c.name) + " -> " + std::to_string(target) + " Hz");
      const fs::path path = dir / c.name;
      writeSndfile(path, c.format, c.channels, c.rate, testFrames(3 * c.rate, c.channels, c.rate));
      const std::vector<float> whole = streamSamples(path, target).samples;
      ASSERT_GT(whole.size(), 2 * target);
      // Whole blocks: warmed up from block 16, kept from block 33 up to block 66 (a range must
      // start on a block; the end may lie anywhere).
      const std::uint64_t first = 16 * kReplayBlockFrames;
      const std::uint64_t kept_from = 33 * kReplayBlockFrames;
      const std::uint64_t end = 66 * kReplayBlockFrames + 7;
      ReplayConfig cfg;
      cfg.target_rate = target;
      StreamOptions options;
      options.silent = true;
      options.trace.keep_confidences = true;
      bool warmed_up = false;
      options.range = StreamRange{first, kept_from, end, [&] { warmed_up = true; }};
      RecordingDetector detector;
      test::ThresholdStateMachine state_machine(0.5);
      const StreamedReplay part =
          streamReplayFile(path, cfg, options, detector, state_machine, std::nullopt, 0);
      ASSERT_FALSE(part.result.error) << *part.result.error;
      EXPECT_TRUE(warmed_up);
      EXPECT_TRUE(test::sameSamples(
          detector.received, std::vector<float>(whole.begin() + static_cast<std::ptrdiff_t>(first),
                                                whole.begin() + static_cast<std::ptrdiff_t>(end))));
      EXPECT_EQ(part.trace.frames, end - kept_from);
      EXPECT_EQ(part.trace.confidences.size(), blockCount(end - kept_from));
      EXPECT_EQ(part.result.frames_out, whole.size());  // the loading fields: the whole file's
    }
  }
}

TEST(AudioSource, ContentNotNameChoosesTheDecoder) {
  TempDir dir;
  const std::vector<std::int16_t> values = testFrames(1600, 1, 16000);
  writeSndfile(dir / "flac.wav", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 16000, values);
  writeSndfile(dir / "wav.flac", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 16000, values);
  EXPECT_EQ(compressedContainerOf(dir / "flac.wav"), WavContainer::flac);
  EXPECT_EQ(compressedContainerOf(dir / "wav.flac"), std::nullopt);
  std::optional<WavSourceInfo> flac_source;
  std::optional<WavSourceInfo> wav_source;
  ReplayResult result;
  const std::vector<float> flac = loadSamples(dir / "flac.wav", 16000, flac_source, result);
  const std::vector<float> wav = loadSamples(dir / "wav.flac", 16000, wav_source, result);
  EXPECT_TRUE(test::sameSamples(flac, wav));
  ASSERT_TRUE(flac_source && wav_source);
  EXPECT_EQ(flac_source->container, WavContainer::flac);
  EXPECT_EQ(wav_source->container, WavContainer::riff);
  EXPECT_EQ(probeAudio(dir / "flac.wav")->frames, 1600u);
}

// Each broken file is refused with its reason, by the whole-file load and the stream alike.
TEST(AudioSource, BrokenStreamsAreRefusedWithTheirReason) {
  TempDir dir;
  const std::vector<std::int16_t> values = testFrames(48000, 2, 16000);
  writeSndfile(dir / "whole.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 16000, values);
  writeSndfile(dir / "whole.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 16000, values);
  const std::string flac = test::readFile(dir / "whole.flac");
  const std::string ogg = test::readFile(dir / "whole.ogg");
  const std::string half_flac = flac.substr(0, flac.size() / 2);
  const std::string half_ogg = ogg.substr(0, ogg.size() / 2);
  Bytes bad_header = {'f', 'L', 'a', 'C'};
  bad_header.resize(64, 0x5A);
  Bytes odd_ogg = {'O', 'g', 'g', 'S'};
  odd_ogg.resize(200, 0x11);
  test::writeFile(dir / "half.flac", half_flac);
  test::writeFile(dir / "half.ogg", half_ogg);
  test::writeFile(dir / "header.flac", bad_header);
  test::writeFile(dir / "odd.ogg", odd_ogg);
  struct Case {
    const char* name;
    const char* message_start;  // the reason's start; libsndfile's own words may follow
  };
  // The counts in the first: libsndfile writes 16000-Hz 2-channel FLAC in frames of 4096 (read
  // back: 48000 frames announced), and half the bytes hold whole frames up to a lost sync.
  const Case cases[] = {
      {"half.flac", "truncated or corrupt stream: "},
      {"half.ogg",
       "stream length unknown: the stream is truncated or corrupt, or never recorded "
       "its length"},
      {"header.flac", "FLAC open failed (libsndfile: "},
      {"odd.ogg", "Ogg open failed (libsndfile: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<WavSourceInfo> source;
    ReplayResult result;
    loadSamples(dir / c.name, 16000, source, result);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->rfind(c.message_start, 0), 0u) << *result.error;
    EXPECT_FALSE(result.pass);
    const Streamed streamed = streamSamples(dir / c.name, 16000);
    EXPECT_EQ(streamed.error, result.error);
  }
  std::optional<WavSourceInfo> source;
  ReplayResult result;
  loadSamples(dir / "half.flac", 16000, source, result);
  EXPECT_NE(result.error->find(" of 48000 frames decoded (libsndfile: "), std::string::npos)
      << *result.error;
}

TEST(AudioSource, TheDurationLimitHoldsForCompressedFiles) {
  TempDir dir;
  writeSndfile(dir / "three.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 8000,
               testFrames(24000, 1, 8000));
  ReplayConfig cfg;
  cfg.max_duration_s = 2;
  ReplayResult result;
  std::vector<float> samples;
  std::optional<WavSourceInfo> source;
  const test::StreamCapture captured(std::cerr);
  EXPECT_FALSE(loadAndPrepareAudio(dir / "three.flac", cfg, result, samples, source));
  EXPECT_EQ(result.error, "duration 3s exceeds --max-duration 2s");
  EXPECT_EQ(captured.text(), "error: " + (dir / "three.flac").string() +
                                 ": duration 3s exceeds --max-duration 2s\n");
}

#else  // a build without libsndfile

TEST(AudioSource, ABuildWithoutLibsndfileSaysSoAndStillReadsWav) {
  TempDir dir;
  Bytes flac = {'f', 'L', 'a', 'C'};
  flac.resize(64, 0);
  test::writeFile(dir / "a.flac", flac);
  const std::string says_so =
      "FLAC needs libsndfile, which this build was made without (it reads WAV and AIFF only)";
  std::optional<WavSourceInfo> source;
  ReplayResult refused;
  loadSamples(dir / "a.flac", 16000, source, refused);
  EXPECT_EQ(refused.error, says_so);
  EXPECT_EQ(streamSamples(dir / "a.flac", 16000).error, says_so);
  EXPECT_FALSE(compressedFormatsAvailable());
  test::writeFile(dir / "a.wav", test::canonicalWav(1, 1, 16000, 16, Bytes(3200, 0)));
  ReplayResult loaded;
  EXPECT_EQ(loadSamples(dir / "a.wav", 16000, source, loaded).size(), 1600u);
  EXPECT_FALSE(loaded.error) << loaded.error.value_or("");
}

#endif

}  // namespace
}  // namespace tv
