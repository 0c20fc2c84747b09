#include "exchange/console.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace kr {
namespace {

bool failed = false;

void write_all(std::string_view bytes) {
  while (!bytes.empty() && !failed) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A non-blocking descriptor inherited from the caller: wait until it drains.
      pollfd out{STDOUT_FILENO, POLLOUT, 0};
      if (::poll(&out, 1, -1) < 0 && errno != EINTR) failed = true;
    } else if (errno != EINTR) {
      failed = true;  // a closed pipe ends the process through SIGPIPE before this
    }
  }
}

}  // namespace

void print_formatted(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' && next != args.end()) {
      out.append(*next++);
      ++i;
    } else {
      out += format[i];
    }
  }
  write_all(out);
}

void print_line(std::string_view text) {
  std::string out(text);
  out += '\n';
  write_all(out);
}

bool open_standard_descriptors() {
  bool usable = true;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) usable = false;
    // The lower ones are open by now, so this is fd itself.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened != fd) {
      if (opened >= 0) ::close(opened);
      return false;
    }
  }
  return usable;
}

bool console_failed() { return failed; }

}  // namespace kr
