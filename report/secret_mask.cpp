#include "report/secret_mask.hpp"

#include <algorithm>

#include "json/json_writer.hpp"
#include "text/control_chars.hpp"
#include "text/form_escape.hpp"
#include "text/quoted_text.hpp"

namespace kr {
namespace {

// As the JSON writer puts it between the quotes.
std::string json_escaped(std::string_view value) {
  std::string quoted;
  append_json_string(quoted, value);
  quoted.pop_back();
  quoted.erase(0, 1);
  return quoted;
}

// As a message quotes an address that holds it, between the quotes.
std::string quoted(std::string_view value) {
  std::string text = quote_address(value);
  text.pop_back();
  text.erase(0, 1);
  return text;
}

std::string form_escaped(std::string_view value) {
  std::string out;
  append_form_escaped(out, value);
  return out;
}

}  // namespace

std::string_view secret_name(Secret secret) {
  switch (secret) {
    case Secret::kDeviceCode:
      return "[device code]";
    case Secret::kAccessToken:
      return "[access token]";
    case Secret::kRefreshToken:
      return "[refresh token]";
    case Secret::kUserToken:
      return "[user token]";
    case Secret::kXstsToken:
      break;
  }
  return "[XSTS token]";
}

void SecretMask::add(std::string_view value, Secret secret) {
  if (value.empty()) return;
  // A quoted text is often cut at its first line end (a description's first
  // line): each line of a secret that spans lines is hidden on its own too,
  // when it is long enough to be a credential's part rather than any word.
  constexpr size_t kShortestLine = 8;
  if (value.find_first_of("\r\n") != std::string_view::npos) {
    for (std::string_view rest = value; !rest.empty();) {
      const std::string_view line = rest.substr(0, rest.find_first_of("\r\n"));
      if (line.size() >= kShortestLine) add(line, secret);
      rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    }
  }
  // One form at a time, and each only once: a token can be megabytes long.
  const auto keep = [&](std::string form) {
    const bool known =
        std::any_of(forms_.begin(), forms_.end(), [&](const Form& f) { return f.text == form; });
    if (!known) forms_.push_back({std::move(form), secret});
  };
  keep(std::string(value));
  keep(form_escaped(value));
  keep(blank_controls(value));
  keep(quoted(value));
  // JSON leaves DEL and C1 controls as they are; a cleaned text blanks them.
  std::string json = json_escaped(value);
  keep(blank_controls(json));
  keep(std::move(json));
  std::stable_sort(forms_.begin(), forms_.end(),
                   [](const Form& a, const Form& b) { return a.text.size() > b.text.size(); });
}

std::string SecretMask::apply(std::string_view text) const {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t first = std::string_view::npos;
    const Form* found = nullptr;
    // Longest first: at a tie in position the longer form is kept.
    for (const Form& form : forms_) {
      const size_t at = text.find(form.text, pos);
      if (at < first) {
        first = at;
        found = &form;
      }
    }
    if (!found) break;
    out.append(text.substr(pos, first - pos)).append(secret_name(found->secret));
    pos = first + found->text.size();
  }
  out.append(text.substr(std::min(pos, text.size())));
  return out;
}

}  // namespace kr
