/*
 * Compiles a comma-separated list into kinds and cores once, so that testing a text is a walk over
 * ready items that stops at the first match. A list of exactly "NONE" stores no items, and
 * passes() then gives true whatever `skip` is. An empty list differs: with nothing to match, it
 * passes every text when skipping and none otherwise.
 */
#include "parse/patterns.h"

#include <algorithm>
#include <cctype>

namespace tallyweb {

namespace {

constexpr std::string_view kNoList = "NONE";

// Calls `visit` with every non-empty item of a comma-separated list until it
// returns true; true when one did.
template <typename Visit>
bool any_item(std::string_view list, Visit visit) {
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    if (!item.empty() && visit(item)) return true;
    // The last item must leave here: npos + 1 wraps to 0, so remove_prefix would take nothing off
    // and the loop would not end.
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

PatternList::PatternList(std::string_view list) : none_(list == kNoList) {
  if (none_) return;
  any_item(list, [this](std::string_view item) {
    const bool star_first = item.front() == '*';
    const bool star_last = item.back() == '*';
    Item compiled{Kind::kEqual, std::string(item)};
    // "*.gif" gives kSuffix with core ".gif"; "a*b" has no star at either end, stays kEqual and
    // matches only "ab".
    std::erase(compiled.core, '*');
    if (item == "*")
      compiled.kind = Kind::kAll;
    else if (star_first && star_last)
      compiled.kind = Kind::kContains;
    else if (star_first)
      compiled.kind = Kind::kSuffix;
    else if (star_last)
      compiled.kind = Kind::kPrefix;
    items_.push_back(std::move(compiled));
    return false;
  });
}

bool PatternList::passes(std::string_view text, bool skip) const {
  if (none_) return true;
  bool matched = std::any_of(items_.begin(), items_.end(), [text](const Item& item) {
    switch (item.kind) {
      case Kind::kAll: return true;
      case Kind::kContains: return text.find(item.core) != std::string_view::npos;
      case Kind::kSuffix: return text.ends_with(item.core);
      case Kind::kPrefix: return text.starts_with(item.core);
      case Kind::kEqual: return text == item.core;
    }
    return false;
  });
  return skip ? !matched : matched;
}

}  // namespace tallyweb
