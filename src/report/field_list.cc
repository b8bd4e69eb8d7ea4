#include "report/field_list.h"

#include <algorithm>
#include <vector>

#include "report/list_orders.h"
#include "report/status_report.h"
#include "report/writer.h"
#include "time/calendar.h"

namespace tallyweb {

namespace {
constexpr ListOrder kByRequests{ListOrder::Field::kRequests, ListOrder::Field::kRequests, 1, true};
}  // namespace

FieldListRows order_field_list(const FieldTable& table, bool byte_statistics) {
  FieldListRows out;
  std::vector<ListRow>& rows = out.rows;
  rows.reserve(table.store().size());
  const TallyRecord& unknown = table.unknown();
  std::int64_t most_requests = unknown.requests;
  std::int64_t most_bytes = unknown.bytes;
  for (const TallyStore::Row& row : table.store().ascending()) {
    rows.push_back({row.key, row.record, static_cast<std::uint32_t>(rows.size()), 0});
    most_requests = std::max(most_requests, row.record->requests);
    most_bytes = std::max(most_bytes, row.record->bytes);
  }
  sort_list_rows(rows, kByRequests);
  out.count_width = ndigits(most_requests);
  out.byte_width = ndigits(most_bytes);
  const int room = 65 - out.count_width - (byte_statistics ? out.byte_width + 3 : 0);
  out.cut = room > 0 ? static_cast<std::size_t>(room) : 0;
  return out;
}

void print_field_list(const ReportFrame& frame, const FieldTable& table,
                      const KeyedListing& listing, const FingerprintTable* pages) {
  std::FILE* out = frame.out;
  const bool html = frame.html;
  const TallyRecord& unknown = table.unknown();
  const FieldListRows ordered = order_field_list(table, frame.byte_statistics);
  const std::vector<ListRow>& rows = ordered.rows;
  const auto unique = static_cast<std::int64_t>(table.store().keys_counted());
  const int count_width = ordered.count_width;
  const int byte_width = ordered.byte_width;
  std::size_t cut = ordered.cut;
  // The pages of each row, aligned; the key has that much less room.
  std::vector<std::int64_t> row_pages;
  int page_width = 1;
  if (pages != nullptr) {
    row_pages.reserve(rows.size());
    for (const ListRow& row : rows) {
      row_pages.push_back(pages->count(row.key));
      page_width = std::max(page_width, ndigits(row_pages.back()));
    }
    const auto less = static_cast<std::size_t>(page_width + 3);
    cut = cut > less ? cut - less : 0;
  }

  std::string columns = "# of requests : Last Access (M/D/Y) : ";
  if (frame.byte_statistics) columns += "Bytes : ";
  if (pages != nullptr) columns.append(kPagesColumn).append(" : ");
  columns.append(listing.column).append("\n");
  print_list_report_head(frame, listing.html_title, listing.text_title,
                         std::string("Sorted by number of requests, ")
                             .append(std::to_string(unique))
                             .append(" ")
                             .append(listing.unique)
                             .append(".\n"),
                         columns);

  TopLimit limit(frame.top_lines);
  for (const ListRow& row : rows) {
    if (!limit.admit()) break;
    const TallyRecord& record = *row.record;
    put_aligned(out, record.requests, count_width);
    put(out, " : ");
    put(out, time_count_date_text(record.last_access).view());
    put(out, " : ");
    if (frame.byte_statistics) {
      put_aligned(out, record.bytes, byte_width);
      put(out, " : ");
    }
    if (pages != nullptr) {
      put_aligned(out, row_pages[static_cast<std::size_t>(&row - rows.data())], page_width);
      put(out, " : ");
    }
    // Cut on the raw text, so an escaped character never counts as several.
    if (listing.look == ListingLook::kStatusReasons)
      put_text(out, html, shown_status(row.key));
    else
      put_text(out, html, listing.cut ? row.key.substr(0, cut) : row.key);
    put(out, '\n');
  }
  // A negative -t lists no row, and so not this one either.
  if (unknown.requests > 0 && !frame.top_lines.none()) {
    put(out, listing.unknown_label);
    put_num(out, unknown.requests);
    if (frame.byte_statistics) {
      put(out, " (");
      put_num(out, unknown.bytes);
      put(out, " bytes)");
    }
    put(out, '\n');
  }
  if (table.store().size() == 0 && !listing.empty_note.empty() && !frame.top_lines.none())
    put_text(out, html, listing.empty_note);
}

}  // namespace tallyweb
