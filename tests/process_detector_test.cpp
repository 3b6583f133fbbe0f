/*
 * Tests ProcessDetector, which runs a detector as a child process and exchanges a binary protocol
 * with it over stdin and stdout, plus splitCommandLine and the protocol encoders and decoders. The
 * children are Python: the example energy script, checked bit for bit against BlockEnergyDetector
 * at several window sizes; an inline script that breaks the protocol in a chosen mode; and a
 * second-version script. Fault cases check that each message names the detector, the reason and
 * where it happened (the hello, a block with its time, or the file end), and that the child is
 * stopped afterwards. Protocol tests compare the library's bytes with hex written in
 * docs/detectors.md.
 */
#include "detectors/process_detector.h"

#include <signal.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "detectors/detail/detector_protocol.h"
#include "detectors/reference.h"
#include "tests/support/test_support.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

// May be empty when no interpreter was configured; the tests that need it call skipWithoutPython.
const std::string kPython = TV_PYTHON3;
const fs::path kExampleScript = fs::path(TV_SOURCE_DIR) / "examples" / "energy_detector.py";

// A child for the fault cases: speaks the protocol properly except where its mode says.
const char* const kScriptedChild = R"(
import struct, sys, time, os
mode = sys.argv[1]
i, o = sys.stdin.buffer, sys.stdout.buffer
def send(b):
    o.write(b); o.flush()
if mode == 'exit-at-hello': sys.exit(3)
if mode == 'stderr-flood':
    sys.stderr.buffer.write(b'x' * (32 << 20) + b'\nafter the flood\n\x1b[2J\rcleared\n')
    sys.stderr.flush()
i.read(20)
if mode == 'garbage-hello': send(b'NOTMAGIC'); i.read(); sys.exit(0)
if mode == 'version-3': send(b'TVDP' + struct.pack('<I', 3)); i.read(); sys.exit(0)
send(b'TVDP' + struct.pack('<I', 1))
print('hello from the child', file=sys.stderr, flush=True)
blocks = 0
while True:
    tag = i.read(1)
    if not tag: sys.exit(0)
    if tag == b'S':
        n, = struct.unpack('<I', i.read(4)); i.read(n + 8)
    elif tag == b'E':
        send(b'XXXX' if mode == 'bad-end' else b'TVDE')
    elif tag == b'B':
        n, = struct.unpack('<I', i.read(4)); i.read(4 * n)
        blocks += 1
        if blocks == 3 and mode == 'exit-at-block': sys.exit(0)
        if blocks == 3 and mode == 'short-answer': send(b'\0\0'); sys.exit(0)
        if blocks == 3 and mode == 'sleep-at-block': time.sleep(30)
        if blocks == 3 and mode == 'extra-answer': send(b'\0' * 8)
        if mode == 'nan': send(struct.pack('<f', float('nan'))); continue
        send(struct.pack('<f', 0.5))
)";

// The name "child" is what fault messages quote as detector 'child'; stderr lines are discarded
// unless a test replaces the callback.
ProcessDetectorOptions scriptedChild(const std::string& mode) {
  ProcessDetectorOptions options;
  options.argv = {kPython, "-c", kScriptedChild, mode};
  options.name = "child";
  // Long enough for a loaded machine to start Python; only the sleeping child ever reaches it.
  options.block_timeout = std::chrono::seconds(2);
  options.stderr_line = [](const std::string&) {};
  return options;
}

// A fixed-seed linear congruential generator, so every run gets the same samples.
std::vector<float> noise(std::size_t count, float amplitude) {
  std::vector<float> samples(count);
  std::uint32_t state = 12345;
  for (float& s : samples) {
    state = state * 1664525u + 1013904223u;
    // state >> 8 keeps 24 bits (0 .. 16777215); dividing by 8388608 gives 0 .. just under 2, and
    // subtracting 1 gives [-1, 1) before scaling.
    s = amplitude * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
  }
  return samples;
}

std::uint32_t bitsOf(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

void skipWithoutPython() {
  // Marks the test skipped when no interpreter path was configured.
  if (kPython.empty()) GTEST_SKIP() << "no python3 in /usr/bin";
}

TEST(SplitCommandLineTest, SplitsLikeAShellWithoutExpansions) {
  struct Case {
    std::string command;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"python3 my_detector.py --model m.onnx", {"python3", "my_detector.py", "--model", "m.onnx"}},
      {"  a\t b \n", {"a", "b"}},
      {"", {}},
      {"'a b' \"c d\"", {"a b", "c d"}},
      {"a'b'\"c\"", {"abc"}},                                  // quotes join with what touches them
      {"'' x", {"", "x"}},                                     // an empty quoted argument is kept
      {"'it\\'", {"it\\"}},                                    // no escapes inside single quotes
      {"\"say \\\"hi\\\" \\\\ \\n\"", {"say \"hi\" \\ \\n"}},  // only \" and \\ inside doubles
      {"a\\ b \\'c", {"a b", "'c"}},  // a backslash outside quotes takes the next char
      {"$HOME *.py ~ ;", {"$HOME", "*.py", "~", ";"}},  // nothing is expanded
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(splitCommandLine(c.command), c.args);
  }
  // An unclosed quote of either kind and a trailing backslash are all refused with
  // std::invalid_argument.
  for (const std::string bad : {"'open", "\"open", "trailing\\"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(splitCommandLine(bad), std::invalid_argument);
  }
}

TEST(ProcessDetectorTest, ExampleScriptMatchesTheBuiltInDetectorToTheBit) {
  skipWithoutPython();
  // 20 full blocks and a short one, levels from silence to loud.
  std::vector<float> samples = noise(480 * 20 + 123, 0.4f);
  // The first five blocks ramp up inside each block, from a factor of 0 to 479/4800 (about 0.1),
  // giving quiet levels.
  for (std::size_t i = 0; i < 480 * 5; ++i) samples[i] *= static_cast<float>(i % 480) / 4800.0f;
  // The seventh block is exact silence.
  std::fill(samples.begin() + 480 * 6, samples.begin() + 480 * 7, 0.0f);
  BlockEnergyDetector builtin(EnergySettings{});
  std::vector<std::uint32_t> expected;
  for (std::size_t start = 0; start < samples.size(); start += 480) {
    const std::uint64_t n = std::min<std::size_t>(480, samples.size() - start);
    expected.push_back(bitsOf(builtin.processBlock(samples.data() + start, n).confidence));
  }

  std::vector<std::string> lines;
  ProcessDetectorOptions options;
  options.argv = {kPython, kExampleScript.string()};
  options.stderr_line = [&lines](const std::string& line) { lines.push_back(line); };
  // Windows of 1, 4 and 64 cover lock-step, a few blocks in flight and more blocks in flight than
  // the file has.
  for (const std::uint32_t window : {1u, 4u, 64u}) {
    SCOPED_TRACE("window " + std::to_string(window));
    options.window_blocks = window;
    ProcessDetector detector(options);
    detector.beginFile("dir/a.wav", 0.21);
    std::vector<float> pipelined(expected.size());
    // One call covers all 21 blocks, so the output needs one slot per block.
    detector.processBlocks(samples.data(), samples.size(), pipelined.data());
    detector.endFile();
    // The second file goes through the same detector one block per call and must give the same
    // bits as the pipelined first file.
    detector.beginFile("dir/b.wav", 0.21);
    std::vector<std::uint32_t> one_by_one;
    for (std::size_t start = 0; start < samples.size(); start += 480) {
      const std::uint64_t n = std::min<std::size_t>(480, samples.size() - start);
      one_by_one.push_back(bitsOf(detector.processBlock(samples.data() + start, n).confidence));
    }
    detector.endFile();
    std::vector<std::uint32_t> pipelined_bits;
    for (const float c : pipelined) pipelined_bits.push_back(bitsOf(c));
    EXPECT_EQ(pipelined_bits, expected);
    EXPECT_EQ(one_by_one, expected);
  }
  ASSERT_FALSE(lines.empty());
  // The first line comes from the first run (window 1). With no name set, lines are prefixed
  // "python3".
  EXPECT_EQ(lines.front(), "python3: protocol 1, 48000 Hz, blocks of 480, window 1");
}

TEST(ProcessDetectorTest, FaultsNameTheDetectorTheReasonAndTheBlock) {
  skipWithoutPython();
  struct Case {
    std::string mode;
    std::string message;  // written out: the block counts from 0, 10 ms a block
    // By default all six blocks can be in flight.
    std::uint32_t window = 64;
    // With blocks in flight, when the surplus answer arrives decides which check sees it first
    // and at which block: a message starting with this is right too.
    std::string or_prefix = {};
  };
  const std::vector<Case> cases = {
      {"exit-at-hello", "detector 'child': closed its output (exited with status 3) at the hello"},
      {"garbage-hello", "detector 'child': answered with garbage (4e4f544d41474943) at the hello"},
      {"version-3",
       "detector 'child': speaks protocol version 3, this tool speaks 1 and 2 at the hello"},
      {"exit-at-block",
       "detector 'child': closed its output (exited with status 0) at block 2 (t=0.020 s) of "
       "'a.wav'"},
      {"short-answer",
       "detector 'child': closed its output within an answer (exited with status 0) at block 2 "
       "(t=0.020 s) of 'a.wav'"},
      {"sleep-at-block",
       "detector 'child': no answer within 2 s at block 2 (t=0.020 s) of 'a.wav'"},
      // In lock-step the extra bytes show at once; with all blocks in flight they are taken for
      // later answers, and the file end finds the child out of step.
      {"extra-answer",
       "detector 'child': answered more than it was asked (garbage on stdout?) at block 2 "
       "(t=0.020 s) of 'a.wav'",
       1},
      {"extra-answer",
       "detector 'child': is out of step: answered the file end with 0000003f at the end of "
       "'a.wav'",
       64, "detector 'child': answered more than it was asked (garbage on stdout?) at "},
      {"bad-end",
       "detector 'child': is out of step: answered the file end with 58585858 at the end "
       "of 'a.wav'"},
  };
  // Six blocks of 0.1. The child's faults fire on its third block, which the messages call block
  // 2, at t = 2 * 480 / 48000 = 0.020 s.
  const std::vector<float> samples(480 * 6, 0.1f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + ", window " + std::to_string(c.window));
    ProcessDetectorOptions options = scriptedChild(c.mode);
    options.window_blocks = c.window;
    ProcessDetector detector(options);
    std::vector<float> confidences(6);
    try {
      detector.beginFile("a.wav", 0.06);
      detector.processBlocks(samples.data(), samples.size(), confidences.data());
      detector.endFile();
      ADD_FAILURE() << "no fault";
    } catch (const ProcessDetectorError& e) {
      const std::string message = e.what();
      // The message must match exactly, unless the case allows a different check to see the fault
      // first.
      EXPECT_TRUE(message == c.message ||
                  (!c.or_prefix.empty() && message.rfind(c.or_prefix, 0) == 0))
          << message;
    }
    // After any fault the detector holds no child, so pid() is -1.
    EXPECT_EQ(detector.pid(), -1) << "the child is stopped";
  }
}

TEST(ProcessDetectorTest, AFaultStopsTheChildAndTheNextFileGetsAFreshOne) {
  skipWithoutPython();
  ProcessDetector detector(scriptedChild("sleep-at-block"));
  const std::vector<float> samples(480 * 2, 0.1f);
  float confidences[2] = {};
  detector.beginFile("a.wav", 0.02);
  const pid_t first = detector.pid();
  ASSERT_GT(first, 0);
  // Blocks 0 and 1 are answered; the next call sends block 2, where the child sleeps past the 2 s
  // timeout.
  detector.processBlocks(samples.data(), samples.size(), confidences);
  EXPECT_THROW(detector.processBlocks(samples.data(), samples.size(), confidences),
               ProcessDetectorError);
  // Signal 0 only probes. ESRCH means no such process, not even an unreaped zombie.
  EXPECT_EQ(::kill(first, 0), -1) << "killed and reaped";
  EXPECT_EQ(errno, ESRCH);
  // beginFile starts a new child after the fault, so its pid differs.
  detector.beginFile("b.wav", 0.02);
  EXPECT_NE(detector.pid(), first);
  detector.processBlocks(samples.data(), samples.size(), confidences);
  // The scripted child answers every block with 0.5.
  EXPECT_EQ(confidences[1], 0.5f);
  // stop ends the child and clears pid() back to -1.
  detector.stop();
  EXPECT_EQ(detector.pid(), -1);
}

TEST(ProcessDetectorTest, StderrLinesArePrefixedAndACommandThatCannotStartIsNamed) {
  skipWithoutPython();
  std::vector<std::string> lines;
  ProcessDetectorOptions options = scriptedChild("nan");
  options.stderr_line = [&lines](const std::string& line) { lines.push_back(line); };
  {
    ProcessDetector detector(options);
    const float sample = 0.0f;
    // Confidences pass through unchanged, NaN included: refusing them is the replay's choice.
    EXPECT_TRUE(std::isnan(detector.processBlock(&sample, 1).confidence));
  }
  // Only the child's own greeting arrives, prefixed with the detector's name.
  EXPECT_EQ(lines, std::vector<std::string>{"child: hello from the child"});

  options.argv = {"/nonexistent/detector"};
  // With the name cleared, the detector calls itself "detector".
  options.name.clear();
  ProcessDetector missing(options);
  EXPECT_EQ(missing.name(), "detector");
  try {
    // start fails with the operating system's reason and quotes the command it tried to run.
    missing.start();
    ADD_FAILURE() << "started";
  } catch (const ProcessDetectorError& e) {
    EXPECT_EQ(
        std::string(e.what()),
        "detector 'detector': cannot start '/nonexistent/detector': No such file or directory");
  }
}

// 32 MiB of stderr without a line end before the hello's answer: each byte is looked at once (a
// rescan of the pending line per read took minutes and ran into the timeout), and the line is
// passed on cut to its first 4096 bytes with the marker. Control characters reach the console
// escaped.
TEST(ProcessDetectorTest, AFloodOfStderrWithoutLineEndsIsCutAndDelaysNothing) {
  skipWithoutPython();
  std::vector<std::string> lines;
  ProcessDetectorOptions options = scriptedChild("stderr-flood");
  // Room for writing 32 MiB on a loaded machine; the rescan per read took minutes.
  options.block_timeout = std::chrono::seconds(30);
  options.stderr_line = [&lines](const std::string& line) { lines.push_back(line); };
  {
    ProcessDetector detector(options);
    const float sample = 0.0f;
    EXPECT_EQ(detector.processBlock(&sample, 1).confidence, 0.5f);
  }
  const std::vector<std::string> expected = {
      "child: " + std::string(4096, 'x') + " [line cut: longer than 4096 bytes]",
      "child: after the flood", "child: \\x1b[2J\\x0dcleared", "child: hello from the child"};
  EXPECT_EQ(lines, expected);
}

// The sequence example in docs/detectors.md: its host lines must be what the library writes.
std::string hexLinesAfter(const std::string& text, const std::string& marker) {
  std::string hex;
  std::istringstream lines(text.substr(text.find(marker) + marker.size()));
  std::string line;
  std::getline(lines, line);  // rest of the marker line
  while (std::getline(lines, line) && line.rfind("```", 0) != 0) {
    const std::string bytes = line.substr(0, line.find('#'));
    for (const char c : bytes) {
      // Any hex-digit letter counts, so explanations in the block must sit after '#'.
      if (std::isxdigit(static_cast<unsigned char>(c))) hex.push_back(c);
    }
  }
  return hex;
}

// Two lowercase hex digits per byte; going through unsigned char keeps bytes above 0x7f from
// sign-extending.
std::string hexOf(const std::string& bytes) {
  std::ostringstream text;
  for (const char b : bytes) {
    text << std::hex << std::setw(2) << std::setfill('0')
         << static_cast<unsigned>(static_cast<unsigned char>(b));
  }
  return text.str();
}

TEST(ProcessProtocolTest, TheDocumentedExampleIsWhatTheLibrarySendsAndReads) {
  const std::string doc = test::readFile(fs::path(TV_SOURCE_DIR) / "docs" / "detectors.md");
  const float block[2] = {0.5f, -0.25f};
  // Rate 48000, block size 480, window 64; the whole host stream must equal the documented bytes.
  std::string host = detail::encodeHello(48000, 480, 64);
  host += detail::encodeFileStart("a.wav", 1.5);
  detail::appendBlock(host, block, 2);
  host += detail::encodeFileEnd();
  EXPECT_EQ(hexLinesAfter(doc, "```text host"), hexOf(host));

  const std::string child = hexLinesAfter(doc, "```text child");
  // 16 bytes: an 8-byte hello answer, a 4-byte confidence and a 4-byte file-end answer.
  ASSERT_EQ(child.size(), 2 * (8 + 4 + 4));
  std::string bytes;
  for (std::size_t i = 0; i < child.size(); i += 2) {
    // Each pair of hex digits is parsed as one byte.
    bytes.push_back(static_cast<char>(std::stoi(child.substr(i, 2), nullptr, 16)));
  }
  EXPECT_EQ(detail::decodeHelloAnswer(bytes.data()), std::optional<std::uint32_t>(1));
  EXPECT_EQ(detail::decodeConfidence(bytes.data() + 8), 0.75f);
  EXPECT_EQ(bytes.substr(12), detail::kFileEndAnswer);
}

// ---- The protocol's second version -----------------------------------------------------------

const fs::path kV2Child = fs::path(TV_SOURCE_DIR) / "tests" / "plugins" / "v2_child.py";

// Nothing replaces the stderr callback here; the rate is what the child is told and what it may
// refuse.
ProcessDetectorOptions v2Child(const std::string& mode, std::uint32_t rate) {
  ProcessDetectorOptions options;
  options.argv = {kPython, kV2Child.string(), mode};
  options.name = "v2-child";
  options.sample_rate = rate;
  options.block_timeout = std::chrono::seconds(5);
  return options;
}

TEST(DetectorProtocolV2Test, AnswersAreFramedOnceTheirCountsAndLengthsHaveCome) {
  const std::string block = detail::encodeBlockAnswer(0.5f, {{0.25, 0.75f}, {1.5, 0.125f}});
  // 8 bytes of confidence and count, then 12 per detection: 8 + 2 * 12 = 32.
  ASSERT_EQ(block.size(), 8u + 2 * 12u);  // confidence, count, two (f64, f32) detections
  for (std::size_t available = 0; available <= block.size(); ++available) {
    SCOPED_TRACE(available);
    // Below 8 bytes the count is unknown, so the frame size is 0. From 8 bytes on it is the full
    // 32, even before the detections have arrived.
    EXPECT_EQ(detail::countedAnswerFrame(block.data(), available).size,
              available < 8 ? 0u : block.size());
  }
  std::vector<Detection> detections;
  detail::decodeDetections(block.data(), detections);
  ASSERT_EQ(detections.size(), 2u);
  EXPECT_EQ(detections[1].t_s, 1.5);
  EXPECT_EQ(detections[1].score, 0.125f);
  EXPECT_EQ(detail::decodeConfidence(block.data()), 0.5f);

  DetectorInfo info;
  info.name = "kws";
  info.version = "1.0 beta";
  info.rates = {16000, 8000};
  info.reports_detections = true;
  const std::string hello = detail::encodeHelloAnswer(info);
  // magic, version, flags, rate count, two rates, "kws" and "1.0 beta" with their lengths
  ASSERT_EQ(hello.size(), 8u + 8u + 8u + 4u + 3u + 4u + 8u);
  for (std::size_t available = 0; available < hello.size(); ++available) {
    // Lengths and counts run all through the hello, so any shorter prefix yields a size of 0.
    EXPECT_EQ(detail::helloAnswerFrame(hello.data(), available).size, 0u) << available;
  }
  EXPECT_EQ(detail::helloAnswerFrame(hello.data(), hello.size()).size, hello.size());
  const DetectorInfo decoded = detail::decodeDescription(hello.data());
  EXPECT_EQ(decoded.name, "kws");
  EXPECT_EQ(decoded.version, "1.0 beta");
  EXPECT_EQ(decoded.rates, info.rates);
  EXPECT_TRUE(decoded.reports_detections);

  const std::string first_version("TVDP\x01\0\0\0", 8);
  // A first-version answer is just magic and version, and is complete at 8 bytes.
  EXPECT_EQ(detail::helloAnswerFrame(first_version.data(), 8).size, 8u);
  std::string too_many = detail::encodeFileEndAnswer({});
  too_many[4] = '\x89';  // 0x1389 = 5001 detections
  too_many[5] = '\x13';
  // A count of 5001 is beyond the protocol's limit, so the frame is flagged as garbage rather than
  // waited for.
  EXPECT_TRUE(detail::countedAnswerFrame(too_many.data(), too_many.size()).garbage);
}

// The version 2 answers of the documented example are the library's encoding.
TEST(ProcessProtocolTest, TheDocumentedVersion2AnswersAreWhatTheLibraryReads) {
  const std::string doc = test::readFile(fs::path(TV_SOURCE_DIR) / "docs" / "detectors.md");
  DetectorInfo info;
  info.name = "kws";
  info.version = "1.0";
  info.reports_detections = true;
  // The documented child-v2 bytes are a hello answer, one block answer with one detection, and an
  // empty file-end answer, in that order.
  const std::string child = detail::encodeHelloAnswer(info) +
                            detail::encodeBlockAnswer(0.0f, {{0.25, 0.75f}}) +
                            detail::encodeFileEndAnswer({});
  EXPECT_EQ(hexLinesAfter(doc, "```text child-v2"), hexOf(child));
}

TEST(ProcessDetectorV2Test, TheChildDescribesItselfAndReportsDetectionsWithItsAnswers) {
  skipWithoutPython();
  // The first block rises to 0.75 at its sample 100, the second to 0.5 at its sample 7.
  std::vector<float> samples(2 * 480, 0.0f);
  samples[100] = 0.75f;
  // 487 = 480 + 7: the second block's sample 7.
  samples[487] = 0.5f;
  for (const std::uint32_t window : {1u, 64u}) {
    SCOPED_TRACE("window " + std::to_string(window));
    ProcessDetectorOptions options = v2Child("", 16000);
    options.window_blocks = window;
    ProcessDetector detector(options);
    // Before beginFile starts the child and reads its hello, info holds only defaults.
    EXPECT_FALSE(detector.info().reports_detections) << "nothing is known before the hello";
    detector.beginFile("a.wav", 0.06);
    EXPECT_EQ(detector.info().name, "v2-child");
    EXPECT_EQ(detector.info().version, "2.0 (crafted)");
    EXPECT_EQ(detector.info().rates, std::vector<std::uint32_t>{16000});
    EXPECT_TRUE(detector.info().reports_detections);
    std::vector<float> confidences(2, -1.0f);
    detector.processBlocks(samples.data(), samples.size(), confidences.data());
    // Both blocks start with a 0 sample, and the child answers with that first sample.
    EXPECT_EQ(confidences, (std::vector<float>{0.0f, 0.0f}));
    // Sample 100 and sample 487 at 16 kHz, written out.
    std::vector<Detection> reported = detector.takeDetections();
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0].t_s, 100.0 / 16000.0);
    EXPECT_EQ(reported[0].score, 0.75f);
    EXPECT_EQ(reported[1].t_s, 487.0 / 16000.0);
    EXPECT_EQ(reported[1].score, 0.5f);
    detector.endFile();
    // The file-end answer's detection: the end of the 960 samples, 0.06 s.
    reported = detector.takeDetections();
    ASSERT_EQ(reported.size(), 1u);
    // 960 samples at 16000 Hz is 0.06 s, which the child reports with its file-end answer.
    EXPECT_EQ(reported[0].t_s, 0.06);
    EXPECT_EQ(reported[0].score, 0.25f);
  }
}

TEST(ProcessDetectorV2Test, ARefusedRateAndAnAnswerBeyondTheLimitsAreFaults) {
  skipWithoutPython();
  struct Case {
    std::string mode;
    std::uint32_t rate;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"", 48000,
       "detector 'v2-child': does not accept 48000 Hz (it accepts 16000 Hz) at the hello"},
      {"huge-count", 16000,
       "detector 'v2-child': answered with garbage (a count or length beyond the protocol's "
       "limits) at block 0 (t=0.000 s) of 'a.wav'"},
  };
  const std::vector<float> samples(480, 0.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ProcessDetector detector(v2Child(c.mode, c.rate));
    float confidence = 0.0f;
    try {
      detector.beginFile("a.wav", 0.03);
      detector.processBlocks(samples.data(), samples.size(), &confidence);
      ADD_FAILURE() << "no fault";
    } catch (const ProcessDetectorError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(detector.pid(), -1) << "the child is stopped";
  }
}

}  // namespace
}  // namespace tv
