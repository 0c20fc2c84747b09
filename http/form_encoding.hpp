// The body of a form post (application/x-www-form-urlencoded).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kr {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded, keys sorted by their bytes before escaping.
std::string form_encode(FormPairs pairs);

}  // namespace kr
