// The command line of `tv-replay mix`: its record and the options that fill it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "mix/settings.h"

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

}  // namespace tv::cli
