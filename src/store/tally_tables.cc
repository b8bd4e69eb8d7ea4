#include "store/tally_tables.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <span>
#include <string_view>

#include "tables/merge.h"
#include "util/worker_pool.h"

namespace tallyweb {

namespace {

// Section names. The listings' sections (KeyedListing::section) are read
// when there; a file written before they were may lack them.
constexpr std::string_view kTotals = "totals";
constexpr std::string_view kHosts = "hosts";
constexpr std::string_view kRequests = "requests";
constexpr std::string_view kPeriods = "periods";
constexpr std::string_view kSummaries = "summaries";
constexpr std::string_view kMalformed = "malformed";
constexpr std::string_view kDays = "days";
constexpr std::string_view kLogs = "logs";
// The malformed lines read whole but refused for their status, by class; a
// file written before they were told apart has none (its malformed lines
// then count as unreadable).
constexpr std::string_view kRefused = "refused";
// The visitors' fingerprints by day; a file without them (made before they
// were counted) adds no visitors.
constexpr std::string_view kVisitors = "visitors";
// Written only when the run counted a time taken.
constexpr std::string_view kTimeTaken = "time taken";
// Written only when the run counted the visitors of the request paths; a
// file without them (made before they were counted, or by a run that did
// not count them) adds no visitors to its paths.
constexpr std::string_view kPageVisitors = "page visitors";
// The same for the pages each user agent took (for the crawler report).
constexpr std::string_view kAgentPages = "agent pages";

void put_u(std::string& out, std::int64_t value) {
  put_varint(out, static_cast<std::uint64_t>(value));
}

bool get_u(RecordDecoder& in, std::int64_t& value) {
  std::uint64_t v = 0;
  if (!in.varint(v)) return false;
  if (v > static_cast<std::uint64_t>(INT64_MAX)) return in.fail();
  value = static_cast<std::int64_t>(v);
  return true;
}

bool get_s(RecordDecoder& in, std::int64_t& value) { return in.signed_varint(value); }

bool get_int(RecordDecoder& in, int& value, std::int64_t low, std::int64_t high) {
  std::int64_t v = 0;
  if (!in.signed_varint(v)) return false;
  if (v < low || v > high) return in.fail();
  value = static_cast<int>(v);
  return true;
}

// The records of one section, copied from the reader as they pass (each
// record's length in eight bytes, then its bytes), decoded later on a
// worker of their own: the keyed tables, which take most of a file's time,
// are rebuilt side by side. The reader checks every block before a record
// of it is copied, so these bytes are checked bytes.
class GatheredRecords {
 public:
  // Copies the rest of the reader's current section.
  void gather(TallyFileReader& reader) {
    RecordDecoder in;
    while (reader.next_record(in)) {
      const std::string_view record = in.rest();
      const std::uint64_t length = record.size();
      char frame[sizeof length];
      std::memcpy(frame, &length, sizeof length);
      bytes_.append(frame, sizeof frame);
      bytes_.append(record);
      ++records_;
    }
    rest_ = bytes_;
  }
  bool next_record(RecordDecoder& record) {
    if (rest_.size() < sizeof(std::uint64_t)) return false;
    std::uint64_t length = 0;
    std::memcpy(&length, rest_.data(), sizeof length);
    rest_.remove_prefix(sizeof length);
    record = RecordDecoder(rest_.substr(0, static_cast<std::size_t>(length)));
    rest_.remove_prefix(static_cast<std::size_t>(length));
    return true;
  }
  // How many records were gathered.
  std::size_t records() const { return records_; }
  // Frees the bytes once decoded.
  void release() {
    bytes_ = std::string();
    rest_ = {};
  }

 private:
  std::string bytes_;
  std::string_view rest_;
  std::size_t records_ = 0;
};

// A stamp: its length and the 27 positions a reader by position sees.
void put_stamp(std::string& out, const EntryTime& time) {
  put_u(out, static_cast<std::int64_t>(time.length));
  put_text(out, std::string_view(time.text.data(), time.text.size() - 1));
}

bool get_stamp(RecordDecoder& in, EntryTime& time) {
  std::int64_t length = 0;
  std::string_view text;
  if (!get_u(in, length) || !in.text(text)) return false;
  if (text.size() != time.text.size() - 1 || length > 26) return in.fail();
  time.clear();
  for (std::size_t i = 0; i < text.size(); ++i) time.text[i] = text[i];
  time.length = static_cast<std::size_t>(length);
  return true;
}

void put_date(std::string& out, const DateText& date) { put_text(out, date.view()); }

bool get_date(RecordDecoder& in, DateText& date) {
  std::string_view text;
  if (!in.text(text)) return false;
  if (text.size() > date.text.size()) return in.fail();
  date = DateText{};
  for (std::size_t i = 0; i < text.size(); ++i) date.text[i] = text[i];
  date.length = text.size();
  return true;
}

// The record of a key: last access, counts, bytes, first bytes, order.
void put_tally(std::string& out, const TallyRecord& r) {
  put_signed(out, r.last_access);
  put_u(out, r.requests);
  put_signed(out, r.bytes);
  put_signed(out, r.first_bytes);
  put_u(out, r.last_seq);
}

bool get_tally(RecordDecoder& in, TallyRecord& r) {
  return get_s(in, r.last_access) && get_u(in, r.requests) && get_s(in, r.bytes) &&
         get_s(in, r.first_bytes) && get_u(in, r.last_seq);
}

void write_totals(TallyFileWriter& w, const RunTotals& t) {
  w.begin_section(kTotals);
  std::string& r = w.record();
  put_u(r, t.html_requests);
  put_u(r, t.script_requests);
  put_u(r, t.other_requests);
  put_u(r, t.malformed_requests);
  put_u(r, t.requests_last_7_days);
  put_signed(r, t.total_bytes);
  put_stamp(r, t.first_time);
  put_stamp(r, t.last_time);
  w.end_record();
  w.end_section();
}

void write_refused(TallyFileWriter& w, const RunTotals& t) {
  w.begin_section(kRefused);
  std::string& r = w.record();
  for (const std::int64_t n : t.refused) put_u(r, n);
  w.end_record();
  w.end_section();
}

bool read_refused(TallyFileReader& reader, RunTotals& t) {
  RecordDecoder in;
  if (!reader.next_record(in)) return false;
  for (std::int64_t& n : t.refused)
    if (!get_u(in, n)) return false;
  return in.done() && !reader.next_record(in);
}

// The records of one set of fingerprints: up to 4,096 a record, in
// ascending order (`fps` is sorted here), each record led by what
// `lead(record)` puts (the set's day or key), then their count, the first
// and the differences to the next.
template <class Lead>
void write_fingerprint_records(TallyFileWriter& w, std::vector<std::uint64_t>& fps, Lead lead) {
  std::sort(fps.begin(), fps.end());
  constexpr std::size_t kPerRecord = 4096;
  for (std::size_t from = 0; from < fps.size(); from += kPerRecord) {
    const std::size_t n = std::min(kPerRecord, fps.size() - from);
    std::string& r = w.record();
    lead(r);
    put_u(r, static_cast<std::int64_t>(n));
    std::uint64_t before = 0;
    for (std::size_t i = from; i < from + n; ++i) {
      put_varint(r, fps[i] - before);
      before = fps[i];
    }
    w.end_record();
  }
}

// One record for up to 4,096 fingerprints of a day, in ascending order:
// the day, their count, the first and the differences to the next.
void write_visitors(TallyFileWriter& w, const VisitorSet& visitors) {
  w.begin_section(kVisitors);
  std::vector<std::uint64_t> fps;
  for (const auto& [day, set] : visitors.days()) {
    fps.clear();
    set.for_each([&fps](std::uint64_t fp) { fps.push_back(fp); });
    write_fingerprint_records(w, fps, [day = day](std::string& r) { put_signed(r, day); });
  }
  w.end_section();
}

bool read_visitors(TallyFileReader& reader, VisitorSet& visitors) {
  RecordDecoder in;
  while (reader.next_record(in)) {
    std::int64_t day = 0, n = 0;
    if (!get_s(in, day) || !get_u(in, n) || day < INT32_MIN + 1 || day > INT32_MAX || n < 1)
      return false;
    std::uint64_t fp = 0;
    for (std::int64_t i = 0; i < n; ++i) {
      std::uint64_t step = 0;
      if (!in.varint(step)) return false;
      // Ascending and nonzero: a step of 0 (but to a first nonzero) is no
      // fingerprint of its own.
      if ((step == 0 && (i > 0 || fp == 0)) || fp + step < fp) return false;
      fp += step;
      visitors.insert(static_cast<std::int32_t>(day), fp);
    }
    if (!in.done()) return false;
  }
  return true;
}

bool read_totals(TallyFileReader& reader, RunTotals& t) {
  RecordDecoder in;
  if (!reader.next_record(in)) return false;
  if (!(get_u(in, t.html_requests) && get_u(in, t.script_requests) && get_u(in, t.other_requests) &&
        get_u(in, t.malformed_requests) && get_u(in, t.requests_last_7_days) &&
        get_s(in, t.total_bytes) && get_stamp(in, t.first_time) && get_stamp(in, t.last_time) &&
        in.done()))
    return false;
  return !reader.next_record(in);
}

// The first record holds how many entries the store was given; then one
// record a key, in the order the keys were added (which the reports' ties
// keep), the key front-coded against the one before.
void write_hosts(TallyFileWriter& w, const HostTable& hosts, const KeyPartition& partition) {
  w.begin_section(kHosts);
  put_u(w.record(), hosts.store().adds());
  w.end_record();
  KeyEncoder keys;
  std::size_t i = 0;
  hosts.store().for_each([&](std::string_view host, const TallyRecord& record) {
    if (!partition.holds(host)) {
      ++i;
      return;
    }
    std::string& r = w.record();
    keys.put(r, host);
    put_tally(r, record);
    put_signed(r, hosts.first_entry_day(i++));
    w.end_record();
  });
  w.end_section();
}

// A file of format 1 says only whether each host's first entry was recent
// on the day the file was made: such a host is taken as first seen that
// day, any other as never recent.
bool read_hosts(GatheredRecords& reader, HostTable& hosts, std::int32_t made_day,
                std::uint32_t version) {
  RecordDecoder in;
  std::int64_t adds = 0;
  if (!reader.next_record(in) || !get_u(in, adds) || !in.done()) return false;
  KeyDecoder keys;
  TallyStore::Restorer restorer = hosts.key_restorer(reader.records() - 1);
  while (reader.next_record(in)) {
    std::string_view host;
    TallyRecord record;
    std::int32_t first_day = kNoDay;
    if (!keys.get(in, host) || !get_tally(in, record)) return false;
    if (version == 1) {
      std::int64_t recent = 0;
      if (!get_u(in, recent) || recent > 1) return false;
      first_day = recent == 1 ? made_day : kNoDay;
    } else {
      std::int64_t day = 0;
      if (!get_s(in, day) || day < INT32_MIN || day > INT32_MAX) return false;
      first_day = static_cast<std::int32_t>(day);
    }
    if (!in.done() || !restorer.add(host, record)) return false;
    hosts.restored_host(first_day);
  }
  if (!restorer.finish()) return false;
  hosts.restore_end(adds);
  return true;
}

void write_requests(TallyFileWriter& w, const RequestTable& requests,
                    const KeyPartition& partition) {
  w.begin_section(kRequests);
  put_u(w.record(), requests.store().adds());
  w.end_record();
  KeyEncoder keys;
  requests.store().for_each([&](std::string_view path, const TallyRecord& record) {
    if (!partition.holds(path)) return;
    std::string& r = w.record();
    keys.put(r, path);
    put_tally(r, record);
    w.end_record();
  });
  w.end_section();
}

bool read_requests(GatheredRecords& reader, RequestTable& requests) {
  RecordDecoder in;
  std::int64_t adds = 0;
  if (!reader.next_record(in) || !get_u(in, adds) || !in.done()) return false;
  KeyDecoder keys;
  TallyStore::Restorer restorer = requests.key_restorer(reader.records() - 1);
  while (reader.next_record(in)) {
    std::string_view path;
    TallyRecord record;
    if (!keys.get(in, path) || !get_tally(in, record) || !in.done()) return false;
    if (!restorer.add(path, record)) return false;
  }
  if (!restorer.finish()) return false;
  requests.restore_end(adds);
  return true;
}

// The first record holds how many entries the table was given, how many of
// them had a value, and the record of those without one; then one record a
// value, in the order the values were added, as for the requests.
void write_field(TallyFileWriter& w, std::string_view name, const FieldTable& field,
                 const KeyPartition& partition) {
  w.begin_section(name);
  std::string& head = w.record();
  put_u(head, field.adds());
  put_u(head, field.store().adds());
  put_tally(head, field.unknown());
  w.end_record();
  KeyEncoder keys;
  field.store().for_each([&](std::string_view value, const TallyRecord& record) {
    if (!partition.holds(value)) return;
    std::string& r = w.record();
    keys.put(r, value);
    put_tally(r, record);
    w.end_record();
  });
  w.end_section();
}

bool add_within(std::int64_t& sum, std::int64_t b, std::int64_t limit);

// The times taken: a record for each path (its entries with a time, their
// total and the longest, in microseconds), in path order, then an empty
// key and a record for each time logged with its count, in ascending
// order.
void write_time_taken(TallyFileWriter& w, const TimeTakenTable& times) {
  if (times.empty()) return;
  w.begin_section(kTimeTaken);
  KeyEncoder keys;
  times.for_each_path([&](std::string_view path, const TimeTaken& taken) {
    std::string& r = w.record();
    keys.put(r, path);
    put_u(r, taken.entries);
    put_u(r, taken.total);
    put_u(r, taken.longest);
    w.end_record();
  });
  std::string& end = w.record();
  put_u(end, 0);
  w.end_record();
  for (const auto& [micros, count] : times.times()) {
    std::string& r = w.record();
    put_u(r, micros);
    put_u(r, count);
    w.end_record();
  }
  w.end_section();
}

// The visitors of the request paths, or the pages of the user agents:
// records of a key's fingerprint and up to 4,096 of its members, in
// ascending order of key, each with the count of its members, the first and
// the differences to the next, in ascending order. The keys are known only
// by their fingerprints, so a file of a key partition holds the whole
// table: the partitions' tables are the same, and their union is the whole.
void write_fingerprints(TallyFileWriter& w, std::string_view section,
                        const FingerprintTable* table) {
  if (table == nullptr || table->empty()) return;
  w.begin_section(section);
  std::vector<std::uint64_t> fps;
  table->for_each_key([&](std::uint64_t key, std::span<const std::uint64_t> members) {
    fps.assign(members.begin(), members.end());
    write_fingerprint_records(w, fps, [&](std::string& r) { put_varint(r, key); });
  });
  w.end_section();
}

bool read_fingerprints(TallyFileReader& reader, FingerprintTable& table) {
  RecordDecoder in;
  while (reader.next_record(in)) {
    std::uint64_t key = 0;
    std::int64_t n = 0;
    if (!in.varint(key) || key == 0 || !get_u(in, n) || n < 1) return false;
    std::uint64_t fp = 0;
    for (std::int64_t i = 0; i < n; ++i) {
      std::uint64_t step = 0;
      if (!in.varint(step)) return false;
      // Ascending and nonzero.
      if (step == 0 || fp + step < fp) return false;
      fp += step;
      table.add(key, fp);
    }
    if (!in.done()) return false;
  }
  table.settle();
  return true;
}

bool read_time_taken(TallyFileReader& reader, TimeTakenTable& times) {
  RecordDecoder in;
  KeyDecoder keys;
  std::int64_t path_entries = 0;
  while (reader.next_record(in)) {
    RecordDecoder end = in;
    std::int64_t zero = 1;
    if (get_u(end, zero) && zero == 0 && end.done()) break;
    std::string_view path;
    TimeTaken taken;
    if (!keys.get(in, path) || path.empty() || !get_u(in, taken.entries) ||
        !get_u(in, taken.total) || !get_u(in, taken.longest) || !in.done() || taken.entries == 0 ||
        times.of(path) != nullptr || !add_within(path_entries, taken.entries, kMaxTallyEntries))
      return false;
    times.restore_path(path, taken);
  }
  std::int64_t last = -1, value_entries = 0;
  while (reader.next_record(in)) {
    std::int64_t micros = 0, count = 0;
    if (!get_u(in, micros) || !get_u(in, count) || !in.done() || micros <= last || count == 0 ||
        !add_within(value_entries, count, kMaxTallyEntries))
      return false;
    times.restore_time(micros, count);
    last = micros;
  }
  // Every entry with a time is under its path and its time.
  return value_entries == path_entries;
}

bool read_field(GatheredRecords& reader, FieldTable& field) {
  RecordDecoder in;
  std::int64_t adds = 0, value_adds = 0;
  TallyRecord unknown;
  if (!reader.next_record(in) || !get_u(in, adds) || !get_u(in, value_adds) ||
      !get_tally(in, unknown) || !in.done())
    return false;
  KeyDecoder keys;
  TallyStore::Restorer restorer = field.key_restorer(reader.records() - 1);
  while (reader.next_record(in)) {
    std::string_view value;
    TallyRecord record;
    if (!keys.get(in, value) || !get_tally(in, record) || !in.done()) return false;
    if (value.empty() || value == "-" || !restorer.add(value, record)) return false;
    field.restored_value(record);
  }
  if (!restorer.finish()) return false;
  field.restore_end(unknown, adds, value_adds);
  return true;
}

// A series is a record of its state (which series, then the open period)
// and one record a bucket; a series never started is not written.
void write_series(TallyFileWriter& w, int which, const PeriodSeries& s) {
  if (!s.started) return;
  std::string& r = w.record();
  put_u(r, which);
  put_u(r, static_cast<std::int64_t>(s.buckets.size()));
  put_signed(r, s.current_key);
  put_signed(r, s.current_hour);
  put_signed(r, s.count);
  put_signed(r, s.byte_sum);
  put_signed(r, s.day_total);
  put_signed(r, s.maximum);
  w.end_record();
  for (const PeriodBucket& b : s.buckets) {
    std::string& br = w.record();
    put_u(br, b.key ? 1 : 0);
    if (b.key) put_date(br, *b.key);
    put_signed(br, b.requests);
    put_signed(br, b.hour);
    put_signed(br, b.day_total);
    put_signed(br, b.bytes);
    w.end_record();
  }
}

void write_periods(TallyFileWriter& w, const TimeSeries& series) {
  w.begin_section(kPeriods);
  write_series(w, 0, series.monthly);
  write_series(w, 1, series.weekly);
  write_series(w, 2, series.daily);
  write_series(w, 3, series.hourly);
  w.end_section();
  w.begin_section(kSummaries);
  std::string& r = w.record();
  const TimeSummaries& t = series.summaries;
  for (std::size_t i = 0; i < 7; ++i) {
    put_signed(r, t.weekday_requests[i]);
    put_signed(r, t.weekday_bytes[i]);
  }
  for (std::size_t i = 0; i < 24; ++i) {
    put_signed(r, t.hour_requests[i]);
    put_signed(r, t.hour_bytes[i]);
  }
  w.end_record();
  w.end_section();
}

bool read_periods(TallyFileReader& reader, TimeSeries& series) {
  PeriodSeries* const all[] = {&series.monthly, &series.weekly, &series.daily, &series.hourly};
  RecordDecoder in;
  while (reader.next_record(in)) {
    std::int64_t which = 0, buckets = 0;
    if (!get_u(in, which) || which > 3 || !get_u(in, buckets)) return false;
    PeriodSeries& s = *all[which];
    if (s.started || buckets < 1) return false;
    s.started = true;
    if (!(get_s(in, s.current_key) && get_int(in, s.current_hour, -1, 99) && get_s(in, s.count) &&
          get_s(in, s.byte_sum) && get_s(in, s.day_total) && get_s(in, s.maximum) && in.done()))
      return false;
    for (std::int64_t i = 0; i < buckets; ++i) {
      if (!reader.next_record(in)) return false;
      PeriodBucket& b = s.buckets.emplace_back();
      std::int64_t has_key = 0;
      if (!get_u(in, has_key) || has_key > 1) return false;
      if (has_key == 1) {
        DateText date;
        if (!get_date(in, date)) return false;
        b.key = date;
      }
      if (!(get_s(in, b.requests) && get_int(in, b.hour, -1, 99) && get_s(in, b.day_total) &&
            get_s(in, b.bytes) && in.done()))
        return false;
    }
  }
  return true;
}

bool read_summaries(TallyFileReader& reader, TimeSummaries& t) {
  RecordDecoder in;
  if (!reader.next_record(in)) return false;
  for (std::size_t i = 0; i < 7; ++i)
    if (!get_s(in, t.weekday_requests[i]) || !get_s(in, t.weekday_bytes[i])) return false;
  for (std::size_t i = 0; i < 24; ++i)
    if (!get_s(in, t.hour_requests[i]) || !get_s(in, t.hour_bytes[i])) return false;
  if (!in.done()) return false;
  return !reader.next_record(in);
}

// One record a day: its number and the entries of its date.
void write_days(TallyFileWriter& w, const DayCounts& days) {
  w.begin_section(kDays);
  for (const auto& [day, n] : days.days()) {
    std::string& r = w.record();
    put_signed(r, day);
    put_u(r, n);
    w.end_record();
  }
  w.end_section();
}

bool read_days(TallyFileReader& reader, DayCounts& days) {
  RecordDecoder in;
  while (reader.next_record(in)) {
    std::int64_t day = 0, n = 0;
    if (!get_s(in, day) || day < INT32_MIN || day > INT32_MAX || !get_u(in, n) || !in.done())
      return false;
    days.add(static_cast<std::int32_t>(day), n);
  }
  return true;
}

// One record a log counted: its name, size, head, range and tail.
void write_logs(TallyFileWriter& w, const std::vector<LogRecord>& logs) {
  w.begin_section(kLogs);
  for (const LogRecord& log : logs) {
    std::string& r = w.record();
    put_text(r, log.name);
    put_varint(r, log.size);
    put_varint(r, log.head_length);
    put_varint(r, log.head_crc);
    put_varint(r, log.start);
    put_varint(r, log.end);
    put_varint(r, log.tail_length);
    put_varint(r, log.tail_crc);
    put_varint(r, log.device);
    put_varint(r, log.inode);
    w.end_record();
  }
  w.end_section();
}

bool read_logs(TallyFileReader& reader, std::vector<LogRecord>& logs) {
  RecordDecoder in;
  while (reader.next_record(in)) {
    LogRecord& log = logs.emplace_back();
    std::string_view name;
    std::uint64_t head_crc = 0, tail_crc = 0;
    if (!in.text(name) || !in.varint(log.size) || !in.varint(log.head_length) ||
        !in.varint(head_crc) || !in.varint(log.start) || !in.varint(log.end) ||
        !in.varint(log.tail_length) || !in.varint(tail_crc) || !in.varint(log.device) ||
        !in.varint(log.inode) || !in.done())
      return false;
    log.name.assign(name);
    if (head_crc > UINT32_MAX || tail_crc > UINT32_MAX || log.start > log.end ||
        log.end > log.size || log.head_length > std::min(log.size, kLogProbeBytes) ||
        log.tail_length > std::min(log.end, kLogProbeBytes))
      return false;
    log.head_crc = static_cast<std::uint32_t>(head_crc);
    log.tail_crc = static_cast<std::uint32_t>(tail_crc);
  }
  return true;
}

// One record a line, in log order.
void write_malformed(TallyFileWriter& w, const TextList& lines) {
  w.begin_section(kMalformed);
  for (const std::string_view line : lines) {
    put_text(w.record(), line);
    w.end_record();
  }
  w.end_section();
}

bool read_malformed(TallyFileReader& reader, TextList& lines) {
  RecordDecoder in;
  while (reader.next_record(in)) {
    std::string_view line;
    if (!in.text(line) || !in.done()) return false;
    lines.append(line);
  }
  return true;
}

// Adds `b` to `sum` when the result stays within `limit`; false (and
// `sum` unchanged) otherwise.
bool add_within(std::int64_t& sum, std::int64_t b, std::int64_t limit) {
  if (b < 0 || b > limit - sum) return false;
  sum += b;
  return true;
}

// True when every count of a key table is one its entries could have made:
// no more entries than `limit`, each key's order number within them, and
// the counts of the keys adding up to no more than they.
bool store_counts_fit(const TallyStore& store, std::int64_t limit) {
  const std::int64_t adds = store.adds();
  if (adds < 0 || adds > limit) return false;
  std::int64_t sum = 0;
  bool fit = true;
  store.for_each([&](std::string_view, const TallyRecord& r) {
    fit = fit && r.last_seq <= adds && add_within(sum, r.requests, adds);
  });
  return fit;
}

bool field_counts_fit(const FieldTable& field, std::int64_t limit) {
  const std::int64_t adds = field.adds();
  std::int64_t sum = 0;
  return adds >= 0 && adds <= limit && add_within(sum, field.unknown().requests, adds) &&
         store_counts_fit(field.store(), adds) && add_within(sum, field.store().adds(), adds);
}

// The requests of the periods (-1 where unset) and of the open one add up
// to no more than `limit`. (The maximum is of the bytes too: not a count.)
bool series_counts_fit(const PeriodSeries& s, std::int64_t limit) {
  auto count = [limit](std::int64_t v) { return v >= -1 && v <= limit; };
  if (!count(s.count) || !count(s.day_total)) return false;
  std::int64_t sum = 0;
  if (!add_within(sum, std::max<std::int64_t>(s.count, 0), limit)) return false;
  for (const PeriodBucket& b : s.buckets) {
    if (!count(b.requests) || !count(b.day_total)) return false;
    if (!add_within(sum, std::max<std::int64_t>(b.requests, 0), limit)) return false;
  }
  return true;
}

template <std::size_t N>
bool row_counts_fit(const std::array<std::int64_t, N>& rows, std::int64_t limit) {
  std::int64_t sum = 0;
  for (std::int64_t v : rows)
    if (!add_within(sum, v, limit)) return false;
  return true;
}

// The counts of a file read whole: each within what its entries could
// make, so that no sum of them, and none with the counts of other files
// within kMaxTallyEntries, can overflow.
bool counts_fit(const PartTables& t) {
  const RunTotals& totals = t.totals;
  std::int64_t all = 0;
  if (!add_within(all, totals.html_requests, kMaxTallyEntries) ||
      !add_within(all, totals.script_requests, kMaxTallyEntries) ||
      !add_within(all, totals.other_requests, kMaxTallyEntries))
    return false;
  const std::int64_t requests = all;
  if (!add_within(all, totals.malformed_requests, kMaxTallyEntries)) return false;
  if (totals.requests_last_7_days < 0 || totals.requests_last_7_days > requests) return false;
  std::int64_t dated = 0;
  for (const auto& [day, n] : totals.days.days())
    if (!add_within(dated, n, requests)) return false;
  if (!store_counts_fit(t.hosts.store(), requests) ||
      !store_counts_fit(t.requests.store(), requests))
    return false;
  for (const FieldTable& listing : t.listings)
    if (!field_counts_fit(listing, all)) return false;
  const TimeSeries& series = t.time_series;
  for (const PeriodSeries* s : {&series.monthly, &series.weekly, &series.daily, &series.hourly})
    if (!series_counts_fit(*s, requests)) return false;
  return row_counts_fit(series.summaries.weekday_requests, requests) &&
         row_counts_fit(series.summaries.hour_requests, requests);
}

}  // namespace

bool KeyPartition::holds(std::string_view key) const {
  if (count <= 1) return true;
  // FNV-1a, then a final mix: the same in every run and on every machine.
  std::uint64_t h = 14695981039346656037ull;
  for (const char c : key) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h % count == index;
}

std::string KeyPartition::setting() const {
  return std::to_string(index) + " of " + std::to_string(count);
}

bool head_partition(const TallyHead& head, KeyPartition& partition) {
  partition = {};
  for (const auto& [key, value] : head.settings) {
    if (key != kKeyPartitionSetting) continue;
    unsigned long index = 0, count = 0;
    char rest = 0;
    if (std::sscanf(value.c_str(), "%lu of %lu%c", &index, &count, &rest) != 2 || count < 2 ||
        index >= count || count > kMaxKeyPartitions)
      return false;
    partition.index = static_cast<std::uint32_t>(index);
    partition.count = static_cast<std::uint32_t>(count);
  }
  return true;
}

bool write_tally_file(TallyFileWriter& w, const std::string& path, const TallyHead& head,
                      const CountedTables& tables, const std::vector<LogRecord>& logs,
                      std::string& error, const KeyPartition& partition) {
  if (!w.open(path, head)) {
    error = w.error();
    return false;
  }
  write_totals(w, tables.totals);
  write_hosts(w, tables.hosts, partition);
  write_requests(w, tables.requests, partition);
  write_periods(w, tables.time_series);
  write_malformed(w, tables.malformed_lines);
  // The listings of the agents' classes are worked out from the agents'.
  for (const KeyedListing& row : kKeyedListings)
    if (!worked_out_key(row.key) &&
        (row.section_when_empty || tables.listings[row.listing].adds() != 0))
      write_field(w, row.section, tables.listings[row.listing], partition);
  write_time_taken(w, tables.time_taken);
  write_fingerprints(w, kPageVisitors, tables.page_visitors);
  write_fingerprints(w, kAgentPages, tables.agent_pages);
  write_days(w, tables.totals.days);
  write_logs(w, logs);
  write_refused(w, tables.totals);
  write_visitors(w, tables.totals.visitors);
  if (!w.complete()) {
    error = w.error();
    return false;
  }
  return true;
}

bool read_tally_file(const std::string& path, TallyHead& head, PartTables& into, std::string& error,
                     const Platform& platform) {
  TallyFileReader reader(platform);
  if (!reader.open(path)) {
    error = reader.error();
    return false;
  }
  head = reader.head();
  into.format = reader.version();
  const std::int32_t made_day =
      clamp_day(date_day(make_date_text(head.made_month, head.made_day, head.made_year)));
  // Each section once; the first six must be there (the listings may be
  // missing from a file written before they were kept), and from format 2
  // on the days.
  enum Section : std::size_t {
    kTotalsAt,
    kHostsAt,
    kRequestsAt,
    kPeriodsAt,
    kSummariesAt,
    kMalformedAt,
    kDaysAt,
    kLogsAt,
    kRefusedAt,
    kVisitorsAt,
    kTimeTakenAt,
    kPageVisitorsAt,
    kAgentPagesAt,
    kFirstListingAt
  };
  std::array<bool, kFirstListingAt + kListings> seen{};
  constexpr std::size_t kRequired = kMalformedAt + 1;
  // The keyed sections are gathered as they pass, each decoded on a worker
  // of its own as soon as it is whole, while the reader goes on.
  struct Keyed {
    std::string section;
    GatheredRecords records;
    std::function<bool(GatheredRecords&)> decode;
    bool ok = true;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(2 + kListings);  // never moved: the tasks hold their items
  TaskGroup decoding(run_pool());
  const std::uint32_t version = into.format;
  auto gather = [&](std::string_view section, std::function<bool(GatheredRecords&)> decode) {
    Keyed& k = keyed.emplace_back();
    k.section.assign(section);
    k.decode = std::move(decode);
    k.records.gather(reader);
    decoding.run([&k] {
      k.ok = k.decode(k.records);
      k.records.release();
    });
    return true;
  };
  std::string_view name;
  while (reader.next_section(name)) {
    const std::string section(name);
    int index = -1;
    bool ok = true;
    if (name == kTotals) {
      index = 0;
      ok = !seen[0] && read_totals(reader, into.totals);
    } else if (name == kHosts) {
      index = 1;
      ok = !seen[1] && gather(name, [&into, made_day, version](GatheredRecords& records) {
        return read_hosts(records, into.hosts, made_day, version);
      });
    } else if (name == kRequests) {
      index = 2;
      ok = !seen[2] && gather(name, [&into](GatheredRecords& records) {
        return read_requests(records, into.requests);
      });
    } else if (name == kPeriods) {
      index = 3;
      ok = !seen[3] && read_periods(reader, into.time_series);
    } else if (name == kSummaries) {
      index = 4;
      ok = !seen[4] && read_summaries(reader, into.time_series.summaries);
    } else if (name == kMalformed) {
      index = 5;
      ok = !seen[5] && read_malformed(reader, into.malformed_lines);
    } else if (name == kDays && into.format >= 2) {
      index = kDaysAt;
      ok = !seen[kDaysAt] && read_days(reader, into.totals.days);
    } else if (name == kLogs && into.format >= 2) {
      index = kLogsAt;
      ok = !seen[kLogsAt] && read_logs(reader, into.logs);
    } else if (name == kRefused) {
      index = kRefusedAt;
      ok = !seen[kRefusedAt] && read_refused(reader, into.totals);
    } else if (name == kVisitors) {
      index = kVisitorsAt;
      ok = !seen[kVisitorsAt] && read_visitors(reader, into.totals.visitors);
    } else if (name == kTimeTaken) {
      index = kTimeTakenAt;
      ok = !seen[kTimeTakenAt] && read_time_taken(reader, into.time_taken);
    } else if (name == kPageVisitors) {
      index = kPageVisitorsAt;
      ok = !seen[kPageVisitorsAt] && read_fingerprints(reader, into.page_visitors);
    } else if (name == kAgentPages) {
      index = kAgentPagesAt;
      ok = !seen[kAgentPagesAt] && read_fingerprints(reader, into.agent_pages);
    } else {
      const auto row = std::find_if(
          kKeyedListings.begin(), kKeyedListings.end(),
          [&](const KeyedListing& r) { return r.section == name && !worked_out_key(r.key); });
      if (row == kKeyedListings.end()) {
        reader.skip_section();
        continue;
      }
      index = static_cast<int>(kFirstListingAt + listing_index(row->listing));
      FieldTable& field = into.listings[row->listing];
      ok = !seen[static_cast<std::size_t>(index)] &&
           gather(name, [&field](GatheredRecords& records) { return read_field(records, field); });
    }
    if (!ok) {
      reader.record_malformed(section);
      break;
    }
    seen[static_cast<std::size_t>(index)] = true;
    // A section read to its end leaves the reader before the next one.
    RecordDecoder rest;
    if (reader.next_record(rest)) {
      reader.record_malformed(section);
      break;
    }
  }
  const bool whole = reader.finish();
  decoding.wait();
  // A malformed record in a keyed section came before whatever else the
  // reader found wrong (it passed only the records it had checked), so it
  // is the file's first fault.
  for (const Keyed& k : keyed) {
    if (!k.ok) {
      error =
          "tally file " + path + " is damaged (a malformed record in section " + k.section + ")";
      return false;
    }
  }
  if (!whole) {
    error = reader.error();
    return false;
  }
  if (into.format == 1) {
    // Format 1 kept only the requests of the last seven days of the day the
    // file was made: they are taken as of that day, the others as never
    // recent.
    RunTotals& t = into.totals;
    if (t.requests_last_7_days > 0) t.days.add(made_day, t.requests_last_7_days);
    if (t.requests() > t.requests_last_7_days)
      t.days.add(kNoDay, t.requests() - t.requests_last_7_days);
    seen[kDaysAt] = true;
  }
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (!seen[i] && (i < kRequired || i == kDaysAt)) {
      error = "tally file " + path + " is damaged (a section is missing)";
      return false;
    }
  }
  if (!counts_fit(into)) {
    error = "tally file " + path + " is damaged (its counts are out of range)";
    return false;
  }
  return true;
}

std::int64_t entries_counted(const RunTotals& totals) {
  // Within kMaxTallyEntries for tables read from a file or merged from
  // such tables, so the sum cannot overflow.
  return totals.html_requests + totals.script_requests + totals.other_requests +
         totals.malformed_requests;
}

bool merge_partition(const CountedTables& whole, PartTables& other) {
  // Each partition's file holds the whole table of its key fingerprints.
  if (whole.page_visitors != nullptr) whole.page_visitors->merge(other.page_visitors);
  if (whole.agent_pages != nullptr) whole.agent_pages->merge(other.agent_pages);
  std::array<bool, 2 + kListings> ok{};
  run_each(run_pool(), ok.size(), [&](std::size_t k) {
    if (k == 0) {
      ok[k] = whole.hosts.merge_partition(other.hosts);
    } else if (k == 1) {
      ok[k] = whole.requests.merge_partition(other.requests);
    } else {
      ok[k] = whole.listings.items[k - 2].merge_partition(other.listings.items[k - 2]);
    }
  });
  return std::all_of(ok.begin(), ok.end(), [](bool b) { return b; });
}

void merge_later_part(const CountedTables& earlier, PartTables& later) {
  merge_later(earlier.totals, later.totals);
  merge_later(earlier.time_series, later.time_series);
  merge_later(earlier.malformed_lines, later.malformed_lines);
  // The keyed tables are merged side by side, each taken whole by a table
  // still empty (the first file of a run).
  run_each(run_pool(), 2 + kListings, [&](std::size_t k) {
    if (k == 0) {
      earlier.hosts.merge_later(std::move(later.hosts));
    } else if (k == 1) {
      earlier.requests.merge_later(std::move(later.requests));
    } else {
      earlier.listings.items[k - 2].merge_later(std::move(later.listings.items[k - 2]));
    }
  });
  earlier.time_taken.merge(later.time_taken);
  if (earlier.page_visitors != nullptr)
    earlier.page_visitors->merge(std::move(later.page_visitors));
  if (earlier.agent_pages != nullptr) earlier.agent_pages->merge(std::move(later.agent_pages));
}

}  // namespace tallyweb
