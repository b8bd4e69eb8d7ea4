// The keyed listings of the combined format (referrers, user agents, status
// codes, not-found and failing requests, and the virtual hosts of the
// formats that name them; the browsers, systems, device kinds and crawlers
// of the agents, and the countries of the hosts): each is one row of
// kKeyedListings, which says the option that turns it on, what it is keyed
// by, which lines it counts, its section of a tally file, its names in the
// JSON document and the dashboard, and how its text and HTML report reads.
// The options, counting, the merge of the reading threads' tables, the tally
// files, the report model and the printers loop over the rows; each
// listing's tallies are a FieldTable of ListingTables, found by its Listing.
//
// A listing is added as a row here, with its Listing, in report order. A
// listing keyed by a part of the line no ListingKey names yet also needs
// that part read (PieceReader) and taken (listing_key_part in
// src/read/counting.cc).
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
  kNotFound,
  kNotFoundFrom,
  kFailing,
  kVirtualHosts,
  kBrowsers,
  kSystems,
  kDevices,
  kCrawlers,
  kCountries
};
inline constexpr std::size_t kListings = 12;

// The part of an entry a listing is keyed by.
enum class ListingKey : std::uint8_t {
  kNone,         // no part (a key of one part has no second)
  kReferrer,     // the quoted referrer field
  kAgent,        // the quoted user agent field
  kStatus,       // the status code: its three digits, "-" for none
  kRequest,      // the request, as the request report lists it
  kVirtualHost,  // the virtual host or server name, lower-cased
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

// The statuses from `from` to `to`, both counted.
struct StatusRange {
  int from = 0;
  int to = -1;  // an empty range
  constexpr bool holds(int status) const { return status >= from && status <= to; }
};

// Which lines a listing counts.
struct ListingLines {
  // False: the entries the other reports count (a status of 200 to 299, or
  // none, and every selection passed). True: every line whose status is
  // known, which adds the lines refused only for their status (a 404, say):
  // those are malformed, and counted whatever the selections, as the
  // malformed lines are.
  bool every_status = false;
  // Only the lines with a status in one of these ranges; none at all, when
  // the first is empty, is every status.
  std::array<StatusRange, 2> statuses{};

  constexpr bool any_status() const { return statuses[0].to < statuses[0].from; }
  constexpr bool takes(int status) const {
    if (any_status()) return true;
    for (const StatusRange& r : statuses)
      if (r.holds(status)) return true;
    return false;
  }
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
  // The option that turns the listing on ("-rr", two letters so that it may
  // be written longer, as the others), its line of --help, and whether -a
  // turns it on too. Rows next to each other may share an option, which
  // turns them all on; the first of them gives the line of --help. Every
  // listing needs the combined format's fields.
  std::string_view option;
  std::string_view help = {};
  bool with_all = true;

  // The key: one part of the line, or two joined by `joint` ("503" and
  // "GET / HTTP/1.0" as "503 GET / HTTP/1.0"). A key with a part the line
  // does not have ("-" or empty) counts apart, as an entry without a value.
  ListingKey key;
  ListingKey then = ListingKey::kNone;
  std::string_view joint = " ";
  ListingLines lines = {};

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
  // The lines the text and HTML report print after the rows when the
  // listing has no value at all (none when empty).
  std::string_view empty_note = {};
  // A Pages column beside the requests: how many distinct pages each key
  // took (the run's sets of pages by agent, worked out for this listing).
  bool pages = false;

  // The run's table may hold millions of keys, looked up at random for
  // every line; and, when large, its keys
  // are sorted ahead of the printing, on a thread of their own.
  bool large = true;
};

inline constexpr std::array<KeyedListing, kListings> kKeyedListings = {{
    {.listing = Listing::kReferrers,
     .option = "-rr",
     .help = "referrer report (with -Mc)",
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
     .option = "-ua",
     .help = "user agent report (with -Mc)",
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
     .option = "-sc",
     .help = "status code report (with -Mc)",
     .key = ListingKey::kStatus,
     .lines = {.every_status = true},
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
    {.listing = Listing::kNotFound,
     .option = "-nf",
     .help = "not-found report: the requests answered 404 and the\n"
             "referrers that point to them (with -Mc)",
     .key = ListingKey::kRequest,
     .lines = {.every_status = true, .statuses = {{{404, 404}}}},
     .section = "not_found",
     .id = "not_found",
     .title = "Not found",
     .index_anchor = "<a href=\"#notfound\">",
     .index_label = "[Not found report]</a>\n",
     .html_title = "<a name=\"notfound\"><h2>HTTP Server Not Found Statistics",
     .text_title = "HTTP Server Not Found Statistics\n",
     .unique = "requests not found",
     .column = "Request",
     .unknown_label = "No request: "},
    {.listing = Listing::kNotFoundFrom,
     .option = "-nf",
     .key = ListingKey::kRequest,
     .then = ListingKey::kReferrer,
     .joint = " from ",
     .lines = {.every_status = true, .statuses = {{{404, 404}}}},
     .section = "not_found_referrers",
     .id = "not_found_referrers",
     .title = "Not found, by referrer",
     .index_anchor = "<a href=\"#notfoundfrom\">",
     .index_label = "[Not found by referrer report]</a>\n",
     .html_title = "<a name=\"notfoundfrom\"><h2>HTTP Server Not Found Referrer Statistics",
     .text_title = "HTTP Server Not Found Referrer Statistics\n",
     .unique = "requests not found from referrers",
     .column = "Request from referrer",
     .unknown_label = "Direct/unknown referrer: "},
    {.listing = Listing::kFailing,
     .option = "-fr",
     .help = "failing request report: the requests answered 403 or\n"
             "5xx, with their status (with -Mc)",
     .key = ListingKey::kStatus,
     .then = ListingKey::kRequest,
     .lines = {.every_status = true, .statuses = {{{403, 403}, {500, 599}}}},
     .section = "failing",
     .id = "failing",
     .title = "Failing requests",
     .index_anchor = "<a href=\"#failing\">",
     .index_label = "[Failing request report]</a>\n",
     .html_title = "<a name=\"failing\"><h2>HTTP Server Failing Request Statistics",
     .text_title = "HTTP Server Failing Request Statistics\n",
     .unique = "failing requests",
     .column = "Status and request",
     .unknown_label = "No request: "},
    {.listing = Listing::kVirtualHosts,
     .option = "-vh",
     .help = "virtual host report (a format with the host: -Mf ...)",
     .with_all = false,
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
    {.listing = Listing::kBrowsers,
     .option = "-br",
     .help = "browser report, from the user agents (with -Mc)",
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
     .option = "-os",
     .help = "operating system report, from the user agents (with -Mc)",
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
     .option = "-dv",
     .help = "device kind report: desktop, phone, tablet, bot, other\n(with -Mc)",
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
     .option = "-cr",
     .help = "crawler report: search, AI and other bots (with -Mc)",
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
     .pages = true,
     .large = false},
    {.listing = Listing::kCountries,
     .option = "-cn",
     .help = "country report of the numeric addresses (with -gd)",
     .with_all = false,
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

// The rows stand in their Listing's place, each with a key and an option of
// its own.
static_assert([] {
  for (std::size_t i = 0; i < kListings; ++i) {
    const KeyedListing& row = kKeyedListings[i];
    if (listing_index(row.listing) != i || row.key == ListingKey::kNone) return false;
    if (row.option.size() != 3 || row.option[0] != '-') return false;
    const bool shared = i > 0 && kKeyedListings[i - 1].option == row.option;
    if (shared != row.help.empty()) return false;
    for (std::size_t j = 0; j + 1 < i; ++j)
      if (kKeyedListings[j].option == row.option && kKeyedListings[j + 1].option != row.option)
        return false;
  }
  return true;
}());

// The row whose option fits `arg` (as a two-letter option fits: its second
// and third characters), or null.
constexpr const KeyedListing* listing_of_option(std::string_view arg) {
  for (const KeyedListing& row : kKeyedListings)
    if (arg.size() >= 3 && arg[0] == '-' && arg[1] == row.option[1] && arg[2] == row.option[2])
      return &row;
  return nullptr;
}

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
  // Whether a listing that is on is keyed by `key` (in either part).
  bool keyed_by(ListingKey key) const {
    for (const KeyedListing& row : kKeyedListings)
      if (items[listing_index(row.listing)] && (row.key == key || row.then == key)) return true;
    return false;
  }
  // Whether a listing that is on counts every line whose status is known.
  bool every_status() const {
    for (const KeyedListing& row : kKeyedListings)
      if (items[listing_index(row.listing)] && row.lines.every_status) return true;
    return false;
  }
};

// The tallies of the listings.
struct ListingTables : PerListing<FieldTable> {};

}  // namespace tallyweb
