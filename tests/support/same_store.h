// Whether two tally stores hold the same keys, in the same order of first
// appearance, with the same records.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tables/tally_store.h"

namespace tallyweb {

inline void expect_same_store(const TallyStore& got, const TallyStore& want) {
  ASSERT_EQ(got.size(), want.size());
  ASSERT_EQ(got.adds(), want.adds());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(std::string(want.key_at(i)));
    ASSERT_EQ(got.key_at(i), want.key_at(i));
    const TallyRecord& x = got.record_at(i);
    const TallyRecord& y = want.record_at(i);
    EXPECT_EQ(x.requests, y.requests);
    EXPECT_EQ(x.bytes, y.bytes);
    EXPECT_EQ(x.first_bytes, y.first_bytes);
    EXPECT_EQ(x.last_access, y.last_access);
    EXPECT_EQ(x.last_seq, y.last_seq);
    // Every key is found where it is.
    EXPECT_EQ(got.find(want.key_at(i)), &got.record_at(i));
  }
}

}  // namespace tallyweb
