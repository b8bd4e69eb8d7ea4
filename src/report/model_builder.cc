#include "report/model_builder.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "build_config.h"
#include "parse/country_db.h"
#include "report/field_list.h"
#include "report/list_orders.h"
#include "report/status_report.h"
#include "report/tree_report.h"
#include "report/visitor_report.h"
#include "time/calendar.h"
#include "time/period_buckets.h"
#include "util/ascii.h"
#include "util/program.h"

namespace tallyweb {

namespace {

std::string date_text(TimeCount count) {
  if (count == -1) return "xx/xx/xx";
  return std::string(time_count_date_text(count).view());
}

std::string_view weekday_name(const DateText& date) {
  return day_names[static_cast<std::size_t>(date_weekday(date))];
}

void fill_general(GeneralStatistics& g, const ReportDocument& doc, const ReportFrame& frame,
                  bool any_requests) {
  const RunTotals& t = doc.totals;
  g.server_address = config::kSiteAddress;
  g.server_type = std::string(doc.server.type)
                      .append(doc.server.combined_format ? " Combined"
                              : doc.server.common_format ? " Common"
                                                         : "");
  g.local_date = std::string(doc.server.local_time);
  if (any_requests) {
    const DateText a = entry_date_text(frame.first);
    const DateText b = entry_date_text(frame.last);
    g.covers =
        ReportCovers{std::string(a.view()), std::string(b.view()), date_days_between(a, b) + 1};
  }
  g.requests_last_7_days = t.requests_last_7_days;
  g.new_unique_hosts_last_7_days = doc.hosts.new_unique_hosts_last_7_days();
  g.total_unique_hosts = doc.hosts.total_unique_hosts();
  g.html_requests = t.html_requests;
  g.script_requests = t.script_requests;
  g.other_requests = t.other_requests;
  g.malformed_requests = t.malformed_requests;
  if (doc.server.status_field) g.malformed_split = {t.unreadable(), t.refused};
  if (doc.sections.visitors) {
    g.unique_visitors = t.visitors.total();
    for (const auto& [day, n] : t.visitors.by_day())
      g.visitors_by_day.emplace_back(day_label(day), n);
  }
  g.all_requests = t.all_requests();
  if (frame.byte_statistics) g.total_bytes = t.total_bytes;
  if (doc.sections.time_taken && doc.time_taken != nullptr) {
    const TimeTakenTable& times = *doc.time_taken;
    g.time_taken =
        GeneralStatistics::TimesTaken{times.entries(), times.percentile(50), times.percentile(95)};
  }
  // The averages of the text report: over the hours from the first to the
  // last request, at least one; a day is at most 24 of them.
  const double span =
      static_cast<double>(entry_time_count(t.last_time) - entry_time_count(t.first_time)) / 3600.0;
  if (any_requests && span != 0.0) {
    const double hours = span < 1.0 ? 1.0 : span;
    const double day = hours > 24.0 ? 24.0 : hours;
    const double all = static_cast<double>(t.all_requests());
    g.requests_per_hour = all / hours;
    g.requests_per_day = all / hours * day;
    if (frame.byte_statistics) {
      const double bytes = static_cast<double>(t.total_bytes);
      g.bytes_per_hour = bytes / hours;
      g.bytes_per_day = bytes / hours * day;
    }
  }
  g.running_seconds = static_cast<std::int64_t>(doc.end_time - doc.start_time);
  g.running_time = running_time_words(g.running_seconds);
}

// The lines answered 404, as the not-found listing or the status listing
// counts them, when one of them is on.
std::optional<std::int64_t> not_found_lines(const ListingTables& tables, const ListingSet& on) {
  if (on[Listing::kNotFound]) return tables[Listing::kNotFound].total_requests();
  if (!on[Listing::kStatuses]) return std::nullopt;
  const TallyStore& codes = tables[Listing::kStatuses].store();
  for (std::size_t i = 0; i < codes.size(); ++i)
    if (codes.key_at(i) == "404") return codes.record_at(i).requests;
  return 0;
}

enum class Period { kMonth, kWeek, kDay, kHour };

// A period's label as its report prints it; `hour` for the hourly series.
void period_label(std::string& label, Period period, const DateText& date, int hour) {
  const std::string_view key = date.view();
  switch (period) {
    case Period::kMonth:
      label.assign(month_abbrev(key)).append(" (").append(key).append(")");
      break;
    case Period::kWeek: label.assign("Week of ").append(date_week_bound(date, true).view()); break;
    case Period::kDay: label.assign(key).append(" (").append(weekday_name(date)).append(")"); break;
    case Period::kHour:
      label.assign(key).append(" (").append(weekday_name(date)).append(") ");
      label.append(hour_label(hour));
      break;
  }
}

// The points of a series as its report lists them: a bucket with a key or
// an hour opens a period, the bucket with its counts closes it.
ReportSeries period_series(std::string_view id, std::string_view title, Period period,
                           const PeriodSeries& series, bool byte_statistics) {
  ReportSeries out{id, title, {}};
  std::string label;
  std::optional<DateText> date;
  int hour = 0;
  for (const PeriodBucket& b : series.buckets) {
    if (b.key) {
      date = *b.key;
      if (period != Period::kHour) period_label(label, period, *date, 0);
    }
    if (period == Period::kHour && b.hour != -1) {
      hour = b.hour;
      if (date)
        period_label(label, period, *date, hour);
      else
        label.assign(" ").append(hour_label(hour));
    }
    if (b.requests == -1) continue;
    std::int64_t at = -1;
    if (date && period == Period::kDay) at = date_day(*date);
    if (date && period == Period::kHour) at = date_day(*date) * 24 + hour;
    out.points.push_back({label, b.requests, byte_statistics ? b.bytes : -1, at});
  }
  return out;
}

void fill_series(ReportModel& m, const ReportSections& on, const TimeSeries& t, bool bytes) {
  if (on.monthly)
    m.series.push_back(period_series("monthly", "Monthly", Period::kMonth, t.monthly, bytes));
  if (on.weekly)
    m.series.push_back(period_series("weekly", "Weekly", Period::kWeek, t.weekly, bytes));
  if (on.daily) m.series.push_back(period_series("daily", "Daily", Period::kDay, t.daily, bytes));
  if (on.hourly)
    m.series.push_back(period_series("hourly", "Hourly", Period::kHour, t.hourly, bytes));
  const TimeSummaries& s = t.summaries;
  if (on.daily_summary) {
    ReportSeries days{"weekdays", "Days of the week", {}};
    for (std::size_t i = 0; i < 7; ++i)  // Monday first, Sunday last
      days.points.push_back({std::string(day_names[(i + 1) % 7]), s.weekday_requests[i],
                             bytes ? s.weekday_bytes[i] : -1});
    m.summaries.push_back(std::move(days));
  }
  if (on.hourly_summary) {
    ReportSeries hours{"hours", "Hours of the day", {}};
    for (std::size_t h = 0; h < 24; ++h)
      hours.points.push_back(
          {hour_label(static_cast<int>(h)), s.hour_requests[h], bytes ? s.hour_bytes[h] : -1});
    m.summaries.push_back(std::move(hours));
  }
}

// The rows a list keeps: the -t limit, or `cap` (0 for all) when there is none.
std::size_t kept_rows(const ReportFrame& frame, std::int64_t cap, std::size_t rows) {
  return frame.top_lines.of(rows, static_cast<std::size_t>(cap));
}

// The listing's rows from `rows` in report order, of a table of `keys`
// keys (more than the rows when it holds only the top rows); `extra` and
// `name` give a row's own number and text.
template <class Extra, class Name>
void fill_rows(ReportListing& listing, const std::vector<ListRow>& rows, std::size_t keys,
               const ReportFrame& frame, Extra extra, Name name) {
  listing.total_rows = static_cast<std::int64_t>(keys);
  const std::size_t n = kept_rows(frame, 0, rows.size());
  listing.rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const ListRow& row = rows[i];
    const TallyRecord& r = *row.record;
    listing.rows.push_back({row.key, r.requests, date_text(r.last_access),
                            frame.byte_statistics ? r.bytes : -1, extra(row), name(row)});
  }
}

// With `countries`, each host's country is its name (kept in `model`).
ReportListing host_listing(const HostTable& hosts, FullSort sort, const ReportFrame& frame,
                           const CountryDb* countries, ReportModel& model) {
  const auto& choice = full_sort_choice(sort);
  const bool by_address = choice.key == FullSort::kAddress;
  std::vector<ListRow> rows;
  rows.reserve(hosts.store().size());
  std::vector<Ipv6Bytes> v6;
  for (const TallyStore::Row& row : hosts.store().ascending()) {
    ListRow host{row.key, row.record, static_cast<std::uint32_t>(rows.size()), -1};
    if (by_address) set_address_key(host, v6);
    rows.push_back(host);
  }
  if (by_address)
    sort_hosts_by_address(rows, v6);
  else
    sort_list_rows(rows, choice.order);
  std::string sorted_by = std::string("Sorted by ").append(choice.sorted_by);
  if (sorted_by.ends_with('\n')) sorted_by.pop_back();
  ReportListing listing{"hosts", "Hosts", sorted_by,   "Hostname", "", countries ? "Country" : "",
                        {},      0,       std::nullopt};
  fill_rows(
      listing, rows, hosts.store().keys_counted(), frame,
      [](const ListRow&) { return std::int64_t{-1}; },
      [&model, countries](const ListRow& row) {
        if (!countries) return std::string_view();
        return model.keep(countries->country(row.key));
      });
  return listing;
}

ReportListing request_listing(const RequestTable& requests, RequestSort sort,
                              const ReportFrame& frame) {
  const auto& choice = request_sort_choice(sort);
  std::vector<ListRow> rows;
  rows.reserve(requests.store().size());
  for (const TallyStore::Row& row : requests.store().ascending())
    rows.push_back(
        {row.key, row.record, static_cast<std::uint32_t>(rows.size()), row.record->first_bytes});
  const std::size_t unique_requests = requests.store().keys_counted();
  sort_list_rows(rows, choice.order);
  ReportListing listing{"requests",
                        "Requests",
                        std::string("Sorted by ")
                            .append(choice.sorted_by)
                            .append(" ")
                            .append(std::to_string(unique_requests))
                            .append(" unique requests."),
                        "Request",
                        frame.byte_statistics ? "File size" : "",
                        "",
                        {},
                        0,
                        std::nullopt};
  const bool sizes = frame.byte_statistics;
  fill_rows(
      listing, rows, unique_requests, frame,
      [sizes](const ListRow& row) { return sizes ? row.aux : -1; },
      [](const ListRow&) { return std::string_view(); });
  return listing;
}

ReportListing domain_listing(const ReportDocument& doc, DomainSort sort, const ReportFrame& frame) {
  const auto& choice = domain_sort_choice(sort);
  std::vector<ListRow> rows;
  rows.reserve(doc.domains.store().size());
  std::int64_t unique_domains = 0;
  const TallyStore& store = doc.domains.store();
  for (const std::uint32_t i : store.ascending_order()) {
    const std::string_view key = store.key_at(i);
    if (count_char(key, '.') <= 1) ++unique_domains;
    rows.push_back({key, &store.record_at(i), static_cast<std::uint32_t>(rows.size()),
                    doc.domains.unique_hosts_at(i)});
  }
  sort_list_rows(rows, choice.order);
  const int levels = doc.domain_levels;
  const bool with_names = doc.domain_codes.loaded();
  ReportListing listing{"domains",
                        "Domains",
                        std::to_string(levels)
                            .append(levels == 1 ? " level, sorted by " : " levels, sorted by ")
                            .append(choice.sorted_by)
                            .append(" ")
                            .append(std::to_string(unique_domains))
                            .append(" unique domains."),
                        "Domain",
                        "Unique hosts",
                        with_names ? "Country" : "",
                        {},
                        0,
                        std::nullopt};
  const DomainCodes& codes = doc.domain_codes;
  fill_rows(
      listing, rows, rows.size(), frame, [](const ListRow& row) { return row.aux; },
      [&](const ListRow& row) {
        if (!with_names || count_char(row.key, '.') != 1) return std::string_view();
        return codes.domain_code_name(row.key).value_or(std::string_view());
      });
  return listing;
}

// A field listing: the rows of its text report in the same order, each key
// whole (the text report shows only as much of it as its line has room
// for); a status code's reason phrase as its name.
ReportListing field_listing(const KeyedListing& keyed, const FieldTable& table,
                            const ReportFrame& frame, const FingerprintTable* pages) {
  const bool reasons = keyed.look == ListingLook::kStatusReasons;
  const FieldListRows ordered = order_field_list(table, frame.byte_statistics);
  ReportListing listing{keyed.id,
                        keyed.title,
                        std::string("Sorted by number of requests, ")
                            .append(std::to_string(table.store().keys_counted()))
                            .append(" ")
                            .append(keyed.unique)
                            .append("."),
                        keyed.column,
                        pages != nullptr ? kPagesColumn : "",
                        reasons ? "Reason" : "",
                        {},
                        0,
                        std::nullopt};
  fill_rows(
      listing, ordered.rows, table.store().keys_counted(), frame,
      [pages](const ListRow& row) { return pages != nullptr ? pages->count(row.key) : -1; },
      [reasons](const ListRow& row) {
        if (!reasons) return std::string_view();
        int status = 0;
        for (char c : row.key) status = status * 10 + (c - '0');
        return status_reason(status);
      });
  const TallyRecord& unknown = table.unknown();
  if (unknown.requests > 0 && !frame.top_lines.none()) {
    std::string_view label = keyed.unknown_label;
    if (label.ends_with(": ")) label.remove_suffix(2);
    listing.unknown =
        ListingUnknown{label, unknown.requests, frame.byte_statistics ? unknown.bytes : -1};
  }
  if (table.store().size() == 0 && !keyed.empty_note.empty() && !frame.top_lines.none()) {
    std::string_view note = keyed.empty_note;
    if (note.ends_with('\n')) note.remove_suffix(1);
    listing.note.assign(note);
    std::replace(listing.note.begin(), listing.note.end(), '\n', ' ');
  }
  return listing;
}

// Visits the tree report's lines in order as model nodes until a visit
// returns false: from the paths alone when they are plain, else from the
// tree, built for it.
template <class Visit>
void walk_tree(const ReportDocument& doc, bool byte_statistics, Visit&& visit) {
  const DirectoryTree& tree = doc.tree;
  const TallyStore& paths = tree.paths();
  TreeNode node;
  const auto each = [&](std::int64_t depth, std::string_view token, const DirectoryTree::Node& n) {
    node.depth = static_cast<int>(depth);
    node.name = token;
    node.requests = n.requests;
    node.last_access = date_text(paths.record_at(n.newest).last_access);
    node.bytes = byte_statistics ? n.bytes : -1;
    return visit(node);
  };
  if (!walk_plain_prefixes(paths, doc.tree_root, each))
    for_each_listed_prefix(tree, doc.tree_root, each);
}

// With a cap, the first lines the page shows and the count of all; else a
// walk of the lines, each made as it is written.
ModelList<TreeNode> tree_nodes(const ReportDocument& doc, const ReportFrame& frame,
                               const ModelCaps& caps) {
  const bool bytes = frame.byte_statistics;
  if (caps.tree_nodes == 0) {
    return ModelList<TreeNode>::walked(
        [&doc, bytes](const ModelList<TreeNode>::Visit& visit) { walk_tree(doc, bytes, visit); },
        -1);
  }
  std::vector<TreeNode> first;
  std::int64_t total = 0;
  walk_tree(doc, bytes, [&](const TreeNode& node) {
    if (total++ < caps.tree_nodes) first.push_back(node);
    return true;
  });
  return ModelList<TreeNode>::first_of(std::move(first), total);
}

std::string_view without_newline(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  return line;
}

// With a cap, the lines the page shows and the count of all; else a walk of
// the run's list.
ModelList<std::string_view> malformed_lines(const ReportDocument& doc, const ReportFrame& frame,
                                            const ModelCaps& caps) {
  // Without malformed lines the list holds only the report's words for that.
  if (doc.totals.malformed_requests == 0) return {};
  const TextList& lines = doc.malformed_lines;
  const auto total = static_cast<std::int64_t>(lines.size());
  if (caps.default_rows == 0) {
    return ModelList<std::string_view>::walked(
        [&lines](const ModelList<std::string_view>::Visit& visit) {
          for (const std::string_view line : lines)
            if (!visit(without_newline(line))) return;
        },
        total);
  }
  const std::size_t kept =
      std::min(kept_rows(frame, caps.default_rows, lines.size()), lines.kept());
  std::vector<std::string_view> first;
  first.reserve(kept);
  for (auto line = lines.begin(); first.size() < kept; ++line)
    first.push_back(without_newline(*line));
  return ModelList<std::string_view>::first_of(std::move(first), total);
}

}  // namespace

ReportModel build_report_model(const ReportDocument& doc, const ReportFrame& frame,
                               const ModelCaps& caps) {
  ReportModel m;
  m.generator = m.keep(std::string(kProgramName).append(" ").append(kVersion));
  m.byte_statistics = frame.byte_statistics;
  m.top_lines = frame.top_lines;
  m.any_requests = doc.totals.requests() != 0;
  fill_general(m.general, doc, frame, m.any_requests);
  const ReportSections& on = doc.sections;
  if (!m.any_requests || on.concise) return m;
  fill_series(m, on, doc.time_series, frame.byte_statistics);
  if (on.full) m.listings.push_back(host_listing(doc.hosts, *on.full, frame, doc.countries, m));
  if (on.request) {
    m.listings.push_back(request_listing(doc.requests, *on.request, frame));
    if (on.time_taken && doc.time_taken != nullptr) {
      ReportListing& listing = m.listings.back();
      listing.times = true;
      for (ListingRow& row : listing.rows) {
        if (const TimeTaken* t = doc.time_taken->of(row.key)) {
          row.time_average = t->average();
          row.time_longest = t->longest;
        }
      }
    }
  }
  if (on.request && on.page_visitors && doc.page_visitors != nullptr) {
    ReportListing& listing = m.listings.back();
    listing.visitors = true;
    for (ListingRow& row : listing.rows) row.visitors = doc.page_visitors->count(row.key);
  }
  if (on.domain) m.listings.push_back(domain_listing(doc, *on.domain, frame));
  if (on.tree) m.tree = tree_nodes(doc, frame, caps);
  if (doc.listings != nullptr) {
    for (const KeyedListing& row : kKeyedListings)
      if (on.listings[row.listing])
        m.listings.push_back(field_listing(row, (*doc.listings)[row.listing], frame,
                                           row.pages ? doc.key_pages : nullptr));
    m.general.not_found = not_found_lines(*doc.listings, on.listings);
  }
  if (on.error) m.malformed = malformed_lines(doc, frame, caps);
  return m;
}

std::vector<SeriesPoint> evenly_spaced(const ReportSeries& series, std::size_t most) {
  const std::vector<SeriesPoint>& points = series.points;
  const bool hourly = series.id == "hourly";
  if ((!hourly && series.id != "daily") || points.empty()) return points;
  const Period period = hourly ? Period::kHour : Period::kDay;
  const std::int64_t first = points.front().period;
  const std::int64_t last = points.back().period;
  if (first < 0 || last < first || static_cast<std::uint64_t>(last - first) >= most) return points;
  // Each point must be where its label says: dates that are not dates are
  // not placed on a scale.
  std::string label;
  const auto label_of = [&](std::int64_t at) {
    const std::int64_t day = hourly ? at / 24 : at;
    const DateFields f = day_number_date_fields(day);
    period_label(label, period, make_date_text(f.month, f.day, f.year),
                 hourly ? static_cast<int>(at % 24) : 0);
    return std::string_view(label);
  };
  std::int64_t before = first - 1;
  for (const SeriesPoint& p : points) {
    if (p.period <= before || label_of(p.period) != p.label) return points;
    before = p.period;
  }
  const std::int64_t zero_bytes = points.front().bytes < 0 ? -1 : 0;
  std::vector<SeriesPoint> out;
  out.reserve(static_cast<std::size_t>(last - first + 1));
  std::int64_t at = first;
  for (const SeriesPoint& p : points) {
    for (; at < p.period; ++at) out.push_back({std::string(label_of(at)), 0, zero_bytes, at});
    out.push_back(p);
    ++at;
  }
  return out;
}

}  // namespace tallyweb
