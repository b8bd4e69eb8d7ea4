#include "report/log_text.h"

#include <gtest/gtest.h>

namespace tallyweb {
namespace {

TEST(LogText, ControlCharactersAndMalformedUtf8AreReplaced) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"plain /index.html?a=1", "plain /index.html?a=1"},
      {"tab\tnl\ncr\r", "tab\tnl\ncr\r"},
      {std::string_view("\x00\x01\x08\x0b\x0c\x0e\x1b\x1f\x7f", 9), "?????????"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\xff", "\xef\xbf\xbd"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                                  // overlong '/'
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},                  // a surrogate
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // past U+10FFFF
      {"cut \xc3", "cut \xef\xbf\xbd"},
      {"\xc3(", "\xef\xbf\xbd("},
  };
  std::string out;
  for (const Case& c : cases) {
    EXPECT_EQ(clean_text(c.in, out), c.out) << testing::PrintToString(std::string(c.in));
    EXPECT_EQ(is_clean_text(c.in), c.in == c.out);
  }
}

TEST(LogText, HtmlTextEscapesMarkupQuotesAndControls) {
  std::string out = "kept:";
  append_html_text(out, "<script>a='&'\"</script>\x1b\xff");
  EXPECT_EQ(out, "kept:&lt;script&gt;a=&#39;&amp;&#39;&quot;&lt;/script&gt;?\xef\xbf\xbd");
}

}  // namespace
}  // namespace tallyweb
