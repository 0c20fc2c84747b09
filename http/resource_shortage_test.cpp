#include "http/resource_shortage.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <utility>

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

namespace {

// The lowest free descriptor: what a limit is counted from.
int lowest_free_descriptor() {
  const int fd = ::fcntl(STDERR_FILENO, F_DUPFD, 0);
  if (fd >= 0) ::close(fd);
  return fd;
}

// What look() returns with `free` descriptors left to open, the limit
// restored after.
template <typename Look>
auto with_free_descriptors(int lowest_free, int free, Look look) {
  rlimit saved{};
  EXPECT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &saved));
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(lowest_free + free);
  EXPECT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &low));
  auto seen = look();
  EXPECT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &saved));
  return seen;
}

}  // namespace

TEST(ResourceShortage, DescriptorsNamedOnlyWhenTwoCannotBeHad) {
  EXPECT_EQ("", descriptor_shortage());
  const int free_fd = lowest_free_descriptor();
  ASSERT_GE(free_fd, 0);
  // One more can be opened, not two.
  const std::string cause = with_free_descriptors(free_fd, 1, [] { return descriptor_shortage(); });
  EXPECT_EQ("too many open files (the limit is " + std::to_string(free_fd + 1) + ")", cause);
  EXPECT_EQ("", descriptor_shortage());
}

TEST(ResourceShortage, ALookupNeedsAThirdDescriptor) {
  const int free_fd = lowest_free_descriptor();
  ASSERT_GE(free_fd, 0);
  // Two free: enough for a connection, not for a lookup before it.
  const auto [connection, lookup] = with_free_descriptors(free_fd, 2, [] {
    return std::pair(descriptor_shortage(kConnectionDescriptors),
                     descriptor_shortage(kLookupDescriptors));
  });
  EXPECT_EQ("", connection);
  EXPECT_EQ("too many open files (the limit is " + std::to_string(free_fd + 2) + ")", lookup);
}

}  // namespace kr
