/*
 * Checks that a user-agent string is turned into the expected browser, system, device and crawler,
 * and that the different ways of asking agree. Expected answers come from a tab-separated table of
 * real agents or are written into the tests; elsewhere one route is held against another: cached
 * against uncached, many threads against one, some parts against the whole. A classifier has to
 * load its rules file and crawler table before it can classify. Most comparisons share one loaded
 * classifier whose cache grows as tests run, so the tests that count cached entries load their
 * own.
 */
#include "parse/agent_classifier.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "agent_paths.h"
#include "support/fake_platform.h"

namespace tallyweb {
namespace {

using testing::write_temp_file;

const std::string kSourceTable = std::string(TALLYWEB_SOURCE_DIR) + "/data/crawlers.tsv";

// Loaded on the first call and kept for the whole run, so the rules are read once for all tests
// that use it. A failed load is only recorded as a test failure: the lambda returns a value, where
// a gtest ASSERT cannot be used, so callers still get a classifier.
AgentClassifier& shipped_classifier() {
  static AgentClassifier classifier = [] {
    AgentClassifier c;
    std::string error;
    EXPECT_TRUE(c.load({config::kAgentRules, kSourceTable}, &error)) << error;
    return c;
  }();
  return classifier;
}

// One line of the table, columns in this order. In `crawler`, "-" means not a crawler and "?" a
// crawler without a name of its own in the table; in `crawler_kind`, "-" means the kind is not
// checked. `source` only labels failures.
struct Row {
  std::string agent, kind, crawler, crawler_kind, source;
};

// tests/data/agents/classified_agents.tsv: real agents and what they are.
std::vector<Row> classified_agents() {
  std::vector<Row> rows;
  std::ifstream in(std::string(TALLYWEB_SOURCE_DIR) + "/tests/data/agents/classified_agents.tsv");
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    // Splits at tabs and keeps empty fields. For "a\tb" the first pass takes "a" and moves to 2;
    // the second finds no tab, so the length `npos - 2` is cut by substr to the rest of the line,
    // "b", and the loop ends.
    for (std::size_t at = 0;;) {
      const std::size_t tab = line.find('\t', at);
      f.push_back(line.substr(at, tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    // A line with another number of fields fails the test but is left out, so the remaining rows
    // are still checked.
    EXPECT_EQ(f.size(), 5u) << line;
    if (f.size() == 5) rows.push_back({f[0], f[1], f[2], f[3], f[4]});
  }
  return rows;
}

TEST(AgentClassifier, ClassifiesRealAgents) {
  const std::vector<Row> rows = classified_agents();
  // A table that cannot be opened yields no rows, and the loop below would then pass without
  // checking anything.
  ASSERT_GT(rows.size(), 40u);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.agent + " (" + row.source + ")");
    const AgentClass& c = shipped_classifier().classify(row.agent);
    EXPECT_EQ(device_kind_name(c.kind), row.kind);
    EXPECT_EQ(c.crawler, row.crawler != "-");
    if (row.crawler == "?") {
      // Only the device rules know it: named by its browser family.
      EXPECT_EQ(c.device, "Spider");
      EXPECT_EQ(c.crawler_name, c.browser);
    } else if (row.crawler != "-") {
      EXPECT_EQ(c.crawler_name, row.crawler);
    } else {
      EXPECT_EQ(c.crawler_name, "");
    }
    if (row.crawler_kind != "-") {
      EXPECT_EQ(crawler_kind_name(c.crawler_kind), row.crawler_kind);
    }
  }
}

// The fields the reports show, for a few agents of the real logs.
TEST(AgentClassifier, NamesBrowserSystemAndDevice) {
  AgentClassifier& classifier = shipped_classifier();
  const AgentClass& chrome = classifier.classify(
      "Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/32.0.1700.107 Safari/537.36");
  EXPECT_EQ(chrome.browser, "Chrome");
  EXPECT_EQ(chrome.browser_major, "32");
  EXPECT_EQ(chrome.os, "Windows");
  // The agent says "Windows NT 6.1", but the expected major is that of the product name, Windows
  // 7, not 6.
  EXPECT_EQ(chrome.os_major, "7");
  EXPECT_EQ(chrome.device, "Other");
  EXPECT_EQ(chrome.brand, "");
  const AgentClass& ipad = classifier.classify(
      "Mozilla/5.0 (iPad; CPU OS 7_0 like Mac OS X) AppleWebKit/537.51.1 (KHTML, like Gecko) "
      "CriOS/32.0.1700.21 Mobile/11A465 Safari/9537.53");
  // The CriOS token decides here, although the agent also contains Safari.
  EXPECT_EQ(ipad.browser, "Chrome Mobile iOS");
  EXPECT_EQ(ipad.os, "iOS");
  EXPECT_EQ(ipad.os_major, "7");
  EXPECT_EQ(ipad.device, "iPad");
  EXPECT_EQ(ipad.brand, "Apple");
  EXPECT_EQ(ipad.model, "iPad");
}

// Each distinct agent is worked out once; the classes and their texts stay
// where they are however many agents come after.
TEST(AgentClassifier, CachesEachDistinctAgent) {
  AgentClassifier classifier;
  std::string error;
  ASSERT_TRUE(classifier.load({config::kAgentRules, kSourceTable}, &error)) << error;
  const std::string agent = "Mozilla/5.0 (X11; Linux x86_64; rv:27.0) Gecko/20100101 Firefox/27.0";
  const AgentClass& first = classifier.classify(agent);
  // Taken before the cache grows, so that the checks at the end can tell whether the text itself
  // has moved.
  const std::string_view browser = first.browser;
  for (int i = 0; i < 2000; ++i) classifier.classify("Fox/" + std::to_string(i));
  // The Firefox agent plus 2000 distinct "Fox/N" agents.
  EXPECT_EQ(classifier.cached(), 2001u);
  // The copy puts the same text at another address, so a hit here depends on the characters and
  // not on the caller's pointer.
  const AgentClass& again = classifier.classify(std::string(agent));
  EXPECT_EQ(&again, &first);
  EXPECT_EQ(classifier.cached(), 2001u);
  EXPECT_EQ(browser, "Firefox");
  EXPECT_EQ(again.browser.data(), browser.data());
  // The same class without the cache.
  const AgentParts parts = classifier.classify_uncached(agent);
  EXPECT_EQ(parts.browser.family, "Firefox");
  EXPECT_EQ(parts.browser.major, "27");
  EXPECT_EQ(parts.kind, DeviceKind::kDesktop);
}

// Classifying many agents on several threads gives each the class that
// classify() gives it alone; duplicates and agents already cached are
// classified once.
TEST(AgentClassifier, ClassifyAllEqualsOneByOne) {
  std::vector<std::string> texts;
  for (const Row& row : classified_agents()) texts.push_back(row.agent);
  // One repeat of an agent already in the list; the Fox agent after it is new.
  texts.push_back(texts.front());
  texts.push_back("Fox/1 (X11; Linux x86_64)");
  // These views point into `texts`, which must not grow or change from here on.
  const std::vector<std::string_view> agents(texts.begin(), texts.end());
  AgentClassifier& alone = shipped_classifier();
  for (unsigned threads : {1u, 4u}) {
    AgentClassifier many;
    std::string error;
    ASSERT_TRUE(many.load({config::kAgentRules, kSourceTable}, &error)) << error;
    // Cached before the bulk call, which must then leave this entry in place: its address is
    // compared afterwards.
    const AgentClass& early = many.classify(agents[3]);
    many.classify_all(agents, threads);
    // All entries but the one repeat are distinct, so N table rows give N + 2 agents and N + 1
    // cached classes.
    EXPECT_EQ(many.cached(), agents.size() - 1);
    EXPECT_EQ(&many.classify(agents[3]), &early);
    for (std::string_view agent : agents) {
      SCOPED_TRACE(agent);
      const AgentClass& a = alone.classify(agent);
      const AgentClass& m = many.classify(agent);
      // The texts are compared by content, since they come from two separate classifiers.
      EXPECT_EQ(std::vector<std::string_view>({m.browser, m.browser_major, m.os, m.os_major,
                                               m.device, m.brand, m.model, m.crawler_name}),
                std::vector<std::string_view>({a.browser, a.browser_major, a.os, a.os_major,
                                               a.device, a.brand, a.model, a.crawler_name}));
      EXPECT_EQ(m.kind, a.kind);
      EXPECT_EQ(m.crawler, a.crawler);
      EXPECT_EQ(m.crawler_kind, a.crawler_kind);
    }
    // The lookups in the loop were all hits and added nothing.
    EXPECT_EQ(many.cached(), agents.size() - 1);
  }
}

// However many agents a caller means to classify (which chooses how the
// rules are searched: rule by rule for a few, RE2 sets for many), and
// whichever parts it needs, each part is the one of the whole
// classification.
TEST(AgentClassifier, PartsAreTheSameForAnyNumberOfAgents) {
  const AgentClassifier& classifier = shipped_classifier();
  for (const Row& row : classified_agents()) {
    SCOPED_TRACE(row.agent);
    const AgentParts whole = classifier.classify_uncached(row.agent);
    for (const std::size_t agents :
         {std::size_t{0}, std::size_t{1}, std::size_t{1000}, std::size_t{100000}}) {
      // The last value is the number of agents the caller expects; the flags ask for all parts,
      // then for a single one.
      for (const AgentNeeds needs :
           {AgentNeeds{true, true, true, agents}, AgentNeeds{true, false, false, agents},
            AgentNeeds{false, false, true, agents}}) {
        const AgentParts p = classifier.classify_uncached(row.agent, needs);
        if (needs.browser) {
          EXPECT_EQ(std::vector<std::string>(
                        {p.browser.family, p.browser.major, p.browser.minor, p.browser.patch}),
                    std::vector<std::string>({whole.browser.family, whole.browser.major,
                                              whole.browser.minor, whole.browser.patch}))
              << agents;
        }
        if (needs.os) {
          EXPECT_EQ(std::vector<std::string>({p.os.family, p.os.major, p.os.minor}),
                    std::vector<std::string>({whole.os.family, whole.os.major, whole.os.minor}))
              << agents;
        }
        if (needs.device) {
          EXPECT_EQ(std::vector<std::string>({p.device.family, p.device.brand, p.device.model}),
                    std::vector<std::string>(
                        {whole.device.family, whole.device.brand, whole.device.model}))
              << agents;
          EXPECT_EQ(p.crawler, whole.crawler) << agents;
          EXPECT_EQ(p.known_crawler, whole.known_crawler) << agents;
        }
        // The kind is compared only when both system and device were asked for, which here is the
        // request for all parts.
        if (needs.os && needs.device) {
          EXPECT_EQ(p.kind, whole.kind) << agents;
        }
      }
    }
  }
}

TEST(AgentClassifier, LoadErrorsNameTheFile) {
  // Each call pairs one missing file with one good one, so the message must name the file that is
  // really at fault.
  AgentClassifier classifier;
  std::string error;
  EXPECT_FALSE(classifier.load({"/nonexistent/regexes.yaml", kSourceTable}, &error));
  EXPECT_EQ(error, "/nonexistent/regexes.yaml: cannot read the user-agent rules file");
  EXPECT_FALSE(classifier.load({config::kAgentRules, "/nonexistent/crawlers.tsv"}, &error));
  EXPECT_EQ(error, "/nonexistent/crawlers.tsv: cannot read the crawler table");
}

TEST(AgentClassifier, DefaultFilesAreFound) {
  // The rules where Debian installs them; the crawler table installed or,
  // for a program not installed, in the source tree.
  const AgentFiles files = default_agent_files();
  EXPECT_EQ(files.rules, config::kAgentRules);
  EXPECT_TRUE(files.crawlers == config::kCrawlerTable ||
              files.crawlers == config::kSourceCrawlerTable)
      << files.crawlers;
  // Finding the paths is not enough: the files must also load.
  AgentClassifier classifier;
  std::string error;
  EXPECT_TRUE(classifier.load(files, &error)) << error;
}

}  // namespace
}  // namespace tallyweb

namespace tallyweb {
namespace {

// The crawler answers kept for all threads are those of a classification,
// whichever thread asks first and however often.
TEST(AgentClassifier, CrawlerAnswersAreSharedByTheThreads) {
  const AgentClassifier& classifier = shipped_classifier();
  std::vector<std::string> agents = {
      "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
      "Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko; compatible; GPTBot/1.2)",
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:128.0) Gecko/20100101 Firefox/128.0",
      "curl/8.5.0",
      "ExampleSpider/1.0",
      "-"};
  for (int i = 0; i < 300; ++i) agents.push_back("SomeAgent/" + std::to_string(i));
  // Worked out on this thread before the others start; afterwards they only read it, which needs
  // no lock.
  std::vector<bool> expected;
  for (const std::string& agent : agents)
    expected.push_back(classifier.classify_uncached(agent).crawler);
  // These three pin both possible answers, so the comparison below cannot pass with the same
  // answer for every agent.
  EXPECT_TRUE(expected[0]);
  EXPECT_TRUE(expected[1]);
  EXPECT_FALSE(expected[2]);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // The second round asks again for agents this thread has already asked about.
      for (int round = 0; round < 2; ++round)
        for (std::size_t i = 0; i < agents.size(); ++i) {
          // Each thread visits every agent once a round in a shuffled order, because 7 shares no
          // factor with the 306 agents. Thread 1 starts at 13, then 20, and wraps at i = 42: 294 +
          // 13 = 307, giving 1. The different starts mix first questions with repeated ones across
          // threads.
          const std::size_t k = (i * 7 + static_cast<std::size_t>(t) * 13) % agents.size();
          if (classifier.is_crawler(agents[k]) != expected[k]) ++wrong;
        }
    });
  // Joining comes before the count is read, and before the locals the threads refer to go away.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace tallyweb
