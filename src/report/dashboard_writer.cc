#include "report/dashboard_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "report/log_text.h"
#include "report/model_builder.h"
#include "report/request_report.h"
#include "report_assets.h"
#include "time/calendar.h"

namespace tallyweb {

namespace {

constexpr std::string_view kTitle = "Web Server Statistics";

// Built on the first call and kept in a static, so the view that dashboard_security_policy()
// returns stays valid after the call. A hash source in such a policy covers the exact text of an
// inline element, which is why write_dashboard() puts nothing, not even a newline, between the
// style and script tags and their assets.
const std::string& security_policy() {
  static const std::string policy =
      std::string("default-src 'none'; style-src ")
          .append(assets::kDashboardCssHash)
          .append("; script-src ")
          .append(assets::kDashboardJsHash)
          .append("; img-src data:; base-uri 'none'; form-action 'none'");
  return policy;
}

// The page is built in a buffer that goes to the stream whenever it fills.
class Page {
 public:
  // The spare 4096 bytes let a piece of ordinary size cross the flush mark without the buffer
  // growing; a longer piece still fits, at the cost of a reallocation.
  explicit Page(std::FILE* out) : out_(out) { buffer_.reserve(kFlushAt + 4096); }
  // Whatever is still below the flush mark reaches the stream here, so a Page must be destroyed
  // before the stream's state is checked.
  ~Page() { flush(); }
  // A copy would hold the same pending text and write it a second time when destroyed.
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // Appends markup exactly as given, so it suits only text that is already valid HTML; values from
  // the log go through text(). Returning the page lets calls be chained.
  Page& raw(std::string_view text) {
    buffer_.append(text);
    maybe_flush();
    return *this;
  }
  // Text from the log or another outside source.
  Page& text(std::string_view value) {
    append_html_text(buffer_, value);
    maybe_flush();
    return *this;
  }
  Page& num(std::int64_t value) {
    // The longest 64-bit value takes 20 characters with its sign. to_chars adds no terminator, so
    // the length comes from the end pointer.
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return raw(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }
  Page& fixed(double value, int decimals) {
    char digits[64];
    std::snprintf(digits, sizeof digits, "%.*f", decimals, value);
    return raw(digits);
  }
  void flush() {
    if (!buffer_.empty()) std::fwrite(buffer_.data(), 1, buffer_.size(), out_);
    buffer_.clear();
  }

 private:
  static constexpr std::size_t kFlushAt = 1 << 16;
  void maybe_flush() {
    // Tested only after a piece has been appended whole, so a block written out may be larger than
    // 64 KiB but no piece is split.
    if (buffer_.size() >= kFlushAt) flush();
  }
  std::FILE* out_;
  std::string buffer_;
};

// "MM/DD/YY" as a number that sorts by date (YYYYMMDD), years 70-99 in the
// 1900s; 0 for anything else ("xx/xx/xx").
std::int64_t date_sort_value(std::string_view date) {
  // With the slashes fixed at positions 2 and 5, the three numbers start at 0, 3 and 6, which is
  // the 3 * i below.
  if (date.size() != 8 || date[2] != '/' || date[5] != '/') return 0;
  int parts[3];
  for (int i = 0; i < 3; ++i) {
    const char* first = date.data() + 3 * i;
    // Both characters must be consumed as a number; a letter or a single digit stops the parse
    // early and gives 0.
    if (std::from_chars(first, first + 2, parts[i]).ptr != first + 2) return 0;
  }
  // For example "03/07/98" gives 98, hence 1998 and 19980307, while "03/07/05" gives 20050307.
  const int year = parts[2] >= 70 ? 1900 + parts[2] : 2000 + parts[2];
  return std::int64_t{year} * 10000 + parts[0] * 100 + parts[1];
}

void top_line(Page& page, std::int64_t shown, std::int64_t total, std::string_view what) {
  page.raw("<p class=\"top\">");
  // The total may be larger than the number of rows the model holds, as listing_section() passes
  // total_rows, so "Top" can appear even when every row held is shown.
  if (shown < total)
    page.raw("Top ").num(shown).raw(" of ").num(total);
  else
    page.raw("All ").num(total);
  page.raw(" ").raw(what).raw("</p>\n");
}

// A number as printed ("-1234567.5") with its whole part in groups of three
// digits: "-1,234,567.5". A card's big number reads at a glance that way.
std::string grouped(std::string_view number) {
  const std::size_t sign = !number.empty() && number[0] == '-' ? 1 : 0;
  // Without a point, find() returns npos and the minimum falls back to the full length, so whole
  // numbers take the same path.
  const std::size_t whole = std::min(number.find('.'), number.size()) - sign;
  std::string out(number.substr(0, sign));
  for (std::size_t i = 0; i < whole; ++i) {
    // A comma goes in where the digits still to come are a multiple of three. For "-1234567.5" the
    // whole part has 7 digits, so commas precede digits 1 and 4, counted from 0.
    if (i != 0 && (whole - i) % 3 == 0) out.push_back(',');
    out.push_back(number[sign + i]);
  }
  out.append(number.substr(sign + whole));
  return out;
}

std::string grouped(std::int64_t value) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return grouped(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

std::string fixed_text(double value, int decimals) {
  char digits[400];  // room for the largest double in %f
  std::snprintf(digits, sizeof digits, "%.*f", decimals, value);
  return digits;
}

// Three figures in the binary unit that fits: "512 B", "1.50 KiB", "2.56 GiB".
std::string human_bytes(double bytes) {
  static constexpr std::string_view kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  std::size_t unit = 0;
  while (unit + 1 < std::size(kUnits) && (bytes >= 1024.0 || bytes <= -1024.0)) {
    bytes /= 1024.0;
    ++unit;
  }
  const double size = bytes < 0 ? -bytes : bytes;
  const int decimals = unit == 0 ? 0 : size < 9.995 ? 2 : size < 99.95 ? 1 : 0;
  return fixed_text(bytes, decimals).append(" ").append(kUnits[unit]);
}

std::string exact_bytes(std::int64_t bytes) {
  return grouped(bytes).append(bytes == 1 ? " byte" : " bytes");
}

// The share of `part` in `whole` as "12.3%"; "<0.1%" for a small one that is
// not none; empty without a whole.
std::string share(std::int64_t part, std::int64_t whole) {
  if (whole <= 0 || part < 0) return {};
  const double percent = 100.0 * static_cast<double>(part) / static_cast<double>(whole);
  if (part > 0 && percent < 0.05) return "<0.1%";
  return fixed_text(percent, 1).append("%");
}

std::int64_t plus(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? (b < 0 ? INT64_MIN : INT64_MAX) : sum;
}

// Requests the listings and series count: the lines read less the malformed.
std::int64_t counted_requests(const GeneralStatistics& g) {
  return plus(plus(g.html_requests, g.script_requests), g.other_requests);
}

std::string with_words(std::string text, std::string_view words) {
  return text.empty() ? text : text.append(words);
}

// One card: a label, the value as shown, the exact value (a tooltip) when
// the shown one is rounded, and a line below it.
struct Card {
  std::string_view id;
  std::string_view label;
  std::string value;
  std::string exact;
  std::string note;
};

Card count_card(std::string_view id, std::string_view label, std::int64_t value,
                std::string note = {}) {
  return {id, label, grouped(value), {}, std::move(note)};
}

Card bytes_card(std::string_view id, std::string_view label, double value, std::int64_t exact) {
  return {id, label, human_bytes(value), exact_bytes(exact), {}};
}

Card bytes_card(std::string_view id, std::string_view label, double value) {
  return bytes_card(id, label, value, std::llround(std::min(value, 9.2e18)));
}

std::string share_of_requests(std::int64_t part, const GeneralStatistics& g) {
  return with_words(share(part, counted_requests(g)), " of requests");
}

// The cards that come first (the requests, visitors, not found, unreadable
// lines, bandwidth and period, those the run has), then the others; a card
// is one line here.
std::vector<Card> first_cards(const ReportModel& model) {
  const GeneralStatistics& g = model.general;
  std::vector<Card> cards;
  cards.push_back(count_card("requests", "Requests", counted_requests(g)));
  if (g.unique_visitors)
    cards.push_back(count_card("unique_visitors", "Unique visitors", *g.unique_visitors,
                               "one address, one agent, one day"));
  if (g.not_found)
    cards.push_back(count_card("not_found", "Not found", *g.not_found,
                               with_words(share(*g.not_found, g.all_requests), " of lines")));
  if (g.malformed_split) {
    const std::int64_t unreadable = g.malformed_split->unreadable;
    cards.push_back(count_card("unreadable_lines", "Unreadable lines", unreadable,
                               with_words(share(unreadable, g.all_requests), " of lines")));
  } else {
    cards.push_back(
        count_card("malformed_requests", "Malformed lines", g.malformed_requests,
                   with_words(share(g.malformed_requests, g.all_requests), " of lines")));
  }
  if (g.total_bytes)
    cards.push_back(bytes_card("total_bytes", "Bandwidth", double(*g.total_bytes), *g.total_bytes));
  if (g.covers) {
    const ReportCovers& c = *g.covers;
    std::string dates =
        c.first_date == c.last_date ? c.first_date : c.first_date + " to " + c.last_date;
    cards.push_back({"days",
                     "Period covered",
                     grouped(c.days).append(c.days == 1 ? " day" : " days"),
                     {},
                     std::move(dates)});
  }
  return cards;
}

std::vector<Card> more_cards(const ReportModel& model) {
  const GeneralStatistics& g = model.general;
  std::vector<Card> cards;
  cards.push_back(count_card("total_unique_hosts", "Unique hosts", g.total_unique_hosts));
  if (g.malformed_split) {
    // A 304 or 404 line is no damage: the lines read whole but answered
    // otherwise than 2xx are a card of their own, by status class.
    const GeneralStatistics::MalformedSplit& split = *g.malformed_split;
    std::int64_t refused = 0;
    std::string classes;
    static constexpr std::string_view kClasses[] = {"1xx ", "3xx ", "4xx ", "5xx "};
    for (std::size_t c = 0; c < split.refused.size(); ++c) {
      refused += split.refused[c];
      if (split.refused[c] == 0) continue;
      if (!classes.empty()) classes += ", ";
      classes.append(kClasses[c]).append(grouped(split.refused[c]));
    }
    cards.push_back(count_card("refused_lines", "Not successful", refused,
                               classes.empty() ? std::string("no 1xx, 3xx, 4xx or 5xx") : classes));
  }
  cards.push_back(count_card("all_requests", "All requests and errors", g.all_requests));
  cards.push_back(count_card("html_requests", "HTML requests", g.html_requests,
                             share_of_requests(g.html_requests, g)));
  cards.push_back(count_card("script_requests", "Script requests", g.script_requests,
                             share_of_requests(g.script_requests, g)));
  cards.push_back(count_card("other_requests", "Non-HTML requests", g.other_requests,
                             share_of_requests(g.other_requests, g)));
  cards.push_back(
      count_card("requests_last_7_days", "Requests last 7 days", g.requests_last_7_days));
  cards.push_back(count_card("new_unique_hosts_last_7_days", "New hosts last 7 days",
                             g.new_unique_hosts_last_7_days));
  if (g.requests_per_hour)
    cards.push_back({"requests_per_hour",
                     "Requests per hour",
                     grouped(fixed_text(*g.requests_per_hour, 1)),
                     {},
                     {}});
  if (g.requests_per_day)
    cards.push_back({"requests_per_day",
                     "Requests per day",
                     grouped(fixed_text(*g.requests_per_day, 1)),
                     {},
                     {}});
  if (g.bytes_per_hour)
    cards.push_back(bytes_card("bytes_per_hour", "Bytes per hour", *g.bytes_per_hour));
  if (g.bytes_per_day)
    cards.push_back(bytes_card("bytes_per_day", "Bytes per day", *g.bytes_per_day));
  return cards;
}

// The times taken (-tt): a panel of their own, among the listings.
std::vector<Card> time_cards(const GeneralStatistics::TimesTaken& times) {
  const std::string of = "of " + grouped(times.entries) + " requests";
  return {
      {"time_taken_median", "Median time taken", milliseconds_text(times.median) + " ms", {}, of},
      {"time_taken_p95",
       "95th percentile time taken",
       milliseconds_text(times.p95) + " ms",
       {},
       of}};
}

void write_cards(Page& page, std::string_view cls, const std::vector<Card>& cards) {
  page.raw("<dl class=\"").raw(cls).raw("\">\n");
  for (const Card& c : cards) {
    page.raw("<div class=\"card\"><dt>").raw(c.label).raw("</dt><dd data-stat=\"").raw(c.id);
    if (!c.exact.empty()) page.raw("\" title=\"").text(c.exact);
    page.raw("\">").text(c.value).raw("</dd>");
    if (!c.note.empty()) page.raw("<dd class=\"note\">").text(c.note).raw("</dd>");
    page.raw("</div>\n");
  }
  page.raw("</dl>\n");
}

void general_section(Page& page, const ReportModel& model) {
  const GeneralStatistics& g = model.general;
  page.raw(
      "<section id=\"general\" aria-labelledby=\"general-title\">\n"
      "<h2 id=\"general-title\">General statistics</h2>\n");
  write_cards(page, "cards first", first_cards(model));
  write_cards(page, "cards", more_cards(model));
  page.raw("<p class=\"meta\">Server: ").text(g.server_address).raw(" (").text(g.server_type);
  page.raw(")<br>Local date: ").text(g.local_date);
  page.raw("<br>Running time: ").text(g.running_time).raw(".</p>\n");
  if (!model.any_requests) page.raw("<p><b>No activity reported on this date.</b></p>\n");
  page.raw("</section>\n");
}

// Width and height of a chart's drawing in its own units; the page scales
// it to its box.
constexpr double kChartWidth = 1000.0;
constexpr double kChartHeight = 200.0;
// Above this many points a chart is a line rather than bars.
constexpr std::size_t kMostBars = 400;
// Bars are never wider than this share of the chart: a series of one month
// is one bar in the middle, not a wall.
constexpr std::size_t kFewestBarSlots = 8;
// The most points a daily or hourly chart fills its gaps to (a year of hours).
constexpr std::size_t kMostEvenPoints = 24 * 400;
// Labels along the bottom at most; a phone shows every other one.
constexpr std::size_t kMostAxisLabels = 8;

// A scale from 0 to `top` in `ticks` steps of a round size (1, 2 or 5 times
// a power of ten, in `unit`s) that holds `peak`.
struct Scale {
  double unit = 1.0;  // 1 for requests; the binary unit of the bytes
  std::string_view unit_name;
  double step = 1.0;  // in units
  int ticks = 1;
  double top() const { return step * ticks * unit; }
};

Scale scale_for(std::int64_t peak, bool bytes) {
  Scale s;
  double value = static_cast<double>(std::max<std::int64_t>(peak, 1));
  if (bytes) {
    static constexpr std::string_view kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    std::size_t k = 0;
    while (k + 1 < std::size(kUnits) && value >= 1024.0) {
      value /= 1024.0;
      s.unit *= 1024.0;
      ++k;
    }
    s.unit_name = kUnits[k];
  }
  const double raw = value / 4.0;
  double magnitude = 1.0;
  while (magnitude * 10.0 <= raw) magnitude *= 10.0;
  while (magnitude > raw && magnitude > 1e-3) magnitude /= 10.0;
  for (const double f : {1.0, 2.0, 5.0, 10.0}) {
    s.step = f * magnitude;
    if (s.step >= raw) break;
  }
  if (!bytes || s.unit == 1.0) s.step = std::max(s.step, 1.0);  // whole requests and bytes
  s.ticks = std::max(1, static_cast<int>(std::ceil(value / s.step - 1e-9)));
  return s;
}

std::string tick_text(const Scale& s, int tick) {
  const double v = s.step * tick;
  if (!s.unit_name.empty()) {
    const bool whole = std::abs(v - std::round(v)) < 1e-9;
    return fixed_text(v, whole ? 0 : s.step < 0.1 ? 2 : 1).append(" ").append(s.unit_name);
  }
  if (v >= 1e6) {
    const double m = v / 1e6;
    return fixed_text(m, std::abs(m - std::round(m)) < 1e-9 ? 0 : 1).append("M");
  }
  return grouped(static_cast<std::int64_t>(std::llround(v)));
}

// What a period is called in a chart's title: "Requests per day".
std::string_view per_period(std::string_view id) {
  if (id == "monthly") return " per month";
  if (id == "weekly") return " per week";
  if (id == "daily") return " per day";
  if (id == "hourly") return " per hour";
  if (id == "weekdays") return " by day of the week";
  return " by hour of the day";
}

// An axis label from a period's label: its date (or name) and, on a second
// line, the part in parentheses: "01/10/95" and "(Tue)".
std::pair<std::string_view, std::string_view> axis_label(std::string_view label) {
  if (label.starts_with("Week of ")) return {label.substr(8), "(week)"};
  const std::size_t open = label.find(" (");
  if (open == std::string_view::npos) return {label, {}};
  const std::size_t close = label.find(')', open);
  if (close == std::string_view::npos) return {label.substr(0, open), {}};
  return {label.substr(0, open), label.substr(open + 1, close - open)};
}

// The points an axis label stands under: each day's first hour in an
// hourly chart, else every point; no more than kMostAxisLabels of them.
std::vector<std::size_t> axis_points(const ReportSeries& series,
                                     const std::vector<SeriesPoint>& points) {
  std::vector<std::size_t> at;
  const bool hourly = series.id == "hourly";
  for (std::size_t i = 0; i < points.size(); ++i)
    if (!hourly || (points[i].period >= 0 && points[i].period % 24 == 0)) at.push_back(i);
  if (at.empty() && !points.empty()) at.push_back(0);
  const std::size_t every = (at.size() + kMostAxisLabels - 1) / kMostAxisLabels;
  std::vector<std::size_t> kept;
  for (std::size_t k = 0; k < at.size(); k += std::max<std::size_t>(every, 1))
    kept.push_back(at[k]);
  return kept;
}

// A chart of one series: its requests, with each period's visitors beside
// them when `visitors` has one for each point (a daily chart under -vi), or
// its bytes.
void chart(Page& page, const ReportSeries& series, const std::vector<SeriesPoint>& points,
           const std::vector<std::int64_t>& visitors, bool bytes, std::string& scratch) {
  const auto value = [bytes](const SeriesPoint& p) {
    return std::max<std::int64_t>(bytes ? p.bytes : p.requests, 0);
  };
  const std::size_t n = points.size();
  const bool with_visitors = !bytes && !visitors.empty() && visitors.size() == n;
  const auto visitors_at = [&](std::size_t i) { return std::max<std::int64_t>(visitors[i], 0); };
  std::int64_t peak = 0;
  std::int64_t scale_peak = 0;
  std::size_t peak_at = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (value(points[i]) > peak) {
      peak = value(points[i]);
      peak_at = i;
    }
    if (with_visitors) scale_peak = std::max(scale_peak, visitors_at(i));
  }
  const Scale scale = scale_for(std::max(peak, scale_peak), bytes);
  const double top = scale.top();
  const std::string_view what = bytes           ? "Bytes"
                                : with_visitors ? "Requests and visitors"
                                                : "Requests";
  const std::string_view cls = bytes ? "byt" : "req";
  page.raw("<figure class=\"chart\">\n<figcaption>").raw(what).raw(per_period(series.id));
  if (n > 0)
    page.raw(" <span class=\"peak\">peak ")
        .text(bytes ? human_bytes(double(peak)) : grouped(peak))
        .raw(with_visitors ? (peak == 1 ? " request" : " requests") : "")
        .raw(peak > 0 ? " at " : "")
        .text(peak > 0 ? points[peak_at].label : "")
        .raw("</span>");
  if (with_visitors)
    page.raw(
        "<ul class=\"legend\"><li class=\"req\">Requests</li><li class=\"vis\">Visitors</li></ul>");
  page.raw("</figcaption>\n<div class=\"plot\">\n<svg class=\"y\" aria-hidden=\"true\">");
  for (int t = 0; t <= scale.ticks; ++t) {
    page.raw("<text x=\"100%\" dx=\"-6\" y=\"").fixed(100.0 - 100.0 * t / scale.ticks, 2);
    page.raw("%\">").raw(tick_text(scale, t)).raw("</text>");
  }
  // A long series is a line over a drawing one unit wide a point, each
  // point a column (drawn by the style sheet) that holds its tooltip.
  const bool bars = n <= kMostBars;
  const double width = bars ? kChartWidth : static_cast<double>(std::max<std::size_t>(n, 1));
  page.raw("</svg>\n<svg class=\"bars\" viewBox=\"0 0 ")
      .fixed(width, 0)
      .raw(" 200\" preserveAspectRatio=\"none\" role=\"img\" aria-label=\"")
      .raw(what)
      .raw(per_period(series.id))
      .raw("\">\n");
  for (int t = 1; t <= scale.ticks; ++t) {
    const double y = kChartHeight - kChartHeight * t / scale.ticks;
    page.raw("<line class=\"grid\" x1=\"0\" y1=\"").fixed(y + (t == scale.ticks ? 0.5 : 0), 2);
    page.raw("\" x2=\"").fixed(width, 0).raw("\" y2=\"");
    page.fixed(y + (t == scale.ticks ? 0.5 : 0), 2).raw("\"/>");
  }
  page.raw("<line class=\"base\" x1=\"0\" y1=\"199.5\" x2=\"").fixed(width, 0);
  page.raw("\" y2=\"199.5\"/>\n");
  const auto height = [&](std::int64_t v) {
    return top <= 0 ? 0.0 : kChartHeight * static_cast<double>(v) / top;
  };
  const double slot = bars ? kChartWidth / static_cast<double>(std::max(n, kFewestBarSlots)) : 1.0;
  const double left = (width - slot * static_cast<double>(n)) / 2;
  const double gap = bars && slot > 4.0 ? slot * 0.15 : 0.0;
  // One tooltip a period, with every value the chart draws for it.
  const auto tooltip = [&](std::size_t i) {
    const SeriesPoint& p = points[i];
    page.raw("<title>").text(p.label).raw(": ");
    const std::int64_t v = value(p);
    if (bytes)
      page.text(human_bytes(double(v))).raw(" (").text(exact_bytes(v)).raw(")");
    else
      page.text(grouped(v)).raw(v == 1 ? " request" : " requests");
    if (with_visitors) {
      const std::int64_t people = visitors_at(i);
      page.raw(", ").text(grouped(people)).raw(people == 1 ? " visitor" : " visitors");
    }
    page.raw("</title>");
  };
  if (bars) {
    // Each bar stands in a column as tall as the chart that holds its
    // tooltip; the visitors are a narrower bar in front of the requests.
    page.raw("<g class=\"").raw(cls).raw("\">\n");
    for (std::size_t i = 0; i < n; ++i) {
      const double x = left + static_cast<double>(i) * slot;
      const double h = height(value(points[i]));
      page.raw("<g>");
      tooltip(i);
      page.raw("<rect class=\"hit\" x=\"").fixed(x, 2).raw("\" width=\"").fixed(slot, 2);
      page.raw("\" height=\"200\"/><rect x=\"").fixed(x + gap / 2, 2).raw("\" y=\"");
      page.fixed(kChartHeight - h, 2).raw("\" width=\"").fixed(slot - gap, 2).raw("\" height=\"");
      page.fixed(h, 2).raw("\"/>");
      if (with_visitors) {
        const double hv = height(visitors_at(i));
        const double w = (slot - gap) / 2;
        page.raw("<rect class=\"vis\" x=\"").fixed(x + gap / 2 + w / 2, 2).raw("\" y=\"");
        page.fixed(kChartHeight - hv, 2).raw("\" width=\"").fixed(w, 2).raw("\" height=\"");
        page.fixed(hv, 2).raw("\"/>");
      }
      page.raw("</g>\n");
    }
  } else {
    const auto line = [&](std::string_view line_cls, const auto& at) {
      scratch.clear();
      scratch.push_back('M');
      char number[64];
      for (std::size_t i = 0; i < n; ++i) {
        const double y = kChartHeight - height(at(i));
        std::snprintf(number, sizeof number, "%s%zu.5 %.1f", i == 0 ? "" : " L", i, y);
        scratch.append(number);
      }
      page.raw("<path class=\"line-").raw(line_cls).raw("\" d=\"").raw(scratch).raw("\"/>\n");
    };
    line(cls, [&](std::size_t i) { return value(points[i]); });
    if (with_visitors) line("vis", visitors_at);
    page.raw("<g class=\"cols\">\n");
    for (std::size_t i = 0; i < n; ++i) {
      page.raw("<rect x=\"").num(static_cast<std::int64_t>(i)).raw("\">");
      tooltip(i);
      page.raw("</rect>\n");
    }
  }
  page.raw("</g></svg>\n<svg class=\"x\" aria-hidden=\"true\">");
  std::size_t k = 0;
  for (const std::size_t i : axis_points(series, points)) {
    const double x = (left + (static_cast<double>(i) + 0.5) * slot) / width * 100.0;
    const auto [line1, line2] = axis_label(points[i].label);
    const std::string_view anchor = x < 6.0 ? "start" : x > 94.0 ? "end" : "middle";
    page.raw("<text").raw(k++ % 2 == 1 ? " class=\"alt\"" : "").raw(" text-anchor=\"");
    page.raw(anchor).raw("\" x=\"").fixed(x, 2).raw("%\" y=\"13\">").text(line1);
    if (!line2.empty())
      page.raw("<tspan x=\"").fixed(x, 2).raw("%\" dy=\"13\">").text(line2).raw("</tspan>");
    page.raw("</text>");
  }
  page.raw("</svg>\n</div>\n");
  if (n == 0) page.raw("<p class=\"meta\">No data.</p>\n");
  page.raw("</figure>\n");
}

// Each point's visitors, from the visitors by day (labelled as the daily
// report labels its days): 0 for a day without any. None but for a daily
// series under -vi.
std::vector<std::int64_t> visitors_of(const GeneralStatistics& g, const ReportSeries& series,
                                      const std::vector<SeriesPoint>& points) {
  if (!g.unique_visitors || series.id != "daily") return {};
  std::vector<std::pair<std::string_view, std::int64_t>> days;
  days.reserve(g.visitors_by_day.size());
  for (const auto& [date, n] : g.visitors_by_day) days.emplace_back(date, n);
  std::sort(days.begin(), days.end());
  std::vector<std::int64_t> out;
  out.reserve(points.size());
  for (const SeriesPoint& p : points) {
    const auto at =
        std::lower_bound(days.begin(), days.end(), std::string_view(p.label),
                         [](const auto& day, std::string_view label) { return day.first < label; });
    out.push_back(at != days.end() && at->first == p.label ? at->second : 0);
  }
  return out;
}

// The daily series with the days that had visitors but no request counted
// (a day of 404s alone, say: a visitor counts whatever the status) as days
// of 0 requests in their place, so that its chart holds every day's
// visitors. None when there is no such day, and but for a daily series
// under -vi.
std::optional<ReportSeries> with_visitor_days(const ReportSeries& series,
                                              const GeneralStatistics& g) {
  if (!g.unique_visitors || series.id != "daily") return std::nullopt;
  std::vector<std::string_view> labels;
  for (const SeriesPoint& p : series.points) labels.push_back(p.label);
  std::sort(labels.begin(), labels.end());
  const std::int64_t zero_bytes =
      !series.points.empty() && series.points.front().bytes < 0 ? -1 : 0;
  std::optional<ReportSeries> out;
  for (const auto& [label, n] : g.visitors_by_day) {
    if (label.size() < 8 || std::binary_search(labels.begin(), labels.end(), label)) continue;
    DateText date;
    std::copy_n(label.begin(), 8, date.text.begin());
    date.length = 8;
    if (!out) out = series;
    out->points.push_back({label, 0, zero_bytes, date_day(date)});
  }
  if (out)
    std::stable_sort(
        out->points.begin(), out->points.end(),
        [](const SeriesPoint& a, const SeriesPoint& b) { return a.period < b.period; });
  return out;
}

void series_section(Page& page, const ReportModel& model, const ReportSeries& series,
                    std::string& scratch) {
  page.raw("<section id=\"").raw(series.id).raw("\">\n<h2>").raw(series.title).raw("</h2>\n");
  const std::optional<ReportSeries> placed = with_visitor_days(series, model.general);
  const std::vector<SeriesPoint> points = evenly_spaced(placed ? *placed : series, kMostEvenPoints);
  const std::vector<std::int64_t> visitors = visitors_of(model.general, series, points);
  page.raw("<div class=\"charts\">\n");
  chart(page, series, points, visitors, false, scratch);
  if (model.byte_statistics) chart(page, series, points, {}, true, scratch);
  std::int64_t requests = 0;
  std::int64_t bytes = 0;
  for (const SeriesPoint& p : series.points) {
    requests = plus(requests, std::max<std::int64_t>(p.requests, 0));
    bytes = plus(bytes, std::max<std::int64_t>(p.bytes, 0));
  }
  // The values of the report's own points: their visitors by label.
  const std::vector<std::int64_t> point_visitors =
      visitors.empty() ? visitors : visitors_of(model.general, series, series.points);
  page.raw(
          "</div>\n<details><summary>Values</summary>\n<div class=\"scroll\">"
          "<table class=\"values\" data-series=\"")
      .raw(series.id)
      .raw("\"><thead><tr><th>Period</th><th class=\"n\">Requests</th>");
  if (!point_visitors.empty()) page.raw("<th class=\"n\">Visitors</th>");
  if (model.byte_statistics) page.raw("<th class=\"n\">Bytes</th>");
  page.raw("</tr></thead>\n<tbody>\n");
  // Shares where they say something: of a few periods, not of hundreds.
  const bool few = series.points.size() <= 100;
  for (std::size_t i = 0; i < series.points.size(); ++i) {
    const SeriesPoint& p = series.points[i];
    page.raw("<tr><td>").text(p.label).raw("</td><td class=\"n\" data-v=\"").num(p.requests);
    page.raw("\">").text(grouped(p.requests));
    if (few) page.raw("<span class=\"pc\">").text(share(p.requests, requests)).raw("</span>");
    page.raw("</td>");
    if (!point_visitors.empty()) {
      page.raw("<td class=\"n\" data-v=\"").num(point_visitors[i]).raw("\">");
      page.text(grouped(point_visitors[i])).raw("</td>");
    }
    if (model.byte_statistics) {
      const std::int64_t b = std::max<std::int64_t>(p.bytes, 0);
      page.raw("<td class=\"n\" title=\"").text(exact_bytes(b)).raw("\">");
      page.text(human_bytes(double(b)));
      if (few) page.raw("<span class=\"pc\">").text(share(b, bytes)).raw("</span>");
      page.raw("</td>");
    }
    page.raw("</tr>\n");
  }
  page.raw("</tbody></table></div>\n</details>\n</section>\n");
}

// A key with a place to break the line after each / ? & . - = ; , : so
// that a long path or name wraps between its parts, not inside them.
void key_text(Page& page, std::string_view key) {
  constexpr std::size_t kShortest = 16;  // a shorter key never wraps
  if (key.size() < kShortest) {
    page.text(key);
    return;
  }
  std::size_t from = 0;
  for (std::size_t i = 0; i + 1 < key.size(); ++i) {
    const char c = key[i];
    if (c == '/' || c == '?' || c == '&' || c == '.' || c == '-' || c == '=' || c == ';' ||
        c == ',' || c == ':') {
      // No break in "//", after a short part or before a short end.
      if (i + 1 - from < 3 || key.size() - i < 4) continue;
      page.text(key.substr(from, i + 1 - from)).raw("<wbr>");
      from = i + 1;
    }
  }
  page.text(key.substr(from));
}

void count_cell(Page& page, std::int64_t value, std::int64_t whole) {
  page.raw("<td class=\"n\" data-v=\"").num(value).raw("\">").text(grouped(value));
  page.raw("<span class=\"pc\">").text(share(value, whole)).raw("</span></td>");
}

void bytes_cell(Page& page, std::int64_t value, std::int64_t whole) {
  value = std::max<std::int64_t>(value, 0);
  page.raw("<td class=\"n\" data-v=\"").num(value).raw("\" title=\"").text(exact_bytes(value));
  page.raw("\">").text(human_bytes(double(value)));
  if (whole >= 0) page.raw("<span class=\"pc\">").text(share(value, whole)).raw("</span>");
  page.raw("</td>");
}

void listing_section(Page& page, const ReportModel& model, const ReportListing& listing) {
  const bool bytes = model.byte_statistics;
  const bool extra = !listing.extra_label.empty();
  const bool name = !listing.name_label.empty();
  const std::int64_t requests = counted_requests(model.general);
  const std::int64_t all_bytes = model.general.total_bytes.value_or(0);
  // A file size is a size, not a share of the bytes sent.
  const bool extra_bytes = listing.extra_label == "File size";
  page.raw("<section id=\"").raw(listing.id).raw("\">\n<h2>").raw(listing.title).raw("</h2>\n");
  page.raw("<p class=\"meta\">").text(listing.sorted_by).raw("</p>\n");
  // Every row the model holds: all of them, or as many as -t lets through.
  const std::size_t rows = model.top_lines.none() ? 0 : listing.rows.size();
  top_line(page, static_cast<std::int64_t>(rows), listing.total_rows, "rows");
  page.raw("<div class=\"scroll\"><table class=\"listing\" data-listing=\"").raw(listing.id);
  page.raw(
      "\"><thead><tr><th class=\"n\" data-type=\"num\">Requests</th>"
      "<th class=\"n\" data-type=\"num\">Last access</th>");
  if (bytes) page.raw("<th class=\"n\" data-type=\"num\">Bytes</th>");
  if (extra) page.raw("<th class=\"n\" data-type=\"num\">").raw(listing.extra_label).raw("</th>");
  if (listing.times)
    page.raw(
        "<th class=\"n\" data-type=\"num\">Average ms</th>"
        "<th class=\"n\" data-type=\"num\">Longest ms</th>");
  if (listing.visitors) page.raw("<th class=\"n\" data-type=\"num\">Visitors</th>");
  page.raw("<th class=\"key\">").raw(listing.key_label).raw("</th>");
  if (name) page.raw("<th class=\"name\">").raw(listing.name_label).raw("</th>");
  page.raw("</tr></thead>\n<tbody>\n");
  for (std::size_t i = 0; i < rows; ++i) {
    const ListingRow& r = listing.rows[i];
    page.raw("<tr>");
    count_cell(page, r.requests, requests);
    page.raw("<td class=\"n\" data-v=\"").num(date_sort_value(r.last_access)).raw("\">");
    page.text(r.last_access).raw("</td>");
    if (bytes) bytes_cell(page, r.bytes, all_bytes);
    if (extra) {
      if (extra_bytes)
        bytes_cell(page, r.extra, -1);
      else
        page.raw("<td class=\"n\" data-v=\"")
            .num(std::max<std::int64_t>(r.extra, 0))
            .raw("\">")
            .text(grouped(std::max<std::int64_t>(r.extra, 0)))
            .raw("</td>");
    }
    if (listing.times) {
      for (const std::int64_t micros : {r.time_average, r.time_longest}) {
        page.raw("<td class=\"n\" data-v=\"").num(std::max<std::int64_t>(micros, -1)).raw("\">");
        page.text(micros < 0 ? std::string("-") : milliseconds_text(micros)).raw("</td>");
      }
    }
    if (listing.visitors) {
      const std::int64_t v = std::max<std::int64_t>(r.visitors, 0);
      page.raw("<td class=\"n\" data-v=\"").num(v).raw("\">").text(grouped(v)).raw("</td>");
    }
    page.raw("<td class=\"k\">");
    key_text(page, r.key);
    page.raw("</td>");
    if (name) page.raw("<td class=\"name\">").text(r.name).raw("</td>");
    page.raw("</tr>\n");
  }
  page.raw("</tbody></table></div>\n");
  if (listing.unknown) {
    const ListingUnknown& u = *listing.unknown;
    page.raw("<p class=\"meta unknown\">").text(u.label).raw(": ").text(grouped(u.requests));
    page.raw(u.requests == 1 ? " request" : " requests");
    const std::string part = share(u.requests, requests);
    if (!part.empty()) page.raw(" (").text(part).raw(")");
    if (bytes) {
      const std::int64_t b = std::max<std::int64_t>(u.bytes, 0);
      page.raw(", <span title=\"").text(exact_bytes(b)).raw("\">");
      page.text(human_bytes(double(b))).raw("</span>");
    }
    page.raw("</p>\n");
  }
  if (!listing.note.empty()) page.raw("<p class=\"meta note\">").text(listing.note).raw("</p>\n");
  page.raw("</section>\n");
}

void tree_node_text(Page& page, const ReportModel& model, const TreeNode& node) {
  page.raw("<span class=\"tn\">").text(node.name).raw("</span> <span class=\"tv\">");
  page.text(grouped(node.requests)).raw(node.requests == 1 ? " request" : " requests");
  if (model.byte_statistics) {
    const std::int64_t b = std::max<std::int64_t>(node.bytes, 0);
    page.raw(
        ", <span title="
        ").text(exact_bytes(b)).raw("
        ">");
    page.text(human_bytes(double(b))).raw("</span>");
  }
  page.raw(", last ").text(node.last_access).raw("</span>");
}

// Nested lists built in one pass over the flattened tree, with a stack of
// the depths whose lists are open: no recursion.
void tree_section(Page& page, const ReportModel& model, const ModelList<TreeNode>& nodes) {
  page.raw("<section id=\"tree\">\n<h2>Directory tree</h2>\n");
  std::int64_t total = nodes.total();
  if (total < 0) {  // a list walked without a count: counted here first
    total = 0;
    nodes.for_each([&](const TreeNode&) { return ++total > 0; });
  }
  const std::int64_t shown = std::min(total, kDashboardTreeNodes);
  top_line(page, shown, total, "entries");
  page.raw("<ul class=\"tree\">\n");
  std::vector<int> open;
  // Each node is written once the next is seen: a node with a deeper one
  // after it opens a list.
  std::optional<TreeNode> held;
  std::int64_t seen = 0;
  const auto write = [&](const TreeNode& node, const TreeNode* next) {
    while (!open.empty() && open.back() >= node.depth) {
      page.raw("</ul></details></li>\n");
      open.pop_back();
    }
    const bool parent = next != nullptr && next->depth > node.depth;
    if (parent) {
      page.raw(open.empty() ? "<li><details open><summary>" : "<li><details><summary>");
      tree_node_text(page, model, node);
      page.raw("</summary><ul>\n");
      open.push_back(node.depth);
    } else {
      page.raw("<li>");
      tree_node_text(page, model, node);
      page.raw("</li>\n");
    }
  };
  nodes.for_each([&](const TreeNode& node) {
    if (seen == shown) return false;
    ++seen;
    if (held) write(*held, &node);
    held = node;
    return true;
  });
  if (held) write(*held, nullptr);
  for (std::size_t k = 0; k < open.size(); ++k) page.raw("</ul></details></li>\n");
  page.raw("</ul>\n</section>\n");
}

// Each day's unique visitors (-vi), in day order.
void visitors_section(Page& page, const GeneralStatistics& g) {
  page.raw("<section id=\"visitors\">\n<h2>Visitors by day</h2>\n");
  page.raw("<p class=\"meta\">A visitor is one address with one user agent on one day.</p>\n");
  page.raw(
      "<div class=\"scroll\"><table class=\"values\">\n<thead><tr><th class=\"n\" "
      "data-type=\"num\">Visitors</th><th class=\"key\">Date</th></tr></thead>\n<tbody>\n");
  for (const auto& [date, n] : g.visitors_by_day) {
    page.raw("<tr><td class=\"n\">").num(n).raw("</td><td class=\"k\">").text(date);
    page.raw("</td></tr>\n");
  }
  page.raw("</tbody></table></div>\n</section>\n");
}

void malformed_section(Page& page, const ReportModel& model,
                       const ModelList<std::string_view>& lines) {
  page.raw("<section id=\"malformed\">\n<h2>Malformed lines (all dates)</h2>\n");
  const std::int64_t total = lines.total();
  const auto shown = static_cast<std::int64_t>(model.top_lines.of(
      static_cast<std::size_t>(total), static_cast<std::size_t>(kDashboardDefaultRows)));
  top_line(page, shown, total, "lines");
  page.raw("<ol class=\"malformed\">\n");
  std::int64_t written = 0;
  lines.for_each([&](std::string_view line) {
    if (written == shown) return false;
    ++written;
    page.raw("<li>").text(line).raw("</li>\n");
    return true;
  });
  page.raw("</ol>\n</section>\n");
}

// The times taken (-tt) over the requests that logged one.
void time_taken_section(Page& page, const GeneralStatistics::TimesTaken& times) {
  page.raw("<section id=\"time_taken\">\n<h2>Time taken</h2>\n");
  write_cards(page, "cards", time_cards(times));
  page.raw("</section>\n");
}

// The panels after the cards in the order a reader looks for them: time
// first, then what was asked for and what went wrong, who asked, with what,
// from where; then the rest. A panel not named here comes after these, in
// the model's order.
constexpr std::string_view kPanelOrder[] = {
    "monthly",  "weekly",    "daily",      "hourly",    "weekdays",
    "hours",    "requests",  "not_found",  "hosts",     "visitors",
    "browsers", "systems",   "crawlers",   "referrers", "status",
    "vhosts",   "countries", "time_taken", "failing",   "not_found_referrers",
    "agents",   "devices",   "domains",    "tree",      "malformed"};

std::size_t panel_rank(std::string_view id) {
  return static_cast<std::size_t>(std::find(std::begin(kPanelOrder), std::end(kPanelOrder), id) -
                                  std::begin(kPanelOrder));
}

// One panel of the page: its id (the section's and the link's), its title
// in the navigation, and what writes it.
struct Panel {
  std::string_view id;
  std::string_view title;
  std::function<void(Page&)> write;
};

std::vector<Panel> panels(const ReportModel& model, std::string& scratch) {
  std::vector<Panel> out;
  const GeneralStatistics& g = model.general;
  if (g.unique_visitors && model.any_requests)
    out.push_back({"visitors", "Visitors by day", [&g](Page& page) { visitors_section(page, g); }});
  for (const std::vector<ReportSeries>* list : {&model.series, &model.summaries})
    for (const ReportSeries& s : *list)
      out.push_back({s.id, s.title, [&model, &s, &scratch](Page& page) {
                       series_section(page, model, s, scratch);
                     }});
  for (const ReportListing& l : model.listings)
    out.push_back({l.id, l.title, [&model, &l](Page& page) { listing_section(page, model, l); }});
  if (g.time_taken)
    out.push_back({"time_taken", "Time taken",
                   [&g](Page& page) { time_taken_section(page, *g.time_taken); }});
  if (model.tree)
    out.push_back({"tree", "Directory tree",
                   [&model](Page& page) { tree_section(page, model, *model.tree); }});
  if (model.malformed)
    out.push_back({"malformed", "Malformed lines",
                   [&model](Page& page) { malformed_section(page, model, *model.malformed); }});
  std::stable_sort(out.begin(), out.end(), [](const Panel& a, const Panel& b) {
    return panel_rank(a.id) < panel_rank(b.id);
  });
  return out;
}

void navigation(Page& page, const std::vector<Panel>& panels) {
  page.raw("<nav aria-label=\"Sections\"><a href=\"#general\">General</a>");
  for (const Panel& p : panels)
    page.raw(" <a href=\"#").raw(p.id).raw("\">").raw(p.title).raw("</a>");
  page.raw("</nav>\n");
}

}  // namespace

std::string_view dashboard_security_policy() { return security_policy(); }

bool write_dashboard(const ReportModel& model, std::FILE* out) {
  {
    Page page(out);
    page.raw(
            "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta http-equiv=\"Content-Security-Policy\" content=\"")
        .raw(security_policy())
        .raw(
            "\">\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            "<meta name=\"color-scheme\" content=\"light dark\">\n<meta name=\"generator\" "
            "content=\"")
        .text(model.generator)
        .raw("\">\n<title>")
        .raw(kTitle)
        .raw("</title>\n<style>")
        .raw(assets::kDashboardCss)
        .raw("</style>\n</head>\n<body>\n<header>\n<h1>")
        .raw(kTitle)
        .raw("</h1>\n<p class=\"meta\">");
    const GeneralStatistics& g = model.general;
    if (g.covers) {
      if (g.covers->first_date == g.covers->last_date) {
        page.raw("The day of ").text(g.covers->first_date);
      } else {
        page.text(g.covers->first_date).raw(" to ").text(g.covers->last_date).raw(" (");
        page.num(g.covers->days).raw(g.covers->days == 1 ? " day)" : " days)");
      }
      page.raw(", all dates in local time.");
    } else {
      page.raw("No requests.");
    }
    page.raw("</p>\n</header>\n");
    std::string scratch;
    const std::vector<Panel> all = panels(model, scratch);
    navigation(page, all);
    page.raw("<main>\n");
    general_section(page, model);
    for (const Panel& p : all) p.write(page);
    page.raw("</main>\n<footer><p>These statistics were produced by ").text(model.generator);
    page.raw(".</p></footer>\n<script>")
        .raw(assets::kDashboardJs)
        .raw("</script>\n</body>\n</html>\n");
  }
  std::fflush(out);
  return std::ferror(out) == 0;
}

}  // namespace tallyweb
