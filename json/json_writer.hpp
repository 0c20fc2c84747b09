// Compact JSON for request records: every field, in field order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "records/field.hpp"

namespace kr {

// Which control characters a JSON string holds as \u escapes: the C0 ones
// alone, as request bodies carry them, or DEL and the C1 ones too, for the
// tool's own output, where nothing may reach a terminal that could steer it.
enum class JsonControls { kC0, kC0DelC1 };

// A JSON string literal: quotes, backslash and controls escaped, <, >, & and
// U+2028/U+2029 as \u escapes, each byte of invalid UTF-8 as \ufffd.
void append_json_string(std::string& out, std::string_view text,
                        JsonControls controls = JsonControls::kC0);

template <class T>
void append_json_value(std::string& out, const T& value);

template <Record R>
void append_json_object(std::string& out, const R& record) {
  out += '{';
  bool first = true;
  for_each_field<R>([&](const auto& f) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, f.key);
    out += ':';
    append_json_value(out, record.*(f.member));
  });
  out += '}';
}

template <class T>
void append_json_value(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    append_json_string(out, value);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_same_v<T, int64_t>) {
    out += std::to_string(value);
  } else if constexpr (IsList<T>::value) {
    out += '[';
    for (size_t i = 0; i < value.size(); ++i) {
      if (i) out += ',';
      append_json_value(out, value[i]);
    }
    out += ']';
  } else {
    static_assert(Record<T>, "no JSON form for this field type");
    append_json_object(out, value);
  }
}

template <Record R>
std::string to_json(const R& record) {
  std::string out;
  append_json_object(out, record);
  return out;
}

}  // namespace kr
