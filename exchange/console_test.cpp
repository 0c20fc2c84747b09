#include "exchange/console.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>
#include <string>

namespace kr {
namespace {

bool is_dev_null(int fd, const struct stat& null) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == null.st_rdev;
}

// Runs open_standard_descriptors in a child that starts with `closed`
// closed; the child's exit status packs its answer and whether each of 0, 1,
// 2 was /dev/null afterwards.
int in_child(std::initializer_list<int> closed) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    struct stat null;
    if (::stat("/dev/null", &null) != 0) ::_exit(100);
    for (int fd : closed) ::close(fd);
    int status = open_standard_descriptors() ? 1 : 0;
    for (int fd = 0; fd <= 2; ++fd) {
      if (is_dev_null(fd, null)) status |= 2 << fd;
    }
    ::_exit(status);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Console, ClosedStandardDescriptorsAreOpenedOnDevNull) {
  constexpr int kUsable = 1, kNull0 = 2, kNull1 = 4, kNull2 = 8;
  struct Case {
    std::string name;
    std::initializer_list<int> closed;
    int expected;
  };
  // Open ones are left as the test runner has them, which is never /dev/null
  // for all three at once; closed ones must be /dev/null afterwards.
  const Case cases[] = {
      {"stdin", {0}, kUsable | kNull0},
      {"stderr", {2}, kUsable | kNull2},
      {"stdin and stderr", {0, 2}, kUsable | kNull0 | kNull2},
      {"stdout: nobody sees the code", {1}, kNull1},
      {"all three", {0, 1, 2}, kNull0 | kNull1 | kNull2},
  };
  for (const Case& c : cases) {
    const int got = in_child(c.closed);
    // Only the bits of the closed descriptors and the answer are checked.
    int mask = kUsable;
    for (int fd : c.closed) mask |= 2 << fd;
    EXPECT_EQ(c.expected, got & mask) << c.name << " (status " << got << ")";
  }
  EXPECT_EQ(kUsable, in_child({}) & kUsable);
}

}  // namespace
}  // namespace kr
