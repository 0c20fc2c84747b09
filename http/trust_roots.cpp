#include "http/trust_roots.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "text/quoted_text.hpp"

namespace kr {
namespace {

enum class FileRoots { kUnreadable, kNone, kSome };

// The PEM blocks OpenSSL loads from a CA file; a file with none of them makes
// libcurl fail every handshake rather than look elsewhere.
constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kRootKinds[] = {"CERTIFICATE-----", "TRUSTED CERTIFICATE-----",
                                           "X509 CERTIFICATE-----", "X509 CRL-----"};
constexpr size_t kLongestMark = kBegin.size() + std::string_view("TRUSTED CERTIFICATE-----").size();

bool names_a_root(std::string_view text) {
  for (size_t at = text.find(kBegin); at != std::string_view::npos;
       at = text.find(kBegin, at + 1)) {
    const std::string_view block = text.substr(at + kBegin.size());
    for (const std::string_view kind : kRootKinds) {
      if (block.starts_with(kind)) return true;
    }
  }
  return false;
}

// A file whose first root lies further in than this is taken for one without:
// a device such as /dev/zero never ends.
constexpr size_t kScanLimit = 16 << 20;

// Opening is not enough: a directory opens too, and only reading it fails.
// Read piece by piece, up to the first root: the file may be large.
FileRoots read_roots(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FileRoots::kUnreadable;
  std::string window;
  // On the heap: the run may have a stack of a few dozen KiB (ulimit -s).
  std::vector<char> buffer(65536);
  ssize_t got = 0;
  bool found = false;
  for (size_t scanned = 0; !found && scanned < kScanLimit;) {
    got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    scanned += static_cast<size_t>(got);
    window.append(buffer.data(), static_cast<size_t>(got));
    found = names_a_root(window);
    // A mark cut between two reads is found with the next.
    if (window.size() > kLongestMark) window.erase(0, window.size() - kLongestMark);
  }
  ::close(fd);
  if (got < 0) return FileRoots::kUnreadable;
  return found ? FileRoots::kSome : FileRoots::kNone;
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
  const FileRoots file = read_roots(cert_file);
  if (file == FileRoots::kSome) {
    roots.ca_file = cert_file;
    return roots;
  }
  // Skipped: the directories alone then, or the system's when none is named.
  if (roots.ca_dirs.empty()) return roots;
  roots.only_dirs = true;
  if (!any_readable_dir(roots.ca_dirs)) {
    const std::string dirs = quote_address(roots.ca_dirs);
    roots.error = "no trust roots can be loaded: ";
    roots.error += file == FileRoots::kUnreadable
                       ? "neither SSL_CERT_FILE " + quote_address(cert_file) +
                             " nor SSL_CERT_DIR " + dirs + " can be read"
                       : "SSL_CERT_FILE " + quote_address(cert_file) +
                             " holds no certificate and SSL_CERT_DIR " + dirs + " cannot be read";
  }
  return roots;
}

}  // namespace kr
