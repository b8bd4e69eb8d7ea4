// The keyed listings of the combined format (referrers, user agents, status
// codes) and of the formats that name a virtual host: each is one row of kKeyedListings, which says
// what it is keyed by, which entries it counts, its section of a tally file, its names in the JSON
// document and the dashboard, and how its text and HTML report reads. Counting, the merge of the
// reading threads' tables, the tally files, the report model and the printers loop over the rows;
// each listing's tallies are a FieldTable of ListingTables, found by its Listing.
//
// A listing is added as a row here (with its Listing, in report order) and
// the switch that turns it on (src/app/report_plan.cc); a listing keyed by
// a part of the entry no row uses yet also needs that part read
// (PieceReader) and counted (count_listing in src/read/counting.cc).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tables/field_table.h"

namespace tallyweb {

// The listings, in report order (and tally file order).
enum class Listing : std::uint8_t { kReferrers, kAgents, kStatuses, kVirtualHosts };
inline constexpr std::size_t kListings = 4;

// The part of an entry a listing is keyed by.
enum class ListingKey : std::uint8_t {
  kReferrer,     // the quoted referrer field
  kAgent,        // the quoted user agent field
  kStatus,       // the status code: its three digits, "-" for none
  kVirtualHost,  // the virtual host or server name, lower-cased
};

// How a listing's rows show their keys beyond the key itself.
enum class ListingLook : std::uint8_t {
  kPlain,
  kStatusReasons,  // a status code with its reason phrase ("404 Not Found")
};

struct KeyedListing {
  Listing listing;
  ListingKey key;
  // Also counted for the lines refused only for their status, which are
  // malformed (their status is known, as for an entry).
  bool malformed_too = false;

  // The section of a tally file, and whether it is written for a table
  // that was given no entry (a listing of a field only some formats have
  // leaves the files of the others as they were).
  std::string_view section;
  bool section_when_empty = true;
  // The JSON document's and the dashboard's id and title.
  std::string_view id;
  std::string_view title;

  // The text and HTML report: the link of the HTML index, the titles, the
  // words of the sort line and the key column, the line for the entries
  // without a value.
  std::string_view index_anchor;   // "<a href=\"#referrer\">"
  std::string_view index_label;    // "[Referrer report]</a>\n"
  std::string_view html_title;     // "<a name=\"referrer\"><h2>HTTP Server Referrer Statistics"
  std::string_view text_title;     // "HTTP Server Referrer Statistics\n"
  std::string_view unique;         // "unique referrers"
  std::string_view column;         // "Referrer"
  std::string_view unknown_label;  // "Direct/unknown: "
  // Cut the value so that a line stays within 79 columns (as the request
  // report does). Only what a line shows is cut: each whole value is a row
  // of its own, so two values that differ only past the cut show as two
  // rows of the same text, each with its own count. The JSON and dashboard
  // rows carry the whole values.
  bool cut = true;
  ListingLook look = ListingLook::kPlain;

  // The run's table may hold millions of keys, looked up at random for
  // every line (see TallyStore::use_huge_pages); and, when large, its keys
  // are sorted ahead of the printing, on a thread of their own.
  bool large = true;
};

inline constexpr std::array<KeyedListing, kListings> kKeyedListings = {{
    {.listing = Listing::kReferrers,
     .key = ListingKey::kReferrer,
     .section = "referrers",
     .id = "referrers",
     .title = "Referrers",
     .index_anchor = "<a href=\"#referrer\">",
     .index_label = "[Referrer report]</a>\n",
     .html_title = "<a name=\"referrer\"><h2>HTTP Server Referrer Statistics",
     .text_title = "HTTP Server Referrer Statistics\n",
     .unique = "unique referrers",
     .column = "Referrer",
     .unknown_label = "Direct/unknown: "},
    {.listing = Listing::kAgents,
     .key = ListingKey::kAgent,
     .section = "agents",
     .id = "agents",
     .title = "User agents",
     .index_anchor = "<a href=\"#agent\">",
     .index_label = "[User agent report]</a>\n",
     .html_title = "<a name=\"agent\"><h2>HTTP Server User Agent Statistics",
     .text_title = "HTTP Server User Agent Statistics\n",
     .unique = "unique user agents",
     .column = "User agent",
     .unknown_label = "Unknown user agent: "},
    {.listing = Listing::kStatuses,
     .key = ListingKey::kStatus,
     .malformed_too = true,
     .section = "status",
     .id = "status",
     .title = "Status codes",
     .index_anchor = "<a href=\"#status\">",
     .index_label = "[Status code report]</a>\n",
     .html_title = "<a name=\"status\"><h2>HTTP Server Status Code Statistics",
     .text_title = "HTTP Server Status Code Statistics\n",
     .unique = "status codes",
     .column = "Status",
     .unknown_label = "No status (\"-\"): ",
     .cut = false,
     .look = ListingLook::kStatusReasons,
     .large = false},
    {.listing = Listing::kVirtualHosts,
     .key = ListingKey::kVirtualHost,
     .section = "vhosts",
     .section_when_empty = false,
     .id = "vhosts",
     .title = "Virtual hosts",
     .index_anchor = "<a href=\"#vhost\">",
     .index_label = "[Virtual host report]</a>\n",
     .html_title = "<a name=\"vhost\"><h2>HTTP Server Virtual Host Statistics",
     .text_title = "HTTP Server Virtual Host Statistics\n",
     .unique = "virtual hosts",
     .column = "Virtual host",
     .unknown_label = "No virtual host: ",
     .large = false},
}};

constexpr std::size_t listing_index(Listing listing) { return static_cast<std::size_t>(listing); }
constexpr const KeyedListing& keyed_listing(Listing listing) {
  return kKeyedListings[listing_index(listing)];
}

// The rows stand in their Listing's place.
static_assert([] {
  for (std::size_t i = 0; i < kListings; ++i)
    if (listing_index(kKeyedListings[i].listing) != i) return false;
  return true;
}());

// One T for each listing, found by its Listing.
template <class T>
struct PerListing {
  std::array<T, kListings> items{};

  T& operator[](Listing listing) { return items[listing_index(listing)]; }
  const T& operator[](Listing listing) const { return items[listing_index(listing)]; }
  auto begin() { return items.begin(); }
  auto end() { return items.end(); }
  auto begin() const { return items.begin(); }
  auto end() const { return items.end(); }
};

// The listings that are on.
struct ListingSet : PerListing<bool> {
  // Every listing.
  static ListingSet all() {
    ListingSet set;
    set.items.fill(true);
    return set;
  }
  // Whether any listing is on.
  bool any() const {
    for (const bool on : items)
      if (on) return true;
    return false;
  }
  // Whether a listing that is on is keyed by `key`.
  bool keyed_by(ListingKey key) const {
    for (const KeyedListing& row : kKeyedListings)
      if (items[listing_index(row.listing)] && row.key == key) return true;
    return false;
  }
};

// The tallies of the listings.
struct ListingTables : PerListing<FieldTable> {};

}  // namespace tallyweb
