#include "report/console.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <span>
#include <vector>

namespace kr {
namespace {

bool failed = false;
constexpr size_t kMaxVectors = 64;  // well under IOV_MAX

// Writes the pieces in order with as few calls as the descriptor allows, so
// a large body goes out from where it lies, not from a copy. Allocates
// nothing: the line of a run out of memory comes this way too.
void write_all(std::span<std::string_view> pieces) {
  size_t first = 0;
  while (first < pieces.size() && !failed) {
    std::array<iovec, kMaxVectors> vectors;
    size_t count = 0;
    for (size_t i = first; i < pieces.size() && count < kMaxVectors; ++i) {
      vectors[count++] = {const_cast<char*>(pieces[i].data()), pieces[i].size()};
    }
    const ssize_t n = ::writev(STDOUT_FILENO, vectors.data(), static_cast<int>(count));
    if (n >= 0) {
      size_t written = static_cast<size_t>(n);
      while (first < pieces.size() && written >= pieces[first].size()) {
        written -= pieces[first++].size();
      }
      if (written > 0) pieces[first].remove_prefix(written);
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
  std::vector<std::string_view> pieces;
  auto next = args.begin();
  size_t literal = 0;  // where the text not yet in pieces starts
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' && next != args.end()) {
      pieces.push_back(format.substr(literal, i - literal));
      pieces.push_back(*next++);
      literal = i + 2;
      ++i;
    }
  }
  pieces.push_back(format.substr(literal));
  write_all(pieces);
}

void print_line(std::string_view text) {
  std::array<std::string_view, 2> pieces = {text, "\n"};
  write_all(pieces);
}

void print_bytes(std::string_view bytes) noexcept {
  std::array<std::string_view, 1> pieces = {bytes};
  write_all(pieces);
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
