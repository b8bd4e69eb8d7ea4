// The part of the reading that depends on nothing but the line: parsing,
// dating, the selections, the host checks, the patterns and the class of
// the request. It keeps no state that the order of lines could change (only
// caches), so lines can be read on any thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>

#include "parse/combined_format.h"
#include "parse/entry.h"
#include "parse/patterns.h"
#include "read/pipeline.h"
#include "time/calendar.h"
#include "util/ascii.h"

namespace tallyweb {

class ResolverPool;

enum class RequestKind { kHtml, kScript, kOther };

// Both request tests in one pass: HTML when the request holds ".html",
// "GET" or "HEAD" anywhere, else a script when it holds "cgi-bin", "htbin"
// or "POST".
RequestKind classify_request(std::string_view request);

// The settings the loop tests on every line, resolved once.
struct LineSwitches {
  explicit LineSwitches(const ReadSettings& s)
      : hours(s.hours),
        days(s.days),
        dates(s.dates),
        lookup(s.lookup_addresses),
        monthly(s.monthly),
        weekly(s.weekly),
        daily_summary(s.daily_summary),
        daily(s.daily),
        hourly_summary(s.hourly_summary),
        hourly(s.hourly),
        requests(s.requests),
        tree(s.tree),
        combined(s.combined_format),
        referrers(s.combined_format && s.referrers),
        agents(s.combined_format && s.agents),
        statuses(s.combined_format && s.statuses),
        any_pattern(s.any_pattern),
        skip_addresses(s.skip_addresses),
        only_addresses(s.only_addresses),
        skip_requests(s.skip_requests),
        only_requests(s.only_requests) {}

  bool hours, days, dates, lookup;
  bool monthly, weekly, daily_summary, daily, hourly_summary, hourly;
  bool requests, tree;
  bool combined, referrers, agents, statuses;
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

// What reading one piece of the log found, before anything is counted.
struct PieceResult {
  enum class Kind : std::uint8_t { kDropped, kMalformed, kAccepted };
  Kind kind = Kind::kDropped;
  RequestKind request_kind = RequestKind::kOther;
  bool recent = false;
  std::uint8_t host_length = 0;
  std::array<char, kHostLimit> host;  // lower-cased
  std::string_view text;              // the line when malformed, else the request
  std::string_view line;              // the line, for the format hint
  EntryTime time;
  DateText date;
  TimeCount count = 0;
  std::int64_t bytes = 0;
  std::uint32_t host_hash = 0;     // TallyStore::hash_key of the host
  std::uint32_t request_hash = 0;  // and of the request, when a table wants it
  // The combined format's fields, when their tables are on. A malformed
  // line refused only for its status still has its status counted.
  bool status_counted = false;
  int status = 0;
  std::string_view referrer, agent;  // in the line
  std::uint32_t referrer_hash = 0, agent_hash = 0;

  std::string_view host_text() const { return {host.data(), host_length}; }
};

// Reads one line into a PieceResult.
class PieceReader {
 public:
  // With `names`, numeric addresses are counted under their names.
  PieceReader(const ReadSettings& settings, const LineSwitches& on, ResolverPool* names)
      : s_(settings), on_(on), names_(names), stamp_dates_(settings.today) {}

  // Hands the numeric address of the line to the resolver pool, when read()
  // would ask for its name, so that names are looked up many at a time
  // ahead of the lines that need them.
  void submit_address(std::string_view line);

  // `owned` keeps request texts that the parser rewrote, for as long as the
  // results live.
  void read(std::string_view line, PieceResult& out, std::deque<std::string>& owned);

 private:
  static void malformed(std::string_view line, PieceResult& out) {
    out.kind = PieceResult::Kind::kMalformed;
    out.text = line;
  }

  static void set_host(std::string_view text, PieceResult& out) {
    const std::size_t n = std::min(text.size(), kHostLimit);
    for (std::size_t i = 0; i < n; ++i) {
      const char c = text[i];
      out.host[i] = to_lower(c);
    }
    out.host_length = static_cast<std::uint8_t>(n);
  }

  // Parses the line, dates it and applies the selections: true when the
  // entry goes on to the host checks.
  bool screen(std::string_view line, bool& malformed, StampDates::Dated& dated, bool& status_only);

  const ReadSettings& s_;
  const LineSwitches& on_;
  ResolverPool* names_;
  StampDates stamp_dates_;
  LogEntry entry_;
  CombinedFields fields_;
};

}  // namespace tallyweb
