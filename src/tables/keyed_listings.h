// The keyed listings of the combined format (referrers, user agents, status
// codes; the browsers, systems, device kinds and crawlers of the agents) and
// the countries of the hosts (in any format): each is one row of
// kKeyedListings, which says what it is keyed by, which entries it counts, its section of a tally
// file, its names in the JSON document and the dashboard, and how its text and HTML report reads.
// Counting, the merge of the reading threads' tables, the tally files, the
// report model and the printers loop over the rows; each listing's tallies
// are a FieldTable of ListingTables, found by its Listing.
//
// A listing is added as a row here (with its Listing, in report order) and
// the switch that turns it on (src/app/report_plan.cc); a listing keyed by
// a part of the entry no row uses yet also needs that part read
// (PieceReader) and counted (count_listing in src/read/counting.cc).
//
// The listings keyed by an agent's class (classified_key) are not counted
// line by line: each is worked out from the agent listing once the reading
// is done (src/tables/agent_listings.h), each distinct agent classified
// once. The agent listing is counted whenever one of them is on, and it is
// what the tally files keep of them, so that they merge exactly. The
// country listing is worked out from the host table in the same way
// (src/tables/country_listing.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tables/field_table.h"

namespace tallyweb {

// The listings, in report order (and tally file order).
enum class Listing : std::uint8_t {
  kReferrers,
  kAgents,
  kStatuses,
  kBrowsers,
  kSystems,
  kDevices,
  kCrawlers,
  kCountries
};
inline constexpr std::size_t kListings = 8;

// The part of an entry a listing is keyed by.
enum class ListingKey : std::uint8_t {
  kReferrer,  // the quoted referrer field
  kAgent,     // the quoted user agent field
  kStatus,    // the status code: its three digits, "-" for none
  // The class of the user agent (see AgentClass), worked out from the
  // agent listing.
  kBrowser,  // the browser's family ("Firefox"), "Other" for none known
  kSystem,   // the operating system's family ("Windows"), "Other"
  kDevice,   // the device kind: desktop, phone, tablet, bot or other
  kCrawler,  // the crawler's name; the agents of no crawler are left out
  // The country of the host's numeric address in the database of -gd,
  // worked out from the host table ("Germany (DE)").
  kCountry,
};

// Whether a listing keyed by `key` is worked out from the agent listing.
constexpr bool classified_key(ListingKey key) {
  return key == ListingKey::kBrowser || key == ListingKey::kSystem || key == ListingKey::kDevice ||
         key == ListingKey::kCrawler;
}
// Whether a listing keyed by `key` is worked out from another table once
// the reading is done, never counted line by line nor kept in tally files
// (the table it comes from is).
constexpr bool worked_out_key(ListingKey key) {
  return classified_key(key) || key == ListingKey::kCountry;
}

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

  // The section of a tally file.
  std::string_view section;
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
  // The lines the text and HTML report print after the rows when the
  // listing has no value at all (none when empty).
  std::string_view empty_note = {};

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
    {.listing = Listing::kBrowsers,
     .key = ListingKey::kBrowser,
     .section = "browsers",
     .id = "browsers",
     .title = "Browsers",
     .index_anchor = "<a href=\"#browser\">",
     .index_label = "[Browser report]</a>\n",
     .html_title = "<a name=\"browser\"><h2>HTTP Server Browser Statistics",
     .text_title = "HTTP Server Browser Statistics\n",
     .unique = "browsers",
     .column = "Browser",
     .unknown_label = "Unknown user agent: ",
     .large = false},
    {.listing = Listing::kSystems,
     .key = ListingKey::kSystem,
     .section = "systems",
     .id = "systems",
     .title = "Operating systems",
     .index_anchor = "<a href=\"#system\">",
     .index_label = "[Operating system report]</a>\n",
     .html_title = "<a name=\"system\"><h2>HTTP Server Operating System Statistics",
     .text_title = "HTTP Server Operating System Statistics\n",
     .unique = "operating systems",
     .column = "Operating system",
     .unknown_label = "Unknown user agent: ",
     .large = false},
    {.listing = Listing::kDevices,
     .key = ListingKey::kDevice,
     .section = "devices",
     .id = "devices",
     .title = "Device kinds",
     .index_anchor = "<a href=\"#device\">",
     .index_label = "[Device kind report]</a>\n",
     .html_title = "<a name=\"device\"><h2>HTTP Server Device Kind Statistics",
     .text_title = "HTTP Server Device Kind Statistics\n",
     .unique = "device kinds",
     .column = "Device kind",
     .unknown_label = "Unknown user agent: ",
     .large = false},
    {.listing = Listing::kCrawlers,
     .key = ListingKey::kCrawler,
     .section = "crawlers",
     .id = "crawlers",
     .title = "Crawlers",
     .index_anchor = "<a href=\"#crawler\">",
     .index_label = "[Crawler report]</a>\n",
     .html_title = "<a name=\"crawler\"><h2>HTTP Server Crawler Statistics",
     .text_title = "HTTP Server Crawler Statistics\n",
     .unique = "crawlers",
     .column = "Crawler",
     .unknown_label = "Unknown user agent: ",
     .large = false},
    {.listing = Listing::kCountries,
     .key = ListingKey::kCountry,
     .section = "countries",
     .id = "countries",
     .title = "Countries",
     .index_anchor = "<a href=\"#country\">",
     .index_label = "[Country report]</a>\n",
     .html_title = "<a name=\"country\"><h2>HTTP Server Country Statistics",
     .text_title = "HTTP Server Country Statistics\n",
     .unique = "countries",
     .column = "Country",
     .unknown_label = "Unknown country: ",
     .empty_note = "No address was found in a country database. The report needs -gd and a\n"
                   "MaxMind-format .mmdb file, such as GeoLite2 Country (free with an account\n"
                   "at https://www.maxmind.com) or DB-IP's IP to Country Lite (free at\n"
                   "https://db-ip.com/db/lite.php).\n",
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
  // Whether a listing that is on is worked out from the agent listing.
  bool any_classified() const {
    for (const KeyedListing& row : kKeyedListings)
      if (items[listing_index(row.listing)] && classified_key(row.key)) return true;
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
