// Clips of false accepts and misses as a user makes them: `run --export-clips` and `tv-replay
// clips` on the built tool, on a tiny corpus crafted in code.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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
using tv::test::writeFile;

// Stereo 16-bit at 44100 Hz: 0.1 s of quiet noise, then three bursts of 0.1 s at a quarter of full
// scale each followed by 0.3 s of quiet noise (bursts at 0.1, 0.5 and 0.9 s). The noise makes every
// frame distinct, so a clip cut one frame off shows. With the default settings each burst triggers
// once, near its start.
std::string burstsWav() {
  std::vector<std::int16_t> samples;
  std::uint32_t state = 1;
  const auto noise = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<std::int16_t>(static_cast<int>(state >> 26) - 32);
  };
  const auto quiet = [&](int frames) {
    for (int i = 0; i < frames * 2; ++i) samples.push_back(noise());
  };
  quiet(4410);
  for (int burst = 0; burst < 3; ++burst) {
    for (int i = 0; i < 4410 * 2; ++i) samples.push_back(static_cast<std::int16_t>(8192 + noise()));
    quiet(13230);
  }
  const tv::test::Bytes bytes = tv::test::canonicalWav(1, 2, 44100, 16, tv::test::pcm16(samples));
  return std::string(bytes.begin(), bytes.end());
}

// A corpus whose one file annotates the first and a fourth (silent) stretch: the first burst is a
// hit, the other two are false accepts, the stretch at 1.4 s is a miss.
void writeCorpus(const TempDir& dir, const std::string& name = "room/take 1.wav") {
  writeFile(dir / "corpus" / name, burstsWav());
  writeFile(dir / "m.json", json::array({{{"wav", name},
                                          {"events",
                                           {{{"start", 0.1}, {"end", 0.2}, {"label", "hey"}},
                                            {{"start", 1.4}, {"end", 1.5}, {"label", "<b>"}}}},
                                          {"tags", {{"room", "kitchen"}}}}})
                                .dump());
}

json readJson(const fs::path& path) { return json::parse(readFile(path)); }

TEST(CliClips, RunExportsEachFalseAcceptAndMissWithItsSourceSamples) {
  TempDir dir;
  writeCorpus(dir);
  const ChildRun run =
      runTool(dir.path(), {"run", "corpus", "--manifest", "m.json", "-q", "--eval-report",
                           "eval.json", "--export-clips", "clips", "--context", "0.2"});
  ASSERT_EQ(run.status, 1) << run.err;  // the false accepts and the miss fail the file
  const json index = readJson(dir / "clips" / "index.json");
  ASSERT_EQ(index.size(), 3u) << index.dump(1);
  EXPECT_EQ(index[0]["kind"], "false_accept");
  EXPECT_EQ(index[1]["kind"], "false_accept");
  EXPECT_EQ(index[2]["kind"], "miss");
  EXPECT_EQ(index[2]["label"], "<b>");
  EXPECT_EQ(index[2]["tags"], (json{{"room", "kitchen"}}));
  EXPECT_EQ(index[2]["name"], "00000_room_take_1.wav_0000001.400s_miss.wav");
  const std::string csv = readFile(dir / "clips" / "index.csv");
  EXPECT_EQ(csv.substr(0, csv.find('\n')),
            "name,key,kind,time_s,start_s,end_s,peak_confidence,label,tags");
  // Names sort by file and time: the folder's listing is the index's order.
  std::vector<std::string> names = tv::test::namesIn(dir / "clips");
  EXPECT_EQ(names, (std::vector<std::string>{index[0]["name"], index[1]["name"], index[2]["name"],
                                             "index.csv", "index.json"}));

  // Every clip is the source's bytes over its span: 44 header bytes, 4 bytes a frame.
  const std::string source = readFile(dir / "corpus" / "room" / "take 1.wav");
  for (const json& row : index) {
    SCOPED_TRACE(row.dump());
    const std::string clip = readFile(dir / "clips" / row["name"].get<std::string>());
    const auto first = static_cast<std::size_t>(std::llround(row["start_s"].get<double>() * 44100));
    const auto last = static_cast<std::size_t>(std::llround(row["end_s"].get<double>() * 44100));
    EXPECT_EQ(clip.substr(0, 44).substr(22, 6), source.substr(22, 6));  // channels, rate
    EXPECT_EQ(clip.substr(44), source.substr(44 + first * 4, (last - first) * 4));
  }

  // The detector fires again on a false accept's clip, once, near the clip's middle.
  const std::string fa = "clips/" + index[1]["name"].get<std::string>();
  const ChildRun again =
      runTool(dir.path(), {"run", fa, "--expect", "1", "--report", "again.json"});
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  const json triggers = readJson(dir / "again.json")["files"][0]["triggers"];
  ASSERT_EQ(triggers.size(), 1u);
  const double in_clip = index[1]["time_s"].get<double>() - index[1]["start_s"].get<double>();
  EXPECT_NEAR(triggers[0]["t_s"].get<double>(), in_clip, 0.011);  // one block at most

  // The clips command after the fact writes the same files; --export-hits adds the hit.
  const ChildRun later = runTool(dir.path(), {"clips", "eval.json", "--corpus", "corpus", "--out",
                                              "later", "--context", "0.2", "--export-hits"});
  ASSERT_EQ(later.status, 0) << later.err;
  const json with_hits = readJson(dir / "later" / "index.json");
  ASSERT_EQ(with_hits.size(), 4u);
  EXPECT_EQ(with_hits[0]["kind"], "hit");
  EXPECT_EQ(with_hits[0]["label"], "hey");
  for (const json& row : index) {
    const std::string name = row["name"];
    EXPECT_EQ(readFile(dir / "later" / name), readFile(dir / "clips" / name)) << name;
  }
}

TEST(CliClips, AMissingRecordingIsNamedAndTheOthersAreStillWritten) {
  TempDir dir;
  writeCorpus(dir);
  writeFile(dir / "corpus" / "other.wav", burstsWav());
  ASSERT_EQ(runTool(dir.path(),
                    {"run", "corpus", "-q", "--eval-report", "eval.json", "--events", "ev.csv"})
                .status,
            66);  // no such table: nothing runs
  writeFile(dir / "ev.csv", std::string("other.wav,0.1,0.2\nroom/take 1.wav,0.1,0.2\n"));
  ASSERT_EQ(runTool(dir.path(),
                    {"run", "corpus", "-q", "--eval-report", "eval.json", "--events", "ev.csv"})
                .status,
            1);
  fs::remove(dir / "corpus" / "other.wav");
  const ChildRun run =
      runTool(dir.path(), {"clips", "eval.json", "--corpus", "corpus", "--out", "clips"});
  EXPECT_EQ(run.status, 66);
  EXPECT_NE(run.err.find("tv-replay: cannot cut clips from corpus/other.wav: "), std::string::npos)
      << run.err;
  const json index = readJson(dir / "clips" / "index.json");
  ASSERT_EQ(index.size(), 2u);  // the two false accepts of the file still there
  EXPECT_EQ(index[0]["key"], "room/take 1.wav");

  // A folder that cannot be made is refused before anything is replayed.
  writeFile(dir / "plain", std::string("a file"));
  const ChildRun blocked = runTool(
      dir.path(), {"run", "corpus", "-q", "--events", "ev.csv", "--export-clips", "plain/clips"});
  EXPECT_EQ(blocked.status, 74);
  EXPECT_NE(blocked.err.find("tv-replay: cannot write --export-clips plain/clips: "),
            std::string::npos)
      << blocked.err;
}

}  // namespace
