#include "report/dashboard_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/sample_models.h"
#include "tables/keyed_listings.h"

namespace tallyweb {
namespace {

using testing::capture;

std::string page_of(const ReportModel& model) {
  return capture([&](std::FILE* out) { EXPECT_TRUE(write_dashboard(model, out)); });
}

std::size_t count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

TEST(Dashboard, SelfContainedPageUnderItsOwnPolicy) {
  const std::string page = page_of(testing::sample_model());
  EXPECT_TRUE(
      page.starts_with("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"));
  EXPECT_TRUE(page.ends_with("</body>\n</html>\n"));
  const std::string policy(dashboard_security_policy());
  EXPECT_TRUE(policy.starts_with("default-src 'none'; style-src 'sha256-")) << policy;
  EXPECT_EQ(policy.find("unsafe"), std::string::npos);
  EXPECT_NE(page.find("http-equiv=\"Content-Security-Policy\" content=\"" + policy + "\""),
            std::string::npos);
  // One style sheet and one script, both inline; nothing names another host.
  EXPECT_EQ(count(page, "<style>"), 1u);
  EXPECT_EQ(count(page, "<script>"), 1u);
  EXPECT_EQ(count(page, "<script"), 1u);
  EXPECT_EQ(page.find("src="), std::string::npos);
  EXPECT_EQ(count(page, "://"), 1u);  // the site's own address, as text
  EXPECT_NE(page.find("Server: http://localhost/ (NCSA Common)"), std::string::npos);
  EXPECT_NE(page.find("prefers-color-scheme: dark"), std::string::npos);
}

std::string_view section_of(std::string_view page, std::string_view id) {
  const std::size_t at = page.find(std::string("<section id=\"").append(id).append("\""));
  if (at == std::string_view::npos) return {};
  return page.substr(at, page.find("</section>", at) - at);
}

// The data-stat ids of a card list, in order.
std::vector<std::string> card_ids(std::string_view page, std::string_view list) {
  std::vector<std::string> ids;
  const std::size_t from = page.find(list);
  const std::size_t to = page.find("</dl>", from);
  for (std::size_t at = page.find("data-stat=\"", from); at < to;
       at = page.find("data-stat=\"", at + 1)) {
    const std::size_t start = at + 11;
    ids.emplace_back(page.substr(start, page.find('"', start) - start));
  }
  return ids;
}

TEST(Dashboard, CardsHoldTheModelsNumbersFirstTheMainOnes) {
  const std::string page = page_of(testing::sample_model());
  EXPECT_NE(page.find("<dd data-stat=\"all_requests\">10</dd>"), std::string::npos);
  // Bytes in their unit, exact as the tooltip; the share beside a count.
  EXPECT_NE(page.find("<dd data-stat=\"total_bytes\" title=\"123,456 bytes\">121 KiB</dd>"),
            std::string::npos);
  EXPECT_NE(page.find("<dd data-stat=\"requests_per_hour\">0.5</dd>"), std::string::npos);
  EXPECT_NE(page.find("<dd data-stat=\"days\">10 days</dd><dd class=\"note\">01/01/95 to "
                      "01/10/95</dd>"),
            std::string::npos);

  // The requests, visitors, not found, unreadable lines, bandwidth and
  // period first, those the run has; the hosts lead the others.
  ReportModel full = testing::sample_model();
  full.general.unique_visitors = 4;
  full.general.not_found = 3;
  full.general.malformed_split = GeneralStatistics::MalformedSplit{1, {0, 0, 3, 0}};
  full.general.time_taken = GeneralStatistics::TimesTaken{8, 1500, 9000};
  const struct {
    ReportModel model;
    std::vector<std::string> first;
    std::vector<std::string> more_from;  // the first of the others
  } cases[] = {
      {full,
       {"requests", "unique_visitors", "not_found", "unreadable_lines", "total_bytes", "days"},
       {"total_unique_hosts", "refused_lines", "all_requests"}},
      {testing::sample_model(),
       {"requests", "not_found", "malformed_requests", "total_bytes", "days"},
       {"total_unique_hosts", "all_requests"}},
      {testing::empty_model(), {"requests", "malformed_requests"}, {"total_unique_hosts"}},
  };
  for (const auto& c : cases) {
    const std::string p = page_of(c.model);
    EXPECT_EQ(card_ids(p, "<dl class=\"cards first\">"), c.first);
    const std::vector<std::string> more = card_ids(p, "<dl class=\"cards\">");
    ASSERT_GE(more.size(), c.more_from.size());
    EXPECT_EQ(std::vector<std::string>(more.begin(), more.begin() + std::ssize(c.more_from)),
              c.more_from);
  }
  const std::string p = page_of(full);
  EXPECT_NE(p.find("<dd data-stat=\"not_found\">3</dd><dd class=\"note\">30.0% of lines</dd>"),
            std::string::npos);
  // The times taken are a panel of their own, not general cards.
  const std::string_view general = section_of(p, "general");
  EXPECT_EQ(general.find("time_taken"), std::string_view::npos);
  EXPECT_EQ(card_ids(section_of(p, "time_taken"), "<dl class=\"cards\">"),
            (std::vector<std::string>{"time_taken_median", "time_taken_p95"}));
  EXPECT_NE(section_of(p, "time_taken").find(">1.500 ms</dd><dd class=\"note\">of 8 requests"),
            std::string_view::npos);
}

// The ids of the page's sections, and of its navigation links, in order.
std::vector<std::string> ids_after(std::string_view page, std::string_view mark,
                                   std::string_view until = {}) {
  std::vector<std::string> ids;
  const std::size_t end = until.empty() ? page.size() : page.find(until);
  for (std::size_t at = page.find(mark); at < end; at = page.find(mark, at + 1)) {
    const std::size_t start = at + mark.size();
    ids.emplace_back(page.substr(start, page.find('"', start) - start));
  }
  return ids;
}

TEST(Dashboard, PanelsInReadingOrderEachWithItsPlace) {
  // Every panel the program can show, in the model's order.
  ReportModel model = testing::sample_model();
  model.general.unique_visitors = 4;
  model.general.visitors_by_day = {{"01/01/95 (Sun)", 3}, {"01/10/95 (Tue)", 1}};
  model.general.time_taken = GeneralStatistics::TimesTaken{8, 1500, 9000};
  model.series.insert(model.series.begin() + 1, ReportSeries{"weekly", "Weekly", {}});
  model.series.push_back(ReportSeries{"hourly", "Hourly", {}});
  model.malformed.emplace();
  const auto listing = [](std::string_view id) {
    return ReportListing{id, id, "", "Key", "", "", {}, 0, std::nullopt};
  };
  model.listings.erase(model.listings.begin() + 3, model.listings.end());  // hosts ... domains
  for (const KeyedListing& row : kKeyedListings) model.listings.push_back(listing(row.id));
  const std::string page = page_of(model);
  const std::vector<std::string> want = {"general",    "monthly",  "weekly",
                                         "daily",      "hourly",   "weekdays",
                                         "hours",      "requests", "not_found",
                                         "hosts",      "visitors", "browsers",
                                         "systems",    "crawlers", "referrers",
                                         "status",     "vhosts",   "countries",
                                         "time_taken", "failing",  "not_found_referrers",
                                         "agents",     "devices",  "domains",
                                         "tree",       "malformed"};
  EXPECT_EQ(ids_after(page, "<section id=\""), want);
  std::vector<std::string> links = ids_after(page, "<a href=\"#", "</nav>");
  EXPECT_EQ(links, want);
}

TEST(Dashboard, ChartsHaveAxesTooltipsAndEvenTime) {
  const std::string page = page_of(testing::sample_model());
  const std::string_view daily = section_of(page, "daily");
  // Ten days from the first to the last: the eight without requests as 0,
  // labelled as the report labels days, each with its tooltip.
  EXPECT_EQ(count(daily, "<rect class=\"hit\""), 20u);  // requests and bytes
  EXPECT_NE(daily.find("<title>01/01/95 (Sun): 5 requests</title>"), std::string::npos);
  EXPECT_NE(daily.find("<title>01/05/95 (Thu): 0 requests</title>"), std::string::npos);
  EXPECT_NE(daily.find("<title>01/10/95 (Tue): 3 requests</title>"), std::string::npos);
  EXPECT_NE(daily.find("<title>01/01/95 (Sun): 97.7 KiB (100,000 bytes)</title>"),
            std::string::npos);
  // The scale is round: 0 to 6 requests in steps of 2; the peak of 5 is
  // five sixths of the height; the bytes in their unit.
  EXPECT_NE(daily.find(">0</text>"), std::string::npos);
  EXPECT_NE(daily.find(">6</text>"), std::string::npos);
  EXPECT_NE(daily.find("y=\"33.33\" width=\"85.00\" height=\"166.67\"/>"), std::string::npos)
      << daily;
  EXPECT_NE(daily.find(">100 KiB</text>"), std::string::npos);
  // Along the bottom, the report's dates with their weekdays.
  EXPECT_NE(daily.find("%\" y=\"13\">01/01/95<tspan"), std::string::npos);
  EXPECT_NE(daily.find("dy=\"13\">(Sun)</tspan>"), std::string::npos);
  EXPECT_NE(daily.find("Requests per day <span class=\"peak\">peak 5 at 01/01/95 (Sun)"),
            std::string::npos);
  // The values table holds the report's points only, with their shares.
  EXPECT_NE(daily.find("<tr><td>01/01/95 (Sun)</td><td class=\"n\" data-v=\"5\">5<span "
                       "class=\"pc\">62.5%</span></td>"),
            std::string::npos);
  EXPECT_EQ(count(daily, "<tr><td>"), 2u);
  // A single month stands in the middle, not as a wall across the chart.
  EXPECT_NE(section_of(page, "monthly").find("<rect x=\"446.88\""), std::string::npos);
}

TEST(Dashboard, DailyChartShowsRequestsAndVisitorsTogether) {
  ReportModel model = testing::sample_model();
  model.general.unique_visitors = 4;
  model.general.visitors_by_day = {{"01/01/95 (Sun)", 3}, {"01/10/95 (Tue)", 1}};
  const std::string page = page_of(model);
  const std::string_view daily = section_of(page, "daily");
  // One tooltip a day with both exact values, the days between as 0.
  for (std::string_view tip : {"<title>01/01/95 (Sun): 5 requests, 3 visitors</title>",
                               "<title>01/05/95 (Thu): 0 requests, 0 visitors</title>",
                               "<title>01/10/95 (Tue): 3 requests, 1 visitor</title>"})
    EXPECT_NE(daily.find(tip), std::string_view::npos) << tip;
  EXPECT_NE(daily.find("<figcaption>Requests and visitors per day <span class=\"peak\">peak 5 "
                       "requests at 01/01/95 (Sun)</span><ul class=\"legend\"><li "
                       "class=\"req\">Requests</li><li class=\"vis\">Visitors</li></ul>"),
            std::string_view::npos)
      << daily;
  // A visitors bar for each day on the requests' scale (0 to 6): 3 is half
  // the height, half as wide as the requests bar, in its middle.
  EXPECT_EQ(count(daily, "<rect class=\"vis\""), 10u);
  EXPECT_NE(
      daily.find("<rect x=\"7.50\" y=\"33.33\" width=\"85.00\" height=\"166.67\"/><rect "
                 "class=\"vis\" x=\"28.75\" y=\"100.00\" width=\"42.50\" height=\"100.00\"/>"),
      std::string_view::npos)
      << daily;
  // The bytes chart and the other series stay one series.
  EXPECT_NE(daily.find("<title>01/01/95 (Sun): 97.7 KiB (100,000 bytes)</title>"),
            std::string_view::npos);
  EXPECT_EQ(count(section_of(page, "monthly"), "visitor"), 0u);
  // The values table: the visitors beside the requests, read without a script.
  EXPECT_NE(daily.find("<th class=\"n\">Requests</th><th class=\"n\">Visitors</th><th "
                       "class=\"n\">Bytes</th>"),
            std::string_view::npos);
  EXPECT_NE(daily.find("</td><td class=\"n\" data-v=\"1\">1</td>"), std::string_view::npos);

  // A visitor counts whatever the status: a day of visitors without a
  // request counted is a day of 0 requests in its place on the chart.
  model.general.visitors_by_day.insert(model.general.visitors_by_day.begin(),
                                       {"12/31/94 (Sat)", 2});
  const std::string earlier = page_of(model);
  const std::string_view days_before = section_of(earlier, "daily");
  EXPECT_EQ(count(days_before, "<rect class=\"vis\""), 11u);
  EXPECT_LT(days_before.find("<title>12/31/94 (Sat): 0 requests, 2 visitors</title>"),
            days_before.find("<title>01/01/95 (Sun): 5 requests, 3 visitors</title>"));
  EXPECT_NE(days_before.find("<title>12/31/94 (Sat): 0 B (0 bytes)</title>"),
            std::string_view::npos);
  model.general.visitors_by_day.erase(model.general.visitors_by_day.begin());

  // A long series is two lines, each period's tooltip with both values.
  ReportSeries& days = model.series[1];
  days.points.clear();
  model.general.visitors_by_day.clear();
  for (int d = 0; d < 500; ++d) {
    std::string label = std::to_string(d);
    label.insert(0, 1, 'p');
    days.points.push_back({label, 10, -1, -1});
    if (d % 2 == 0) model.general.visitors_by_day.emplace_back(label, 4);
  }
  const std::string long_page = page_of(model);
  const std::string_view long_daily = section_of(long_page, "daily");
  EXPECT_EQ(count(long_daily, "<path class=\"line-req\""), 1u);
  EXPECT_EQ(count(long_daily, "<path class=\"line-vis\""), 1u);
  EXPECT_NE(long_daily.find("<title>p498: 10 requests, 4 visitors</title>"),
            std::string_view::npos);
  EXPECT_NE(long_daily.find("<title>p499: 10 requests, 0 visitors</title>"),
            std::string_view::npos);
}

TEST(Dashboard, TablesHoldTheModelsRows) {
  const std::string page = page_of(testing::sample_model());
  // -t 2 of 3 hosts: the page says so and lists two rows.
  EXPECT_NE(page.find("<p class=\"top\">Top 2 of 3 rows</p>"), std::string::npos);
  EXPECT_NE(page.find("<td class=\"k\">10.0.0.2</td>"), std::string::npos);
  EXPECT_NE(page.find("data-v=\"19950110\">01/10/95</td>"), std::string::npos);
  EXPECT_NE(page.find("<td class=\"n\" data-v=\"100000\" title=\"100,000 bytes\">97.7 KiB<span "
                      "class=\"pc\">81.0%</span></td>"),
            std::string::npos)
      << page;
  // A field listing's requests without a value: a line below its table.
  EXPECT_NE(page.find("</table></div>\n<p class=\"meta unknown\">No status (&quot;-&quot;): 3 "
                      "requests (37.5%), <span title=\"1,200 bytes\">1.17 KiB</span></p>\n"
                      "</section>"),
            std::string::npos)
      << page;
}

TEST(Dashboard, EveryRowWithoutATopLimit) {
  ReportModel model = testing::sample_model();
  model.top_lines = 0;
  ReportListing& hosts = model.listings[0];
  hosts.rows.assign(1234, ListingRow{"h", 1, "01/01/95", 1, -1, ""});
  hosts.total_rows = 1234;
  const std::string page = page_of(model);
  EXPECT_NE(page.find("All 1234 rows"), std::string::npos);
  EXPECT_EQ(count(page, "<td class=\"k\">h</td>"), 1234u);
  model.top_lines = -1;  // -t with a negative count lists none
  EXPECT_NE(page_of(model).find("Top 0 of 1234 rows"), std::string::npos);
}

TEST(Dashboard, LongKeysBreakBetweenTheirParts) {
  ReportModel model = testing::sample_model();
  model.listings[0].rows[0].key = "/cgi-bin/search.cgi?q=a&page=2";
  model.listings[0].rows[1].key = "short.example";
  const std::string page = page_of(model);
  EXPECT_NE(page.find("<td class=\"k\">/cgi-<wbr>bin/<wbr>search.<wbr>cgi?<wbr>q=a&amp;<wbr>"
                      "page=2</td>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<td class=\"k\">short.example</td>"), std::string::npos);
}

TEST(Dashboard, TreeNestsIterativelyAndBalances) {
  const std::string page = page_of(testing::sample_model());
  const std::size_t tree = page.find("<ul class=\"tree\">");
  const std::string_view part =
      std::string_view(page).substr(tree, page.find("</section>", tree) - tree);
  EXPECT_EQ(count(part, "<details"), 2u);  // docs and guide have children
  EXPECT_EQ(count(part, "<details"), count(part, "</details>"));
  EXPECT_EQ(count(part, "<ul"), count(part, "</ul>"));
  EXPECT_EQ(count(part, "<li>"), count(part, "</li>"));
  EXPECT_LT(part.find("guide"), part.find("index.html"));

  // A chain a million deep is written without recursion and closes fully.
  ReportModel deep = testing::empty_model();
  deep.tree.emplace();
  for (int d = 1; d <= 1000; ++d) deep.tree->push_back({d, "d", 1, "01/01/95", -1});
  const std::string deep_page = page_of(deep);
  EXPECT_EQ(count(deep_page, "<details"), 999u);
  EXPECT_EQ(count(deep_page, "</details>"), 999u);
}

TEST(Dashboard, LogTextsNeverBecomeMarkup) {
  std::string page = page_of(testing::hostile_model());
  // The page's own line breaks in long keys aside.
  for (std::size_t at = page.find("<wbr>"); at != std::string::npos; at = page.find("<wbr>", at))
    page.erase(at, 5);
  for (std::string_view live :
       {"<script>document", "<img", "<svg/", "<iframe", "<a href=\"javascript", "<b>/"})
    EXPECT_EQ(page.find(live), std::string::npos) << live;
  EXPECT_NE(page.find("/&lt;script&gt;document.title=&#39;pwned&#39;&lt;/script&gt;"),
            std::string::npos);
  EXPECT_NE(page.find("/a&quot;b&#39;c&amp;d&lt;e&gt;f"), std::string::npos);
  EXPECT_NE(page.find("/esc?[2J???tail"), std::string::npos);
  EXPECT_NE(page.find("01/&lt;b&gt;/95 to 01/10/95"), std::string::npos);
  EXPECT_NE(page.find("<dd data-stat=\"all_requests\">9,223,372,036,854,775,807</dd>"),
            std::string::npos);
  for (char c : page) {
    const auto u = static_cast<unsigned char>(c);
    EXPECT_TRUE((u >= 32 && u != 127) || c == '\n') << "byte " << int(u);
  }
}

TEST(Dashboard, LongSeriesDrawAsALine) {
  ReportModel model = testing::sample_model();
  ReportSeries hourly{"hourly", "Hourly", {}};
  for (int i = 0; i < 24 * 30; ++i) hourly.points.push_back({"h", i % 24, -1});
  model.series.push_back(hourly);
  const std::string page = page_of(model);
  const std::size_t section = page.find("<section id=\"hourly\">");
  ASSERT_NE(section, std::string::npos);
  const std::string_view part =
      std::string_view(page).substr(section, page.find("</section>", section) - section);
  EXPECT_EQ(count(part, "<rect class=\"hit\""), 0u);  // no bars, columns for the tooltips
  EXPECT_EQ(count(part, "<path class=\"line-req\""), 1u);
  EXPECT_EQ(count(part, "\"><title>h: "), 2 * 720u);  // a tooltip for each point
  EXPECT_EQ(count(part, "<tr><td>h</td>"), 720u);     // every value still in the table
}

}  // namespace
}  // namespace tallyweb
