#include "parse/agent_rules.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <cstdio>
#include <string>
#include <vector>

#include "agent_paths.h"
#include "support/fake_platform.h"

namespace tallyweb {
namespace {

using testing::write_temp_file;

// uap-core's own test cases, from the package the build depends on.
const std::string kCases = TALLYWEB_AGENT_RULE_TESTS;

struct Case {
  std::string agent;
  std::vector<std::string> want;  // the fields in the file's order; empty for a null
};

std::vector<Case> load_cases(const std::string& file, const std::vector<const char*>& fields) {
  std::vector<Case> cases;
  const YAML::Node root = YAML::LoadFile(kCases + "/" + file);
  for (const YAML::Node& item : root["test_cases"]) {
    Case c{item["user_agent_string"].as<std::string>(), {}};
    for (const char* f : fields) {
      const YAML::Node v = item[f];
      c.want.push_back(v && !v.IsNull() ? v.as<std::string>() : "");
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

const AgentRules& shipped_rules() {
  static const AgentRules rules = [] {
    AgentRules r;
    std::string error;
    EXPECT_TRUE(r.load(config::kAgentRules, &error)) << error;
    return r;
  }();
  return rules;
}

std::vector<std::string> browser_fields(const AgentRules& rules, const std::string& agent,
                                        RuleSearch search = RuleSearch::kFiltered) {
  const BrowserParts p = rules.browser(agent, search);
  return {p.family, p.major, p.minor, p.patch};
}
std::vector<std::string> os_fields(const AgentRules& rules, const std::string& agent,
                                   RuleSearch search = RuleSearch::kFiltered) {
  const OsParts p = rules.os(agent, search);
  return {p.family, p.major, p.minor, p.patch, p.patch_minor};
}
std::vector<std::string> device_fields(const AgentRules& rules, const std::string& agent,
                                       RuleSearch search = RuleSearch::kFiltered) {
  const DeviceParts p = rules.device(agent, search);
  return {p.family, p.brand, p.model};
}

// The share of a file's cases whose every field comes out as the file says.
template <typename Fields>
double pass_share(const char* file, const std::vector<const char*>& names, Fields fields,
                  double floor) {
  const std::vector<Case> cases = load_cases(file, names);
  std::size_t passed = 0, shown = 0;
  for (const Case& c : cases) {
    const std::vector<std::string> got = fields(shipped_rules(), c.agent, RuleSearch::kFiltered);
    if (got == c.want) {
      ++passed;
    } else if (shown++ < 5) {
      std::string line = std::string(file) + ": " + c.agent + "\n  want";
      for (const std::string& w : c.want) line += " [" + w + "]";
      line += "\n  got ";
      for (const std::string& g : got) line += " [" + g + "]";
      std::printf("%s\n", line.c_str());
    }
  }
  const double share = 100.0 * static_cast<double>(passed) / static_cast<double>(cases.size());
  std::printf("%s: %zu of %zu cases pass (%.2f%%)\n", file, passed, cases.size(), share);
  EXPECT_GE(share, floor) << file;
  EXPECT_GT(cases.size(), 100u) << file;
  return share;
}

// uap-core's own cases. Every rule of Debian's uap-core 0.16 compiles in
// RE2 (none has lookaround or a backreference; a rule that did would be
// skipped and counted, and the cases that need it would fail), and every
// case passes; the floors sit a little under that, for a later rules file.
TEST(AgentRules, PassUapCoreOwnCases) {
  std::printf(
      "%zu browser, %zu system and %zu device rules; %zu skipped by RE2\n",
      shipped_rules().rule_count(RuleList::kBrowser), shipped_rules().rule_count(RuleList::kOs),
      shipped_rules().rule_count(RuleList::kDevice), shipped_rules().skipped_rules().size());
  for (const SkippedRule& s : shipped_rules().skipped_rules())
    std::printf("  skipped rule %zu: %s (%s)\n", s.index, s.regex.c_str(), s.error.c_str());
  pass_share("test_ua.yaml", {"family", "major", "minor", "patch"}, browser_fields, 99.5);
  pass_share("test_os.yaml", {"family", "major", "minor", "patch", "patch_minor"}, os_fields, 99.5);
  pass_share("test_device.yaml", {"family", "brand", "model"}, device_fields, 99.5);
}

// The three ways to find the first matching rule, and the groups from the
// relaxed repeats against those from the rules as written, agree on every
// agent of the cases, and on the same agents made longer than the rules'
// bounds (where the relaxed repeats overrun and the rule itself decides).
TEST(AgentRules, SearchesAndRelaxedGroupsAgree) {
  RuleOptions exact;
  exact.relax_long_repeats = false;
  AgentRules bounded;
  std::string error;
  ASSERT_TRUE(bounded.load(config::kAgentRules, &error, exact)) << error;
  std::vector<std::string> agents;
  for (const char* file : {"test_ua.yaml", "test_os.yaml", "test_device.yaml"})
    for (const Case& c : load_cases(file, {})) agents.push_back(c.agent);
  const std::string padding(320, 'x');
  for (std::size_t i = 0; i < agents.size(); i += 7)
    agents.push_back(agents[i] + " " + padding + " " + agents[i]);

  const AgentRules& relaxed = shipped_rules();
  std::size_t differ = 0;
  for (std::size_t i = 0; i < agents.size(); ++i) {
    const std::string& a = agents[i];
    SCOPED_TRACE(a);
    const auto b = browser_fields(relaxed, a), o = os_fields(relaxed, a),
               d = device_fields(relaxed, a);
    differ += b != browser_fields(bounded, a) || o != os_fields(bounded, a) ||
              d != device_fields(bounded, a);
    // Rule by rule and by sets are slow: every 25th agent.
    if (i % 25 == 0) {
      for (RuleSearch search : {RuleSearch::kSet, RuleSearch::kOneByOne}) {
        EXPECT_EQ(b, browser_fields(relaxed, a, search));
        EXPECT_EQ(o, os_fields(relaxed, a, search));
        EXPECT_EQ(d, device_fields(relaxed, a, search));
      }
    }
  }
  EXPECT_EQ(differ, 0u) << "of " << agents.size() << " agents";
}

std::string rules_file(const std::string& browser, const std::string& os,
                       const std::string& device) {
  return write_temp_file("regexes.yaml", "user_agent_parsers:\n" + browser + "os_parsers:\n" + os +
                                             "device_parsers:\n" + device);
}

TEST(AgentRules, FollowTheReplacementRules) {
  const std::string path = rules_file(
      // RE2 has no lookahead and no backreference: both rules are skipped,
      // and the agents they would match go on to the later rules.
      "  - regex: 'Look(?=ahead)'\n"
      "    family_replacement: 'Never'\n"
      "  - regex: '(Echo)\\1'\n"
      "  - regex: '(Mini)fox/(\\d+)\\.(\\d+)'\n"
      "    family_replacement: 'Fox $1 ($2)'\n"
      "  - regex: 'Lookahead/(\\d+)'\n"
      "    family_replacement: 'Plain'\n"
      "    v1_replacement: 'v$1'\n"
      "  - regex: '(Fox)/(\\d+)(?:\\.(\\d+)|)'\n"
      "  - regex: '(Echo)(Echo)?'\n"
      "  - regex: 'Fox'\n"
      "    family_replacement: 'Second fox'\n",
      "  - regex: '(Win)dows NT (\\d+)\\.(\\d+)'\n"
      "    os_replacement: '$1dows'\n"
      "  - regex: 'Nameless'\n"
      "    os_replacement: 'Named'\n"
      "    os_v1_replacement: '7'\n",
      "  - regex: '; *(ab-\\d+)'\n"
      "    regex_flag: 'i'\n"
      "    device_replacement: 'Maker $1 '\n"
      "    brand_replacement: 'Maker'\n"
      "  - regex: 'Phone/([^ ]+)( )'\n"
      "    model_replacement: '$2$1$3'\n");
  AgentRules rules;
  std::string error;
  ASSERT_TRUE(rules.load(path, &error)) << error;
  ASSERT_EQ(rules.skipped_rules().size(), 2u);
  EXPECT_EQ(rules.skipped_rules()[0].index, 0u);
  EXPECT_EQ(rules.skipped_rules()[1].index, 1u);
  EXPECT_EQ(rules.rule_count(RuleList::kBrowser), 7u);

  struct BrowserCase {
    const char* agent;
    std::vector<std::string> want;
  };
  const BrowserCase cases[] = {
      {"Minifox/12.3 Fox/9", {"Fox Mini (12)", "12", "3", ""}},  // the first rule wins
      {"Lookahead/5", {"Plain", "v5", "", ""}},
      {"x Fox/41 y", {"Fox", "41", "", ""}},  // an unmatched group is unknown
      {"EchoEcho", {"Echo", "Echo", "", ""}},
      {"Fox", {"Second fox", "", "", ""}},
      {"nothing known", {"Other", "", "", ""}},
  };
  for (const BrowserCase& c : cases) {
    SCOPED_TRACE(c.agent);
    EXPECT_EQ(browser_fields(rules, c.agent), c.want);
  }
  EXPECT_EQ(os_fields(rules, "Windows NT 10.0"),
            (std::vector<std::string>{"Windows", "10", "0", "", ""}));
  EXPECT_EQ(os_fields(rules, "a Nameless one"),
            (std::vector<std::string>{"Named", "7", "", "", ""}));
  // regex_flag i; the replacement trimmed; the model is group 1 when the
  // rule names none, and the brand is unknown.
  EXPECT_EQ(device_fields(rules, "(Linux; AB-12 Build)"),
            (std::vector<std::string>{"Maker AB-12", "Maker", "AB-12"}));
  EXPECT_EQ(device_fields(rules, "Phone/Z1 rest"), (std::vector<std::string>{"Z1", "", "Z1"}));
  EXPECT_EQ(device_fields(rules, "desk"), (std::vector<std::string>{"Other", "", ""}));
}

// A rule with a long bounded repeat is decided by the repeat unbounded
// wherever that keeps within the bound, and by the rule as written where it
// does not: an agent beyond the bound falls through to a later rule, and a
// match within it is found even behind a longer one; the groups after a
// relaxed repeat keep their numbers; a bound past RE2's limit leaves its
// rule out rather than relaxed. Every way to search, relaxed or not.
TEST(AgentRules, LongRepeatsKeepTheirBounds) {
  const std::string path = rules_file(
      "  - regex: 'Foo.{0,25}Bar/(\\d+)'\n"
      "    family_replacement: 'Near $1'\n"
      "  - regex: 'Foo.{0,1001}Bar'\n"
      "    family_replacement: 'Too far for RE2'\n"
      "  - regex: 'Foo'\n"
      "    family_replacement: 'Far'\n",
      "  - regex: '(Os)[^;]{1,30}?;v(\\d+)'\n",
      "  - regex: '; (\\w+)[^;]{0,40}; (\\d+)'\n"
      "    device_replacement: '$1-$2'\n");
  const std::string x30(30, 'x'), dashes(50, '-');
  struct BoundCase {
    std::string agent, browser, os, os_major, device;
  };
  const BoundCase cases[] = {
      {"Foo Bar/1 Os a;v2 ; ab c; 7", "Near 1", "Os", "2", "ab-7"},
      {"Foo" + x30 + "Bar/2", "Far", "Other", "", "Other"},
      {"Foo Bar/3 " + x30 + "Bar/4", "Near 3", "Other", "", "Other"},
      {"Os" + x30 + "x;v5 Os b;v6", "Other", "Os", "6", "Other"},
      {"; ab" + dashes + "; 8 ; cd e; 9", "Other", "Other", "", "cd-9"},
  };
  for (const bool relax : {true, false}) {
    RuleOptions options;
    options.relax_long_repeats = relax;
    AgentRules rules;
    std::string error;
    ASSERT_TRUE(rules.load(path, &error, options)) << error;
    // RE2 takes no bound past 1000: that rule is left out, relaxed or not.
    ASSERT_EQ(rules.skipped_rules().size(), 1u);
    EXPECT_EQ(rules.skipped_rules()[0].index, 1u);
    for (const RuleSearch search :
         {RuleSearch::kFiltered, RuleSearch::kSet, RuleSearch::kOneByOne}) {
      for (const BoundCase& c : cases) {
        SCOPED_TRACE(c.agent + (relax ? " relaxed " : " bounded ") +
                     std::to_string(static_cast<int>(search)));
        EXPECT_EQ(rules.browser(c.agent, search).family, c.browser);
        const OsParts os = rules.os(c.agent, search);
        EXPECT_EQ(os.family, c.os);
        EXPECT_EQ(os.major, c.os_major);
        EXPECT_EQ(rules.device(c.agent, search).family, c.device);
      }
    }
  }
}

TEST(AgentRules, LoadErrorsNameTheFile) {
  struct ErrorCase {
    const char* text;
    const char* message;  // after "PATH: "
  };
  const ErrorCase cases[] = {
      {"user_agent_parsers: [\n  - regex: 'a'\n", "not a YAML rules file: yaml-cpp: error at line"},
      {"- just\n- a list\n", "not a user-agent rules file (no map at the top)"},
      {"user_agent_parsers: []\nos_parsers: []\n", "no list device_parsers"},
      {"user_agent_parsers:\n  - regex: 'a'\n  - family_replacement: 'b'\nos_parsers: []\n"
       "device_parsers: []\n",
       "user_agent_parsers item 2 has no regex"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string path = write_temp_file("broken.yaml", c.text);
    AgentRules rules;
    std::string error;
    EXPECT_FALSE(rules.load(path, &error));
    EXPECT_EQ(error.rfind(path + ": " + c.message, 0), 0u) << error;
  }
  AgentRules rules;
  std::string error;
  EXPECT_FALSE(rules.load("/nonexistent/uap-core/regexes.yaml", &error));
  EXPECT_EQ(error, "/nonexistent/uap-core/regexes.yaml: cannot read the user-agent rules file");
  // A failed load leaves the classifier as it was: nothing known.
  EXPECT_EQ(rules.browser("Fox/1").family, "Other");
}

}  // namespace
}  // namespace tallyweb
