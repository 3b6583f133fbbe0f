/*
 * Checks a program built against tv_replay: replaying a missing recording must give exit code 2
 * and write its JSON result to the given path, and the library version must match the expected
 * one.
 */
#include <cstring>
#include <filesystem>
#include <iostream>

#include "replay/loading.h"
#include "replay/report.h"
#include "replay/version.h"

int main(int argc, char** argv) {
  if (argc != 2) return 64;
  const std::filesystem::path out = argv[1];
  const tv::ReplayResult missing =
      tv::runReplay(out.parent_path() / "missing.wav", tv::ReplayConfig{});
  if (missing.exit_code != 2) return 1;
  if (!tv::writeJsonOutput(out, std::vector<tv::ReplayResult>{missing})) return 1;
  std::cout << "consumer of tv_replay " << tv::kVersion << " ok\n";
  return std::strcmp(tv::kVersion, TV_EXPECTED_VERSION) == 0 ? 0 : 1;
}
