// The part of the reading that depends on nothing but the line: parsing,
// dating, the selections, the host checks, the patterns and the class of
// the request. It keeps no state that the order of lines could change (only
// caches), so lines can be read on any thread.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "parse/combined_format.h"
#include "parse/entry.h"
#include "parse/field_entry.h"
#include "parse/patterns.h"
#include "read/crawler_memo.h"
#include "read/pipeline.h"
#include "time/calendar.h"
#include "util/ascii.h"
#include "util/assert.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tallyweb {

class ResolverPool;

enum class RequestKind { kHtml, kScript, kOther };

// Both request tests in one pass: HTML when the request holds ".html",
// "GET" or "HEAD" anywhere, else a script when it holds "cgi-bin", "htbin"
// or "POST".
RequestKind classify_request(std::string_view request);

// The settings the loop tests on every line, copied from the plan's reading
// view, which decided them, and the patterns compiled.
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
        listings(s.combined_format ? s.listings : ListingSet{}),
        referrers(listings.keyed_by(ListingKey::kReferrer)),
        agents(listings.keyed_by(ListingKey::kAgent)),
        statuses(listings.any()),
        request_keys(listings.keyed_by(ListingKey::kRequest)),
        visitors(s.combined_format && s.visitors),
        vhosts(listings.keyed_by(ListingKey::kVirtualHost)),
        time_taken(s.time_taken),
        any_pattern(s.any_pattern),
        skip_addresses(s.skip_addresses),
        only_addresses(s.only_addresses),
        skip_requests(s.skip_requests),
        only_requests(s.only_requests),
        vhost_patterns(s.only_vhosts != "NONE" || s.skip_vhosts != "NONE"),
        skip_vhosts(s.skip_vhosts),
        only_vhosts(s.only_vhosts),
        crawlers(s.combined_format ? s.crawlers : CrawlerFilter::kAll) {
    TALLYWEB_ASSERT(combined || !(referrers || agents || statuses || request_keys),
                    "the combined format's fields are counted in that format alone");
    TALLYWEB_ASSERT(!combined || s.field_format != nullptr,
                    "the combined formats are read by their description");
  }

  bool hours, days, dates, lookup;
  bool monthly, weekly, daily_summary, daily, hourly_summary, hourly;
  bool requests, tree;
  bool combined;
  // The listings counted, and the fields of the combined format read for
  // them: the status for every listing (it may choose the lines counted),
  // and the request as a key. (The lines refused only for their status are
  // told apart in the combined format whatever is on.)
  ListingSet listings;
  bool referrers, agents, statuses, request_keys;
  // The visitors are counted (their address and agent read).
  bool visitors;
  bool vhosts;
  bool time_taken;
  bool any_pattern;
  PatternList skip_addresses, only_addresses, skip_requests, only_requests;
  // The virtual-host patterns, which see the host lower-cased.
  bool vhost_patterns;
  PatternList skip_vhosts, only_vhosts;
  CrawlerFilter crawlers;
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
    std::int32_t day;  // the date's day number
  };

  // False when the stamp names no month.
  bool convert(const EntryTime& time, Dated& out) {
    const char* t = time.text.data();
    // The usual clock, "hh:mm:ss", is read at once; anything else as
    // entry_clock_seconds reads it.
    TimeCount clock = 0;
    bool clock_like = is_digit(t[11]) && is_digit(t[12]) && t[13] == ':' && is_digit(t[14]) &&
                      is_digit(t[15]) && t[16] == ':' && is_digit(t[17]) && is_digit(t[18]);
    const bool usual_clock = clock_like;
    if (usual_clock) {
      clock = 3600 * (10 * (t[11] - '0') + (t[12] - '0')) +
              60 * (10 * (t[14] - '0') + (t[15] - '0')) + 10 * (t[17] - '0') + (t[18] - '0');
    } else {
      clock_like = true;
      for (std::size_t i = 11; i <= 18; ++i) {
        const char c = t[i];
        clock_like = clock_like && ((c >= '0' && c <= '9') || c == ' ' || c == ':');
      }
    }
    DayKey key;
    std::memcpy(key.words, t, sizeof time.text);
    for (std::size_t w = 0; w < 4; ++w) key.words[w] &= kDayMask.words[w];
    if (!clock_like || !valid_ || !(key == key_) || time.length != length_) {
      month_ = entry_month(time);
      if (month_ != 0) {
        day_.date = entry_date_text(time);
        day_.count = date_time_count(day_.date);
        day_.recent = within_last_week(day_.date, today_);
        day_.day = clamp_day(date_day(day_.date));
      }
      key_ = key;
      length_ = time.length;
      valid_ = clock_like;
    }
    if (month_ == 0) return false;
    out = day_;
    out.count += usual_clock ? clock : entry_clock_seconds(time);
    return true;
  }

 private:
  // The stamp's characters outside the clock, as four words.
  struct DayKey {
    std::uint64_t words[4] = {};
    bool operator==(const DayKey& other) const {
      return ((words[0] ^ other.words[0]) | (words[1] ^ other.words[1]) |
              (words[2] ^ other.words[2]) | (words[3] ^ other.words[3])) == 0;
    }
  };
  static_assert(sizeof(EntryTime::text) <= sizeof(DayKey::words));

  // Keeps every character of the stamp but the clock (positions 11-18).
  static constexpr DayKey kDayMask = [] {
    std::array<unsigned char, sizeof(DayKey::words)> bytes{};
    for (std::size_t i = 0; i < sizeof(EntryTime::text); ++i)
      bytes[i] = i >= 11 && i <= 18 ? 0 : 0xff;
    const auto words = std::bit_cast<std::array<std::uint64_t, 4>>(bytes);
    return DayKey{{words[0], words[1], words[2], words[3]}};
  }();

  DateText today_;
  bool valid_ = false;
  DayKey key_{};
  std::size_t length_ = 0;
  int month_ = 0;
  Dated day_{};
};

// The table hashes (TallyStore::hash_key) of the keys met last. A log names
// the same hosts and paths again and again, and finding a key here costs
// far less than the keyed hash. The slot of a key is chosen by a cheap,
// unkeyed mix of its text; that choice decides only what is kept here,
// never where a key goes in a table, so keys made to share a slot only cost
// the keyed hash they would have cost anyway.
template <std::size_t kSlots, std::size_t kLongest>
class KeyHashCache {
 public:
  KeyHashCache() : slots_(kSlots) {}

  std::uint32_t hash(std::string_view key, std::uint32_t (*keyed)(std::string_view)) {
    if (key.size() > kLongest) return keyed(key);
    Slot& slot = slots_[slot_of(key)];
    if (slot.length == key.size() &&
        (key.empty() || std::memcmp(slot.text, key.data(), key.size()) == 0))
      return slot.hash;
    slot.hash = keyed(key);
    slot.length = static_cast<std::uint8_t>(key.size());
    if (!key.empty()) std::memcpy(slot.text, key.data(), key.size());
    return slot.hash;
  }

 private:
  static_assert((kSlots & (kSlots - 1)) == 0 && kLongest < 255);
  static constexpr int kSlotBits = std::countr_zero(kSlots);

  struct Slot {
    std::uint32_t hash = 0;
    std::uint8_t length = 0xff;  // no key is this long: an empty slot
    char text[kLongest];
  };

  static std::size_t slot_of(std::string_view key) {
    const std::size_t n = key.size();
    const char* p = key.data();
    std::uint64_t head = 0, tail = 0;
    if (n >= 8) {
      std::memcpy(&head, p, 8);
      std::memcpy(&tail, p + n - 8, 8);
    } else if (n >= 4) {
      std::uint32_t a, b;
      std::memcpy(&a, p, 4);
      std::memcpy(&b, p + n - 4, 4);
      head = a;
      tail = b;
    } else if (n > 0) {
      head = std::uint64_t{static_cast<unsigned char>(p[0])} |
             std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 |
             std::uint64_t{static_cast<unsigned char>(p[n - 1])} << 16;
    }
    const std::uint64_t mixed = (head ^ std::rotl(tail, 29) ^ n) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(mixed >> (64 - kSlotBits));
  }

  std::vector<Slot> slots_;
};

// What reading one piece of the log found, before anything is counted.
struct PieceResult {
  enum class Kind : std::uint8_t { kDropped, kMalformed, kAccepted };
  Kind kind = Kind::kDropped;
  RequestKind request_kind = RequestKind::kOther;
  bool recent = false;
  std::int32_t day = 0;  // the day number of the date
  std::uint8_t host_length = 0;
  std::array<char, kHostLimit> host;  // lower-cased
  std::string_view text;              // the line when malformed, else the request
  std::string_view line;              // the line, for the format hint
  // The format chosen took the line as an entry with a dated stamp, before
  // any selection, host check or pattern (for the format hint).
  bool entry_read = false;
  EntryTime time;
  DateText date;
  TimeCount count = 0;
  std::int64_t bytes = 0;
  std::uint32_t host_hash = 0;     // TallyStore::hash_key of the host
  std::uint32_t request_hash = 0;  // and of the request, when a table wants it
  // The combined format's fields, when their tables are on. A malformed
  // line refused only for its status still has its status counted (and
  // these fields given), when a listing counts such lines.
  bool status_counted = false;
  int status = 0;
  std::string_view referrer, agent;  // in the line, or in the result's own text
  std::string_view request;          // the request, when a listing is keyed by it
  // The visitor's fingerprint (VisitorSet::fingerprint), when visitors are
  // counted; with `day`, for entries and lines refused for their status.
  std::uint64_t visitor = 0;
  std::uint32_t referrer_hash = 0, agent_hash = 0;
  // The virtual host, lower-cased, of a format that names one.
  std::uint8_t vhost_length = 0;
  std::array<char, kHostLimit> vhost;
  std::uint32_t vhost_hash = 0;
  // The time taken in microseconds, when counted and logged; else -1.
  std::int64_t duration = -1;

  std::string_view host_text() const { return {host.data(), host_length}; }
  std::string_view vhost_text() const { return {vhost.data(), vhost_length}; }
};

// Reads one line into a PieceResult.
class PieceReader {
 public:
  // With `names`, numeric addresses are counted under their names.
  PieceReader(const ReadSettings& settings, const LineSwitches& on, ResolverPool* names)
      : s_(settings),
        on_(on),
        names_(names),
        stamp_dates_(settings.today),
        crawlers_(settings.classifier) {
    if (settings.field_format != nullptr)
      field_reader_ =
          std::make_unique<FieldEntryReader>(*settings.field_format, settings.forwarded_client);
  }

  // Hands the numeric address of the line to the resolver pool, when read()
  // would ask for its name, so that names are looked up many at a time
  // ahead of the lines that need them.
  void submit_address(std::string_view line);

  // `owned` keeps the request text when the parser rewrote it, for as long
  // as the result lives.
  void read(std::string_view line, PieceResult& out, std::string& owned);

 private:
  // The combined format's fields the listings are keyed by.
  void set_fields(PieceResult& out, std::string_view request) const;
  // The fingerprint of the line's visitor (VisitorSet::fingerprint).
  std::uint64_t visitor_of(std::string_view host) const;

  static void malformed(std::string_view line, PieceResult& out) {
    out.kind = PieceResult::Kind::kMalformed;
    out.text = line;
  }

  // Copies the host, lower-cased, into the result; sixteen characters at a
  // time when the host lies in the line with whole blocks of it readable.
  static void set_host(std::string_view text, std::string_view line, PieceResult& out) {
    const std::size_t n = std::min(text.size(), kHostLimit);
#if defined(__SSE2__)
    const std::size_t blocks = (n + 15) / 16;
    const auto from = reinterpret_cast<std::uintptr_t>(text.data());
    const auto begin = reinterpret_cast<std::uintptr_t>(line.data());
    if (from >= begin && from + 16 * blocks <= begin + line.size()) {
      static_assert(kHostLimit % 16 == 0);
      const __m128i before_a = _mm_set1_epi8('A' - 1), after_z = _mm_set1_epi8('Z' + 1);
      const __m128i case_bit = _mm_set1_epi8(0x20);
      for (std::size_t b = 0; b < blocks; ++b) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + 16 * b));
        const __m128i upper =
            _mm_and_si128(_mm_cmpgt_epi8(v, before_a), _mm_cmplt_epi8(v, after_z));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.host.data() + 16 * b),
                         _mm_add_epi8(v, _mm_and_si128(upper, case_bit)));
      }
      out.host_length = static_cast<std::uint8_t>(n);
      return;
    }
#else
    (void)line;
#endif
    for (std::size_t i = 0; i < n; ++i) {
      const char c = text[i];
      out.host[i] = to_lower(c);
    }
    out.host_length = static_cast<std::uint8_t>(n);
  }

  // Copies the texts of the result that do not lie in the line into
  // `owned`.
  static void keep_texts(std::string_view line, PieceResult& out, std::string& owned);

  // Whether the entry's host is a numeric address, and whether it is one
  // that stands for no address.
  static bool numeric_host(const LogEntry& entry);
  static bool placeholder_host(const LogEntry& entry);

  // Parses the line, dates it and applies the selections: true when the
  // entry goes on to the host checks.
  bool screen(std::string_view line, bool& malformed, StampDates::Dated& dated, bool& status_only);

  const ReadSettings& s_;
  const LineSwitches& on_;
  ResolverPool* names_;
  StampDates stamp_dates_;
  LogEntry entry_;
  CombinedFields fields_;
  // The reader of a format given by a description, and what it read
  // beyond the combined format's fields.
  std::unique_ptr<FieldEntryReader> field_reader_;
  FieldExtras extras_;
  KeyHashCache<2048, 31> host_hashes_;
  KeyHashCache<2048, 63> request_hashes_;
  CrawlerMemo crawlers_;
};

}  // namespace tallyweb
