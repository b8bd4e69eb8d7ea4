#include "util/text_sort.h"

namespace tallyweb {

namespace text_sort_detail {

std::uint64_t chunk_at(std::string_view text, std::size_t at) {
  std::uint64_t chunk = 0;
  for (std::size_t i = at; i < at + 8; ++i) {
    chunk <<= 8;
    if (i < text.size()) chunk |= static_cast<unsigned char>(text[i]);
  }
  return chunk;
}

}  // namespace text_sort_detail

}  // namespace tallyweb
