// The country report (-cn with the database of -gd), run in process over a
// small log and a small database in the MaxMind format
// (tests/data/countries/make_countries_mmdb.pl made it).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/options.h"
#include "parse/country_db.h"
#include "support/fake_platform.h"

namespace tallyweb {
namespace {

using testing::FakePlatform;
using testing::make_temp_dir;
using testing::mask_clock_lines;
using testing::run_in_process;
using testing::write_temp_file;

// Built from the source directory set at compile time, so the tests do not depend on the directory
// they are run from. File names are appended directly, hence the slash at the end.
const std::string kData = std::string(TALLYWEB_SOURCE_DIR) + "/tests/data/countries/";
// 192.0.2.0/24 Germany, 198.51.100.0/24 Japan, 203.0.113.0/25 Brazil,
// 10.0.0.0/8 New Zealand, 2001:db8::/32 France.
const std::string kDb = kData + "countries.mmdb";
// Seven lines: two German addresses, a Japanese one, an IPv4 address in
// IPv6 form (New Zealand), a French IPv6 one, a name and an address the
// database does not hold.
const std::string kLog = kData + "countries.log";

// Cuts the report from the country heading to its end, leaving out whatever comes before. Without
// that heading the result is empty, so a caller that compares two sections must first check that
// the expected one is not empty, or two missing reports would pass as equal.
std::string country_section(const std::string& report) {
  const std::size_t at = report.find("HTTP Server Country Statistics");
  return at == std::string::npos ? std::string() : report.substr(at);
}

TEST(CountryDb, GivesTheCountryOfNumericAddressesOnly) {
  CountryDb db;
  std::string error;
  ASSERT_TRUE(db.open(kDb, &error)) << error;
  const std::pair<const char*, const char*> cases[] = {
      {"192.0.2.1", "Germany (DE)"},
      {"192.0.2.255", "Germany (DE)"},
      {"198.51.100.7", "Japan (JP)"},
      {"203.0.113.127", "Brazil (BR)"},
      {"203.0.113.128", ""},  // past the /25
      {"10.200.0.1", "New Zealand (NZ)"},
      {"::ffff:10.1.2.3", "New Zealand (NZ)"},
      {"2001:db8::5", "France (FR)"},
      {"2001:db9::5", ""},
      {"8.8.8.8", ""},
      {"host.example.com", ""},
      {"", ""},
      {"192.0.2.1 ", ""},
      {"192.0.2.1111111111111111111111111111111111111111111111111111111111111111", ""},
  };
  for (const auto& [address, country] : cases) EXPECT_EQ(db.country(address), country) << address;
  CountryDb missing;
  // A failed open has to leave the object closed but usable: country() then answers with an empty
  // string, as it does for an address that is not in the database.
  EXPECT_FALSE(missing.open(kData + "nonexistent.mmdb", &error));
  EXPECT_NE(error.find("nonexistent.mmdb"), std::string::npos) << error;
  EXPECT_FALSE(missing.is_open());
  EXPECT_EQ(missing.country("192.0.2.1"), "");
  // A file that is no such database.
  EXPECT_FALSE(missing.open(kLog, &error));
  // The same error string still held the message about nonexistent.mmdb, so finding the new file
  // name shows that the second failure wrote its own message.
  EXPECT_NE(error.find("countries.log"), std::string::npos) << error;
}

// Each case is a full command line and the pieces of output it must produce. The pieces are looked
// for one by one, so the table fixes the contents of rows but not their order, apart from rows
// given together in one string.
TEST(CountryReport, ListsTheCountriesOfTheHostsWithCountsLastAccessAndBytes) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{"-M", "-cn", "-gd", kDb, "-b", "-l", kLog},
       {"Sorted by number of requests, 4 countries.\n", "2 : 07/02/25 : 200 : Germany (DE)\n",
        "1 : 07/02/25 :   7 : France (FR)\n", "1 : 07/01/25 :  10 : Japan (JP)\n",
        "1 : 07/02/25 :   1 : New Zealand (NZ)\n", "Unknown country: 2 (7 bytes)\n"}},
      {{"-M", "-cn", "-gd", kDb, "-t", "1", "-l", kLog},
       {"2 : 07/02/25 : Germany (DE)\n", "Unknown country: 2\n"}},
      // -a turns the report on when a database is named.
      {{"-M", "-a", "-gd", kDb, "-l", kLog}, {"2 : 07/02/25 : Germany (DE)\n"}},
      {{"-M", "-cn", "-gd", kDb, "-ht", "-l", kLog},
       {"<a href=\"#country\">[Country report]</a>", "<a name=\"country\">"}},
      {{"-M", "-cn", "-gd", kDb, "-js", "-l", kLog}, {"\"id\":\"countries\"", "Germany (DE)"}},
      // The full report shows each host's country code beside it.
      {{"-M", "-cn", "-gd", kDb, "-f", "-b", "-l", kLog},
       {"# of Requests : Last Access (M/D/Y) : Bytes : Country : Hostname\n",
        "1 : 07/01/25 : 100 : DE : 192.0.2.7\n", "1 : 07/02/25 :   1 : NZ : ::ffff:10.1.2.3\n",
        "1 : 07/02/25 :   7 : FR : 2001:db8::5\n", "1 : 07/02/25 :   3 : -- : host.example.com\n",
        "1 : 07/02/25 :   4 : -- : 8.8.8.8\n"}},
      {{"-M", "-cn", "-gd", kDb, "-f", "-ht", "-l", kLog}, {"1 : 07/01/25 : DE : 192.0.2.7\n"}},
      // The JSON document and the dashboard name each host's country.
      {{"-M", "-cn", "-gd", kDb, "-fa", "-js", "-l", kLog},
       {"\"key_label\":\"Hostname\",\"extra_label\":null,\"name_label\":\"Country\"",
        "{\"key\":\"192.0.2.7\",\"requests\":1,\"last_access\":\"2025-07-01\",\"bytes\":null,"
        "\"name\":\"Germany (DE)\"}",
        "{\"key\":\"host.example.com\",\"requests\":1,\"last_access\":\"2025-07-02\",\"bytes\":"
        "null,\"name\":null}"}},
      {{"-M", "-cn", "-gd", kDb, "-fa", "-hd", "-l", kLog},
       {"<th class=\"name\">Country</th>", "Germany (DE)"}},
  };
  FakePlatform platform;
  for (const Case& c : cases) {
    // The last two arguments of each case are -l and the log, so the trace names the two before
    // them, which tell the cases apart better. A case needs at least four arguments, or the
    // unsigned index would wrap around.
    SCOPED_TRACE(c.args[c.args.size() - 3] + " " + c.args[c.args.size() - 4]);
    const auto run = run_in_process(c.args, platform);
    ASSERT_EQ(run.status, 0) << run.err;
    // With a database given, the run must not print the warning that -cn causes without one.
    EXPECT_EQ(run.err, "");
    for (const std::string& line : c.lines)
      EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out.substr(0, 2000);
  }
  const auto limited = run_in_process({"-M", "-cn", "-gd", kDb, "-t", "1", "-l", kLog}, platform);
  EXPECT_EQ(limited.out.find("France"), std::string::npos);
  // Without -cn the full report is as it was.
  const auto plain = run_in_process({"-M", "-gd", kDb, "-f", "-l", kLog}, platform);
  // -gd alone only names the database. The country column of the full report needs -cn too, so the
  // heading goes straight from the last access to the host name.
  EXPECT_NE(plain.out.find("# of Requests : Last Access (M/D/Y) : Hostname\n"), std::string::npos);
  EXPECT_EQ(plain.out.find(" : DE : "), std::string::npos);
  // -a without a database leaves the report off, as before.
  const auto all = run_in_process({"-M", "-a", "-l", kLog}, platform);
  EXPECT_EQ(all.out.find("Country Statistics"), std::string::npos);
}

TEST(CountryReport, WithoutADatabaseSaysHowToGetOne) {
  FakePlatform platform;
  // A missing database is no failure: the run ends with 0, counts all seven lines as unknown,
  // explains itself in the report and warns on the error output.
  const auto run = run_in_process({"-M", "-cn", "-l", kLog}, platform);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Unknown country: 7\n"), std::string::npos);
  const std::size_t note = run.out.find("No address was found in a country database.");
  ASSERT_NE(note, std::string::npos) << run.out;
  // The search starts at the note, because an option name such as -gd standing earlier in the
  // report would prove nothing about the advice.
  for (const char* words : {"-gd", ".mmdb", "GeoLite2", "db-ip.com"})
    EXPECT_NE(run.out.find(words, note), std::string::npos) << words;
  EXPECT_NE(run.err.find("needs a country database (-gd file)"), std::string::npos) << run.err;
  // With a database that finds countries there is no note; a negative -t
  // lists no line, the note included.
  EXPECT_EQ(run_in_process({"-M", "-cn", "-gd", kDb, "-l", kLog}, platform)
                .out.find("No address was found"),
            std::string::npos);
  EXPECT_EQ(run_in_process({"-M", "-cn", "-t", "-1", "-l", kLog}, platform)
                .out.find("No address was found"),
            std::string::npos);
  // The JSON document and the dashboard say it too, on one line; with a
  // database that finds countries they do not.
  struct Shown {
    const char* option;
    const char* note;
  };
  const Shown shown[] = {
      {"-js", "\"note\":\"No address was found in a country database. The report needs -gd"},
      {"-hd",
       "<p class=\"meta note\">No address was found in a country database. The report "
       "needs -gd and a MaxMind-format .mmdb file"}};
  // Each form is run with and without the database. The first run must show the note in the markup
  // of its own format, with the advice after it; the second must not contain its opening words
  // anywhere.
  for (const Shown& s : shown) {
    const auto without = run_in_process({"-M", "-cn", s.option, "-l", kLog}, platform);
    ASSERT_EQ(without.status, 0) << without.err;
    const std::size_t at = without.out.find(s.note);
    ASSERT_NE(at, std::string::npos) << s.option << "\n" << without.out;
    EXPECT_NE(without.out.find("db-ip.com", at), std::string::npos) << s.option;
    const auto with_db = run_in_process({"-M", "-cn", "-gd", kDb, s.option, "-l", kLog}, platform);
    EXPECT_EQ(with_db.out.find("No address was found"), std::string::npos) << s.option;
  }
  // A database that cannot be opened stops the run before anything is read.
  const auto bad = run_in_process({"-M", "-cn", "-gd", kLog, "-l", kLog}, platform);
  // The log serves as the database here: a file that exists and can be read but has the wrong
  // format. The empty output shows that no part of a report was written before the run stopped.
  EXPECT_EQ(bad.status, 255);
  EXPECT_NE(bad.err.find("Couldn't open the country database: "), std::string::npos) << bad.err;
  EXPECT_EQ(bad.out, "");
}

TEST(CountryReport, IsTheSameOnAnyThreadsAndThroughTallyFiles) {
  const std::vector<std::string> report = {"-M", "-cn", "-gd", kDb, "-b"};
  // Works on a copy of the shared options, so each run gets the same reports and adds just its own
  // input.
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = report;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  FakePlatform platform;
  const auto whole = run_in_process(with({"-l", kLog}), platform, "", 1);
  const std::string expected = country_section(whole.out);
  // Guards the comparisons below, which two empty sections would satisfy.
  ASSERT_FALSE(expected.empty());
  // Four threads with segments of one line and of three lines must add up to the result of a
  // single thread.
  for (const std::size_t lines : {std::size_t{1}, std::size_t{3}})
    EXPECT_EQ(country_section(run_in_process(with({"-l", kLog}), platform, "", 4, lines).out),
              expected);
  // The host table goes into the tally files; the countries come from it.
  const std::string dir = make_temp_dir();
  const std::string log = write_temp_file("countries_first.log",
                                          "192.0.2.7 - - [01/Jul/2025:09:00:00 +0000] \"GET / "
                                          "HTTP/1.0\" 200 100\n");
  // The part is counted with neither -cn nor -gd, so the tally file cannot owe its countries to a
  // database. The run that reads it back has to work them out from the hosts.
  ASSERT_EQ(run_in_process({"-M", "-b", "-l", log, "-Tw", dir + "/a.tally"}, platform).status, 0);
  const auto merged = run_in_process(with({"-Tr", dir + "/a.tally", "-l", kLog}), platform);
  ASSERT_EQ(merged.status, 0) << merged.err;
  const std::string section = country_section(merged.out);
  // The tally file adds one request of 100 bytes to the two of 200 in the log, which gives 3 and
  // 300. Its date, 07/01/25, is older than the newest German line and must not replace 07/02/25.
  EXPECT_NE(section.find("3 : 07/02/25 : 300 : Germany (DE)\n"), std::string::npos) << section;
  EXPECT_NE(section.find("Unknown country: 2 (7 bytes)\n"), std::string::npos);
}

TEST(CountryOptions, FitTheGrammar) {
  // The second spelling runs on past the two letters of each option and must mean the same.
  const std::vector<std::vector<std::string_view>> cases = {{"-cn", "-gd", "x.mmdb"},
                                                            {"-cntry", "-gdb", "x.mmdb"}};
  for (const auto& args : cases) {
    RunSettings s;
    ASSERT_EQ(parse_command_line(args, s), ParseResult::kOk);
    EXPECT_TRUE(s.listing_reports[Listing::kCountries]);
    EXPECT_EQ(s.country_db, "x.mmdb");
    // -cn must not be taken for the option that sets concise_report.
    EXPECT_FALSE(s.concise_report == "YES");
  }
  RunSettings s;
  // -gd needs a file name after it, so on its own it is a usage error.
  EXPECT_EQ(parse_command_line({"-gd"}, s), ParseResult::kUsage);
}

}  // namespace
}  // namespace tallyweb

namespace tallyweb {
namespace {

// A combined log of `lines` lines whose hosts and agents are drawn, by a
// fixed sequence, from addresses of the test database's countries, others
// and names, and from agents of browsers, systems, devices and crawlers.
std::string mixed_log(int lines) {
  const char* const hosts[] = {"192.0.2.1",     "192.0.2.77",   "198.51.100.3", "203.0.113.9",
                               "10.4.5.6",      "2001:db8::1",  "2001:db8::2a", "8.8.4.4",
                               "a.example.org", "203.0.113.200"};
  const char* const agents[] = {
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:128.0) Gecko/20100101 Firefox/128.0",
      "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
      "Version/17.5 Safari/605.1.15",
      "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/126.0.0.0 Mobile Safari/537.36",
      "Mozilla/5.0 (iPad; CPU OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
      "Version/17.5 Mobile/15E148 Safari/604.1",
      "Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko; compatible; GPTBot/1.2; "
      "+https://openai.com/gptbot)",
      "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
      "Mozilla/5.0 (compatible; bingbot/2.0; +http://www.bing.com/bingbot.htm)",
      "curl/8.5.0",
      "-",
      "Mozilla/5.0 (X11; Linux x86_64; rv:127.0) Gecko/20100101 Firefox/127.0"};
  std::string log;
  // The start value is fixed, so nothing depends on the clock or on a random source and a failing
  // run can be repeated.
  unsigned state = 12345;
  // The state is captured by reference, so each call moves the sequence on. Its unsigned
  // arithmetic wraps around by definition. The low bits of such a generator repeat after a short
  // period, which is why the result comes from the bits above the sixteenth. n must not be 0.
  auto next = [&state](unsigned n) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % n;
  };
  for (int i = 0; i < lines; ++i) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%02d/Jul/2025:%02d:%02d:00 +0000", 1 + i / 60, (i / 3) % 24,
                  i % 60);
    // About one line in ten is an error, so the listings also have requests to leave out, not just
    // to add up.
    const int status = next(10) == 0 ? 404 : 200;
    log += std::string(hosts[next(10)]) + " - - [" + stamp + "] \"GET /p" +
           std::to_string(next(7)) + ".html HTTP/1.1\" " + std::to_string(status) + " " +
           std::to_string(10 + next(500)) + " \"-\" \"" + agents[next(10)] + "\"\n";
  }
  return log;
}

TEST(WorkedOutListings, MergeExactlyAcrossCutPointsAndThreads) {
  const std::string log = mixed_log(240);
  const std::vector<std::string> reports = {"-Mc", "-br", "-os", "-dv", "-cr",
                                            "-cn", "-gd", kDb,   "-b"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = reports;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  // Takes everything from the browser heading on, which includes the countries, and masks the
  // lines that depend on the clock, since the runs compared do not happen at the same moment.
  auto listings = [](const std::string& report) {
    const std::size_t at = report.find("HTTP Server Browser Statistics");
    return at == std::string::npos ? std::string() : mask_clock_lines(report.substr(at));
  };
  FakePlatform platform;
  const std::string whole_log = write_temp_file("mixed.log", log);
  const auto whole = run_in_process(with({"-l", whole_log}), platform, "", 1);
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::string expected = listings(whole.out);
  // Checks that the expected text really holds countries and crawlers. Otherwise the comparisons
  // below could agree on reports with nothing in them.
  ASSERT_NE(expected.find("Germany (DE)"), std::string::npos);
  ASSERT_NE(expected.find("GPTBot"), std::string::npos);
  // Seven does not divide 240, so besides segments of a single line this also tries a short last
  // one: 34 x 7 = 238 leaves two lines.
  for (const std::size_t lines : {std::size_t{1}, std::size_t{7}})
    EXPECT_EQ(listings(run_in_process(with({"-l", whole_log}), platform, "", 4, lines).out),
              expected)
        << lines;
  // Cut into two parts at several places, each part a tally file, read
  // back in turn.
  const std::string dir = make_temp_dir();
  // The cuts leave parts of 1 and 239 lines, 97 and 143, and 239 and 1. The middle one falls
  // inside 2 July, which has the lines from 60 to 119, so both parts hold requests of the same
  // day.
  for (const std::size_t cut : {std::size_t{1}, std::size_t{97}, std::size_t{239}}) {
    SCOPED_TRACE(cut);
    std::size_t at = 0;
    // Moves to just behind the newline that ends line number cut, so no line is split. The cut
    // must not exceed the number of lines: find would then return npos, and adding 1 would wrap to
    // 0.
    for (std::size_t n = 0; n < cut; ++n) at = log.find('\n', at) + 1;
    const std::string first = write_temp_file("mixed_a.log", log.substr(0, at));
    const std::string second = write_temp_file("mixed_b.log", log.substr(at));
    // The parts are counted on three and on two threads without any of the reports. The same file
    // names serve every round, so both parts must be written before the merge of that round reads
    // them.
    ASSERT_EQ(
        run_in_process({"-Mc", "-b", "-l", first, "-Tw", dir + "/a.tally"}, platform, "", 3).status,
        0);
    ASSERT_EQ(run_in_process({"-Mc", "-b", "-l", second, "-Tw", dir + "/b.tally"}, platform, "", 2)
                  .status,
              0);
    // No log is read here: every number comes from the two tally files, and the reports are asked
    // for at this point for the first time. The result must equal that of the uncut log on one
    // thread.
    const auto merged =
        run_in_process(with({"-Tr", dir + "/a.tally", "-Tr", dir + "/b.tally"}), platform);
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(listings(merged.out), expected);
  }
}

}  // namespace
}  // namespace tallyweb
