/*
 * Builds the header list of one request from the caller's headers, the body length and a default
 * user agent. Names are brought to one spelling first, because the filtering, the gzip decision
 * and the sorting all compare them as exact bytes.
 */
#include "http/request_headers.hpp"

#include <algorithm>

#include "text/ascii_text.hpp"

namespace kr {
namespace {

// Line breaks would end the header early; surrounding blanks are not part of a value.
std::string clean_value(std::string_view value) {
  std::string out(value);
  // Each break becomes one space, so "one\r\nTwo: 2" turns into "one  Two: 2" and stays a single
  // value. Trimming comes afterwards, so breaks at the ends vanish too.
  std::replace_if(
      out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return std::string(trim_blanks(out));
}

}  // namespace

std::string canonical_header_name(std::string_view name) {
  std::string out(name);
  if (out.empty() || !std::all_of(out.begin(), out.end(), is_token_char)) {
    return out;
  }
  bool upper = true;
  for (char& c : out) {
    c = upper ? ascii_upper(c) : ascii_lower(c);
    // In "x-ABC-def" the hyphen sets the flag for A, which clears it again for B and C.
    upper = c == '-';
  }
  return out;
}

RequestHeaders request_headers(const HeaderList& own, std::optional<size_t> content_length,
                               std::string_view user_agent) {
  RequestHeaders result;
  HeaderList sorted;
  std::optional<std::string> own_user_agent;
  bool has_accept_encoding = false;
  bool has_range = false;
  for (const auto& [name, value] : own) {
    std::string canonical = canonical_header_name(name);
    if (canonical == "Host" || canonical == "Content-Length" || canonical == "Transfer-Encoding" ||
        canonical == "Trailer") {
      continue;
    }
    if (canonical == "User-Agent") {
      // The first User-Agent wins; later ones are dropped.
      if (!own_user_agent) own_user_agent = clean_value(value);
      continue;
    }
    has_accept_encoding = has_accept_encoding || canonical == "Accept-Encoding";
    // Part of a gzip body cannot in general be inflated by itself, so a range request does not ask
    // for gzip.
    has_range = has_range || canonical == "Range";
    sorted.emplace_back(std::move(canonical), clean_value(value));
  }
  // Stable, so that repeated names keep the caller's order.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  // An own User-Agent set to nothing means none at all.
  const std::string agent = own_user_agent.value_or(std::string(user_agent));
  if (!agent.empty()) result.lines.emplace_back("User-Agent", agent);
  // Tests for presence, not value: a length of 0 is still written.
  if (content_length) result.lines.emplace_back("Content-Length", std::to_string(*content_length));
  result.lines.insert(result.lines.end(), sorted.begin(), sorted.end());
  result.asks_gzip = !has_accept_encoding && !has_range;
  if (result.asks_gzip) result.lines.emplace_back("Accept-Encoding", "gzip");
  return result;
}

}  // namespace kr
