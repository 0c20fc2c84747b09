// Test bodies nested to a chosen depth, shared by the reader's tests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kr {

// open repeated n times, then inner, then close repeated n times.
inline std::string around(std::string_view open, size_t n, std::string_view inner,
                          std::string_view close) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += open;
  out += inner;
  for (size_t i = 0; i < n; ++i) out += close;
  return out;
}

}  // namespace kr
