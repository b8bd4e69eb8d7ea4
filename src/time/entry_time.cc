/*
 * Fills a fixed-layout log stamp from text, blanking it first so shorter input leaves no old
 * characters.
 */
#include "time/entry_time.h"

#include <cstring>

namespace tallyweb {

void EntryTime::assign(std::string_view source) {
  if (source.size() > 26) source = source.substr(0, 26);
  clear();
  if (!source.empty()) std::memcpy(text.data(), source.data(), source.size());
  length = source.size();
}

}  // namespace tallyweb
