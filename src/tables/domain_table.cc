#include "tables/domain_table.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "parse/numeric_host.h"
#include "time/calendar.h"
#include "util/ascii.h"
#include "util/file_handle.h"

namespace tallyweb {

namespace {

constexpr std::string_view kNumericKey = kNumericDomainKey;
// Code file lines are read in pieces of at most this many characters; the
// rest of a longer line is read as a line of its own.
constexpr std::size_t kCodePiece = 79;

// Reads up to kCodePiece characters, stopping after a newline. False at the
// end of the file. Reading by character keeps bytes after a NUL in the line.
bool read_piece(std::FILE* file, std::string& piece) {
  piece.clear();
  while (piece.size() < kCodePiece) {
    const int c = std::getc(file);
    if (c == EOF) break;
    piece.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return !piece.empty();
}

}  // namespace

bool DomainCodes::load_domain_codes(const std::string& path) {
  FileHandle file(std::fopen(path.c_str(), "r"));
  if (!file) return false;
  loaded_ = true;
  std::string piece;
  std::string key;
  while (read_piece(file.get(), piece)) {
    if (is_space(piece.front())) continue;
    // Codes and names are kept whole within their piece, not cut to a fixed
    // length: current top-level codes run past ten letters and country
    // names past forty characters, and a cut name would be a wrong name.
    std::size_t at = 0;
    while (at < piece.size() && !is_space(piece[at])) ++at;
    key.assign(1, '.');
    for (std::size_t i = 0; i < at; ++i) key.push_back(to_lower(piece[i]));
    while (at < piece.size() && is_space(piece[at])) ++at;
    std::string_view name = std::string_view(piece).substr(at);
    name = name.substr(0, name.find('\n'));
    names_.insert_or_assign(key, std::string(name));
  }
  // A directory opens but cannot be read; neither can a file whose reading
  // fails part-way. Either is a code file that could not be read, not an
  // empty or a short one.
  return !std::ferror(file.get());
}

std::optional<std::string_view> DomainCodes::domain_code_name(std::string_view key) const {
  if (auto found = names_.find(key); found != names_.end()) return std::string_view(found->second);
  return std::nullopt;
}

void DomainTable::add_host_totals(std::string_view host, const TallyRecord& totals, int levels) {
  count_host(host, levels, [&](std::string_view key) { store_.merge(key, totals); });
}

template <class Count>
void DomainTable::count_host(std::string_view host, int levels, Count count) {
  auto remember = [&](std::string_view form) {
    if (host_forms_.find(form) == host_forms_.end()) host_forms_.emplace(std::string(form), true);
  };
  if (is_numeric_host(host)) {
    remember(host);
    count(kNumericKey);
    return;
  }
  if (host.find('.') == std::string_view::npos) {
    count(host);
    remember(host);
    return;
  }
  // Keys are built label by label from the end. A name with an empty label
  // has fewer labels than dots plus one, so its first label is missing and
  // it adds no key at all; its form is the empty text. Keys are not cut to
  // a fixed length: a cut key would merge different hosts.
  key_.clear();
  const bool empty_label =
      host.front() == '.' || host.back() == '.' || host.find("..") != std::string_view::npos;
  if (!empty_label) {
    std::size_t end = host.size();
    for (;;) {
      const std::size_t dot = host.rfind('.', end - 1);
      const std::size_t begin = dot == std::string_view::npos ? 0 : dot + 1;
      key_.push_back('.');
      key_.append(host.substr(begin, end - begin));
      if (levels > 0) {
        count(key_);
        --levels;
      }
      if (dot == std::string_view::npos) break;
      end = dot;
    }
  }
  remember(key_);
}

}  // namespace tallyweb
