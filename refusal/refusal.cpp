#include "refusal/refusal.hpp"

#include <algorithm>
#include <cstdio>

#include "json/json_reader.hpp"
#include "text/ascii_text.hpp"

namespace kr {
namespace {

constexpr std::string_view kTraceId = "Trace ID:";

std::string_view first_line(std::string_view text) {
  return text.substr(0, text.find_first_of("\r\n"));
}

std::string_view trace_id(std::string_view description) {
  while (!description.empty()) {
    const std::string_view line = first_line(description);
    if (line.substr(0, kTraceId.size()) == kTraceId)
      return trim_blanks(line.substr(kTraceId.size()));
    description.remove_prefix(std::min(description.size(), line.size() + 1));
  }
  return {};
}

// 2148916233 = 0x8015DC09, the form the Xbox Live documentation uses.
std::string xerr_code_text(int64_t xerr) {
  const uint64_t magnitude =
      xerr < 0 ? 0 - static_cast<uint64_t>(xerr) : static_cast<uint64_t>(xerr);
  char hex[24];
  std::snprintf(hex, sizeof hex, "%s0x%llX", xerr < 0 ? "-" : "",
                static_cast<unsigned long long>(magnitude));
  return "XErr " + std::to_string(xerr) + " = " + hex;
}

bool is_https_address(std::string_view text) {
  constexpr std::string_view kScheme = "https://";
  return text.size() > kScheme.size() &&
         equals_ignoring_ascii_case(text.substr(0, kScheme.size()), kScheme);
}

std::optional<ErrorEvent> explain_xbox_live(Stage stage, long status, std::string_view body) {
  XboxErrorAnswer answer;
  decode_lenient(body, answer);
  const bool has_redirect = is_https_address(answer.redirect);
  ErrorEvent event{stage, "", status};
  if (answer.xerr == 0 && !has_redirect) {
    if (stage != Stage::kUserAuth || status != 400) return std::nullopt;
    event.text = "Xbox Live refused the identity platform's ticket";
    return event;
  }
  const Refusal* known = find_xerr(answer.xerr);
  const Refusal& refusal = known ? *known : kXboxLiveRefused;
  event.text = refusal_text(refusal);
  event.advice = refusal.advice;
  if (answer.xerr != 0) {
    event.xerr = answer.xerr;
    event.text.append(" (").append(xerr_code_text(answer.xerr)).append(")");
  }
  if (has_redirect) event.text.append("; see ").append(answer.redirect);
  return event;
}

std::optional<ErrorEvent> explain_identity_platform(long status, std::string_view body) {
  TokenAnswer answer;
  decode_lenient(body, answer);
  std::string text = oauth_error_text(answer.error, answer.error_description);
  // A description whose first line is empty says nothing either.
  if (text.empty()) return std::nullopt;
  ErrorEvent event{.stage = Stage::kDeviceCode,
                   .text = std::move(text),
                   .status = status,
                   .aadsts = std::string(identity_aadsts(answer.error, answer.error_description))};
  if (const Refusal* refusal = identity_refusal(answer.error, answer.error_description)) {
    event.text.append("; ").append(refusal_text(*refusal));
    event.advice = refusal->advice;
  }
  return event;
}

}  // namespace

std::string refusal_text(const Refusal& refusal) {
  std::string text(refusal.condition);
  if (!refusal.advice.empty()) text.append("; ").append(refusal.advice);
  return text;
}

std::string oauth_error_text(std::string_view error, std::string_view description) {
  std::string text(error);
  const std::string_view line = first_line(description);
  if (!line.empty()) text.append(text.empty() ? "" : ": ").append(line);
  const std::string_view id = trace_id(description);
  if (!id.empty()) {
    text.append(text.empty() ? "(trace id " : " (trace id ").append(id).append(")");
  }
  return text;
}

std::string_view aadsts_code(std::string_view description) {
  constexpr std::string_view kPrefix = "AADSTS";
  if (description.substr(0, kPrefix.size()) != kPrefix) return {};
  size_t end = kPrefix.size();
  while (end < description.size() && is_digit(description[end])) ++end;
  return end == kPrefix.size() ? std::string_view() : description.substr(0, end);
}

std::string_view identity_aadsts(std::string_view error, std::string_view description) {
  const std::string_view in_description = aadsts_code(description);
  return in_description.empty() ? aadsts_code(error) : in_description;
}

const Refusal* identity_refusal(std::string_view error, std::string_view description) {
  const Refusal* by_code = find_identity_code(identity_aadsts(error, description));
  return by_code ? by_code : find_identity_code(error);
}

std::optional<ErrorEvent> explain_refusal(Stage stage, long status, std::string_view body) {
  switch (stage) {
    case Stage::kDeviceCode:
      return explain_identity_platform(status, body);
    case Stage::kUserAuth:
    case Stage::kXstsXbox:
    case Stage::kXstsKorrimar:
      return explain_xbox_live(stage, status, body);
    case Stage::kToken:
    case Stage::kLogin:
    case Stage::kRun:
      break;
  }
  return std::nullopt;
}

}  // namespace kr
