/*
 * Tests DetectorPlugin against an energy plug-in built with the project and crafted plug-ins in
 * the test plug-in directory. First-ABI cases compare confidences bit for bit with
 * BlockEnergyDetector. They check each load failure's kind and its one-line message, and that
 * refused arguments surface only at create. Live-instance counts, read by probing the loaded
 * library with RTLD_NOLOAD, show that components outlive the DetectorPlugin and that the last one
 * unloads the library. Second-ABI cases check the plug-in's self-description, its rate refusal,
 * the per-file calls and detections at sample times, then how detectionTriggers validates and
 * orders detections.
 */
#include "detectors/plugin_loader.h"

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "detectors/file_detector.h"
#include "detectors/reference.h"
#include "tests/support/test_support.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

// Taken from a build-time macro; every crafted plug-in path below is joined onto it.
const fs::path kPluginDir = TV_TEST_PLUGIN_DIR;

// Blocks that reach every branch of the energy math: silence, a quiet and a loud sine, full
// scale, a length that is not a multiple of four (the remainder lane), a single sample.
std::vector<std::vector<float>> energyBlocks() {
  std::vector<std::vector<float>> blocks;
  // Five blocks of 480 samples, with the sine advancing 0.05 rad per sample; index 3 (amplitude
  // 0.3) is the loud sine the mapping test uses.
  for (const float amplitude : {0.0f, 0.0005f, 0.02f, 0.3f, 1.0f}) {
    std::vector<float> block(480);
    for (std::size_t i = 0; i < block.size(); ++i) {
      block[i] = amplitude * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    }
    blocks.push_back(block);
  }
  // 479 = 4 * 119 + 3, so three samples are left for the remainder lane.
  blocks.push_back(std::vector<float>(479, 0.25f));
  blocks.push_back(std::vector<float>{-0.5f});
  return blocks;
}

// Bit patterns, so that a difference in the last bit (or -0 against 0) fails.
std::uint32_t bitsOf(float value) {
  std::uint32_t bits = 0;
  // memcpy is the defined way to read a float's bits; comparing the integers makes -0.0f and 0.0f
  // differ, which == on floats would not.
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Both sides see the same block sequence in the same order, so any state kept between blocks would
// also have to match.
TEST(DetectorPluginTest, ExamplePluginMatchesTheBuiltInDetectorToTheBit) {
  struct Case {
    std::string args;
    EnergySettings settings;
  };
  // Empty arguments must give the defaults (-60, 0). The second case pads with spaces and a tab,
  // so the plug-in must split on any whitespace and parse to exactly these settings.
  const std::vector<Case> cases = {{"", {-60.0, 0.0}},
                                   {"  --floor-db -30\t--ceiling-db -10 ", {-30.0, -10.0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE("args '" + c.args + "'");
    const DetectorPlugin plugin = DetectorPlugin::load(TV_ENERGY_PLUGIN, c.args);
    // The energy plug-in exports no trigger functions, so create gives a detector with a null
    // state machine.
    EXPECT_FALSE(plugin.hasTriggerStateMachine());
    const PluginComponents components = plugin.create();
    ASSERT_NE(components.detector, nullptr);
    EXPECT_EQ(components.state_machine, nullptr);
    BlockEnergyDetector builtin(c.settings);
    for (const std::vector<float>& block : energyBlocks()) {
      SCOPED_TRACE("block of " + std::to_string(block.size()));
      const float expected = builtin.processBlock(block.data(), block.size()).confidence;
      EXPECT_EQ(bitsOf(components.detector->processBlock(block.data(), block.size()).confidence),
                bitsOf(expected));
    }
  }
}

// The values the loud sine gives with the defaults, written out: its RMS is about 0.3/sqrt(2),
// -13.5 dBFS, so (60 - 13.5) / 60 = 0.775; silence is 0, full scale is 1.
TEST(DetectorPluginTest, ExamplePluginConfidencesAreTheEnergyMapping) {
  // The DetectorPlugin is a temporary that dies at the end of this statement, so the components
  // must stay usable without it.
  const PluginComponents components = DetectorPlugin::load(TV_ENERGY_PLUGIN, "").create();
  const std::vector<std::vector<float>> blocks = energyBlocks();
  EXPECT_EQ(components.detector->processBlock(blocks[0].data(), 480).confidence, 0.0f);
  // The tolerance covers RMS over 480 samples being only close to 0.3/sqrt(2): 24 rad is not a
  // whole number of periods.
  EXPECT_NEAR(components.detector->processBlock(blocks[3].data(), 480).confidence, 0.775f, 0.002f);
  const std::vector<float> full(480, 1.0f);
  EXPECT_EQ(components.detector->processBlock(full.data(), 480).confidence, 1.0f);
}

TEST(DetectorPluginTest, UnusablePluginsAreRefusedNamingThePluginAndTheReason) {
  test::TempDir dir;
  // The file exists and is large enough to open, so the loader fails on its contents rather than
  // on a missing path.
  test::writeFile(dir.path() / "not_a_library.so", std::string(4096, 'x'));
  struct Case {
    fs::path path;
    PluginErrorKind kind;
    std::string reason;  // what the message says after "detector plug-in '<path>': "
  };
  // Each reason is searched for after the prefix, not matched whole, so text the system loader
  // adds around it is allowed.
  const std::vector<Case> cases = {
      {dir.path() / "missing.so", PluginErrorKind::kCannotLoad, "No such file or directory"},
      {dir.path() / "not_a_library.so", PluginErrorKind::kCannotLoad, "invalid ELF header"},
      {kPluginDir / "test_plugin_no_process.so", PluginErrorKind::kMissingSymbol,
       "does not export tv_detector_process"},
      // tv_trigger_create alone: the first of the set it lacks is named
      {kPluginDir / "test_plugin_partial.so", PluginErrorKind::kMissingSymbol,
       "does not export tv_trigger_update"},
      {kPluginDir / "test_plugin_abi3.so", PluginErrorKind::kAbiMismatch,
       "ABI version 3, this tool speaks 1 and 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    try {
      // load alone must throw for every case here; create is never reached.
      DetectorPlugin::load(c.path, "");
      ADD_FAILURE() << "loaded";
    } catch (const PluginError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      const std::string message = e.what();
      const std::string prefix = "detector plug-in '" + c.path.string() + "': ";
      // The prefix is compared exactly, quoting the path as it was given.
      EXPECT_EQ(message.substr(0, prefix.size()), prefix) << message;
      EXPECT_NE(message.find(c.reason, prefix.size()), std::string::npos) << message;
      // Messages must fit on one line even when the system loader's text is embedded.
      EXPECT_EQ(message.find('\n'), std::string::npos) << "one line";
    }
  }
}

// A name without a slash would make dlopen search the library path; the only copy lives in the
// current directory, so success shows the loader resolves the name there.
TEST(DetectorPluginTest, ABareFileNameMeansTheCurrentDirectoryNotTheLibraryPath) {
  test::TempDir dir;
  const fs::path before = fs::current_path();
  fs::copy_file(kPluginDir / "test_plugin_good.so", dir.path() / "here.so");
  fs::current_path(dir.path());
  EXPECT_NO_THROW(DetectorPlugin::load("here.so", "").create());
  // The working directory is restored; EXPECT_NO_THROW does not leave the test early, so this line
  // always runs.
  fs::current_path(before);
}

// Arguments are passed through at load and judged only by the plug-in's create functions; the
// message names which create refused them.
TEST(DetectorPluginTest, RefusedArgumentsFailCreateWithThePluginsReason) {
  struct Case {
    fs::path path;
    std::string args;
    std::string message_end;
  };
  // The third case checks only the tail after "refused:", so nothing is asserted about how the
  // arguments are quoted before it.
  const std::vector<Case> cases = {
      {TV_ENERGY_PLUGIN, "--floor-db",
       "detector arguments '--floor-db' refused: --floor-db needs a number"},
      {TV_ENERGY_PLUGIN, "--gain 3",
       "detector arguments '--gain 3' refused: unknown argument '--gain'"},
      {TV_ENERGY_PLUGIN, "--floor-db 0", "refused: --floor-db must be below --ceiling-db"},
      {kPluginDir / "test_plugin_trigger.so", "fail",
       "detector arguments 'fail' refused: told to fail"},
      {kPluginDir / "test_plugin_trigger.so", "fail-trigger",
       "state machine arguments 'fail-trigger' refused: trigger told to fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const DetectorPlugin plugin = DetectorPlugin::load(c.path, c.args);  // loading checks no args
    try {
      plugin.create();
      ADD_FAILURE() << "created";
    } catch (const PluginError& e) {
      EXPECT_EQ(e.kind(), PluginErrorKind::kCreateFailed);
      const std::string message = e.what();
      ASSERT_GE(message.size(), c.message_end.size()) << message;
      // The message is compared from its end, since its start names the plug-in path, which
      // differs per case.
      EXPECT_EQ(message.substr(message.size() - c.message_end.size()), c.message_end);
    }
  }
}

// The crafted plug-in counts its live instances; it stays loaded while this test holds a handle.
int liveInstances() {
  // Returns the library's live-instance count, or -1 when it is not loaded.
  const fs::path path = kPluginDir / "test_plugin_trigger.so";
  // RTLD_NOLOAD only finds a library that is already loaded. Anything else yields null, so this
  // probe can never load it itself.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return -1;
  auto live = reinterpret_cast<int (*)()>(dlsym(handle, "test_plugin_live"));
  const int count = live();
  // The probe's dlopen raised the reference count; this dlclose drops it, so the probe never keeps
  // the library alive.
  dlclose(handle);
  return count;
}

TEST(DetectorPluginTest, EachCreateGivesAnIndependentPairThatOutlivesThePluginObject) {
  PluginComponents first;
  PluginComponents second;
  {
    const DetectorPlugin plugin =
        DetectorPlugin::load(kPluginDir / "test_plugin_trigger.so", "fail-trigger");
    EXPECT_TRUE(plugin.hasTriggerStateMachine());
    // With "fail-trigger" the detector is created and then the state machine refuses, so create
    // must throw.
    EXPECT_THROW(plugin.create(), PluginError);
    // A count of 0 shows create destroyed the detector it had already made before throwing.
    EXPECT_EQ(liveInstances(), 0) << "the detector made before the state machine failed is gone";
  }
  {
    const DetectorPlugin plugin = DetectorPlugin::load(kPluginDir / "test_plugin_trigger.so", "");
    first = plugin.create();
    second = plugin.create();
  }
  // Four is two detectors plus two state machines, all alive after their DetectorPlugin has gone.
  EXPECT_EQ(liveInstances(), 4);
  const float loud = 0.75f;
  const float quiet = 0.25f;
  // The plug-in object is gone, its components still call into the library.
  EXPECT_EQ(first.detector->processBlock(&loud, 1).confidence, 0.75f);
  // The crafted state machine reports 3 while the last confidence is at least 0.5, otherwise 0, so
  // the two pairs must diverge here.
  first.state_machine->update(0.75f, 10);
  second.state_machine->update(0.25f, 10);
  EXPECT_EQ(first.state_machine->currentState(), 3);
  EXPECT_EQ(second.state_machine->currentState(), 0);
  // reset clears the first pair only; the second pair's detector still answers below.
  first.state_machine->reset();
  EXPECT_EQ(first.state_machine->currentState(), 0);
  EXPECT_EQ(second.detector->processBlock(&quiet, 1).confidence, 0.25f);
  // Destroying the first pair drops the count from 4 to 2 while the second pair keeps the library
  // loaded.
  first = {};
  EXPECT_EQ(liveInstances(), 2);
  second = {};
  // With no component left the library is unloaded, so the RTLD_NOLOAD probe finds nothing and
  // returns -1.
  EXPECT_EQ(liveInstances(), -1) << "the last component unloads the library";
}

// ---- The second ABI ----------------------------------------------------------------------------

const fs::path kV2Plugin = kPluginDir / "test_plugin_v2.so";

// What the crafted plug-in of the second ABI was last passed (it stays loaded while the caller
// holds a component).
struct SeenByPlugin {
  // Sample rate passed to create.
  std::uint32_t rate = 0;
  // Block size passed to create, which the host fills in itself since create(16000) names no block
  // size.
  std::uint32_t block = 0;
  // File name passed to file_begin.
  std::string name;
  // Duration passed to file_begin.
  double duration = 0.0;
};

// Reads what the v2 plug-in last saw, or a default SeenByPlugin when the library is not loaded.
SeenByPlugin seenByV2Plugin() {
  void* handle = dlopen(kV2Plugin.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return {};
  auto seen = reinterpret_cast<void (*)(std::uint32_t*, std::uint32_t*, const char**, double*)>(
      dlsym(handle, "test_plugin_v2_seen"));
  SeenByPlugin result;
  const char* name = nullptr;
  seen(&result.rate, &result.block, &name, &result.duration);
  // The name points into the plug-in's static buffer, so it is copied before dlclose.
  result.name = name;
  dlclose(handle);
  return result;
}

// Two blocks: the first rises to 0.75 at its sample 100, the second to 0.5 at its sample 7.
std::vector<std::vector<float>> twoRisingBlocks() {
  // Both blocks are silent apart from one rising sample each, so each block's confidence, its
  // first sample, is 0.
  std::vector<std::vector<float>> blocks(2, std::vector<float>(480, 0.0f));
  blocks[0][100] = 0.75f;
  blocks[1][7] = 0.5f;
  return blocks;
}

TEST(DetectorPluginV2Test, DescribesItselfIsToldTheRateAndTheFileAndReportsItsOwnTimes) {
  const DetectorPlugin plugin = DetectorPlugin::load(kV2Plugin, "");
  EXPECT_EQ(plugin.abiVersion(), 2u);
  EXPECT_EQ(plugin.info().name, "test-v2");
  EXPECT_EQ(plugin.info().version, "0.1 (crafted)");
  EXPECT_EQ(plugin.info().rates, (std::vector<std::uint32_t>{16000, 48000}));
  EXPECT_TRUE(plugin.info().reports_detections);

  // 16000 is one of the two rates the plug-in lists, so create accepts it.
  const PluginComponents components = plugin.create(16000);
  auto* files = dynamic_cast<FileAwareDetector*>(components.detector.get());
  ASSERT_NE(files, nullptr);
  // Equal addresses show the detector hands out the plug-in's own info object rather than a copy.
  EXPECT_EQ(&files->info(), &plugin.info());
  files->beginFile("a/b.wav", 2.5);
  const SeenByPlugin seen = seenByV2Plugin();
  EXPECT_EQ(seen.rate, 16000u);
  EXPECT_EQ(seen.block, 480u);
  EXPECT_EQ(seen.name, "a/b.wav");
  EXPECT_EQ(seen.duration, 2.5);

  for (const std::vector<float>& block : twoRisingBlocks()) {
    // Confidences stay 0 because each block starts with a 0 sample; the rises show up only as
    // detections.
    EXPECT_EQ(components.detector->processBlock(block.data(), block.size()).confidence, 0.0f);
  }
  // Sample 100 and sample 480 + 7 at 16 kHz: 0.00625 s and 0.0304375 s, not block starts.
  const std::vector<Detection> reported = files->takeDetections();
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_EQ(reported[0].t_s, 100.0 / 16000.0);
  EXPECT_EQ(reported[0].score, 0.75f);
  EXPECT_EQ(reported[1].t_s, 487.0 / 16000.0);
  EXPECT_EQ(reported[1].score, 0.5f);
  // Without "late" nothing is held, so the file end reports nothing more.
  files->endFile();
  EXPECT_TRUE(files->takeDetections().empty()) << "each detection is taken once";
}

TEST(DetectorPluginV2Test, DetectionsReportedAtTheFilesEndBecomeTriggersInTimeOrder) {
  // "late" holds every detection until file_end; at 48000 Hz the times become 100/48000 and
  // 487/48000.
  const PluginComponents components = DetectorPlugin::load(kV2Plugin, "late").create(48000);
  auto& files = dynamic_cast<FileAwareDetector&>(*components.detector);
  // An empty name is accepted. 0.02 s is 960 samples at 48 kHz, so both detections lie inside the
  // file.
  files.beginFile("", 0.02);
  for (const std::vector<float>& block : twoRisingBlocks()) {
    components.detector->processBlock(block.data(), block.size());
  }
  EXPECT_TRUE(files.takeDetections().empty()) << "held until the end";
  files.endFile();
  const std::vector<Detection> reported = files.takeDetections();
  ASSERT_EQ(reported.size(), 2u);
  // The plug-in reports its held detections in reverse, so 487 comes first.
  EXPECT_EQ(reported[0].t_s, 487.0 / 48000.0) << "the plug-in reports the newest first";

  // detectionTriggers sorts by time, putting sample 100 first, and marks each trigger "Triggered".
  const std::vector<TriggerEvent> triggers = detectionTriggers(reported, 0.02);
  ASSERT_EQ(triggers.size(), 2u);
  EXPECT_EQ(triggers[0].t_s, 100.0 / 48000.0);
  EXPECT_EQ(triggers[0].confidence, 0.75f);
  EXPECT_EQ(triggers[0].state, "Triggered");
  EXPECT_EQ(triggers[1].t_s, 487.0 / 48000.0);
  EXPECT_EQ(triggers[1].confidence, 0.5f);
}

TEST(DetectorPluginV2Test, ARateThePluginDoesNotListIsRefusedBeforeCreateNamingTheRate) {
  const DetectorPlugin plugin = DetectorPlugin::load(kV2Plugin, "");
  // create without a rate uses 48000, which the plug-in lists.
  EXPECT_NO_THROW(plugin.create()) << "48000 Hz, the default, is listed";
  try {
    plugin.create(44100);
    ADD_FAILURE() << "created";
  } catch (const PluginError& e) {
    EXPECT_EQ(e.kind(), PluginErrorKind::kRateRefused);
    // The refusal names the asked rate and lists the accepted ones in the plug-in's own order.
    EXPECT_EQ(std::string(e.what()), "detector plug-in '" + kV2Plugin.string() +
                                         "': does not accept 44100 Hz (it accepts 16000 Hz, "
                                         "48000 Hz)");
  }
  // A listed rate does not save a create that the plug-in itself refuses.
  EXPECT_THROW(DetectorPlugin::load(kV2Plugin, "fail").create(16000), PluginError);
}

TEST(DetectorPluginV2Test, APluginOfTheFirstAbiKnowsNoFilesAndReportsNothing) {
  const DetectorPlugin plugin = DetectorPlugin::load(kPluginDir / "test_plugin_good.so", "");
  EXPECT_EQ(plugin.abiVersion(), 1u);
  EXPECT_EQ(plugin.info().name, "");
  EXPECT_FALSE(plugin.info().reports_detections);
  // A first-ABI plug-in describes no rates, and an empty list refuses no rate, 12345 included.
  EXPECT_FALSE(rateRefusal(plugin.info(), 12345).has_value()) << "any rate";
  const PluginComponents components = plugin.create(12345);
  // The reference dynamic_cast would throw std::bad_cast if first-ABI detectors were not
  // file-aware too.
  auto& files = dynamic_cast<FileAwareDetector&>(*components.detector);
  files.beginFile("x.wav", 1.0);
  const float loud = 0.75f;
  EXPECT_EQ(components.detector->processBlock(&loud, 1).confidence, 0.75f);
  files.endFile();
  // First-ABI plug-ins cannot report, so file calls leave nothing to take.
  EXPECT_TRUE(files.takeDetections().empty());
}

TEST(DetectionTriggersTest, DetectionsNoReplayCanTakeAreRefusedNamingWhy) {
  const double nan = std::nan("");
  struct Case {
    Detection detection;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{nan, 1.0f}, "detection with a time of nan and a score of 1: both must be finite"},
      {{0.5, static_cast<float>(INFINITY)}, "detection with a time of 0.5 and a score of inf"},
      {{-0.001, 1.0f}, "detection at t=-0.001 s lies outside the file (0 .. 2.000 s)"},
      {{2.0005, 1.0f}, "detection at t=2.001 s lies outside the file (0 .. 2.000 s)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      // A valid detection comes first, so the bad one is refused even when it is not at the front.
      detectionTriggers({{1.0, 0.5f}, c.detection}, 2.0);
      ADD_FAILURE() << "taken";
    } catch (const DetectionError& e) {
      // Only the start is compared, so the message may go on to say more.
      EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message);
    }
  }
  // The file's very start and end are inside it; equal times keep the order reported.
  const std::vector<TriggerEvent> edges =
      detectionTriggers({{2.0, 0.1f}, {0.0, 0.2f}, {2.0, 0.3f}}, 2.0);
  ASSERT_EQ(edges.size(), 3u);
  EXPECT_EQ(edges[0].confidence, 0.2f);
  EXPECT_EQ(edges[1].confidence, 0.1f);
  EXPECT_EQ(edges[2].confidence, 0.3f);
}

}  // namespace
}  // namespace tv
