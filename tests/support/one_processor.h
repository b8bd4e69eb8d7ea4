// Runs a piece of a test with the process held to the first of its
// processors, so that what it does is done on one thread; the processors
// are given back after.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>

#include <cstddef>

namespace tallyweb {

template <class Run>
auto on_one_processor(Run run) {
  cpu_set_t all;
  EXPECT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (std::size_t cpu = 0; cpu < static_cast<std::size_t>(CPU_SETSIZE); ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  EXPECT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  auto result = run();
  EXPECT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  return result;
}

}  // namespace tallyweb
