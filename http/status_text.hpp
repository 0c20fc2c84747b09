// The status text a response is reported with.
#pragma once

#include <string>
#include <string_view>

namespace kr {

// The registered reason phrase for code, empty for a code without one.
std::string_view reason_phrase(long code);

// HTTP/1.x: the status line after the protocol version, leading blanks removed,
// exactly as received ("400 Nope", "201"); blanks after a code without a phrase
// go too. The line end is not part of it.
std::string http1_status_text(std::string_view status_line);

// HTTP/2 carries no phrase: the code, a blank and the registered phrase; the
// bare code for a code without one.
std::string http2_status_text(long code);

}  // namespace kr
