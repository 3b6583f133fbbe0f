// `tv-replay demo DIR`: a small generated corpus of tone bursts in noise, in nested folders, with
// a manifest that the reference detector passes with its default settings; the manifest also
// annotates each burst as an event (and the recording without bursts as a negative one).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"

namespace tv::cli {

// One generated recording: background noise about 40 dB below full scale, and `bursts` tone
// bursts of 150 ms, 600 ms apart, from 0.5 s on.
struct DemoRecording {
  std::string path;          // relative to the corpus directory
  std::string manifest_key;  // the relative path, or the bare file name
  std::uint32_t rate = 48000;
  std::uint16_t channels = 1;
  bool float_samples = false;  // 32-bit float instead of 16-bit PCM
  std::int32_t bursts = 0;
  double tone_hz = 1000.0;
};

const std::vector<DemoRecording>& demoRecordings();

// The interleaved samples of `recording`; the noise comes from a generator seeded with `seed`, so
// the same seed gives the same samples.
std::vector<float> demoSamples(const DemoRecording& recording, std::uint32_t seed);

// Writes every recording and "manifest.json" into `dir`, creating it and the folders below it.
// Returns why it could not, or nothing.
std::optional<std::string> writeDemoCorpus(const std::filesystem::path& dir);

// Refuses a directory that already holds something, writes the corpus and says how to run it.
// Returns the exit status.
int runDemo(const DemoOptions& options);

}  // namespace tv::cli
