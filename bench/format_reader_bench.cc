// The configurable format reader against the combined format parser, on
// the real combined logs of tests/data/real: the compiled combined format,
// nginx's combined with two timing fields, and the same lines as JSON.
// Prints nanoseconds a line (the best of several turns, each timing every
// reader once) and the ratios to the combined parser from the same run. Usage: format_reader_bench
// [DATA_DIR]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "parse/combined_format.h"
#include "parse/format_presets.h"
#include "parse/json_lines.h"

using namespace tallyweb;

namespace {

std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line + "\n");
  return lines;
}

// A JSON string of a field as nginx's escape=json writes it.
std::string json_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) >= 0x20) out += c;
  }
  return out;
}

struct Case {
  const char* name;
  const std::vector<std::string>* lines;
  std::function<std::size_t(const std::string&)> read;
  double best = 1e300;  // nanoseconds a line
};

// Times the cases in turns, each turn one pass of every case, so that a
// change in the machine's load reaches all of them alike; keeps each
// case's best turn.
void time_in_turns(std::vector<Case>& cases, int turns, std::size_t lines_a_turn,
                   std::size_t& checksum) {
  for (int turn = 0; turn < turns; ++turn) {
    for (Case& c : cases) {
      const std::size_t passes = std::max<std::size_t>(1, lines_a_turn / c.lines->size());
      const auto start = std::chrono::steady_clock::now();
      for (std::size_t p = 0; p < passes; ++p)
        for (const std::string& line : *c.lines) checksum += c.read(line);
      const std::chrono::duration<double, std::nano> took =
          std::chrono::steady_clock::now() - start;
      c.best = std::min(c.best, took.count() / static_cast<double>(passes * c.lines->size()));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir =
      argc > 1 ? argv[1] : std::string(TALLYWEB_SOURCE_DIR) + "/tests/data/real";
  std::vector<std::string> combined;
  for (const char* name : {"semicomplete-2015-combined.log", "antlr-2003-combined.log",
                           "logstalgia-example-2009.log"}) {
    const std::vector<std::string> lines = read_lines(dir + "/" + name);
    combined.insert(combined.end(), lines.begin(), lines.end());
  }
  if (combined.empty()) {
    std::fprintf(stderr, "no lines under %s\n", dir.c_str());
    return 1;
  }
  const FormatPlan& combined_plan = *preset_plan("combined");
  const FormatPlan& timing_plan = *preset_plan("nginx_timing");
  std::vector<std::string> timing, json;
  for (const std::string& line : combined) {
    LogFields f;
    if (!read_log_fields(combined_plan, line, f)) continue;
    timing.push_back(std::string(line.data(), f.agent.data() + f.agent.size() + 1) +
                     " 0.012 0.010\n");
    json.push_back("{\"time_local\":\"" + std::string(f.time) + "\",\"remote_addr\":\"" +
                   std::string(f.client) + "\",\"remote_user\":\"" + std::string(f.user) +
                   "\",\"request\":\"" + json_text(f.request) +
                   "\",\"status\":" + std::string(f.status) +
                   ",\"body_bytes_sent\":" + std::string(f.bytes == "-" ? "0" : f.bytes) +
                   ",\"request_time\":0.012," + "\"http_referer\":\"" + json_text(f.referrer) +
                   "\",\"http_user_agent\":\"" + json_text(f.agent) + "\"}\n");
  }
  std::size_t checksum = 0;
  const FormatPlan& nginx_plan = *preset_plan("nginx_combined");
  JsonLineReader json_reader(*preset_json_map("nginx_json"));
  std::vector<Case> cases;
  cases.push_back({"combined parser (-Mc)", &combined, [](const std::string& line) {
                     LogEntry entry;
                     CombinedFields fields;
                     return parse_combined_line(line, entry, fields)
                                ? entry.time.length + fields.agent.size()
                                : 1;
                   }});
  cases.push_back({"compiled combined format", &combined, [&](const std::string& line) {
                     LogFields f;
                     EntryTime stamp;
                     return read_log_fields(combined_plan, line, f, &stamp)
                                ? stamp.length + f.agent.size()
                                : 1;
                   }});
  cases.push_back({"nginx combined", &combined, [&](const std::string& line) {
                     LogFields f;
                     EntryTime stamp;
                     return read_log_fields(nginx_plan, line, f, &stamp)
                                ? stamp.length + f.agent.size()
                                : 1;
                   }});
  cases.push_back({"nginx combined + 2 timing fields", &timing, [&](const std::string& line) {
                     LogFields f;
                     EntryTime stamp;
                     return read_log_fields(timing_plan, line, f, &stamp)
                                ? stamp.length + f.duration.size()
                                : 1;
                   }});
  cases.push_back({"JSON lines (nginx escape=json keys)", &json, [&](const std::string& line) {
                     LogFields f;
                     EntryTime stamp;
                     return json_reader.read(line, f, &stamp) ? stamp.length + f.agent.size() : 1;
                   }});
  constexpr int kTurns = 15;
  time_in_turns(cases, kTurns, 400000, checksum);

  std::printf("lines: %zu combined, %zu timing, %zu JSON; best of %d turns\n", combined.size(),
              timing.size(), json.size(), kTurns);
  const double parser = cases[0].best;
  const char* targets[] = {"", "  (target 1.15x)", "", "  (target 1.2x)", "  (target 3x)"};
  std::printf("%-38s %8.1f ns/line\n", cases[0].name, parser);
  for (std::size_t i = 1; i < cases.size(); ++i)
    std::printf("%-38s %8.1f ns/line  %.2fx%s\n", cases[i].name, cases[i].best,
                cases[i].best / parser, targets[i]);
  std::printf("checksum %zu\n", checksum);
  return 0;
}
