// All console output: straight to standard output, unbuffered, in program order.
#pragma once

#include <initializer_list>
#include <string_view>

namespace kr {

// Writes format with each "%s" replaced by the next argument, bytes
// unchanged (NULs included). Adds no line end of its own.
void print_formatted(std::string_view format, std::initializer_list<std::string_view> args = {});

// Writes text and one line end.
void print_line(std::string_view text);

// True once any output could not be written (a full disk, a pipe whose reader
// has gone while SIGPIPE is ignored): the run must not then report success.
bool console_failed();

}  // namespace kr
