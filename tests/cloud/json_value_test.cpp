#include "cloud/json_value.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tavik {
namespace {

// The nesting of arrays and objects in a JSON text.
int nestingOf(const std::string& text) {
  int depth = 0;
  while (!json::nestingWithin(text, depth)) ++depth;
  return depth;
}

TEST(JSONValueTest, ConversionsCutTreesDeeperThanTheParseLimit) {
  // Trees built in code (not parsed) 70 levels deep: every conversion stops at the limit, so what it writes
  // reads back and no conversion recurses deeper.
  constexpr int kDepth = json::kMaxNestingDepth + 6;
  JSONValue deep = 1.0;
  AnyValue deepAny = 1;
  json::Json deepJSON = 1;
  for (int i = 0; i < kDepth; ++i) {
    deep = JSONValue(JSONValue::Array{deep});
    deepAny = AnyValue(AnyValue::Map{{"a", deepAny}});
    deepJSON = json::Json::array({deepJSON});
  }
  const std::pair<const char*, platform::Expected<std::string>> written[] = {
      {"encode", deep.encode()},
      {"anyValue", JSONValue::fromAny(AnyValue(AnyValue::List{deep.anyValue()})).encode()},
      {"fromAny", JSONValue::fromAny(deepAny).encode()},
      {"jsonValueObject", JSONValue(jsonValueObject(*deepAny.mapValue())).encode()},
      {"fromJSON", JSONValue::fromJSON(deepJSON).encode()},
  };
  for (const auto& [name, text] : written) {
    ASSERT_TRUE(text) << name;
    EXPECT_EQ(nestingOf(*text), json::kMaxNestingDepth) << name;
    EXPECT_TRUE(json::parse(*text)) << name;
  }
}

TEST(JSONValueTest, DecodesEachKindOfValue) {
  struct Row {
    const char* text;
    JSONValue expected;
  } rows[] = {
      {"null", JSONValue()},
      {"true", JSONValue(true)},
      {"false", JSONValue(false)},
      {"3", JSONValue(3.0)},
      {"3.5", JSONValue(3.5)},
      {"-1e3", JSONValue(-1000.0)},
      {"\"42\"", JSONValue("42")},
      {"[]", JSONValue(JSONValue::Array{})},
      {"{}", JSONValue(JSONValue::Object{})},
  };
  for (const Row& row : rows) {
    auto decoded = JSONValue::decode(row.text);
    ASSERT_TRUE(decoded) << row.text;
    EXPECT_EQ(*decoded, row.expected) << row.text;
  }
  EXPECT_EQ(JSONValue::decode("true")->valueCase(), JSONValue::Case::boolean);
  EXPECT_EQ(JSONValue::decode("1")->valueCase(), JSONValue::Case::number);
  for (const char* bad : {"", "{", "nul", "[1,]"}) EXPECT_FALSE(JSONValue::decode(bad)) << bad;
}

TEST(JSONValueTest, MixedTreesRoundTrip) {
  const char* text = R"({"a":[1,"two",null,2.5,true],"b":{"c":"d\/e","n":-0.25},"empty":{}})";
  auto decoded = JSONValue::decode(text);
  ASSERT_TRUE(decoded);
  const JSONValue::Array& array = *decoded->objectValue()->at("a").arrayValue();
  EXPECT_EQ(array.size(), 5u);
  EXPECT_TRUE(array[2].isNull());
  EXPECT_EQ(*array[1].stringValue(), "two");
  EXPECT_EQ(*decoded->encode(), text);
  EXPECT_EQ(*JSONValue::decode(*decoded->encode()), *decoded);
}

TEST(JSONValueTest, FromAnyRecognisesBooleansBeforeNumbers) {
  EXPECT_EQ(JSONValue::fromAny(AnyValue(true)), JSONValue(true));
  EXPECT_EQ(JSONValue::fromAny(AnyValue(1)), JSONValue(1.0));
  EXPECT_EQ(JSONValue::fromAny(AnyValue(int64_t{1} << 40)), JSONValue(1099511627776.0));
  EXPECT_EQ(JSONValue::fromAny(AnyValue(0.5f)), JSONValue(0.5));
  EXPECT_EQ(JSONValue::fromAny(std::optional<AnyValue>()), JSONValue());
  EXPECT_EQ(JSONValue::fromAny(AnyValue()), JSONValue());
  // Values without a JSON form become the text of their description.
  EXPECT_EQ(JSONValue::fromAny(AnyValue::Described{"2026-01-01 00:00:00 +0000"}),
            JSONValue("2026-01-01 00:00:00 +0000"));
  EXPECT_EQ(JSONValue::fromAny(AnyValue::Rect{1, 2, 3, 4}), JSONValue("(1.0, 2.0, 3.0, 4.0)"));

  const AnyValue::Map payload = {
      {"app", AnyValue::Map{{"name", "微信"}, {"pid", 7}}},
      {"items", AnyValue::List{"a", false, AnyValue()}},
  };
  const JSONValue converted(jsonValueObject(payload));
  EXPECT_EQ(*converted.encode(), R"({"app":{"name":"微信","pid":7},"items":["a",false,null]})");
}

TEST(JSONValueTest, AnyValueIsTheReverseConversion) {
  EXPECT_TRUE(JSONValue().anyValue().isNull());
  const JSONValue value(JSONValue::Object{{"list", JSONValue::Array{JSONValue(1.0), JSONValue("x")}}});
  const AnyValue any = value.anyValue();
  ASSERT_NE(any.mapValue(), nullptr);
  const AnyValue::List* list = any.mapValue()->at("list").listValue();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ((*list)[0], AnyValue(1.0));  // numbers come back as doubles
  EXPECT_EQ((*list)[1], AnyValue("x"));
  EXPECT_EQ(JSONValue::fromAny(any), value);
}

TEST(JSONValueTest, NumbersThatAreNotFiniteCannotBeEncoded) {
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    EXPECT_FALSE(JSONValue(bad).encode());
    EXPECT_FALSE(JSONValue(JSONValue::Object{{"deep", JSONValue::Array{JSONValue(bad)}}}).encode());
  }
  EXPECT_EQ(*JSONValue(JSONValue::Array{JSONValue(1e300), JSONValue(-0.0)}).encode(), "[1e+300,-0.0]");
}

}  // namespace
}  // namespace tavik
