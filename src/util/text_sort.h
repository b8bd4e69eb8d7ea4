// Sorting many short texts that share long beginnings (reversed host names,
// domain keys) without comparing them byte by byte from the start each time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tallyweb {

namespace text_sort_detail {

// Eight bytes of `text` from `at` as a big-endian number, zero-padded.
std::uint64_t chunk_at(std::string_view text, std::size_t at);

// An item's place in a range being sorted: the chunk of its text from the
// range's offset, then how many bytes of the text are left there, counted
// up to 9 (more than a chunk): a shorter text sorts first, and only texts
// with 9 go on to the next chunk. Equal records keep their order by `item`.
struct Keyed {
  std::uint64_t chunk;
  std::uint32_t left;
  std::uint32_t item;
};

}  // namespace text_sort_detail

// Sorts `items` by `text_of(item)` (a string_view), bytes compared as
// unsigned values and a text before any longer one it begins; items with
// equal texts keep their order. The texts are compared eight bytes at a
// time as numbers, and only the items that agree on all the bytes so far
// are sorted again on the next eight, so no text is read twice at the same
// place. Takes 16 bytes an item besides the items.
template <class Item, class TextOf>
void sort_texts(std::vector<Item>& items, TextOf text_of) {
  using text_sort_detail::Keyed;
  struct Range {
    std::size_t begin;
    std::size_t end;
    std::size_t at;  // the bytes before it are equal in the whole range
  };
  std::vector<Range> todo{{0, items.size(), 0}};
  std::vector<Keyed> keyed;
  while (!todo.empty()) {
    const Range r = todo.back();
    todo.pop_back();
    if (r.end - r.begin < 2) continue;
    keyed.clear();
    for (std::size_t i = r.begin; i < r.end; ++i) {
      const std::string_view text = text_of(items[i]);
      const std::size_t left = text.size() - std::min(text.size(), r.at);
      keyed.push_back({text_sort_detail::chunk_at(text, r.at),
                       static_cast<std::uint32_t>(std::min<std::size_t>(left, 9)),
                       static_cast<std::uint32_t>(i - r.begin)});
    }
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
      if (a.chunk != b.chunk) return a.chunk < b.chunk;
      if (a.left != b.left) return a.left < b.left;
      return a.item < b.item;
    });
    // The items are moved into their places along the cycles of the order,
    // in place; a record is marked done by pointing at its own place.
    Item* const base = items.data() + r.begin;
    for (std::size_t i = 0; i < keyed.size(); ++i) {
      if (keyed[i].item == i) continue;
      Item first = std::move(base[i]);
      std::size_t at = i;
      for (;;) {
        const std::size_t next = keyed[at].item;
        keyed[at].item = static_cast<std::uint32_t>(at);
        if (next == i) {
          base[at] = std::move(first);
          break;
        }
        base[at] = std::move(base[next]);
        at = next;
      }
    }
    for (std::size_t i = 0; i < keyed.size();) {
      std::size_t j = i + 1;
      while (j < keyed.size() && keyed[j].chunk == keyed[i].chunk && keyed[j].left == keyed[i].left)
        ++j;
      if (keyed[i].left == 9 && j - i > 1) todo.push_back({r.begin + i, r.begin + j, r.at + 8});
      i = j;
    }
  }
}

}  // namespace tallyweb
