// tv-replay on a corpus of mixed formats, as a user runs it: --extensions chooses the files (WAV by
// default, every format with "audio"), check and run read FLAC, Ogg and MP3 by their content, the
// evaluation report names a compressed file's codec while a WAV file's source stays as it was, and
// a broken file fails alone with its reason. The fixtures are written with libsndfile at test time.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#ifdef TV_HAVE_SNDFILE
#include <sndfile.h>
#endif

#include "tests/support/child_process.h"
#include "tests/support/test_support.h"
#include "tests/support/tool_run.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tv::test::ChildRun;
using tv::test::readFile;
using tv::test::runTool;
using tv::test::TempDir;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

#ifdef TV_HAVE_SNDFILE

// One second at 16000 Hz mono: silence with a loud 1 kHz burst in 0.2 .. 0.4 s (one trigger of the
// reference detector).
void writeBurst(const fs::path& path, int format) {
  std::vector<short> values(16000, 0);
  for (std::size_t i = 3200; i < 6400; ++i) {
    values[i] = static_cast<short>(
        std::lround(20000.0 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / 16000.0)));
  }
  SF_INFO info{};
  info.samplerate = 16000;
  info.channels = 1;
  info.format = format;
  fs::create_directories(path.parent_path());
  SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
  sf_writef_short(out, values.data(), static_cast<sf_count_t>(values.size()));
  sf_close(out);
}

// c/a.wav, c/b.flac, c/sub/c.mp3, c/d.ogg and c/e.opus, each one burst.
void writeCorpus(const TempDir& dir) {
  writeBurst(dir / "c" / "a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  writeBurst(dir / "c" / "b.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  writeBurst(dir / "c" / "sub" / "c.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III);
  writeBurst(dir / "c" / "d.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS);
  writeBurst(dir / "c" / "e.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS);
}

TEST(CliFormats, ExtensionsTakeWavByDefaultAndEveryFormatWithAudio) {
  TempDir dir;
  writeCorpus(dir);
  const ChildRun wav_only = runTool(dir.path(), {"check", "c"});
  EXPECT_EQ(wav_only.status, 0) << wav_only.err;
  EXPECT_TRUE(contains(wav_only.out, "Summary: files=1 loaded=1 load_errors=0\n")) << wav_only.out;

  const ChildRun all = runTool(dir.path(), {"check", "c", "--extensions", "audio"});
  EXPECT_EQ(all.status, 0) << all.err;
  // One line per file in path order, the codec after the container; a lossy codec has no depth.
  for (const char* line : {"c/a.wav  RIFF, 16000 Hz, 1 ch, 16-bit, 1 s -> 48000 frames\n",
                           "c/b.flac  FLAC/FLAC, 16000 Hz, 1 ch, 16-bit, 1 s -> 48000 frames\n",
                           "c/d.ogg  Ogg/Vorbis, 16000 Hz, 1 ch, 1 s -> 48000 frames\n",
                           "c/e.opus  Ogg/Opus, 16000 Hz, 1 ch, 1 s -> 48000 frames\n",
                           "c/sub/c.mp3  MPEG/MP3, 16000 Hz, 1 ch, "}) {
    EXPECT_TRUE(contains(all.out, line)) << line << "\n" << all.out;
  }
  EXPECT_TRUE(contains(all.out, "Summary: files=5 loaded=5 load_errors=0\n")) << all.out;

  const ChildRun listed = runTool(dir.path(), {"check", "c", "--extensions", "flac,mp3"});
  EXPECT_TRUE(contains(listed.out, "Summary: files=2 loaded=2 load_errors=0\n")) << listed.out;
}

TEST(CliFormats, RunReplaysEveryFormatAndTheReportNamesTheCodec) {
  TempDir dir;
  writeCorpus(dir);
  json files = json::array();
  for (const char* key : {"a.wav", "b.flac", "sub/c.mp3", "d.ogg", "e.opus"}) {
    files.push_back({{"wav", key},
                     {"expected_triggers", 1},
                     {"tolerance", 0},
                     {"events", {{{"start", 0.2}, {"end", 0.4}, {"label", "tone"}}}}});
  }
  tv::test::writeFile(dir / "m.json", json{{"files", files}}.dump());
  const ChildRun run = runTool(dir.path(), {"run", "c", "--extensions", "audio", "--manifest",
                                            "m.json", "--eval-report", "eval.json", "-q"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  const json report = json::parse(readFile(dir / "eval.json"));
  ASSERT_EQ(report["files"].size(), 5u);
  // Keyed as the manifest names them, in path order; the WAV file's source has no "codec".
  const std::vector<std::pair<std::string, json>> expected = {
      {"a.wav",
       {{"bits_per_sample", 16}, {"channels", 1}, {"container", "RIFF"}, {"sample_rate", 16000}}},
      {"b.flac",
       {{"bits_per_sample", 16},
        {"channels", 1},
        {"codec", "FLAC"},
        {"container", "FLAC"},
        {"sample_rate", 16000}}},
      {"d.ogg",
       {{"bits_per_sample", 0},
        {"channels", 1},
        {"codec", "Vorbis"},
        {"container", "Ogg"},
        {"sample_rate", 16000}}},
      {"e.opus",
       {{"bits_per_sample", 0},
        {"channels", 1},
        {"codec", "Opus"},
        {"container", "Ogg"},
        {"sample_rate", 16000}}},
      {"sub/c.mp3",
       {{"bits_per_sample", 0},
        {"channels", 1},
        {"codec", "MP3"},
        {"container", "MPEG"},
        {"sample_rate", 16000}}},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    const json& file = report["files"][i];
    EXPECT_EQ(file["key"], expected[i].first);
    EXPECT_EQ(file["source"], expected[i].second);
    EXPECT_EQ(file["triggers"].size(), 1u);
  }
}

TEST(CliFormats, ABrokenStreamFailsAloneWithItsReason) {
  TempDir dir;
  writeCorpus(dir);
  const std::string flac = readFile(dir / "c" / "b.flac");
  tv::test::writeFile(dir / "c" / "b.flac", flac.substr(0, flac.size() / 2));
  std::string header = "fLaC";
  header.resize(40, 'Z');
  tv::test::writeFile(dir / "c" / "f.flac", header);
  const ChildRun run = runTool(dir.path(), {"run", "c", "--extensions", "audio"});
  EXPECT_EQ(run.status, 2) << run.out << run.err;  // a load error
  EXPECT_TRUE(contains(run.err, "error: c/b.flac: truncated or corrupt stream: ")) << run.err;
  EXPECT_TRUE(contains(run.err, "error: c/f.flac: FLAC open failed (libsndfile: ")) << run.err;
  EXPECT_FALSE(contains(run.err, "hint:")) << run.err;
  EXPECT_TRUE(contains(run.out, "load_errors=2")) << run.out;
}

#else  // a tool made without libsndfile

TEST(CliFormats, AToolWithoutLibsndfileSaysSoAndReadsWav) {
  TempDir dir;
  std::string flac = "fLaC";
  flac.resize(40, 'Z');
  tv::test::writeFile(dir / "c" / "b.flac", flac);
  tv::test::writeFile(dir / "c" / "a.wav",
                      tv::test::canonicalWav(1, 1, 16000, 16, tv::test::Bytes(3200, 0)));
  const ChildRun run = runTool(dir.path(), {"check", "c", "--extensions", "audio"});
  EXPECT_EQ(run.status, 2) << run.out << run.err;  // a load error
  EXPECT_TRUE(contains(run.err,
                       "error: c/b.flac: FLAC needs libsndfile, which this build was made "
                       "without (it reads WAV and AIFF only)\n"))
      << run.err;
  EXPECT_TRUE(contains(run.out, "Summary: files=2 loaded=1 load_errors=1\n")) << run.out;
}

#endif

}  // namespace
