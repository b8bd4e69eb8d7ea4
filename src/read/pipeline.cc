#include "read/pipeline.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <string>

#include "parse/combined_format.h"
#include "parse/numeric_host.h"
#include "parse/patterns.h"
#include "read/line_reader.h"
#include "read/log_stream.h"
#include "read/selection_match.h"
#include "tables/directory_tree.h"
#include "tables/field_table.h"
#include "tables/host_table.h"
#include "tables/malformed_list.h"
#include "tables/request_table.h"
#include "time/calendar.h"
#include "time/period_buckets.h"
#include "util/ascii.h"
#include "util/platform.h"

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
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, dot), _mm_cmpeq_epi8(v, g)),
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

}  // namespace

namespace {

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

// The part of the reading that depends on nothing but the line: parsing,
// dating, the selections, the host checks, the patterns and the class of the
// request. It keeps no state that the order of lines could change (only
// caches), so pieces can be read on several threads and counted in order.
class PieceReader {
 public:
  PieceReader(const ReadSettings& settings, const Platform& platform, const LineSwitches& on,
              HostNameCache* host_names)
      : s_(settings),
        on_(on),
        host_names_(host_names),
        platform_(platform),
        stamp_dates_(settings.today) {}

  // `owned` keeps request texts that the parser rewrote, for as long as the
  // results live.
  void read(std::string_view line, PieceResult& out, std::deque<std::string>& owned) {
    out.kind = PieceResult::Kind::kDropped;
    out.status_counted = false;
    out.line = line;
    LogEntry& entry = entry_;
    // A stamp in which no month can be found cannot be dated; such a line
    // is listed with the malformed ones rather than counted under a
    // made-up month.
    StampDates::Dated dated;
    bool parsed;
    if (on_.combined) {
      fields_.status_well_formed = false;
      parsed = parse_combined_line(line, entry, fields_);
    } else {
      parsed = s_.parser(line, entry);
    }
    if (!parsed || !stamp_dates_.convert(entry.time, dated)) {
      malformed(line, out);
      // A line refused only for its status (a 404, say) is malformed, and
      // its status is counted all the same, whatever the selections, as
      // the malformed lines are.
      if (!parsed && on_.statuses && fields_.status_well_formed &&
          stamp_dates_.convert(entry.time, dated)) {
        out.status_counted = true;
        out.status = fields_.status;
        out.count = dated.count;
        out.bytes = fields_.bytes;
      }
      return;
    }
    if (on_.hours && !hour_selected(entry.time, s_.hour_from, s_.hour_to)) return;
    if (on_.days && !weekday_selected(entry.time, s_.day_from, s_.day_to)) return;
    if (on_.dates && !date_selected(s_.month_part, s_.day_part, s_.year_part, dated.date)) return;

    if (is_numeric_host(entry.host)) {
      if (is_placeholder_address(entry.host)) return malformed(line, out);
      set_host(host_names_ ? host_names_->lookup_host_name(entry.host, platform_) : entry.host,
               out);
    } else {
      if (entry.host.empty() || entry.host.front() == ' ') return malformed(line, out);
      set_host(entry.host, out);
    }
    const std::string_view host = out.host_text();
    if (on_.any_pattern &&
        (!on_.skip_addresses.passes(host, true) || !on_.only_addresses.passes(host, false) ||
         !on_.skip_requests.passes(entry.request, true) ||
         !on_.only_requests.passes(entry.request, false)))
      return;

    out.kind = PieceResult::Kind::kAccepted;
    out.request_kind = classify_request(entry.request);
    out.text = entry.request;
    const char* buffer = entry.request_buffer.data();
    if (entry.request.data() >= buffer &&
        entry.request.data() < buffer + entry.request_buffer.size())
      out.text = owned.emplace_back(entry.request);
    out.time = entry.time;
    out.date = dated.date;
    out.count = dated.count;
    out.recent = dated.recent;
    out.bytes = entry.bytes;
    out.host_hash = TallyStore::hash_key(host);
    if (on_.requests || on_.tree) out.request_hash = TallyStore::hash_key(out.text);
    if (on_.statuses) {
      out.status_counted = true;
      out.status = fields_.status;
    }
    if (on_.referrers) {
      out.referrer = fields_.referrer;
      out.referrer_hash = TallyStore::hash_key(out.referrer);
    }
    if (on_.agents) {
      out.agent = fields_.agent;
      out.agent_hash = TallyStore::hash_key(out.agent);
    }
  }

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

  const ReadSettings& s_;
  const LineSwitches& on_;
  HostNameCache* host_names_;
  const Platform& platform_;
  StampDates stamp_dates_;
  LogEntry entry_;
  CombinedFields fields_;
};

// The part that must see the entries in log order: the counters, the time
// series, the tables, the malformed list and the first and last stamps.
class EntryCounter {
 public:
  // Malformed lines are kept for the error report, written to the error
  // log as they come, and otherwise only counted.
  EntryCounter(const ReadSettings& settings, ReadTables& tables, const LineSwitches& on)
      : run_(tables),
        s_(settings),
        on_(on),
        first_entry_(tables.totals.requests() == 0),
        keep_malformed_(settings.keep_malformed),
        log_malformed_(tables.error_log.was_opened()) {}

  // Fetches what counting an entry soon will touch in the tables (see
  // TallyStore::prefetch).
  void prefetch(const PieceResult& piece, int step) const {
    if (piece.kind != PieceResult::Kind::kAccepted) return;
    run_.hosts.store().prefetch(piece.host_hash, step);
    if (on_.requests || on_.tree) run_.requests.store().prefetch(piece.request_hash, step);
  }

  void count(const PieceResult& piece) {
    RunTotals& totals = run_.totals;
    if (piece.kind == PieceResult::Kind::kDropped) return;
    if (run_.format_guess && run_.format_guess->lines < FormatGuess::kLines) guess(piece);
    if (piece.kind == PieceResult::Kind::kMalformed) {
      if (piece.status_counted && run_.statuses) count_status(piece, piece.bytes);
      totals.malformed_requests = saturating_add(totals.malformed_requests, 1);
      if (keep_malformed_) run_.malformed_lines.append(piece.text);
      if (log_malformed_) run_.error_log.write_line(piece.text);
      return;
    }
    switch (piece.request_kind) {
      case RequestKind::kHtml: ++totals.html_requests; break;
      case RequestKind::kScript: ++totals.script_requests; break;
      case RequestKind::kOther: ++totals.other_requests; break;
    }
    // The byte count lives from line to line: the common logfile format
    // gives each entry its own, the other formats only the file size.
    if (s_.common_format) bytes_ = piece.bytes;
    if (s_.byte_statistics) {
      if (!s_.common_format)
        bytes_ = run_.file_sizes.file_size(piece.text, s_.root_directory, run_.platform);
      totals.total_bytes = saturating_add(totals.total_bytes, bytes_);
    }

    const DateText& date = piece.date;
    TimeSeries& series = run_.time_series;
    if (on_.monthly) tally_month(series.monthly, date, bytes_, false);
    if (on_.weekly) tally_week(series.weekly, date, bytes_, false);
    if (on_.daily_summary) tally_weekday(series.summaries, date, bytes_, s_.byte_statistics);
    if (on_.daily) tally_day(series.daily, date, bytes_, false);
    if (on_.hourly_summary)
      tally_hour_of_day(series.summaries, piece.time, bytes_, s_.byte_statistics);
    if (on_.hourly) tally_hour(series.hourly, piece.time, date, bytes_, false);

    if (piece.recent) ++totals.requests_last_7_days;
    run_.hosts.add_host(piece.host_text(), piece.host_hash, piece.count, piece.recent, bytes_);
    if (on_.requests || on_.tree)
      run_.requests.add_request(piece.text, piece.request_hash, piece.count, bytes_);
    if (piece.status_counted && run_.statuses) count_status(piece, bytes_);
    if (on_.referrers && run_.referrers)
      run_.referrers->add(piece.referrer, piece.referrer_hash, piece.count, bytes_);
    if (on_.agents && run_.agents)
      run_.agents->add(piece.agent, piece.agent_hash, piece.count, bytes_);

    if (first_entry_) {
      totals.first_time = piece.time;
      first_entry_ = false;
    }
    totals.last_time = piece.time;
  }

 private:
  void count_status(const PieceResult& piece, std::int64_t bytes) {
    const StatusKey key = status_key(piece.status);
    run_.statuses->add(key.view(), piece.count, bytes);
  }

  // The first lines, for the format hint: each is tried with the
  // combined-format parser too.
  void guess(const PieceResult& piece) {
    FormatGuess& guess = *run_.format_guess;
    ++guess.lines;
    if (piece.kind == PieceResult::Kind::kMalformed) ++guess.malformed;
    CombinedFields fields;
    if (parse_combined_line(piece.line, guess_entry_, fields) || fields.status_well_formed)
      ++(fields.extra_fields > 0 ? guess.combined : guess.common);
  }

  ReadTables& run_;
  const ReadSettings& s_;
  const LineSwitches& on_;
  std::int64_t bytes_ = 0;
  // No entry was counted before this log (from tally files, say).
  bool first_entry_;
  bool keep_malformed_;
  bool log_malformed_;
  LogEntry guess_entry_;
};

// A run of whole lines of the log (it ends just after a newline, or at the
// end of the log) and what reading its pieces found.
// Bytes read from the log; unlike a vector it does not clear what it is
// about to be read into.
class ByteBuffer {
 public:
  char* data() { return bytes_.get(); }
  const char* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() { size_ = 0; }
  void resize(std::size_t size) {
    if (size > capacity_) {
      std::size_t capacity = std::max(size, 2 * capacity_);
      auto bytes = std::make_unique_for_overwrite<char[]>(capacity);
      if (size_ > 0) std::memcpy(bytes.get(), bytes_.get(), size_);
      bytes_ = std::move(bytes);
      capacity_ = capacity;
    }
    size_ = size;
  }
  void assign(const char* begin, const char* end) {
    const auto n = static_cast<std::size_t>(end - begin);
    size_ = 0;
    resize(n);
    if (n > 0) std::memcpy(bytes_.get(), begin, n);
  }
  void swap(ByteBuffer& other) noexcept {
    std::swap(bytes_, other.bytes_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

struct Chunk {
  ByteBuffer data;
  std::vector<PieceResult> results;
  std::deque<std::string> owned;
};

void read_chunk(const ReadSettings& settings, const Platform& platform, const LineSwitches& on,
                Chunk& chunk) {
  PieceReader reader(settings, platform, on, nullptr);
  std::size_t count = 0;
  const std::string_view lines(chunk.data.data(), chunk.data.size());
  for_each_line(lines, [&](std::string_view) { ++count; });
  chunk.results.resize(count);
  std::size_t i = 0;
  for_each_line(lines,
                [&](std::string_view line) { reader.read(line, chunk.results[i++], chunk.owned); });
}

// Reads the log in chunks of whole lines. A chunk holds at most
// kChunkLines lines, so that the results of a log of empty lines stay as
// small as those of any other.
class ChunkSource {
 public:
  ChunkSource(std::FILE* input, bool lone_cr_ends_lines) : reader_(input, lone_cr_ends_lines) {}
  ChunkSource(LogStream& input, bool lone_cr_ends_lines) : reader_(input, lone_cr_ends_lines) {}

  bool next(Chunk& chunk) {
    chunk.results.clear();
    chunk.owned.clear();
    std::string_view lines;
    if (!next_lines(lines)) return false;
    chunk.data.assign(lines.data(), lines.data() + lines.size());
    return true;
  }
  // Lines in a row without a copy, valid until the next call, as many as
  // reading on one thread wants.
  bool next_run(std::string_view& lines) { return reader_.next_lines(lines, kChunkSize); }
  // The same for a chunk: at most kChunkLines lines.
  bool next_lines(std::string_view& lines) {
    if (rest_.empty() && !reader_.next_lines(rest_, kChunkSize)) return false;
    lines = rest_;
    if (lines.size() > kChunkLines) {
      // Cut after the kChunkLines-th newline when more follow; the newlines
      // are found a memchr at a time rather than counted byte by byte.
      std::size_t end = 0;
      bool more = false;
      for (std::size_t count = 0;; ++count) {
        const void* found = std::memchr(lines.data() + end, '\n', lines.size() - end);
        if (!found) break;
        if (count == kChunkLines) {
          more = true;
          break;
        }
        end = static_cast<std::size_t>(static_cast<const char*>(found) - lines.data()) + 1;
      }
      if (more) lines = lines.substr(0, end);
    }
    rest_.remove_prefix(lines.size());
    return true;
  }
  int error() const { return reader_.error(); }

 private:
  static constexpr std::size_t kChunkSize = 1 << 18;
  static constexpr std::size_t kChunkLines = 1 << 13;
  LineReader reader_;
  std::string_view rest_;
};

// A few threads that read chunks while the calling thread counts them.
class ChunkWorkers {
 public:
  // Throws std::system_error when the system refuses a thread, after
  // ending the ones it had started.
  explicit ChunkWorkers(unsigned count) {
    try {
      for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
    } catch (...) {
      stop();
      throw;
    }
  }
  ~ChunkWorkers() { stop(); }
  std::future<void> submit(std::function<void()> job) {
    std::packaged_task<void()> task(std::move(job));
    std::future<void> done = task.get_future();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back(std::move(task));
    }
    ready_.notify_one();
    return done;
  }

 private:
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

  void work() {
    for (;;) {
      std::packaged_task<void()> task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        task = std::move(jobs_.front());
        jobs_.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::packaged_task<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// A queue of at most `limit` items between two threads.
template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t limit) : limit_(limit) {}
  void push(T item) {
    std::unique_lock<std::mutex> lock(mutex_);
    not_full_.wait(lock, [this] { return items_.size() < limit_; });
    items_.push_back(std::move(item));
    not_empty_.notify_one();
  }
  T pop() {
    std::unique_lock<std::mutex> lock(mutex_);
    not_empty_.wait(lock, [this] { return !items_.empty(); });
    T item = std::move(items_.front());
    items_.pop_front();
    not_full_.notify_one();
    return item;
  }
  // Adds the item unless the queue is full; never blocks.
  bool try_push(T&& item) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (items_.size() >= limit_) return false;
    items_.push_back(std::move(item));
    not_empty_.notify_one();
    return true;
  }
  // An item when one is waiting, else nothing; never blocks.
  std::optional<T> try_pop() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    not_full_.notify_one();
    return item;
  }

 private:
  std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable not_full_, not_empty_;
  std::deque<T> items_;
};

// Threads that read chunks besides the counting one: none on a single core,
// and none when addresses are looked up (the name cache belongs to one
// thread). More than a few do not help, since counting in order is then
// what takes the time.
unsigned reading_threads(const LineSwitches& on) {
  if (on.lookup) return 0;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores <= 1 ? 0 : std::min(cores - 1, 4u);
}

}  // namespace

namespace {

template <class Input>
int read_entries(const ReadSettings& settings, ReadTables& run, Input& input,
                 const LineObserver* progress) {
  const LineSwitches on(settings);
  // The tree counts the same paths with the same entries as the request
  // table: one table serves both.
  if (on.tree) run.tree.share_paths(&run.requests.store());
  EntryCounter counter(settings, run, on);
  std::int64_t index = 0;
  auto count_chunk = [&](const Chunk& chunk) {
    constexpr std::size_t kAhead = 24;
    const std::size_t n = chunk.results.size();
    for (std::size_t i = 0; i < n; ++i) {
      for (int step = 0; step < 3; ++step) {
        const std::size_t ahead = i + kAhead * static_cast<std::size_t>(3 - step);
        if (ahead < n) counter.prefetch(chunk.results[ahead], step);
      }
      if (progress) progress->line_read(index++);
      counter.count(chunk.results[i]);
    }
  };

  ChunkSource source(input, settings.lone_cr_ends_lines);
  // One thread reads and counts; the name cache is used while reading.
  auto read_on_one_thread = [&] {
    PieceReader reader(settings, run.platform, on, on.lookup ? &run.host_names : nullptr);
    std::deque<std::string> owned;
    std::string_view lines;
    PieceResult piece;
    while (source.next_run(lines)) {
      owned.clear();
      for_each_line(lines, [&](std::string_view line) {
        reader.read(line, piece, owned);
        if (progress) progress->line_read(index++);
        counter.count(piece);
      });
    }
    return source.error();
  };
  const unsigned threads = reading_threads(on);
  if (threads == 0) return read_on_one_thread();

  // One thread reads the log and hands each chunk to the readers; this one
  // counts the chunks in order. A bounded window of chunks in flight keeps
  // memory flat, and counted chunks are used again.
  struct Pending {
    std::unique_ptr<Chunk> chunk;  // none marks the end of the log
    std::future<void> read;
  };
  // A system that refuses threads (a process limit, say) gets the reading
  // on one thread: nothing has been read yet when they are started.
  std::unique_ptr<ChunkWorkers> started;
  try {
    started = std::make_unique<ChunkWorkers>(threads);
  } catch (const std::system_error&) {
    return read_on_one_thread();
  }
  ChunkWorkers& workers = *started;
  BoundedQueue<Pending> pending(2 * threads);
  BoundedQueue<std::unique_ptr<Chunk>> spare(2 * threads + 2);
  auto feed = [&] {
    for (;;) {
      std::unique_ptr<Chunk> chunk = spare.try_pop().value_or(nullptr);
      if (!chunk) chunk = std::make_unique<Chunk>();
      if (!source.next(*chunk)) break;
      Chunk* job = chunk.get();
      std::future<void> read = workers.submit(
          [&settings, &run, &on, job] { read_chunk(settings, run.platform, on, *job); });
      pending.push(Pending{std::move(chunk), std::move(read)});
    }
    pending.push(Pending{});
  };
  std::thread feeder;
  try {
    feeder = std::thread(feed);
  } catch (const std::system_error&) {
    started.reset();
    return read_on_one_thread();
  }
  for (;;) {
    Pending next = pending.pop();
    if (!next.chunk) break;
    next.read.get();
    count_chunk(*next.chunk);
    // A chunk beyond the spares the feeder can use is let go.
    spare.try_push(std::move(next.chunk));
  }
  feeder.join();
  return source.error();
}

}  // namespace

int read_log_entries(const ReadSettings& settings, ReadTables& run, std::FILE* input,
                     const LineObserver* progress) {
  return read_entries(settings, run, input, progress);
}

int read_log_entries(const ReadSettings& settings, ReadTables& run, LogStream& input,
                     const LineObserver* progress) {
  return read_entries(settings, run, input, progress);
}

}  // namespace tallyweb
