/*
 * Formats a time_t as UTC text in whole seconds, so 0 gives 1970-01-01T00:00:00Z; a time it cannot
 * convert or show gives an empty string.
 */
#include <ctime>
#include <string>

#include "session/session_store.hpp"

namespace kr {

std::string rfc3339_utc(std::time_t when) {
  std::tm parts;
  if (::gmtime_r(&when, &parts) == nullptr) return {};
  // RFC 3339 has four-digit years only.
  if (parts.tm_year < -1900 || parts.tm_year > 9999 - 1900) return {};
  char text[64];
  const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return std::string(text, length);
}

}  // namespace kr
