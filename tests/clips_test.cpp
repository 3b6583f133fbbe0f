// Clips cut from recordings: the samples of a span read from the file itself, bit for bit in the
// file's own coding, and which spans a report's false accepts, misses and hits give, with their
// names and index.
#include "eval/clips.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "replay/source_span.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using tv::test::Bytes;
using tv::test::TempDir;

// A ramp of distinct 16-bit values, so that a span off by one frame or one byte shows.
std::vector<std::int16_t> ramp(std::size_t count) {
  std::vector<std::int16_t> samples;
  for (std::size_t i = 0; i < count; ++i) {
    samples.push_back(static_cast<std::int16_t>(static_cast<int>((i * 7919) % 65536) - 32768));
  }
  return samples;
}

Bytes slice(const Bytes& bytes, std::size_t from, std::size_t count) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// ---- Spans of a recording ------------------------------------------------------------------

TEST(SourceSpan, HoldsTheFilesOwnSamplesBitForBit) {
  const Bytes pcm = tv::test::pcm16(ramp(2000));
  std::vector<float> floats;
  for (std::size_t i = 0; i < 1000; ++i) floats.push_back(static_cast<float>(i) * 1.0e-3f - 0.4f);
  // Half floats: any 16-bit pattern that is a finite number; the ramp's bytes with the exponent's
  // top bit cleared are (so that no pattern is an infinity or NaN).
  Bytes halves = pcm;
  for (std::size_t i = 1; i < halves.size(); i += 2) halves[i] &= 0xBF;
  struct Case {
    const char* name;
    Bytes file;
    std::size_t header;  // bytes before the samples
    Bytes samples;       // as the file stores them
    std::uint16_t channels;
    std::uint32_t rate;
    std::uint16_t tag;
    std::uint16_t bits;
    bool big_endian;
  };
  const std::vector<Case> cases = {
      {"16-bit stereo at 44100 Hz", tv::test::canonicalWav(1, 2, 44100, 16, pcm), 44, pcm, 2, 44100,
       1, 16, false},
      {"32-bit float mono", tv::test::canonicalWav(3, 1, 16000, 32, tv::test::float32(floats)), 44,
       tv::test::float32(floats), 1, 16000, 3, 32, false},
      {"16-bit float mono", tv::test::canonicalWav(3, 1, 8000, 16, halves), 44, halves, 1, 8000, 3,
       16, false},
      {"16-bit big-endian RIFX",
       tv::test::rifxWave(tv::test::joinBytes(
           {tv::test::bigEndianChunk("fmt ", tv::test::fmtBodyBE(1, 1, 22050, 16)),
            tv::test::bigEndianChunk("data", tv::test::swapBytes(pcm, 2))})),
       44, tv::test::swapBytes(pcm, 2), 1, 22050, 1, 16, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    tv::test::writeFile(dir / "in.wav", c.file);
    const std::size_t frame_bytes = c.channels * c.bits / 8u;
    const std::size_t frames = c.samples.size() / frame_bytes;
    // A span inside the file, and one running past its end (cut at the end).
    for (const auto& [first, asked] :
         std::vector<std::pair<std::size_t, std::size_t>>{{37, 101}, {frames - 10, 50}}) {
      tv::SourceSpan span;
      ASSERT_EQ(tv::readSourceSpan(dir / "in.wav", first, asked, span), std::nullopt);
      const std::size_t got = std::min(asked, frames - first);
      EXPECT_EQ(span.frames, got);
      EXPECT_EQ(span.layout.channels, c.channels);
      EXPECT_EQ(span.layout.sample_rate, c.rate);
      EXPECT_EQ(span.layout.format_tag, c.tag);
      EXPECT_EQ(span.layout.bits_per_sample, c.bits);
      const Bytes stored = slice(c.samples, first * frame_bytes, got * frame_bytes);
      EXPECT_EQ(span.data, c.big_endian ? tv::test::swapBytes(stored, 2) : stored);
    }
  }
}

TEST(SourceSpan, NamesWhyAFileCannotBeCut) {
  TempDir dir;
  tv::test::writeFile(dir / "text.wav", std::string("not audio at all"));
  tv::SourceSpan span;
  EXPECT_EQ(tv::readSourceSpan(dir / "missing.wav", 0, 10, span),
            std::optional<std::string>("not a recording the loader reads"));
  EXPECT_EQ(tv::readSourceSpan(dir / "text.wav", 0, 10, span),
            std::optional<std::string>("not a recording the loader reads"));
}

TEST(SourceSpan, PreviewIsMono16BitAtTheAskedRate) {
  TempDir dir;
  // One second of stereo at 48000 Hz: left at a quarter of full scale, right silent.
  std::vector<std::int16_t> samples;
  for (int i = 0; i < 48000; ++i) samples.insert(samples.end(), {8192, 0});
  tv::test::writeFile(dir / "in.wav",
                      tv::test::canonicalWav(1, 2, 48000, 16, tv::test::pcm16(samples)));
  tv::SourceSpan span;
  ASSERT_EQ(tv::readSourceSpan(dir / "in.wav", 0, 48000, span), std::nullopt);
  const std::vector<std::uint8_t> wav = tv::previewWav(span, 8000);
  // 44 header bytes and 8000 samples; each is (0.25 + 0) / 2 = 0.125 of full scale: 4096 at 32767.
  ASSERT_EQ(wav.size(), 44u + 16000u);
  EXPECT_EQ(wav[22], 1);                               // mono
  EXPECT_EQ(wav[24] | (wav[25] << 8), 8000 & 0xFFFF);  // rate
  EXPECT_EQ(wav[44] | (wav[45] << 8), 4096);
}

// ---- Spans of a report ---------------------------------------------------------------------

tv::EvalFile scoredFile(const std::string& key, double duration_s) {
  tv::EvalFile file;
  file.key = key;
  file.duration_s = duration_s;
  file.scored = true;
  return file;
}

TEST(ClipSpans, CoverEachFalseAcceptMissAndHitWithItsContext) {
  tv::EvalReport report;
  tv::EvalFile first = scoredFile("room/a b,\"x\".wav", 10.0);
  first.score.false_accepts.push_back({{7.5, 0.9f}, false, 0.95f});
  first.score.false_accepts.push_back({{0.3, 0.6f}, true});
  first.score.misses.push_back({{2.0, 2.5, "hey, \"tv\""}, 0.42f});
  first.score.hits.push_back({{4.0, 4.5, "hey"}, {4.6, 0.8f}, 0.6, 0.1});
  first.group = {{"snr", "0dB"}};
  tv::EvalFile failed = scoredFile("broken.wav", 0.0);
  failed.error = "truncated";
  failed.score.misses.push_back({{1.0, 1.5, ""}, std::nullopt});
  tv::EvalFile unscored = scoredFile("plain.wav", 3.0);
  unscored.scored = false;
  unscored.score.false_accepts.push_back({{1.0, 0.9f}});
  report.files = {first, failed, unscored};

  const std::vector<tv::ClipSpan> without_hits = tv::clipSpans(report, {});
  ASSERT_EQ(without_hits.size(), 3u);
  tv::ClipSettings settings;
  settings.context_s = 0.5;
  settings.hits = true;
  const std::vector<tv::ClipSpan> clips =
      tv::clipSpans(report, settings, {{"room/a b,\"x\".wav", {{"mic", "far"}}}});
  ASSERT_EQ(clips.size(), 4u);
  // By time within the file: the repeat at 0.3 s (cut at the start), the miss, the hit, the FA.
  struct Expected {
    tv::ClipKind kind;
    double time, start, end;
    std::optional<float> peak;
    const char* label;
    const char* name;
  };
  const std::vector<Expected> expected = {
      {tv::ClipKind::false_accept, 0.3, 0.0, 0.8, 0.6f, "",
       "00000_room_a_b__x_.wav_0000000.300s_false_accept.wav"},
      {tv::ClipKind::miss, 2.0, 1.5, 3.0, 0.42f, "hey, \"tv\"",
       "00000_room_a_b__x_.wav_0000002.000s_miss.wav"},
      {tv::ClipKind::hit, 4.6, 3.5, 5.1, 0.8f, "hey",
       "00000_room_a_b__x_.wav_0000004.600s_hit.wav"},
      {tv::ClipKind::false_accept, 7.5, 7.0, 8.0, 0.95f, "",
       "00000_room_a_b__x_.wav_0000007.500s_false_accept.wav"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(clips[i].kind, expected[i].kind);
    EXPECT_DOUBLE_EQ(clips[i].time_s, expected[i].time);
    EXPECT_DOUBLE_EQ(clips[i].start_s, expected[i].start);
    EXPECT_DOUBLE_EQ(clips[i].end_s, expected[i].end);
    EXPECT_EQ(clips[i].peak_confidence, expected[i].peak);
    EXPECT_EQ(clips[i].label, expected[i].label);
    EXPECT_EQ(clips[i].name, expected[i].name);
    EXPECT_EQ(clips[i].tags, (tv::Tags{{"mic", "far"}}));
  }
  EXPECT_EQ(without_hits[0].tags, (tv::Tags{{"snr", "0dB"}}));  // the report's group otherwise
  // Frames at 16 kHz: 1.5 s to 3.0 s.
  EXPECT_EQ(tv::clipFrames(clips[1], 16000),
            (std::pair<std::uint64_t, std::uint64_t>{24000, 24000}));

  // The CSV quotes what needs it; the JSON holds the same rows.
  const std::string csv = tv::clipIndexCsv({clips[1]});
  EXPECT_EQ(csv,
            "name,key,kind,time_s,start_s,end_s,peak_confidence,label,tags\n"
            "00000_room_a_b__x_.wav_0000002.000s_miss.wav,\"room/a b,\"\"x\"\".wav\",miss,2,1.5,3,"
            "0.42,\"hey, \"\"tv\"\"\",mic=far\n");
  const nlohmann::json rows = nlohmann::json::parse(tv::clipIndexJson(clips));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1]["label"], "hey, \"tv\"");
  EXPECT_EQ(rows[1]["kind"], "miss");
  EXPECT_EQ(rows[1]["tags"], (nlohmann::json{{"mic", "far"}}));
}

}  // namespace
