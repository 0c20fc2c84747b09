// Whole-body check that comes before any decoding.
#pragma once

#include <cstddef>
#include <string_view>

namespace kr {

inline constexpr size_t kMaxJsonDepth = 10000;

// True when body is exactly one RFC 8259 value with only space, tab, CR and LF
// around it, arrays and objects nested at most kMaxJsonDepth deep. Bytes of
// invalid UTF-8 inside strings are allowed (the reader replaces them). Runs in
// a loop with an explicit stack, so any depth is safe to look at.
bool is_well_formed_json(std::string_view body);
// The same, and that one value is an object: what a file of records must be.
bool is_json_object(std::string_view body);

}  // namespace kr
