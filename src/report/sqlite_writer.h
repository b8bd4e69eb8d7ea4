// The report model as an SQLite database: one table a report, with typed
// columns (STRICT tables) and indexes on what a query looks up, so that
// questions a listing does not answer are one SELECT away:
//
//   general     one row: the general statistics and the run's settings
//   visitors_by_day
//               with the visitors, a row a day
//   series      a row a series and summary: its id, title, and whether it
//               is a summary
//   monthly, weekly, daily, hourly, weekdays, hours
//               a row a point, in report order, with its period as ISO 8601
//               dates and numbers (month, week_start, date, weekday, hour)
//   hosts, requests, domains, referrers, agents, status and the keyed
//   listings (not_found, crawlers, countries, ...)
//               a row a listing row, in report order (position), with the
//               listing's own number and text as columns of their own, and
//               the times taken and visitors of the request listing
//   listings    a row a listing: title, sort line, column labels,
//               total_rows, the note of a listing without rows
//   unknowns    a row a field listing's requests without a value
//   tree        the tree lines, each with its depth and parent
//   malformed   the malformed lines
//
// The figures are the JSON document's (same model, same cleaned texts, ISO
// dates); `PRAGMA user_version` holds kDatabaseVersion. The file is built
// under a temporary name beside its path and renamed over it only once it
// is complete, closed and synced, so a reader never sees half a database
// and a failed run leaves the old file in place.
#pragma once

#include <string>

#include "report/report_model.h"
#include "util/platform.h"

struct sqlite3;

namespace tallyweb {

inline constexpr int kDatabaseVersion = 2;

class SqliteReportFile {
 public:
  // The files are made, renamed and removed through `platform`.
  explicit SqliteReportFile(const Platform& platform) : platform_(&platform) {}
  SqliteReportFile(const SqliteReportFile&) = delete;
  SqliteReportFile& operator=(const SqliteReportFile&) = delete;
  // Removes the temporary file when commit() was not reached.
  ~SqliteReportFile();

  // Makes the temporary file beside `path`; false with error() set (a
  // directory, a folder that does not exist or cannot be written).
  bool open(const std::string& path);
  // Writes the whole database of `model` into the temporary file and
  // closes it; false with error() set.
  bool write(const ReportModel& model);
  // Renames the written file over the path; false with error() set.
  bool commit();
  // "Couldn't write the SQLite database PATH: CAUSE."
  const std::string& error() const { return error_; }

 private:
  bool fail(const std::string& cause);

  const Platform* platform_;
  std::string path_, temp_path_;
  bool written_ = false;
  std::string error_;
};

}  // namespace tallyweb
