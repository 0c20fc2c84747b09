// The lenient decoder itself, for any record: walks the record's field list
// over a body that is_well_formed_json accepted.
#pragma once

#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/json_cursor.hpp"
#include "json/json_validate.hpp"
#include "json/key_fold.hpp"
#include "json/rfc3339.hpp"
#include "records/field.hpp"
#include "records/point_in_time.hpp"
#include "text/ascii_text.hpp"

namespace kr {
namespace lenient {

// A bad point in time ends the whole decoding; everything else goes on.
enum class Flow { kGoOn, kStop };

template <Record R>
constexpr auto field_keys() {
  return std::apply(
      [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
      R::fields());
}

// Index of the field a member key fills: an exact match first, else the first
// field equal under case folding; -1 when none.
template <Record R>
int match_field(std::string_view key) {
  static constexpr auto kKeys = field_keys<R>();
  for (size_t i = 0; i < kKeys.size(); ++i) {
    if (kKeys[i] == key) return static_cast<int>(i);
  }
  for (size_t i = 0; i < kKeys.size(); ++i) {
    if (equals_folded(key, kKeys[i])) return static_cast<int>(i);
  }
  return -1;
}

// Recurses only along the record's own type structure; values that fill
// nothing are skipped by the cursor in a loop.
class Decoder {
 public:
  explicit Decoder(JsonCursor& in) : in_(in) {}

  template <class T>
  Flow value(T& target) {
    const char next = in_.peek();
    if constexpr (std::is_same_v<T, std::string>) {
      if (next == '"') {
        in_.read_string(target);
        return Flow::kGoOn;
      }
    } else if constexpr (std::is_same_v<T, int64_t>) {
      if (next == '-' || is_digit(next)) {
        integer(in_.read_number(), target);
        return Flow::kGoOn;
      }
    } else if constexpr (std::is_same_v<T, PointInTime>) {
      if (next == '"') {
        in_.read_string(scratch_);
        const auto time = parse_rfc3339(scratch_);
        if (!time) return Flow::kStop;
        target = *time;
        return Flow::kGoOn;
      }
      if (next != 'n') return Flow::kStop;
    } else if constexpr (IsList<T>::value) {
      if (next == '[') return list(target);
      if (next == 'n') target.clear();
    } else {
      static_assert(Record<T>, "no lenient decoding for this field type");
      if (next == '{') return object(target);
    }
    in_.skip_value();  // null, or a value of the wrong type: the field stays
    return Flow::kGoOn;
  }

 private:
  static void integer(std::string_view literal, int64_t& target) {
    int64_t parsed;
    const auto [end, error] =
        std::from_chars(literal.data(), literal.data() + literal.size(), parsed);
    if (error == std::errc() && end == literal.data() + literal.size()) target = parsed;
  }

  template <class T>
  Flow list(std::vector<T>& target) {
    in_.advance();  // [
    size_t count = 0;
    if (in_.peek() == ']') {
      in_.advance();
    } else {
      do {
        if (count == target.size()) target.emplace_back();
        if (value(target[count++]) == Flow::kStop) return Flow::kStop;
      } while (in_.take() == ',');
    }
    target.resize(count);
    return Flow::kGoOn;
  }

  template <Record R>
  Flow object(R& target) {
    in_.advance();  // {
    if (in_.peek() == '}') {
      in_.advance();
      return Flow::kGoOn;
    }
    do {
      in_.read_string(key_);
      in_.take();  // :
      if (member(match_field<R>(key_), target) == Flow::kStop) return Flow::kStop;
    } while (in_.take() == ',');
    return Flow::kGoOn;
  }

  template <Record R>
  Flow member(int index, R& target) {
    if (index < 0) {
      in_.skip_value();
      return Flow::kGoOn;
    }
    Flow flow = Flow::kGoOn;
    int i = 0;
    for_each_field<R>([&](const auto& f) {
      if (i++ == index) flow = value(target.*(f.member));
    });
    return flow;
  }

  JsonCursor& in_;
  std::string key_;      // reused: keys are needed only until matched
  std::string scratch_;  // text of a point in time
};

}  // namespace lenient

// Fills what it can of record from body, as decode_lenient does; for any
// record type.
template <Record R>
void decode_record(std::string_view body, R& record) {
  if (!is_well_formed_json(body)) return;
  JsonCursor in(body);
  lenient::Decoder(in).value(record);
}

}  // namespace kr
