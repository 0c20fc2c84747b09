// The line that explains a refusal, from any body: as shown it never carries a
// control character of the service's (C0, DEL, C1, a lone byte 0x80-0x9F), its JSON
// event is one compact valid object, and a body that is not JSON explains
// nothing (user authentication's 400 apart, which has its own line).
#include <string>
#include <string_view>
#include <variant>

#include "refusal/refusal.hpp"
#include "tests/fuzz/json_check.hpp"

namespace kr::fuzz {
namespace {

bool has_control(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) return true;
    const size_t length = utf8_length(text, i);
    if (length == 0) {
      if (b <= 0x9F) return true;
      ++i;
      continue;
    }
    if (length == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return true;
    i += length;
  }
  return false;
}

void check(Stage stage, long status, std::string_view body) {
  const std::optional<ErrorEvent> line = explain_refusal(stage, status, body);
  if (!line) return;
  require(line->stage == stage && line->status == status, "the line names another exchange");
  require(!line->text.empty(), "an empty explanation line");
  // As both renderings show it: the renderer blanks the service's controls.
  const ErrorEvent shown = std::get<ErrorEvent>(cleaned(*line));
  require(!has_control(shown.text), "a control character in the explanation line");
  const bool ticket_line = stage == Stage::kUserAuth && status == 400;
  require(ticket_line || JsonScanner(body).top_level() == '{',
          "a line from a body that is not a JSON object");
  std::string json = render_json(*line);
  require(!json.empty() && json.back() == '\n', "the JSON event has no line end");
  json.pop_back();
  require(is_valid_utf8(json), "the JSON event is not valid UTF-8");
  require(JsonScanner(json, true).top_level() == '{', "the JSON event is not one compact object");
}

}  // namespace
}  // namespace kr::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  for (kr::Stage stage : {kr::Stage::kDeviceCode, kr::Stage::kUserAuth, kr::Stage::kXstsXbox}) {
    kr::fuzz::check(stage, 400, body);
    kr::fuzz::check(stage, 401, body);
  }
  return 0;
}
