// A plain data model of one report: the general statistics, the time
// series and summaries, the listings, the tree and the malformed lines, in
// report order. The JSON and dashboard writers read it; it knows nothing of
// the tables it was built from.
//
// Texts are views: either into the tables the model was built from (valid
// as long as they are) or into the model's own store (`keep`). Texts from
// the log are held as read; each writer makes them safe for its output.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/row_limit.h"

namespace tallyweb {

struct ReportCovers {
  std::string first_date;  // "MM/DD/YY", copied from a log stamp
  std::string last_date;
  std::int64_t days = 1;  // calendar days from the first to the last date
};

// The numbers and texts of the "General Statistics" section.
struct GeneralStatistics {
  std::string server_address;  // the reported site's web address
  std::string server_type;     // "NCSA", "CERN", ...; with " Common" for the common format
  std::string local_date;
  std::optional<ReportCovers> covers;  // none without accepted requests
  std::int64_t requests_last_7_days = 0;
  std::int64_t new_unique_hosts_last_7_days = 0;
  std::int64_t total_unique_hosts = 0;
  std::int64_t html_requests = 0;
  std::int64_t script_requests = 0;
  std::int64_t other_requests = 0;
  std::int64_t malformed_requests = 0;
  // For a format with a status: the malformed lines that could not be read,
  // and those read whole but answered 1xx, 3xx, 4xx or 5xx.
  struct MalformedSplit {
    std::int64_t unreadable = 0;
    std::array<std::int64_t, 4> refused{};
  };
  std::optional<MalformedSplit> malformed_split;
  // With -vi: the unique visitors (one address, one agent, one day), and
  // each day's ("07/01/95 (Sat)"), in day order.
  std::optional<std::int64_t> unique_visitors;
  std::vector<std::pair<std::string, std::int64_t>> visitors_by_day;
  // The lines answered 404, when the not-found or the status listing is
  // shown (the not-found listing's total, the status listing's 404 row).
  std::optional<std::int64_t> not_found;
  std::int64_t all_requests = 0;
  std::optional<std::int64_t> total_bytes;  // with byte statistics only
  // Averages over the span from the first to the last request; none when
  // that span is empty (the text report then leaves the lines out).
  std::optional<double> requests_per_hour;
  std::optional<double> requests_per_day;
  std::optional<double> bytes_per_hour;  // with byte statistics only
  std::optional<double> bytes_per_day;
  std::int64_t running_seconds = 0;
  std::string running_time;  // as the text report words it: "Less than a second"
  // The times taken (-tt) in microseconds: the median and the 95th
  // percentile by the nearest rank, over `entries` requests with a time.
  struct TimesTaken {
    std::int64_t entries = 0;
    std::int64_t median = 0;
    std::int64_t p95 = 0;
  };
  std::optional<TimesTaken> time_taken;
};

// One point of a series or summary. `bytes` is -1 without byte statistics.
// `period` places the point on an even time scale, for a page that draws
// the periods without requests too: the day number (0 for 01/01/70) of a
// daily point, the day number times 24 plus the hour of an hourly one; -1
// for the other series and the summaries. The JSON document leaves it out.
struct SeriesPoint {
  std::string label;
  std::int64_t requests = 0;
  std::int64_t bytes = -1;
  std::int64_t period = -1;
};

// "monthly", "weekly", "daily", "hourly" for the series in log order;
// "weekdays" (Monday first) and "hours" (midnight first) for the summaries.
struct ReportSeries {
  std::string_view id;
  std::string_view title;
  std::vector<SeriesPoint> points;
};

struct ListingRow {
  std::string_view key;
  std::int64_t requests = 0;
  std::string last_access;  // "MM/DD/YY", or "xx/xx/xx" when unknown
  std::int64_t bytes = -1;  // -1 without byte statistics
  std::int64_t extra = -1;  // the listing's own number (file size, unique hosts); -1 none
  std::string_view name;    // the listing's own text (a domain's country name); may be empty
  // The average and longest time taken in microseconds, in a listing with
  // `times`; -1 for a row without a time.
  std::int64_t time_average = -1;
  std::int64_t time_longest = -1;
  // The visitors of the row's request, in a listing with `visitors`.
  std::int64_t visitors = -1;
};

// The entries a field listing (referrers, agents, status) counts without a
// value ("-"), apart from its rows. `bytes` is -1 without byte statistics.
struct ListingUnknown {
  std::string_view label;  // "Direct/unknown", "Unknown user agent", ...
  std::int64_t requests = 0;
  std::int64_t bytes = -1;
};

// "hosts", "requests", "domains", "referrers", "agents", "status".
struct ReportListing {
  std::string_view id;
  std::string_view title;
  std::string sorted_by;         // the sort line of the text report
  std::string_view key_label;    // "Hostname", "Request", "Domain", ...
  std::string_view extra_label;  // empty when the listing has no extra number
  std::string_view name_label;   // empty when the listing has no extra text
  std::vector<ListingRow> rows;  // in report order, already cut to the top limit
  std::int64_t total_rows = 0;   // the rows before the top limit
  // The field listings' entries without a value, when there are any (and
  // the top limit lists rows at all), as their text report's last line.
  std::optional<ListingUnknown> unknown;
  // The rows carry the times taken (the request listing under -tt).
  bool times = false;
  // The rows carry their visitors (the request listing with -vi).
  bool visitors = false;
  // What the text report says after the rows of a listing that has none,
  // on one line (how to get the country report's database); empty for none.
  std::string note = {};
};

// One line of the tree report: `depth` 1 for a first-level prefix. Nodes
// come in report order; a node's children follow it with depth + 1. A node
// may be deeper than the one before by more than one when a prefix between
// them is not listed.
struct TreeNode {
  int depth = 1;
  std::string_view name;
  std::int64_t requests = 0;
  std::string last_access;
  std::int64_t bytes = -1;
};

// A list of the model that may be too long to hold: it holds its items
// (all, or the first ones and the count of all), or walks them from the
// tables it was built from, one at a time, each time it is read.
template <class Item>
class ModelList {
 public:
  // Visits the items in order until a visit returns false.
  using Visit = std::function<bool(const Item&)>;
  using Walk = std::function<void(const Visit&)>;

  ModelList() = default;
  ModelList(std::vector<Item> items)  // NOLINT: holds them all
      : items_(std::move(items)) {}
  // The first items of a list of `total`.
  static ModelList first_of(std::vector<Item> first, std::int64_t total) {
    ModelList list(std::move(first));
    list.total_ = total;
    return list;
  }
  // A list of `total` items (-1 when they are not counted) that `walk`
  // visits in order.
  static ModelList walked(Walk walk, std::int64_t total) {
    ModelList list;
    list.walk_ = std::move(walk);
    list.total_ = total;
    return list;
  }

  void push_back(Item item) { items_.push_back(std::move(item)); }
  // The items in all; -1 for a walked list that was not counted.
  std::int64_t total() const {
    return total_ >= 0 || walk_ ? total_ : static_cast<std::int64_t>(items_.size());
  }
  // The items held: all, or the first ones (none for a walked list).
  const std::vector<Item>& held() const { return items_; }
  // Visits every item there is to see: the walk's, or those held.
  template <class Each>
  void for_each(Each&& each) const {
    if (walk_) {
      walk_(Visit(std::ref(each)));
      return;
    }
    for (const Item& item : items_)
      if (!each(item)) return;
  }

 private:
  std::vector<Item> items_;
  std::int64_t total_ = -1;  // -1: the items held, or not counted
  Walk walk_;
};

struct ReportModel {
  std::string_view generator;  // "tallyweb <version>"
  bool byte_statistics = false;
  RowLimit top_lines;  // the -t limit
  GeneralStatistics general;
  bool any_requests = false;
  std::vector<ReportSeries> series;     // monthly, weekly, daily, hourly: those that are on
  std::vector<ReportSeries> summaries;  // weekdays, hours: those that are on
  std::vector<ReportListing> listings;  // in report order
  std::optional<ModelList<TreeNode>> tree;
  // The malformed lines (without their newline), when the error report is on.
  std::optional<ModelList<std::string_view>> malformed;

  // Copies `text` into the model's store; the view lives as long as the model.
  std::string_view keep(std::string_view text) { return store_.emplace_back(text); }

 private:
  std::deque<std::string> store_;
};

}  // namespace tallyweb

namespace tallyweb {

// The hour as the text report labels it, without padding or colon:
// "midnite", "1:00 am", ..., "noon", "1:00 pm", ...; an hour above 23
// counts as that hour less 12 with "pm".
std::string hour_label(int hour);
// "1 minute, 5 seconds", "Less than a second": the running time's words.
std::string running_time_words(std::int64_t seconds);

}  // namespace tallyweb
