// `tv-replay mix`: builds an annotated test set by placing keyword clips into background recordings
// at the SNR levels asked for, one folder per level, with one manifest for all (docs/mixing.md).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "replay/mix.h"

namespace CLI {
class App;
}

namespace tv::cli {

struct MixOptions {
  std::filesystem::path clips;
  std::filesystem::path backgrounds;
  std::filesystem::path rirs;  // --rir; empty: no room responses
  std::filesystem::path out;
  std::string snr;                  // --snr as written; parsed by runMix
  std::optional<std::size_t> jobs;  // files rendered at once; none: the number of cores
  MixSettings settings;             // everything else, levels filled in by runMix
};

// Adds the mix command and its options to `app`, filling `mix`.
CLI::App* addMixCommand(CLI::App& app, MixOptions& mix);

// Mixes into a staging directory beside OUT and renames it to OUT once everything is written, so
// a failure or an interruption leaves no output. Returns the exit status: 64 for a bad --snr list,
// 66 for an input refused (naming the file), 74 when OUT is not new or empty or cannot be written,
// 128 + the signal when interrupted.
int runMix(const MixOptions& options);

}  // namespace tv::cli
