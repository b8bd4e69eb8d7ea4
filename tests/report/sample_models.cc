#include "report/sample_models.h"

namespace tallyweb::testing {

namespace {

void general_of(ReportModel& m, std::int64_t html, std::int64_t other, std::int64_t bytes) {
  GeneralStatistics& g = m.general;
  g.server_address = "http://localhost/";
  g.server_type = "NCSA Common";
  g.local_date = "Wed Jan 11 12:00:00 1995";
  g.covers = ReportCovers{"01/01/95", "01/10/95", 10};
  g.requests_last_7_days = 0;
  g.new_unique_hosts_last_7_days = 0;
  g.total_unique_hosts = 3;
  g.html_requests = html;
  g.script_requests = 1;
  g.other_requests = other;
  g.malformed_requests = 2;
  g.all_requests = html + 1 + other + 2;
  g.total_bytes = bytes;
  g.requests_per_hour = 0.5;
  g.requests_per_day = 12.0;
  g.bytes_per_hour = static_cast<double>(bytes) / 216.0;
  g.bytes_per_day = static_cast<double>(bytes) / 9.0;
  g.running_seconds = 0;
  g.running_time = "Less than a second";
}

ReportSeries series(std::string_view id, std::string_view title,
                    std::initializer_list<SeriesPoint> points) {
  return ReportSeries{id, title, points};
}

}  // namespace

ReportModel sample_model() {
  ReportModel m;
  m.generator = "tallyweb 1.2";
  m.byte_statistics = true;
  m.top_lines = 2;
  m.any_requests = true;
  general_of(m, 4, 3, 123456);
  m.series.push_back(series("monthly", "Monthly", {{"Jan (01/95)", 8, 123456}}));
  m.series.push_back(series(
      "daily", "Daily", {{"01/01/95 (Sun)", 5, 100000, 9131}, {"01/10/95 (Tue)", 3, 23456, 9140}}));
  ReportSeries weekdays{"weekdays", "Days of the week", {}};
  for (std::string_view day : {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"})
    weekdays.points.push_back({std::string(day),
                               day == "Sun"   ? 5
                               : day == "Tue" ? 3
                                              : 0,
                               day == "Sun"   ? 100000
                               : day == "Tue" ? 23456
                                              : 0});
  m.summaries.push_back(std::move(weekdays));
  ReportSeries hours{"hours", "Hours of the day", {}};
  for (int h = 0; h < 24; ++h)
    hours.points.push_back({hour_label(h), h == 13 ? 8 : 0, h == 13 ? 123456 : 0});
  m.summaries.push_back(std::move(hours));

  ReportListing hosts{"hosts", "Hosts",     "Sorted by number of requests.", "Hostname", "", "", {},
                      3,       std::nullopt};
  hosts.rows = {{"www.example.com", 5, "01/10/95", 100000, -1, ""},
                {"10.0.0.2", 2, "01/01/95", 20000, -1, ""}};
  m.listings.push_back(hosts);
  ReportListing requests{
      "requests", "Requests",  "Sorted by number of requests, 3 unique requests.",
      "Request",  "File size", "",
      {},         3,           std::nullopt};
  requests.rows = {{"/index.html", 4, "01/10/95", 4000, 1000, ""},
                   {"/big.iso", 1, "01/01/95", 100000, 100000, ""}};
  m.listings.push_back(requests);
  ReportListing domains{"domains",
                        "Domains",
                        "1 level, sorted by number of requests. 2 unique domains.",
                        "Domain",
                        "Unique hosts",
                        "Country",
                        {},
                        2,
                        std::nullopt};
  domains.rows = {{".com", 5, "01/10/95", 100000, 1, "US Commercial"},
                  {"(numerical domains)", 3, "01/01/95", 23456, 2, ""}};
  m.listings.push_back(domains);
  ReportListing status{"status",
                       "Status codes",
                       "Sorted by number of requests, 2 status codes.",
                       "Status",
                       "",
                       "Reason",
                       {},
                       2,
                       ListingUnknown{"No status (\"-\")", 3, 1200}};
  status.rows = {{"200", 7, "01/10/95", 120000, -1, "OK"}, {"599", 1, "01/02/95", 0, -1, ""}};
  m.listings.push_back(status);
  m.general.not_found = 0;  // no 404 among the statuses
  m.tree = std::vector<TreeNode>{{1, "docs", 6, "01/10/95", 6000},
                                 {2, "guide", 4, "01/10/95", 4000},
                                 {3, "index.html", 4, "01/10/95", 4000},
                                 {2, "faq.html", 2, "01/02/95", 2000},
                                 {1, "big.iso", 1, "01/01/95", 100000}};
  m.malformed = std::vector<std::string_view>{"not a log line", "nor this one"};
  return m;
}

ReportModel hostile_model() {
  ReportModel m;
  m.generator = "tallyweb 1.2";
  m.byte_statistics = true;
  m.top_lines = 0;
  m.any_requests = true;
  // Past 32 bits, and the largest count the tables hold.
  general_of(m, 5000000000, INT64_MAX - 5000000003, INT64_MAX);
  m.general.covers->first_date = m.keep("01/<b>/95");
  m.series.push_back(series("monthly", "Monthly",
                            {{"Jan (01/<img src=x onerror=alert(1)>/95)", 5000000000, INT64_MAX}}));
  ReportListing requests{
      "requests", "Requests",  "Sorted by number of requests, 5 unique requests.",
      "Request",  "File size", "",
      {},         5,           std::nullopt};
  requests.rows = {
      {m.keep("/<script>document.title='pwned'</script>"), 4294967297, "01/10/95", INT64_MAX,
       4294967296, ""},
      {m.keep("/<img src=x onerror=\"document.title='pwned'\">"), 3, "01/01/95", 3, 3, ""},
      {m.keep("/a\"b'c&d<e>f"), 2, "xx/xx/xx", 2, 0, ""},
      {m.keep(std::string_view("/esc\x1b[2J\x07\x7f\x00tail", 15)), 1, "01/01/95", 1, 0, ""},
      {m.keep("/bad\xff\xfeutf8\xc3(\xed\xa0\x80\xf4\x90\x80\x80ok\xc3\xa9"), 1, "01/01/95", 1, 0,
       ""}};
  m.listings.push_back(requests);
  ReportListing hosts{"hosts", "Hosts",     "Sorted by number of requests.", "Hostname", "", "", {},
                      1,       std::nullopt};
  hosts.rows = {{m.keep("<svg/onload=document.title='pwned'>"), 5000000000, "01/10/95", 9, -1, ""}};
  m.listings.push_back(hosts);
  ReportListing domains{"domains", "Domains", "1 level", "Domain",    "Unique hosts",
                        "Country", {},        1,         std::nullopt};
  domains.rows = {
      {".x", 1, "01/10/95", 1, 1, m.keep("<a href=\"javascript:document.title='pwned'\">x</a>")}};
  m.listings.push_back(domains);
  m.tree = std::vector<TreeNode>{
      {1, m.keep("<script>document.title='pwned'</script>"), 1, "01/10/95", 1},
      {3, m.keep("javascript:alert(1)"), 1, "01/10/95", 1},
      {2, "b", 1, "01/10/95", 1}};
  m.malformed = std::vector<std::string_view>{
      m.keep("<iframe src=\"javascript:document.title='pwned'\"></iframe>"),
      m.keep("GET /\x1b]0;title\x07 \"q\""), m.keep("\xc0\xaf")};
  return m;
}

ReportModel empty_model() {
  ReportModel m;
  m.generator = "tallyweb 1.2";
  m.general.server_address = "http://localhost/";
  m.general.server_type = "NCSA";
  m.general.local_date = "Wed Jan 11 12:00:00 1995";
  m.general.malformed_requests = 2;
  m.general.all_requests = 2;
  m.general.running_time = "Less than a second";
  return m;
}

}  // namespace tallyweb::testing
