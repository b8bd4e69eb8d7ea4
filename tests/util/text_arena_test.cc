#include "util/text_arena.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tallyweb {
namespace {

// Texts kept by reference read back whole wherever they fall: the empty
// text, texts that end a block exactly or do not fit in what is left of
// it, a text of a whole block, one longer than a block, and one too long
// for the size bits.
TEST(TextArena, ReferencesReadBackEveryTextAtTheBlockEdges) {
  constexpr std::size_t kBlock = TextArena::kRefBlock;
  const std::vector<std::string> texts = {
      "",
      std::string(kBlock - 10, 'a'),
      std::string(10, 'b'),          // ends the first block exactly
      "c",                           // starts the second
      std::string(kBlock - 1, 'd'),  // does not fit in what is left
      "",
      std::string(kBlock, 'e'),
      std::string(kBlock + 7, 'f'),
      std::string("g\0h\xff\xff", 5),
      std::string(TextArena::kLongText, 'i'),
      std::string(TextArena::kLongText + 1, 'j'),
      "k",
  };
  // In a fresh arena, and in one emptied and filled again.
  for (const int mode : {0, 2}) {
    SCOPED_TRACE(mode);
    TextArena arena(kBlock);
    std::vector<std::string> all;
    // Forty blocks of texts first, so that the edge cases fall in later
    // blocks too.
    for (int i = 0; i < 40 * 64; ++i) all.push_back(std::to_string(i) + std::string(1000, 'z'));
    all.insert(all.end(), texts.begin(), texts.end());
    std::vector<TextRef> refs;
    for (const std::string& text : all) refs.push_back(arena.keep_ref(text));
    if (mode == 2) {
      arena.clear();
      refs.clear();
      for (const std::string& text : all) refs.push_back(arena.keep_ref(text));
    }
    for (std::size_t i = 0; i < all.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(arena.text(refs[i]), all[i]);
    }
  }
}

// Blocks taken from other arenas keep their texts, which their references
// name once rebased by the blocks there were before.
TEST(TextArena, RebasedReferencesNameTheTakenTexts) {
  TextArena into(TextArena::kRefBlock);
  std::vector<std::pair<TextRef, std::string>> kept;
  kept.emplace_back(into.keep_ref("before"), "before");
  for (int a = 0; a < 3; ++a) {
    TextArena part(TextArena::kRefBlock);
    const std::size_t before = into.block_count();
    std::vector<std::pair<TextRef, std::string>> mine;
    for (int i = 0; i < 300 * (a + 1); ++i) {
      std::string text = std::to_string(a);
      text.append(static_cast<std::size_t>(i % 700), 'x');
      mine.emplace_back(part.keep_ref(text), text);
    }
    mine.emplace_back(part.keep_ref(""), "");
    into.take_blocks(part);
    for (auto& [ref, text] : mine) kept.emplace_back(TextArena::rebased(ref, before), text);
  }
  // Texts kept after the taking go on in the arena's own last block.
  kept.emplace_back(into.keep_ref("after"), "after");
  for (const auto& [ref, text] : kept) ASSERT_EQ(into.text(ref), text);
}

// An arena moved from keeps on in blocks of its own, never in those it
// gave away.
TEST(TextArena, AMovedFromArenaStartsAfresh) {
  TextArena from(TextArena::kRefBlock);
  const TextRef first = from.keep_ref("first");
  TextArena to(std::move(from));
  const TextRef second = from.keep_ref("second");  // NOLINT(bugprone-use-after-move)
  const TextRef third = to.keep_ref("third");
  EXPECT_EQ(to.text(first), "first");
  EXPECT_EQ(to.text(third), "third");
  EXPECT_EQ(from.text(second), "second");
}

}  // namespace
}  // namespace tallyweb
