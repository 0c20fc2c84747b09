#include "json/json_validate.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/tools/nested_json_fixture.hpp"

namespace kr {
namespace {

std::string nested(size_t depth) { return around("[", depth, "", "]"); }

struct Case {
  std::string body;
  bool well_formed;
};

}  // namespace

TEST(JsonValidate, Grammar) {
  const Case cases[] = {
      // One value of any kind, only JSON whitespace around it.
      {"{}", true},
      {"[]", true},
      {"0", true},
      {"\"\"", true},
      {"true", true},
      {"false", true},
      {"null", true},
      {" \t\r\n{ \"a\" : [ 1 , 2 ] }\n\r\t ", true},
      {"", false},
      {" \n", false},
      {"\xEF\xBB\xBF{}", false},
      {"{}\f", false},
      {"\v{}", false},
      {std::string("{}\0", 3), false},
      {"{}x", false},
      {"{}{}", false},
      {"1 2", false},
      {"<html><body>Service Unavailable</body></html>", false},
      // Objects and arrays.
      {R"({"a":1,"b":[],"c":{}})", true},
      {R"({"a":1,})", false},
      {R"([1,])", false},
      {R"([,1])", false},
      {R"({,"a":1})", false},
      {R"({"a"})", false},
      {R"({"a" 1})", false},
      {R"({a:1})", false},
      {R"({'a':1})", false},
      {R"({1:1})", false},
      {R"({"a":1 "b":2})", false},
      {R"([1 2])", false},
      {"[", false},
      {"{\"a\":", false},
      {"[1]]", false},
      {"{\"a\":1}}", false},
      {"[}", false},
      {"{]", false},
      {"[1] // note", false},
      // Literals are exact and lower-case.
      {"[true,false,null]", true},
      {"tru", false},
      {"True", false},
      {"nul", false},
      {"nulll", false},
      {"NaN", false},
      {"Infinity", false},
      {"-Infinity", false},
      {"undefined", false},
      // Numbers: any size, strict grammar.
      {"-0", true},
      {"-0.0e-0", true},
      {"1E+5", true},
      {"1e-5", true},
      {"123.456e789", true},
      {"1e999999999999999999", true},
      {std::string(400, '9'), true},
      {"-" + std::string(400, '9') + "." + std::string(400, '1'), true},
      {"01", false},
      {"-01", false},
      {"+1", false},
      {"-", false},
      {".5", false},
      {"1.", false},
      {"1.e5", false},
      {"1e", false},
      {"1e+", false},
      {"0x10", false},
      {"1_000", false},
      {"- 1", false},
      // Strings.
      {R"("\" \\ \/ \b \f \n \r \t \u0000 \uABCD \uabcd")", true},
      {"\"\x7f\"", true},
      {"\"\xFF\xFE \xC0\xAF \xED\xA0\x80\"", true},  // bad UTF-8 is the reader's to replace
      {R"("\ud800")", true},                         // so are unpaired surrogates
      {"\"\x01\"", false},
      {"\"a\tb\"", false},
      {"\"a\nb\"", false},
      {std::string("\"\0\"", 3), false},
      {R"("\x41")", false},
      {R"("\a")", false},
      {R"("\U0041")", false},
      {R"("\u12")", false},
      {R"("\u12G4")", false},
      {"\"\\", false},
      {"\"abc", false},
      {"'abc'", false},
      {"[\xFF]", false},  // bad UTF-8 outside a string is just a stray byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.well_formed, is_well_formed_json(c.body)) << c.body;
  }
}

TEST(JsonValidate, DepthLimit) {
  // Depth counts the arrays and objects open at once, whatever their kind.
  EXPECT_TRUE(is_well_formed_json(nested(kMaxJsonDepth)));
  EXPECT_FALSE(is_well_formed_json(nested(kMaxJsonDepth + 1)));
  EXPECT_TRUE(is_well_formed_json(around("{\"a\":", kMaxJsonDepth - 1, "{}", "}")));
  EXPECT_FALSE(is_well_formed_json(around("{\"a\":", kMaxJsonDepth, "{}", "}")));
  EXPECT_TRUE(is_well_formed_json(around("[{\"a\":", kMaxJsonDepth / 2, "null", "}]")));
  EXPECT_FALSE(is_well_formed_json(around("[{\"a\":", kMaxJsonDepth / 2, "[]", "}]")));
  // Many containers side by side are not deep.
  std::string wide = "[";
  for (size_t i = 0; i < 3 * kMaxJsonDepth; ++i) wide += "[[]],";
  EXPECT_TRUE(is_well_formed_json(wide + "[]]"));
  // Far past the limit: refused, not a crash.
  EXPECT_FALSE(is_well_formed_json(nested(100000)));
  EXPECT_FALSE(is_well_formed_json(std::string(100000, '[')));
}

TEST(JsonValidate, AnObjectAlone) {
  EXPECT_TRUE(is_json_object("{}"));
  EXPECT_TRUE(is_json_object(" \r\n\t{\"a\":[1]} \n"));
  EXPECT_FALSE(is_json_object(""));
  EXPECT_FALSE(is_json_object("  "));
  EXPECT_FALSE(is_json_object("[{}]"));
  EXPECT_FALSE(is_json_object("\"{}\""));
  EXPECT_FALSE(is_json_object("{} {}"));
  EXPECT_FALSE(is_json_object("{\"a\":}"));
}

}  // namespace kr
