// Sorting many short texts that share long beginnings (reversed host names,
// domain keys) without comparing them byte by byte from the start each time.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tallyweb {

struct SortedText {
  std::string_view text;
  std::uint32_t tie;  // orders equal texts
};

// Sorts `items` by text, bytes compared as unsigned values and a text
// before any longer one it begins, and equal texts by `tie`. The texts are
// compared eight bytes at a time as numbers, and only the items that agree
// on all the bytes so far are sorted again on the next eight: no text is
// read twice at the same place.
void sort_texts(std::vector<SortedText>& items);

}  // namespace tallyweb
