// The user-agent rules file of uap-core (regexes.yaml): three ordered lists
// of regular expressions that name an agent's browser, operating system and
// device, matched with RE2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/platform.h"

namespace tallyweb {

// What the browser rules make of an agent. Empty fields are unknown.
struct BrowserParts {
  std::string family = "Other";
  std::string major, minor, patch;
};

struct OsParts {
  std::string family = "Other";
  std::string major, minor, patch, patch_minor;
};

struct DeviceParts {
  std::string family = "Other";
  std::string brand, model;
};

enum class RuleList : std::uint8_t { kBrowser, kOs, kDevice };

// A rule that RE2 cannot compile (the rules are written for engines with
// backtracking; RE2 has no lookaround and no backreferences). It is left
// out of its list, so an agent that it alone would match falls through to
// a later rule or to "Other".
struct SkippedRule {
  RuleList list;
  std::size_t index;  // its place in its list, from 0
  std::string regex;
  std::string error;  // RE2's reason
};

// How the first matching rule of a list is found.
enum class RuleSearch : std::uint8_t {
  // RE2's filter: the literal texts that each rule needs (its atoms) are
  // sought in the agent all at once, and only the rules whose atoms are
  // there run, in order, until one matches.
  kFiltered,
  // RE2::Set passes over the agent once per block of rules and tells which
  // rules match; only the first of them runs again to give its groups.
  kSet,
  // Every rule in turn until one matches.
  kOneByOne,
};

struct RuleOptions {
  // The rules of a list go into RE2 sets of this many for
  // RuleSearch::kSet: one set of all of a list's several hundred rules
  // builds a DFA whose states outgrow any sensible memory budget, while
  // small sets cost a pass over the agent each (bench/agent_classify_bench
  // measures the sizes).
  std::size_t rules_per_set = 128;
  // A rule with a long bounded repeat of one character (".{0,200}") is
  // compiled and matched with the repeat unbounded, and the rule as written
  // is compiled and run only for an agent whose match goes beyond the
  // bound: the same answers, several times faster to load and to match (off
  // only to compare the two).
  bool relax_long_repeats = true;
};

class AgentRules {
 public:
  AgentRules();
  ~AgentRules();
  AgentRules(AgentRules&&) noexcept;
  AgentRules& operator=(AgentRules&&) noexcept;

  // Reads and compiles a rules file. The three lists user_agent_parsers,
  // os_parsers and device_parsers must be there, each a sequence of maps
  // with a regex. False, with `error` naming the file and what is wrong,
  // when the file cannot be read, is not YAML or lacks a list or a regex;
  // a rule that RE2 cannot compile is not an error but a skipped_rules()
  // entry. Loading again replaces the rules. The file is opened through
  // `platform`.
  bool load(const std::string& path, std::string* error, const RuleOptions& options = {},
            const Platform& platform = system_platform());

  // The first rule of each list that matches anywhere in the agent, its
  // replacements applied ("$1" to "$9" stand for the groups; a replacement
  // without one is taken as it stands); leading and trailing blanks are
  // trimmed and an empty field is unknown. "Other" when no rule matches.
  // Safe to call from several threads at once.
  BrowserParts browser(std::string_view agent, RuleSearch search = RuleSearch::kFiltered) const;
  OsParts os(std::string_view agent, RuleSearch search = RuleSearch::kFiltered) const;
  DeviceParts device(std::string_view agent, RuleSearch search = RuleSearch::kFiltered) const;

  std::size_t rule_count(RuleList list) const;
  const std::vector<SkippedRule>& skipped_rules() const { return skipped_; }

 private:
  struct Rules;
  std::unique_ptr<Rules> rules_;
  std::vector<SkippedRule> skipped_;
};

}  // namespace tallyweb
