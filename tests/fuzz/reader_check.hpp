// What every lenient read must hold, whatever the record: no crash, no report
// from the sanitizers, and these properties that need no second reader.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_reader.hpp"
#include "json/json_validate.hpp"
#include "records/field.hpp"
#include "tests/fuzz/json_check.hpp"

namespace kr::fuzz {

template <class T>
bool same_content(const T& a, const T& b);

template <class T>
bool same_content(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!same_content(a[i], b[i])) return false;
  }
  return true;
}

template <class T>
bool same_content(const T& a, const T& b) {
  if constexpr (Record<T>) {
    bool same = true;
    for_each_field<T>(
        [&](const auto& f) { same = same && same_content(a.*(f.member), b.*(f.member)); });
    return same;
  } else {
    return a == b;
  }
}

template <class R>
void check_lenient_read(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  R read;
  decode_lenient(body, read);

  // Only an object can fill a record; anything else, or a body that is not
  // exactly one well-formed value, leaves it as it was.
  const std::optional<char> top = JsonScanner(body).top_level();
  require(top.has_value() == is_well_formed_json(body),
          "the reader's well-formedness check and the independent one disagree");
  if (!top || *top != '{')
    require(same_content(read, R{}), "a body that is no object filled the record");

  // Blanks around the value change nothing.
  R padded;
  decode_lenient(" \t\r\n" + std::string(body) + "\n\r\t ", padded);
  require(same_content(read, padded), "blanks around the body changed what was read");

  // A byte-order mark makes any body unacceptable.
  R with_bom;
  decode_lenient("\xEF\xBB\xBF" + std::string(body), with_bom);
  require(same_content(with_bom, R{}), "a body after a byte-order mark filled the record");
}

}  // namespace kr::fuzz
