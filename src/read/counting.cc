#include "read/counting.h"

#include <algorithm>

#include "parse/combined_format.h"
#include "tables/merge.h"
#include "time/calendar.h"
#include "util/numbers.h"

namespace tallyweb {

void EntryCounter::count(const PieceResult& piece) {
  RunTotals& totals = into_.totals;
  // The hint judges the lines as read, whatever the selections keep.
  if (into_.guess && !into_.guess->full()) guess(piece);
  if (piece.entry_read && into_.entries_read) ++*into_.entries_read;
  if (piece.kind == PieceResult::Kind::kDropped) return;
  if (piece.kind == PieceResult::Kind::kMalformed) {
    count_listings(piece, piece.bytes, true);
    totals.malformed_requests = saturating_add(totals.malformed_requests, 1);
    if (piece.status_counted) {
      const int c = refused_class(piece.status);
      if (c >= 0) ++totals.refused[static_cast<std::size_t>(c)];
      if (on_.visitors) totals.visitors.add(piece.day, piece.visitor);
    }
    if (into_.malformed_lines != nullptr) into_.malformed_lines->append(piece.text);
    if (into_.error_log != nullptr) into_.error_log->write_line(piece.text);
    return;
  }
  switch (piece.request_kind) {
    case RequestKind::kHtml: ++totals.html_requests; break;
    case RequestKind::kScript: ++totals.script_requests; break;
    case RequestKind::kOther: ++totals.other_requests; break;
  }
  // The common logfile format gives each entry its own byte count, the
  // other formats only the file size.
  if (s_.common_format) bytes_ = piece.bytes;
  if (s_.byte_statistics) {
    if (!s_.common_format) bytes_ = file_sizes_.size_of(piece.text, s_.root_directory);
    totals.total_bytes = saturating_add(totals.total_bytes, bytes_);
  }

  tallies_.tally(into_.time_series, piece.time, piece.date, bytes_);

  if (piece.recent) ++totals.requests_last_7_days;
  totals.days.add(piece.day);
  if (on_.visitors) totals.visitors.add(piece.day, piece.visitor);
  into_.hosts.add_host(piece.host_text(), piece.host_hash, piece.count, piece.recent, piece.day,
                       bytes_);
  std::size_t request_entry = 0;
  if (on_.requests || on_.tree)
    request_entry =
        into_.requests.add_request_at(piece.text, piece.request_hash, piece.count, bytes_);
  // The visitors of each request path, and the pages of each agent, by
  // the path's fingerprint.
  if (into_.page_visitors != nullptr || into_.agent_pages != nullptr) {
    const std::uint64_t page = page_key(piece, request_entry);
    if (into_.page_visitors != nullptr)
      into_.page_visitors->add(page, FingerprintTable::visit(piece.visitor, piece.day));
    if (into_.agent_pages != nullptr && !piece.agent.empty() && piece.agent != "-")
      into_.agent_pages->add(agent_keys_.key_of(piece.agent), page);
  }
  count_listings(piece, bytes_, false);
  // The times of each request for its listing (which has the request's
  // hash), else the times alone.
  if (into_.time_taken != nullptr && piece.duration >= 0) {
    if (on_.requests && into_.times_by_entry)
      into_.time_taken->add_entry(request_entry, piece.duration);
    else if (on_.requests)
      into_.time_taken->add(piece.text, piece.request_hash, piece.duration);
    else
      into_.time_taken->add_time(piece.duration);
  }

  // piece.count is the time count of piece.time.
  if (first_entry_ || piece.count < earliest_) {
    totals.first_time = piece.time;
    earliest_ = piece.count;
  }
  if (first_entry_ || piece.count >= latest_) {
    totals.last_time = piece.time;
    latest_ = piece.count;
  }
  first_entry_ = false;
}

std::uint64_t EntryCounter::page_key(const PieceResult& piece, std::size_t request_entry) {
  if (!into_.page_keys_by_entry || !(on_.requests || on_.tree))
    return FingerprintTable::key_of(piece.text);
  if (request_entry >= page_keys_.size())
    page_keys_.resize(std::max(2 * page_keys_.size(), request_entry + 1), 0);
  std::uint64_t& key = page_keys_[request_entry];
  if (key == 0) key = FingerprintTable::key_of(piece.text);
  return key;
}

namespace {

// The part `key` of the piece's line; a status's text is kept in `status`.
inline std::string_view listing_key_part(ListingKey key, const PieceResult& piece,
                                         StatusKey& status) {
  switch (key) {
    case ListingKey::kReferrer: return piece.referrer;
    case ListingKey::kAgent: return piece.agent;
    case ListingKey::kStatus: status = status_key(piece.status); return status.view();
    case ListingKey::kRequest: return piece.request;
    case ListingKey::kVirtualHost: return piece.vhost_text();
    case ListingKey::kNone:
    // Worked out after the reading, from other tables.
    case ListingKey::kBrowser:
    case ListingKey::kSystem:
    case ListingKey::kDevice:
    case ListingKey::kCrawler:
    case ListingKey::kCountry: break;
  }
  return {};
}

// Counts the piece into listing I's table when the piece is a line the
// listing counts. The row is known when this is compiled: no call through
// a pointer per line.
template <std::size_t I>
void count_listing(FieldTable& table, const PieceResult& piece, std::int64_t bytes, bool malformed,
                   std::string& joined) {
  constexpr KeyedListing row = kKeyedListings[I];
  // These are worked out after the reading, from other tables.
  if constexpr (worked_out_key(row.key)) return;
  if constexpr (!row.lines.every_status) {
    if (malformed) return;
  }
  // The reader gives a malformed line its fields when its status is known.
  if (!piece.status_counted) return;
  if constexpr (!row.lines.any_status()) {
    if (!row.lines.takes(piece.status)) return;
  }
  if constexpr (row.then != ListingKey::kNone) {
    StatusKey first_status, then_status;
    const std::string_view first = listing_key_part(row.key, piece, first_status);
    const std::string_view then = listing_key_part(row.then, piece, then_status);
    // A part the line does not have leaves the entry without a key.
    if (first.empty() || first == "-" || then.empty() || then == "-") {
      table.add({}, piece.count, bytes);
      return;
    }
    joined.assign(first).append(row.joint).append(then);
    table.add(joined, piece.count, bytes);
  } else if constexpr (row.key == ListingKey::kReferrer) {
    table.add(piece.referrer, piece.referrer_hash, piece.count, bytes);
  } else if constexpr (row.key == ListingKey::kAgent) {
    table.add(piece.agent, piece.agent_hash, piece.count, bytes);
  } else if constexpr (row.key == ListingKey::kVirtualHost) {
    table.add(piece.vhost_text(), piece.vhost_hash, piece.count, bytes);
  } else {
    StatusKey status;
    table.add(listing_key_part(row.key, piece, status), piece.count, bytes);
  }
}

}  // namespace

template <std::size_t... I>
void EntryCounter::count_listings(const PieceResult& piece, std::int64_t bytes, bool malformed,
                                  std::index_sequence<I...>) {
  ListingTables& tables = *into_.listings;
  ((on_.listings.items[I] ? count_listing<I>(tables.items[I], piece, bytes, malformed, joined_key_)
                          : void()),
   ...);
}

void EntryCounter::count_listings(const PieceResult& piece, std::int64_t bytes, bool malformed) {
  if (into_.listings != nullptr)
    count_listings(piece, bytes, malformed, std::make_index_sequence<kListings>());
}

// The first lines, for the format hint: each is tried with the
// combined-format parser too, which reads a line without quoted fields
// after the byte count exactly as the common format does. A line counts
// for a format only when that parser takes it as an entry whose stamp has
// a month, its status aside.
void EntryCounter::guess(const PieceResult& piece) {
  std::uint8_t mark = 0;
  if (!piece.entry_read) mark |= FormatGuess::kMalformed;
  CombinedFields fields;
  if ((parse_combined_line(piece.line, guess_entry_, fields) || fields.status_well_formed) &&
      entry_month(guess_entry_.time) != 0)
    mark |= fields.extra_fields > 0 ? FormatGuess::kCombined : FormatGuess::kCommon;
  into_.guess->add(mark);
}

const TallyStore& KeyedTables::store(std::size_t table) const {
  switch (table) {
    case kHosts: return hosts.store();
    case kRequests: return requests.store();
    default: return listings.items[table - kFirstListing].store();
  }
}

void KeyedTables::begin_segment(std::uint64_t number) {
  for (std::size_t t = 0; t < kTables; ++t) stamps[t].begin(number, store(t).size());
  const std::int64_t stamp = SegmentStamps::stamp(number);
  hosts.set_adds(stamp);
  requests.set_adds(stamp);
  for (FieldTable& listing : listings) listing.set_value_adds(stamp);
}

std::size_t KeyedTables::keys() const {
  std::size_t keys = 0;
  for (std::size_t t = 0; t < kTables; ++t) keys += store(t).size();
  return keys;
}

void KeyedTables::clear() {
  hosts.clear();
  requests.clear();
  for (FieldTable& listing : listings) listing.clear();
  for (SegmentStamps& s : stamps) s.clear();
}

void PartialTables::end_segment(KeyedTables& keys, std::uint64_t number) {
  const std::int64_t stamp = SegmentStamps::stamp(number);
  for (std::size_t t = 0; t < KeyedTables::kTables; ++t) entries[t] = keys.store(t).adds() - stamp;
  for (std::size_t l = 0; l < kListings; ++l)
    listings.items[l] = keys.listings.items[l].take_counts();
}

void merge_partial_counts(ReadTables& run, const PartialTables& partial, bool keep_malformed) {
  merge_later(run.totals, partial.totals);
  merge_later(run.time_series, partial.time_series);
  if (run.listings) {
    for (std::size_t l = 0; l < kListings; ++l)
      run.listings->items[l].merge_counts_later(partial.listings.items[l]);
  }
  if (run.format_guess) run.format_guess->add_later(partial.guess);
  run.lines_read += partial.lines;
  run.entries_read += partial.entries_read;
  const TextList& lines = partial.malformed_lines;
  if (keep_malformed) merge_later(run.malformed_lines, lines);
  if (run.error_log.was_opened()) {
    for (const std::string_view line : lines) run.error_log.write_line(line);
  }
}

}  // namespace tallyweb
