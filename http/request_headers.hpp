// The header lines of one request, in the order they go on the wire over
// HTTP/1.1 (after the request line and Host, which libcurl writes itself).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/http_types.hpp"

namespace kr {

// First letter and every letter after a hyphen upper case, the rest lower
// case; a name that is not a valid token is left as it is.
std::string canonical_header_name(std::string_view name);

struct RequestHeaders {
  HeaderList lines;        // User-Agent, Content-Length, own headers sorted, Accept-Encoding
  bool asks_gzip = false;  // we asked for gzip, so we inflate it too
};

// own: the request's headers. content_length: the body's length for a POST,
// none for a GET without a body. The request's own Host and Content-Length
// give way to ours; its own User-Agent replaces the default one.
RequestHeaders request_headers(const HeaderList& own, std::optional<size_t> content_length,
                               std::string_view user_agent);

}  // namespace kr
