// Our reading of the header lines libcurl hands over: the final answer's head
// among interim answers and trailers, its status code and status text, and
// field lookup.
//
// Input: header lines, each ended by '\n' (the last one may lack it), fed one
// by one as the header callback gets them.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/response_head.hpp"
#include "http/status_text.hpp"
#include "tests/fuzz/json_check.hpp"

namespace {

// Holds its own string copies, so lines fed to the head later cannot alter a snapshot already
// taken.
struct Snapshot {
  long status;
  std::string status_line;
  std::vector<std::optional<std::string>> fields;
  bool operator==(const Snapshot&) const = default;
};

constexpr std::string_view kNames[] = {"Content-Encoding", "location", "CONTENT-TYPE", "X-Odd"};

Snapshot snapshot(const kr::ResponseHead& head) {
  Snapshot s{head.status(), head.status_line(), {}};
  for (const auto name : kNames) s.fields.push_back(head.field(name));
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using kr::fuzz::require;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  kr::ResponseHead head;
  std::optional<Snapshot> at_completion;
  for (size_t start = 0; start < input.size();) {
    // Each slice keeps its '\n'. When none is left, find gives npos and the minimum falls back to
    // the last byte: "A\nB" yields slices ending at 2 and 3. Empty input never enters the loop, so
    // size() - 1 cannot wrap.
    const size_t end = std::min(input.find('\n', start), input.size() - 1) + 1;
    head.add_line(input.substr(start, end - start));
    start = end;
    // Taken once, right after the line that completes the head, so that whatever follows is
    // compared with that moment.
    if (head.complete() && !at_completion) at_completion = snapshot(head);
  }
  // Trailers and anything else after the head change nothing.
  if (at_completion) require(*at_completion == snapshot(head), "a line after the head changed it");

  const std::string& line = head.status_line();
  require(line.empty() || line.back() != '\n', "line end kept in the status line");
  const std::string text = kr::http1_status_text(line);
  require(text.empty() || text.front() != ' ', "status text starts with a blank");
  // For a line of blanks only, npos + 1 wraps to 0 and this view is empty.
  const std::string_view unblanked =
      std::string_view(line).substr(0, line.find_last_not_of(" \t") + 1);
  // Two endings are accepted because blanks after the text may be kept or dropped: "HTTP/1.1 200 "
  // must give "200", which ends only the unblanked view.
  require(std::string_view(line).ends_with(text) || unblanked.ends_with(text),
          "status text is not the end of the status line");
  const size_t after_code = text.find_first_of(" \t");
  // "200" and "200 OK" pass, "200 " does not.
  require(after_code == std::string::npos ||
              text.find_first_not_of(" \t", after_code) != std::string::npos,
          "status text ends in blanks after a code without a phrase");
  const long code = head.status();
  require(code >= 0 && code <= 999, "status code out of range");
  // A code of 0 has no digits to compare. The range check above also keeps the three-digit print
  // within its buffer.
  if (code != 0) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%03ld", code);
    require(text.starts_with(digits), "status text does not start with the status code");
    const std::string h2_text = kr::http2_status_text(code);
    require(h2_text == std::to_string(code) ||
                (h2_text.starts_with(std::to_string(code) + ' ') && h2_text.back() != ' '),
            "HTTP/2 status text is not the code, or the code, a blank and a phrase");
  }
  for (const auto& value : snapshot(head).fields) {
    // front() and back() need a non-empty string, so absent and empty fields are passed over.
    if (!value || value->empty()) continue;
    const char first = value->front(), last = value->back();
    require(first != ' ' && first != '\t' && last != ' ' && last != '\t',
            "blanks left around a field value");
  }

  // The length: one value all Content-Length fields and their list members
  // spell in plain digits, or invalid.
  const std::vector<std::string> lengths = head.fields("Content-Length");
  require(lengths.empty() == !head.field("Content-Length"), "fields() and field() disagree");
  // The dereference relies on the check before it: a non-empty list means field() found a value.
  require(lengths.empty() || lengths.front() == *head.field("Content-Length"),
          "fields() does not begin with field()");
  std::vector<std::string> members;
  for (const std::string& value : lengths) {
    size_t from = 0;
    // Runs at least once per value, so an empty value still adds an empty member, as does the gap
    // in "5,,5"; both make the length invalid.
    while (true) {
      const size_t comma = value.find(',', from);
      std::string member = value.substr(from, comma == std::string::npos ? comma : comma - from);
      const size_t begin = member.find_first_not_of(" \t");
      member = begin == std::string::npos
                   ? std::string()
                   : member.substr(begin, member.find_last_not_of(" \t") - begin + 1);
      members.push_back(member);
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
  }
  bool valid = true;
  for (const std::string& member : members) {
    // The order matters: std::stoull throws on text without digits or on overflow, so it runs only
    // after the digit and size checks, and 18 digits always fit. A bad first member turns valid
    // false at once, so it is never converted. Members compare by value: "05" agrees with "5".
    valid = valid && !member.empty() && member.size() <= 18 &&
            member.find_first_not_of("0123456789") == std::string::npos &&
            std::stoull(member) == std::stoull(members.front());
  }
  const kr::ContentLength length = head.content_length();
  require(length.invalid == !valid, "a Content-Length judged wrongly");
  // Without any Content-Length field, members is empty and valid stays true: the length is then
  // neither invalid nor present.
  require(length.value.has_value() == (valid && !members.empty()), "a length found or lost");
  if (length.value) require(*length.value == std::stoull(members.front()), "the wrong length");
  return 0;
}
