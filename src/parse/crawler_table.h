// The crawler table (data/crawlers.tsv): the crawlers a site watches, AI
// and search crawlers above all, each found by a token of its agent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/platform.h"

namespace tallyweb {

enum class CrawlerKind : std::uint8_t { kAi, kSearch, kSeo, kOther };

// Which entries a run keeps by their agent: all, those of no crawler (-sb)
// or those of crawlers only (-ob).
enum class CrawlerFilter : std::uint8_t { kAll, kSkip, kOnly };

// "ai", "search", "seo", "other".
std::string_view crawler_kind_name(CrawlerKind kind);

struct Crawler {
  std::string token;  // as the table writes it
  std::string name;
  std::string operator_name;
  CrawlerKind kind = CrawlerKind::kOther;
};

class CrawlerTable {
 public:
  // Reads a table: one crawler a line, four fields separated by tabs (the
  // token, the name, the operator and the kind: ai, search, seo or other);
  // blank lines and lines that start with '#' are passed over. False, with
  // `error` naming the file (and the line), when it cannot be read, a line
  // has not four non-empty fields, a kind is unknown or a token comes twice
  // (in any case). Loading again replaces the table. The file is opened
  // through `platform`.
  bool load(const std::string& path, std::string* error,
            const Platform& platform = system_platform());

  // The crawler whose token the agent holds as a word of its own (no
  // letter or digit touches it on either side), letter case aside; of
  // several, the one with the longest token, then the first in the table
  // (so "Applebot-Extended/1.0" is Applebot-Extended, not Applebot). Null
  // when there is none. Valid as long as the table.
  const Crawler* find(std::string_view agent) const;

  const std::vector<Crawler>& crawlers() const { return crawlers_; }

 private:
  std::vector<Crawler> crawlers_;       // in the table's order
  std::vector<std::string> lowered_;    // the tokens in lower case, by crawlers_
  std::vector<std::size_t> by_length_;  // crawlers_ indexes, longest token first
  // Every token sought at once: which of them an agent holds as a word.
  struct Tokens;
  std::shared_ptr<const Tokens> tokens_;
};

// The installed crawler table, or the source tree's when the installed one
// is missing (a program run from its build tree); the installed path when
// neither is there, so that the error names the file it looked for. Asked
// of `platform`.
std::string default_crawler_table_path(const Platform& platform = system_platform());

}  // namespace tallyweb
