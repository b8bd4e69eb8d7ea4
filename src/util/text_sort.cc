#include "util/text_sort.h"

#include <algorithm>
#include <cstddef>

namespace tallyweb {

namespace {

// Eight bytes of `text` from `at` as a big-endian number, zero-padded.
std::uint64_t chunk_at(std::string_view text, std::size_t at) {
  std::uint64_t chunk = 0;
  for (std::size_t i = at; i < at + 8; ++i) {
    chunk <<= 8;
    if (i < text.size()) chunk |= static_cast<unsigned char>(text[i]);
  }
  return chunk;
}

}  // namespace

void sort_texts(std::vector<SortedText>& items) {
  struct Range {
    std::size_t begin;
    std::size_t end;
    std::size_t at;  // the bytes before it are equal in the whole range
  };
  // The chunk from `at`, then how many bytes of the text are left there,
  // counted up to 9 (more than a chunk): a shorter text sorts first, and
  // only texts with 9 go on to the next chunk.
  struct Keyed {
    std::uint64_t chunk;
    std::uint32_t left;
    std::uint32_t tie;
    std::uint32_t item;
  };
  std::vector<Range> todo{{0, items.size(), 0}};
  std::vector<Keyed> keyed;
  std::vector<SortedText> placed;
  while (!todo.empty()) {
    const Range r = todo.back();
    todo.pop_back();
    if (r.end - r.begin < 2) continue;
    keyed.clear();
    for (std::size_t i = r.begin; i < r.end; ++i) {
      const std::string_view text = items[i].text;
      const std::size_t left = text.size() - std::min(text.size(), r.at);
      keyed.push_back({chunk_at(text, r.at),
                       static_cast<std::uint32_t>(std::min<std::size_t>(left, 9)), items[i].tie,
                       static_cast<std::uint32_t>(i)});
    }
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
      if (a.chunk != b.chunk) return a.chunk < b.chunk;
      if (a.left != b.left) return a.left < b.left;
      return a.tie < b.tie;
    });
    placed.clear();
    for (const Keyed& k : keyed) placed.push_back(items[k.item]);
    std::copy(placed.begin(), placed.end(), items.begin() + static_cast<std::ptrdiff_t>(r.begin));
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
