/*
 * Checks the crawler table, which load fills from a tab-separated file and find then searches for
 * the crawler a user agent string names. The first test reads the table in the source tree; the
 * others write small files through write_temp_file and load those. Lookups need a successful load
 * first, so its result is asserted there and the loader's error text is printed on failure. The
 * last test covers the other way out, where load returns false and hands back a message.
 */
#include "parse/crawler_table.h"

#include <gtest/gtest.h>

#include <string>

#include "support/fake_platform.h"

namespace tallyweb {
namespace {

using testing::write_temp_file;

const std::string kSourceTable = std::string(TALLYWEB_SOURCE_DIR) + "/data/crawlers.tsv";

TEST(CrawlerTable, ShippedTableHasTheWatchedCrawlers) {
  CrawlerTable table;
  std::string error;
  ASSERT_TRUE(table.load(kSourceTable, &error)) << error;
  struct Want {
    const char* token;
    CrawlerKind kind;
  };
  // A lower bound on the table, not a copy of it: further rows pass unnoticed, while a missing
  // token or a changed kind fails.
  const Want wants[] = {
      {"GPTBot", CrawlerKind::kAi},
      {"ChatGPT-User", CrawlerKind::kAi},
      {"OAI-SearchBot", CrawlerKind::kAi},
      {"ClaudeBot", CrawlerKind::kAi},
      {"Claude-Web", CrawlerKind::kAi},
      {"anthropic-ai", CrawlerKind::kAi},
      {"PerplexityBot", CrawlerKind::kAi},
      {"CCBot", CrawlerKind::kAi},
      {"Bytespider", CrawlerKind::kAi},
      {"Google-Extended", CrawlerKind::kAi},
      {"Applebot-Extended", CrawlerKind::kAi},
      {"Amazonbot", CrawlerKind::kAi},
      {"meta-externalagent", CrawlerKind::kAi},
      {"FacebookBot", CrawlerKind::kAi},
      {"cohere-ai", CrawlerKind::kAi},
      {"Diffbot", CrawlerKind::kAi},
      {"ImagesiftBot", CrawlerKind::kAi},
      {"Omgilibot", CrawlerKind::kAi},
      {"Timpibot", CrawlerKind::kAi},
      {"YouBot", CrawlerKind::kAi},
      {"DuckAssistBot", CrawlerKind::kAi},
      {"Googlebot", CrawlerKind::kSearch},
      {"bingbot", CrawlerKind::kSearch},
      {"Applebot", CrawlerKind::kSearch},
      {"YandexBot", CrawlerKind::kSearch},
      {"Baiduspider", CrawlerKind::kSearch},
      {"DuckDuckBot", CrawlerKind::kSearch},
      {"PetalBot", CrawlerKind::kSearch},
      {"AhrefsBot", CrawlerKind::kSeo},
      {"SemrushBot", CrawlerKind::kSeo},
      {"MJ12bot", CrawlerKind::kSeo},
      {"DotBot", CrawlerKind::kSeo},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.token);
    // For GPTBot this builds "Mozilla/5.0 (compatible; GPTBot/1.0)": a blank before the token and
    // a slash after it make it a whole word.
    const Crawler* found = table.find(std::string("Mozilla/5.0 (compatible; ") + w.token + "/1.0)");
    // Has to end the test on null, since the next lines go through the pointer; the tokens after a
    // missing one are then not checked in that run.
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->token, w.token);
    EXPECT_EQ(found->kind, w.kind);
    EXPECT_FALSE(found->name.empty());
    EXPECT_FALSE(found->operator_name.empty());
  }
}

TEST(CrawlerTable, FindsTokensAsWholeWordsLongestFirst) {
  const std::string path = write_temp_file("crawlers.tsv",
                                           "# a comment\n"
                                           "\n"
                                           "Applebot\tApplebot\tApple\tsearch\n"
                                           "Applebot-Extended\tApplebot-Extended\tApple\tai\n"
                                           "GPTBot\tGPTBot\tOpenAI\tai\r\n"
                                           "Sogou web spider\tSogou\tSogou\tsearch");
  CrawlerTable table;
  std::string error;
  ASSERT_TRUE(table.load(path, &error)) << error;
  // The comment and the blank line add no crawler, and the last row counts although no newline
  // ends it. Index 2 is GPTBot in the order of the rows; a list sorted longest token first would
  // have Applebot, a search crawler, in that place.
  ASSERT_EQ(table.crawlers().size(), 4u);
  EXPECT_EQ(table.crawlers()[2].kind, CrawlerKind::kAi);  // the CR is not part of the kind
  struct Case {
    const char* agent;
    const char* name;  // null for none
  };
  const Case cases[] = {
      {"Mozilla/5.0 (Applebot/0.1; +http://www.apple.com/go/applebot)", "Applebot"},
      {"Applebot-Extended/1.0", "Applebot-Extended"},  // the longer token wins
      {"x Applebot/1 Applebot-Extended/1", "Applebot-Extended"},
      {"gptbot/1.2", "GPTBot"},  // letter case aside
      {"compatible;GPTBot;+https://x", "GPTBot"},
      {"ChatGPTBot/1.0", nullptr},   // a letter before it
      {"GPTBots/1.0", nullptr},      // a letter after it
      {"GPTBot2", nullptr},          // a digit after it
      {"xGPTBot GPTBot", "GPTBot"},  // a later, whole occurrence
      {"Sogou web spider/4.0", "Sogou"},
      {"Applebot-Extendedx/1", "Applebot"},  // the longer token is touched, the shorter not
      {"GPTBot_1 \xe9", "GPTBot"},           // '_' and bytes past ASCII are no letters
      {"\xe9GPTBot", "GPTBot"},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.agent);
    const Crawler* found = table.find(c.agent);
    if (!c.name) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      // Compares the name column, not the token: "Sogou web spider" is what matches, "Sogou" is
      // what comes back.
      EXPECT_EQ(found->name, c.name);
    }
  }
}

TEST(CrawlerTable, LoadErrorsNameTheFileAndLine) {
  struct Case {
    const char* text;
    const char* message;  // after "PATH: "
  };
  const Case cases[] = {
      {"GPTBot\tGPTBot\tOpenAI\n",
       "line 1: not four tab-separated fields (token, name, operator, kind)"},
      {"# c\nGPTBot\tGPTBot\t\tai\n",
       "line 2: not four tab-separated fields (token, name, operator, kind)"},
      {"GPTBot\tGPTBot\tOpenAI\tai\textra\n",
       "line 1: not four tab-separated fields (token, name, operator, kind)"},
      {"GPTBot\tGPTBot\tOpenAI\tAI\n", "line 1: unknown kind \"AI\" (ai, search, seo or other)"},
      {"GPTBot\tGPTBot\tOpenAI\tai\ngptbot\tOther\tX\tseo\n",
       "line 2: the token \"gptbot\" comes twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string path = write_temp_file("crawlers.tsv", c.text);
    CrawlerTable table;
    std::string error;
    EXPECT_FALSE(table.load(path, &error));
    EXPECT_EQ(error, path + ": " + c.message);
  }
  CrawlerTable table;
  std::string error;
  // A file that cannot be opened has no line to blame, so the message holds the path and the
  // reason without a line number.
  EXPECT_FALSE(table.load("/nonexistent/crawlers.tsv", &error));
  EXPECT_EQ(error, "/nonexistent/crawlers.tsv: cannot read the crawler table");
}

}  // namespace
}  // namespace tallyweb
