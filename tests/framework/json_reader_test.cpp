// The one reader of outside JSON: valid texts the library's own reader
// refuses are read as what they are, key order and repeated keys behave as
// the library's. (Its time on an object of many keys: bench/framework.)

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "framework/json_depth.hpp"

namespace {

using nlohmann::ordered_json;

TEST(OutsideJson, ReadsValidTextsTheLibraryRefuses) {
  struct Case {
    const char* text;
    const char* read;  // the value written back out; nullptr: not JSON
  };
  const Case cases[] = {
      // Beyond a double's range: an infinity, written as null.
      {"1e999", "null"},
      {"[-1E+400,1e308,1e-999,2.5]", "[null,1e+308,0.0,2.5]"},
      {"{\"v\":1e999,\"w\":7}", "{\"v\":null,\"w\":7}"},
      // A lone surrogate is malformed text: U+FFFD; a pair stays one character.
      {"\"\\ud800\"", "\"\xEF\xBF\xBD\""},
      {"\"a\\uDC00b\\ud800\\ud800\\udc00\"", "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xF0\x90\x80\x80\""},
      {"\"\\ud83d\\ude00\"", "\"\xF0\x9F\x98\x80\""},
      // An escaped quote or backslash does not end the string early.
      {"[\"\\\\\",\"\\\"1e999\"]", "[\"\\\\\",\"\\\"1e999\"]"},
      // Not JSON stays not JSON, also where the rewrite would have made it so.
      {"01e999", nullptr},
      {"[1e999", nullptr},
      {"\"\\ud800", nullptr},
      {"-", nullptr},
  };
  for (const auto& c : cases) {
    const auto ordered = framework::parse_json_or_discarded<ordered_json>(c.text);
    const auto plain = framework::parse_json_or_discarded(c.text);
    if (!c.read) {
      EXPECT_TRUE(ordered.is_discarded()) << c.text;
      EXPECT_TRUE(plain.is_discarded()) << c.text;
      EXPECT_THROW(framework::parse_json(c.text), nlohmann::json::parse_error) << c.text;
      continue;
    }
    EXPECT_EQ(ordered.dump(), c.read) << c.text;
    EXPECT_EQ(plain.dump(), c.read) << c.text;
  }
  EXPECT_TRUE(std::isinf(framework::parse_json("-1e999").get<double>()));
  EXPECT_LT(framework::parse_json("-1e999").get<double>(), 0);
}

TEST(OutsideJson, KeepsKeyOrderAndTheLibrarysRuleForARepeatedKey) {
  // A repeated key keeps its first place and takes its last value, in small
  // objects and in those large enough to be indexed.
  for (const int keys : {3, 40}) {
    std::string text = "{";
    ordered_json expected = ordered_json::object();
    for (int i = keys; i > 0; --i) {
      text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
      expected["k" + std::to_string(i)] = i;
    }
    text += "\"k" + std::to_string(keys) + "\":{\"z\":[1,{\"b\":2,\"a\":3}],\"y\":null}}";
    expected["k" + std::to_string(keys)] = ordered_json::parse(R"({"z":[1,{"b":2,"a":3}],"y":null})");
    EXPECT_EQ(framework::parse_json_or_discarded<ordered_json>(text).dump(), expected.dump());
    EXPECT_EQ(framework::parse_json_or_discarded<ordered_json>(text).dump(), ordered_json::parse(text).dump());
  }
}

}  // namespace
