// Where TLS trust roots come from: SSL_CERT_FILE and SSL_CERT_DIR, as OpenSSL
// reads them, with a file that cannot be read or holds no certificate skipped
// rather than fatal.
#pragma once

#include <string>

namespace kr {

struct TrustRoots {
  std::string ca_file;     // empty: libcurl's default file, unless only_dirs
  std::string ca_dirs;     // colon-separated; empty: libcurl's default
  bool only_dirs = false;  // SSL_CERT_FILE was skipped: no file at all
  std::string error;       // set when no root at all can be loaded
};

// From the two variables' values (nullptr or empty: unset).
TrustRoots choose_trust_roots(const char* cert_file, const char* cert_dirs);

}  // namespace kr
