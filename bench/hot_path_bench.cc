// Per-line costs of the hot path: parsing, the whole pipeline and the
// table inserts, on lines shaped like a real common-format log.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "app/context.h"
#include "parse/parsers.h"
#include "read/pipeline.h"
#include "tables/tally_store.h"
#include "util/platform.h"

using namespace tallyweb;

namespace {

std::vector<std::string> sample_lines(std::size_t count) {
  std::mt19937 random(7);
  const char* paths[] = {"/index.html",
                         "/images/logo.gif",
                         "/shuttle/countdown/",
                         "/cgi-bin/search?q=apollo",
                         "/history/apollo/apollo-13.html",
                         "/software/winvn/winvn.txt"};
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < count; ++i) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "host%u.dial%u.example%u.com - - [%02u/Jul/1995:%02u:%02u:%02u -0400] "
                  "\"GET %s HTTP/1.0\" 200 %u\n",
                  static_cast<unsigned>(random() % 5000), static_cast<unsigned>(random() % 50),
                  static_cast<unsigned>(random() % 9), static_cast<unsigned>(1 + i / 40000 % 28),
                  static_cast<unsigned>(i / 3600 % 24), static_cast<unsigned>(i / 60 % 60),
                  static_cast<unsigned>(i % 60), paths[random() % 6],
                  static_cast<unsigned>(random() % 100000));
    lines.emplace_back(line);
  }
  return lines;
}

void BM_ParseCommonLine(benchmark::State& state) {
  const auto lines = sample_lines(4096);
  LogEntry entry;
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(parse_common_line(lines[i++ & 4095], entry));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseCommonLine);

void BM_TallyStoreAdd(benchmark::State& state) {
  const auto lines = sample_lines(65536);
  std::vector<std::string> hosts;
  for (const auto& line : lines) hosts.push_back(line.substr(0, line.find(' ')));
  TallyStore store;
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(store.add(hosts[i++ & 65535], 1000, 10));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TallyStoreAdd);

// The whole reading phase per line, with the given report options.
void run_pipeline(benchmark::State& state, bool all_reports) {
  std::string log;
  for (const auto& line : sample_lines(200000)) log += line;
  Platform platform;
  for (auto _ : state) {
    RunContext run(platform);
    run.settings.common_format = true;
    run.settings.parser = parse_common_line;
    if (all_reports) {
      run.settings.byte_statistics = true;
      for (std::string* word : {&run.settings.monthly_report, &run.settings.weekly_report,
                                &run.settings.daily_summary_report, &run.settings.daily_report,
                                &run.settings.hourly_summary_report, &run.settings.hourly_report,
                                &run.settings.tree_report})
        *word = "YES";
      run.settings.request_sort = "REQACCESS";
      run.settings.domain_sort = "DOMACCESS";
    }
    std::FILE* input = fmemopen(log.data(), log.size(), "r");
    read_log_entries(run, input, nullptr, stderr);
    std::fclose(input);
    benchmark::DoNotOptimize(run.totals.html_requests);
  }
  state.SetItemsProcessed(state.iterations() * 200000);
}
void BM_PipelineGeneral(benchmark::State& state) { run_pipeline(state, false); }
void BM_PipelineAllReports(benchmark::State& state) { run_pipeline(state, true); }
BENCHMARK(BM_PipelineGeneral)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipelineAllReports)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
