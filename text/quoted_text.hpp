// An address or other text as a message quotes it, so a hostile one cannot
// forge console output.
#pragma once

#include <string>
#include <string_view>

namespace kr {

// The address in double quotes; quotation marks, backslashes and unprintable
// characters escaped (C short escapes, else \xNN, \uNNNN, \UNNNNNNNN).
std::string quote_address(std::string_view address);

}  // namespace kr
