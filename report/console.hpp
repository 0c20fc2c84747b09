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

// Writes bytes as they are, allocating nothing: for a line made before
// memory ran out.
void print_bytes(std::string_view bytes) noexcept;

// At start, before anything can open a descriptor: opens each of 0, 1, 2
// that is closed on /dev/null, so no socket takes its place (output to a
// socket that libcurl holds would vanish or block). False when standard
// output was closed, as nobody could then see the code, or when a descriptor
// could not be opened.
bool open_standard_descriptors();

// True once any output could not be written (a full disk, a pipe whose reader
// has gone while SIGPIPE is ignored): the run must not then report success.
bool console_failed();

}  // namespace kr
