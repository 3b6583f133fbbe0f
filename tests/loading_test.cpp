#include <gtest/gtest.h>

#include <iostream>

#include "replay/loading.h"
#include "tests/support/test_support.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

constexpr std::uint32_t kOneSecond48k = 48000;

Bytes silence16(std::size_t frames, std::uint16_t channels = 1) {
  return Bytes(frames * channels * 2, 0);
}

struct Loaded {
  bool ok = false;
  ReplayResult result;
  std::vector<float> samples;
  std::string err;
  std::string out;
};

Loaded load(const fs::path& wav, const ReplayConfig& cfg = {}, ReplayResult start = {},
            std::vector<float> samples = {}) {
  Loaded l;
  l.result = std::move(start);
  l.samples = std::move(samples);
  test::StreamCapture err(std::cerr);
  test::StreamCapture out(std::cout);
  l.ok = loadAndPrepare(wav, cfg, l.result, l.samples);
  l.err = err.text();
  l.out = out.text();
  return l;
}

TEST(LoadAndPrepare, MonoAtTheTargetRateLoadsAsIs) {
  test::TempDir dir;
  const fs::path wav = dir / "mono.wav";
  // -32768 and 32767 scale by 1/32768: -1.0 and 0x1.fffcp-1.
  std::vector<std::int16_t> pcm(kOneSecond48k, 0);
  pcm[0] = -32768;
  pcm[1] = 32767;
  pcm[2] = 16384;
  test::writeFile(wav, test::canonicalWav(1, 1, 48000, 16, test::pcm16(pcm)));

  const Loaded l = load(wav);
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.result.exit_code, 0);
  EXPECT_TRUE(l.result.pass);
  EXPECT_EQ(l.result.wav, wav);
  EXPECT_EQ(l.result.duration_s, 1.0);
  EXPECT_EQ(l.result.sample_rate, 48000u);
  EXPECT_EQ(l.result.channels, 1);
  EXPECT_EQ(l.result.frames_out, 48000u);
  ASSERT_EQ(l.samples.size(), 48000u);
  EXPECT_EQ(l.samples[0], -1.0f);
  EXPECT_EQ(l.samples[1], 0x1.fffcp-1f);
  EXPECT_EQ(l.samples[2], 0.5f);
  EXPECT_EQ(l.err, "");
  EXPECT_EQ(l.out, "");
}

TEST(LoadAndPrepare, FoldsChannelsAndConvertsTheRate) {
  test::TempDir dir;
  struct Case {
    const char* what;
    Bytes file;
    std::uint32_t target_rate;
    double duration_s;
    std::uint64_t frames_out;
    float first;
  };
  const Case cases[] = {
      {"float stereo", test::canonicalWav(3, 2, 48000, 32, test::float32({0.5f, -0.25f, 1.0f, 1.0f})),
       48000, 2.0 / 48000, 2, 0.125f},
      // 0.25 + 0.25 + 0.5 = 1.0, times the float reciprocal of 3.
      {"16-bit, three channels", test::canonicalWav(1, 3, 8000, 16, test::pcm16({8192, 8192, 16384})),
       8000, 1.0 / 8000, 1, 0x1.555556p-2f},
      {"44.1 kHz to 48 kHz", test::canonicalWav(1, 1, 44100, 16, silence16(44100)), 48000, 1.0,
       48000, 0.0f},
      {"48 kHz to 16 kHz", test::canonicalWav(1, 1, 48000, 16, silence16(48000)), 16000, 1.0,
       16000, 0.0f},
      {"empty data chunk", test::canonicalWav(1, 1, 48000, 16, {}), 48000, 0.0, 0, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::writeFile(dir / "f.wav", c.file);
    ReplayConfig cfg;
    cfg.target_rate = c.target_rate;
    const Loaded l = load(dir / "f.wav", cfg);
    ASSERT_TRUE(l.ok) << l.err;
    EXPECT_EQ(l.result.channels, 1);
    EXPECT_EQ(l.result.sample_rate, c.target_rate);
    EXPECT_EQ(l.result.duration_s, c.duration_s);
    EXPECT_EQ(l.result.frames_out, c.frames_out);
    EXPECT_EQ(l.samples.size(), c.frames_out);
    if (!l.samples.empty()) {
      EXPECT_EQ(l.samples[0], c.first);
    }
  }
}

TEST(LoadAndPrepare, SuccessKeepsTheCallersOtherFields) {
  test::TempDir dir;
  test::writeFile(dir / "f.wav", test::canonicalWav(1, 1, 48000, 16, silence16(480)));
  ReplayResult start;
  start.tolerance = 4;
  start.expected_triggers = 2;
  start.observed_triggers = 7;
  const Loaded l = load(dir / "f.wav", {}, start, {1.0f, 2.0f, 3.0f});
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.result.tolerance, 4);
  EXPECT_EQ(l.result.expected_triggers, std::optional<std::int32_t>(2));
  EXPECT_EQ(l.result.observed_triggers, 7);
  EXPECT_EQ(l.samples.size(), 480u);
}

// Outcome of each refusal: the message, and the one "error: " line that carries it.
TEST(LoadAndPrepare, RefusesWithItsMessage) {
  test::TempDir dir;
  Bytes rifx_16bit;  // big-endian RIFF: the pre-scan does not walk it, the decoder does
  test::putText(rifx_16bit, "RIFX");
  test::putBE32(rifx_16bit, 36 + 2);
  test::putText(rifx_16bit, "WAVEfmt ");
  test::putBE32(rifx_16bit, 16);
  test::putBE16(rifx_16bit, 1);
  test::putBE16(rifx_16bit, 1);
  test::putBE32(rifx_16bit, 48000);
  test::putBE32(rifx_16bit, 96000);
  test::putBE16(rifx_16bit, 2);
  test::putBE16(rifx_16bit, 16);
  test::putText(rifx_16bit, "data");
  test::putBE32(rifx_16bit, 2);
  test::append(rifx_16bit, {0x40, 0x00});

  struct Case {
    const char* what;
    Bytes file;
    std::int32_t max_duration_s;
    std::string message;
  };
  const Case cases[] = {
      {"one hour declared over one second",
       test::canonicalWav(1, 1, 48000, 16, silence16(48000), 345600000), 600,
       "declared duration 3600s exceeds --max-duration 600s"},
      // One frame over 600 s still prints as 600 with six significant digits.
      {"one frame over the limit",
       test::canonicalWav(1, 1, 48000, 16, silence16(10), (600 * 48000 + 1) * 2), 600,
       "declared duration 600s exceeds --max-duration 600s"},
      {"declared 1.5 s under a 1 s limit",
       test::canonicalWav(1, 1, 8000, 16, silence16(8), 24000), 1,
       "declared duration 1.5s exceeds --max-duration 1s"},
      {"8-bit PCM", test::canonicalWav(1, 1, 48000, 8, Bytes(480, 128)), 600,
       "unsupported bit depth 8 (only 16-bit PCM and 32-bit float supported)"},
      {"32-bit integer PCM", test::canonicalWav(1, 1, 48000, 32, Bytes(16, 0)), 600,
       "unsupported bit depth 32 (only 16-bit PCM and 32-bit float supported)"},
      {"24-bit PCM", test::canonicalWav(1, 1, 48000, 24, Bytes(12, 0)), 600,
       "unsupported bit depth 24 (only 16-bit PCM and 32-bit float supported)"},
      {"not RIFF at all", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, 600,
       "WAV open failed (drwav_init_file_w)"},
      // The pre-scan cannot walk RIFX, so only the decoded duration holds it to the limit.
      {"decoded duration over a zero limit", rifx_16bit, 0,
       "duration 2.08333e-05s exceeds --max-duration 0s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path wav = dir / "sub" / "in.wav";
    test::writeFile(wav, c.file);
    ReplayConfig cfg;
    cfg.max_duration_s = c.max_duration_s;
    const Loaded l = load(wav, cfg);
    EXPECT_FALSE(l.ok);
    EXPECT_EQ(l.result.exit_code, 2);
    EXPECT_FALSE(l.result.pass);
    EXPECT_EQ(l.result.error, std::optional<std::string>(c.message));
    EXPECT_EQ(l.err, "error: " + wav.string() + ": " + c.message + "\n");
    EXPECT_EQ(l.out, "");
  }
}

TEST(LoadAndPrepare, DeclaredDurationAtTheLimitPasses) {
  test::TempDir dir;
  // Declares exactly 600 s and holds 10 frames: the decoder reads what is there.
  test::writeFile(dir / "f.wav",
                  test::canonicalWav(1, 1, 48000, 16, silence16(10), 600 * 48000 * 2));
  const Loaded l = load(dir / "f.wav");
  ASSERT_TRUE(l.ok) << l.err;
  EXPECT_EQ(l.result.frames_out, 10u);
}

TEST(LoadAndPrepare, FailureReplacesTheResultAndLeavesSamplesAlone) {
  test::TempDir dir;
  const fs::path missing = dir / "nope" / "x.wav";
  ReplayResult start;
  start.tolerance = 3;
  start.sample_rate = 44100;
  start.triggers.push_back({});
  const Loaded l = load(missing, {}, start, {0.5f, 0.25f});
  EXPECT_FALSE(l.ok);
  EXPECT_EQ(l.result.wav, missing);
  EXPECT_EQ(l.result.error, std::optional<std::string>("file not found"));
  EXPECT_EQ(l.result.tolerance, 0);
  EXPECT_EQ(l.result.sample_rate, 0u);
  EXPECT_EQ(l.result.channels, 1);
  EXPECT_TRUE(l.result.triggers.empty());
  EXPECT_EQ(l.samples, (std::vector<float>{0.5f, 0.25f}));
  EXPECT_EQ(l.err, "error: " + missing.string() + ": file not found\n");
}

TEST(LoadAndPrepare, FileSystemOddities) {
  test::TempDir dir;
  test::writeFile(dir / "plain", std::string("x"));
  fs::create_directory(dir / "folder.wav");
  struct Case {
    const char* what;
    fs::path wav;
    std::string message;
  };
  const Case cases[] = {
      {"a path below a regular file", dir / "plain" / "x.wav", "file not found"},
      {"a directory", dir / "folder.wav", "WAV open failed (drwav_init_file_w)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Loaded l = load(c.wav);
    EXPECT_EQ(l.result.error, std::optional<std::string>(c.message));
  }
}

TEST(LoadAndPrepare, AnUnanswerableExistenceTestThrows) {
  test::TempDir dir;
  fs::create_symlink("loop.wav", dir / "loop.wav");
  test::StreamCapture err(std::cerr);
  EXPECT_THROW(runReplay(dir / "loop.wav", {}), fs::filesystem_error);
  EXPECT_THROW(runReplay(dir / std::string(5000, 'n'), {}), fs::filesystem_error);
  EXPECT_EQ(err.text(), "");
}

TEST(RunReplay, IsRepeatableAndCarriesNoEvents) {
  test::TempDir dir;
  test::writeFile(dir / "f.wav", test::canonicalWav(1, 1, 44100, 16, silence16(441)));
  const ReplayResult a = runReplay(dir / "f.wav", {});
  const ReplayResult b = runReplay(dir / "f.wav", {});
  EXPECT_EQ(a.exit_code, 0);
  EXPECT_EQ(a.frames_out, 480u);
  EXPECT_EQ(a.frames_out, b.frames_out);
  EXPECT_EQ(a.duration_s, b.duration_s);
  EXPECT_TRUE(a.trigger_output.empty());
  EXPECT_EQ(a.trigger_output, b.trigger_output);
  EXPECT_FALSE(a.expected_triggers.has_value());
}

TEST(MakeErrorResult, BuildsAFreshFailedResultAndOneLine) {
  test::StreamCapture err(std::cerr);
  const ReplayResult r = makeErrorResult("dir/a b.wav", 2, "file not found");
  EXPECT_EQ(err.text(), "error: dir/a b.wav: file not found\n");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_FALSE(r.pass);
  EXPECT_EQ(r.wav, fs::path("dir/a b.wav"));
  EXPECT_EQ(r.frames_out, 0u);
}

}  // namespace
}  // namespace tv
