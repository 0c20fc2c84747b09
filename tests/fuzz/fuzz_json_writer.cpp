// The JSON writer: whatever the texts, the output is one compact, valid JSON
// value in valid UTF-8 that reads back to the record, each byte of invalid
// UTF-8 read back as U+FFFD.
//
// Input: the first byte picks what is written ('s' a bare string of the rest,
// 'u' UserAuthRequest, 'x' XstsRequest, 'k' LoginRequest, others by value
// mod 4); record texts are taken with FuzzedDataProvider's backslash-ended strings.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <type_traits>
#include <vector>

#include "json/json_writer.hpp"
#include "records/request_records.hpp"
#include "tests/fuzz/json_check.hpp"

namespace kr::fuzz {
namespace {

using Type = JsonValue::Type;

JsonValue expected_string(std::string_view text) {
  JsonValue v;
  v.type = Type::kString;
  v.text = replace_invalid_utf8(text);
  return v;
}

template <class T>
JsonValue expected_value(const T& value) {
  JsonValue v;
  if constexpr (std::is_same_v<T, std::string>) {
    v = expected_string(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    v.type = Type::kBool;
    v.boolean = value;
  } else if constexpr (Record<T>) {
    v.type = Type::kObject;
    for_each_field<T>([&](const auto& f) {
      v.members.emplace_back(std::string(f.key), expected_value(value.*(f.member)));
    });
  } else {
    v.type = Type::kArray;
    for (const auto& item : value) v.items.push_back(expected_value(item));
  }
  return v;
}

// Escapes in the output are only those the writer must use: the short forms
// for \b \f \n \r \t, lower-case \u00XX for the other controls, and \u escapes
// for < > & U+2028 U+2029 and U+FFFD (an invalid byte) and nothing else.
void check_escapes(std::string_view out) {
  require(is_valid_utf8(out), "output is not valid UTF-8");
  bool in_string = false;
  for (size_t i = 0; i < out.size(); ++i) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (!in_string) {
      if (b == '"') in_string = true;
      continue;
    }
    require(b >= 0x20, "raw control character in a string");
    require(b != '<' && b != '>' && b != '&', "raw < > or & in a string");
    require(out.substr(i, 3) != "\xE2\x80\xA8" && out.substr(i, 3) != "\xE2\x80\xA9",
            "raw U+2028 or U+2029 in a string");
    if (b == '"') {
      in_string = false;
      continue;
    }
    if (b != '\\') continue;
    require(i + 1 < out.size(), "backslash at the end of the output");
    const char e = out[++i];
    if (e != 'u') {
      require(std::string_view("\"\\bfnrt").find(e) != std::string_view::npos,
              "escape the writer has no business with (e.g. \\/)");
      continue;
    }
    const std::string_view hex = out.substr(i + 1, 4);
    require(hex.size() == 4, "short \\u escape");
    i += 4;
    require(hex.find_first_of("ABCDEF") == std::string_view::npos, "upper-case \\u escape");
    const bool control = hex.substr(0, 2) == "00" && hex[2] <= '1';
    require(!(control &&
              (hex == "0008" || hex == "000c" || hex == "000a" || hex == "000d" || hex == "0009")),
            "\\u escape where a short form exists");
    require(control || hex == "003c" || hex == "003e" || hex == "0026" || hex == "2028" ||
                hex == "2029" || hex == "fffd",
            "needless \\u escape");
  }
}

void check_output(const std::string& out, const JsonValue& expected) {
  const std::optional<JsonValue> back = JsonScanner(out, /*compact=*/true).tree();
  require(back.has_value(), "output is not one compact JSON value");
  check_escapes(out);
  require(*back == expected, "output does not read back to what was written");
}

template <class R>
void check_record(const R& record) {
  check_output(to_json(record), expected_value(record));
}

}  // namespace
}  // namespace kr::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kr;
  if (size == 0) return 0;
  const char mode = static_cast<char>(data[0]);
  FuzzedDataProvider in(data + 1, size - 1);
  const auto text = [&] { return in.ConsumeRandomLengthString(); };
  switch (mode == 's' || mode == 'u' || mode == 'x' || mode == 'k' ? mode : "suxk"[data[0] % 4]) {
    case 's': {
      const std::string raw = in.ConsumeRemainingBytesAsString();
      std::string out;
      append_json_string(out, raw);
      fuzz::check_output(out, fuzz::expected_string(raw));
      break;
    }
    case 'u': {
      UserAuthRequest r;
      r.properties.auth_method = text();
      r.properties.site_name = text();
      r.properties.rps_ticket = text();
      r.relying_party = text();
      r.token_type = text();
      fuzz::check_record(r);
      break;
    }
    case 'x': {
      XstsRequest r;
      r.properties.sandbox_id = text();
      r.relying_party = text();
      r.token_type = text();
      while (in.remaining_bytes() > 0 && r.properties.user_tokens.size() < 16) {
        r.properties.user_tokens.push_back(text());
      }
      fuzz::check_record(r);
      break;
    }
    case 'k': {
      LoginRequest r;
      r.ensure_legacy_enabled = in.ConsumeBool();
      r.identity_token = in.ConsumeRemainingBytesAsString();
      fuzz::check_record(r);
      break;
    }
  }
  return 0;
}
