/*
 * Compiles Apache and nginx log format strings into a FormatPlan and reads log lines through it,
 * checking which lines are accepted and what lands in LogFields. A format has to compile before a
 * line can be read, so a test either goes through the compiled helper or takes a ready plan from
 * preset_plan. One plan serves many lines, and the outcome of a line sits in the LogFields its
 * caller passes in. A false return from read_log_fields means the line was refused, and fields are
 * compared after a true one. The last test runs the presets beside parse_combined_line to hold
 * both readers to the same answers.
 */
#include "parse/log_format.h"

#include <gtest/gtest.h>

#include <string>

#include "parse/combined_format.h"
#include "parse/format_presets.h"
#include "parse/format_test_support.h"

namespace tallyweb {
namespace {

// Uses EXPECT and not ASSERT because gtest's fatal assertions work only in functions returning
// void. A format that fails to compile is therefore reported with its error text, but the plan is
// still returned and the calling test goes on with it.
FormatPlan compiled(FormatSyntax syntax, std::string_view format) {
  FormatPlan plan;
  std::string error;
  EXPECT_TRUE(compile_log_format(syntax, format, plan, &error)) << format << ": " << error;
  return plan;
}

TEST(LogFormatCompiler, ErrorsNameTheDirectiveAndItsPosition) {
  struct Case {
    FormatSyntax syntax;
    std::string_view format;
    std::string_view error;
  };
  // Positions are zero-based offsets of the character that starts the directive, not of the letter
  // at fault. In "$remote_addr $nosuch" the first variable takes offsets 0 to 11 and the blank 12,
  // so the bad one is at 13. Two fields that touch are an error because nothing marks where the
  // first ends, and the position given is that of the second: 2 for "%h%u", 5 for
  // "$host$request_uri".
  const Case cases[] = {
      {FormatSyntax::kApache, "%h %Z %u", "unknown directive %Z at position 3"},
      {FormatSyntax::kApache, "%h %{Referer}Q", "unknown directive %{Referer}Q at position 3"},
      {FormatSyntax::kApache, "%h %{%Q}t", "unknown directive %{%Q}t at position 3"},
      {FormatSyntax::kApache, "%h %{min}T", "unknown directive %{min}T at position 3"},
      {FormatSyntax::kApache, "%h %i", "unknown directive %i at position 3"},
      {FormatSyntax::kApache, "%h %{Referer", "unclosed %{ of the directive at position 3"},
      {FormatSyntax::kApache, "%h %", "directive without a letter at position 3"},
      {FormatSyntax::kApache, "%h%u",
       "directive %u at position 2 follows another field with nothing between them"},
      {FormatSyntax::kApache, "", "empty format"},
      {FormatSyntax::kNginx, "$remote_addr $nosuch", "unknown variable $nosuch at position 13"},
      {FormatSyntax::kNginx, "$remote_addr ${status", "unclosed ${ of the variable at position 13"},
      {FormatSyntax::kNginx, "cost $ 5", "'$' without a variable name at position 5"},
      {FormatSyntax::kNginx, "$host$request_uri",
       "variable $request_uri at position 5 follows another field with nothing between them"},
  };
  for (const Case& c : cases) {
    // Plan and error are new for each row, so a message left by the row before cannot satisfy the
    // comparison.
    FormatPlan plan;
    std::string error;
    EXPECT_FALSE(compile_log_format(c.syntax, c.format, plan, &error)) << c.format;
    // The whole message is compared, so rewording an error in the compiler means changing this
    // table too.
    EXPECT_EQ(error, c.error) << c.format;
  }
}

TEST(LogFormatCompiler, TheEscapedAndThePlainFormStringCompileAlike) {
  // The raw string holds a backslash before each quote and a backslash and a t for the tab, as the
  // format would stand in a server's configuration. The plain one holds the quote and tab
  // characters themselves.
  const FormatPlan escaped = compiled(FormatSyntax::kApache, R"(%h \"%r\" %>s\t%%)");
  const FormatPlan plain = compiled(FormatSyntax::kApache, "%h \"%r\" %>s\t%%");
  EXPECT_EQ(escaped.text, plain.text);
  // Only the number of steps is compared, not what they contain; the read below then exercises the
  // escaped plan.
  ASSERT_EQ(escaped.steps.size(), plain.steps.size());
  LogFields f;
  // The doubled percent sign in the format matches a single one in the line, and the newline at
  // the end of the line is accepted though the format does not mention it.
  EXPECT_TRUE(read_log_fields(escaped, "h \"GET / HTTP/1.0\" 200\t%\n", f));
  EXPECT_EQ(f.path, "/");
}

// One directive or variable at a time, on a line as the server writes it:
// the field it fills.
TEST(LogFormatReader, EachDirectiveFillsItsField) {
  using Get = std::string_view (*)(const LogFields&);
  struct Case {
    FormatSyntax syntax;
    std::string_view format;
    std::string_view line;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    Get get;
    std::string_view want;
  };
  const auto A = FormatSyntax::kApache;
  const auto N = FormatSyntax::kNginx;
  // The literal x after many directives gives the field an end to be found: "${remote_user}x" on
  // "bobx" yields "bob". Some rows pin choices between directives. "%I %O" takes bytes from the
  // second number, 2326, but "%b %O" keeps the 2048 of %b. "%U%q" may touch because the query
  // brings its own question mark, which then stays in the field as "?x=1"; with a literal question
  // mark in the format the field is "x=1". Forwarded and upstream lists contain blanks, so those
  // fields must not end at the first one.
  const Case cases[] = {
      {A, "%h x", "192.0.2.1 x", [](const LogFields& f) { return f.client; }, "192.0.2.1"},
      {A, "%a x", "2001:db8::1 x", [](const LogFields& f) { return f.client; }, "2001:db8::1"},
      {A, "%{c}a x", "192.0.2.1 x", [](const LogFields& f) { return f.client; }, "192.0.2.1"},
      {A, "%A x", "10.0.0.1 x", [](const LogFields& f) { return f.server_address; }, "10.0.0.1"},
      {A, "%l x", "- x", [](const LogFields& f) { return f.ident; }, "-"},
      {A, "%u x", "frank x", [](const LogFields& f) { return f.user; }, "frank"},
      {A, "%t x", "[10/Oct/2000:13:55:36 -0700] x", [](const LogFields& f) { return f.time; },
       "10/Oct/2000:13:55:36 -0700"},
      {A, "%{sec}t x", "971186136 x", [](const LogFields& f) { return f.time; }, "971186136"},
      {A, "%{msec}t x", "971186136123 x", [](const LogFields& f) { return f.time; },
       "971186136123"},
      {A, "%{end:usec}t x", "971186136123456 x", [](const LogFields& f) { return f.time; },
       "971186136123456"},
      {A, "[%{%d/%b/%Y %T}t] x", "[10/Oct/2000 13:55:36] x",
       [](const LogFields& f) { return f.time; }, "10/Oct/2000 13:55:36"},
      {A, "\"%r\"", "\"GET /a?b=1 HTTP/1.1\"", [](const LogFields& f) { return f.request; },
       "GET /a?b=1 HTTP/1.1"},
      {A, "\"%r\"", "\"GET /a?b=1 HTTP/1.1\"", [](const LogFields& f) { return f.path; }, "/a?b=1"},
      {A, "%m %U%q %H", "PUT /up?x=1 HTTP/1.1", [](const LogFields& f) { return f.query; }, "?x=1"},
      {A, "%m %U%q %H", "PUT /up HTTP/1.1", [](const LogFields& f) { return f.path; }, "/up"},
      {A, "%U%q", "/up?x=1", [](const LogFields& f) { return f.path; }, "/up"},
      {A, "%m %U?%q %H", "PUT /up?x=1 HTTP/1.1", [](const LogFields& f) { return f.path; }, "/up"},
      {A, "%m %U?%q %H", "PUT /up?x=1 HTTP/1.1", [](const LogFields& f) { return f.query; }, "x=1"},
      {A, "%m %U %H", "GET /up HTTP/1.1", [](const LogFields& f) { return f.protocol; },
       "HTTP/1.1"},
      {A, "%s x", "404 x", [](const LogFields& f) { return f.status; }, "404"},
      {A, "%>s x", "301 x", [](const LogFields& f) { return f.status; }, "301"},
      {A, "%<s x", "200 x", [](const LogFields& f) { return f.status; }, "200"},
      {A, "%b x", "- x", [](const LogFields& f) { return f.bytes; }, "-"},
      {A, "%B x", "0 x", [](const LogFields& f) { return f.bytes; }, "0"},
      {A, "%I %O x", "310 2326 x", [](const LogFields& f) { return f.bytes; }, "2326"},
      {A, "%b %O x", "2048 2326 x", [](const LogFields& f) { return f.bytes; }, "2048"},
      {A, "%v x", "www.example.com x", [](const LogFields& f) { return f.vhost; },
       "www.example.com"},
      {A, "%V x", "example.com x", [](const LogFields& f) { return f.vhost; }, "example.com"},
      {A, "%v:%p x", "example.com:443 x", [](const LogFields& f) { return f.port; }, "443"},
      {A, "%{canonical}p x", "80 x", [](const LogFields& f) { return f.port; }, "80"},
      {A, "%D x", "1234 x", [](const LogFields& f) { return f.duration; }, "1234"},
      {A, "%T x", "2 x", [](const LogFields& f) { return f.duration; }, "2"},
      {A, "%{ms}T x", "1500 x", [](const LogFields& f) { return f.duration; }, "1500"},
      {A, "\"%{Referer}i\"", "\"http://a/\"", [](const LogFields& f) { return f.referrer; },
       "http://a/"},
      {A, "\"%{user-agent}i\"", "\"curl/8\"", [](const LogFields& f) { return f.agent; }, "curl/8"},
      {A, "%{X-Forwarded-For}i x", "203.0.113.1, 198.51.100.2 x",
       [](const LogFields& f) { return f.forwarded_for; }, "203.0.113.1, 198.51.100.2"},
      {A, "%{Host}i x", "example.org x", [](const LogFields& f) { return f.vhost; }, "example.org"},
      {A, "%400,501{User-agent}i x", "- x", [](const LogFields& f) { return f.agent; }, "-"},
      {A, "%!200{Referer}i x", "r x", [](const LogFields& f) { return f.referrer; }, "r"},
      {A, "%{UNIQUE_ID}e %{c}C %{n}n %{o}o %f %k %L %P %R %X %{x}^ti %h",
       "e c n o /f 0 L 12 handler + t h", [](const LogFields& f) { return f.client; }, "h"},
      {A, "100%% %h", "100% h", [](const LogFields& f) { return f.client; }, "h"},
      {N, "$remote_addr x", "192.0.2.1 x", [](const LogFields& f) { return f.client; },
       "192.0.2.1"},
      {N, "${remote_user}x", "bobx", [](const LogFields& f) { return f.user; }, "bob"},
      {N, "$time_local x", "10/Oct/2000:13:55:36 -0700 x",
       [](const LogFields& f) { return f.time; }, "10/Oct/2000:13:55:36 -0700"},
      {N, "$time_iso8601 x", "2000-10-10T13:55:36-07:00 x",
       [](const LogFields& f) { return f.time; }, "2000-10-10T13:55:36-07:00"},
      {N, "$msec x", "971186136.123 x", [](const LogFields& f) { return f.time; }, "971186136.123"},
      {N, "$request_method $request_uri $server_protocol", "DELETE /a?b HTTP/2.0",
       [](const LogFields& f) { return f.path; }, "/a?b"},
      {N, "$uri?$args x", "/a?b=2 x", [](const LogFields& f) { return f.query; }, "b=2"},
      {N, "$status $body_bytes_sent", "503 0", [](const LogFields& f) { return f.bytes; }, "0"},
      {N, "$bytes_sent x", "612 x", [](const LogFields& f) { return f.bytes; }, "612"},
      {N, "$host $server_port", "example.com 8443", [](const LogFields& f) { return f.port; },
       "8443"},
      {N, "$server_name x", "example.com x", [](const LogFields& f) { return f.vhost; },
       "example.com"},
      {N, "$request_time x", "0.005 x", [](const LogFields& f) { return f.duration; }, "0.005"},
      {N, "$upstream_response_time x", "0.004, 0.002 : 0.001 x",
       [](const LogFields& f) { return f.upstream_duration; }, "0.004, 0.002 : 0.001"},
      {N, "$upstream_response_time x", "- x",
       [](const LogFields& f) { return f.upstream_duration; }, "-"},
      {N, "$http_x_forwarded_for x", "203.0.113.1, 198.51.100.2 x",
       [](const LogFields& f) { return f.forwarded_for; }, "203.0.113.1, 198.51.100.2"},
      {N, "\"$http_referer\" \"$http_user_agent\"", "\"-\" \"Mozilla/5.0 (X11)\"",
       [](const LogFields& f) { return f.agent; }, "Mozilla/5.0 (X11)"},
      {N, "$scheme $http_accept $cookie_id $arg_q $sent_http_etag $upstream_addr $remote_addr",
       "https */* 42 x \"e\" 10.0.0.1:80, 10.0.0.2:80 h",
       [](const LogFields& f) { return f.client; }, "h"},
  };
  for (const Case& c : cases) {
    const FormatPlan plan = compiled(c.syntax, c.format);
    // Starts empty for each row, so a field the plan fails to fill cannot pass with the value of
    // an earlier row.
    LogFields f;
    // Fatal, since the getter below has nothing meaningful to return for a refused line. A row
    // checks one field only; the long rows that end in client show that the directives before it
    // were passed over to the right place.
    ASSERT_TRUE(read_log_fields(plan, c.line, f)) << c.format << " | " << c.line;
    EXPECT_EQ(c.get(f), c.want) << c.format << " | " << c.line;
  }
}

TEST(LogFormatReader, TimeTakenCarriesItsUnit) {
  struct Case {
    FormatSyntax syntax;
    std::string_view format, line;
    std::int64_t micros;
  };
  // The same digits mean different times by directive: "15" is 15000 microseconds under %{ms}T and
  // 15 under %{us}T, while "2" under %T is whole seconds, hence 2000000. The nginx time is seconds
  // with a fraction, so "0.125" gives 125000.
  const Case cases[] = {
      {FormatSyntax::kApache, "%D", "1234", 1234},
      {FormatSyntax::kApache, "%T", "2", 2000000},
      {FormatSyntax::kApache, "%{ms}T", "15", 15000},
      {FormatSyntax::kApache, "%{us}T", "15", 15},
      {FormatSyntax::kNginx, "$request_time", "0.125", 125000},
  };
  for (const Case& c : cases) {
    LogFields f;
    // The plan is a temporary that is gone when this statement ends, yet duration and its unit are
    // used on the next line. This works only as long as LogFields keeps nothing that points into
    // the plan.
    ASSERT_TRUE(read_log_fields(compiled(c.syntax, c.format), c.line, f)) << c.format;
    EXPECT_EQ(duration_micros(f.duration, f.duration_unit), c.micros) << c.format;
  }
}

// nginx's two timing fields: the request's time is the time taken, the
// upstream's (a list when several servers answered) must read as times.
TEST(LogFormatReader, NginxTimingFields) {
  const FormatPlan& plan = *preset_plan("nginx_timing");
  // Everything up to the blank before the two times, so that each row below differs only in the
  // last two fields.
  const std::string head =
      "10.0.0.1 - - [10/Oct/2000:13:55:36 -0700] \"GET /a HTTP/1.1\" 200 12 \"-\" \"agent\" ";
  // Besides -2, the value -1 is special: the line is read, but its request time is a dash, which
  // has to stay distinct from a measured time of 0. The upstream field is checked for form
  // although its value is not compared: ",0.1" has an empty first item, ".5" has no digit before
  // the point, and a lone "0.012" has no upstream field at all.
  const struct {
    std::string_view times;
    std::int64_t micros;  // -2: the line is refused
  } cases[] = {
      {"0.012 0.010", 12000},
      {"12.345 -", 12345000},
      {"0.000 0.010, 0.002", 0},
      {"1.5 0.25 : 0.5", 1500000},
      {"- -", -1},
      {"0.012 0.01x", -2},
      {"0.012 ,0.1", -2},
      {"0.012 .5", -2},
      {"0.01x 0.010", -2},
      {"1x2.345 0.010", -2},
      {"0.012", -2},
      {"0.012 0.010x", -2},
  };
  for (const auto& c : cases) {
    const std::string line = head + std::string(c.times);
    LogFields f;
    const bool read = read_log_fields(plan, line, f);
    // Compares acceptance for both kinds of row, so a line read by mistake fails here as surely as
    // one wrongly refused.
    EXPECT_EQ(read, c.micros != -2) << line;
    if (read) {
      // The reader has already converted this value to microseconds, "12.345" giving 12345000, so
      // no call to duration_micros is needed as in the test above.
      EXPECT_EQ(f.duration_value, c.micros) << line;
    }
  }
}

// Literals and fields near the end of a line, where fewer than eight
// bytes are left: each literal byte is compared.
TEST(LogFormatReader, ShortLiteralsAtTheEndOfTheLine) {
  const FormatPlan plan = compiled(FormatSyntax::kApache, "%>s [%h] \"%{Referer}i\"!");
  // After the two good lines, each row has one flaw at a different literal: a wrong, absent or
  // surplus character at the end, a wrong bracket on either side, a lost blank, a wrong opening
  // quote. The ten-letter host makes a field longer than eight bytes.
  const std::pair<std::string_view, bool> cases[] = {
      {"200 [a] \"r\"!", true},  {"200 [abcdefghij] \"-\"!", true}, {"200 [a] \"r\"?", false},
      {"200 [a] \"r\"", false},  {"200 [a] \"r\"!x", false},        {"200 [a) \"r\"!", false},
      {"200 (a] \"r\"!", false}, {"200 [a]\"r\"!", false},          {"200 [a] 'r\"!", false},
  };
  for (const auto& [line, good] : cases) {
    // In a buffer of its own, so that a read past its end is seen by the
    // sanitizers.
    const std::string own(line);
    LogFields f;
    EXPECT_EQ(read_log_fields(plan, own, f), good) << line;
  }
}

// Every method an RFC 9110 token spells, and every status 100-599.
TEST(LogFormatReader, AnyMethodTokenAndEveryStatus) {
  const FormatPlan& plan = *preset_plan("combined");
  // The last method joins a letter and a digit with the punctuation a token may hold, so a reader
  // that takes only letters, or letters and hyphens, fails on it.
  for (std::string_view method :
       {"GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH", "PROPFIND",
        "M-SEARCH", "BREW", "X!#$%&'*+-.^_`|~9"}) {
    const std::string line = "h - - [10/Oct/2000:13:55:36 -0700] \"" + std::string(method) +
                             " /x HTTP/1.1\" 200 1 \"-\" \"a\"\n";
    LogFields f;
    ASSERT_TRUE(read_log_fields(plan, line, f)) << line;
    EXPECT_EQ(f.method, method);
    EXPECT_EQ(f.path, "/x");
  }
  for (int status = 100; status <= 599; ++status) {
    const std::string line = "h - - [10/Oct/2000:13:55:36 -0700] \"GET / HTTP/1.1\" " +
                             std::to_string(status) + " 1 \"-\" \"a\"\n";
    LogFields f;
    ASSERT_TRUE(read_log_fields(plan, line, f)) << line;
    EXPECT_EQ(status_number(f.status), status);
  }
  // Three digits are not enough: "099" and "600" lie just outside the range. The others are too
  // short, too long, broken by a letter, or empty, which leaves two blanks in a row. Unlike a
  // malformed request, a malformed status refuses the whole line.
  for (std::string_view status : {"099", "600", "20", "2000", "2x0", ""}) {
    const std::string line = "h - - [10/Oct/2000:13:55:36 -0700] \"GET / HTTP/1.1\" " +
                             std::string(status) + " 1 \"-\" \"a\"\n";
    LogFields f;
    EXPECT_FALSE(read_log_fields(plan, line, f)) << line;
  }
}

// A request line that is no request (a TLS handshake sent to the plain
// port, "-") reads with its method and path empty, as Apache logs it.
TEST(LogFormatReader, RequestsThatAreNoRequestKeepOnlyTheirText) {
  const FormatPlan& plan = *preset_plan("combined");
  // The raw string keeps the backslashes as characters, the way the escaped bytes stand in the
  // log. "GET" has a valid method but no path, and parentheses are not allowed in a token.
  for (std::string_view request : {"-", R"(\x16\x03\x01\x02)", "GET", "(GET) / HTTP/1.1"}) {
    const std::string line =
        "h - - [10/Oct/2000:13:55:36 -0700] \"" + std::string(request) + "\" 400 226 \"-\" \"-\"\n";
    LogFields f;
    ASSERT_TRUE(read_log_fields(plan, line, f)) << line;
    EXPECT_EQ(f.request, request);
    // Method and path are filled together or not at all: even the lone "GET", a good token in
    // itself, leaves the method empty.
    EXPECT_TRUE(f.method.empty()) << request;
    EXPECT_TRUE(f.path.empty()) << request;
  }
}

TEST(LogFormatReader, QuotedFieldsHonourTheServersEscapes) {
  const FormatPlan& plan = *preset_plan("combined");
  // In the referrer the second backslash is itself escaped, so the quote after it closes the
  // field; in the agent a single backslash makes the quote part of the text. Finding the end thus
  // takes more than a look at the character before the quote. The newline is a separate literal
  // because a raw string would keep it as a backslash and an n.
  const std::string_view line =
      R"(h - - [10/Oct/2000:13:55:36 -0700] "GET /a\"b HTTP/1.1" 200 1 "r\\" "say \"hi\" \x07")"
      "\n";
  LogFields f;
  ASSERT_TRUE(read_log_fields(plan, line, f));
  // Fields hold the text as logged, with the escapes still in it; decoding is a separate step that
  // the caller asks for.
  EXPECT_EQ(f.request, R"(GET /a\"b HTTP/1.1)");
  EXPECT_EQ(f.referrer, R"(r\\)");
  EXPECT_EQ(f.agent, R"(say \"hi\" \x07)");
  char out[64];
  // The decoder writes into out and returns the length used, which bounds the view. It needs the
  // escapes value that the reader left in the fields. Here the quotes lose their backslashes and
  // the four characters of the hex escape become one control byte.
  EXPECT_EQ(std::string_view(out, decode_field_text(f.agent, f.escapes, out, sizeof out)),
            "say \"hi\" \x07");
}

// Lines that do not match say so: cut anywhere, damaged fields, bytes that
// are not text; none is read in part.
TEST(LogFormatReader, DamagedLinesAreRefused) {
  const FormatPlan& plan = *preset_plan("combined");
  const std::string good =
      "127.0.0.1 - frank [10/Oct/2000:13:55:36 -0700] \"GET /apache_pb.gif HTTP/1.0\" 200 2326 "
      "\"http://www.example.com/start.html\" \"Mozilla/4.08 [en] (Win98; I ;Nav)\"";
  // Shared by all the reads of this test. For refused lines only the return value is checked, and
  // the contents are looked at again after the accepted line at the end.
  LogFields f;
  ASSERT_TRUE(read_log_fields(plan, good, f));
  // Every cut of the line is refused. A copy in its own buffer, so that a
  // read past the cut is seen by the sanitizers.
  for (std::size_t n = 0; n < good.size(); ++n) {
    // The line has no newline, so the longest cut lacks just the closing quote of the agent and
    // must still be refused.
    const std::string cut = good.substr(0, n);
    EXPECT_FALSE(read_log_fields(plan, cut, f)) << cut;
  }
  // Each row damages one thing in an otherwise good line. February 31 has the right shape but is
  // no date, so the calendar is checked and not only the layout. In the fourth row the last quote
  // follows a backslash and belongs to the agent, which therefore never closes. An empty host, a
  // bare newline and an empty line are refused too.
  const std::string_view damaged[] = {
      "127.0.0.1 - frank [10/Oct/2000:13:55:36 -0700] \"GET / HTTP/1.0\" 200 2x6 \"-\" \"-\"",
      "127.0.0.1 - frank [10/Oct/2000:13:55:36 -0700] \"GET / HTTP/1.0\" 200 1 \"-\" \"-\" junk",
      "127.0.0.1 - frank [10/Oct/2000:13:55:36 -0700] \"GET / HTTP/1.0\" 200 1 \"-\"\"-\"",
      "127.0.0.1 - frank [10/Oct/2000:13:55:36 -0700] \"GET / HTTP/1.0\" 200 1 \"-\" \"-\\\"",
      "127.0.0.1 - frank [31/Feb/2000:13:55:36 -0700] \"GET / HTTP/1.0\" 200 1 \"-\" \"-\"",
      "127.0.0.1 - frank [10/Foo/2000:13:55:36 -0700] \"GET / HTTP/1.0\" 200 1 \"-\" \"-\"",
      "127.0.0.1 - frank [10/Oct/2000:25:55:36 -0700] \"GET / HTTP/1.0\" 200 1 \"-\" \"-\"",
      "127.0.0.1 - frank [2000-10-10T13:55:36Z] \"GET / HTTP/1.0\" 200 1 \"-\" \"-\"",
      // A bracket inside the time, or a time a character long or short.
      "127.0.0.1 - frank [10/Oct]2000:13:55:36 -0700] \"GET / HTTP/1.0\" 200 1 \"-\" \"-\"",
      "127.0.0.1 - frank [10/Oct/2000:13:55:36 -0700]] \"GET / HTTP/1.0\" 200 1 \"-\" \"-\"",
      "127.0.0.1 - frank [10/Oct/2000:13:55:36 -07000] \"GET / HTTP/1.0\" 200 1 \"-\" \"-\"",
      "127.0.0.1 - frank [10/Oct/2000:13:55:36 -070] \"GET / HTTP/1.0\" 200 1 \"-\" \"-\"",
      " - frank [10/Oct/2000:13:55:36 -0700] \"GET / HTTP/1.0\" 200 1 \"-\" \"-\"",
      "\n",
      "",
  };
  for (std::string_view line : damaged) EXPECT_FALSE(read_log_fields(plan, line, f)) << line;
  // A NUL or control byte inside a quoted field is the field's text.
  const std::string with_nul = good.substr(0, good.size() - 2) + std::string("\0\x1b", 2) + "\"";
  ASSERT_TRUE(read_log_fields(plan, with_nul, f));
  // The agent in the good line has 33 characters. The altered line drops its closing parenthesis,
  // leaving 32, and adds the NUL and the escape byte, which makes 34. The length given to the
  // std::string constructor is what keeps the NUL, as a C string would end there.
  EXPECT_EQ(f.agent.size(), 34u);
}

// The compiled combined format against the combined format parser, line by
// line over the real combined logs: the same lines read, the same fields.
TEST(LogFormatReader, CombinedPresetAgreesWithTheCombinedParser) {
  const FormatPlan& plan = *preset_plan("combined");
  const FormatPlan& common = *preset_plan("common");
  // Tallies of the lines compared field by field and of the two kinds of permitted disagreement,
  // checked after the loop.
  std::size_t compared = 0, other_methods = 0, fragments = 0;
  for (const char* file :
       {"combined/antlr-2003.log", "combined/logstalgia-2009.log", "combined/semicomplete-2015.log",
        "real/antlr-2003-combined.log", "real/semicomplete-2015-combined.log",
        "real/logstalgia-example-2009.log", "real/nasa-ksc-jul95-head.log",
        "real/nasa-ksc-aug95-head-splitlines.log", "formats/apache-combined.log",
        "formats/traefik.log"}) {
    for (const std::string& line : data_lines(file)) {
      LogEntry entry;
      CombinedFields old;
      // The combined parser has to run first: its call fills old, whose status_well_formed is the
      // second half of this condition and whose extra_fields picks the plan for the other reader.
      // A line it returns false for still counts as taken if the status was well formed.
      const bool old_ok = parse_combined_line(line, entry, old) || old.status_well_formed;
      LogFields f;
      // Receives the time as the format reader understood it, to be set against the stamp of the
      // combined parser.
      EntryTime stamp;
      // A line without the quoted fields is a common-format line to both.
      const bool ok = read_log_fields(old.extra_fields == 0 ? common : plan, line, f, &stamp);
      // The combined parser needs GET, HEAD or POST; the format reads any
      // method.
      if (ok && !old_ok && !has_method_word(line)) {
        ++other_methods;
        continue;
      }
      // Fragments of broken lines that the combined parser takes with an
      // empty host are refused.
      if (!ok && old_ok && entry.host.empty()) {
        ++fragments;
        continue;
      }
      // Both permitted disagreements have left the loop by now, so any difference is an error. It
      // ends the test, because the fields of a line that only one side took cannot be compared.
      ASSERT_EQ(ok, old_ok) << file << ": " << line;
      if (!ok) continue;
      ++compared;
      // The combined parser cuts the host at kHostLimit and the format reader does not, so the
      // client is cut here before the two are compared.
      EXPECT_EQ(f.client.substr(0, kHostLimit), entry.host) << line;
      EXPECT_EQ(stamp.view(), entry.time.view()) << line;
      // The two sides mark an absent status differently: 0 in the combined parser, -1 from
      // status_number.
      EXPECT_EQ(status_number(f.status), old.status == 0 ? -1 : old.status) << line;
      // A dash stands for no bytes and equals 0 in the combined parser, so it is handled before
      // the digits are read.
      EXPECT_EQ(f.bytes == "-" ? 0 : read_digits(f.bytes), old.bytes) << line;
      // The referrer is the first extra field and the agent the second, so each is compared only
      // when the line has it.
      if (old.extra_fields > 0) {
        EXPECT_EQ(f.referrer, old.referrer) << line;
      }
      if (old.extra_fields > 1) {
        EXPECT_EQ(f.agent, old.agent) << line;
      }
      // The combined parser takes the request word after GET, HEAD or POST.
      if (f.method == "GET" || f.method == "HEAD" || f.method == "POST") {
        // Keeps the path up to the query or to the length limit, whichever comes first. For
        // "/a?b=1" the question mark is at 2, leaving "/a"; without one, find returns npos and the
        // limit decides.
        const std::string_view word = f.path.substr(0, std::min(f.path.find('?'), kRequestLimit));
        EXPECT_EQ(request_or_index_page(word), entry.request) << line;
      }
    }
  }
  // Without this floor the test would pass when the logs are empty or when both readers refuse
  // nearly everything.
  EXPECT_GT(compared, 20000u);
  EXPECT_GT(other_methods, 0u);
  // The allowance for fragments could hide a reader that refuses good lines, so their number is
  // capped.
  EXPECT_LT(fragments, 100u);
  // A log whose stamps were rewritten in ISO 8601 inside the brackets: the
  // common format's time cannot read them, so no line is read.
  for (const std::string& line : data_lines("real/nasa-ksc-95-sample-isotime.log")) {
    LogFields f;
    ASSERT_FALSE(read_log_fields(common, line, f)) << line;
  }
}

}  // namespace
}  // namespace tallyweb
