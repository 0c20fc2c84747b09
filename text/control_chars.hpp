// Service texts the tool quotes in its own lines must not steer the terminal.
#pragma once

#include <string>
#include <string_view>

namespace kr {

// text with every control character (U+0000-U+001F, DEL, U+0080-U+009F) as
// one blank. A lone byte 0x80-0x9F counts too: an 8-bit terminal reads it as
// that C1 control. Everything else is kept as it is, invalid UTF-8 included.
std::string blank_controls(std::string_view text);

}  // namespace kr
