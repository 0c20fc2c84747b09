// What a child process writes to standard output, read back through a pipe:
// for units that write straight to descriptor 1, unbuffered.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

namespace kr::testing {

struct ChildOutput {
  std::string out;
  bool exited_zero = false;  // the child returned 0 from its body and exited
};

// Runs body in a forked child whose standard output is the pipe; its return
// value is the child's exit status.
inline ChildOutput child_stdout(const std::function<int()>& body) {
  ChildOutput result;
  int ends[2];
  if (::pipe(ends) != 0) {
    result.out = "pipe failed";
    return result;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    ::dup2(ends[1], STDOUT_FILENO);
    ::_exit(body());
  }
  ::close(ends[1]);
  char buffer[4096];
  for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) result.out.append(buffer, static_cast<size_t>(n));
    if (n < 0 && errno != EINTR) break;
  }
  ::close(ends[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.exited_zero = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

}  // namespace kr::testing
