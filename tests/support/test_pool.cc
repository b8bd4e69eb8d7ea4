// Every test runs with a run's pool of four workers installed, so that the
// parallel paths (sorts, printing, the domain table) run whatever the
// machine; tests that read make their runs' own pools.
#include <gtest/gtest.h>

#include <optional>

#include "util/worker_pool.h"

namespace tallyweb::testing {
namespace {

class PoolEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // A death test forked beside these threads can hang on a lock one of
    // them held; the threadsafe style runs the test in a fresh process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    pool_.emplace(4);
    // Started before any test, so that tests that count the process's
    // threads see them from the start.
    pool_->widen(4);
    installed_.emplace(*pool_);
  }
  void TearDown() override {
    installed_.reset();
    pool_.reset();
  }

 private:
  std::optional<WorkerPool> pool_;
  std::optional<RunPool> installed_;
};

[[maybe_unused]] ::testing::Environment* const kPool =
    ::testing::AddGlobalTestEnvironment(new PoolEnvironment);

}  // namespace
}  // namespace tallyweb::testing
