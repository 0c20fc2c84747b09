// Matching a member key to a record's field key.
#pragma once

#include <string_view>

namespace kr {

// True when key (UTF-8, escapes already resolved) equals field_key (ASCII)
// under Unicode simple case folding. Besides ASCII letters, only U+212A
// KELVIN SIGN (to k) and U+017F LATIN SMALL LETTER LONG S (to s) fold onto
// ASCII in CaseFolding.txt's C and S mappings.
bool equals_folded(std::string_view key, std::string_view field_key);

}  // namespace kr
