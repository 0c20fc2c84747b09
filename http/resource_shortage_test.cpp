#include "http/resource_shortage.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace kr {

TEST(ResourceShortage, MemoryOnlyWhenAMebibyteCannotBeHad) {
  EXPECT_FALSE(memory_short());
  rlimit saved{};
  ASSERT_EQ(0, ::getrlimit(RLIMIT_AS, &saved));
  rlimit none = saved;
  none.rlim_cur = 0;  // below what is mapped: no mapping can be added
  ASSERT_EQ(0, ::setrlimit(RLIMIT_AS, &none));
  const bool short_of_memory = memory_short();
  // Where the limit binds nothing (qemu-user keeps RLIMIT_AS to itself), a
  // mapping of another size is had as well.
  void* other = ::mmap(nullptr, 4 << 20, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_EQ(0, ::setrlimit(RLIMIT_AS, &saved));
  if (other != MAP_FAILED) {
    ::munmap(other, 4 << 20);
    GTEST_SKIP() << "RLIMIT_AS is not enforced here";
  }
  EXPECT_TRUE(short_of_memory);
}

TEST(ResourceShortage, DescriptorsNamedOnlyWhenTwoCannotBeHad) {
  EXPECT_EQ("", descriptor_shortage());
  rlimit saved{};
  ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &saved));
  // Up to the lowest free descriptor: one more can be opened, not two.
  const int free_fd = ::fcntl(STDERR_FILENO, F_DUPFD, 0);
  ASSERT_GE(free_fd, 0);
  ::close(free_fd);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(free_fd + 1);
  ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &low));
  const std::string cause = descriptor_shortage();
  ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &saved));
  EXPECT_EQ("too many open files (the limit is " + std::to_string(free_fd + 1) + ")", cause);
  EXPECT_EQ("", descriptor_shortage());
}

TEST(ResourceShortage, ALookupNeedsAThirdDescriptor) {
  rlimit saved{};
  ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &saved));
  const int free_fd = ::fcntl(STDERR_FILENO, F_DUPFD, 0);
  ASSERT_GE(free_fd, 0);
  ::close(free_fd);
  // Two free: enough for a connection, not for a lookup before it.
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(free_fd + 2);
  ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &low));
  const std::string connection = descriptor_shortage(kConnectionDescriptors);
  const std::string lookup = descriptor_shortage(kLookupDescriptors);
  ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &saved));
  EXPECT_EQ("", connection);
  EXPECT_EQ("too many open files (the limit is " + std::to_string(free_fd + 2) + ")", lookup);
}

}  // namespace kr
