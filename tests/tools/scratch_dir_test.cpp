#include "tests/tools/scratch_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace kr {
namespace {

// Nothing a test leaves in its scratch directory outlives it, not even what it
// closed to its owner, which an ordinary user could not otherwise empty; links
// are removed, not followed.
TEST(ScratchDir, GoesWithEverythingInIt) {
  const testing::ScratchDir outside("kr-outside");
  testing::write_file(outside.path() + "/kept", "kept");
  std::string path;
  {
    const testing::ScratchDir scratch("kr-scratch");
    path = scratch.path();
    EXPECT_EQ(0700, testing::mode_of(path));
    const char* tmp = std::getenv("TMPDIR");
    const std::string under = tmp && tmp[0] == '/' ? tmp : "/tmp";
    EXPECT_EQ(under + "/kr-scratch-", path.substr(0, under.size() + 12));
    testing::make_dir(path + "/closed");
    testing::make_dir(path + "/closed/deeper");
    testing::write_file(path + "/closed/deeper/file", "x", 0400);
    ASSERT_EQ(0, ::symlink(outside.path().c_str(), (path + "/closed/link").c_str()));
    ASSERT_EQ(0, ::chmod((path + "/closed/deeper").c_str(), 0));
    ASSERT_EQ(0, ::chmod((path + "/closed").c_str(), 0500));
    ASSERT_EQ(0, ::chmod(path.c_str(), 0500));
  }
  EXPECT_FALSE(testing::exists(path));
  EXPECT_EQ("kept", testing::read_file(outside.path() + "/kept"));
}

TEST(ScratchDir, EachIsItsOwn) {
  const testing::ScratchDir first, second;
  EXPECT_NE(first.path(), second.path());
}

}  // namespace
}  // namespace kr
