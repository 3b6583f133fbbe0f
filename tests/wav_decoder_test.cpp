// The loader's WAV decoder through its own API: which crafted files open and what it then
// announces, the facts per container, and the exact float values its reads give. What the loader
// makes of those facts is tested in loading_test.
#include <cstring>
#include <numeric>
#include <random>

#include <gtest/gtest.h>

#ifdef TV_HAVE_SNDFILE
#include <sndfile.h>
#endif

#include "replay/detail/wav_decoder.h"
#include "replay/wav_source.h"
#include "tests/support/test_support.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::joinBytes;

// ---- Small builders ------------------------------------------------------------------------

Bytes le16(std::uint32_t v) {
  Bytes b;
  test::putLE16(b, v);
  return b;
}

Bytes le64(std::uint64_t v) {
  Bytes b;
  test::putLE64(b, v);
  return b;
}

Bytes withBlockAlign(Bytes fmt_body, std::uint16_t block_align) {
  fmt_body[12] = static_cast<std::uint8_t>(block_align);
  fmt_body[13] = static_cast<std::uint8_t>(block_align >> 8);
  return fmt_body;
}

// A 40-byte extensible "fmt " body whose sub-format GUID starts with `sub_tag`.
Bytes extensibleFmtBody(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                        std::uint16_t valid_bits, std::uint16_t sub_tag) {
  Bytes b = test::fmtBody(0xFFFE, channels, rate, bits);
  test::append(b, le16(22));
  test::append(b, le16(valid_bits));
  test::putLE32(b, 0x4);  // channel mask
  test::append(b, le16(sub_tag));
  test::append(
      b, {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
  return b;
}

Bytes withRiffSize(Bytes file, std::uint32_t size) {
  for (std::size_t i = 0; i < 4; ++i) file[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  return file;
}

Bytes halves(const std::vector<std::uint16_t>& bits) {
  Bytes b;
  for (std::uint16_t h : bits) test::putLE16(b, h);
  return b;
}

Bytes floatBits(const std::vector<std::uint32_t>& bits) {
  Bytes b;
  for (std::uint32_t f : bits) test::putLE32(b, f);
  return b;
}

Bytes riffFile(const Bytes& fmt_body, const Bytes& samples) {
  return test::riffWave(
      joinBytes({test::riffChunk("fmt ", fmt_body), test::riffChunk("data", samples)}));
}

Bytes wave64File(const Bytes& fmt_body, const Bytes& samples, const Bytes& extra_chunks = {}) {
  return test::wave64(joinBytes(
      {test::wave64Chunk("fmt ", fmt_body), extra_chunks, test::wave64Chunk("data", samples)}));
}

// RF64 whose data chunk carries the usual 0xFFFFFFFF placeholder; ds64 gives the real sizes.
Bytes rf64File(const Bytes& fmt_body, const Bytes& samples, std::uint64_t sample_count,
               std::uint32_t riff_size_field = 0xFFFFFFFFu) {
  return test::rf64Wave(
      samples.size(), sample_count,
      joinBytes({test::riffChunk("fmt ", fmt_body), test::dataHeader(0xFFFFFFFFu), samples}),
      riff_size_field);
}

Bytes aiffFile(const std::string& form_type, const Bytes& comm_body, const Bytes& samples,
               std::uint32_t ssnd_offset = 0) {
  return test::aiffForm(
      form_type, joinBytes({test::bigEndianChunk("COMM", comm_body),
                            test::bigEndianChunk("SSND", test::ssndBody(samples, ssnd_offset))}));
}

std::vector<float> floatsFromBits(const std::vector<std::uint32_t>& bits) {
  std::vector<float> values(bits.size());
  std::memcpy(values.data(), bits.data(), bits.size() * sizeof(float));
  return values;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Opens `path`, reads up to `frames` frames and returns what came out (frames read x channels).
std::vector<float> readAll(const fs::path& path, std::uint64_t frames) {
  detail::WavDecoder decoder;
  if (!decoder.open(path)) return {};
  std::vector<float> out(frames * decoder.format().channels);
  out.resize(decoder.readFramesF32(frames, out.data()) * decoder.format().channels);
  return out;
}

// ---- Which crafted files open, and what the decoder then announces ------------------------

// What an open decoder reports: the format's bits and tag, the frames it announces and the frames
// a read can deliver (0 for a format that reads as nothing).
struct Facts {
  std::uint16_t bits = 0;
  std::uint16_t tag = 0;
  std::uint64_t frames = 0;
  std::uint64_t available = 0;
};

struct OpenCase {
  std::string name;
  Bytes file;
  std::optional<Facts> facts;  // nothing: open() refuses the file
  bool directory = false;      // the path is a directory instead of a file
};

OpenCase opens(const std::string& name, const Bytes& file, Facts facts) {
  return {name, file, facts};
}

OpenCase refused(const std::string& name, const Bytes& file) { return {name, file, std::nullopt}; }

std::vector<OpenCase> craftedCases() {
  const Bytes mono48 = Bytes(96, 0);  // 48 frames of 16-bit mono: 1 ms at 48 kHz
  const Bytes pcm_fmt = test::fmtBody(1, 1, 48000, 16);
  const Bytes canonical = test::canonicalWav(1, 1, 48000, 16, mono48);
  const Bytes float_be_samples = test::swapBytes(test::float32(std::vector<float>(48, 0.25f)), 4);
  // 256 channels of 16 bits: one 512-byte frame present, 600 s at 48 kHz announced.
  const Bytes one_wide_frame = Bytes(512, 0);
  const std::uint32_t ten_minutes = 600 * 48000;
  const Bytes wide_fmt = test::fmtBody(1, 256, 48000, 16);
  const Facts pcm16_48 = {16, 1, 48, 48};  // 48 readable frames of 16-bit PCM
  const Facts float_48 = {32, 3, 48, 48};
  const Facts wide_announced = {16, 1, ten_minutes, 1};  // the one frame present is all a read gets

  Bytes id3 = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0};
  test::append(id3, canonical);
  Bytes au;
  test::putText(au, ".snd");
  for (std::uint32_t field : {24u, 96u, 3u, 48000u, 1u}) test::putBE32(au, field);
  test::append(au, mono48);
  const std::string text = "this is a text file, not audio\n";

  std::vector<OpenCase> cases = {
      // Containers.
      opens("canonical 16-bit mono 48 kHz", canonical, pcm16_48),
      opens(
          "RIFX 16-bit",
          test::rifxWave(joinBytes({test::bigEndianChunk("fmt ", test::fmtBodyBE(1, 1, 48000, 16)),
                                    test::bigEndianChunk("data", mono48)})),
          pcm16_48),
      opens("Wave64 16-bit", wave64File(pcm_fmt, mono48), pcm16_48),
      opens("RF64 16-bit", rf64File(pcm_fmt, mono48, 48), pcm16_48),
      opens("AIFF 16-bit", aiffFile("AIFF", test::commBody(1, 48, 16, 48000), mono48), pcm16_48),
      opens("AIFC fl32",
            aiffFile("AIFC", test::commBody(1, 48, 32, 48000, "fl32"), float_be_samples), float_48),
      opens("AIFC FL32",
            aiffFile("AIFC", test::commBody(1, 48, 32, 48000, "FL32"), float_be_samples), float_48),
      // A recorder writing to a pipe cannot go back to fill in the size: the 48 frames present.
      opens("WAV written to a pipe", test::canonicalWav(1, 1, 48000, 16, mono48, 0xFFFFFFFFu),
            pcm16_48),
      // "fmt " variants and chunk layout.
      opens("fmt 18 with cbSize 0", riffFile(joinBytes({pcm_fmt, le16(0)}), mono48), pcm16_48),
      opens("fmt 40 extensible PCM16", riffFile(extensibleFmtBody(1, 48000, 16, 12, 1), mono48),
            pcm16_48),
      // 48 stereo float frames are 384 bytes.
      opens("fmt 40 extensible float",
            riffFile(extensibleFmtBody(2, 48000, 32, 32, 3), Bytes(48 * 8, 0)), float_48),
      opens("odd LIST with its pad byte",
            test::riffWave(
                joinBytes({test::riffChunk("fmt ", pcm_fmt), test::riffChunk("LIST", Bytes(3, 'x')),
                           test::riffChunk("data", mono48)})),
            pcm16_48),
      opens("RIFF size 0", withRiffSize(canonical, 0), pcm16_48),
      // Data sizes: cut to what the file holds. 100 Hz mono: 1 s is 200 bytes, 100 frames.
      opens("data declares 10 s, holds 1 s", test::canonicalWav(1, 1, 100, 16, Bytes(200, 0), 2000),
            {16, 1, 100, 100}),
      opens("data size 0xFFFFFFFF", test::canonicalWav(1, 1, 100, 16, Bytes(200, 0), 0xFFFFFFFFu),
            {16, 1, 100, 100}),
      opens("data size 0 with bytes after it",
            test::riffWave(joinBytes(
                {test::riffChunk("fmt ", pcm_fmt), test::dataHeader(0), Bytes(96, 0x11)})),
            {16, 1, 0, 0}),
      opens("data size 0 with bytes after it, RIFF size 0",
            withRiffSize(test::riffWave(joinBytes({test::riffChunk("fmt ", pcm_fmt),
                                                   test::dataHeader(0), Bytes(96, 0x11)})),
                         0),
            {16, 1, 0, 0}),
      // The last "fmt " before the data counts: 384 bytes are 48 stereo float frames (read as the
      // first, 16-bit mono format they would be 192).
      opens("two fmt chunks, PCM16 mono then float stereo",
            test::riffWave(
                joinBytes({test::fmtChunk(1, 1, 48000, 16), test::fmtChunk(3, 2, 48000, 32),
                           test::riffChunk("data", Bytes(384, 0))})),
            float_48),
      // Formats that open but read as nothing: announced frames, none available.
      opens("8-bit PCM", test::canonicalWav(1, 1, 48000, 8, Bytes(48, 0x80)), {8, 1, 48, 0}),
      opens("A-law", test::canonicalWav(6, 1, 48000, 8, Bytes(48, 0xD5)), {8, 6, 48, 0}),
      opens("mu-law", test::canonicalWav(7, 1, 48000, 8, Bytes(48, 0xFF)), {8, 7, 48, 0}),
      opens("24-bit PCM", test::canonicalWav(1, 1, 48000, 24, Bytes(144, 0)), {24, 1, 48, 0}),
      opens("32-bit integer PCM", test::canonicalWav(1, 1, 48000, 32, Bytes(192, 0)),
            {32, 1, 48, 0}),
      opens("64-bit float", test::canonicalWav(3, 1, 48000, 64, Bytes(384, 0)), {64, 3, 48, 0}),
      // Bits that are not whole bytes: a frame is one block, 256 bytes here.
      opens("IMA ADPCM 4-bit",
            riffFile(withBlockAlign(test::fmtBody(0x11, 1, 48000, 4), 256), Bytes(256, 0)),
            {4, 0x11, 1, 0}),
      opens("12-bit PCM, block align 2",
            riffFile(withBlockAlign(test::fmtBody(1, 1, 48000, 12), 2), mono48), {12, 1, 48, 0}),
      opens("extensible 32-bit with a 16-byte fmt (tag 0)",
            test::riffWave(joinBytes(
                {test::fmtChunk(0xFFFE, 1, 48000, 32), test::riffChunk("data", Bytes(192, 0))})),
            {32, 0, 48, 0}),
      // Half floats: 0x3C00 is 1.0.
      opens("16-bit IEEE float (half precision)",
            test::canonicalWav(3, 1, 48000, 16, halves(std::vector<std::uint16_t>(48, 0x3C00))),
            {16, 3, 48, 48}),
      opens("unknown tag, 16-bit", test::canonicalWav(0x1234, 1, 48000, 16, mono48),
            {16, 0x1234, 48, 0}),
      opens("unknown tag, 16-bit, no frames", test::canonicalWav(0x1234, 1, 48000, 16, {}),
            {16, 0x1234, 0, 0}),
      opens("extensible cbSize 0, 16-bit",
            riffFile(joinBytes({test::fmtBody(0xFFFE, 1, 48000, 16), le16(0)}), mono48),
            {16, 0, 48, 0}),
      opens("ADPCM claiming 16 bits", test::canonicalWav(2, 1, 48000, 16, mono48), {16, 2, 48, 0}),
      // Announced counts beyond the frames present stand.
      opens("RF64 ds64 count above the frames present",
            rf64File(wide_fmt, one_wide_frame, ten_minutes), wide_announced),
      opens("Wave64 fact count above the frames present",
            wave64File(wide_fmt, one_wide_frame, test::wave64Chunk("fact", le64(ten_minutes))),
            wide_announced),
      opens("AIFF COMM count above the frames present",
            aiffFile("AIFF", test::commBody(256, ten_minutes, 16, 48000), one_wide_frame),
            wide_announced),
      // Malformed chunks.
      refused("fmt of 14 bytes", riffFile(Bytes(pcm_fmt.begin(), pcm_fmt.begin() + 14), mono48)),
      refused("fmt of 17 bytes", riffFile(joinBytes({pcm_fmt, Bytes{0}}), mono48)),
      refused("extensible with cbSize 20",
              riffFile(joinBytes({test::fmtBody(0xFFFE, 1, 48000, 16), le16(20), Bytes(20, 0)}),
                       mono48)),
      refused("fact of 2 bytes", test::riffWave(joinBytes({test::riffChunk("fmt ", pcm_fmt),
                                                           test::riffChunk("fact", Bytes(2, 0)),
                                                           test::riffChunk("data", mono48)}))),
      refused("odd LIST without its pad byte",
              test::riffWave(joinBytes({test::riffChunk("fmt ", pcm_fmt),
                                        test::riffChunk("LIST", Bytes(3, 'x'), false),
                                        test::riffChunk("data", mono48)}))),
      refused("data before fmt", test::riffWave(joinBytes({test::riffChunk("data", mono48),
                                                           test::riffChunk("fmt ", pcm_fmt)}))),
      refused("Wave64 chunk size under 24",
              test::wave64(joinBytes(
                  {test::wave64Chunk("fmt ", pcm_fmt, 16), test::wave64Chunk("data", mono48)}))),
      refused("AIFF without COMM",
              test::aiffForm("AIFF", test::bigEndianChunk("SSND", test::ssndBody(mono48)))),
      refused(
          "AIFF without SSND",
          test::aiffForm("AIFF", test::bigEndianChunk("COMM", test::commBody(1, 48, 16, 48000)))),
      refused("AIFC with compression ima4",
              aiffFile("AIFC", test::commBody(1, 48, 16, 48000, "ima4"), mono48)),
      // Limits checked at open; each file breaks one.
      refused("channels 0", riffFile(withBlockAlign(test::fmtBody(1, 0, 48000, 16), 2), mono48)),
      refused("channels 300", test::canonicalWav(1, 300, 48000, 16, Bytes(600, 0))),
      refused("rate 0", test::canonicalWav(1, 1, 0, 16, mono48)),
      refused("rate 400000", test::canonicalWav(1, 1, 400000, 16, mono48)),
      refused("bits 0", riffFile(withBlockAlign(test::fmtBody(1, 1, 48000, 0), 2), mono48)),
      refused("bits 72", test::canonicalWav(1, 1, 48000, 72, Bytes(90, 0))),
      refused("block align 0", riffFile(withBlockAlign(pcm_fmt, 0), mono48)),
      refused("A-law claiming 16 bits", test::canonicalWav(6, 1, 48000, 16, mono48)),
      refused("IMA ADPCM with 3 channels",
              riffFile(withBlockAlign(test::fmtBody(0x11, 3, 48000, 4), 768), Bytes(768, 0))),
      // Not a file the decoder reads.
      refused("RF64 whose size field is not 0xFFFFFFFF", rf64File(pcm_fmt, mono48, 48, 1000)),
      refused("text file", Bytes(text.begin(), text.end())),
      refused("empty file", {}),
      refused("ID3 prefix", id3),
      refused("AU file", au),
  };
  OpenCase directory = refused("directory", {});
  directory.directory = true;
  cases.push_back(directory);
  return cases;
}

TEST(WavDecoderOpen, CraftedFilesOpenWithTheirFacts) {
  test::TempDir dir;
  int index = 0;
  for (const OpenCase& c : craftedCases()) {
    SCOPED_TRACE(c.name);
    const fs::path wav = dir / ("case" + std::to_string(index++) + ".wav");
    if (c.directory) {
      fs::create_directory(wav);
    } else {
      test::writeFile(wav, c.file);
    }
    detail::WavDecoder decoder;
    ASSERT_EQ(decoder.open(wav), c.facts.has_value());
    if (!c.facts) continue;
    EXPECT_EQ(decoder.format().bits_per_sample, c.facts->bits);
    EXPECT_EQ(decoder.format().format_tag, c.facts->tag);
    EXPECT_EQ(decoder.format().frames, c.facts->frames);
    EXPECT_EQ(decoder.framesAvailable(), c.facts->available);
  }
}

// ---- What the decoder announces ------------------------------------------------------------

struct ProbeCase {
  std::string name;
  Bytes file;
  WavSourceInfo expected;
  std::string container_name;
};

std::vector<ProbeCase> probeCases() {
  const Bytes pcm_mono = test::fmtBody(1, 1, 48000, 16);
  // 8000.75 as an 80-bit extended float: 1.111101000000011b x 2^12, exponent 16383 + 12.
  const Bytes rate_8000_75 = {0x40, 0x0B, 0xFA, 0x03, 0, 0, 0, 0, 0, 0};
  Bytes comm_fractional = test::commBody(1, 0, 16, 0);
  std::copy(rate_8000_75.begin(), rate_8000_75.end(), comm_fractional.begin() + 8);
  const Bytes half_frame = Bytes(15, 0);  // 7 whole 16-bit mono frames and half of an eighth

  using C = WavContainer;
  return {
      {"RIFF stereo 44.1 kHz",
       test::canonicalWav(1, 2, 44100, 16, Bytes(40, 0)),
       {C::riff, 44100, 2, 16, 1, 10},
       "RIFF"},
      {"RIFX float",
       test::rifxWave(joinBytes({test::bigEndianChunk("fmt ", test::fmtBodyBE(3, 1, 22050, 32)),
                                 test::bigEndianChunk("data", Bytes(12, 0))})),
       {C::rifx, 22050, 1, 32, 3, 3},
       "RIFX"},
      // The data chunk's field is a placeholder and 12 bytes follow it; ds64 declares 8.
      {"RF64 sizes from ds64",
       test::rf64Wave(8, 0,
                      joinBytes({test::riffChunk("fmt ", pcm_mono), test::dataHeader(0xFFFFFFFFu),
                                 Bytes(12, 0)})),
       {C::rf64, 48000, 1, 16, 1, 4},
       "RF64"},
      {"RF64 count not cut to the file",
       rf64File(pcm_mono, Bytes(6, 0), 1000),
       {C::rf64, 48000, 1, 16, 1, 1000},
       "RF64"},
      {"Wave64 without fact",
       wave64File(test::fmtBody(1, 2, 96000, 16), Bytes(24, 0)),
       {C::wave64, 96000, 2, 16, 1, 6},
       "W64"},
      {"Wave64 fact count",
       wave64File(pcm_mono, Bytes(12, 0), test::wave64Chunk("fact", le64(9))),
       {C::wave64, 48000, 1, 16, 1, 9},
       "W64"},
      {"Wave64 fact count 0 is not given",
       wave64File(pcm_mono, Bytes(12, 0), test::wave64Chunk("fact", le64(0))),
       {C::wave64, 48000, 1, 16, 1, 6},
       "W64"},
      // COMM frame count 0: the SSND size less its 8-byte header and the 4-byte offset, 10 bytes;
      // the chunk after it holds no samples.
      {"AIFF count from SSND",
       test::aiffForm("AIFF",
                      joinBytes({test::bigEndianChunk("COMM", test::commBody(1, 0, 16, 44100)),
                                 test::bigEndianChunk("SSND", test::ssndBody(Bytes(10, 0), 4)),
                                 test::bigEndianChunk("ANNO", Bytes(20, 'a'))})),
       {C::aiff, 44100, 1, 16, 1, 5},
       "AIFF"},
      {"AIFF fractional rate",
       aiffFile("AIFF", comm_fractional, Bytes(4, 0)),
       {C::aiff, 8000, 1, 16, 1, 2},
       "AIFF"},
      {"AIFC sowt",
       aiffFile("AIFC", test::commBody(2, 3, 16, 32000, "sowt"), Bytes(12, 0)),
       {C::aifc, 32000, 2, 16, 1, 3},
       "AIFC"},
      {"AIFC fl64",
       aiffFile("AIFC", test::commBody(1, 2, 64, 8000, "fl64"), Bytes(16, 0)),
       {C::aifc, 8000, 1, 64, 3, 2},
       "AIFC"},
      // Companded AIFC reports 8 bits whatever COMM's sample size says.
      {"AIFC alaw",
       aiffFile("AIFC", test::commBody(1, 4, 16, 8000, "alaw"), Bytes(4, 0)),
       {C::aifc, 8000, 1, 8, 6, 4},
       "AIFC"},
      {"AIFC ULAW",
       aiffFile("AIFC", test::commBody(1, 4, 16, 8000, "ULAW"), Bytes(4, 0)),
       {C::aifc, 8000, 1, 8, 7, 4},
       "AIFC"},
      // Bits are the container size (24), never the valid bits (20).
      {"extensible PCM 24-in-20",
       riffFile(extensibleFmtBody(1, 48000, 24, 20, 1), Bytes(9, 0)),
       {C::riff, 48000, 1, 24, 1, 3},
       "RIFF"},
      {"truncated data",
       test::canonicalWav(1, 1, 48000, 16, half_frame, 200),
       {C::riff, 48000, 1, 16, 1, 7},
       "RIFF"},
  };
}

TEST(WavDecoderProbe, ReportsWhatTheDecoderSees) {
  test::TempDir dir;
  for (const ProbeCase& c : probeCases()) {
    SCOPED_TRACE(c.name);
    const fs::path wav = dir / "probe.wav";
    test::writeFile(wav, c.file);
    const std::optional<WavSourceInfo> info = probeWav(wav);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(containerName(info->container), c.container_name);
    EXPECT_EQ(info->sample_rate, c.expected.sample_rate);
    EXPECT_EQ(info->channels, c.expected.channels);
    EXPECT_EQ(info->bits_per_sample, c.expected.bits_per_sample);
    EXPECT_EQ(info->format_tag, c.expected.format_tag);
    EXPECT_EQ(info->frames, c.expected.frames);
  }
}

TEST(WavDecoderProbe, NothingForWhatDoesNotOpen) {
  test::TempDir dir;
  test::writeFile(dir / "text.wav", std::string("RIFF but not really"));
  EXPECT_FALSE(probeWav(dir / "text.wav").has_value());
  EXPECT_FALSE(probeWav(dir / "missing.wav").has_value());
}

// ---- Opening -------------------------------------------------------------------------------

TEST(WavDecoderOpen, NonAsciiFileNameLoads) {
  test::TempDir dir;
  const fs::path wav = dir / fs::u8path(
                                 "se\xc3\xb1"
                                 "al.wav");  // "señal.wav"
  test::writeFile(wav, test::canonicalWav(1, 1, 48000, 16, Bytes(96, 0)));
  detail::WavDecoder decoder;
  ASSERT_TRUE(decoder.open(wav));
  std::vector<float> out(48);
  EXPECT_EQ(decoder.readFramesF32(48, out.data()), 48u);
}

TEST(WavDecoderOpen, RefusesWhatIsNotARegularFile) {
  test::TempDir dir;
  const fs::path good = dir / "good.wav";
  test::writeFile(good, test::canonicalWav(1, 1, 48000, 16, Bytes(96, 0)));
  fs::create_symlink("loop.wav", dir / "loop.wav");
  const std::vector<fs::path> paths = {dir.path(), good / "below.wav", dir / "loop.wav",
                                       "/dev/zero", dir / std::string(300, 'n')};
  for (const fs::path& path : paths) {
    SCOPED_TRACE(path.string());
    detail::WavDecoder decoder;
    EXPECT_FALSE(decoder.open(path));
  }
}

TEST(WavDecoderOpen, AFailedOpenLeavesNothingOpen) {
  test::TempDir dir;
  test::writeFile(dir / "good.wav", test::canonicalWav(1, 1, 48000, 16, test::pcm16({100, 200})));
  test::writeFile(dir / "bad.wav", std::string("not audio"));
  detail::WavDecoder decoder;
  ASSERT_TRUE(decoder.open(dir / "good.wav"));
  EXPECT_FALSE(decoder.open(dir / "bad.wav"));
  float out[2] = {-5.0f, -5.0f};
  EXPECT_EQ(decoder.framesAvailable(), 0u);
  EXPECT_EQ(decoder.readFramesF32(2, out), 0u);
  EXPECT_EQ(decoder.format().channels, 0);
  decoder.close();
  decoder.close();
}

// ---- Reading -------------------------------------------------------------------------------

struct ReadCase {
  std::string name;
  Bytes file;
};

// -32768, -1, 0, 1, 32767 and 16384 as 16-bit mono in each container's byte order.
std::vector<ReadCase> pcm16Files() {
  const Bytes le = test::pcm16({-32768, -1, 0, 1, 32767, 16384});
  const Bytes be = test::swapBytes(le, 2);
  const Bytes fmt = test::fmtBody(1, 1, 48000, 16);
  return {
      {"RIFF", test::canonicalWav(1, 1, 48000, 16, le)},
      {"RIFX",
       test::rifxWave(joinBytes({test::bigEndianChunk("fmt ", test::fmtBodyBE(1, 1, 48000, 16)),
                                 test::bigEndianChunk("data", be)}))},
      {"RF64", rf64File(fmt, le, 6)},
      {"Wave64", wave64File(fmt, le)},
      {"AIFF", aiffFile("AIFF", test::commBody(1, 6, 16, 48000), be)},
      {"AIFC NONE", aiffFile("AIFC", test::commBody(1, 6, 16, 48000, "NONE"), be)},
      {"AIFC sowt", aiffFile("AIFC", test::commBody(1, 6, 16, 48000, "sowt"), le)},
      {"extensible PCM", riffFile(extensibleFmtBody(1, 48000, 16, 16, 1), le)},
  };
}

TEST(WavDecoderRead, Pcm16ScalesBy32768InEachByteOrder) {
  // sample / 32768: 32767 gives 0.999969482421875 = 0x1.fffcp-1, never 1.0.
  const std::vector<float> expected = {-1.0f, -0x1p-15f, 0.0f, 0x1p-15f, 0x1.fffcp-1f, 0.5f};
  test::TempDir dir;
  for (const ReadCase& c : pcm16Files()) {
    SCOPED_TRACE(c.name);
    test::writeFile(dir / "pcm.wav", c.file);
    EXPECT_TRUE(sameBits(readAll(dir / "pcm.wav", 6), expected));
  }
}

TEST(WavDecoderRead, HalfFloatsDecodeExactly) {
  const std::vector<std::uint16_t> bits = {
      0x0000, 0x8000,  // +0, -0
      0x3C00, 0xC000,  // 1, -2
      0x3555,          // 0x1.554p-2, the half nearest 1/3
      0x7BFF,          // 65504, the largest half
      0x0400,          // 2^-14, the smallest normal
      0x03FF, 0x0001,  // subnormals: 1023 x 2^-24 and 2^-24
      0x8001,          // -2^-24
      0x7C00, 0xFC00,  // +inf, -inf
      0x7E00,          // quiet NaN
  };
  const std::vector<float> expected = floatsFromBits({
      0x00000000,
      0x80000000,
      0x3F800000,
      0xC0000000,
      0x3EAAA000,
      0x477FE000,
      0x38800000,
      0x387FC000,
      0x33800000,
      0xB3800000,
      0x7F800000,
      0xFF800000,
      0x7FC00000,
  });
  const Bytes le = halves(bits);
  const std::vector<ReadCase> files = {
      {"RIFF", test::canonicalWav(3, 1, 48000, 16, le)},
      {"RIFX",
       test::rifxWave(joinBytes({test::bigEndianChunk("fmt ", test::fmtBodyBE(3, 1, 48000, 16)),
                                 test::bigEndianChunk("data", test::swapBytes(le, 2))}))},
  };
  test::TempDir dir;
  for (const ReadCase& c : files) {
    SCOPED_TRACE(c.name);
    test::writeFile(dir / "half.wav", c.file);
    EXPECT_TRUE(sameBits(readAll(dir / "half.wav", bits.size()), expected));
  }
}

TEST(WavDecoderRead, Float32BitsPassUnchanged) {
  // -0.0, a NaN with a payload, both infinities, values beyond +-1 and the smallest subnormal.
  const std::vector<std::uint32_t> bits = {0x80000000, 0x7FC00001, 0x7F800000, 0xFF800000,
                                           0x3FC00000, 0xD0F22D00, 0x00000001, 0xFFFFFFFF};
  const Bytes le = floatBits(bits);
  const Bytes be = test::swapBytes(le, 4);
  const Bytes fmt = test::fmtBody(3, 2, 48000, 32);
  const std::vector<ReadCase> files = {
      {"RIFF", test::canonicalWav(3, 2, 48000, 32, le)},
      {"RIFX",
       test::rifxWave(joinBytes({test::bigEndianChunk("fmt ", test::fmtBodyBE(3, 2, 48000, 32)),
                                 test::bigEndianChunk("data", be)}))},
      {"RF64", rf64File(fmt, le, 4)},
      {"Wave64", wave64File(fmt, le)},
      {"AIFC fl32", aiffFile("AIFC", test::commBody(2, 4, 32, 48000, "fl32"), be)},
      {"extensible float", riffFile(extensibleFmtBody(2, 48000, 32, 32, 3), le)},
  };
  test::TempDir dir;
  for (const ReadCase& c : files) {
    SCOPED_TRACE(c.name);
    test::writeFile(dir / "float.wav", c.file);
    EXPECT_TRUE(sameBits(readAll(dir / "float.wav", 4), floatsFromBits(bits)));
  }
}

TEST(WavDecoderRead, StopsAtTheEndOfTheData) {
  test::TempDir dir;
  // Declares 10 frames, holds 3 and a half: 3 frames, then nothing more.
  test::writeFile(dir / "cut.wav",
                  test::canonicalWav(1, 1, 48000, 16, Bytes{1, 0, 2, 0, 3, 0, 4}, 20));
  detail::WavDecoder decoder;
  ASSERT_TRUE(decoder.open(dir / "cut.wav"));
  EXPECT_EQ(decoder.format().frames, 3u);
  std::vector<float> out(10, -9.0f);
  EXPECT_EQ(decoder.readFramesF32(10, out.data()), 3u);
  EXPECT_EQ(out[2], 3.0f / 32768.0f);
  EXPECT_EQ(out[3], -9.0f);
  EXPECT_EQ(decoder.readFramesF32(10, out.data()), 0u);

  // Two frames of data followed by another chunk: its bytes are not samples.
  test::writeFile(dir / "list.wav",
                  test::riffWave(joinBytes({test::fmtChunk(1, 1, 48000, 16),
                                            test::riffChunk("data", test::pcm16({5, 6})),
                                            test::riffChunk("LIST", Bytes(40, 0x7F))})));
  ASSERT_TRUE(decoder.open(dir / "list.wav"));
  EXPECT_EQ(decoder.readFramesF32(10, out.data()), 2u);
}

TEST(WavDecoderRead, AnnouncedCountBeyondTheFileReadsWhatIsThere) {
  test::TempDir dir;
  test::writeFile(dir / "rf64.wav",
                  rf64File(test::fmtBody(1, 1, 48000, 16), test::pcm16({7, 8, 9}), 100));
  detail::WavDecoder decoder;
  ASSERT_TRUE(decoder.open(dir / "rf64.wav"));
  EXPECT_EQ(decoder.format().frames, 100u);
  EXPECT_EQ(decoder.framesAvailable(), 3u);
  std::vector<float> out(100);
  EXPECT_EQ(decoder.readFramesF32(100, out.data()), 3u);
}

TEST(WavDecoderRead, UnconvertibleFormatsReadNothing) {
  const std::vector<ReadCase> files = {
      {"unknown tag 16-bit", test::canonicalWav(0x1234, 1, 48000, 16, Bytes(8, 1))},
      {"ADPCM claiming 16 bits", test::canonicalWav(2, 1, 48000, 16, Bytes(8, 1))},
      {"32-bit integer PCM", test::canonicalWav(1, 1, 48000, 32, Bytes(16, 1))},
      {"extensible without sub-format",
       test::riffWave(joinBytes(
           {test::fmtChunk(0xFFFE, 1, 48000, 16), test::riffChunk("data", Bytes(8, 1))}))},
  };
  test::TempDir dir;
  for (const ReadCase& c : files) {
    SCOPED_TRACE(c.name);
    test::writeFile(dir / "none.wav", c.file);
    detail::WavDecoder decoder;
    ASSERT_TRUE(decoder.open(dir / "none.wav"));
    EXPECT_EQ(decoder.format().frames, 4u);
    EXPECT_EQ(decoder.framesAvailable(), 0u);
    std::vector<float> out(4);
    EXPECT_EQ(decoder.readFramesF32(4, out.data()), 0u);
  }
}

TEST(WavDecoderRead, SuccessiveReadsContinueAcrossBlocks) {
  // 70000 stereo frames (280000 bytes, several read blocks), every 16-bit value in turn.
  constexpr std::size_t kFrames = 70000;
  std::vector<std::int16_t> pcm(kFrames * 2);
  for (std::size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = static_cast<std::int16_t>(i % 65536 - 32768);
  test::TempDir dir;
  test::writeFile(dir / "long.wav", test::canonicalWav(1, 2, 48000, 16, test::pcm16(pcm)));

  detail::WavDecoder decoder;
  ASSERT_TRUE(decoder.open(dir / "long.wav"));
  std::vector<float> out(kFrames * 2 + 2, -9.0f);
  EXPECT_EQ(decoder.readFramesF32(1, out.data()), 1u);
  EXPECT_EQ(decoder.readFramesF32(40000, out.data() + 2), 40000u);
  EXPECT_EQ(decoder.readFramesF32(40000, out.data() + 80002), 29999u);  // only 29999 remain
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    ASSERT_EQ(out[i], static_cast<float>(pcm[i]) / 32768.0f) << "value " << i;
  }
  EXPECT_EQ(out[kFrames * 2], -9.0f);
}

// ---- libsndfile as an independent reader ---------------------------------------------------

#ifdef TV_HAVE_SNDFILE
struct SndfileFormat {
  const char* name;
  int format;
};

// Writes `frames` frames of `channels` channels with libsndfile in `format`; the samples as
// libsndfile itself reads them back as floats.
std::vector<float> writeWithSndfile(const fs::path& path, int format, int channels,
                                    sf_count_t frames, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<float> written(static_cast<std::size_t>(frames * channels));
  std::uniform_real_distribution<float> spread(-1.5f, 1.5f);
  for (float& v : written) v = spread(random);
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = channels;
  info.format = format;
  SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
  if (out == nullptr) return {};
  sf_command(out, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  sf_writef_float(out, written.data(), frames);
  sf_close(out);

  SF_INFO read_info{};
  SNDFILE* in = sf_open(path.c_str(), SFM_READ, &read_info);
  if (in == nullptr) return {};
  std::vector<float> read(written.size());
  read.resize(static_cast<std::size_t>(sf_readf_float(in, read.data(), frames) * channels));
  sf_close(in);
  return read;
}
#endif

TEST(WavDecoderRead, AgreesWithLibsndfile) {
#ifndef TV_HAVE_SNDFILE
  GTEST_SKIP() << "libsndfile not found";
#else
  const std::vector<SndfileFormat> formats = {
      {"WAV PCM16", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {"WAV float", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
      {"WAVEX PCM16", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16},
      {"WAVEX float", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT},
      {"RIFX PCM16", SF_FORMAT_WAV | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG},
      {"RIFX float", SF_FORMAT_WAV | SF_FORMAT_FLOAT | SF_ENDIAN_BIG},
      {"W64 PCM16", SF_FORMAT_W64 | SF_FORMAT_PCM_16},
      {"W64 float", SF_FORMAT_W64 | SF_FORMAT_FLOAT},
      {"RF64 PCM16", SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
      {"RF64 float", SF_FORMAT_RF64 | SF_FORMAT_FLOAT},
      {"AIFF PCM16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
      {"AIFC sowt PCM16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE},
      {"AIFC float", SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
  };
  constexpr sf_count_t kFrames = 3000;
  constexpr int kChannels = 3;
  test::TempDir dir;
  std::uint32_t seed = 1;
  for (const SndfileFormat& f : formats) {
    SCOPED_TRACE(f.name);
    const fs::path path = dir / "sndfile.wav";
    const std::vector<float> oracle = writeWithSndfile(path, f.format, kChannels, kFrames, seed++);
    ASSERT_EQ(oracle.size(), static_cast<std::size_t>(kFrames * kChannels));

    detail::WavDecoder decoder;
    ASSERT_TRUE(decoder.open(path));
    EXPECT_EQ(decoder.format().sample_rate, 44100u);
    EXPECT_EQ(decoder.format().channels, kChannels);
    EXPECT_EQ(decoder.format().frames, static_cast<std::uint64_t>(kFrames));
    std::vector<float> ours(oracle.size());
    EXPECT_EQ(decoder.readFramesF32(kFrames, ours.data()), static_cast<std::uint64_t>(kFrames));
    EXPECT_TRUE(test::sameSamples(ours, oracle));
  }
#endif
}

}  // namespace
}  // namespace tv
