/*
 * Builds the text that follows the protocol version in a status line, in two ways. For HTTP/1.x it
 * is cut out of the received line, whatever phrase the server chose; for HTTP/2 it is put together
 * from the code and a fixed table, which reason_phrase() searches by halving. Neither way checks
 * that the code is a sensible one.
 */
#include "http/status_text.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

namespace kr {
namespace {

// The permanent entries of the IANA HTTP status code registry. 306 and 418 are
// registered as "(Unused)" and so have no phrase.
constexpr std::pair<long, std::string_view> kPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// The binary search in reason_phrase() relies on ascending codes, so an entry put in the wrong
// place stops the build instead of hiding phrases at run time.
static_assert(std::is_sorted(std::begin(kPhrases), std::end(kPhrases),
                             [](const auto& a, const auto& b) { return a.first < b.first; }));

}  // namespace

// The view points at a string literal of the table and stays valid for the whole run.
std::string_view reason_phrase(long code) {
  const auto* it = std::lower_bound(std::begin(kPhrases), std::end(kPhrases), code,
                                    [](const auto& entry, long c) { return entry.first < c; });
  // lower_bound gives the first entry not below the code: for 418 that is 421, which does not
  // match, and for 999 it is the end, which must be ruled out before it is read.
  if (it == std::end(kPhrases) || it->first != code) return {};
  return it->second;
}

// A line without a blank, such as "HTTP/1.1", has nothing after the version and gives an empty
// text.
std::string http1_status_text(std::string_view status_line) {
  const size_t blank = status_line.find(' ');
  if (blank == std::string_view::npos) return {};
  std::string_view rest = status_line.substr(blank);
  // With nothing but blanks left the search gives npos; min() turns that into the whole length,
  // and the rest becomes empty.
  rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
  // Blanks after the code with no phrase to follow are no part of the text.
  const size_t code_end = std::min(rest.find_first_of(" \t"), rest.size());
  // "201 " has its code end at 3 and only a blank from there, so it is cut to "201"; "500 Oops  "
  // has a letter at 4 and keeps its trailing blanks.
  if (rest.find_first_not_of(" \t", code_end) == std::string_view::npos) {
    rest = rest.substr(0, code_end);
  }
  return std::string(rest);
}

std::string http2_status_text(long code) {
  std::string text = std::to_string(code);
  const std::string_view phrase = reason_phrase(code);
  if (!phrase.empty()) {
    text += ' ';
    text += phrase;
  }
  return text;
}

}  // namespace kr
