// A canonical text form of a decoded record, one PATH=VALUE line per field,
// for the decode probe and the reader's tests to compare against.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "json/json_writer.hpp"
#include "records/field.hpp"
#include "records/point_in_time.hpp"

namespace kr {

// "unset", or the UTC instant as YYYY-MM-DDTHH:MM:SS.nnnnnnnnnZ then "@" and
// the offset in seconds. 0001-01-01T00:00:00Z is "unset" too, as it is the
// zero of the time type this mirrors.
std::string format_point_in_time(const PointInTime& time);

template <class T>
void append_dump(std::string& out, const std::string& path, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    out += path + '=';
    append_json_string(out, value);
    out += '\n';
  } else if constexpr (std::is_same_v<T, int64_t>) {
    out += path + '=' + std::to_string(value) + '\n';
  } else if constexpr (std::is_same_v<T, bool>) {
    out += path + '=' + (value ? "true" : "false") + '\n';
  } else if constexpr (std::is_same_v<T, PointInTime>) {
    out += path + '=' + format_point_in_time(value) + '\n';
  } else if constexpr (IsList<T>::value) {
    out += path + ".len=" + std::to_string(value.size()) + '\n';
    for (size_t i = 0; i < value.size(); ++i) {
      append_dump(out, path + '[' + std::to_string(i) + ']', value[i]);
    }
  } else {
    static_assert(Record<T>, "no dump for this field type");
    for_each_field<T>([&](const auto& f) {
      append_dump(out, path.empty() ? std::string(f.key) : path + '.' + std::string(f.key),
                  value.*(f.member));
    });
  }
}

template <Record R>
std::string dump_record(const R& record) {
  std::string out;
  append_dump(out, "", record);
  return out;
}

}  // namespace kr
