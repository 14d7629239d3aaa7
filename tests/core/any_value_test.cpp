#include "core/any_value.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/diagnostics.h"

namespace tavik {
namespace {

TEST(AnyValueTest, ConversionsFromNativeValues) {
  EXPECT_EQ(AnyValue(true).kind(), AnyValue::Kind::boolean);  // never an integer
  EXPECT_EQ(AnyValue(uint16_t{7}), AnyValue(int64_t{7}));
  EXPECT_EQ(AnyValue(2.5f), AnyValue(2.5));
  EXPECT_EQ(AnyValue(UINT64_MAX), AnyValue(AnyValue::Described{"18446744073709551615"}));
  EXPECT_TRUE(AnyValue(std::optional<std::string>()).isNull());
  EXPECT_EQ(AnyValue(std::optional<std::string>("x")), AnyValue("x"));
}

TEST(AnyValueTest, FromParsedJSON) {
  const AnyValue value = AnyValue::fromJSON(
      *json::parse(R"({"i":-3,"u":18446744073709551615,"d":1.5,"b":false,"n":null,"s":"x","l":[1,"y"]})"));
  const AnyValue::Map& map = *value.mapValue();
  EXPECT_EQ(map.at("i"), AnyValue(-3));
  EXPECT_EQ(map.at("u"), AnyValue(18446744073709551615.0));  // beyond 64 signed bits: a double
  EXPECT_EQ(map.at("d"), AnyValue(1.5));
  EXPECT_EQ(map.at("b"), AnyValue(false));
  EXPECT_TRUE(map.at("n").isNull());
  EXPECT_EQ(map.at("l"), AnyValue(AnyValue::List{1, "y"}));
}

TEST(AnyValueTest, ConversionsAndTheSanitiserCutTreesDeeperThanTheParseLimit) {
  // Trees built in code 70 levels deep: what is written stops at the limit, so it reads back.
  constexpr int kDepth = json::kMaxNestingDepth + 6;
  AnyValue deep = "x";
  json::Json deepJSON = "x";
  for (int i = 0; i < kDepth; ++i) {
    deep = AnyValue(i % 2 == 0 ? AnyValue(AnyValue::List{deep}) : AnyValue(AnyValue::Map{{"a", deep}}));
    deepJSON = json::Json::array({deepJSON});
  }
  const std::pair<const char*, std::string> written[] = {
      {"toJSON", json::encode(deep.toJSON())},
      {"text", anyValueMapToJSONText({{"deep", deep}})},
      {"fromJSON", json::encode(AnyValue::fromJSON(deepJSON).toJSON())},
      {"sanitizer", json::encode(AnyValue(sanitizeDiagnosticValues({{"deep", deep}})).toJSON())},
  };
  for (const auto& [name, text] : written) {
    EXPECT_TRUE(json::nestingWithin(text, json::kMaxNestingDepth)) << name;
    EXPECT_FALSE(json::nestingWithin(text, json::kMaxNestingDepth - 1)) << name;
    EXPECT_TRUE(json::parse(text)) << name;
  }
}

TEST(AnyValueTest, DescriptionsAndJSONForms) {
  struct Row {
    AnyValue value;
    std::string description;
    std::string json;
  } rows[] = {
      {AnyValue(), "nil", "null"},
      {42, "42", "42"},
      {3.0, "3.0", "3"},
      {0.1, "0.1", "0.1"},
      {std::nan(""), "nan", "\"nan\""},
      {-HUGE_VAL, "-inf", "\"-inf\""},
      {"a/b", "a/b", "\"a\\/b\""},
      {AnyValue::Rect{10.7, 20.2, 300.9, 40.5}, "(10.7, 20.2, 300.9, 40.5)", "\"10,20,300x40\""},
      {AnyValue::Described{"<object>"}, "<object>", "\"<object>\""},
      {AnyValue::List{1, "x"}, "[1, \"x\"]", "[1,\"x\"]"},
      {AnyValue::Map{}, "[:]", "{}"},
      {AnyValue::Map{{"k", "v"}, {"a", true}}, "[\"a\": true, \"k\": \"v\"]", "{\"a\":true,\"k\":\"v\"}"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.value.description(), row.description);
    EXPECT_EQ(json::encode(row.value.toJSON()), row.json) << row.description;
    EXPECT_EQ(anyValueMapToJSONText({{"v", row.value}}), "{\"v\":" + row.json + "}") << row.description;
  }
}

// A journal line is written straight from the map; it has to be the very bytes the JSON library writes,
// whatever the texts hold (escapes, slashes, ill-formed UTF-8, which the library replaces by its own rules)
// and whatever the numbers are.
TEST(AnyValueTest, TheTextWrittenFromAMapIsWhatTheJSONLibraryWrites) {
  const std::string texts[] = {
      "",
      "plain",
      "a/b//c\\d\"e",
      std::string("\b\t\n\f\r\x01\x1f\x7f\0end", 12),
      "中文，还有 emoji \xF0\x9F\x98\x80 and \xEF\xBF\xBF",
      "cut \xE4\xB8",             // a sequence cut short
      "\xC0\xAF/overlong",        // an overlong slash
      "\xED\xA0\x80 surrogate",   // an encoded surrogate
      "\xF4\x90\x80\x80 beyond",  // beyond U+10FFFF
      "lone \x80\xBF continuation",
  };
  AnyValue::Map map;
  AnyValue::List list;
  for (size_t i = 0; i < std::size(texts); ++i) {
    map["text" + std::to_string(i)] = texts[i];
    map[texts[i] + "/key" + std::to_string(i)] = int64_t(i);
    list.push_back(AnyValue::Described{texts[i]});
  }
  const double numbers[] = {
      0.0, -0.0, 0.1, -2.5, 1e300, 9007199254740992.0, 9007199254740994.0, 1e-320, HUGE_VAL, std::nan("")};
  for (size_t i = 0; i < std::size(numbers); ++i) map["number" + std::to_string(i)] = numbers[i];
  map["list"] = list;
  AnyValue::List integers;
  for (int64_t integer : {INT64_MIN, INT64_MAX, int64_t{0}, int64_t{-1}}) integers.emplace_back(integer);
  map["integers"] = std::move(integers);
  AnyValue::Map nested;
  nested["rect"] = AnyValue::Rect{1.5, -2, 3, 4};
  nested["none"] = AnyValue();
  nested["yes"] = true;
  map["nested"] = std::move(nested);
  EXPECT_EQ(anyValueMapToJSONText(map), json::encode(anyValueMapToJSON(map)));
}

TEST(AnyValueTest, RectangleTextTruncatesAndUsesExtents) {
  EXPECT_EQ(diagnosticRectText({-10.7, -0.5, -300.9, 40.5}), "-10,0,300x40");
  EXPECT_EQ(diagnosticRectText({1e30, 0, std::nan(""), 1}), "1e+30,0,nanx1");
}

}  // namespace
}  // namespace tavik
