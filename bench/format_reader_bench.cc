// The configurable format reader against the combined format parser, on
// the real combined logs of tests/data/real: the compiled combined format,
// nginx's combined with two timing fields, and the same requests as JSON
// lines with the keys nginx, Caddy and Traefik write.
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

// Lines one after another in one buffer, as the program reads a file.
struct Lines {
  std::string text;
  std::vector<std::string_view> lines;

  void add(std::string_view line) { text += line; }
  std::size_t size() const { return lines.size(); }
  // Cuts the text into lines once it is whole (views into a growing
  // string would not stay valid).
  void cut() {
    lines.clear();
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         end = text.find('\n', start)) {
      lines.push_back(std::string_view(text).substr(start, end + 1 - start));
      start = end + 1;
    }
  }
};

void read_lines(const std::string& path, Lines& into) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) into.add(line + "\n");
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
  const Lines* lines;
  std::function<std::size_t(std::string_view)> read;
  double best = 1e300;       // nanoseconds a line
  std::size_t accepted = 0;  // lines read (the reader returns 0 for a line it refuses)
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
        for (std::string_view line : c.lines->lines) checksum += c.read(line);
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
  Lines combined;
  for (const char* name :
       {"semicomplete-2015-combined.log", "antlr-2003-combined.log", "logstalgia-example-2009.log"})
    read_lines(dir + "/" + name, combined);
  combined.cut();
  if (combined.lines.empty()) {
    std::fprintf(stderr, "no lines under %s\n", dir.c_str());
    return 1;
  }
  const FormatPlan& combined_plan = *preset_plan("combined");
  const FormatPlan& timing_plan = *preset_plan("nginx_timing");
  // The same requests as each server's default writes them (Caddy's and
  // Traefik's keys and nesting as in tests/data/formats).
  Lines timing, json, caddy, traefik;
  for (std::string_view line : combined.lines) {
    LogFields f;
    EntryTime stamp;
    if (!read_log_fields(combined_plan, line, f, &stamp)) continue;
    timing.add(std::string(line.data(), f.agent.data() + f.agent.size() + 1) + " 0.012 0.010\n");
    const std::string bytes(f.bytes == "-" ? "0" : f.bytes);
    json.add("{\"time_local\":\"" + std::string(f.time) + "\",\"remote_addr\":\"" +
             std::string(f.client) + "\",\"remote_user\":\"" + std::string(f.user) +
             "\",\"request\":\"" + json_text(f.request) + "\",\"status\":" + std::string(f.status) +
             ",\"body_bytes_sent\":" + bytes + ",\"request_time\":0.012," + "\"http_referer\":\"" +
             json_text(f.referrer) + "\",\"http_user_agent\":\"" + json_text(f.agent) + "\"}\n");
    caddy.add(R"({"level":"info","ts":1431857103.5241024,"logger":"http.log.access",)"
              R"("msg":"handled request","request":{"remote_ip":")" +
              std::string(f.client) + R"(","remote_port":"41342","client_ip":")" +
              std::string(f.client) + R"(","proto":")" + json_text(f.protocol) + R"(","method":")" +
              json_text(f.method) + R"(","host":"semicomplete.com","uri":")" + json_text(f.path) +
              R"(","headers":{"User-Agent":[")" + json_text(f.agent) + R"("],"Referer":[")" +
              json_text(f.referrer) +
              R"("],"Accept":["*/*"]}},"bytes_read":0,"user_id":"","duration":0.000929675,)"
              R"("size":)" +
              bytes + R"(,"status":)" + std::string(f.status) +
              R"(,"resp_headers":{"Server":["Caddy"],"Content-Type":["text/html"]}})"
              "\n");
    traefik.add(R"({"ClientAddr":")" + std::string(f.client) + R"(:63251","ClientHost":")" +
                std::string(f.client) +
                R"(","ClientPort":"63251","ClientUsername":"-","DownstreamContentSize":)" + bytes +
                R"(,"DownstreamStatus":)" + std::string(f.status) +
                R"(,"Duration":8764859,"OriginContentSize":)" + bytes +
                R"(,"OriginDuration":8147549,"OriginStatus":)" + std::string(f.status) +
                R"(,"Overhead":617310,"RequestAddr":"semicomplete.com","RequestContentSize":0,)"
                R"("RequestCount":17343,"RequestHost":"semicomplete.com","RequestMethod":")" +
                json_text(f.method) + R"(","RequestPath":")" + json_text(f.path) +
                R"(","RequestPort":"-","RequestProtocol":")" + json_text(f.protocol) +
                R"(","RequestScheme":"https","RetryAttempts":0,"RouterName":"web@docker",)"
                R"("ServiceAddr":"172.21.0.3:8564","ServiceName":"web@docker",)"
                R"("ServiceURL":"http://172.21.0.3:8564",)"
                R"("StartLocal":"2015-05-17T10:05:03.965891254+00:00",)"
                R"("StartUTC":"2015-05-17T10:05:03.965891254Z","entryPointName":"https",)"
                R"("level":"info","msg":"","time":"2015-05-17T10:05:03Z"})"
                "\n");
  }
  timing.cut();
  json.cut();
  caddy.cut();
  traefik.cut();
  std::size_t checksum = 0;
  const FormatPlan& nginx_plan = *preset_plan("nginx_combined");
  JsonLineReader json_reader(*preset_json_map("nginx_json"));
  std::vector<Case> cases;
  cases.push_back({"combined parser (-Mc)", &combined, [](std::string_view line) {
                     LogEntry entry;
                     CombinedFields fields;
                     return parse_combined_line(line, entry, fields)
                                ? entry.time.length + fields.agent.size()
                                : 0;
                   }});
  cases.push_back({"compiled combined format", &combined, [&](std::string_view line) {
                     LogFields f;
                     EntryTime stamp;
                     return read_log_fields(combined_plan, line, f, &stamp)
                                ? stamp.length + f.agent.size()
                                : 0;
                   }});
  cases.push_back({"nginx combined", &combined, [&](std::string_view line) {
                     LogFields f;
                     EntryTime stamp;
                     return read_log_fields(nginx_plan, line, f, &stamp)
                                ? stamp.length + f.agent.size()
                                : 0;
                   }});
  cases.push_back({"nginx combined + 2 timing fields", &timing, [&](std::string_view line) {
                     LogFields f;
                     EntryTime stamp;
                     return read_log_fields(timing_plan, line, f, &stamp)
                                ? stamp.length + f.duration.size()
                                : 0;
                   }});
  cases.push_back({"JSON lines (nginx escape=json keys)", &json, [&](std::string_view line) {
                     LogFields f;
                     EntryTime stamp;
                     return json_reader.read(line, f, &stamp) ? stamp.length + f.agent.size() : 0;
                   }});
  JsonLineReader caddy_reader(*preset_json_map("caddy_json"));
  cases.push_back({"JSON lines (Caddy, nested)", &caddy, [&](std::string_view line) {
                     LogFields f;
                     EntryTime stamp;
                     return caddy_reader.read(line, f, &stamp) ? stamp.length + f.agent.size() : 0;
                   }});
  JsonLineReader traefik_reader(*preset_json_map("traefik_json"));
  cases.push_back({"JSON lines (Traefik)", &traefik, [&](std::string_view line) {
                     LogFields f;
                     EntryTime stamp;
                     return traefik_reader.read(line, f, &stamp) ? stamp.length + f.path.size() : 0;
                   }});
  for (Case& c : cases)
    for (std::string_view line : c.lines->lines) c.accepted += c.read(line) != 0 ? 1u : 0u;
  constexpr int kTurns = 15;
  time_in_turns(cases, kTurns, 400000, checksum);

  std::printf("lines: %zu combined, %zu in each other form; best of %d turns\n", combined.size(),
              timing.size(), kTurns);
  const double parser = cases[0].best;
  const char* targets[] = {
      "", "  (target 1.15x)", "", "  (target 1.2x)", "  (target 3x)", "  (3x)", "  (3x)"};
  std::printf("%-38s %8.1f ns/line  %zu read\n", cases[0].name, parser, cases[0].accepted);
  for (std::size_t i = 1; i < cases.size(); ++i)
    std::printf("%-38s %8.1f ns/line  %zu read  %.2fx%s\n", cases[i].name, cases[i].best,
                cases[i].accepted, cases[i].best / parser, targets[i]);
  std::printf("checksum %zu\n", checksum);
  return 0;
}
