/*
 * Tests readWavHeader by building RIFF/WAVE byte sequences in memory, writing each to a file in a
 * temporary directory and reading it back through scan. The first test lists well-formed layouts
 * and checks every reported field against what the header declares. The second lists files the
 * reader must reject and expects only a false result; a missing path and a directory are rejected
 * too.
 */
#include <gtest/gtest.h>

#include "replay/loading.h"
#include "tests/support/test_support.h"

namespace tv {
namespace {

using test::Bytes;

// Gathers readWavHeader's result and its out-parameters so each case can be compared field by
// field.
struct Header {
  bool ok = false;
  std::uint64_t data_size = 0;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits = 0;
};

// On failure the fields hold whatever readWavHeader left in them, so the rejection tests check
// only ok.
Header scan(const std::filesystem::path& path) {
  Header h;
  h.ok = readWavHeader(path, h.data_size, h.channels, h.sample_rate, h.bits);
  return h;
}

// A PCM "fmt " chunk whose body is the 16 usual bytes followed by `extra`.
Bytes fmtChunk(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, Bytes extra = {}) {
  Bytes body = test::fmtBody(1, channels, rate, bits);
  test::append(body, extra);
  return test::riffChunk("fmt ", body);
}

TEST(ReadWavHeader, ReportsWhatTheHeaderDeclares) {
  struct Case {
    const char* what;
    Bytes file;
    std::uint64_t data_size;
    std::uint16_t channels;
    std::uint32_t rate;
    std::uint16_t bits;
  };
  // 96000 zero bytes is one second of 16-bit mono at 48000 Hz: 48000 samples × 2 bytes.
  const Bytes body(96000, 0);
  const Case cases[] = {
      {"canonical header", test::canonicalWav(1, 1, 48000, 16, body), 96000, 1, 48000, 16},
      // The declared size is reported as is, not compared with the bytes present.
      {"declares one hour over one second", test::canonicalWav(1, 1, 48000, 16, body, 345600000),
       345600000, 1, 48000, 16},
      {"odd LIST chunk and its pad byte stepped over",
       test::riffWave(test::joinBytes(
           {fmtChunk(2, 44100, 16), test::riffChunk("LIST", Bytes(5, 'x')), test::dataHeader(8)})),
       8, 2, 44100, 16},
      {"fmt of 18 bytes",
       test::riffWave(test::joinBytes({fmtChunk(1, 8000, 16, {0, 0}), test::dataHeader(4)})), 4, 1,
       8000, 16},
      {"fmt of 40 bytes (extensible): first 16 bytes count",
       test::riffWave(
           test::joinBytes({fmtChunk(6, 96000, 32, Bytes(24, 0xAB)), test::dataHeader(12)})),
       12, 6, 96000, 32},
      {"fmt of 17 bytes skips its pad byte",
       test::riffWave(test::joinBytes({fmtChunk(1, 22050, 16, {7}), test::dataHeader(2)})), 2, 1,
       22050, 16},
      {"the last fmt before data wins",
       test::riffWave(
           test::joinBytes({fmtChunk(1, 8000, 16), fmtChunk(2, 48000, 32), test::dataHeader(0)})),
       0, 2, 48000, 32},
      {"empty data chunk",
       test::riffWave(test::joinBytes({fmtChunk(1, 48000, 16), test::dataHeader(0)})), 0, 1, 48000,
       16},
  };
  test::TempDir dir;
  // SCOPED_TRACE tags any failed expectation with the case name, since every case reuses the same
  // file name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::writeFile(dir / "f.wav", c.file);
    const Header h = scan(dir / "f.wav");
    EXPECT_TRUE(h.ok);
    EXPECT_EQ(h.data_size, c.data_size);
    EXPECT_EQ(h.channels, c.channels);
    EXPECT_EQ(h.sample_rate, c.rate);
    EXPECT_EQ(h.bits, c.bits);
  }
}

TEST(ReadWavHeader, GivesFalseForWhatItCannotWalk) {
  // Eight data bytes after the standard 44-byte header. In that layout the RIFF id is at offset 0,
  // the form type at 8 and the first chunk id at 12, which are the offsets with_id patches.
  const Bytes wav = test::canonicalWav(1, 1, 48000, 16, Bytes(8, 0));
  auto with_id = [&](const char* id, std::size_t at) {
    Bytes b = wav;
    std::copy(id, id + 4, b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
  };
  struct Case {
    const char* what;
    Bytes file;
  };
  // The fmt body runs from byte 20 to byte 36, so a file cut at 30 bytes ends inside its fields. A
  // file of 11 or 12 bytes ends before any chunk header.
  const Case cases[] = {
      {"empty file", {}},
      {"eleven bytes", Bytes(wav.begin(), wav.begin() + 11)},
      {"RIFX container", with_id("RIFX", 0)},
      {"RF64 container", with_id("RF64", 0)},
      {"RIFF form other than WAVE", with_id("AVI ", 8)},
      {"fmt id is case-sensitive", with_id("FMT ", 12)},
      {"data before fmt",
       test::riffWave(test::joinBytes({test::dataHeader(0), fmtChunk(1, 48000, 16)}))},
      {"ends inside the fmt fields", Bytes(wav.begin(), wav.begin() + 30)},
      {"ends right after WAVE", Bytes(wav.begin(), wav.begin() + 12)},
      {"no data chunk", test::riffWave(fmtChunk(1, 48000, 16))},
      {"a chunk size that runs past the end",
       test::riffWave(test::joinBytes({fmtChunk(1, 48000, 16), test::riffChunk("junk", {}),
                                       [] {
                                         Bytes b;
                                         test::putText(b, "LIST");
                                         // A declared size of 0xFFFFFFF0 reaches far past the end
                                         // of the file, so the data chunk after it must not be
                                         // reached.
                                         test::putLE32(b, 0xFFFFFFF0u);
                                         return b;
                                       }(),
                                       test::dataHeader(4)}))},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::writeFile(dir / "f.wav", c.file);
    EXPECT_FALSE(scan(dir / "f.wav").ok);
  }
  EXPECT_FALSE(scan(dir / "missing.wav").ok);
  // A directory path must fail like an unreadable file.
  EXPECT_FALSE(scan(dir.path()).ok);
}

}  // namespace
}  // namespace tv
