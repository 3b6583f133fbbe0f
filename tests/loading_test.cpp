/*
 * Tests the WAV loader: loading a file into mono float samples at a target rate, and refusing bad
 * files with one error line. Each test writes a file into a temporary directory and calls the
 * `load` helper, which captures cerr and cout around `loadAndPrepare`. It then checks the result
 * fields, the samples and the captured text. On success the caller's other result fields are kept;
 * on failure the result is replaced with a fresh failed one and the samples vector is left as it
 * was. The refusal cases are also run through a reference loader, which must give the same
 * message.
 */
#include "replay/loading.h"

#include <iostream>

#include <gtest/gtest.h>

#include "tests/support/reference_loader.h"
#include "tests/support/test_support.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// Frames in one second at 48 kHz, also passed as a sample rate further down.
constexpr std::uint32_t kOneSecond48k = 48000;

// Zero-valued 16-bit PCM at 2 bytes per sample per channel: 48 mono frames give 96 bytes.
Bytes silence16(std::size_t frames, std::uint16_t channels = 1) {
  return Bytes(frames * channels * 2, 0);
}

// Everything one load call leaves behind: the return value, the result and samples after the call,
// and the text written to each stream.
struct Loaded {
  bool ok = false;
  ReplayResult result;
  std::vector<float> samples;
  std::string err;
  std::string out;
};

// Seeds the result and samples with the caller's values so tests can see what the loader keeps or
// replaces. Both streams are captured only around the call, and their text is read while the
// captures are still alive.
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

// Mono at 48 kHz needs no channel folding or rate change, so each sample is the PCM value times
// 1/32768: 16384 gives 0.5, and 48000 frames give exactly 1.0 s.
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
  // Float stereo holds four floats, which is two frames; the first frame folds to (0.5 - 0.25) / 2
  // = 0.125. Resampling 44100 silent frames gives 48000, and 48000 frames at 16 kHz give 16000. An
  // empty data chunk still loads, with 0 frames and 0 s.
  const Case cases[] = {
      {"float stereo",
       test::canonicalWav(3, 2, 48000, 32, test::float32({0.5f, -0.25f, 1.0f, 1.0f})), 48000,
       2.0 / 48000, 2, 0.125f},
      // 0.25 + 0.25 + 0.5 = 1.0, times the float reciprocal of 3.
      {"16-bit, three channels",
       test::canonicalWav(1, 3, 8000, 16, test::pcm16({8192, 8192, 16384})), 8000, 1.0 / 8000, 1,
       0x1.555556p-2f},
      {"44.1 kHz to 48 kHz", test::canonicalWav(1, 1, 44100, 16, silence16(44100)), 48000, 1.0,
       48000, 0.0f},
      {"48 kHz to 16 kHz", test::canonicalWav(1, 1, 48000, 16, silence16(48000)), 16000, 1.0, 16000,
       0.0f},
      {"empty data chunk", test::canonicalWav(1, 1, 48000, 16, {}), 48000, 0.0, 0, 0.0f},
  };
  // Every case reuses one file name, and each write replaces the previous case's file.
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
    // Only the empty case has no first sample to compare.
    if (!l.samples.empty()) {
      EXPECT_EQ(l.samples[0], c.first);
    }
  }
}

// Fields the loader does not fill survive a successful load. The three seeded samples are
// replaced, not appended to: 480 remain.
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

// The loader's one refusal table: each check's message for the files it refuses, the one "error: "
// line that carries it, the caller's result replaced and the samples left alone. The reference
// loader, which spells the same checks out step by step, agrees on every case.
TEST(LoadAndPrepare, RefusesWithItsMessage) {
  test::TempDir dir;
  const Bytes mono48 = silence16(48);  // 1 ms of 16-bit mono at 48 kHz
  // big-endian RIFF: the pre-scan does not walk it, the decoder does
  const Bytes rifx_16bit = test::rifxWave(
      test::joinBytes({test::bigEndianChunk("fmt ", test::fmtBodyBE(1, 1, 48000, 16)),
                       test::bigEndianChunk("data", Bytes{0x40, 0x00})}));
  // 256 channels of 16 bits: one 512-byte frame present, 600 s at 48 kHz announced. Reading it
  // would need 256 x 28.8 million floats (29 GB): refused before any such allocation.
  const Bytes wide_fmt = test::fmtBody(1, 256, 48000, 16);
  // 256 channels times 2 bytes makes exactly one 512-byte frame.
  const Bytes one_wide_frame(512, 0);
  // 600 x 48000 = 28,800,000 frames announced.
  const std::uint32_t ten_minutes = 600 * 48000;
  // The same count as a 64-bit little-endian value, the body of the Wave64 "fact" chunk.
  Bytes ten_minutes_le64;
  test::putLE64(ten_minutes_le64, ten_minutes);
  // A 40-byte extensible "fmt " body naming no sub-format: cbSize 0.
  const Bytes extensible_no_sub = test::joinBytes({test::fmtBody(0xFFFE, 1, 48000, 16), {0, 0}});
  // Bytes 12 and 13 of the fmt body hold block align little-endian, so 0 then 1 makes 0x0100.
  Bytes ima_fmt = test::fmtBody(0x11, 1, 48000, 4);
  ima_fmt[12] = 0;  // block align 256
  ima_fmt[13] = 1;
  // One 12-bit sample stored in two bytes.
  Bytes pcm12_fmt = test::fmtBody(1, 1, 48000, 12);
  pcm12_fmt[12] = 2;  // block align 2
  // A RIFF WAVE holding only fmt then data, with the fmt body taken as given so its length and
  // fields can be wrong.
  const auto riff = [](const Bytes& fmt_body, const Bytes& data) {
    return test::riffWave(
        test::joinBytes({test::riffChunk("fmt ", fmt_body), test::riffChunk("data", data)}));
  };
  // The data chunk's own size is 0xFFFFFFFF, the RF64 marker for a size held elsewhere; the real
  // data length and the announced count go to `rf64Wave`.
  const auto rf64 = [](const Bytes& fmt_body, const Bytes& data, std::uint64_t count) {
    return test::rf64Wave(
        data.size(), count,
        test::joinBytes({test::riffChunk("fmt ", fmt_body), test::dataHeader(0xFFFFFFFFu), data}));
  };
  // Shared message parts; every message is compared whole, so one changed character fails all the
  // cases that use it.
  const std::string depth = " (only 16-bit PCM and 32-bit float supported)";
  const std::string short_read = "drwav_read_pcm_frames_f32 short read";
  const std::string open_failed = "WAV open failed (drwav_init_file_w)";

  struct Case {
    const char* what;
    Bytes file;
    std::int32_t max_duration_s;
    std::string message;
  };
  // Declared sizes are divided by 2 bytes per mono frame: 345600000 / 2 = 172,800,000 frames /
  // 48000 = 3600 s; 24000 / 2 = 12000 frames / 8000 = 1.5 s. The RIFX file's two data bytes make
  // one frame at 48 kHz, which is 1/48000 = 2.08333e-05 s and exceeds a zero limit. The RF64 case
  // announces 100 frames against 3 present.
  const Case cases[] = {
      // Declared duration, from the pre-scan.
      {"one hour declared over one second",
       test::canonicalWav(1, 1, 48000, 16, silence16(48000), 345600000), 600,
       "declared duration 3600s exceeds --max-duration 600s"},
      // One frame over 600 s still prints as 600 with six significant digits.
      {"one frame over the limit",
       test::canonicalWav(1, 1, 48000, 16, silence16(10), (600 * 48000 + 1) * 2), 600,
       "declared duration 600s exceeds --max-duration 600s"},
      {"declared 1.5 s under a 1 s limit", test::canonicalWav(1, 1, 8000, 16, silence16(8), 24000),
       1, "declared duration 1.5s exceeds --max-duration 1s"},
      // A recorder writing to a pipe cannot go back to fill in the size: 0xFFFFFFFF / 2 bytes per
      // frame = 2147483647 frames, 44739.2 s at 48 kHz.
      {"WAV written to a pipe", test::canonicalWav(1, 1, 48000, 16, mono48, 0xFFFFFFFFu), 600,
       "declared duration 44739.2s exceeds --max-duration 600s"},
      // Open.
      {"not RIFF at all", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, 600, open_failed},
      {"fmt of 17 bytes", riff(test::joinBytes({test::fmtBody(1, 1, 48000, 16), Bytes{0}}), mono48),
       600, open_failed},
      // Bit depths: 16 bits pass whatever the tag, 32 bits only as IEEE float (tag 3).
      {"8-bit PCM", test::canonicalWav(1, 1, 48000, 8, Bytes(480, 128)), 600,
       "unsupported bit depth 8" + depth},
      {"A-law", test::canonicalWav(6, 1, 48000, 8, Bytes(48, 0xD5)), 600,
       "unsupported bit depth 8" + depth},
      {"24-bit PCM", test::canonicalWav(1, 1, 48000, 24, Bytes(12, 0)), 600,
       "unsupported bit depth 24" + depth},
      {"32-bit integer PCM", test::canonicalWav(1, 1, 48000, 32, Bytes(16, 0)), 600,
       "unsupported bit depth 32" + depth},
      {"extensible 32-bit with a 16-byte fmt (tag 0)",
       riff(test::fmtBody(0xFFFE, 1, 48000, 32), Bytes(192, 0)), 600,
       "unsupported bit depth 32" + depth},
      {"64-bit float", test::canonicalWav(3, 1, 48000, 64, Bytes(384, 0)), 600,
       "unsupported bit depth 64" + depth},
      {"IMA ADPCM 4-bit", riff(ima_fmt, Bytes(256, 0)), 600, "unsupported bit depth 4" + depth},
      {"12-bit PCM, block align 2", riff(pcm12_fmt, mono48), 600,
       "unsupported bit depth 12" + depth},
      // The pre-scan cannot walk RIFX, so only the decoded duration holds it to the limit.
      {"decoded duration over a zero limit", rifx_16bit, 0,
       "duration 2.08333e-05s exceeds --max-duration 0s"},
      // 16 bits that read as nothing: frames announced, none available.
      {"unknown tag, 16-bit", test::canonicalWav(0x1234, 1, 48000, 16, mono48), 600, short_read},
      {"ADPCM claiming 16 bits", test::canonicalWav(2, 1, 48000, 16, mono48), 600, short_read},
      {"extensible cbSize 0, 16-bit", riff(extensible_no_sub, mono48), 600, short_read},
      // Announced counts beyond the frames present: refused before allocating.
      {"RF64 ds64 count above the frames present", rf64(wide_fmt, one_wide_frame, ten_minutes), 600,
       short_read},
      {"RF64 count of 100 over 3 frames",
       rf64(test::fmtBody(1, 1, 48000, 16), test::pcm16({1, 2, 3}), 100), 600, short_read},
      {"Wave64 fact count above the frames present",
       test::wave64(test::joinBytes({test::wave64Chunk("fmt ", wide_fmt),
                                     test::wave64Chunk("fact", ten_minutes_le64),
                                     test::wave64Chunk("data", one_wide_frame)})),
       600, short_read},
      {"AIFF COMM count above the frames present",
       test::aiffForm(
           "AIFF", test::joinBytes(
                       {test::bigEndianChunk("COMM", test::commBody(256, ten_minutes, 16, 48000)),
                        test::bigEndianChunk("SSND", test::ssndBody(one_wide_frame))})),
       600, short_read},
  };
  // The samples handed in on every refusal; each case must leave them equal.
  const std::vector<float> untouched = {0.25f, -7.0f};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path wav = dir / "sub" / "in.wav";
    test::writeFile(wav, c.file);
    ReplayConfig cfg;
    cfg.max_duration_s = c.max_duration_s;
    ReplayResult start;
    start.tolerance = 5;  // a field the loader keeps on success and resets on failure
    const Loaded l = load(wav, cfg, start, untouched);
    EXPECT_FALSE(l.ok);
    EXPECT_EQ(l.result.exit_code, 2);
    EXPECT_FALSE(l.result.pass);
    // Tolerance back at 0 shows the result was replaced rather than patched.
    EXPECT_EQ(l.result.tolerance, 0);
    EXPECT_EQ(l.samples, untouched);
    EXPECT_EQ(l.result.error, std::optional<std::string>(c.message));
    // Exactly one stderr line: "error: ", the path as given, ": ", the message and a newline.
    EXPECT_EQ(l.err, "error: " + wav.string() + ": " + c.message + "\n");
    EXPECT_EQ(l.out, "");

    // The reference loader sees the same file and config, but only its message is compared; its
    // stderr is captured so it does not reach the test output.
    ReplayResult reference;
    std::vector<float> reference_samples;
    test::StreamCapture reference_err(std::cerr);
    EXPECT_FALSE(test::referenceLoad(wav, cfg, reference, reference_samples));
    EXPECT_EQ(reference.error, std::optional<std::string>(c.message));
  }
}

// 600 x 48000 x 2 = 57,600,000 bytes, which is 28,800,000 frames, exactly 600 s. Equality is not
// counted as exceeding, and only the 10 frames present come back.
TEST(LoadAndPrepare, DeclaredDurationAtTheLimitPasses) {
  test::TempDir dir;
  // Declares exactly 600 s and holds 10 frames: the decoder reads what is there.
  test::writeFile(dir / "f.wav",
                  test::canonicalWav(1, 1, 48000, 16, silence16(10), 600 * 48000 * 2));
  const Loaded l = load(dir / "f.wav");
  ASSERT_TRUE(l.ok) << l.err;
  EXPECT_EQ(l.result.frames_out, 10u);
}

// Fields seeded with non-default values show the failure result is built fresh. Sample rate and
// tolerance go back to 0, channels to 1 and triggers to empty, while the path is still recorded.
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

// A path under a regular file fails the existence test as not found. A directory passes that test,
// so the refusal comes from the decoder's open instead.
TEST(LoadAndPrepare, FileSystemOddities) {
  test::TempDir dir;
  test::writeFile(dir / "plain", std::string("x"));
  // Named with a .wav suffix so only its being a directory sets it apart.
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

// The pre-scan, the decoder and the loader all open the name as given: a wide-string open would
// refuse a UTF-8 name that the narrow one takes.
TEST(LoadAndPrepare, NonAsciiNameLoadsWithoutAnErrorLine) {
  test::TempDir dir;
  // `u8path` takes the bytes as UTF-8 whatever the narrow encoding is, so the file written and the
  // file loaded share one name.
  const fs::path wav = dir / fs::u8path(
                                 "se\xc3\xb1"
                                 "al.wav");  // "señal.wav"
  test::writeFile(wav, test::canonicalWav(1, 1, kOneSecond48k, 16, silence16(480)));
  const Loaded l = load(wav);
  EXPECT_TRUE(l.ok);
  EXPECT_EQ(l.result.frames_out, 480u);
  EXPECT_EQ(l.err, "");
}

TEST(LoadAndPrepare, AnUnanswerableExistenceTestThrows) {
  test::TempDir dir;
  // A link that points at itself: the existence test cannot resolve it, and it throws rather than
  // answering false.
  fs::create_symlink("loop.wav", dir / "loop.wav");
  test::StreamCapture err(std::cerr);
  EXPECT_THROW(runReplay(dir / "loop.wav", {}), fs::filesystem_error);
  // A single 5000-character name component, which the existence test cannot answer either.
  EXPECT_THROW(runReplay(dir / std::string(5000, 'n'), {}), fs::filesystem_error);
  // The exceptions escape before any error line is printed.
  EXPECT_EQ(err.text(), "");
}

// 441 frames at 44.1 kHz are 10 ms, which become 480 frames at the 48 kHz rate checked here. Two
// runs on the same file give equal results.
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
  // No expectation was given, so none is set.
  EXPECT_FALSE(a.expected_triggers.has_value());
}

// The name is printed and stored exactly as given, space included, in one line; the result carries
// the given exit code and zero frames.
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
