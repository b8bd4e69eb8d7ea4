// The per-line pieces of the reading: the class of a request and the
// dating of a stamp, each against a plain reading of its rule.
#include "read/entry_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace tallyweb {
namespace {

RequestKind plain_class(std::string_view request) {
  for (std::string_view word : {".html", "GET", "HEAD"})
    if (request.find(word) != std::string_view::npos) return RequestKind::kHtml;
  for (std::string_view word : {"cgi-bin", "htbin", "POST"})
    if (request.find(word) != std::string_view::npos) return RequestKind::kScript;
  return RequestKind::kOther;
}

TEST(ClassifyRequest, EachWordAnywhereAgainstThePlainReading) {
  // Every word at every place of requests of every length up to past two
  // blocks of sixteen, among characters that start or end words.
  const std::string_view words[] = {".html", "GET", "HEAD", "cgi-bin", "htbin", "POST",
                                    ".htm",  "GE",  "HEA",  "cgi",     "htbi",  "POS"};
  for (std::string_view filler : {"x", "h", ".", "c"}) {
    for (std::size_t n = 0; n <= 40; ++n) {
      std::string base;
      for (std::size_t i = 0; i < n; ++i) base += filler;
      EXPECT_EQ(classify_request(base), plain_class(base)) << base;
      for (std::string_view word : words) {
        for (std::size_t at = 0; at <= n; ++at) {
          std::string request = base;
          request.insert(at, word);
          // Exact size, so that a read past the request shows.
          const std::string copy(request);
          EXPECT_EQ(classify_request(copy), plain_class(copy)) << copy;
        }
      }
    }
  }
  // An HTML word after a script word wins.
  EXPECT_EQ(classify_request("/cgi-bin/x/y/z/w/page.html"), RequestKind::kHtml);
  EXPECT_EQ(classify_request("/cgi-bin/x/y/z/w/page.htm"), RequestKind::kScript);
}

// The plain reading of a stamp: its date, count and recency from the
// calendar functions, whatever was read before.
void expect_dated(StampDates& dates, std::string_view stamp, const DateText& today) {
  SCOPED_TRACE(std::string(stamp));
  EntryTime time;
  time.assign(stamp);
  StampDates::Dated dated;
  const bool ok = dates.convert(time, dated);
  ASSERT_EQ(ok, entry_month(time) != 0);
  if (!ok) return;
  const DateText date = entry_date_text(time);
  EXPECT_EQ(dated.date, date);
  EXPECT_EQ(dated.count, date_time_count(date) + entry_clock_seconds(time));
  EXPECT_EQ(dated.recent, within_last_week(date, today));
}

TEST(StampDates, EachStampDatesAsTheCalendarReadsIt) {
  const DateText today = make_date_text(7, 3, 1995);
  StampDates dates(today);
  const std::string_view stamps[] = {
      "xxx Jul 01 00:00:01 1995",
      "xxx Jul 01 23:59:59 1995",  // the same day, another clock
      "xxx Jul 02 00:00:00 1995",
      "xxx Jul 02 00:00:00 1995",
      "xxx Jun 20 12:00:00 1995",  // not within the last week
      // Clocks off the usual digits: blanks, letters, one digit.
      "xxx Jun 20   :  :   1995",
      "xxx Jun 20 1 :2 :3  1995",
      "xxx Jun 20  1: 2: 3 1995",
      "xxx Jun 20 12:00:00 1995",
      "xxx Jun 20 Jan00:00 1995",  // a month name in the clock comes first
      "xxx Jun 20 12:00:00 1995",
      "xxx Aug 05 99:99:99 1995",
      // Stamps of other lengths with the same first characters.
      "xxx Aug 05 01:02:03 1995  ",
      "xxx Aug 05 01:02:03 19",
      "xxx Aug 05 01:02:03 1995",
      // No month: refused, and the next stamp is dated afresh.
      "xxx Foo 05 01:02:03 1995",
      "xxx Aug 05 01:02:03 1995",
      "Mon Jan 02 03:04:05 2006",
      "Tue Jan 02 03:04:05 2006",
  };
  for (std::string_view stamp : stamps) expect_dated(dates, stamp, today);
}

}  // namespace
}  // namespace tallyweb
