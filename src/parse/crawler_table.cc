/*
 * Loads a tab-separated table of crawlers and finds the one a user agent names. load parses into
 * local vectors and replaces the members only after the whole file has been read, then derives the
 * length order and an RE2 set from them. find lowers the agent and asks the set, or scans token by
 * token when the set is missing or fails; both ways pick the same crawler. crawlers_, lowered_ and
 * the set's patterns share one index, so they must change together.
 */
#include "parse/crawler_table.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <unordered_set>

#include "agent_paths.h"
#include "util/ascii.h"
#include "util/file_handle.h"

namespace tallyweb {

namespace {

// In the order of CrawlerKind: load turns a position here into a kind, and crawler_kind_name turns
// it back.
constexpr std::array<std::string_view, 4> kKindNames = {"ai", "search", "seo", "other"};

bool is_word_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The tab-separated fields of a line.
std::vector<std::string_view> fields_of(std::string_view line) {
  // The fields are views into the line and live no longer than it. Empty fields are kept: "a\tb\t"
  // gives "a", "b" and "", which lets load refuse the line.
  std::vector<std::string_view> fields;
  while (true) {
    const std::size_t tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) break;
    line.remove_prefix(tab + 1);
  }
  return fields;
}

}  // namespace

std::string_view crawler_kind_name(CrawlerKind kind) {
  return kKindNames[static_cast<std::size_t>(kind)];
}

// One RE2 set of the lowered tokens, each between non-word bytes or the
// ends, so that one pass over the agent finds every token it holds as a
// word; `rank` puts them in the order of by_length_.
struct CrawlerTable::Tokens {
  re2::RE2::Set set{options(), re2::RE2::UNANCHORED};
  // The inverse of by_length_: with "Applebot" at 0 and "Applebot-Extended" at 1, by_length_ is
  // {1, 0} and rank[1] is 0, the best.
  std::vector<std::size_t> rank;  // by crawlers_ index

  static re2::RE2::Options options() {
    re2::RE2::Options options;
    // Latin-1 makes each byte one character, so agents that are not valid UTF-8 can still be
    // matched.
    options.set_encoding(re2::RE2::Options::EncodingLatin1);
    options.set_log_errors(false);
    return options;
  }
};

bool CrawlerTable::load(const std::string& path, std::string* error, const Platform& platform) {
  auto fail = [&](const std::string& why) {
    if (error) *error = path + ": " + why;
    return false;
  };
  FileHandle file = platform.open_file(path, "r");
  if (!file) return fail("cannot read the crawler table");
  std::vector<Crawler> crawlers;
  std::vector<std::string> lowered;
  std::unordered_set<std::string> seen;
  std::string line;
  int number = 0;
  // An int, so that EOF stays distinct from the byte 0xFF. A last line without a newline is still
  // parsed before the loop ends.
  for (int c = 0; c != EOF;) {
    line.clear();
    while ((c = std::fgetc(file.get())) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    if (c == EOF && line.empty()) break;
    // Counted before blank lines and remarks are skipped, so that errors give the line's true
    // place in the file.
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    const std::string at = "line " + std::to_string(number) + ": ";
    const std::vector<std::string_view> fields = fields_of(line);
    if (fields.size() != 4 ||
        std::any_of(fields.begin(), fields.end(), [](std::string_view f) { return f.empty(); }))
      return fail(at + "not four tab-separated fields (token, name, operator, kind)");
    const auto kind = std::find(kKindNames.begin(), kKindNames.end(), fields[3]);
    if (kind == kKindNames.end())
      return fail(at + "unknown kind \"" + std::string(fields[3]) +
                  "\" (ai, search, seo or other)");
    std::string token(fields[0]);
    lowercase_in_place(token);
    if (!seen.insert(token).second)
      return fail(at + "the token \"" + std::string(fields[0]) + "\" comes twice");
    crawlers.push_back({std::string(fields[0]), std::string(fields[1]), std::string(fields[2]),
                        static_cast<CrawlerKind>(kind - kKindNames.begin())});
    lowered.push_back(std::move(token));
  }
  // fgetc returns EOF for a read error as well as for the end; without this test a table cut short
  // would replace the old one.
  if (std::ferror(file.get())) return fail("cannot read the crawler table");
  crawlers_ = std::move(crawlers);
  lowered_ = std::move(lowered);
  by_length_.resize(crawlers_.size());
  for (std::size_t i = 0; i < by_length_.size(); ++i) by_length_[i] = i;
  // Stable, so tokens of equal length stay in the table's order and the earlier one wins.
  std::stable_sort(by_length_.begin(), by_length_.end(), [&](std::size_t a, std::size_t b) {
    return lowered_[a].size() > lowered_[b].size();
  });
  auto tokens = std::make_shared<Tokens>();
  tokens->rank.resize(crawlers_.size());
  for (std::size_t r = 0; r < by_length_.size(); ++r) tokens->rank[by_length_[r]] = r;
  bool usable = true;
  // Add numbers the patterns from 0 in the order they come, so a pattern's number is its index in
  // crawlers_. It gives -1 on failure, after which no more are added.
  for (const std::string& token : lowered_)
    usable = usable &&
             tokens->set.Add("(?:^|[^0-9a-z])" + re2::RE2::QuoteMeta(token) + "(?:[^0-9a-z]|$)",
                             nullptr) >= 0;
  // Without the set (RE2 out of memory), the tokens are sought one by one.
  tokens_ = usable && !lowered_.empty() && tokens->set.Compile() ? std::move(tokens) : nullptr;
  return true;
}

const Crawler* CrawlerTable::find(std::string_view agent) const {
  // One buffer per thread: concurrent calls do not share it, and its capacity is reused from call
  // to call.
  thread_local std::string text;
  text.assign(agent);
  lowercase_in_place(text);
  const std::string_view view(text);
  if (tokens_) {
    thread_local std::vector<int> hits;
    hits.clear();
    re2::RE2::Set::ErrorInfo info{};
    if (tokens_->set.Match(re2::StringPiece(view.data(), view.size()), &hits, &info)) {
      // The set reports every matching token, in no order to rely on, so the lowest rank decides.
      // hits is not empty after a match.
      const int best = *std::min_element(hits.begin(), hits.end(), [&](int a, int b) {
        return tokens_->rank[static_cast<std::size_t>(a)] <
               tokens_->rank[static_cast<std::size_t>(b)];
      });
      return &crawlers_[static_cast<std::size_t>(best)];
    }
    // A plain miss is final; only a failed match goes on to the scan.
    if (info.kind == re2::RE2::Set::kNoError) return nullptr;
    // The set's DFA ran out of memory on this agent: token by token.
  }
  // Longest first, so the first token found as a word is the answer.
  for (std::size_t i : by_length_) {
    const std::string& token = lowered_[i];
    // A hit inside a longer word does not end the search: for "bot" in "mybot bot" the hit at 2
    // fails on the "y" before it, and the one at 6 is taken.
    for (std::size_t at = view.find(token); at != std::string_view::npos;
         at = view.find(token, at + 1)) {
      const std::size_t end = at + token.size();
      if ((at == 0 || !is_word_char(view[at - 1])) &&
          (end == view.size() || !is_word_char(view[end])))
        return &crawlers_[i];
    }
  }
  return nullptr;
}

std::string default_crawler_table_path(const Platform& platform) {
  // The source tree's table is chosen only when it exists and the installed one does not.
  if (!platform.file_status(config::kCrawlerTable) &&
      platform.file_status(config::kSourceCrawlerTable))
    return config::kSourceCrawlerTable;
  return config::kCrawlerTable;
}

}  // namespace tallyweb
