/*
 * Picks the certificate file and directories to load from two values that may be null or empty. A
 * readable file is taken along with any directories named; an unreadable one is dropped and the
 * directories stand alone. An error is set only when the named file cannot be read and none of the
 * named directories can be opened.
 */
#include "http/trust_roots.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <string_view>

#include "http/error_text.hpp"

namespace kr {
namespace {

// Opening is not enough: a directory opens too, and only reading it fails.
bool readable_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char byte = 0;
  // An empty file passes, since read then returns 0; a directory gives -1.
  const bool ok = ::read(fd, &byte, 1) >= 0;
  ::close(fd);
  return ok;
}

bool any_readable_dir(std::string_view dirs) {
  while (true) {
    const size_t colon = dirs.find(':');
    // With no colon left, colon is npos and substr takes the whole rest.
    const std::string dir(dirs.substr(0, colon));
    if (!dir.empty()) {
      if (DIR* handle = ::opendir(dir.c_str())) {
        ::closedir(handle);
        return true;
      }
    }
    if (colon == std::string_view::npos) return false;
    dirs.remove_prefix(colon + 1);
  }
}

}  // namespace

TrustRoots choose_trust_roots(const char* cert_file, const char* cert_dirs) {
  TrustRoots roots;
  if (cert_dirs != nullptr) roots.ca_dirs = cert_dirs;
  if (cert_file == nullptr || *cert_file == '\0') return roots;
  if (readable_file(cert_file)) {
    roots.ca_file = cert_file;
    return roots;
  }
  // Skipped: the directories alone then, or the system's when none is named.
  if (roots.ca_dirs.empty()) return roots;
  roots.only_dirs = true;
  if (!any_readable_dir(roots.ca_dirs)) {
    roots.error = "no trust roots can be loaded: neither SSL_CERT_FILE " +
                  quote_address(cert_file) + " nor SSL_CERT_DIR " + quote_address(roots.ca_dirs) +
                  " can be read";
  }
  return roots;
}

}  // namespace kr
