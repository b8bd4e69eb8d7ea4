#include "report/writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace tallyweb {
namespace {

// What the FILE* writers and the in-memory block write, each into a stream
// of its own.
struct Written {
  std::string direct;
  std::string blocked;
};

template <class Write>
Written both_ways(Write write) {
  Written w;
  for (int blocked = 0; blocked < 2; ++blocked) {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&data, &size);
    if (blocked) {
      OutBlock block(out);
      write(block);
    } else {
      write(out);
    }
    std::fclose(out);
    (blocked ? w.blocked : w.direct).assign(data, size);
    std::free(data);
  }
  return w;
}

// Every piece, including pieces longer than the block and runs that cross
// its end, comes out as the direct writers write it, in order.
TEST(OutBlock, WritesWhatTheStreamWritersWrite) {
  const std::string long_text(200000, 'x');
  const Written w = both_ways([&](auto& out) {
    for (int i = 0; i < 30000; ++i) {
      put_aligned(out, i * 7919 - 5, 9);
      put(out, " : ");
      put_num(out, i % 3 == 0 ? INT64_MIN : INT64_MAX - i);
      put_blanks(out, i % 70);
      put_text(out, i % 2 == 0, "a<b>&\"c\"\x01\x7f\t");
      put(out, '\n');
      if (i % 5000 == 0) put(out, long_text);
      if (i % 7000 == 0) put_blanks(out, 100000);
    }
  });
  EXPECT_GT(w.direct.size(), std::size_t{1} << 20);
  EXPECT_EQ(w.blocked.size(), w.direct.size());
  EXPECT_TRUE(w.blocked == w.direct);
}

TEST(OutBlock, EscapesLikeThePlainWriter) {
  const Written w = both_ways([](auto& out) {
    put_text(out, true, "<&>\"\x02");
    put_text(out, false, "<&>\"\x02");
  });
  EXPECT_EQ(w.blocked, "&lt;&amp;&gt;&quot;?<&>\"?");
  EXPECT_EQ(w.direct, w.blocked);
}

}  // namespace
}  // namespace tallyweb
