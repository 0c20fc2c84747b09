#include "http/resource_shortage.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <span>

namespace kr {

bool memory_short() {
  // Mapped, never touched: it costs no memory, only the address space that
  // RLIMIT_AS and RLIMIT_DATA count, or the commit a strict kernel counts.
  constexpr size_t kProbe = size_t{1} << 20;
  void* probe = ::mmap(nullptr, kProbe, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (probe == MAP_FAILED) return true;
  ::munmap(probe, kProbe);
  return false;
}

std::string descriptor_shortage(int needed) {
  int error = 0;
  std::array<int, kLookupDescriptors> held;
  held.fill(-1);
  for (int& fd : std::span(held).first(std::min<size_t>(needed, held.size()))) {
    // Standard error is open: the program opens it on /dev/null at start if not.
    fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
      error = errno;
      break;
    }
  }
  for (const int fd : held) {
    if (fd >= 0) ::close(fd);
  }
  if (error == ENFILE) return "too many open files in the system";
  if (error != EMFILE) return {};
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return "too many open files";
  }
  return "too many open files (the limit is " + std::to_string(limit.rlim_cur) + ")";
}

}  // namespace kr
