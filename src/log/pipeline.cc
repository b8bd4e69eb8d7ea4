#include "log/pipeline.h"

#include <algorithm>
#include <array>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <string>

#include "log/line_reader.h"
#include "log/patterns.h"
#include "run/context.h"
#include "run/progress.h"
#include "run/selection.h"
#include "time/calendar.h"
#include "time/period_buckets.h"

namespace tallyweb {

namespace {

// Whether `text` holds `word` at `at`.
inline bool word_at(std::string_view text, std::size_t at, std::string_view word) {
  return text.size() - at >= word.size() && text.compare(at, word.size(), word) == 0;
}

enum class RequestKind { kHtml, kScript, kOther };

// What the words starting at request[i] make of the request: kHtml for
// ".html", "GET" or "HEAD"; kScript for "cgi-bin", "htbin" or "POST".
inline int word_kind_at(std::string_view request, std::size_t i) {
  switch (request[i]) {
    case '.': return word_at(request, i, ".html") ? 2 : 0;
    case 'G': return word_at(request, i, "GET") ? 2 : 0;
    case 'H': return word_at(request, i, "HEAD") ? 2 : 0;
    case 'c': return word_at(request, i, "cgi-bin") ? 1 : 0;
    case 'h': return word_at(request, i, "htbin") ? 1 : 0;
    case 'P': return word_at(request, i, "POST") ? 1 : 0;
    default: return 0;
  }
}

// Both request tests in one pass: HTML when the request holds ".html",
// "GET" or "HEAD" anywhere, else a script when it holds "cgi-bin", "htbin" or
// "POST". Blocks of sixteen characters are searched for the first letters of
// the six words at once; only those places are looked at.
RequestKind classify_request(std::string_view request) {
  bool script = false;
  const std::size_t n = request.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i dot = _mm_set1_epi8('.'), g = _mm_set1_epi8('G'), h = _mm_set1_epi8('H');
  const __m128i c = _mm_set1_epi8('c'), lh = _mm_set1_epi8('h'), p = _mm_set1_epi8('P');
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(request.data() + i));
    const __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, dot), _mm_cmpeq_epi8(v, g)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, h), _mm_cmpeq_epi8(v, c))),
        _mm_or_si128(_mm_cmpeq_epi8(v, lh), _mm_cmpeq_epi8(v, p)));
    for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit)); mask; mask &= mask - 1) {
      const int kind = word_kind_at(request, i + static_cast<std::size_t>(__builtin_ctz(mask)));
      if (kind == 2) return RequestKind::kHtml;
      script = script || kind == 1;
    }
  }
#endif
  for (; i < n; ++i) {
    const int kind = word_kind_at(request, i);
    if (kind == 2) return RequestKind::kHtml;
    script = script || kind == 1;
  }
  return script ? RequestKind::kScript : RequestKind::kOther;
}

}  // namespace

bool is_html_request(std::string_view request) {
  return classify_request(request) == RequestKind::kHtml;
}

bool is_script_request(std::string_view request) {
  return request.find("cgi-bin") != std::string_view::npos ||
         request.find("htbin") != std::string_view::npos ||
         request.find("POST") != std::string_view::npos;
}

namespace {

// The settings the loop tests on every line, resolved once.
struct LineSwitches {
  explicit LineSwitches(const RunSettings& s)
      : hours(s.hour_selection != "ALLHOURS"),
        days(s.day_selection != "ALLDAYS"),
        dates(s.date_selection != "ALLDATES"),
        lookup(s.lookup_addresses == "YES"),
        monthly(s.monthly_report == "YES"),
        weekly(s.weekly_report == "YES"),
        daily_summary(s.daily_summary_report == "YES"),
        daily(s.daily_report == "YES"),
        hourly_summary(s.hourly_summary_report == "YES"),
        hourly(s.hourly_report == "YES"),
        requests(s.request_sort != "NONE"),
        tree(s.tree_report != "NONE"),
        any_pattern(s.skip_addresses != "NONE" || s.only_addresses != "NONE" ||
                    s.skip_requests != "NONE" || s.only_requests != "NONE"),
        skip_addresses(s.skip_addresses),
        only_addresses(s.only_addresses),
        skip_requests(s.skip_requests),
        only_requests(s.only_requests) {}

  bool hours, days, dates, lookup;
  bool monthly, weekly, daily_summary, daily, hourly_summary, hourly;
  bool requests, tree;
  bool any_pattern;
  PatternList skip_addresses, only_addresses, skip_requests, only_requests;
};

// The date of a stamp depends only on its characters outside the clock
// (positions 11-18), as long as the clock holds no letters: a month name can
// then not reach into it. Logs repeat one day for thousands of lines, so the
// month, the date text, the day's count and the last-week test are worked
// out once per day and the clock is added per line.
class StampDates {
 public:
  explicit StampDates(const DateText& today) : today_(today) {}

  struct Dated {
    DateText date;
    TimeCount count;
    bool recent;
  };

  // False when the stamp names no month.
  bool convert(const EntryTime& time, Dated& out) {
    std::array<char, 28> key = time.text;
    bool clock_like = true;
    for (std::size_t i = 11; i <= 18; ++i) {
      const char c = key[i];
      clock_like = clock_like && ((c >= '0' && c <= '9') || c == ' ' || c == ':');
      key[i] = ' ';
    }
    if (!clock_like || !valid_ || !same_key(key) || time.length != length_) {
      month_ = entry_month(time);
      if (month_ != 0) {
        day_.date = entry_date_text(time);
        day_.count = date_time_count(day_.date);
        day_.recent = within_last_week(day_.date, today_);
      }
      key_ = key;
      length_ = time.length;
      valid_ = clock_like;
    }
    if (month_ == 0) return false;
    out = day_;
    out.count += entry_clock_seconds(time);
    return true;
  }

 private:
  bool same_key(const std::array<char, 28>& key) const {
    std::uint64_t a[4] = {}, b[4] = {};
    std::memcpy(a, key.data(), 28);
    std::memcpy(b, key_.data(), 28);
    return ((a[0] ^ b[0]) | (a[1] ^ b[1]) | (a[2] ^ b[2]) | (a[3] ^ b[3])) == 0;
  }

  DateText today_;
  bool valid_ = false;
  std::array<char, 28> key_{};
  std::size_t length_ = 0;
  int month_ = 0;
  Dated day_{};
};

}  // namespace

void read_log_entries(RunContext& run, std::FILE* input, const ProgressMeter* progress,
                      std::FILE* err) {
  const RunSettings& s = run.settings;
  RunTotals& totals = run.totals;
  const LineSwitches on(s);
  // The tree counts the same paths with the same entries as the request
  // table: one table serves both.
  if (on.tree) run.tree.share_paths(&run.requests.store());
  LineReader reader(input);
  LogEntry entry;
  StampDates stamp_dates(s.today_text);
  // The entry's host, lower-cased (host texts and looked-up names are at
  // most kHostLimit characters).
  std::array<char, kHostLimit> host_buffer;
  std::string_view host;
  auto set_host = [&](std::string_view text) {
    const std::size_t n = std::min(text.size(), kHostLimit);
    for (std::size_t i = 0; i < n; ++i) {
      const char c = text[i];
      host_buffer[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    host = std::string_view(host_buffer.data(), n);
  };
  bool first_entry = true;
  std::int64_t index = 0;

  auto malformed = [&](std::string_view line) {
    totals.malformed_requests = saturating_add(totals.malformed_requests, 1);
    run.malformed_lines.append(line);
  };

  std::string_view piece;
  while (reader.next(piece)) {
    if (progress) progress->tick(err, index++);
    // The line's text ends at a NUL byte, as a C string would.
    const std::string_view line = piece.substr(0, reader.nul_in_piece());

    // A stamp in which no month can be found cannot be dated; such a line
    // is listed with the malformed ones rather than counted under a
    // made-up month.
    StampDates::Dated dated;
    if (!s.parser(line, entry) || !stamp_dates.convert(entry.time, dated)) {
      malformed(line);
      continue;
    }
    if (on.hours && !hour_selected(entry.time, s.hour_from, s.hour_to)) continue;
    if (on.days && !weekday_selected(entry.time, s.day_from, s.day_to)) continue;
    const DateText& date = dated.date;
    if (on.dates && !date_selected(s.month_part, s.day_part, s.year_part, date)) continue;

    if (is_numeric_address(entry.host)) {
      if (entry.host.find("0.0.0") != std::string_view::npos) {
        malformed(line);
        continue;
      }
      set_host(on.lookup ? run.host_names.lookup_host_name(entry.host, run.platform) : entry.host);
    } else {
      if (entry.host.empty() || entry.host.front() == ' ') {
        malformed(line);
        continue;
      }
      set_host(entry.host);
    }

    if (on.any_pattern && (!on.skip_addresses.passes(host, true) || !on.only_addresses.passes(host, false) ||
        !on.skip_requests.passes(entry.request, true) ||
        !on.only_requests.passes(entry.request, false)))
      continue;

    switch (classify_request(entry.request)) {
      case RequestKind::kHtml: ++totals.html_requests; break;
      case RequestKind::kScript: ++totals.script_requests; break;
      case RequestKind::kOther: ++totals.other_requests; break;
    }

    if (s.byte_statistics) {
      if (!s.common_format)
        entry.bytes = run.file_sizes.file_size(entry.request, s.root_directory, run.platform);
      totals.total_bytes = saturating_add(totals.total_bytes, entry.bytes);
    }
    const std::int64_t bytes = entry.bytes;

    TimeSeries& series = run.time_series;
    if (on.monthly) tally_month(series.monthly, date, bytes, false);
    if (on.weekly) tally_week(series.weekly, date, bytes, false);
    if (on.daily_summary) tally_weekday(series.summaries, date, bytes, s.byte_statistics);
    if (on.daily) tally_day(series.daily, date, bytes, false);
    if (on.hourly_summary) tally_hour_of_day(series.summaries, entry.time, bytes, s.byte_statistics);
    if (on.hourly) tally_hour(series.hourly, entry.time, date, bytes, false);

    const bool recent = dated.recent;
    if (recent) ++totals.requests_last_7_days;

    const TimeCount time_count = dated.count;
    run.hosts.add_host(host, time_count, recent, bytes);
    if (on.requests || on.tree) run.requests.add_request(entry.request, time_count, bytes);

    if (first_entry) {
      totals.first_time = entry.time;
      first_entry = false;
    }
    totals.last_time = entry.time;
  }
}

}  // namespace tallyweb
