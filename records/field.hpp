// A record lists its fields once, as (JSON key, member pointer) pairs; the JSON
// writer and the lenient reader both walk that list.
#pragma once

#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace kr {

template <class R, class T>
struct Field {
  std::string_view key;
  T R::*member;
};

template <class R, class T>
constexpr Field<R, T> field(std::string_view key, T R::*member) {
  return {key, member};
}

// List fields are std::vector.
template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<std::vector<T>> : std::true_type {};

template <class T>
concept Record = requires {
  T::fields();
};

// Calls fn(field) for every field of R, in declaration order.
template <Record R, class Fn>
constexpr void for_each_field(Fn&& fn) {
  std::apply([&](const auto&... f) { (fn(f), ...); }, R::fields());
}

}  // namespace kr
