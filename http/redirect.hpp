// Where an answer sends the next hop of an exchange, by our own rules:
// 301/302/303 as a GET without a body, 307/308 the same request again,
// https only, and at most kRedirectLimit redirect answers per exchange.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/http_address.hpp"

namespace kr {

// The kRedirectLimit-th redirect answer of an exchange is not followed.
inline constexpr int kRedirectLimit = 10;

enum class Method { kPost, kGet };

struct NextHop {
  enum class Kind {
    kNone,     // not a redirect to follow: the answer is handed back
    kFollow,   // go on to address
    kTooMany,  // the limit is reached: the answer is handed back with the error
    kRefused,  // a redirect the client will not follow
  };
  Kind kind = Kind::kNone;
  HttpAddress address;            // kFollow
  Method method = Method::kPost;  // kFollow; a GET carries no body
  std::string referer;            // kFollow
  std::string error_address;      // kTooMany, kRefused: the address the error names, as
                                  // written but without any user information
  std::string cause;              // kTooMany, kRefused
};

// current: this hop's address; shown: how the error names it (the first hop
// as the caller wrote it). redirects: redirect answers followed so far.
NextHop next_hop(const HttpAddress& current, std::string_view shown, Method method, long status,
                 const std::optional<std::string>& location, int redirects);

}  // namespace kr
