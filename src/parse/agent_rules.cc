#include "parse/agent_rules.h"

#include <re2/filtered_re2.h>
#include <re2/re2.h>
#include <re2/set.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/ascii.h"
#include "util/file_handle.h"
#include "util/worker_pool.h"

namespace tallyweb {

namespace {

// Memory for one set's DFA and for one rule's (RE2's own default is 8 MiB).
constexpr std::int64_t kSetMemory = std::int64_t{64} << 20;
constexpr std::int64_t kRuleMemory = std::int64_t{8} << 20;
// The shortest literal text the filter seeks for a rule: shorter ones are
// in too many agents to tell rules apart.
constexpr int kMinAtomLength = 3;
// "$1" to "$9": nine groups at most are used, plus the whole match.
constexpr int kMaxGroups = 9;

// A rule's pattern with its long bounded repeats of one character
// (".{0,200}", "[^;]{1,100}?") made unbounded, each in a group of its own.
// The rules bound them for engines that backtrack; RE2 does not, but it
// unrolls a bound into that many steps, which makes the rule several times
// slower to compile and to match, and its engine for groups then follows up
// to that many threads at every byte. The relaxed pattern decides for the
// rule whenever it can: every match of the rule is one of the relaxed
// pattern's, preferred in the same order, so an agent that the relaxed
// pattern does not match the rule does not match either, and the relaxed
// pattern's first choice, if it keeps within the bounds, is the rule's
// first choice too, with the same groups. Only an agent whose first choice
// goes beyond a bound needs the rule itself, compiled the first time one
// does.
struct RelaxedPattern {
  std::string pattern;
  int rule_groups = 0;                              // the rule's own
  int relaxed_groups = 0;                           // the rule's and the wrapping ones
  std::array<int, kMaxGroups + 1> group_of{};       // the rule's group n is group_of[n]
  std::vector<std::pair<int, std::size_t>> bounds;  // a wrapping group, its repeat's bound
};

// Bounds from this many up are relaxed; shorter ones cost little.
constexpr std::size_t kRelaxFrom = 20;
// RE2 rejects a repeat bound past this: a rule with one is left out as
// RE2 cannot compile it, never relaxed into one that it can.
constexpr std::size_t kMostRepeat = 1000;
constexpr int kMaxRelaxedGroups = 40;

// "{m}", "{m,}" or "{m,n}" at `at`: its length, m, and n (none for "{m,}").
bool read_bound(std::string_view p, std::size_t at, std::size_t& length, std::size_t& low,
                std::optional<std::size_t>& high) {
  std::size_t i = at + 1;
  auto number = [&](std::size_t& value) {
    const std::size_t start = i;
    value = 0;
    while (i < p.size() && is_digit(p[i]))
      value = value * 10 + static_cast<std::size_t>(p[i++] - '0');
    return i > start;
  };
  if (!number(low)) return false;
  high = low;
  if (i < p.size() && p[i] == ',') {
    ++i;
    std::size_t value;
    if (number(value))
      high = value;
    else
      high.reset();
  }
  if (i >= p.size() || p[i] != '}') return false;
  length = i + 1 - at;
  return true;
}

// None when the pattern has no long repeat to relax, or has one inside a
// group that repeats (whose group would hold only the last time round).
std::optional<RelaxedPattern> relax(std::string_view p) {
  RelaxedPattern out;
  struct Open {
    std::size_t bounds_before;
  };
  std::vector<Open> open;
  int groups = 0;                        // the rule's groups so far
  int out_groups = 0;                    // the relaxed pattern's
  std::size_t atom = std::string::npos;  // where the last one-character atom starts in out
  std::string& o = out.pattern;
  for (std::size_t i = 0; i < p.size();) {
    const char c = p[i];
    const std::size_t here = o.size();
    if (c == '\\' && i + 1 < p.size()) {
      const char e = p[i + 1];
      o.append(p.substr(i, 2));
      i += 2;
      atom =
          (e == 'b' || e == 'B' || e == 'A' || e == 'z' || is_digit(e)) ? std::string::npos : here;
    } else if (c == '[') {
      std::size_t j = i + 1;
      if (j < p.size() && p[j] == '^') ++j;
      if (j < p.size() && p[j] == ']') ++j;
      while (j < p.size() && p[j] != ']') {
        if (p[j] == '\\')
          j += 2;
        else if (p[j] == '[' && j + 1 < p.size() && p[j + 1] == ':') {
          const std::size_t end = p.find(":]", j + 2);
          if (end == std::string_view::npos) return std::nullopt;
          j = end + 2;
        } else {
          ++j;
        }
      }
      if (j >= p.size()) return std::nullopt;
      o.append(p.substr(i, j + 1 - i));
      i = j + 1;
      atom = here;
    } else if (c == '(') {
      atom = std::string::npos;
      if (i + 1 < p.size() && p[i + 1] == '?') {
        // Flags alone, "(?i)", open no group.
        std::size_t j = i + 2;
        while (j < p.size() && (std::isalpha(static_cast<unsigned char>(p[j])) || p[j] == '-')) ++j;
        if (j < p.size() && p[j] == ')') {
          o.append(p.substr(i, j + 1 - i));
          i = j + 1;
          continue;
        }
        if (p.substr(i, 4) == "(?P<") {
          const std::size_t end = p.find('>', i);
          if (end == std::string_view::npos) return std::nullopt;
          if (++groups <= kMaxGroups)
            out.group_of[static_cast<std::size_t>(groups)] = out_groups + 1;
          ++out_groups;
          o.append(p.substr(i, end + 1 - i));
          i = end + 1;
        } else if (j < p.size() && p[j] == ':') {
          o.append(p.substr(i, j + 1 - i));
          i = j + 1;
        } else {
          return std::nullopt;  // lookaround and the like: RE2 rejects it anyway
        }
      } else {
        if (++groups <= kMaxGroups) out.group_of[static_cast<std::size_t>(groups)] = out_groups + 1;
        ++out_groups;
        o.push_back('(');
        ++i;
      }
      open.push_back({out.bounds.size()});
    } else if (c == ')') {
      if (open.empty()) return std::nullopt;
      const Open group = open.back();
      open.pop_back();
      o.push_back(')');
      ++i;
      atom = std::string::npos;
      // A group that repeats more than once must not hold a relaxed repeat.
      bool repeats = i < p.size() && (p[i] == '*' || p[i] == '+');
      std::size_t length, low;
      std::optional<std::size_t> high;
      if (i < p.size() && p[i] == '{' && read_bound(p, i, length, low, high))
        repeats = !high || *high > 1;
      if (repeats && out.bounds.size() > group.bounds_before) return std::nullopt;
    } else if (c == '{') {
      std::size_t length, low;
      std::optional<std::size_t> high;
      if (!read_bound(p, i, length, low, high)) {
        o.push_back(c);  // a literal brace
        ++i;
        atom = here;
        continue;
      }
      i += length;
      const bool lazy = i < p.size() && p[i] == '?';
      if ((high && *high > kMostRepeat) || low > kMostRepeat) return std::nullopt;
      if (atom != std::string::npos && low <= 1 && high && *high >= kRelaxFrom) {
        const std::string one = o.substr(atom);
        o.resize(atom);
        o += '(' + one + (low == 0 ? "*" : "+") + (lazy ? "?" : "") + ')';
        // The wrapping group takes the next number: groups opened before it
        // keep theirs, later ones come after it.
        ++out_groups;
        out.bounds.emplace_back(out_groups, *high);
      } else {
        o.append(p.substr(i - length, length));
        if (lazy) o.push_back('?');
      }
      if (lazy) ++i;
      atom = std::string::npos;
    } else {
      o.push_back(c);
      ++i;
      atom = (c == '^' || c == '$' || c == '|' || c == '*' || c == '+' || c == '?')
                 ? std::string::npos
                 : here;
    }
  }
  if (out.bounds.empty() || !open.empty() || out_groups > kMaxRelaxedGroups) return std::nullopt;
  out.rule_groups = groups;
  out.relaxed_groups = out_groups;
  return out;
}

// A relaxed rule's bounds, and the rule as written for the agents that
// overrun them.
struct Bounded {
  RelaxedPattern shape;
  std::string pattern;  // the rule's
  std::once_flag compiled;
  std::unique_ptr<re2::RE2> regex;
};

struct Rule {
  // Owned by List::filter: the relaxed pattern when `bounded` is there,
  // else the rule's.
  const re2::RE2* regex = nullptr;
  std::string pattern;  // regex's
  std::unique_ptr<Bounded> bounded;
  int groups = 0;         // the rule's
  std::size_t index = 0;  // in the file's list
  // The list's replacements in the order of its fields (family, v1, v2, v3,
  // v4; os, os_v1 ... os_v4; device, brand, model).
  std::array<std::optional<std::string>, 5> replacements;
};

constexpr std::size_t kNoRule = static_cast<std::size_t>(-1);

struct Block {
  std::unique_ptr<re2::RE2::Set> set;
  std::size_t first = 0;  // the index in List::rules of the set's rule 0
  std::size_t size = 0;
};

struct List {
  std::vector<Rule> rules;  // those that compiled, in the file's order
  // The rules' patterns; the filter itself and its atoms are made when
  // first searched (a run of a few agents searches rule by rule).
  mutable re2::FilteredRE2 filter{kMinAtomLength};
  std::vector<std::size_t> rule_of_id;           // the filter's ids, in the same order
  mutable std::unique_ptr<re2::RE2::Set> atoms;  // the filter's atoms, by their ids
  mutable std::once_flag filter_compiled;
  mutable bool filter_usable = true;
  // The sets of RuleSearch::kSet, made when first searched (making them
  // takes as long as the rest of the loading, and the usual search needs
  // none).
  std::size_t rules_per_set = 128;
  mutable std::vector<Block> blocks;
  mutable std::once_flag blocks_compiled;
  mutable bool blocks_usable = true;
  std::size_t in_file = 0;
};

struct ListShape {
  RuleList list;
  const char* key;
  std::array<const char*, 5> fields;
};

constexpr std::array<ListShape, 3> kShapes = {{
    {RuleList::kBrowser,
     "user_agent_parsers",
     {"family_replacement", "v1_replacement", "v2_replacement", "v3_replacement",
      "v4_replacement"}},
    {RuleList::kOs,
     "os_parsers",
     {"os_replacement", "os_v1_replacement", "os_v2_replacement", "os_v3_replacement",
      "os_v4_replacement"}},
    {RuleList::kDevice,
     "device_parsers",
     {"device_replacement", "brand_replacement", "model_replacement", nullptr, nullptr}},
}};

re2::RE2::Options rule_options(std::int64_t memory) {
  re2::RE2::Options options;
  // Agents are bytes, not always UTF-8; every rule is ASCII.
  options.set_encoding(re2::RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  options.set_max_mem(memory);
  return options;
}

bool read_whole_file(const Platform& platform, const std::string& path, std::string& text) {
  FileHandle file = platform.open_file(path, "rb");
  if (!file) return false;
  text.clear();
  char buffer[1 << 16];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) text.append(buffer, got);
  return !std::ferror(file.get());
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

using Groups = std::array<re2::StringPiece, kMaxGroups + 1>;

std::string_view group(const Groups& groups, int n) {
  const re2::StringPiece& piece = groups[static_cast<std::size_t>(n)];
  return piece.data() ? std::string_view(piece.data(), piece.size()) : std::string_view();
}

// A replacement with "$1" to "$9" standing for the groups (an unmatched
// group is empty), trimmed.
std::string expand(std::string_view replacement, const Groups& groups) {
  std::string out;
  for (std::size_t i = 0; i < replacement.size(); ++i) {
    const char c = replacement[i];
    if (c == '$' && i + 1 < replacement.size() && replacement[i + 1] >= '1' &&
        replacement[i + 1] <= '9') {
      out.append(group(groups, replacement[i + 1] - '0'));
      ++i;
    } else {
      out.push_back(c);
    }
  }
  return std::string(trimmed(out));
}

// A field: its replacement when the rule has one, else the group of the
// same place (none when `fallback` is 0).
std::string field(const Rule& rule, std::size_t place, int fallback, const Groups& groups) {
  if (const std::optional<std::string>& replacement = rule.replacements[place]; replacement)
    return expand(*replacement, groups);
  if (fallback == 0 || fallback > rule.groups) return {};
  return std::string(trimmed(group(groups, fallback)));
}

// Whether the rule matches the text, with its groups when it does; `found`
// when its pattern is known to match (a set's hit), which saves a pass.
bool match_rule(const Rule& rule, const re2::StringPiece& text, Groups& groups,
                bool found = false) {
  if (!found && !rule.regex->Match(text, 0, text.size(), re2::RE2::UNANCHORED, nullptr, 0))
    return false;
  groups.fill(re2::StringPiece());
  const int wanted = std::min(rule.groups, kMaxGroups) + 1;
  if (!rule.bounded)
    return rule.regex->Match(text, 0, text.size(), re2::RE2::UNANCHORED, groups.data(), wanted);
  Bounded& bounded = *rule.bounded;
  std::array<re2::StringPiece, kMaxRelaxedGroups + 1> all;
  if (rule.regex->Match(text, 0, text.size(), re2::RE2::UNANCHORED, all.data(),
                        bounded.shape.relaxed_groups + 1) &&
      std::all_of(bounded.shape.bounds.begin(), bounded.shape.bounds.end(), [&](auto bound) {
        return all[static_cast<std::size_t>(bound.first)].size() <= bound.second;
      })) {
    groups[0] = all[0];
    for (std::size_t n = 1; n <= kMaxGroups; ++n)
      if (const int g = bounded.shape.group_of[n]; g > 0)
        groups[n] = all[static_cast<std::size_t>(g)];
    return true;
  }
  // (A rule too large for RE2's memory as written fails here and matches no
  // agent that overruns its bounds.)
  std::call_once(bounded.compiled, [&bounded] {
    bounded.regex = std::make_unique<re2::RE2>(bounded.pattern, rule_options(kRuleMemory));
  });
  return bounded.regex->Match(text, 0, text.size(), re2::RE2::UNANCHORED, groups.data(), wanted);
}

}  // namespace

struct AgentRules::Rules {
  std::array<List, 3> lists;

  const List& of(RuleList list) const { return lists[static_cast<std::size_t>(list)]; }

  // The first rule of the list that matches, with its groups; null when none.
  const Rule* first_match(const List& list, std::string_view agent, RuleSearch search,
                          Groups& groups) const {
    const re2::StringPiece text(agent.data(), agent.size());
    const Rule* found = nullptr;
    auto matches = [&](const Rule& rule) { return match_rule(rule, text, groups); };
    if (search == RuleSearch::kOneByOne) {
      for (const Rule& rule : list.rules) {
        if (matches(rule)) {
          found = &rule;
          break;
        }
      }
    } else if (search == RuleSearch::kFiltered) {
      if (list.rules.empty()) return nullptr;
      std::call_once(list.filter_compiled, [&list] {
        std::vector<std::string> atom_texts;
        list.filter.Compile(&atom_texts);
        list.atoms =
            std::make_unique<re2::RE2::Set>(rule_options(kSetMemory), re2::RE2::UNANCHORED);
        for (const std::string& atom : atom_texts)
          list.atoms->Add(re2::RE2::QuoteMeta(atom), nullptr);
        list.filter_usable = list.atoms->Compile();
      });
      // Without the atoms (RE2 out of memory), every rule in turn.
      if (!list.filter_usable) return first_match(list, agent, RuleSearch::kOneByOne, groups);
      // Each thread's buffers, kept from one agent to the next.
      thread_local std::string lowered;
      thread_local std::vector<int> atoms, candidates;
      lowered.assign(agent);
      lowercase_in_place(lowered);
      atoms.clear();
      candidates.clear();
      re2::RE2::Set::ErrorInfo info{};
      if (!list.atoms->Match(lowered, &atoms, &info) && info.kind != re2::RE2::Set::kNoError) {
        // The atoms' DFA ran out of memory on this agent: every rule in turn.
        return first_match(list, agent, RuleSearch::kOneByOne, groups);
      }
      list.filter.AllPotentials(atoms, &candidates);
      std::sort(candidates.begin(), candidates.end());
      for (int id : candidates) {
        const std::size_t rule = list.rule_of_id[static_cast<std::size_t>(id)];
        if (rule != kNoRule && matches(list.rules[rule])) {
          found = &list.rules[rule];
          break;
        }
      }
    } else {
      std::call_once(list.blocks_compiled, [&list] {
        for (std::size_t i = 0; i < list.rules.size(); ++i) {
          if (list.blocks.empty() || list.blocks.back().size >= list.rules_per_set) {
            list.blocks.push_back(
                {std::make_unique<re2::RE2::Set>(rule_options(kSetMemory), re2::RE2::UNANCHORED), i,
                 0});
          }
          // The same pattern with the same parser as the filter's.
          if (list.blocks.back().set->Add(list.rules[i].pattern, nullptr) < 0)
            list.blocks_usable = false;
          ++list.blocks.back().size;
        }
        for (Block& block : list.blocks)
          if (!block.set->Compile()) list.blocks_usable = false;
      });
      if (!list.blocks_usable) return first_match(list, agent, RuleSearch::kOneByOne, groups);
      thread_local std::vector<int> hits;
      for (const Block& block : list.blocks) {
        hits.clear();
        re2::RE2::Set::ErrorInfo info{};
        if (block.set->Match(text, &hits, &info)) {
          // A relaxed pattern's hit may be beyond its rule's bounds.
          std::sort(hits.begin(), hits.end());
          for (int hit : hits) {
            if (match_rule(list.rules[block.first + static_cast<std::size_t>(hit)], text, groups,
                           true)) {
              found = &list.rules[block.first + static_cast<std::size_t>(hit)];
              break;
            }
          }
          if (found) break;
          continue;
        }
        if (info.kind == re2::RE2::Set::kNoError) continue;
        // The set's DFA ran out of memory on this agent: its rules in turn.
        for (std::size_t i = block.first; i < block.first + block.size && !found; ++i) {
          if (matches(list.rules[i])) found = &list.rules[i];
        }
        if (found) break;
      }
    }
    return found;
  }
};

AgentRules::AgentRules() = default;
AgentRules::~AgentRules() = default;
AgentRules::AgentRules(AgentRules&&) noexcept = default;
AgentRules& AgentRules::operator=(AgentRules&&) noexcept = default;

namespace {

// A rule as the file gives it, read before any is compiled.
struct RuleText {
  std::string regex;    // as written
  std::string pattern;  // with its flag
  std::array<std::optional<std::string>, 5> replacements;
};

// Compiles one list's rules into `list`; the fault of a list that cannot be
// compiled, or nothing.
std::optional<std::string> compile_list(const ListShape& shape, const std::vector<RuleText>& texts,
                                        const RuleOptions& options, List& list,
                                        std::vector<SkippedRule>& skipped) {
  list.in_file = texts.size();
  list.rules_per_set = std::max<std::size_t>(options.rules_per_set, 1);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string& pattern = texts[i].pattern;
    Rule rule;
    rule.index = i;
    int id = -1;
    // A relaxed rule goes into the filter as its relaxed pattern (the rule
    // as written is compiled only if an agent needs it), provided that RE2
    // takes it and finds the groups counted.
    if (std::optional<RelaxedPattern> relaxable =
            options.relax_long_repeats ? relax(pattern) : std::nullopt;
        relaxable &&
        list.filter.Add(relaxable->pattern, rule_options(kRuleMemory), &id) == re2::RE2::NoError) {
      const re2::RE2& relaxed = list.filter.GetRE2(id);
      if (relaxed.NumberOfCapturingGroups() == relaxable->relaxed_groups) {
        rule.regex = &relaxed;
        rule.pattern = relaxable->pattern;
        rule.groups = relaxable->rule_groups;
        rule.bounded = std::make_unique<Bounded>();
        rule.bounded->pattern = pattern;
        rule.bounded->shape = std::move(*relaxable);
      } else {
        // The filter keeps every pattern added: this one stays there,
        // under an id of no rule, and the rule goes in after it as written.
        list.rule_of_id.push_back(kNoRule);
      }
    }
    if (!rule.regex) {
      if (list.filter.Add(pattern, rule_options(kRuleMemory), &id) != re2::RE2::NoError) {
        const re2::RE2 failed(pattern, rule_options(kRuleMemory));
        skipped.push_back({shape.list, i, texts[i].regex, failed.error()});
        continue;
      }
      rule.regex = &list.filter.GetRE2(id);
      rule.pattern = pattern;
      rule.groups = rule.regex->NumberOfCapturingGroups();
    }
    rule.replacements = texts[i].replacements;
    list.rule_of_id.push_back(list.rules.size());
    list.rules.push_back(std::move(rule));
  }
  return std::nullopt;
}

}  // namespace

bool AgentRules::load(const std::string& path, std::string* error, const RuleOptions& options,
                      const Platform& platform) {
  auto fail = [&](const std::string& why) {
    if (error) *error = path + ": " + why;
    return false;
  };
  std::string text;
  if (!read_whole_file(platform, path, text)) return fail("cannot read the user-agent rules file");
  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    return fail("not a YAML rules file: " + std::string(e.what()));
  }
  if (!root.IsMap()) return fail("not a user-agent rules file (no map at the top)");

  // The file is read first, then its three lists compiled side by side
  // (most of the loading's time), each on a thread of its own.
  std::array<std::vector<RuleText>, kShapes.size()> texts;
  for (std::size_t l = 0; l < kShapes.size(); ++l) {
    const ListShape& shape = kShapes[l];
    const YAML::Node items = root[shape.key];
    if (!items || !items.IsSequence()) return fail(std::string("no list ") + shape.key);
    for (std::size_t i = 0; i < items.size(); ++i) {
      const YAML::Node item = items[i];
      const YAML::Node regex = item.IsMap() ? item["regex"] : YAML::Node();
      if (!regex || !regex.IsScalar())
        return fail(std::string(shape.key) + " item " + std::to_string(i + 1) + " has no regex");
      RuleText rule{regex.Scalar(), regex.Scalar(), {}};
      const YAML::Node flag = item["regex_flag"];
      if (flag && flag.IsScalar() && flag.Scalar() == "i") rule.pattern.insert(0, "(?i)");
      for (std::size_t f = 0; f < shape.fields.size(); ++f) {
        if (!shape.fields[f]) continue;
        const YAML::Node replacement = item[shape.fields[f]];
        if (replacement && replacement.IsScalar()) rule.replacements[f] = replacement.Scalar();
      }
      texts[l].push_back(std::move(rule));
    }
  }
  auto rules = std::make_unique<Rules>();
  std::array<std::vector<SkippedRule>, kShapes.size()> skipped;
  std::array<std::optional<std::string>, kShapes.size()> faults;
  auto compile = [&](std::size_t l) {
    List& list = rules->lists[static_cast<std::size_t>(kShapes[l].list)];
    faults[l] = compile_list(kShapes[l], texts[l], options, list, skipped[l]);
  };
  // The lists side by side on the run's pool (here, in turn, when its
  // workers are busy).
  run_each(run_pool(), kShapes.size(), compile);
  std::vector<SkippedRule> all_skipped;
  for (std::size_t l = 0; l < kShapes.size(); ++l) {
    if (faults[l]) return fail(*faults[l]);
    all_skipped.insert(all_skipped.end(), skipped[l].begin(), skipped[l].end());
  }
  rules_ = std::move(rules);
  skipped_ = std::move(all_skipped);
  return true;
}

std::size_t AgentRules::rule_count(RuleList list) const {
  return rules_ ? rules_->of(list).in_file : 0;
}

namespace {

// The parts of `agent` that the first rule of `list` matching it gives,
// filled by `fill` from the rule and its groups; empty parts when no rule
// (or no rules file) matches.
template <class Parts, class Rules, class Fill>
Parts first_match_parts(const Rules* rules, RuleList list, std::string_view agent,
                        RuleSearch search, Fill fill) {
  Parts parts;
  if (!rules) return parts;
  Groups groups;
  if (const Rule* rule = rules->first_match(rules->of(list), agent, search, groups))
    fill(*rule, groups, parts);
  return parts;
}

}  // namespace

BrowserParts AgentRules::browser(std::string_view agent, RuleSearch search) const {
  return first_match_parts<BrowserParts>(
      rules_.get(), RuleList::kBrowser, agent, search,
      [](const Rule& rule, const Groups& groups, BrowserParts& parts) {
        parts.family = field(rule, 0, 1, groups);
        parts.major = field(rule, 1, 2, groups);
        parts.minor = field(rule, 2, 3, groups);
        parts.patch = field(rule, 3, 4, groups);
      });
}

OsParts AgentRules::os(std::string_view agent, RuleSearch search) const {
  return first_match_parts<OsParts>(rules_.get(), RuleList::kOs, agent, search,
                                    [](const Rule& rule, const Groups& groups, OsParts& parts) {
                                      parts.family = field(rule, 0, 1, groups);
                                      parts.major = field(rule, 1, 2, groups);
                                      parts.minor = field(rule, 2, 3, groups);
                                      parts.patch = field(rule, 3, 4, groups);
                                      parts.patch_minor = field(rule, 4, 5, groups);
                                    });
}

DeviceParts AgentRules::device(std::string_view agent, RuleSearch search) const {
  return first_match_parts<DeviceParts>(
      rules_.get(), RuleList::kDevice, agent, search,
      [](const Rule& rule, const Groups& groups, DeviceParts& parts) {
        parts.family = field(rule, 0, 1, groups);
        parts.brand = field(rule, 1, 0, groups);
        parts.model = field(rule, 2, 1, groups);
      });
}

}  // namespace tallyweb
