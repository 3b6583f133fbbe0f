// Writes the HTML report of a synthetic corpus of N files to a page, for measuring its size and
// its load time in a browser (bench/html_load.sh); optionally with another timeline limit. With
// CLIPS=1 in the environment, the page embeds a clip of 2 s (8 kHz 16-bit mono) for each false
// accept and miss while the page's clip budget lasts, as `run --html` does. With LONG=1, the first
// five files are 10-hour recordings with 20 false accepts each and the close-ups a run keeps of
// them: the page's limit of 100 close-ups, drawn.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "bench/synthetic_report.h"
#include "eval/html_report.h"
#include "replay/wav_writer.h"

namespace {

bool writePage(const char* path, const std::string& page) {
  std::FILE* out = std::fopen(path, "wb");
  if (!out) return false;
  const bool written = std::fwrite(page.data(), 1, page.size(), out) == page.size();
  return std::fclose(out) == 0 && written;
}

// A clip of `seconds` of a quiet square wave at the page's clip rate.
std::vector<std::uint8_t> squareClip(double seconds) {
  std::vector<std::uint8_t> data;
  for (int i = 0; i < static_cast<int>(seconds * tv::kPageClipRate); ++i) {
    const std::int16_t value = (i / 20) % 2 == 0 ? 3000 : -3000;
    data.push_back(static_cast<std::uint8_t>(value & 0xFF));
    data.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
  }
  tv::WavLayout layout;
  layout.sample_rate = tv::kPageClipRate;
  return tv::wavFileBytes(layout, data);
}

tv::PageClips budgetedClips(const tv::EvalReport& report) {
  tv::PageClips clips;
  const std::vector<std::uint8_t> wav = squareClip(2.0);
  std::size_t bytes = 0;
  for (const tv::ClipSpan& span : tv::clipSpans(report, {})) {
    if (bytes + wav.size() > clips.budget_bytes) {
      ++clips.left_out;
      continue;
    }
    bytes += wav.size();
    clips.clips.push_back({span, "", wav});
  }
  return clips;
}

// File `index` of `report` made a 10-hour recording at 16 kHz (0.03 s blocks) with a false
// accept every half hour and a close-up of 1000 blocks around each, of a quiet signal with the
// false accept's block loud.
void makeLong(tv::EvalReport& report, std::size_t index) {
  constexpr std::uint64_t kBlocks = 1200000;
  constexpr double kBlock_s = 0.03;
  tv::EvalFile& file = report.files[index];
  file.duration_s = static_cast<double>(kBlocks) * kBlock_s;
  file.score.audio_s = file.duration_s;
  file.triggers.clear();
  file.score = {};
  file.score.audio_s = file.duration_s;
  tv::Timeline& timeline = *file.timeline;
  timeline.blocks_per_point = kBlocks / timeline.confidences.size();
  timeline.point_s = static_cast<double>(timeline.blocks_per_point) * kBlock_s;
  for (int k = 0; k < 20; ++k) {
    const std::uint64_t block = 30000 + static_cast<std::uint64_t>(k) * 60000;
    const tv::TriggerEvent trigger{static_cast<double>(block) * kBlock_s, 0.8f, "Triggered"};
    file.triggers.push_back(trigger);
    file.score.false_accepts.push_back({trigger, false});
    tv::TimelineStretch stretch;
    stretch.first_block = block - 500;
    for (std::uint64_t b = 0; b < 1000; ++b) {
      const float level = b == 500 ? 0.6f : 0.01f + 0.005f * static_cast<float>(b % 7);
      stretch.levels.push_back({-level, level});
      stretch.confidences.push_back(b == 500 ? 0.8f : 0.1f + 0.01f * static_cast<float>(b % 11));
    }
    timeline.stretches.push_back(std::move(stretch));
  }
  file.verdict.pass = false;
  file.verdict.too_many_false_accepts = true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: " << argv[0] << " FILES PAGE.html [MAX_TIMELINES]\n";
    return 64;
  }
  tv::EvalReport report = tv::bench::syntheticReport(std::strtoul(argv[1], nullptr, 10));
  if (const char* long_files = std::getenv("LONG"); long_files && std::string(long_files) == "1") {
    for (std::size_t i = 0; i < std::min<std::size_t>(5, report.files.size()); ++i) {
      makeLong(report, i);
    }
  }
  tv::HtmlReportOptions options;
  options.rendered_at = "benchmark";
  if (argc == 4) options.max_timelines = std::strtoul(argv[3], nullptr, 10);
  if (const char* clips = std::getenv("CLIPS"); clips && std::string(clips) == "1") {
    options.clips = budgetedClips(report);
  }
  const std::string page = tv::htmlReport(report, options);
  if (!writePage(argv[2], page)) {
    std::cerr << "cannot write " << argv[2] << "\n";
    return 74;
  }
  std::cout << report.files.size() << " files: " << page.size() << " bytes\n";
  return 0;
}
