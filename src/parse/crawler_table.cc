#include "parse/crawler_table.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <unordered_set>

#include "agent_paths.h"
#include "util/ascii.h"
#include "util/file_handle.h"

namespace tallyweb {

namespace {

constexpr std::array<std::string_view, 4> kKindNames = {"ai", "search", "seo", "other"};

bool is_word_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The tab-separated fields of a line.
std::vector<std::string_view> fields_of(std::string_view line) {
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
  for (int c = 0; c != EOF;) {
    line.clear();
    while ((c = std::fgetc(file.get())) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    if (c == EOF && line.empty()) break;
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
  if (std::ferror(file.get())) return fail("cannot read the crawler table");
  crawlers_ = std::move(crawlers);
  lowered_ = std::move(lowered);
  by_length_.resize(crawlers_.size());
  for (std::size_t i = 0; i < by_length_.size(); ++i) by_length_[i] = i;
  std::stable_sort(by_length_.begin(), by_length_.end(), [&](std::size_t a, std::size_t b) {
    return lowered_[a].size() > lowered_[b].size();
  });
  return true;
}

const Crawler* CrawlerTable::find(std::string_view agent) const {
  std::string text(agent);
  lowercase_in_place(text);
  const std::string_view view(text);
  for (std::size_t i : by_length_) {
    const std::string& token = lowered_[i];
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
  if (!platform.file_status(config::kCrawlerTable) &&
      platform.file_status(config::kSourceCrawlerTable))
    return config::kSourceCrawlerTable;
  return config::kCrawlerTable;
}

}  // namespace tallyweb
