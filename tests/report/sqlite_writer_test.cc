#include "report/sqlite_writer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "report/sample_models.h"
#include "support/fake_platform.h"

namespace tallyweb {
namespace {

using testing::FakePlatform;
using testing::make_temp_dir;
using testing::read_file;
using testing::run_in_process;

// A database opened read-only, closed at the end of the test.
class Opened {
 public:
  explicit Opened(const std::string& path) {
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  }
  ~Opened() { sqlite3_close(db_); }
  // The rows of a query, each a list of its values as text ("NULL" for null).
  std::vector<std::vector<std::string>> query(const std::string& sql) const {
    std::vector<std::vector<std::string>> rows;
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr), SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(db_);
    while (s && sqlite3_step(s) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        const unsigned char* text = sqlite3_column_text(s, i);
        row.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
      }
      rows.push_back(row);
    }
    sqlite3_finalize(s);
    return rows;
  }
  std::string one(const std::string& sql) const {
    const auto rows = query(sql);
    return rows.empty() || rows[0].empty() ? "(none)" : rows[0][0];
  }

 private:
  sqlite3* db_ = nullptr;
};

std::set<std::string> files_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

std::string write_database(const ReportModel& model, const std::string& dir) {
  const std::string path = dir + "/report.db";
  SqliteReportFile file(system_platform());
  EXPECT_TRUE(file.open(path)) << file.error();
  EXPECT_TRUE(file.write(model)) << file.error();
  EXPECT_TRUE(file.commit()) << file.error();
  return path;
}

TEST(SqliteDatabase, OneStrictTableAReportWithTypedColumnsAndIndexes) {
  const std::string dir = make_temp_dir();
  const Opened db(write_database(testing::sample_model(), dir));
  std::set<std::string> tables;
  for (const auto& row : db.query("SELECT name FROM sqlite_master WHERE type = 'table'"))
    tables.insert(row[0]);
  EXPECT_EQ(tables, (std::set<std::string>{"general", "series", "monthly", "daily", "weekdays",
                                           "hours", "hosts", "requests", "domains", "status",
                                           "listings", "unknowns", "tree", "malformed"}));
  EXPECT_EQ(db.one("PRAGMA user_version"), std::to_string(kDatabaseVersion));
  EXPECT_EQ(db.one("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND sql NOT LIKE "
                   "'%) STRICT'"),
            "0");

  // Each column its type, the listing's own number and text under their
  // labels' names; and what a query stores there is of that type.
  struct Column {
    std::string table, column, type;
  };
  const Column columns[] = {
      {"general", "all_requests", "INTEGER"}, {"general", "requests_per_hour", "REAL"},
      {"general", "first_date", "TEXT"},      {"daily", "date", "TEXT"},
      {"daily", "weekday", "INTEGER"},        {"hours", "hour", "INTEGER"},
      {"hosts", "requests", "INTEGER"},       {"hosts", "last_access", "TEXT"},
      {"requests", "file_size", "INTEGER"},   {"domains", "unique_hosts", "INTEGER"},
      {"domains", "country", "TEXT"},         {"status", "reason", "TEXT"},
      {"tree", "parent", "INTEGER"},          {"malformed", "line", "TEXT"},
  };
  for (const Column& c : columns) {
    SCOPED_TRACE(c.table + "." + c.column);
    EXPECT_EQ(db.one("SELECT type FROM pragma_table_info('" + c.table + "') WHERE name = '" +
                     c.column + "'"),
              c.type);
    for (const auto& row :
         db.query("SELECT DISTINCT upper(typeof(" + c.column + ")) FROM " + c.table)) {
      if (row[0] != "NULL") {
        EXPECT_EQ(row[0], c.type);
      }
    }
  }
  for (const std::string index : {"hosts_key", "hosts_requests", "hosts_last_access", "status_key",
                                  "daily_date", "tree_parent"})
    EXPECT_EQ(db.one("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = '" +
                     index + "'"),
              "1")
        << index;

  // What a listing does not answer: the bytes of the hosts of one day, a
  // status class, the children of a folder.
  EXPECT_EQ(db.one("SELECT sum(bytes) FROM hosts WHERE last_access = '1995-01-10'"), "100000");
  EXPECT_EQ(db.one("SELECT sum(requests) FROM status WHERE key LIKE '2%'"), "7");
  EXPECT_EQ(db.query("SELECT t.name FROM tree t JOIN tree p ON t.parent = p.position WHERE "
                     "p.name = 'docs' ORDER BY t.position"),
            (std::vector<std::vector<std::string>>{{"guide"}, {"faq.html"}}));
  EXPECT_EQ(
      db.query("SELECT date, weekday, requests FROM daily ORDER BY position"),
      (std::vector<std::vector<std::string>>{{"1995-01-01", "7", "5"}, {"1995-01-10", "2", "3"}}));
  EXPECT_EQ(db.one("SELECT requests FROM unknowns WHERE listing = 'status'"), "3");
}

// The columns only some runs have: the times taken and visitors of the
// request listing, a crawler's pages, the note of a listing without rows,
// the not-found figure and the series' titles.
TEST(SqliteDatabase, HoldsTheColumnsOfTimesVisitorsPagesAndNotes) {
  ReportModel model = testing::sample_model();
  ReportListing& requests = model.listings[1];
  requests.times = requests.visitors = true;
  requests.rows[0].time_average = 1500;
  requests.rows[0].time_longest = 9000;
  requests.rows[0].visitors = 3;
  requests.rows[1].visitors = 1;  // no time taken: NULL
  ReportListing crawlers{"crawlers", "Crawlers", "Sorted by number of requests.",
                         "Crawler",  "Pages",    "",
                         {},         1,          std::nullopt};
  crawlers.rows = {{"GPTBot", 6, "01/10/95", 5000, 4, ""}};
  model.listings.push_back(crawlers);
  ReportListing countries{"countries", "Countries", "Sorted by number of requests.",
                          "Country",   "",          "",
                          {},          0,           std::nullopt};
  countries.note = "The report needs -gd.";
  model.listings.push_back(countries);
  model.general.not_found = 2;

  const std::string dir = make_temp_dir();
  const Opened db(write_database(model, dir));
  using Rows = std::vector<std::vector<std::string>>;
  EXPECT_EQ(db.query("SELECT name, type FROM pragma_table_info('requests') WHERE cid >= 5"),
            (Rows{{"file_size", "INTEGER"},
                  {"time_average_us", "INTEGER"},
                  {"time_longest_us", "INTEGER"},
                  {"visitors", "INTEGER"}}));
  EXPECT_EQ(db.query("SELECT key, time_average_us, time_longest_us, visitors FROM requests ORDER "
                     "BY position"),
            (Rows{{"/index.html", "1500", "9000", "3"}, {"/big.iso", "NULL", "NULL", "1"}}));
  EXPECT_EQ(db.query("SELECT key, pages FROM crawlers"), (Rows{{"GPTBot", "4"}}));
  EXPECT_EQ(db.query("SELECT id, note FROM listings WHERE id IN ('requests', 'countries') ORDER "
                     "BY position"),
            (Rows{{"requests", "NULL"}, {"countries", "The report needs -gd."}}));
  EXPECT_EQ(db.one("SELECT count(*) FROM countries"), "0");
  EXPECT_EQ(db.query("SELECT not_found, running_time FROM general"),
            (Rows{{"2", "Less than a second"}}));
  EXPECT_EQ(db.query("SELECT id, summary, title FROM series ORDER BY position"),
            (Rows{{"monthly", "0", "Monthly"},
                  {"daily", "0", "Daily"},
                  {"weekdays", "1", "Days of the week"},
                  {"hours", "1", "Hours of the day"}}));
  for (const std::string index :
       {"requests_time_average_us", "requests_time_longest_us", "requests_visitors"})
    EXPECT_EQ(db.one("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = '" +
                     index + "'"),
              "1")
        << index;
  // Without the times and visitors, the request listing has neither column.
  const Opened plain(write_database(testing::sample_model(), make_temp_dir()));
  EXPECT_EQ(plain.one("SELECT count(*) FROM pragma_table_info('requests') WHERE name IN "
                      "('time_average_us', 'time_longest_us', 'visitors')"),
            "0");
  EXPECT_EQ(plain.one("SELECT not_found FROM general"), "0");
}

TEST(SqliteDatabase, HostileTextsAreCleanedAsInTheJson) {
  const std::string dir = make_temp_dir();
  const Opened db(write_database(testing::hostile_model(), dir));
  EXPECT_EQ(db.one("SELECT key FROM requests WHERE position = 4"), "/esc?[2J???tail");
  EXPECT_EQ(db.one("SELECT requests FROM requests WHERE position = 1"), "4294967297");
  EXPECT_EQ(db.one("SELECT bytes FROM requests WHERE position = 1"), std::to_string(INT64_MAX));
  EXPECT_EQ(db.one("SELECT first_date FROM general"), "NULL");  // the stamp held no date

  // A key that reads as SQL is stored as the text it is.
  ReportModel model = testing::sample_model();
  const std::string_view injected = model.keep("x'); DROP TABLE hosts; --\"y");
  model.listings[0].rows[0].key = injected;
  const std::string other = make_temp_dir();
  const Opened sample(write_database(model, other));
  EXPECT_EQ(sample.one("SELECT key FROM hosts WHERE position = 1"), injected);
  EXPECT_EQ(sample.one("SELECT count(*) FROM hosts"), "2");
}

// The old file stays whole until the new one is: the new database is made
// beside it and renamed over it only by commit().
TEST(SqliteDatabase, OldFileReplacedOnlyOnceTheNewOneIsWhole) {
  const std::string dir = make_temp_dir();
  const std::string path = dir + "/report.db";
  std::ofstream(path) << "old database";
  {
    SqliteReportFile file(system_platform());
    ASSERT_TRUE(file.open(path));
    ASSERT_TRUE(file.write(testing::sample_model()));
    EXPECT_EQ(read_file(path), "old database");
    EXPECT_EQ(files_in(dir).size(), 2u);  // the old file and the new one beside it
  }                                       // not committed: the new one is removed
  EXPECT_EQ(read_file(path), "old database");
  EXPECT_EQ(files_in(dir), std::set<std::string>{"report.db"});

  SqliteReportFile file(system_platform());
  ASSERT_TRUE(file.open(path));
  ASSERT_TRUE(file.write(testing::empty_model()));
  ASSERT_TRUE(file.commit());
  EXPECT_TRUE(read_file(path).starts_with(std::string("SQLite format 3\0", 16)));
  EXPECT_EQ(files_in(dir), std::set<std::string>{"report.db"});
  EXPECT_EQ(Opened(path).one("SELECT any_requests FROM general"), "0");
}

// In a child process: the database of the sample written with files
// limited to 8 KiB; ends with status 3 and the error when the write fails.
[[noreturn]] void write_within_the_file_size_limit(const std::string& path) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit small{};
  small.rlim_cur = small.rlim_max = 8192;
  setrlimit(RLIMIT_FSIZE, &small);
  bool written = true;
  {
    SqliteReportFile file(system_platform());
    written = file.open(path) && file.write(testing::sample_model());
    std::fprintf(stderr, "%s\n", file.error().c_str());
  }
  std::_Exit(written ? 0 : 3);
}

// A write that fails part-way (here the file size limit, as a full disk
// would) is named by SQLite's cause and leaves no file beside the old one.
TEST(SqliteDatabase, WriteFailureKeepsTheOldFileAndRemovesTheNewOne) {
  const std::string dir = make_temp_dir();
  const std::string path = dir + "/report.db";
  std::ofstream(path) << "old database";
  EXPECT_EXIT(write_within_the_file_size_limit(path), ::testing::ExitedWithCode(3),
              "Couldn't write the SQLite database .*/report.db: (database or disk is full|disk "
              "I/O error)\\.");
  EXPECT_EQ(read_file(path), "old database");
  EXPECT_EQ(files_in(dir), std::set<std::string>{"report.db"});
}

// A run that fails at any point leaves the old database as it was, and no
// file beside it; the message names the file and the cause.
TEST(SqliteDatabase, FailedRunsLeaveTheOldFile) {
  constexpr const char* kLog =
      "www.mit.edu - - [01/Jul/1995:00:00:01 -0400] \"GET /a.html HTTP/1.0\" 200 100\n";
  const std::string dir = make_temp_dir();
  std::filesystem::create_directory(dir + "/folder");
  struct Case {
    std::string name;
    std::string path;
    std::vector<std::string> args;
    int refuse_rename;  // errno of a refused rename over the path, or 0
    std::string err;
  };
  const std::string db = dir + "/report.db";
  const Case cases[] = {
      {"no such folder",
       dir + "/none/report.db",
       {"-l", "/fake/access.log"},
       0,
       "tallyweb: Couldn't write the SQLite database " + dir +
           "/none/report.db: No such file or directory.\n"},
      {"a directory",
       dir + "/folder",
       {"-l", "/fake/access.log"},
       0,
       "tallyweb: Couldn't write the SQLite database " + dir + "/folder: Is a directory.\n"},
      {"rename refused",
       db,
       {"-l", "/fake/access.log"},
       EACCES,
       "tallyweb: Couldn't write the SQLite database " + db + ": Permission denied.\n"},
      {"no log",
       db,
       {"-l", "/fake/missing.log"},
       0,
       "tallyweb: Couldn't open the log file.\ntallyweb: /fake/missing.log: No such file or "
       "directory\n"},
      {"bad date",
       db,
       {"-l", "/fake/access.log", "-sd", "1/2"},
       0,
       "tallyweb: Invalid date string.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(db) << "old database";
    FakePlatform platform;
    platform.files["/fake/access.log"] = kLog;
    if (c.refuse_rename) platform.refused[c.path] = c.refuse_rename;
    std::vector<std::string> args{"-M", "-a", "-sq", c.path};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto result = run_in_process(args, platform);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(read_file(db), "old database");
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"folder", "report.db"}));
  }
  // And a run that succeeds replaces it.
  FakePlatform platform;
  platform.files["/fake/access.log"] = kLog;
  const auto result = run_in_process({"-M", "-sq", db, "-l", "/fake/access.log"}, platform);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Opened(db).one("SELECT sum(requests) FROM hosts"), "1");
  EXPECT_EQ(files_in(dir), (std::set<std::string>{"folder", "report.db"}));
}

}  // namespace
}  // namespace tallyweb
