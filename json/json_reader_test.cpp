#include "json/json_reader.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <vector>

#include "json/lenient_decoder.hpp"
#include "json/rfc3339.hpp"
#include "tests/tools/nested_json_fixture.hpp"
#include "tests/tools/record_dump.hpp"

// Expected records are written with designated initializers naming only the
// fields that matter; the rest are meant to be empty.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kr {
namespace {

// U+FFFD as its three UTF-8 bytes. The view covers a whole literal, so kFffd.data() ends in a NUL
// and can be appended to a std::string directly.
constexpr std::string_view kFffd = "\xEF\xBF\xBD";

// Records the answers do not have, for rules their shapes cannot show: a time
// below the top level, lists of texts, two keys equal under folding.
struct Stamp {
  std::string A;
  // The test bodies put this between A and B: with {"A":"a","When":1,"B":"b"} A is filled and B
  // stays empty, which shows where decoding stopped.
  PointInTime When;
  std::string B;

  static constexpr auto fields() {
    return std::make_tuple(field("A", &Stamp::A), field("When", &Stamp::When),
                           field("B", &Stamp::B));
  }
};

struct Envelope {
  std::string First;
  Stamp In;
  std::vector<Stamp> Many;
  // Texts have no members to merge, so a repeated list shows here whether an old element is kept
  // or reset when the new one has the wrong type.
  std::vector<std::string> Names;
  // Stays empty when a bad time inside In or Many ends the whole decode and not just the inner
  // object.
  std::string Last;

  static constexpr auto fields() {
    return std::make_tuple(field("First", &Envelope::First), field("In", &Envelope::In),
                           field("Many", &Envelope::Many), field("Names", &Envelope::Names),
                           field("Last", &Envelope::Last));
  }
};

struct TwoCases {
  std::string ab;
  std::string AB;

  // The order counts: for the key "Ab" neither name matches exactly, and ab takes the value
  // because it is listed first.
  static constexpr auto fields() {
    return std::make_tuple(field("ab", &TwoCases::ab), field("AB", &TwoCases::AB));
  }
};

// Sends the answer records through the public decode_lenient, and records that have no such
// overload, like Envelope, straight to decode_record.
template <Record R>
void decode(std::string_view body, R& record) {
  // The expression depends on R, so a missing overload makes it false instead of failing to
  // compile, and the branch not taken is not instantiated.
  if constexpr (requires { decode_lenient(body, record); }) {
    decode_lenient(body, record);
  } else {
    decode_record(body, record);
  }
}

// Takes record by value, so decoding changes a copy and the caller's start record can serve the
// next body unchanged.
template <Record R>
std::string dump_after(std::string_view body, R record = {}) {
  decode(body, record);
  return dump_record(record);
}

template <Record R>
struct Case {
  std::string body;
  // The whole record after decoding, including what it kept from the start record, not just the
  // fields the body sets.
  R expected;
};

// Decodes every body over a copy of start and compares the dumps.
template <Record R>
void expect_decodes(const std::vector<Case<R>>& cases, const R& start = {}) {
  for (const Case<R>& c : cases) {
    // Comparing dumps instead of records makes a failure show the differing fields by name, and
    // the record types need no operator==.
    EXPECT_EQ(dump_record(c.expected), dump_after(c.body, start)) << "body: " << c.body;
  }
}

// For well-formed text only, since value() is called without a check. Expected times come from
// parse_rfc3339 itself; DumpFormat is where a converted time is spelled out as text.
PointInTime at(std::string_view text) { return parse_rfc3339(text).value(); }

}  // namespace

TEST(JsonReader, DumpFormat) {
  EXPECT_EQ(
      "Access_token=\"a\\u003cb\"\n"
      "Token_type=\"\"\n"
      "Refresh_token=\"\"\n"
      "Expires_in=\"\"\n"
      "Error=\"\"\n"
      "Error_description=\"\"\n",
      dump_after<TokenAnswer>(R"({"access_token":"a<b","expires_in":3600})"));
  EXPECT_EQ(
      "User_code=\"\"\nDevice_code=\"\"\nVerification_uri=\"\"\nExpires_in=\"\"\n"
      "Interval=-5\nMessage=\"Go to\\nhttp://x\"\n",
      dump_after<DeviceCodeAnswer>(R"({"interval":-5,"message":"Go to\nhttp://x"})"));
  EXPECT_EQ(
      "IssueInstant=2020-01-02T02:04:05.500000000Z@-3600\n"
      "NotAfter=unset\n"
      "Token=\"t\"\n"
      "DisplayClaims.Xui.len=2\n"
      "DisplayClaims.Xui[0].Uhs=\"h\"\n"
      "DisplayClaims.Xui[0].Gtg=\"\"\n"
      "DisplayClaims.Xui[0].Xid=\"\"\n"
      "DisplayClaims.Xui[0].Agg=\"\"\n"
      "DisplayClaims.Xui[0].Usr=\"\"\n"
      "DisplayClaims.Xui[0].Utr=\"\"\n"
      "DisplayClaims.Xui[0].Prv=\"\"\n"
      "DisplayClaims.Xui[1].Uhs=\"\"\n"
      "DisplayClaims.Xui[1].Gtg=\"\"\n"
      "DisplayClaims.Xui[1].Xid=\"\"\n"
      "DisplayClaims.Xui[1].Agg=\"\"\n"
      "DisplayClaims.Xui[1].Usr=\"\"\n"
      "DisplayClaims.Xui[1].Utr=\"\"\n"
      "DisplayClaims.Xui[1].Prv=\"p\"\n",
      dump_after<XboxTokenAnswer>(R"({"IssueInstant":"2020-01-02T01:04:05.5-01:00","Token":"t",
          "DisplayClaims":{"Xui":[{"uhs":"h"},{"prv":"p"}]}})"));
  EXPECT_EQ("IssueInstant=unset\nNotAfter=unset\nToken=\"\"\nDisplayClaims.Xui.len=0\n",
            dump_after<XboxTokenAnswer>(""));
}

// An unacceptable body changes nothing, not even members before the fault.
TEST(JsonReader, WholeBodyValidity) {
  const TokenAnswer start{.access_token = "keep"};
  const TokenAnswer untouched = start;
  const TokenAnswer filled{.access_token = "keep", .error = "e"};
  expect_decodes<TokenAnswer>(
      {
          {R"({"error":"e"})", filled},
          {" \t\r\n{\"error\" : \"e\"}\r\n\t ", filled},
          {R"({"error":"e","n":1e999999999999999999,"m":-123456789012345678901234567890})", filled},
          {"{\"error\":\"e\",\"x\":\"\xFF\"}", filled},
          {"", untouched},
          {"   ", untouched},
          {"\xEF\xBB\xBF{\"error\":\"e\"}", untouched},
          {std::string("{\"error\":\"e\"}\0", 14), untouched},
          {R"({"error":"e"}x)", untouched},
          {R"({"error":"e"}{})", untouched},
          {"{\"error\":\"e\"}\f", untouched},
          {"{\"error\":\"e\",\"x\":\"a\tb\"}", untouched},
          {R"({"error":"e","x":"\q"})", untouched},
          {R"({"error":"e","x":"\u00e"})", untouched},
          {R"({"error":"e","x":01})", untouched},
          {R"({"error":"e","x":1.})", untouched},
          {R"({"error":"e","x":NaN})", untouched},
          {R"({"error":"e",})", untouched},
          {R"({"error":"e")", untouched},
          {"<!DOCTYPE html><html><body><h1>502 Bad Gateway</h1></body></html>", untouched},
          {"{\"error\":\"e\",\"x\":" + around("[", 9999, "", "]") + "}", filled},
          {"{\"error\":\"e\",\"x\":" + around("[", 10000, "", "]") + "}", untouched},
          {"{\"error\":\"e\",\"x\":" + around("[", 100000, "", "]") + "}", untouched},
      },
      start);
}

TEST(JsonReader, TopLevelNotAnObject) {
  const TokenAnswer start{.access_token = "keep"};
  expect_decodes<TokenAnswer>({{"null", start},
                               {"[]", start},
                               {R"([{"access_token":"x"}])", start},
                               {R"("x")", start},
                               {"1", start},
                               {"true", start}},
                              start);
}

TEST(JsonReader, KeyMatching) {
  const TokenAnswer token_a{.access_token = "a"};
  const TokenAnswer nothing{};
  expect_decodes<TokenAnswer>({
      {R"({"Access_token":"a"})", token_a},
      {R"({"access_token":"a"})", token_a},
      {R"({"ACCESS_TOKEN":"a"})", token_a},
      {R"({"aCcEsS_tOkEn":"a"})", token_a},
      {R"({"\u0061ccess_token":"a"})", token_a},       // escapes resolved before matching
      {R"({"acce\u017fs_to\u212aen":"a"})", token_a},  // LONG S and KELVIN SIGN
      {"{\"ACCE\xC5\xBF\xC5\xBF_TO\xE2\x84\xAA"
       "EN\":\"a\"}",
       token_a},
      {R"({"refresh_token":"r","REFRE\u017fH_TO\u212aEN":"R"})", TokenAnswer{.refresh_token = "R"}},
      {R"({"token_type":"t","error_description":"d"})",
       TokenAnswer{.token_type = "t", .error_description = "d"}},
      // Nothing else folds onto ASCII.
      {R"({"access_to\u0138en":"a"})", nothing},  // U+0138 kra
      {R"({"acc\u0117ss_token":"a"})", nothing},  // U+0117 e with dot
      {R"({"ACC\u0130SS_TOKEN":"a"})", nothing},
      {R"({"\uff41ccess_token":"a"})", nothing},       // full-width a
      {R"({"error_descr\u0131ption":"d"})", nothing},  // dotless i
      {R"({"access_token ":"a"})", nothing},
      {R"({"accesstoken":"a"})", nothing},
      {R"({"access-token":"a"})", nothing},
      {R"({"access_toke":"a"})", nothing},
      {R"({"access_token\u0000":"a"})", nothing},
      {"{\"access_token\xFF\":\"a\"}", nothing},
      {"{\"\xFF"
       "ccess_token\":\"a\"}",
       nothing},
      {R"({"":"a","other":"b"})", nothing},
  });
}

TEST(JsonReader, ExactKeyBeatsFolding) {
  // In the last body "aB" has no exact match and puts "1" into ab. "AB" then goes to its own
  // field, and "ab" replaces the "1" with "3".
  expect_decodes<TwoCases>({
      {R"({"AB":"1"})", TwoCases{.AB = "1"}},
      {R"({"ab":"1"})", TwoCases{.ab = "1"}},
      {R"({"Ab":"1"})", TwoCases{.ab = "1"}},  // no exact match: the first field that folds equal
      {R"({"aB":"1","AB":"2","ab":"3"})", TwoCases{.ab = "3", .AB = "2"}},
  });
}

TEST(JsonReader, DuplicateKeys) {
  expect_decodes<TokenAnswer>({
      {R"({"access_token":"a","Access_token":"b"})", TokenAnswer{.access_token = "b"}},
      {R"({"Access_token":"b","access_token":"a"})", TokenAnswer{.access_token = "a"}},
      {R"({"error":"e","error":1})", TokenAnswer{.error = "e"}},
      {R"({"error":"e","error":null})", TokenAnswer{.error = "e"}},
      {R"({"error":"e","error":""})", TokenAnswer{}},
  });

  XboxTokenAnswer merged;
  merged.display_claims.xui = {{.uhs = "h", .gtg = "g", .xid = "x"}, {.uhs = "h2"}};
  XboxTokenAnswer shorter;
  shorter.display_claims.xui = {{.uhs = "h", .gtg = "g", .xid = "x"}};
  XboxTokenAnswer longer;
  longer.display_claims.xui = {{.uhs = "h", .xid = "x"}, {.gtg = "new"}};
  XboxTokenAnswer emptied;
  emptied.token = "t";
  expect_decodes<XboxTokenAnswer>({
      // A repeated object merges into what the first one filled.
      {R"({"DisplayClaims":{"Xui":[{"Uhs":"h","Gtg":"g"},{"Uhs":"h2"}]},
           "displayclaims":{"xui":[{"Xid":"x"},{}]}})",
       merged},
      // A repeated list: element by element over the old positions, then cut to the new length.
      {R"({"DisplayClaims":{"Xui":[{"Uhs":"h","Gtg":"g"},{"Uhs":"h2"}],"Xui":[{"Xid":"x"}]}})",
       shorter},
      // New positions start empty, not as copies of anything earlier.
      {R"({"DisplayClaims":{"Xui":[{"Uhs":"h"}]},"DisplayClaims":{"Xui":[{"Xid":"x"},{"Gtg":"new"}]}})",
       longer},
      {R"({"Token":"t","DisplayClaims":{"Xui":[{"Uhs":"h"}]},"DisplayClaims":{"Xui":[]}})",
       emptied},
      {R"({"Token":"t","DisplayClaims":{"Xui":[{"Uhs":"h"}]},"DisplayClaims":{"Xui":null}})",
       emptied},
  });

  Envelope names;
  names.Names = {"p", "y"};
  expect_decodes<Envelope>({{R"({"Names":["x","y","z"],"Names":["p",2]})", names}});
}

// A value of the wrong type leaves its field as it was and decoding goes on.
TEST(JsonReader, TypeMismatch) {
  const DeviceCodeAnswer start{.user_code = "u", .expires_in = "old", .interval = 7};
  const DeviceCodeAnswer unchanged{
      .user_code = "u", .expires_in = "old", .interval = 7, .message = "m"};
  std::vector<Case<DeviceCodeAnswer>> cases;
  for (const char* value :
       {"3600", "-1.5e3", "true", "false", "{}", R"({"a":"b"})", "[]", R"(["x"])"}) {
    cases.push_back({std::string(R"({"Expires_in":)") + value + R"(,"message":"m"})", unchanged});
  }
  for (const char* value : {R"("5")", "true", "{}", "[5]", "5.0", "5e0", "5E0", "0.5", "-0.0",
                            "1e2", "9223372036854775808", "-9223372036854775809",
                            "100000000000000000000000000000", "1e999999999999999999"}) {
    cases.push_back({std::string(R"({"Interval":)") + value + R"(,"message":"m"})", unchanged});
  }
  expect_decodes(cases, start);

  // The issue's own case: a number for a text field leaves it empty, the rest is filled.
  expect_decodes<TokenAnswer>({
      {R"({"access_token":"tok","token_type":"bearer","expires_in":3600,"refresh_token":"r"})",
       TokenAnswer{.access_token = "tok", .token_type = "bearer", .refresh_token = "r"}},
  });

  XboxTokenAnswer with_claims;
  with_claims.token = "t";
  with_claims.display_claims.xui = {{.uhs = "h"}};
  XboxTokenAnswer after = with_claims;
  after.token = "t2";
  std::vector<Case<XboxTokenAnswer>> xbox;
  for (const char* value : {R"("x")", "1", "true", R"([{"Xui":[]}])"}) {
    xbox.push_back({std::string(R"({"DisplayClaims":)") + value + R"(,"Token":"t2"})", after});
  }
  for (const char* value : {R"("x")", "1", "false", R"({"Uhs":"y"})"}) {
    xbox.push_back(
        {std::string(R"({"DisplayClaims":{"Xui":)") + value + R"(},"Token":"t2"})", after});
  }
  expect_decodes(xbox, with_claims);
}

TEST(JsonReader, Integers) {
  const DeviceCodeAnswer start{.interval = 7};
  expect_decodes<DeviceCodeAnswer>(
      {
          {R"({"Interval":5})", DeviceCodeAnswer{.interval = 5}},
          {R"({"interval":-3})", DeviceCodeAnswer{.interval = -3}},
          {R"({"Interval":0})", DeviceCodeAnswer{.interval = 0}},
          {R"({"Interval":-0})", DeviceCodeAnswer{.interval = 0}},
          {R"({"Interval":9223372036854775807})", DeviceCodeAnswer{.interval = INT64_MAX}},
          {R"({"Interval":-9223372036854775808})", DeviceCodeAnswer{.interval = INT64_MIN}},
          {R"({"Interval":9223372036854775808})", start},
          {R"({"Interval":5.0})", start},
          {R"({"Interval":5e0})", start},
          {R"({"Interval":null})", start},
      },
      start);
}

TEST(JsonReader, NullLeavesFieldsButEmptiesLists) {
  XboxTokenAnswer start;
  start.issue_instant = at("2020-01-01T00:00:00Z");
  start.not_after = at("2020-01-02T00:00:00Z");
  start.token = "t";
  start.display_claims.xui = {{.uhs = "h"}, {.uhs = "h2"}};
  XboxTokenAnswer no_list = start;
  no_list.display_claims.xui.clear();
  XboxTokenAnswer first_claim_kept = start;
  first_claim_kept.display_claims.xui = {{.uhs = "h", .gtg = "g"}, {.uhs = "h2"}};
  expect_decodes<XboxTokenAnswer>(
      {
          {"null", start},
          {R"({"IssueInstant":null,"NotAfter":null,"Token":null,"DisplayClaims":null})", start},
          {R"({"DisplayClaims":{"Xui":null}})", no_list},
          {R"({"DisplayClaims":{"Xui":[{"Gtg":"g","Uhs":null},null]}})", first_claim_kept},
      },
      start);

  const DeviceCodeAnswer codes{.device_code = "d", .interval = 5};
  expect_decodes<DeviceCodeAnswer>({{R"({"device_code":null,"interval":null})", codes}}, codes);
}

TEST(JsonReader, Texts) {
  const std::pair<std::string, std::string> cases[] = {
      {R"("plain")", "plain"},
      {R"("")", ""},
      {R"("\" \\ \/ \b \f \n \r \t")", "\" \\ / \b \f \n \r \t"},
      {R"("\u0041\u00e9\u00E9\u20ac")", "A\xC3\xA9\xC3\xA9\xE2\x82\xAC"},
      {R"("a\u0000b")", std::string("a\0b", 3)},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {R"("\udbff\udfff")", "\xF4\x8F\xBF\xBF"},
      // Unpaired surrogate escapes: one U+FFFD each, what follows kept.
      {R"("\ud800\u0041")", std::string(kFffd) + "A"},
      {R"("\udc00")", std::string(kFffd)},
      {R"("\ud800")", std::string(kFffd)},
      {R"("x\ud800y")", "x" + std::string(kFffd) + "y"},
      {R"("\ud800\n")", std::string(kFffd) + "\n"},
      {R"("\ud800\ud800\udc00")", std::string(kFffd) + "\xF0\x90\x80\x80"},
      {R"("\udc00\ud800")", std::string(kFffd) + std::string(kFffd)},
      {R"("\ude00\ud83d")", std::string(kFffd) + std::string(kFffd)},
      {R"("\ud800\\udc00")", std::string(kFffd) + "\\udc00"},
      // Raw UTF-8: valid passes unchanged, each invalid byte becomes U+FFFD.
      {"\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F\"", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F"},
      {"\"a\xFF"
       "b\"",
       "a" + std::string(kFffd) + "b"},
      {"\"\xE2\x82\"", std::string(kFffd) + std::string(kFffd)},
      {"\"\xC0\xAF\"", std::string(kFffd) + std::string(kFffd)},
      {"\"\xED\xA0\x80\"", std::string(kFffd) + std::string(kFffd) + std::string(kFffd)},
      {"\"\xF4\x90\x80\x80\"", std::string(kFffd) + kFffd.data() + kFffd.data() + kFffd.data()},
      {"\"\x80\xC3\xA9\"", std::string(kFffd) + "\xC3\xA9"},
      {"\"\xC3\"", std::string(kFffd)},
      {"\"\xEF\xBF\xBD\"", std::string(kFffd)},
  };
  for (const auto& [literal, expected] : cases) {
    TokenAnswer record;
    decode_lenient(R"({"error":)" + literal + "}", record);
    EXPECT_EQ(expected, record.error) << literal;
  }
}

TEST(JsonReader, PointsInTime) {
  XboxTokenAnswer both;
  both.issue_instant = at("2024-05-06T07:08:09.123456789+02:00");
  both.not_after = at("2024-05-07T07:08:09Z");
  both.token = "t";
  XboxTokenAnswer escaped;
  escaped.not_after = at("2024-05-07T07:08:09Z");
  expect_decodes<XboxTokenAnswer>({
      {R"({"IssueInstant":"2024-05-06T07:08:09.1234567891234+02:00",
           "NotAfter":"2024-05-07T07:08:09Z","Token":"t"})",
       both},
      {R"({"notafter":"2024-05-07T07:08:09\u005a"})", escaped},  // the string's value counts
  });

  // Anything else but null ends decoding there: what came before stays,
  // nothing after is read.
  XboxTokenAnswer before;
  before.token = "before";
  before.display_claims.xui = {{.uhs = "h"}};
  std::vector<Case<XboxTokenAnswer>> cases;
  for (const char* value :
       {"5", "true", "{}", "[]", R"(["2024-05-07T07:08:09Z"])", R"({"t":"2024-05-07T07:08:09Z"})",
        R"("")", R"("2024-05-07")", R"("2024-05-07t07:08:09Z")", R"("2024-05-07T07:08:09z")",
        R"("2023-02-29T07:08:09Z")", R"("2024-05-07T07:08:09+24:00")", R"("1715000000")",
        R"(" 2024-05-07T07:08:09Z")", "\"2024-05-07T07:08:09\xFF\""}) {
    cases.push_back(
        {std::string(R"({"Token":"before","DisplayClaims":{"Xui":[{"Uhs":"h"}]},"NotAfter":)") +
             value +
             R"(,"IssueInstant":"2024-05-06T07:08:09Z","Token":"after",)"
             R"("DisplayClaims":{"Xui":[]}})",
         before});
  }
  expect_decodes(cases);

  // Also from inside nested objects and lists: the enclosing members after it are not read.
  Envelope nested;
  nested.First = "f";
  nested.In.A = "a";
  Envelope in_list;
  in_list.Many = {{.A = "1"}, {.A = "2"}};
  Envelope null_time;
  null_time.In = {.A = "a", .B = "b"};
  null_time.Last = "l";
  expect_decodes<Envelope>({
      {R"({"First":"f","In":{"A":"a","When":1,"B":"b"},"Names":["n"],"Last":"l"})", nested},
      {R"({"Many":[{"A":"1"},{"A":"2","When":"bad","B":"b"},{"A":"3"}],"Last":"l"})", in_list},
      {R"({"In":{"A":"a","When":null,"B":"b"},"Last":"l"})", null_time},
  });
}

TEST(JsonReader, Lists) {
  XboxTokenAnswer three;
  three.display_claims.xui = {{}, {.uhs = "b"}, {.uhs = "c", .prv = "p"}};
  expect_decodes<XboxTokenAnswer>({
      {R"({"DisplayClaims":{"Xui":[]}})", XboxTokenAnswer{}},
      {R"({"DisplayClaims":{"Xui":[1,{"uhs":"b"},{"Uhs":"c","PRV":"p","extra":[{"Uhs":"no"}]}]}})",
       three},
      {R"({"DisplayClaims":{"Xui":["a",{"UHS":"b"},{"Uhs":"c","Prv":"p"}]}})", three},
      {R"({"DisplayClaims":{"Xui":[null,{"Uhs":"b"},{"Uhs":"c","Prv":"p"}]}})", three},
      {R"({"DisplayClaims":{"Xui":[[{"Uhs":"a"}],{"Uhs":"b"},{"Uhs":"c","Prv":"p"}]}})", three},
  });

  Envelope names;
  names.Names = {"a", "", "", "d"};
  expect_decodes<Envelope>({{R"({"Names":["a",1,null,"d"]})", names}});
}

// The decoder's stack use must not grow with the body's nesting: run it on a
// thread whose stack holds a few hundred frames at most.
TEST(JsonReader, DeepBodiesOnASmallStack) {
  struct Job {
    std::string body;
    XboxTokenAnswer record;
  };
  const auto run_small = [](Job& job) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 128 * 1024);
    pthread_t thread;
    const int started = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
          auto* j = static_cast<Job*>(arg);
          decode_lenient(j->body, j->record);
          return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    ASSERT_EQ(0, started);
    pthread_join(thread, nullptr);
  };

  XboxTokenAnswer token_only;
  token_only.token = "t";
  XboxTokenAnswer claim;
  claim.token = "t";
  claim.display_claims.xui = {{.gtg = "g"}};
  const Case<XboxTokenAnswer> cases[] = {
      // 10000 levels in all, in an unknown member and inside a known field.
      {R"({"Token":"t","u":)" + around(R"({"a":)", 9998, "[]", "}") + "}", token_only},
      {R"({"Token":"t","u":)" + around("[", 9999, "", "]") + "}", token_only},
      {R"({"DisplayClaims":{"Xui":[{"Uhs":)" + around("[", 9996, "", "]") +
           R"(,"Gtg":"g"}]},"Token":"t"})",
       claim},
      {R"({"Token":)" + around(R"([{"Token":)", 4999, "1", "}]") + R"(,"Token":"t"})", token_only},
      // One level more, and far more: refused whole.
      {R"({"Token":"t","u":)" + around(R"({"a":)", 9999, "[]", "}") + "}", XboxTokenAnswer{}},
      {around("[", 100000, "", "]"), XboxTokenAnswer{}},
      {R"({"Token":"t","u":)" + std::string(100000, '['), XboxTokenAnswer{}},
  };
  for (const auto& c : cases) {
    Job job{c.body, {}};
    run_small(job);
    EXPECT_EQ(dump_record(c.expected), dump_record(job.record)) << c.body.substr(0, 80);
  }
}

}  // namespace kr
