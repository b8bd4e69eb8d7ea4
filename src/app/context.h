// Everything one run learns: one instance, owned by the driver and passed
// explicitly to the phases.
#pragma once

#include <ctime>

#include "parse/agent_classifier.h"
#include "parse/country_db.h"
#include "read/pipeline.h"
#include "store/log_records.h"
#include "tables/directory_tree.h"
#include "tables/domain_table.h"
#include "tables/fingerprint_table.h"
#include "tables/host_table.h"
#include "tables/keyed_listings.h"
#include "tables/malformed_list.h"
#include "tables/request_table.h"
#include "tables/time_taken.h"
#include "time/period_buckets.h"
#include "util/cores.h"
#include "util/platform.h"
#include "util/worker_pool.h"

namespace tallyweb {

struct RunContext {
  explicit RunContext(const Platform& p) : pool(usable_cores()), platform(p) {}

  // The run's threads, first so that they end after the tables they use.
  WorkerPool pool;
  RunTotals totals;
  TimeSeries time_series;
  HostTable hosts;
  HostNameCache host_names;
  RequestTable requests;
  FileSizeCache file_sizes;
  DomainTable domains;
  DomainCodes domain_codes;
  DirectoryTree tree;
  TextList malformed_lines;
  ErrorLog error_log;
  // The listings of the combined format's fields.
  ListingTables listings;
  // The times taken (-tt).
  TimeTakenTable time_taken;
  // The visitors of each request path (-vi with -r).
  FingerprintTable page_visitors;
  // The pages each user agent took (-cr), and each crawler's, worked out
  // from them once the reading is done.
  FingerprintTable agent_pages;
  FingerprintTable crawler_pages;
  // The user agents' classifier, loaded when the run classifies them.
  AgentClassifier agents;
  // The country database of -gd, open when the country report is on.
  CountryDb countries;
  FormatGuess format_guess;
  // The logs the tallies read and this run's log counted, for -Tw.
  CountedLogs counted_logs;
  // The key partition the -Tr files hold when each holds the same one
  // (index of count; a count of 1 is the whole), kept by a -Tw file.
  std::uint32_t partition_index = 0, partition_count = 1;
  LookupOutcome lookups;
  // The clock when the reading and the tallies were done.
  std::time_t end_time = 0;
  const Platform& platform;
};

}  // namespace tallyweb
