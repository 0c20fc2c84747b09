/*
 * Turns the header lines of an exchange, fed one at a time to add_line(), into the status and
 * fields of its final head. A status line opens a head and drops the fields of the one before; an
 * empty line closes it, and once a final head has closed the object no longer changes. The lookups
 * search the stored lines on demand, so they answer from whatever has arrived so far, and
 * content_length() builds on fields().
 */
#include "http/response_head.hpp"

#include <algorithm>

#include "text/ascii_text.hpp"

namespace kr {
namespace {

std::string_view without_line_end(std::string_view line) {
  // The line feed goes first, so "\r\n" loses both characters and "\n" just the one; at most one
  // of each is taken.
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// "HTTP/1.1 404 Not Found" -> 404; 0 when there is no three-digit code.
long status_code(std::string_view line) {
  size_t pos = line.find(' ');
  if (pos == std::string_view::npos) return 0;
  pos = line.find_first_not_of(' ', pos);
  if (pos == std::string_view::npos || line.size() < pos + 3) return 0;
  long code = 0;
  for (size_t i = pos; i < pos + 3; ++i) {
    if (!is_digit(line[i])) return 0;
    code = code * 10 + (line[i] - '0');
  }
  // A fourth digit makes it no code: "HTTP/1.1 2000" gives 0, while "HTTP/1.1 201" ends right
  // after the third digit and gives 201.
  if (line.size() > pos + 3 && is_digit(line[pos + 3])) return 0;
  return code;
}

}  // namespace

void ResponseHead::add_line(std::string_view raw) {
  if (complete_) return;  // trailers
  const std::string_view line = without_line_end(raw);
  if (!in_head_) {
    if (line.substr(0, 5) != "HTTP/") return;
    in_head_ = true;
    status_line_ = line;
    status_ = status_code(line);
    fields_.clear();
    return;
  }
  // Obsolete line folding (RFC 9112, 5.2): a line starting with a blank or a
  // tab continues the field before it; the fold reads as one blank.
  if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    if (!fields_.empty()) {
      fields_.back() += ' ';
      fields_.back() += trim_blanks(line);
    }
    return;
  }
  if (!line.empty()) {
    fields_.emplace_back(line);
    return;
  }
  // The next status line opens a new head only while this is false; inside a head it would be
  // stored as a field.
  in_head_ = false;
  // An interim answer; the real one follows on the same request.
  if (status_ >= 100 && status_ < 200 && status_ != 101) return;
  complete_ = true;
}

// A field with an empty value is still found: "Location:" gives "", and only a missing field gives
// nullopt.
std::optional<std::string> ResponseHead::field(std::string_view name) const {
  for (const std::string& f : fields_) {
    const size_t colon = f.find(':');
    if (colon == std::string::npos) continue;
    if (equals_ignoring_ascii_case(std::string_view(f).substr(0, colon), name)) {
      return std::string(trim_blanks(std::string_view(f).substr(colon + 1)));
    }
  }
  return std::nullopt;
}

std::vector<std::string> ResponseHead::fields(std::string_view name) const {
  std::vector<std::string> found;
  for (const std::string& f : fields_) {
    const size_t colon = f.find(':');
    if (colon == std::string::npos) continue;
    if (equals_ignoring_ascii_case(std::string_view(f).substr(0, colon), name)) {
      found.emplace_back(trim_blanks(std::string_view(f).substr(colon + 1)));
    }
  }
  return found;
}

ContentLength ResponseHead::content_length() const {
  ContentLength length;
  for (const std::string& field : fields("Content-Length")) {
    std::string_view rest = field;
    for (bool more = true; more;) {
      const size_t comma = rest.find(',');
      more = comma != std::string_view::npos;
      const std::string_view member = trim_blanks(rest.substr(0, comma));
      // Eighteen digits stay below the largest value the type holds.
      if (member.empty() || member.size() > 18 ||
          !std::all_of(member.begin(), member.end(), is_digit)) {
        return {std::nullopt, true};
      }
      unsigned long long value = 0;
      for (const char digit : member) value = value * 10 + static_cast<unsigned>(digit - '0');
      // Numbers are compared, not their digits: "0452, 452" is one length, while "60, 452" fails
      // at the second member.
      if (length.value && *length.value != value) return {std::nullopt, true};
      length.value = value;
      // After "60," the rest is empty, so the next round meets an empty member and the length is
      // invalid.
      if (more) rest.remove_prefix(comma + 1);
    }
  }
  return length;
}

}  // namespace kr
