// End-to-end tests of `tv-replay mix`: the built tool mixes small crafted clips and backgrounds;
// the written files are measured independently (tests/mix/measure_mix.py reads them back with
// numpy and subtracts the background), and the errors name the file they concern.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "replay/loading.h"
#include "replay/wav_writer.h"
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

constexpr double kPi = 3.14159265358979323846;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A 16-bit mono file of `samples` (values in [-1, 1)) at `rate`.
void writePcm(const fs::path& path, const std::vector<double>& samples, std::uint32_t rate) {
  fs::create_directories(path.parent_path());
  std::vector<std::int16_t> values;
  for (const double x : samples)
    values.push_back(static_cast<std::int16_t>(std::lround(x * 32767)));
  tv::test::writeFile(path, tv::test::canonicalWav(1, 1, rate, 16, tv::test::pcm16(values)));
}

// Noise from a fixed linear congruential sequence, uniform of peak `peak`; the second half is
// `step` times louder, so that the level under each clip matters.
std::vector<double> noise(std::size_t frames, double peak, double step, std::uint32_t seed) {
  std::vector<double> samples;
  std::uint32_t state = seed;
  for (std::size_t i = 0; i < frames; ++i) {
    state = state * 1664525u + 1013904223u;
    const double uniform = static_cast<double>(state >> 8) / 8388608.0 - 1.0;
    samples.push_back(uniform * peak * (i < frames / 2 ? 1.0 : step));
  }
  return samples;
}

// `lead` zeros, a burst of cos(2 pi n / 8) over 8 * `cycles` + 1 samples (so it starts and ends
// at a peak), `tail` zeros: the active span is exactly the burst.
std::vector<double> cosBurst(std::size_t lead, std::size_t cycles, std::size_t tail,
                             double amplitude) {
  std::vector<double> samples(lead, 0.0);
  for (std::size_t n = 0; n <= 8 * cycles; ++n) {
    samples.push_back(amplitude * std::cos(2.0 * kPi * static_cast<double>(n) / 8.0));
  }
  samples.insert(samples.end(), tail, 0.0);
  return samples;
}

// Two backgrounds at 16 kHz, two clips at 16 kHz mono in "word/", and one stereo 32-bit float
// clip at 44.1 kHz with a ramped 1 kHz tone in "other/", which the tool converts.
void writeInputs(const TempDir& dir) {
  writePcm(dir / "bg/a.wav", noise(16000 * 12, 0.08, 2.0, 1), 16000);
  writePcm(dir / "bg/b.wav", noise(16000 * 9, 0.05, 0.5, 2), 16000);
  writePcm(dir / "clips/word/one.wav", cosBurst(800, 500, 400, 0.3), 16000);
  writePcm(dir / "clips/word/two.wav", cosBurst(300, 300, 900, 0.5), 16000);
  std::vector<float> stereo;
  for (int n = 0; n < 17640; ++n) {
    const double ramp = std::min(1.0, std::min(n, 17640 - n) / 2000.0);
    const auto value = static_cast<float>(0.4 * ramp * std::sin(2.0 * kPi * 1000.0 * n / 44100.0));
    stereo.push_back(value);
    stereo.push_back(0.5f * value);
  }
  fs::create_directories(dir / "clips/other");
  tv::test::writeFile(dir / "clips/other/three.wav",
                      tv::test::canonicalWav(3, 2, 44100, 32, tv::test::float32(stereo)));
}

// A room response: the direct sound, then two decaying reflections.
void writeRir(const TempDir& dir) {
  std::vector<double> response(1200, 0.0);
  response[0] = 0.9;
  response[400] = 0.4;
  response[1100] = -0.2;
  writePcm(dir / "rir/small_room.wav", response, 16000);
}

const std::vector<std::string> kMixArgs = {
    "--clips",  "clips", "--backgrounds", "bg",  "--snr",  "10,0,-5,clean",
    "--length", "5",     "--min-gap",     "0.5", "--edge", "0.3",
    "--repeat", "3",     "--per-file",    "3"};

// `args`, and `option` `value` unless `args` names the option.
std::vector<std::string> withDefault(std::vector<std::string> args, const std::string& option,
                                     const std::string& value) {
  if (std::find(args.begin(), args.end(), option) == args.end()) {
    args.insert(args.end(), {option, value});
  }
  return args;
}

// The tool mixing the inputs of writeInputs into `out` with kMixArgs, `extra` and seed 42 unless
// `extra` gives another.
ChildRun mix(const TempDir& dir, const std::string& out, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"mix", "--out", out};
  args.insert(args.end(), kMixArgs.begin(), kMixArgs.end());
  args.insert(args.end(), extra.begin(), extra.end());
  return runTool(dir.path(), withDefault(args, "--seed", "42"));
}

struct Measured {
  std::string key;
  std::string snr;
  double db = 0.0;
  double start = 0.0;  // event times x rate, as the manifest gives them
  double end = 0.0;
  long first = 0;  // where the extracted clip is non-zero
  long end_found = 0;
};

std::vector<Measured> measure(const TempDir& dir, const std::string& out,
                              const std::string& rule = "active-rms") {
  tv::test::ChildSetup setup;
  setup.cwd = dir.path();
  setup.time_limit_s = tv::test::kToolTimeLimitS;
  const ChildRun run = tv::test::runChild(
      {TV_PYTHON3, TV_SOURCE_DIR "/tests/mix/measure_mix.py", out, "bg", rule}, setup);
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<Measured> rows;
  std::istringstream lines(run.out);
  Measured row;
  std::string db;
  while (lines >> row.key >> row.snr >> db >> row.start >> row.end >> row.first >> row.end_found) {
    row.db = std::stod(db);
    rows.push_back(row);
  }
  return rows;
}

json manifestOf(const TempDir& dir, const std::string& out) {
  return json::parse(readFile(dir / out / "manifest.json"));
}

// The manifest's entries by key.
std::map<std::string, json> entriesByKey(const json& manifest) {
  std::map<std::string, json> entries;
  for (const json& entry : manifest["files"]) entries[entry["wav"].get<std::string>()] = entry;
  return entries;
}

// ---- What a mix holds ---------------------------------------------------------------------

TEST(CliMix, EveryClipSitsAtItsSnrAndItsEventsAreExactToTheSample) {
  TempDir dir;
  writeInputs(dir);
  const ChildRun run = mix(dir, "out", {"--negatives", "0.002"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(tv::test::namesIn(dir / "out"),
            (std::vector<std::string>{"-5", "0", "10", "clean", "manifest.json", "negatives"}));
  const std::vector<Measured> rows = measure(dir, "out");
  // Three clips placed three times each, in four levels.
  ASSERT_EQ(rows.size(), 36u);
  for (const Measured& row : rows) {
    SCOPED_TRACE(row.key + " at " + std::to_string(row.start));
    if (row.snr != "clean") {
      EXPECT_NEAR(row.db, std::stod(row.snr), 0.01);
    }
    // Event times are whole samples.
    EXPECT_NEAR(row.start, std::round(row.start), 1e-6);
    EXPECT_NEAR(row.end, std::round(row.end), 1e-6);
  }
  // The 16 kHz cos bursts start and end on a peak: their spans are found in the file exactly.
  const json manifest = manifestOf(dir, "out");
  std::size_t word_events = 0;
  for (const json& entry : manifest["files"]) {
    for (const json& event : entry["events"]) {
      if (event.value("label", "") != "word") continue;
      ++word_events;
      const auto start = std::lround(event["start"].get<double>() * 16000);
      bool found = false;
      for (const Measured& row : rows) {
        if (row.key != entry["wav"] || std::lround(row.start) != start) continue;
        found = true;
        EXPECT_EQ(row.first, start) << row.key;
        EXPECT_EQ(row.end_found, std::lround(row.end)) << row.key;
      }
      EXPECT_TRUE(found) << entry["wav"];
    }
  }
  EXPECT_EQ(word_events, 24u);  // two word clips, three times each, four levels
  EXPECT_EQ(manifest["mix"]["seed"], 42);
  EXPECT_EQ(manifest["mix"]["rule"], "active-rms");
  EXPECT_EQ(manifest["mix"]["min_gap_s"], 0.5);
}

TEST(CliMix, LevelsShareNamesBackgroundsAndPlacements) {
  TempDir dir;
  writeInputs(dir);
  ASSERT_EQ(mix(dir, "out").status, 0);
  const std::map<std::string, json> entries = entriesByKey(manifestOf(dir, "out"));
  const std::vector<std::string> names = tv::test::namesIn(dir / "out/10");
  EXPECT_EQ(names.size(), 3u);  // nine placements, at most three a file
  for (const std::string level : {"0", "-5", "clean"}) {
    EXPECT_EQ(tv::test::namesIn(dir / "out" / level), names);
    for (const std::string& name : names) {
      SCOPED_TRACE(level + "/" + name);
      const json& here = entries.at(level + "/" + name);
      const json& there = entries.at("10/" + name);
      EXPECT_EQ(here["events"], there["events"]);
      EXPECT_EQ(here["tags"]["background"], there["tags"]["background"]);
      EXPECT_EQ(here["tags"]["background_offset_s"], there["tags"]["background_offset_s"]);
      EXPECT_EQ(here["tags"]["clips"], there["tags"]["clips"]);
      EXPECT_EQ(here["tags"]["snr"], level);
    }
  }
  // Events keep at least --min-gap between clips (the active spans lie within the clips) and
  // --edge from the ends of the 5 s files.
  for (const auto& [key, entry] : entries) {
    double previous_end = 0.3 - 0.5;
    for (const json& event : entry["events"]) {
      EXPECT_GE(event["start"].get<double>() - previous_end, 0.5 - 1e-9) << key;
      previous_end = event["end"].get<double>();
    }
    EXPECT_LE(previous_end, 5.0 - 0.3) << key;
  }
}

TEST(CliMix, SameSeedGivesTheSameBytesForAnyJobsAndAnotherSeedDoesNot) {
  TempDir dir;
  writeInputs(dir);
  writeRir(dir);
  ASSERT_EQ(mix(dir, "one", {"--jobs", "1", "--rir", "rir", "--negatives", "0.001"}).status, 0);
  ASSERT_EQ(mix(dir, "three", {"--jobs", "3", "--rir", "rir", "--negatives", "0.001"}).status, 0);
  ASSERT_EQ(mix(dir, "other", {"--seed", "43", "--rir", "rir", "--negatives", "0.001"}).status, 0);
  std::size_t compared = 0;
  bool any_differs = false;
  for (const auto& file : fs::recursive_directory_iterator(dir / "one")) {
    if (!file.is_regular_file()) continue;
    const fs::path relative = file.path().lexically_relative(dir / "one");
    EXPECT_EQ(readFile(file.path()), readFile(dir / "three" / relative)) << relative;
    if (fs::exists(dir / "other" / relative)) {
      any_differs |= readFile(file.path()) != readFile(dir / "other" / relative);
    }
    ++compared;
  }
  EXPECT_EQ(compared, 3u * 4u + 1u + 1u);  // 3 files in 4 levels, one negative, the manifest
  EXPECT_TRUE(any_differs);
}

TEST(CliMix, RoomResponsesAndThePeakFrameRuleKeepTheSnr) {
  TempDir dir;
  writeInputs(dir);
  writeRir(dir);
  ASSERT_EQ(mix(dir, "rir_out", {"--rir", "rir"}).status, 0);
  ASSERT_EQ(mix(dir, "frame_out", {"--snr-rule", "peak-frame"}).status, 0);
  for (const auto& [out, rule] : std::vector<std::pair<std::string, std::string>>{
           {"rir_out", "active-rms"}, {"frame_out", "peak-frame"}}) {
    SCOPED_TRACE(out);
    const std::vector<Measured> rows = measure(dir, out, rule);
    EXPECT_EQ(rows.size(), 36u);
    for (const Measured& row : rows) {
      if (row.snr != "clean") {
        EXPECT_NEAR(row.db, std::stod(row.snr), 0.01) << row.key;
      }
    }
  }
  const json manifest = manifestOf(dir, "rir_out");
  // One response for every event, in the tags as in the events.
  const json& first = manifest["files"][0];
  EXPECT_EQ(first["events"][0]["rir"], "small_room.wav");
  EXPECT_EQ(first["tags"]["rirs"], "small_room.wav,small_room.wav,small_room.wav");
  EXPECT_EQ(manifestOf(dir, "frame_out")["mix"]["rule"], "peak-frame");
}

TEST(CliMix, ClippingIsFixedAndTaggedOrRefused) {
  TempDir dir;
  writePcm(dir / "bg/loud.wav", noise(16000 * 4, 0.5, 1.0, 3), 16000);
  writePcm(dir / "clips/word/one.wav", cosBurst(100, 400, 100, 0.3), 16000);
  const std::vector<std::string> args = {"mix", "--clips", "clips", "--backgrounds", "bg", "--snr",
                                         "20",  "--seed",  "1"};
  std::vector<std::string> fixed = args;
  fixed.insert(fixed.end(), {"--out", "out"});
  const ChildRun run = runTool(dir.path(), fixed);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(contains(run.out, "note: 20/mix_0000.wav scaled by -")) << run.out;
  const json tags = manifestOf(dir, "out")["files"][0]["tags"];
  EXPECT_LT(std::stod(tags["clip_fix_db"].get<std::string>()), 0.0);
  for (const Measured& row : measure(dir, "out")) EXPECT_NEAR(row.db, 20.0, 0.01);

  std::vector<std::string> refused = args;
  refused.insert(refused.end(), {"--out", "refused", "--no-clip-fix"});
  const ChildRun refusal = runTool(dir.path(), refused);
  EXPECT_EQ(refusal.status, 66);
  EXPECT_TRUE(contains(refusal.err, "tv-replay: 20/mix_0000.wav: the mix would clip"))
      << refusal.err;
  // Neither the refused OUT nor its staging directory is left; the first mix stays.
  EXPECT_EQ(tv::test::namesIn(dir.path()), (std::vector<std::string>{"bg", "clips", "out"}));
}

// ---- Round trip ------------------------------------------------------------------------------

// One burst cut from each of the demo's recordings with bursts (0.45 s to 0.70 s: its first burst
// and a little noise around it), at 16 kHz, labelled by the recording's top folder.
void writeDemoClips(const TempDir& dir) {
  ASSERT_EQ(runTool(dir.path(), {"demo", "demo"}).status, 0);
  const std::vector<std::string> recordings = {
      "doorbell/front_door_2.wav", "doorbell/back_door_1.wav", "alarm/kitchen/smoke_4.wav",
      "alarm/garage/beeps_3.wav"};
  for (const std::string& recording : recordings) {
    tv::ReplayConfig cfg;
    cfg.target_rate = 16000;
    tv::ReplayResult result;
    std::vector<float> samples;
    ASSERT_TRUE(tv::loadAndPrepare(dir / "demo" / recording, cfg, result, samples)) << recording;
    std::vector<double> cut(samples.begin() + 7200, samples.begin() + 11200);
    const std::string label = recording.substr(0, recording.find('/'));
    writePcm(dir / "clips" / label / fs::path(recording).filename(), cut, 16000);
  }
}

// The miss rate of each "snr" group of an evaluation report.
std::map<std::string, double> missRateBySnr(const json& report) {
  std::map<std::string, double> rates;
  for (const json& row : report["groups"]) {
    rates[row["group"]["snr"].get<std::string>()] = row["miss_rate"].get<double>();
  }
  return rates;
}

TEST(CliMix, RunGroupedBySnrMissesMoreAsTheSnrFalls) {
  TempDir dir;
  writeDemoClips(dir);
  // Two minutes of white noise at about -35 dBFS RMS, louder than the demo's own -40 dBFS.
  writePcm(dir / "bg/white.wav", noise(16000 * 120, 0.03, 1.0, 9), 16000);
  const ChildRun mixed =
      runTool(dir.path(), {"mix", "--clips", "clips", "--backgrounds", "bg", "--out", "set",
                           "--snr", "20,10,6,3,0,-5,clean", "--seed", "3", "--length", "30",
                           "--repeat", "10", "--min-gap", "1"});
  ASSERT_EQ(mixed.status, 0) << mixed.err;
  // Any status: misses fail the run's verdicts, which is what is measured here.
  const ChildRun run =
      runTool(dir.path(), {"run", "set", "--manifest", "set/manifest.json", "--group-by", "snr",
                           "--eval-report", "eval.json", "-q"});
  ASSERT_TRUE(run.status == 0 || run.status == 1) << run.err;
  const std::map<std::string, double> rates =
      missRateBySnr(json::parse(readFile(dir / "eval.json")));
  // From the cleanest level down; "clean" (no background) comes first.
  const std::vector<std::string> levels = {"clean", "20", "10", "6", "3", "0", "-5"};
  ASSERT_EQ(rates.size(), levels.size());
  for (std::size_t k = 1; k < levels.size(); ++k) {
    SCOPED_TRACE(levels[k - 1] + " -> " + levels[k]);
    EXPECT_LE(rates.at(levels[k - 1]), rates.at(levels[k]));
  }
  // Not flat: every burst is caught without noise, and none at -5 dB.
  EXPECT_EQ(rates.at("clean"), 0.0);
  EXPECT_EQ(rates.at("-5"), 1.0);
}

// ---- Refusals ------------------------------------------------------------------------------

TEST(CliMix, BadInputsAreRefusedNamingTheFileAndLeaveNothingBehind) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> make;
    std::vector<std::string> extra;
    int status;
    std::string message;
  };
  const auto good_bg = [](const TempDir& dir) {
    writePcm(dir / "bg/a.wav", noise(16000 * 3, 0.1, 1.0, 1), 16000);
  };
  const auto good_clip = [](const TempDir& dir) {
    writePcm(dir / "clips/word/one.wav", cosBurst(10, 100, 10, 0.3), 16000);
  };
  const auto good_inputs = [&](const TempDir& dir) {
    good_bg(dir);
    good_clip(dir);
  };
  const std::vector<Case> cases = {
      {"clip longer than the background",
       [&](const TempDir& dir) {
         good_bg(dir);
         writePcm(dir / "clips/word/long.wav", cosBurst(0, 8000, 0, 0.3), 16000);
       },
       {},
       66,
       "clips/word/long.wav: is longer (4.000 s) than background a.wav leaves room for (3.000 s "
       "less 2 x --edge 1.000 s)"},
      {"silent background under a clip",
       [&](const TempDir& dir) {
         writePcm(dir / "bg/quiet.wav", std::vector<double>(16000 * 3, 0.0), 16000);
         good_clip(dir);
       },
       {},
       66,
       "bg/quiet.wav: is silent under clip word/one.wav"},
      {"silent clip",
       [&](const TempDir& dir) {
         good_bg(dir);
         writePcm(dir / "clips/word/hush.wav", std::vector<double>(1000, 0.0), 16000);
       },
       {},
       66,
       "clips/word/hush.wav: is a silent clip"},
      {"no clips",
       [&](const TempDir& dir) {
         good_bg(dir);
         fs::create_directories(dir / "clips");
       },
       {},
       66,
       "no .wav files under --clips clips"},
      {"unreadable clip",
       [&](const TempDir& dir) {
         good_bg(dir);
         tv::test::writeFile(dir / "clips/word/broken.wav", std::string("not a wav file"));
       },
       {},
       66,
       "clips/word/broken.wav: "},
      {"background shorter than --length",
       good_inputs,
       {"--length", "10"},
       66,
       "bg/a.wav: is shorter (3.000 s) than --length 10.000 s"},
      {"bad level",
       good_inputs,
       {"--snr", "10,x"},
       64,
       "--snr item \"x\" is neither a number of dB nor \"clean\""},
      {"repeated level", good_inputs, {"--snr", "10,10"}, 64, "--snr repeats \"10\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.make(dir);
    std::vector<std::string> args = {"mix", "--clips", "clips", "--backgrounds", "bg", "--out",
                                     "out", "--seed",  "5"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ChildRun run = runTool(dir.path(), withDefault(args, "--snr", "0"));
    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE(contains(run.err, c.message)) << run.err;
    // Neither OUT nor a staging directory is left.
    for (const std::string& name : tv::test::namesIn(dir.path())) {
      EXPECT_TRUE(name == "bg" || name == "clips") << name;
    }
  }
}

TEST(CliMix, OutMustBeNewOrEmpty) {
  TempDir dir;
  writeInputs(dir);
  tv::test::writeFile(dir / "out/keep.txt", std::string("mine"));
  const ChildRun run = mix(dir, "out");
  EXPECT_EQ(run.status, 74);
  EXPECT_TRUE(contains(run.err, "out is not an empty directory")) << run.err;
  EXPECT_EQ(readFile(dir / "out/keep.txt"), "mine");
  fs::create_directories(dir / "empty");
  EXPECT_EQ(mix(dir, "empty").status, 0);
}

}  // namespace
