/*
 * Generates the demo corpus. Each entry of a fixed table becomes a deterministic recording of
 * faint uniform noise with sine bursts at fixed times, encoded as 16-bit PCM or 32-bit float WAV.
 * A JSON manifest gives each file's expected trigger count and its burst times as events. The same
 * timing constants drive both the samples (through envelope) and the manifest (through eventsOf),
 * so the annotations line up with the audio. Each recording is seeded with kSeed plus its index in
 * the table, so reruns give identical files.
 */
#include "cli/demo_corpus.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <random>

#include <nlohmann/json.hpp>

#include "cli/common.h"
#include "cli/report_file.h"
#include "cli/status.h"
#include "replay/wav_writer.h"

namespace tv::cli {
namespace fs = std::filesystem;
namespace {

constexpr std::uint32_t kSeed = 20240611;
constexpr double kPi = 3.14159265358979323846;
constexpr double kLeadIn_s = 0.5;
constexpr double kBurstSpacing_s = 0.6;
constexpr double kBurst_s = 0.15;
constexpr double kFade_s = 0.005;  // ramps at both ends of a burst, so it does not click
constexpr double kTail_s = 0.5;
// Uniform noise in [-p, p] has RMS p/√3, so this peak gives the RMS of 0.01 the comment names.
constexpr double kNoisePeak = 0.01 * 1.7320508075688772;  // uniform noise of RMS 0.01: -40 dBFS
constexpr double kToneAmplitude = 0.25;                   // about -15 dBFS RMS

constexpr std::uint16_t kPcmTag = 1;
constexpr std::uint16_t kFloatTag = 3;

double durationOf(const DemoRecording& recording) {
  // For example, 4 bursts last 0.5 + 0.6×4 + 0.5 = 3.4 s, and a recording with no bursts lasts 1.0
  // s.
  return kLeadIn_s + kBurstSpacing_s * recording.bursts + kTail_s;
}

// The burst envelope at time `t`: 0 outside the bursts, 1 inside, linear ramps at the edges.
double envelope(const DemoRecording& recording, double t) {
  if (t < kLeadIn_s) return 0.0;
  const double since_first = t - kLeadIn_s;
  // The burst index comes from truncation. For example, at t = 1.102, since_first is 0.602, the
  // burst is 1 and `into` is 0.002, giving an envelope of min(1, 0.4, 29.6) = 0.4.
  const auto burst = static_cast<std::int32_t>(since_first / kBurstSpacing_s);
  // Beyond the last burst is the tail, where only noise remains.
  if (burst >= recording.bursts) return 0.0;
  const double into = since_first - burst * kBurstSpacing_s;
  if (into >= kBurst_s) return 0.0;
  // into/kFade_s rises from 0 to 1 over a burst's first 5 ms, and the other ratio falls from 1 to
  // 0 over its last 5 ms.
  return std::min({1.0, into / kFade_s, (kBurst_s - into) / kFade_s});
}

void appendLE(std::vector<std::uint8_t>& bytes, std::uint32_t value, int count) {
  // The bytes are written low byte first; for example, 0x1234 with count 2 appends 0x34, then
  // 0x12.
  for (int i = 0; i < count; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::vector<std::uint8_t> encode(const std::vector<float>& samples, bool float_samples) {
  std::vector<std::uint8_t> bytes;
  for (const float sample : samples) {
    if (float_samples) {
      std::uint32_t bits = 0;
      // memcpy takes the float's bit pattern unchanged, without numeric conversion.
      std::memcpy(&bits, &sample, sizeof bits);
      appendLE(bytes, bits, 4);
    } else {
      const auto value =
          static_cast<std::int16_t>(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767.0f));
      // The uint16 cast keeps the two's-complement bits of a negative sample for appendLE.
      appendLE(bytes, static_cast<std::uint16_t>(value), 2);
    }
  }
  return bytes;
}

bool writeRecording(const fs::path& path, const DemoRecording& recording, std::uint32_t seed) {
  const WavLayout layout = {recording.float_samples ? kFloatTag : kPcmTag, recording.channels,
                            recording.rate,
                            static_cast<std::uint16_t>(recording.float_samples ? 32 : 16)};
  return writeWav(path, layout, encode(demoSamples(recording, seed), recording.float_samples));
}

// Seconds to the millisecond, so the manifest shows 1.7 rather than 1.7000000000000002.
double toMillisecond(double seconds) { return std::round(seconds * 1000.0) / 1000.0; }

// The bursts as annotated events, labelled by the top folder ("doorbell", "alarm"); none for a
// recording without bursts, which makes it a negative recording.
nlohmann::json eventsOf(const DemoRecording& recording) {
  // For example, "alarm/kitchen/smoke_4.wav" gives "alarm". A path with no '/' would give the
  // whole path, because find returns npos.
  const std::string label = recording.path.substr(0, recording.path.find('/'));
  nlohmann::json events = nlohmann::json::array();
  for (std::int32_t burst = 0; burst < recording.bursts; ++burst) {
    // For example, burst 2 gives start 1.7 and end 1.85.
    const double start = kLeadIn_s + kBurstSpacing_s * burst;
    events.push_back({{"start", toMillisecond(start)},
                      {"end", toMillisecond(start + kBurst_s)},
                      {"label", label}});
  }
  return events;
}

std::string manifestText() {
  nlohmann::json files = nlohmann::json::array();
  for (const DemoRecording& recording : demoRecordings()) {
    // Two recordings use their bare file name as manifest key rather than their relative path.
    files.push_back({{"wav", recording.manifest_key},
                     {"expected_triggers", recording.bursts},
                     {"tolerance", 0},
                     {"events", eventsOf(recording)}});
  }
  // A trigger up to 50 ms before a burst or 500 ms after it still counts as catching it.
  const nlohmann::json match = {{"early", 0.05}, {"late", 0.5}};
  return nlohmann::json{{"files", files}, {"match", match}}.dump(2) + "\n";
}

bool isEmptyOrMissing(const fs::path& dir) {
  // A path that exists but is not a directory counts as neither empty nor missing.
  return !fs::exists(dir) || (fs::is_directory(dir) && fs::is_empty(dir));
}

}  // namespace

const std::vector<DemoRecording>& demoRecordings() {
  // The fields are in DemoRecording's order: path, manifest key, rate, channels, float samples,
  // bursts, tone. hum_0 with 0 bursts is the negative recording.
  static const std::vector<DemoRecording> recordings = {
      {"doorbell/front_door_2.wav", "doorbell/front_door_2.wav", 48000, 1, false, 2, 880.0},
      {"doorbell/back_door_1.wav", "back_door_1.wav", 44100, 2, false, 1, 660.0},
      {"alarm/kitchen/smoke_4.wav", "alarm/kitchen/smoke_4.wav", 48000, 1, true, 4, 3100.0},
      {"alarm/kitchen/hum_0.wav", "hum_0.wav", 16000, 1, false, 0, 1000.0},
      {"alarm/garage/beeps_3.wav", "alarm/garage/beeps_3.wav", 22050, 2, true, 3, 2000.0},
  };
  return recordings;
}

std::vector<float> demoSamples(const DemoRecording& recording, std::uint32_t seed) {
  // A fresh generator on every call is what makes the same seed give the same samples.
  std::mt19937 noise(seed);
  const auto frames =
      static_cast<std::uint64_t>(std::lround(durationOf(recording) * recording.rate));
  std::vector<float> samples;
  samples.reserve(frames * recording.channels);
  for (std::uint64_t frame = 0; frame < frames; ++frame) {
    const double t = static_cast<double>(frame) / recording.rate;
    const double tone =
        kToneAmplitude * envelope(recording, t) * std::sin(2.0 * kPi * recording.tone_hz * t);
    for (std::uint16_t channel = 0; channel < recording.channels; ++channel) {
      // mt19937 gives the same numbers everywhere; the library's distributions do not.
      const double uniform = static_cast<double>(noise()) / 4294967295.0 * 2.0 - 1.0;
      samples.push_back(static_cast<float>(tone + kNoisePeak * uniform));
    }
  }
  return samples;
}

std::optional<std::string> writeDemoCorpus(const fs::path& dir) {
  const std::vector<DemoRecording>& recordings = demoRecordings();
  for (std::size_t i = 0; i < recordings.size(); ++i) {
    const fs::path path = dir / recordings[i].path;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return "cannot create " + path.parent_path().string() + ": " + ec.message();
    // The index makes each recording's seed distinct and stable.
    if (!writeRecording(path, recordings[i], kSeed + static_cast<std::uint32_t>(i))) {
      return "cannot write " + path.string();
    }
  }
  const fs::path manifest = dir / "manifest.json";
  // The manifest is written last, only after every recording succeeded. An earlier failure returns
  // at once and leaves the files already written.
  if (!writeTextFile(manifest, manifestText())) return "cannot write " + manifest.string();
  return std::nullopt;
}

int runDemo(const DemoOptions& options) {
  // The folder is checked before anything is written into it.
  if (!isEmptyOrMissing(options.dir)) {
    return fail(kExitIoOrLibraryError, options.dir.string() +
                                           " is not an empty directory; demo writes only into a "
                                           "new or empty one");
  }
  if (const std::optional<std::string> failure = writeDemoCorpus(options.dir)) {
    return fail(kExitIoOrLibraryError, *failure);
  }
  for (const DemoRecording& recording : demoRecordings()) {
    std::cout << "wrote " + (options.dir / recording.path).string() +
                     "  bursts=" + std::to_string(recording.bursts) + "\n";
  }
  const std::string manifest = (options.dir / "manifest.json").string();
  std::cout << "wrote " + manifest + "\nnow try: " + options.program + " run " +
                   options.dir.string() + " --manifest " + manifest + "\n";
  return kExitOk;
}

}  // namespace tv::cli
