// The text and HTML report of a listing (see kKeyedListings): the values of
// its FieldTable with their requests, last access and bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "report/frame.h"
#include "report/list_orders.h"
#include "tables/field_table.h"
#include "tables/fingerprint_table.h"
#include "tables/keyed_listings.h"

namespace tallyweb {

// The rows of a field list in report order, every value (-t is applied by
// the one listing them), with the widths of the count and byte columns and
// how many characters of a key a line shows when the listing cuts keys.
struct FieldListRows {
  std::vector<ListRow> rows;
  int count_width = 1;
  int byte_width = 1;
  std::size_t cut = 0;
};
FieldListRows order_field_list(const FieldTable& table, bool byte_statistics);

// Rows by number of requests, larger first; rows with the same number by
// key, ascending (bytes compared as unsigned values). -t limits the rows;
// the line for the entries without a value follows them (unless -t is
// negative: no row at all).
// With `pages` (the crawler report), each row shows the number of pages
// its key took (kPagesColumn) before the key.
void print_field_list(const ReportFrame& frame, const FieldTable& table,
                      const KeyedListing& listing, const FingerprintTable* pages = nullptr);
inline constexpr std::string_view kPagesColumn = "Pages";

}  // namespace tallyweb
