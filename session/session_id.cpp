/*
 * Draws 16 bytes from the kernel's random source and spells them as 32 hex digits, high nibble
 * first.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "session/session_store.hpp"

namespace kr {

std::string new_session_id() {
  uint8_t bytes[16];
  size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    // A failure midway drops the bytes already drawn, so no short id gets out.
    if (n <= 0) return {};
    filled += static_cast<size_t>(n);
  }
  constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (const uint8_t b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 0xf];
  }
  return id;
}

}  // namespace kr
