#include "app/options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "build_config.h"

namespace tallyweb {
namespace {

ParseResult parse(const std::vector<std::string_view>& args, RunSettings& s) {
  return parse_command_line(args, s);
}

// Each argument list with the settings it must produce; `check` looks only
// at the fields the case is about.
struct OptionCase {
  std::vector<std::string_view> args;
  std::function<void(const RunSettings&)> check;
};

TEST(Options, EachOptionSetsItsField) {
  const OptionCase cases[] = {
      {{"-a"}, [](const RunSettings& s) { EXPECT_TRUE(s.all_reports); }},
      {{"-f"}, [](const RunSettings& s) { EXPECT_EQ(s.full_sort, "FULLADDR"); }},
      {{"-fa"}, [](const RunSettings& s) { EXPECT_EQ(s.full_sort, "FULLACCESS"); }},
      {{"-fd"}, [](const RunSettings& s) { EXPECT_EQ(s.full_sort, "FULLDATE"); }},
      {{"-fb"},
       [](const RunSettings& s) {
         EXPECT_EQ(s.full_sort, "FULLBYTES");
         EXPECT_TRUE(s.byte_statistics);
       }},
      {{"-c"}, [](const RunSettings& s) { EXPECT_EQ(s.concise_report, "YES"); }},
      {{"-m"}, [](const RunSettings& s) { EXPECT_EQ(s.monthly_report, "YES"); }},
      {{"-w"}, [](const RunSettings& s) { EXPECT_EQ(s.weekly_report, "YES"); }},
      {{"-d"},
       [](const RunSettings& s) {
         EXPECT_EQ(s.daily_report, "YES");
         EXPECT_EQ(s.daily_summary_report, "NONE");
       }},
      {{"-h"},
       [](const RunSettings& s) {
         EXPECT_EQ(s.hourly_report, "YES");
         EXPECT_EQ(s.hourly_summary_report, "NONE");
       }},
      {{"-ds"},
       [](const RunSettings& s) {
         EXPECT_EQ(s.daily_summary_report, "YES");
         EXPECT_EQ(s.daily_report, "NONE");
       }},
      {{"-hs"}, [](const RunSettings& s) { EXPECT_EQ(s.hourly_summary_report, "YES"); }},
      {{"-C"}, [](const RunSettings& s) { EXPECT_EQ(s.server_type, "CERN"); }},
      {{"-P"}, [](const RunSettings& s) { EXPECT_EQ(s.server_type, "PLEXUS"); }},
      {{"-G"}, [](const RunSettings& s) { EXPECT_EQ(s.server_type, "GN"); }},
      {{"-A"}, [](const RunSettings& s) { EXPECT_EQ(s.server_type, "MAC"); }},
      {{"-O"}, [](const RunSettings& s) { EXPECT_EQ(s.server_type, "GOPHER"); }},
      {{"-M"},
       [](const RunSettings& s) {
         EXPECT_TRUE(s.common_format);
         EXPECT_EQ(s.server_type, "NCSA");
       }},
      {{"-r"}, [](const RunSettings& s) { EXPECT_EQ(s.request_sort, "REQUEST"); }},
      {{"-ra"}, [](const RunSettings& s) { EXPECT_EQ(s.request_sort, "REQACCESS"); }},
      {{"-rd"}, [](const RunSettings& s) { EXPECT_EQ(s.request_sort, "REQDATE"); }},
      {{"-rb"},
       [](const RunSettings& s) {
         EXPECT_EQ(s.request_sort, "REQBYTES");
         EXPECT_TRUE(s.byte_statistics);
       }},
      {{"-rf"},
       [](const RunSettings& s) {
         EXPECT_EQ(s.request_sort, "REQFILE");
         EXPECT_TRUE(s.byte_statistics);
       }},
      {{"-dn"}, [](const RunSettings& s) { EXPECT_EQ(s.domain_sort, "DOMAIN"); }},
      {{"-da"}, [](const RunSettings& s) { EXPECT_EQ(s.domain_sort, "DOMACCESS"); }},
      {{"-dd"}, [](const RunSettings& s) { EXPECT_EQ(s.domain_sort, "DOMDATE"); }},
      {{"-db"},
       [](const RunSettings& s) {
         EXPECT_EQ(s.domain_sort, "DOMBYTES");
         EXPECT_TRUE(s.byte_statistics);
       }},
      {{"-du"},
       [](const RunSettings& s) {
         EXPECT_EQ(s.domain_sort, "DOMUNIQ");
         EXPECT_FALSE(s.byte_statistics);
       }},
      {{"-dt"}, [](const RunSettings& s) { EXPECT_EQ(s.tree_report, "YES"); }},
      {{"-dl", "3"}, [](const RunSettings& s) { EXPECT_EQ(s.domain_levels, 3); }},
      {{"-ss", "a.com"}, [](const RunSettings& s) { EXPECT_EQ(s.skip_addresses, "a.com"); }},
      {{"-sa", "b.com"}, [](const RunSettings& s) { EXPECT_EQ(s.only_addresses, "b.com"); }},
      {{"-sp", "*.gif"}, [](const RunSettings& s) { EXPECT_EQ(s.skip_requests, "*.gif"); }},
      {{"-sr", "/x*"}, [](const RunSettings& s) { EXPECT_EQ(s.only_requests, "/x*"); }},
      {{"-sd", "12/25/95"}, [](const RunSettings& s) { EXPECT_EQ(s.date_selection, "12/25/95"); }},
      {{"-sh", "9-17"}, [](const RunSettings& s) { EXPECT_EQ(s.hour_selection, "9-17"); }},
      {{"-sw", "Mon-Fri"}, [](const RunSettings& s) { EXPECT_EQ(s.day_selection, "Mon-Fri"); }},
      {{"-i"}, [](const RunSettings& s) { EXPECT_TRUE(s.use_stdin); }},
      {{"-p"}, [](const RunSettings& s) { EXPECT_TRUE(s.progress_meter); }},
      {{"-ip"}, [](const RunSettings& s) { EXPECT_EQ(s.lookup_addresses, "YES"); }},
      {{"-ht"}, [](const RunSettings& s) { EXPECT_TRUE(s.html_output); }},
      {{"-b"}, [](const RunSettings& s) { EXPECT_TRUE(s.byte_statistics); }},
      {{"-e"}, [](const RunSettings& s) { EXPECT_EQ(s.error_report, "YES"); }},
      {{"-dr"}, [](const RunSettings& s) { EXPECT_EQ(s.root_directory, "<nodir>"); }},
      {{"-dr", "/srv/www"}, [](const RunSettings& s) { EXPECT_EQ(s.root_directory, "/srv/www"); }},
      {{"-l", "x.log"},
       [](const RunSettings& s) { EXPECT_EQ(s.log_paths, std::vector<std::string>{"x.log"}); }},
      {{"-df", "codes"},
       [](const RunSettings& s) {
         ASSERT_TRUE(s.domain_code_file.has_value());
         EXPECT_EQ(*s.domain_code_file, "codes");
       }},
      {{"-t", "20"}, [](const RunSettings& s) { EXPECT_EQ(s.top_lines, 20); }},
      {{"-Tw", "-out.tally"},
       [](const RunSettings& s) {
         ASSERT_TRUE(s.tally_write.has_value());
         EXPECT_EQ(*s.tally_write, "-out.tally");
         EXPECT_FALSE(s.log_given);
       }},
      {{"-Tr", "a", "-Trx", "b", "-Tr", "a"},
       [](const RunSettings& s) {
         EXPECT_EQ(s.tally_reads, (std::vector<std::string>{"a", "b", "a"}));
         EXPECT_FALSE(s.tally_write.has_value());
       }},
      {{"-l", "x.log", "-Tr", "t"}, [](const RunSettings& s) { EXPECT_TRUE(s.log_given); }},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.args.front());
    RunSettings s;
    ASSERT_EQ(parse(c.args, s), ParseResult::kOk);
    c.check(s);
  }
}

TEST(Options, DefaultsWithoutArguments) {
  RunSettings s;
  ASSERT_EQ(parse({}, s), ParseResult::kOk);
  EXPECT_EQ(s.server_type, "NCSA");
  EXPECT_EQ(s.log_paths, std::vector<std::string>{"/os2httpd/logs/access_log"});
  EXPECT_EQ(s.root_directory, "/usr/local/www");
  EXPECT_EQ(s.error_report, "NONE");
  EXPECT_EQ(s.full_sort, "NONE");
  EXPECT_EQ(s.date_selection, "ALLDATES");
  EXPECT_EQ(s.hour_selection, "ALLHOURS");
  EXPECT_EQ(s.day_selection, "ALLDAYS");
  EXPECT_EQ(s.lookup_addresses, "NO");
  EXPECT_FALSE(s.domain_code_file.has_value());
  EXPECT_EQ(s.top_lines, 0);
  EXPECT_EQ(s.domain_levels, 1);
}

TEST(Options, ArgumentsThatPrintTheUsageText) {
  const std::vector<std::vector<std::string_view>> cases = {
      {"-cm"},          // options cannot be combined
      {"-tq"},          // one-letter options fit only two characters
      {"-z"},           // asks for the usage text
      {"-x"},           // not an option
      {"-"},            // a bare dash
      {""},             // does not begin with '-'
      {"report"},       // does not begin with '-'
      {"-m", "extra"},  // -m takes no argument
      {"-c", "-Z"},     // letters are case-sensitive
      {"-a", "-fX"},    // no two-letter option fX
      {"-mo"},          // -m is one letter only
      {"-S"},           // unknown upper-case letter
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.back());
    RunSettings s;
    EXPECT_EQ(parse(args, s), ParseResult::kUsage);
  }
}

TEST(Options, TwoLetterOptionsIgnoreCharactersAfterTheThird) {
  RunSettings s;
  ASSERT_EQ(parse({"-html", "-dtree", "-ipx", "-fbytes", "-sdx", "1/2/3"}, s), ParseResult::kOk);
  EXPECT_TRUE(s.html_output);
  EXPECT_EQ(s.tree_report, "YES");
  EXPECT_EQ(s.lookup_addresses, "YES");
  EXPECT_EQ(s.full_sort, "FULLBYTES");
  EXPECT_EQ(s.date_selection, "1/2/3");
  // -hts is -ht, not -h or -hs.
  RunSettings t;
  ASSERT_EQ(parse({"-hts"}, t), ParseResult::kOk);
  EXPECT_TRUE(t.html_output);
  EXPECT_EQ(t.hourly_report, "NONE");
  EXPECT_EQ(t.hourly_summary_report, "NONE");
}

// -hd and -js fit the grammar like the other two-letter options, catch no
// argument an existing option takes, and the later of the two counts.
TEST(Options, DashboardAndJsonOutputs) {
  struct Case {
    std::vector<std::string_view> args;
    bool dashboard, json, html, hourly_summary;
  };
  const Case cases[] = {
      {{"-hd"}, true, false, false, false},        {{"-hdash"}, true, false, false, false},
      {{"-js"}, false, true, false, false},        {{"-json"}, false, true, false, false},
      {{"-hd", "-js"}, false, true, false, false}, {{"-js", "-hd"}, true, false, false, false},
      {{"-ht", "-hd"}, true, false, true, false},  {{"-hs"}, false, false, false, true},
      {{"-hsd"}, false, false, false, true},       {{"-html"}, false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    RunSettings s;
    ASSERT_EQ(parse(c.args, s), ParseResult::kOk);
    EXPECT_EQ(s.dashboard_output, c.dashboard);
    EXPECT_EQ(s.json_output, c.json);
    EXPECT_EQ(s.html_output, c.html);
    EXPECT_EQ(s.hourly_summary_report, c.hourly_summary ? "YES" : "NONE");
  }
  for (std::string_view bad : {"-j", "-hx", "-jd"}) {
    RunSettings s;
    EXPECT_EQ(parse({bad}, s), ParseResult::kUsage) << bad;
  }
}

TEST(Options, LaterOptionsOverrideButFlagsStaySet) {
  RunSettings a;
  ASSERT_EQ(parse({"-f", "-fb"}, a), ParseResult::kOk);
  EXPECT_EQ(a.full_sort, "FULLBYTES");
  EXPECT_TRUE(a.byte_statistics);

  RunSettings b;
  ASSERT_EQ(parse({"-fb", "-f"}, b), ParseResult::kOk);
  EXPECT_EQ(b.full_sort, "FULLADDR");
  EXPECT_TRUE(b.byte_statistics);

  RunSettings c;
  ASSERT_EQ(parse({"-C", "-N"}, c), ParseResult::kOk);
  EXPECT_EQ(c.server_type, "NCSA");

  RunSettings d;
  // Every -l names a log, in the order given; the default is gone.
  ASSERT_EQ(parse({"-l", "first.log", "-M", "-l", "second.log", "-l", "first.log"}, d),
            ParseResult::kOk);
  EXPECT_EQ(d.log_paths, (std::vector<std::string>{"first.log", "second.log", "first.log"}));
}

TEST(Options, ErrorReportArgumentIsOptional) {
  struct Case {
    std::vector<std::string_view> args;
    std::string_view error_report;
    bool bytes;
  };
  const Case cases[] = {
      {{"-e", "-b"}, "YES", true},  // -b is an option, not a file name
      {{"-e", "errors.txt", "-b"}, "errors.txt", true},
      {{"-e", "YES"}, "YES", false},
      {{"-e", "-b", "-e", "NONE"}, "NONE", true},  // NONE turns it off again
      {{"-e"}, "YES", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size());
    RunSettings s;
    ASSERT_EQ(parse(c.args, s), ParseResult::kOk);
    EXPECT_EQ(s.error_report, c.error_report);
    EXPECT_EQ(s.byte_statistics, c.bytes);
  }
}

TEST(Options, RootDirectoryArgumentIsOptional) {
  RunSettings last;
  ASSERT_EQ(parse({"-b", "-dr"}, last), ParseResult::kOk);
  EXPECT_EQ(last.root_directory, "<nodir>");

  RunSettings before_option;
  ASSERT_EQ(parse({"-dr", "-M"}, before_option), ParseResult::kOk);
  EXPECT_EQ(before_option.root_directory, "<nodir>");
  EXPECT_TRUE(before_option.common_format);
}

TEST(Options, RequiredArgumentIsTheNextArgumentWhateverItLooksLike) {
  RunSettings s;
  ASSERT_EQ(parse({"-sh", "-5", "-l", "-odd-name", "-ss", "-m"}, s), ParseResult::kOk);
  EXPECT_EQ(s.hour_selection, "-5");
  EXPECT_EQ(s.log_paths, std::vector<std::string>{"-odd-name"});
  EXPECT_EQ(s.skip_addresses, "-m");
  EXPECT_EQ(s.monthly_report, "NONE");
}

TEST(Options, OptionNeedingAnArgumentStandingLastIsAUsageError) {
  for (std::string_view option :
       {"-dl", "-ss", "-sa", "-sp", "-sr", "-sd", "-sh", "-sw", "-l", "-df", "-t"}) {
    SCOPED_TRACE(option);
    RunSettings s;
    EXPECT_EQ(parse({"-m", option}, s), ParseResult::kUsage);
  }
}

TEST(Options, ArgumentsAreKeptAtFullLength) {
  const std::string long_pattern(300, 'a');
  const std::string long_path = "/" + std::string(200, 'd') + "/access_log";
  RunSettings s;
  ASSERT_EQ(parse({"-ss", long_pattern, "-l", long_path, "-e", long_path, "-dr", long_path}, s),
            ParseResult::kOk);
  EXPECT_EQ(s.skip_addresses, long_pattern);
  EXPECT_EQ(s.log_paths, std::vector<std::string>{long_path});
  EXPECT_EQ(s.error_report, long_path);
  EXPECT_EQ(s.root_directory, long_path);
}

TEST(Options, NumberArguments) {
  struct Case {
    std::string_view text;
    int value;
  };
  const Case cases[] = {
      {"5", 5},
      {"  7", 7},
      {"\t+8", 8},
      {"-2", -2},
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {"- 3", 0},
      {"2147483647", INT_MAX},
      {"99999999999999999999", INT_MAX},
      {"-99999999999999999999", INT_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_int_argument(c.text), c.value);
  }
  RunSettings s;
  ASSERT_EQ(parse({"-t", "0", "-dl", "x"}, s), ParseResult::kOk);
  EXPECT_EQ(s.top_lines, 0);
  EXPECT_EQ(s.domain_levels, 0);  // raised to 1 later, at set-up
}

TEST(Options, AllReportsCompletion) {
  // -a -f and -f -a: the full report keeps the address order wherever -a is.
  for (const std::vector<std::string_view>& args :
       {std::vector<std::string_view>{"-a", "-f"}, std::vector<std::string_view>{"-f", "-a"}}) {
    SCOPED_TRACE(args.front());
    RunSettings s;
    ASSERT_EQ(parse(args, s), ParseResult::kOk);
    complete_all_reports(s);
    EXPECT_EQ(s.full_sort, "FULLADDR");
    EXPECT_EQ(s.request_sort, "REQACCESS");
    EXPECT_EQ(s.domain_sort, "DOMACCESS");
    for (const std::string* report :
         {&s.monthly_report, &s.weekly_report, &s.daily_summary_report, &s.daily_report,
          &s.hourly_summary_report, &s.hourly_report, &s.tree_report})
      EXPECT_EQ(*report, "YES");
    EXPECT_EQ(s.concise_report, "NONE");
    EXPECT_EQ(s.error_report, "NONE");
  }

  RunSettings keys;
  ASSERT_EQ(parse({"-rf", "-du", "-a"}, keys), ParseResult::kOk);
  complete_all_reports(keys);
  EXPECT_EQ(keys.full_sort, "FULLACCESS");
  EXPECT_EQ(keys.request_sort, "REQFILE");
  EXPECT_EQ(keys.domain_sort, "DOMUNIQ");

  // Without -a nothing is completed.
  RunSettings none;
  complete_all_reports(none);
  EXPECT_EQ(none.monthly_report, "NONE");
  EXPECT_EQ(none.full_sort, "NONE");
}

// A document for other tools without a report option holds every report
// the format allows, as with -a; any report option keeps the choice as it
// is, and the text and HTML reports are never completed.
TEST(Options, DocumentsWithoutAReportOptionHoldEveryReport) {
  struct Case {
    std::vector<std::string_view> args;
    bool all;
  };
  const Case cases[] = {
      {{"-js"}, true},
      {{"-hd"}, true},
      {{"-sq", "x.db"}, true},
      {{"-Mc", "-js", "-b", "-t", "10"}, true},
      {{"-hd", "-e", "bad.log"}, true},  // an error log file is not a report
      {{"-js", "-dl", "2", "-sd", "today"}, true},
      {{"-js", "-c"}, false},
      {{"-js", "-e"}, false},  // the error report
      {{"-hd", "-fa"}, false},
      {{"-hd", "-rr"}, false},
      {{"-sq", "x.db", "-m"}, false},
      {{"-hd", "-dt"}, false},
      {{}, false},
      {{"-ht"}, false},
      {{"-b", "-t", "5"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    RunSettings s;
    ASSERT_EQ(parse(c.args, s), ParseResult::kOk);
    complete_all_reports(s);
    EXPECT_EQ(s.weekly_report == "YES", c.all);
    EXPECT_EQ(s.hourly_report == "YES", c.all);
    EXPECT_EQ(s.request_sort == "REQACCESS", c.all);
    if (c.all) {
      EXPECT_EQ(s.listing_reports[Listing::kReferrers], s.combined_format);
      EXPECT_EQ(s.concise_report, "NONE");
    }
  }
}

// -sq takes the next argument as its file, also when written longer, and
// catches no argument of the other -s options.
TEST(Options, SqliteDatabaseOption) {
  for (std::string_view name : {"-sq", "-sqlite"}) {
    RunSettings s;
    ASSERT_EQ(parse({name, "-site.db"}, s), ParseResult::kOk) << name;
    EXPECT_EQ(s.sqlite_file, "-site.db");
  }
  RunSettings others;
  ASSERT_EQ(parse({"-sc", "-sd", "today", "-ss", "a", "-sa", "b", "-sp", "c", "-sr", "d", "-sh",
                   "9-17", "-sw", "sat"},
                  others),
            ParseResult::kOk);
  EXPECT_FALSE(others.sqlite_file.has_value());
  EXPECT_TRUE(others.listing_reports[Listing::kStatuses]);
  EXPECT_EQ(others.date_selection, "today");
  RunSettings missing;
  EXPECT_EQ(parse({"-sq"}, missing), ParseResult::kUsage);
}

TEST(Options, RemoveWhiteSpace) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"to day", "today"},
      {" \t*.gif,\n*.jpg\r\v\f ", "*.gif,*.jpg"},
      {"   ", ""},
      {"plain", "plain"},
  };
  for (const Case& c : cases) {
    std::string text(c.in);
    remove_white_space(text);
    EXPECT_EQ(text, c.out);
  }
}

// tests/golden/usage.txt holds the usage text once; the manual check reads
// its options from there too. Its docs line names the configured link.
TEST(Options, UsageTextIsExact) {
  std::ifstream golden(std::string(TALLYWEB_SOURCE_DIR) + "/tests/golden/usage.txt");
  std::stringstream text;
  text << golden.rdbuf();
  std::string expected = text.str();
  const std::string placeholder = "@TALLYWEB_DOCUMENTATION_LINK@";
  const std::size_t at = expected.find(placeholder);
  ASSERT_NE(at, std::string::npos);
  expected.replace(at, placeholder.size(), config::kDocumentationLink);
  EXPECT_EQ(usage_text(), expected);
}

// Every argument the parser takes as an option (a dash and one or two
// letters; a longer one is the same option as its first three characters)
// has its line in --help, which starts with the option, and no line of the
// help is wider than the report's 79 columns.
TEST(Options, HelpHasALineForEveryOptionTheParserTakes) {
  const std::string help = help_text();
  std::vector<std::string> taken;
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::vector<std::string> candidates;
  for (char a : letters) {
    candidates.push_back(std::string("-") + a);
    for (char b : letters) candidates.push_back(std::string("-") + a + b);
  }
  for (const std::string& option : candidates) {
    RunSettings alone, with_value;
    if (parse({option}, alone) == ParseResult::kOk ||
        parse({option, "1"}, with_value) == ParseResult::kOk)
      taken.push_back(option);
  }
  // The options of the usage text and those added beside them.
  for (const char* known : {"-a",  "-C",  "-M",  "-Mc", "-rr", "-ua", "-sc", "-hd", "-js", "-Tw",
                            "-Tr", "-Ts", "-Tp", "-Tk", "-dl", "-e",  "-dr", "-l",  "-t",  "-ip"})
    EXPECT_NE(std::find(taken.begin(), taken.end(), known), taken.end()) << known;
  for (const std::string& option : taken) {
    const bool has_line = help.find("\n  " + option + " ") != std::string::npos ||
                          help.find("\n  " + option + "\n") != std::string::npos;
    EXPECT_TRUE(has_line) << option << " has no line in --help";
  }
  for (const char* other : {"--help", "--version", "-z"})
    EXPECT_NE(help.find(std::string("\n  ") + other + " "), std::string::npos) << other;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
  EXPECT_TRUE(help.ends_with(std::string("docs: ") + config::kDocumentationLink + "\n"));
}

}  // namespace
}  // namespace tallyweb
