/*
 * A comma-separated pattern list is compiled once and then asked whether a text passes, either as
 * a skip list, which drops what it matches, or as an only list, which keeps it. The tests go from
 * single items to whole lists, where the word NONE and empty items need their own rules. The
 * remaining tests cover the dotted-address checks and the small text helpers, which share no state
 * with the lists.
 */
#include "parse/patterns.h"

#include <gtest/gtest.h>

#include <string>

namespace tallyweb {
namespace {

// Stars count at the ends of an item: one in front asks for a suffix, one behind for a prefix,
// both for the text anywhere, and none for equality. Other stars are deleted first, so "*a*b*"
// looks for "ab" and finds it in "xxabyy" but not in "xxaxbyy". The suffix seen twice guards
// against a search that stops at the first ".example.com" and finds it is not at the end.
TEST(PatternItem, Forms) {
  struct Case {
    std::string_view item;
    std::string_view text;
    bool matches;
  };
  const Case cases[] = {
      {"*", "anything", true},
      {"*", "", true},
      {"**", "anything", true},
      {"***", "", true},
      {"*.example.com", "www.example.com", true},
      {"*.example.com", "a.example.com.example.com", true},  // suffix seen twice
      {"*.example.com", "example.com", false},
      {"*.example.com", "www.example.com.au", false},
      {"pc*", "pc12.lab.org", true},
      {"pc*", "apc12.lab.org", false},
      {"/docs/*", "/docs/a/b.html", true},
      {"/docs/*", "/doc", false},
      {"*cgi*", "/cgi-bin/x", true},
      {"*cgi*", "/x/cgi", true},
      {"*cgi*", "/CGI-bin", false},  // case-sensitive
      {"exact.org", "exact.org", true},
      {"exact.org", "exact.org.uk", false},
      {"exact.org", "www.exact.org", false},
      // An inner star is removed, not a wildcard.
      {"a*b", "ab", true},
      {"a*b", "axb", false},
      {"*a*b*", "xxabyy", true},
      {"*a*b*", "xxaxbyy", false},
      {"a**", "abc", true},
  };
  // A list of one item: an only list keeps what the item matches, a skip
  // list drops it.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.item) + " vs " + std::string(c.text));
    // The same list answers both questions, and the answers must be opposite. That holds for these
    // items but not for a list that is just NONE, which passes everything in both modes.
    const PatternList list(c.item);
    EXPECT_EQ(list.passes(c.text, false), c.matches);
    EXPECT_EQ(list.passes(c.text, true), !c.matches);
  }
}

// The skip field is handed to passes as its second argument; the passes field is the result
// expected from it.
struct ListCase {
  std::string_view list;
  std::string_view text;
  bool skip;
  bool passes;
};

// An empty list and NONE agree as skip lists, where both let "x" through, but differ as only
// lists: the empty one passes nothing, NONE passes everything. NONE has this meaning when it is
// the whole list, so "NONE,x" still drops "x". Empty items between or around commas match nothing;
// otherwise the only list ",a.org," would let "b.org" through.
const ListCase kListCases[] = {
    {"NONE", "x", true, true},
    {"NONE", "x", false, true},
    {"NONE", "", false, true},
    // The word in lower case is an ordinary item.
    {"none", "x", false, false},
    {"none", "none", false, true},
    {"none", "none", true, false},
    {"NONE,x", "x", true, false},
    // Only commas: no items at all.
    {",,,", "x", true, true},
    {",,,", "x", false, false},
    {"", "x", true, true},
    {"", "x", false, false},
    {",a.org,", "a.org", true, false},
    {",a.org,", "b.org", false, false},
    {"a.org,,*.b.org", "www.b.org", false, true},
    {"a.org,,*.b.org", "www.c.org", false, false},
    {"a.org,,*.b.org", "www.c.org", true, true},
    {"*.edu,*.gov", "nasa.gov", true, false},
    {"/images/*,/icons/*", "/images/x.gif", true, false},
    {"/images/*,/icons/*", "/index.html", true, true},
    {"/docs/*", "/docs/a", false, true},
    {"*", "", false, true},
    {"*", "x", true, false},
    {"A.ORG", "a.org", false, false},
};

TEST(PatternList, SkipAndOnlyLists) {
  for (const ListCase& c : kListCases) {
    SCOPED_TRACE(std::string(c.list) + " / " + std::string(c.text) + (c.skip ? " skip" : " only"));
    EXPECT_EQ(PatternList(c.list).passes(c.text, c.skip), c.passes);
  }
}

// A list built without text acts like NONE, not like one built from "", which as an only list
// would refuse "x".
TEST(PatternList, DefaultListPassesEverything) {
  PatternList list;
  EXPECT_TRUE(list.passes("x", true));
  EXPECT_TRUE(list.passes("x", false));
}

TEST(PatternList, ListTextIsNotChanged) {
  std::string list = "a,b,,c";
  const PatternList compiled(list);
  // Dropping "b" shows that the list was split past its first comma, so the unchanged text below
  // is not just the result of no work being done.
  EXPECT_FALSE(compiled.passes("b", true));
  EXPECT_EQ(list, "a,b,,c");
}

TEST(NumericAddress, PlaceholderHasNoDigitButZero) {
  struct Case {
    std::string_view text;
    bool placeholder;
  };
  const Case cases[] = {
      {"0.0.0.0", true},    {"00.0.0.0", true},  {"0.0.0", true},
      {"0.00.0.0", true},   {"10.0.0.5", false}, {"20.0.0.1", false},
      {"100.0.0.7", false}, {"0.0.0.1", false},  {"10.1.0.5", false},
      {"0.0.10.0", false},  {"0.1.0.0", false},  {"0.00.00.0", false},  // no "0.0.0" in it
  };
  for (const Case& c : cases) EXPECT_EQ(is_placeholder_address(c.text), c.placeholder) << c.text;
}

// Four non-empty runs of digits with single dots between them are required, and nothing before or
// after. Values are not checked, so this tests the shape of an address and not whether it can
// exist.
TEST(NumericAddress, Forms) {
  struct Case {
    std::string_view text;
    bool numeric;
  };
  const Case cases[] = {
      {"192.168.1.20", true},
      {"0.0.0.0", true},
      {"255.255.255.2550", true},  // group length is not limited
      {"1.2.3.4", true},
      {"", false},
      {"192.168.1", false},
      {"192.168..20", false},
      {".1.2.3.4", false},
      {"1.2.3.4.", false},
      {"1.2.3.4x", false},
      {"1.2.3.4.5", false},
      {"1234", false},
      {"a.b.c.d", false},
      {"1.2.3.-4", false},
      {"1.2.3. 4", false},
      {"www.example.com", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(is_numeric_address(c.text), c.numeric);
  }
}

TEST(TextOps, LowercaseInPlace) {
  std::string host = "WWW.Example.COM-42";
  lowercase_in_place(host);
  EXPECT_EQ(host, "www.example.com-42");

  char text[] = "MonDAY\xC4";
  // The length 6 covers "MonDAY" and ends just before the high byte at index 6.
  lowercase_in_place(text, 6);
  EXPECT_EQ(std::string_view(text), "monday\xC4");  // only the given length, high bytes kept

  std::string empty;
  lowercase_in_place(empty);
  EXPECT_EQ(empty, "");
}

TEST(TextOps, CountChar) {
  EXPECT_EQ(count_char("12/25/95", '/'), 2u);
  EXPECT_EQ(count_char("", '/'), 0u);
  EXPECT_EQ(count_char("a.b.c.d", '.'), 3u);
  EXPECT_EQ(count_char("abc", 'x'), 0u);
}

}  // namespace
}  // namespace tallyweb
