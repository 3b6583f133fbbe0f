// Times the phases of a mix as `tv-replay mix --jobs 1` runs them (processor time): loading the
// inputs, drawing the plan, rendering the files, writing them, and building the manifest, each the
// median of RUNS repetitions (the output written into OUT each time). Where the time of a mix goes.
// usage: tv_mix_phases CLIPS BACKGROUNDS OUT SNR_LIST SEED LENGTH_S REPEAT [RUNS]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "mix/manifest.h"
#include "mix/plan.h"
#include "mix/render.h"
#include "mix/sources.h"

namespace fs = std::filesystem;

namespace {

// The processor time `work` takes (this program runs one thread): on a shared machine the wall
// time says more about the other programs.
double secondsOf(const std::function<void()>& work) {
  const std::clock_t start = std::clock();
  work();
  return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[(values.size() - 1) / 2];
}

int refuse(const tv::MixProblem& problem) {
  std::fprintf(stderr, "%s: %s\n", problem.file.c_str(), problem.message.c_str());
  return 66;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 8) {
    std::fprintf(stderr, "usage: %s CLIPS BACKGROUNDS OUT SNR_LIST SEED LENGTH_S REPEAT [RUNS]\n",
                 argv[0]);
    return 64;
  }
  tv::MixSettings settings;
  settings.levels = tv::parseSnrList(argv[4]);
  settings.seed = std::strtoull(argv[5], nullptr, 10);
  settings.length_s = std::strtod(argv[6], nullptr);
  settings.repeat = static_cast<std::uint32_t>(std::strtoul(argv[7], nullptr, 10));
  const int runs = argc > 8 ? std::atoi(argv[8]) : 5;
  const fs::path out = argv[3];

  std::vector<double> load, plan_s, render, write, manifest;
  for (int run = 0; run < runs; ++run) {
    tv::MixInputs inputs;
    inputs.clip_sources = tv::findMixSources(argv[1]);
    inputs.background_sources = tv::findMixSources(argv[2]);
    std::optional<tv::MixProblem> problem;
    load.push_back(secondsOf([&] { problem = tv::loadMixInputs(settings, inputs); }));
    if (problem) return refuse(*problem);
    std::vector<tv::MixFilePlan> plan;
    plan_s.push_back(secondsOf([&] { problem = tv::planMix(settings, inputs, plan); }));
    if (problem) return refuse(*problem);
    for (const tv::SnrLevel& level : settings.levels) fs::create_directories(out / level.text);
    double rendering = 0.0;
    double writing = 0.0;
    nlohmann::json entries = nlohmann::json::array();
    double building = 0.0;
    std::vector<tv::MixedFile> mixed;  // reused from file to file, as the tool's workers do
    for (const tv::MixFilePlan& file : plan) {
      rendering += secondsOf([&] { problem = tv::renderMixFile(settings, inputs, file, mixed); });
      if (problem) return refuse(*problem);
      writing += secondsOf([&] {
        for (std::size_t k = 0; k < mixed.size(); ++k) {
          tv::writeMixedWav(out / tv::mixKey(file, settings.levels[k]), file.rate, mixed[k].pcm);
        }
      });
      building += secondsOf([&] {
        for (std::size_t k = 0; k < mixed.size(); ++k) {
          entries.push_back(tv::mixEntry(inputs, file, settings.levels[k], mixed[k]));
        }
      });
    }
    building += secondsOf([&] { (void)tv::mixManifest(settings, entries).dump(2); });
    render.push_back(rendering);
    write.push_back(writing);
    manifest.push_back(building);
  }
  std::printf(
      "cpu, median of %d runs: load %.3f s, plan %.3f s, render %.3f s, write %.3f s, "
      "manifest %.3f s\n",
      runs, median(load), median(plan_s), median(render), median(write), median(manifest));
  return 0;
}
