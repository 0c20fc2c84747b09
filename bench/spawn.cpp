// Runs one benchmark client and reports its wall time and peak RSS.
//
// Usage: bench_spawn REPORT_FD PROGRAM [ARG...]
// Writes "STARTED_NS ENDED_NS WAIT_STATUS MAXRSS_KIB\n" to REPORT_FD, with
// CLOCK_MONOTONIC times (the clock of Python's time.monotonic()).
//
// Why not spawn from the benchmark itself: a process forked from Python keeps
// Python's resident size as the peak it reports, so every client would show
// at least the interpreter's 30 MiB. Forked from this small program, the
// client's ru_maxrss is its own.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

long long now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_spawn REPORT_FD PROGRAM [ARG...]\n");
    return 127;
  }
  const int report = std::atoi(argv[1]);
  if (fcntl(report, F_SETFD, FD_CLOEXEC) != 0) return 127;  // the client does not inherit it

  const long long started = now_ns();
  const pid_t pid = fork();
  if (pid == 0) {
    execv(argv[2], argv + 2);
    _exit(127);
  }
  if (pid < 0) return 127;
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 127;
  }
  const long long ended = now_ns();
  dprintf(report, "%lld %lld %d %ld\n", started, ended, status, usage.ru_maxrss);
  return 0;
}
