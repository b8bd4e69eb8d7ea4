#include "util/text_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

namespace tallyweb {
namespace {

std::vector<std::string> sorted_texts(const std::vector<std::string>& texts, unsigned threads) {
  struct Item {
    std::string_view text;
    std::size_t given;  // where it was
  };
  std::vector<Item> items;
  for (std::size_t i = 0; i < texts.size(); ++i) items.push_back({texts[i], i});
  sort_texts(
      items, [](const Item& item) { return item.text; }, threads);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    out.emplace_back(items[i].text);
    // Equal texts keep their order.
    if (i > 0 && items[i].text == items[i - 1].text) {
      EXPECT_LT(items[i - 1].given, items[i].given);
    }
  }
  return out;
}

std::vector<std::string> byte_order(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end(), [](const std::string& a, const std::string& b) {
    return std::string_view(a) < std::string_view(b);
  });
  return texts;
}

// Texts that agree on a chunk or more and differ at every place within and
// across the chunks: ends, NUL bytes, bytes above 127, equal texts.
TEST(SortTexts, OrdersAsUnsignedBytesWithTiesInOrder) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"only"},
      {"b", "a", "", "a"},
      {"abcdefgh", "abcdefg", "abcdefghi", "abcdefgh", std::string("abcdefg\0", 8), "abcdefgg"},
      {"\xff", "\x7f", "\x80x", std::string(1, '\0'), ""},
      {".com.example.n1.h12", ".com.example.n1.h1", ".com.example.n1.h2", ".com.example.n10.h1",
       ".com.example.n1.h12", ".com.example.n1.h12x", ".com", ".com.", ".comx"},
  };
  for (const unsigned threads : {1u, 4u}) {
    for (const auto& texts : cases) EXPECT_EQ(sorted_texts(texts, threads), byte_order(texts));
  }
  // Many texts from a few letters, up to 40 bytes long: with several
  // threads, runs large enough to be shared and small ones sorted through.
  std::vector<std::string> many;
  unsigned seed = 3;
  for (int i = 0; i < 40000; ++i) {
    seed = seed * 1103515245u + 12345u;
    std::string text(24 + (seed >> 16) % 17, 'a');
    for (char& c : text) {
      seed = seed * 1103515245u + 12345u;
      if ((seed >> 16) % 8 == 0) c = static_cast<char>("\0b\xe9"[(seed >> 20) % 3]);
    }
    many.push_back(text);
  }
  const std::vector<std::string> want = byte_order(many);
  for (const unsigned threads : {1u, 2u, 8u}) EXPECT_EQ(sorted_texts(many, threads), want);
}

}  // namespace
}  // namespace tallyweb
