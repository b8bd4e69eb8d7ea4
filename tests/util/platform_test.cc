// The operating system's answers about names in the file system: what a
// name is with its links not followed, a link's target and a resolved path.
#include "util/platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/fake_platform.h"

namespace tallyweb {
namespace {

TEST(SystemPlatform, LinkStatusNamesEachKindWithoutFollowingLinks) {
  const std::string dir = testing::make_temp_dir();
  const std::string file = testing::write_temp_file("file", "12345");
  ASSERT_EQ(::symlink(file.c_str(), (dir + "/link").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  const Platform& platform = system_platform();
  struct Case {
    std::string path;
    FileKind kind;
  };
  const Case cases[] = {{file, FileKind::kRegular},
                        {dir, FileKind::kDirectory},
                        {dir + "/link", FileKind::kSymbolicLink},
                        {dir + "/fifo", FileKind::kFifo},
                        {"/dev/null", FileKind::kCharacterDevice}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto status = platform.link_status(c.path);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->kind, c.kind);
  }
  EXPECT_EQ(platform.link_status(file)->size, 5);
  errno = 0;
  EXPECT_FALSE(platform.link_status(dir + "/missing").has_value());
  EXPECT_EQ(errno, ENOENT);
}

// A target longer than a first guess at its size is read whole.
TEST(SystemPlatform, ReadLinkGivesTheWholeTargetAsTheLinkHoldsIt) {
  const std::string dir = testing::make_temp_dir();
  const Platform& platform = system_platform();
  for (const std::string& target : {std::string("relative/name"), std::string(700, 'x'),
                                    std::string(256, 'y'), std::string(255, 'z')}) {
    SCOPED_TRACE(target.size());
    const std::string link = dir + "/link" + std::to_string(target.size());
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(platform.read_link(link), target);
  }
  errno = 0;
  EXPECT_FALSE(platform.read_link(testing::write_temp_file("plain", "")).has_value());
  EXPECT_EQ(errno, EINVAL);
}

TEST(SystemPlatform, ResolvePathFollowsLinksAndDots) {
  const std::string dir = testing::make_temp_dir();
  ASSERT_EQ(::mkdir((dir + "/real").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("real", (dir + "/alias").c_str()), 0);
  const Platform& platform = system_platform();
  const auto real = platform.resolve_path(dir + "/real");
  ASSERT_TRUE(real.has_value());
  EXPECT_EQ(platform.resolve_path(dir + "/alias/"), real);
  EXPECT_EQ(platform.resolve_path(dir + "/alias/../real/."), real);
  EXPECT_EQ(platform.resolve_path("/proc/self/fd/"), "/proc/" + std::to_string(::getpid()) + "/fd");
  EXPECT_FALSE(platform.resolve_path(dir + "/missing/").has_value());
}

}  // namespace
}  // namespace tallyweb
