// Writes the HTML report of a synthetic corpus of N files to a page, for measuring its size and
// its load time in a browser (bench/html_load.sh); optionally with another timeline limit. With
// CLIPS=1 in the environment, the page embeds a clip of 2 s (8 kHz 16-bit mono) for each false
// accept and miss while the page's clip budget lasts, as `run --html` does.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: " << argv[0] << " FILES PAGE.html [MAX_TIMELINES]\n";
    return 64;
  }
  const tv::EvalReport report = tv::bench::syntheticReport(std::strtoul(argv[1], nullptr, 10));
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
