#include "exchange/console.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace kr {
namespace {

void write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a closed pipe ends the process through SIGPIPE before this
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void print_formatted(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() &&
        (format[i + 1] == 's' || format[i + 1] == 'v') && next != args.end()) {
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

}  // namespace kr
