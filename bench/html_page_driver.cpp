// Writes the HTML report of a synthetic corpus of N files to a page, for measuring its size and
// its load time in a browser (bench/html_load.sh); optionally with another timeline limit.
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "bench/synthetic_report.h"
#include "eval/html_report.h"

namespace {

bool writePage(const char* path, const std::string& page) {
  std::FILE* out = std::fopen(path, "wb");
  if (!out) return false;
  const bool written = std::fwrite(page.data(), 1, page.size(), out) == page.size();
  return std::fclose(out) == 0 && written;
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
  const std::string page = tv::htmlReport(report, options);
  if (!writePage(argv[2], page)) {
    std::cerr << "cannot write " << argv[2] << "\n";
    return 74;
  }
  std::cout << report.files.size() << " files: " << page.size() << " bytes\n";
  return 0;
}
