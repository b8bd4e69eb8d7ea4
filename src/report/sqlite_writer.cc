#include "report/sqlite_writer.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "report/iso_dates.h"
#include "report/json_writer.h"
#include "report/log_text.h"

namespace tallyweb {

namespace {

struct CloseDatabase {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct FinalizeStatement {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;

// A column's SQL name from a label of the model: "File size" -> file_size.
std::string column_name(std::string_view label) {
  std::string name;
  for (const char c : label) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      name += c;
    else if (c >= 'A' && c <= 'Z')
      name += static_cast<char>(c - 'A' + 'a');
    else if (!name.empty() && name.back() != '_')
      name += '_';
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

std::string quoted(std::string_view name) {
  std::string q = "\"";
  for (const char c : name) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + '"';
}

// One prepared INSERT, bound column by column and run once a row.
class Insert {
 public:
  Insert(sqlite3* db, const std::string& sql, bool& ok) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &s, nullptr) != SQLITE_OK)
      ok = false;
    statement_.reset(s);
  }
  Insert& text(std::string_view value) {
    const std::string_view clean = clean_text(value, scratch_);
    sqlite3_bind_text(statement_.get(), ++column_, clean.data(), static_cast<int>(clean.size()),
                      SQLITE_TRANSIENT);
    return *this;
  }
  Insert& text_or_null(const std::optional<std::string>& value) {
    return value ? text(*value) : null();
  }
  Insert& integer(std::int64_t value) {
    sqlite3_bind_int64(statement_.get(), ++column_, value);
    return *this;
  }
  // -1 (not counted) as NULL.
  Insert& count_or_null(std::int64_t value) { return value < 0 ? null() : integer(value); }
  Insert& real_or_null(const std::optional<double>& value) {
    if (!value) return null();
    sqlite3_bind_double(statement_.get(), ++column_, *value);
    return *this;
  }
  Insert& null() {
    sqlite3_bind_null(statement_.get(), ++column_);
    return *this;
  }
  bool run() {
    column_ = 0;
    if (!statement_) return false;
    const int rc = sqlite3_step(statement_.get());
    sqlite3_reset(statement_.get());
    sqlite3_clear_bindings(statement_.get());
    return rc == SQLITE_DONE;
  }

 private:
  std::unique_ptr<sqlite3_stmt, FinalizeStatement> statement_;
  int column_ = 0;
  std::string scratch_;
};

class DatabaseWriter {
 public:
  explicit DatabaseWriter(sqlite3* db) : db_(db) {}

  bool exec(const std::string& sql) {
    return ok_ && (ok_ = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK);
  }
  bool ok() const { return ok_; }

  void general(const ReportModel& m) {
    const GeneralStatistics& g = m.general;
    exec(
        "CREATE TABLE general (version TEXT NOT NULL, generator TEXT NOT NULL, "
        "byte_statistics INTEGER NOT NULL, top_lines INTEGER NOT NULL, any_requests INTEGER NOT "
        "NULL, server_address TEXT NOT NULL, server_type TEXT NOT NULL, local_date TEXT, "
        "first_date TEXT, last_date TEXT, days INTEGER, requests_last_7_days INTEGER NOT NULL, "
        "new_unique_hosts_last_7_days INTEGER NOT NULL, total_unique_hosts INTEGER NOT NULL, "
        "html_requests INTEGER NOT NULL, script_requests INTEGER NOT NULL, other_requests "
        "INTEGER NOT NULL, malformed_requests INTEGER NOT NULL, all_requests INTEGER NOT NULL, "
        "total_bytes INTEGER, requests_per_hour REAL, requests_per_day REAL, bytes_per_hour "
        "REAL, bytes_per_day REAL, running_seconds INTEGER NOT NULL, unique_visitors INTEGER, "
        "unreadable_lines INTEGER, status_1xx INTEGER, status_3xx INTEGER, status_4xx INTEGER, "
        "status_5xx INTEGER, time_taken_requests INTEGER, time_taken_median_us INTEGER, "
        "time_taken_p95_us INTEGER, running_time TEXT NOT NULL, not_found INTEGER) STRICT");
    Insert row(db_, "INSERT INTO general VALUES (" + marks(36) + ")", ok_);
    row.text(kReportSchemaVersion)
        .text(m.generator)
        .integer(m.byte_statistics)
        .integer(m.top_lines.option())
        .integer(m.any_requests)
        .text(g.server_address)
        .text(g.server_type)
        .text_or_null(iso_local_time(g.local_date));
    if (g.covers)
      row.text_or_null(iso_date(g.covers->first_date))
          .text_or_null(iso_date(g.covers->last_date))
          .integer(g.covers->days);
    else
      row.null().null().null();
    row.integer(g.requests_last_7_days)
        .integer(g.new_unique_hosts_last_7_days)
        .integer(g.total_unique_hosts)
        .integer(g.html_requests)
        .integer(g.script_requests)
        .integer(g.other_requests)
        .integer(g.malformed_requests)
        .integer(g.all_requests)
        .count_or_null(g.total_bytes.value_or(-1))
        .real_or_null(g.requests_per_hour)
        .real_or_null(g.requests_per_day)
        .real_or_null(g.bytes_per_hour)
        .real_or_null(g.bytes_per_day)
        .integer(g.running_seconds);
    if (g.unique_visitors)
      row.integer(*g.unique_visitors);
    else
      row.null();
    // The malformed lines' split (a format with a status), NULL without.
    if (g.malformed_split) {
      row.integer(g.malformed_split->unreadable);
      for (const std::int64_t refused : g.malformed_split->refused) row.integer(refused);
    } else {
      row.null().null().null().null().null();
    }
    if (g.time_taken)
      row.integer(g.time_taken->entries).integer(g.time_taken->median).integer(g.time_taken->p95);
    else
      row.null().null().null();
    // The dashboard's not-found card: the lines answered 404, when the
    // not-found or the status listing is on.
    row.text(g.running_time);
    g.not_found ? row.integer(*g.not_found) : row.null();
    step(row);
    if (!g.unique_visitors) return;
    exec(
        "CREATE TABLE visitors_by_day (position INTEGER PRIMARY KEY, date TEXT NOT NULL, "
        "visitors INTEGER NOT NULL) STRICT");
    Insert day(db_, "INSERT INTO visitors_by_day VALUES (?, ?, ?)", ok_);
    std::int64_t position = 0;
    for (const auto& [date, visitors] : g.visitors_by_day) {
      day.integer(++position).text(date).integer(visitors);
      step(day);
    }
  }

  // A row a series and summary, in report order, before their own tables.
  void series_table(const ReportModel& m) {
    exec(
        "CREATE TABLE series (position INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, summary "
        "INTEGER NOT NULL, title TEXT NOT NULL) STRICT");
    Insert row(db_, "INSERT INTO series VALUES (?, ?, ?, ?)", ok_);
    std::int64_t position = 0;
    for (const auto* list : {&m.series, &m.summaries})
      for (const ReportSeries& s : *list) {
        row.integer(++position).text(s.id).integer(list == &m.summaries).text(s.title);
        step(row);
      }
  }

  // A series or summary: the period columns its points have (see
  // PointPeriod), then the counts.
  void series(const ReportSeries& s) {
    const std::string name = quoted(s.id);
    const bool monthly = s.id == "monthly", weekly = s.id == "weekly";
    const bool dated = s.id == "daily" || s.id == "hourly";
    const bool weekday = dated || s.id == "weekdays";
    const bool hour = s.id == "hourly" || s.id == "hours";
    std::string columns = "position INTEGER PRIMARY KEY, label TEXT NOT NULL";
    if (monthly) columns += ", month TEXT";
    if (weekly) columns += ", week_start TEXT";
    if (dated) columns += ", date TEXT";
    if (weekday) columns += ", weekday INTEGER";
    if (hour) columns += ", hour INTEGER";
    columns += ", requests INTEGER NOT NULL, bytes INTEGER";
    exec("CREATE TABLE " + name + " (" + columns + ") STRICT");
    const int count = 4 + monthly + weekly + dated + weekday + hour;
    Insert row(db_, "INSERT INTO " + name + " VALUES (" + marks(count) + ")", ok_);
    for (std::size_t i = 0; i < s.points.size() && ok_; ++i) {
      const SeriesPoint& p = s.points[i];
      const PointPeriod period = point_period(s.id, i, p.label);
      row.integer(static_cast<std::int64_t>(i) + 1).text(p.label);
      if (monthly) row.text_or_null(period.month);
      if (weekly) row.text_or_null(period.week_start);
      if (dated) row.text_or_null(period.date);
      if (weekday) period.weekday != 0 ? row.integer(period.weekday) : row.null();
      if (hour) period.hour >= 0 ? row.integer(period.hour) : row.null();
      row.integer(p.requests).count_or_null(p.bytes);
      step(row);
    }
    if (monthly) exec("CREATE INDEX monthly_month ON monthly (month)");
    if (weekly) exec("CREATE INDEX weekly_week_start ON weekly (week_start)");
    if (dated) exec("CREATE INDEX " + std::string(s.id) + "_date ON " + name + " (date)");
  }

  void listings_table() {
    exec(
        "CREATE TABLE listings (id TEXT PRIMARY KEY, position INTEGER NOT NULL, title TEXT NOT "
        "NULL, sorted_by TEXT NOT NULL, key_label TEXT NOT NULL, extra_label TEXT, name_label "
        "TEXT, total_rows INTEGER NOT NULL, note TEXT) STRICT");
    exec(
        "CREATE TABLE unknowns (listing TEXT PRIMARY KEY REFERENCES listings (id), label TEXT NOT "
        "NULL, requests INTEGER NOT NULL, bytes INTEGER) STRICT");
  }

  void listing(const ReportListing& l, std::int64_t position) {
    const std::string name = quoted(l.id);
    // The listing's own number and text under their labels' names
    // (requests.file_size, domains.unique_hosts, status.reason,
    // crawlers.pages), or "extra" and "name" when a label names no column
    // of its own.
    const auto own = [](std::string_view label, std::string_view fallback) {
      std::string column = column_name(label);
      for (std::string_view taken : {"position", "key", "requests", "last_access", "bytes",
                                     "time_average_us", "time_longest_us", "visitors"})
        if (column.empty() || column == taken) column = fallback;
      return column;
    };
    const bool extra = !l.extra_label.empty(), text = !l.name_label.empty();
    std::string extra_column = extra ? own(l.extra_label, "extra") : "";
    std::string name_column = text ? own(l.name_label, "name") : "";
    if (extra && text && extra_column == name_column) name_column = "name";
    std::string columns =
        "position INTEGER PRIMARY KEY, key TEXT NOT NULL, requests INTEGER NOT NULL, "
        "last_access TEXT, bytes INTEGER";
    if (extra) columns += ", " + quoted(extra_column) + " INTEGER";
    // The times taken (-tt) and the visitors (-vi) of the request listing.
    if (l.times) columns += ", time_average_us INTEGER, time_longest_us INTEGER";
    if (l.visitors) columns += ", visitors INTEGER";
    if (text) columns += ", " + quoted(name_column) + " TEXT";
    exec("CREATE TABLE " + name + " (" + columns + ") STRICT");
    const int count = 5 + extra + 2 * l.times + l.visitors + text;
    Insert row(db_, "INSERT INTO " + name + " VALUES (" + marks(count) + ")", ok_);
    std::int64_t at = 0;
    for (const ListingRow& r : l.rows) {
      if (!ok_) break;
      row.integer(++at)
          .text(r.key)
          .integer(r.requests)
          .text_or_null(iso_date(r.last_access))
          .count_or_null(r.bytes);
      if (extra) row.count_or_null(r.extra);
      if (l.times) row.count_or_null(r.time_average).count_or_null(r.time_longest);
      if (l.visitors) row.integer(r.visitors);
      if (text) r.name.empty() ? row.null() : row.text(r.name);
      step(row);
    }
    const std::string id(l.id);
    std::vector<std::string_view> indexed{"key", "requests", "last_access"};
    if (l.times) indexed.insert(indexed.end(), {"time_average_us", "time_longest_us"});
    if (l.visitors) indexed.push_back("visitors");
    for (std::string_view column : indexed)
      exec("CREATE INDEX " + quoted(id + "_" + std::string(column)) + " ON " + name + " (" +
           std::string(column) + ")");

    Insert about(db_, "INSERT INTO listings VALUES (" + marks(9) + ")", ok_);
    about.text(l.id).integer(position).text(l.title).text(l.sorted_by).text(l.key_label);
    l.extra_label.empty() ? about.null() : about.text(l.extra_label);
    l.name_label.empty() ? about.null() : about.text(l.name_label);
    about.integer(l.total_rows);
    l.note.empty() ? about.null() : about.text(l.note);
    step(about);
    if (l.unknown) {
      Insert unknown(db_, "INSERT INTO unknowns VALUES (" + marks(4) + ")", ok_);
      unknown.text(l.id)
          .text(l.unknown->label)
          .integer(l.unknown->requests)
          .count_or_null(l.unknown->bytes);
      step(unknown);
    }
  }

  // The nodes as they come (a walked list is never held); each node's
  // parent is the nearest node before it that is less deep.
  void tree(const ModelList<TreeNode>& nodes) {
    exec(
        "CREATE TABLE tree (position INTEGER PRIMARY KEY, parent INTEGER REFERENCES tree "
        "(position), depth INTEGER NOT NULL, name TEXT NOT NULL, requests INTEGER NOT NULL, "
        "last_access TEXT, bytes INTEGER) STRICT");
    Insert row(db_, "INSERT INTO tree VALUES (" + marks(7) + ")", ok_);
    std::vector<std::pair<int, std::int64_t>> open;  // (depth, position) of the ancestors
    std::int64_t at = 0;
    nodes.for_each([&](const TreeNode& n) {
      while (!open.empty() && open.back().first >= n.depth) open.pop_back();
      row.integer(++at);
      open.empty() ? row.null() : row.integer(open.back().second);
      row.integer(n.depth)
          .text(n.name)
          .integer(n.requests)
          .text_or_null(iso_date(n.last_access))
          .count_or_null(n.bytes);
      open.emplace_back(n.depth, at);
      return step(row);
    });
    exec("CREATE INDEX tree_parent ON tree (parent)");
  }

  void malformed(const ModelList<std::string_view>& lines) {
    exec("CREATE TABLE malformed (position INTEGER PRIMARY KEY, line TEXT NOT NULL) STRICT");
    Insert row(db_, "INSERT INTO malformed VALUES (?, ?)", ok_);
    std::int64_t at = 0;
    lines.for_each([&](std::string_view line) { return step(row.integer(++at).text(line)); });
  }

 private:
  static std::string marks(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += i == 0 ? "?" : ", ?";
    return text;
  }
  bool step(Insert& row) { return ok_ && (ok_ = row.run()); }

  sqlite3* db_;
  bool ok_ = true;
};

}  // namespace

SqliteReportFile::~SqliteReportFile() {
  if (!temp_path_.empty()) platform_->remove_file(temp_path_);
}

bool SqliteReportFile::fail(const std::string& cause) {
  if (error_.empty()) error_ = "Couldn't write the SQLite database " + path_ + ": " + cause + ".";
  return false;
}

bool SqliteReportFile::open(const std::string& path) {
  path_ = path;
  if (platform_->is_directory(path)) return fail(std::strerror(EISDIR));
  // A new file of the usual permissions, in the same folder, so that the
  // rename replaces the old file in one step.
  std::string temp = path + ".XXXXXX";
  FileHandle file = platform_->create_temp_file(temp);
  if (!file) return fail(std::strerror(errno));
  temp_path_ = temp;
  return true;
}

bool SqliteReportFile::write(const ReportModel& model) {
  if (temp_path_.empty()) return false;
  Database db;
  {
    sqlite3* opened = nullptr;
    const int rc = sqlite3_open_v2(temp_path_.c_str(), &opened, SQLITE_OPEN_READWRITE, nullptr);
    db.reset(opened);
    if (rc != SQLITE_OK) return fail(opened ? sqlite3_errmsg(opened) : sqlite3_errstr(rc));
  }
  DatabaseWriter w(db.get());
  // The file is new and nobody reads it before it is renamed, so it needs
  // no journal (a failed write leaves only the temporary file, removed).
  w.exec("PRAGMA journal_mode = OFF");
  w.exec("PRAGMA synchronous = FULL");
  w.exec("PRAGMA user_version = " + std::to_string(kDatabaseVersion));
  w.exec("BEGIN");
  w.general(model);
  w.series_table(model);
  for (const ReportSeries& s : model.series) w.series(s);
  for (const ReportSeries& s : model.summaries) w.series(s);
  w.listings_table();
  std::int64_t position = 0;
  for (const ReportListing& l : model.listings) w.listing(l, ++position);
  if (model.tree) w.tree(*model.tree);
  if (model.malformed) w.malformed(*model.malformed);
  w.exec("COMMIT");
  if (!w.ok()) return fail(sqlite3_errmsg(db.get()));
  sqlite3* closing = db.release();
  if (sqlite3_close(closing) != SQLITE_OK) {
    const std::string why = sqlite3_errmsg(closing);
    sqlite3_close_v2(closing);
    return fail(why);
  }
  // On disk before the rename makes it the database of the path.
  const FileHandle synced = platform_->open_file(temp_path_, "rb");
  if (!synced || ::fsync(::fileno(synced.get())) != 0) return fail(std::strerror(errno));
  written_ = true;
  return true;
}

bool SqliteReportFile::commit() {
  if (!written_) return false;
  if (!platform_->rename_file(temp_path_, path_)) return fail(std::strerror(errno));
  temp_path_.clear();
  return true;
}

}  // namespace tallyweb
