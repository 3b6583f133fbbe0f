// Rendering the HTML report of a synthetic corpus: time per page, and the page's size as a counter.
// The page's load time in Chromium is measured by bench/html_load.sh over html_page_driver's page.
#include <benchmark/benchmark.h>

#include "bench/synthetic_report.h"
#include "eval/html_report.h"

namespace {

void BM_HtmlReport(benchmark::State& state) {
  const tv::EvalReport report =
      tv::bench::syntheticReport(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string page = tv::htmlReport(report, {});
    bytes = page.size();
    benchmark::DoNotOptimize(page.data());
  }
  state.counters["page_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_HtmlReport)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
