#include "report/console.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <string>

#include "tests/tools/child_stdout.hpp"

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

// What the formatted print and the line print write, read back through a pipe
// the child's standard output is made of.
std::string printed_through_pipe(bool non_blocking, const std::string& body) {
  const testing::ChildOutput child = testing::child_stdout([&] {
    // Non-blocking: writes come back short or with EAGAIN while the pipe is full.
    if (non_blocking) ::fcntl(STDOUT_FILENO, F_SETFL, O_NONBLOCK);
    print_formatted("%s: [%s] %s\n", {"head", body, ""});
    print_formatted("%s%s", {"", "x"});
    print_line("end");
    return console_failed() ? 1 : 0;
  });
  return child.exited_zero ? child.out : child.out + "(failed)";
}

TEST(Console, LongOutputArrivesWholeAndInOrder) {
  std::string body;
  for (int i = 0; body.size() < (3 << 20); ++i) body += std::to_string(i) + ",";
  body += std::string("a\0b%s", 5);
  const std::string expected = "head: [" + body + "] \nxend\n";
  for (const bool non_blocking : {false, true}) {
    const std::string got = printed_through_pipe(non_blocking, body);
    EXPECT_EQ(expected.size(), got.size()) << non_blocking;
    EXPECT_TRUE(got == expected) << non_blocking;
  }
}

}  // namespace
}  // namespace kr
