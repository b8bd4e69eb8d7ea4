// The report document: head, general statistics and the sections in their
// fixed order.
#pragma once

#include <cstdio>
#include <ctime>
#include <future>
#include <optional>
#include <string_view>

#include "report/frame.h"
#include "report/list_orders.h"
#include "report/tree_report.h"
#include "tables/directory_tree.h"
#include "tables/domain_table.h"
#include "tables/fingerprint_table.h"
#include "tables/host_table.h"
#include "tables/keyed_listings.h"
#include "tables/malformed_list.h"
#include "tables/request_table.h"
#include "tables/run_totals.h"
#include "tables/time_taken.h"
#include "time/period_buckets.h"

namespace tallyweb {

class CountryDb;

// The sections that are on; a list report with its sort key.
struct ReportSections {
  bool concise = false;
  bool monthly = false, weekly = false, daily_summary = false, daily = false;
  bool hourly_summary = false, hourly = false;
  std::optional<FullSort> full;
  std::optional<RequestSort> request;
  std::optional<DomainSort> domain;
  bool tree = false;
  bool error = false;  // the error section (not the error log file)
  // The listings of the combined format's fields.
  ListingSet listings;
  // The unique visitors (the combined format's).
  bool visitors = false;
  // The visitors of each request, beside it in the request report (with
  // the visitors and the request report).
  bool page_visitors = false;
  // The times taken (-tt): in the request report and the general
  // statistics.
  bool time_taken = false;
};

// The server line of the general statistics.
struct ServerLine {
  std::string_view type;
  bool common_format = false;
  std::string_view doc_link;
  std::string_view local_time;
  // The combined format: "Combined" in place of "Common".
  bool combined_format = false;
  // The format's lines have a status, so the malformed ones split into the
  // unreadable and those refused for their status (RunTotals::refused); the
  // text report prints the split when the format says so.
  bool status_field = false;
  bool refused_in_text = false;
};

// Everything the document shows, read only.
struct ReportDocument {
  ReportSections sections;
  ServerLine server;
  const RunTotals& totals;
  const TimeSeries& time_series;
  const HostTable& hosts;
  const RequestTable& requests;
  const DomainTable& domains;
  const DomainCodes& domain_codes;
  int domain_levels = 1;
  const DirectoryTree& tree;
  TreeRoot tree_root;
  const TextList& malformed_lines;
  std::time_t start_time = 0;
  std::time_t end_time = 0;
  // The listings of the combined format's fields (none when not read).
  const ListingTables* listings = nullptr;
  // When valid, the domain table is still being built: it is ready once
  // this is.
  std::shared_future<void> domains_built;
  // The same for the tree's prefixes.
  std::shared_future<void> tree_built;
  // The times taken, when sections.time_taken.
  const TimeTakenTable* time_taken = nullptr;
  // With the country report: its database, whose country codes the full
  // report shows beside the hosts.
  const CountryDb* countries = nullptr;
  // The visitors of each request, when sections.page_visitors.
  const FingerprintTable* page_visitors = nullptr;
  // The pages each key of a listing with a Pages column took (the
  // crawler report's).
  const FingerprintTable* key_pages = nullptr;
};

// Writes the whole document into the frame.
void print_reports(const ReportDocument& doc, const ReportFrame& frame);
// "Running time: ..." for the seconds between two clock readings.
void print_running_time(std::FILE* out, std::time_t start, std::time_t end);

}  // namespace tallyweb
