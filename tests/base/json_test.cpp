#include "base/json.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tavik::json {
namespace {

TEST(JsonEncodeTest, CompactSortedKeysAndEscapedSlashes) {
  Json value = {{"zeta", 1}, {"alpha", "a/b"}, {"mid", {{"y", true}, {"x", nullptr}}}, {"list", {1, "c/d"}}};
  EXPECT_EQ(encode(value), R"({"alpha":"a\/b","list":[1,"c\/d"],"mid":{"x":null,"y":true},"zeta":1})");
}

TEST(JsonEncodeTest, EscapesControlsKeepsUnicodeAndReplacesInvalidUTF8) {
  EXPECT_EQ(encode(Json("中文\n\t\"q\"\\")), "\"中文\\n\\t\\\"q\\\"\\\\\"");
  EXPECT_EQ(encode(Json(std::string("a\xff"
                                    "b"))),
            "\"a\xEF\xBF\xBD"
            "b\"");
}

// A member spliced in as ready text lands where `encode` would put it, among sorted keys, replacing one of
// the same name; the document is the one `encode` writes for the object holding that member.
TEST(JsonEncodeTest, MemberGivenAsTextIsSplicedWhereEncodeWritesIt) {
  const Json value = {{"list", {"a/b", "中文", "q\"\n"}}, {"n", 3}};
  const std::string text = encode(value);
  struct Case {
    Json object;
    std::string key;
  };
  for (const Case& c : {
           Case{Json::object(), "only"},
           Case{{{"b", 1}, {"c", "x/y"}}, "a"},             // first
           Case{{{"a", 1}, {"c", {{"k", nullptr}}}}, "b"},  // between
           Case{{{"a", 1}, {"b", 2}}, "c"},                 // last
           Case{{{"a", 1}, {"b", "old"}}, "b"},             // replaces
           Case{{{"B", 1}, {"b\"/", 2}, {"é", 3}}, "b"},    // byte order, escaped key
           // The same name deeper down is left; numbers of every kind and a non-finite one (null) as
           // `encode` writes them; keys that are no ASCII, bad bytes, NUL, and the key itself escaped.
           Case{{{"m", {{"list", "deep"}, {"z", {{"list", 1}}}}}, {"a", {{"list", 2}}}}, "list"},
           Case{{{"f", 0.1},
                 {"g", -1e-300},
                 {"h", 1.5e300},
                 {"i", -9223372036854775807LL - 1},
                 {"u", 18446744073709551615ULL},
                 {"w", std::nan("")},
                 {"x", 2.0}},
                "n"},
           Case{{{"中文", 1}, {std::string("k\xff"), "v\xfe"}, {std::string("\0a", 2), 2}}, "\u00e9/\t"},
           Case{{{"list", 1}}, std::string("li\xffst")},
       }) {
    Json whole = c.object;
    whole[c.key] = value;
    EXPECT_EQ(encodeWithMember(c.object, c.key, text), encode(whole)) << c.key << " in " << encode(c.object);
  }
}

TEST(JsonEncodeTest, PrettyUsesSortedKeysAndSpacedColons) {
  Json value = {{"b", "x: y/z"}, {"a", {1, 2}}};
  EXPECT_EQ(encodePretty(value), "{\n  \"a\" : [\n    1,\n    2\n  ],\n  \"b\" : \"x: y\\/z\"\n}");
}

TEST(JsonParseTest, RejectsMalformedAndNonObjects) {
  EXPECT_FALSE(parse("{").has_value());
  EXPECT_FALSE(parse("").has_value());
  EXPECT_TRUE(parse("[1]").has_value());
  EXPECT_FALSE(parseObject("[1]").has_value());
  ASSERT_TRUE(parseObject(R"({"a":"x\/y"})").has_value());
  EXPECT_EQ(getString(*parseObject(R"({"a":"x\/y"})"), "a"), "x/y");
}

TEST(JsonStrictReadTest, WrongTypesReadAsAbsent) {
  const Json object = *parseObject(
      R"({"s":"t","b":true,"i":3,"f":3.0,"h":3.5,"n":null,"big":18446744073709551615,"neg":-4,
          "arr":["a","b"],"mixed":["a",1],"obj":{"k":1},"min":-9223372036854775808,
          "below":-9223372036854775809,"max":9223372036854775807,"over":9223372036854775808})");
  struct Row {
    const char* key;
    std::optional<std::string> string;
    std::optional<bool> boolean;
    std::optional<int64_t> integer;
    std::optional<double> number;
  };
  const Row rows[] = {
      {"s", "t", std::nullopt, std::nullopt, std::nullopt},
      {"b", std::nullopt, true, std::nullopt, std::nullopt},
      {"i", std::nullopt, std::nullopt, 3, 3.0},
      {"f", std::nullopt, std::nullopt, 3, 3.0},
      {"h", std::nullopt, std::nullopt, std::nullopt, 3.5},
      {"n", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"big", std::nullopt, std::nullopt, std::nullopt, 18446744073709551615.0},
      {"neg", std::nullopt, std::nullopt, -4, -4.0},
      // The ends of the 64-bit range are integers; one beyond either end is refused, never clamped.
      {"min", std::nullopt, std::nullopt, INT64_MIN, -9223372036854775808.0},
      {"below", std::nullopt, std::nullopt, std::nullopt, -9223372036854775808.0},
      {"max", std::nullopt, std::nullopt, INT64_MAX, 9223372036854775807.0},
      {"over", std::nullopt, std::nullopt, std::nullopt, 9223372036854775808.0},
      {"missing", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(getString(object, row.key), row.string);
    EXPECT_EQ(getBool(object, row.key), row.boolean);
    EXPECT_EQ(getInt(object, row.key), row.integer);
    EXPECT_EQ(getDouble(object, row.key), row.number);
  }
  EXPECT_EQ(getStringArray(object, "arr"), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(getStringArray(object, "mixed").has_value());
  EXPECT_TRUE(getObject(object, "obj").has_value());
  EXPECT_FALSE(getObject(object, "arr").has_value());
  EXPECT_FALSE(getArray(object, "obj").has_value());
  EXPECT_FALSE(getString(Json::array(), "s").has_value());
}

TEST(JsonSetIfPresentTest, LeavesOutEmptyOptionals) {
  Json object = Json::object();
  setIfPresent(object, "a", std::optional<int>(1));
  setIfPresent(object, "b", std::optional<std::string>());
  EXPECT_EQ(encode(object), R"({"a":1})");
}

}  // namespace
}  // namespace tavik::json

TEST(JsonNestingTest, DeepInputIsRefusedBeforeAnythingRecursesOverIt) {
  using tavik::json::kMaxNestingDepth;
  const auto nested = [](int depth, char open, char close) {
    return std::string(static_cast<size_t>(depth), open) + std::string(static_cast<size_t>(depth), close);
  };
  EXPECT_TRUE(tavik::json::parse(nested(kMaxNestingDepth, '[', ']')));
  EXPECT_FALSE(tavik::json::parse(nested(kMaxNestingDepth + 1, '[', ']')));
  EXPECT_FALSE(tavik::json::parse(nested(20000, '[', ']')));
  std::string deepObject;
  for (int i = 0; i < 20000; ++i) deepObject += "{\"a\":";
  deepObject += "1" + std::string(20000, '}');
  EXPECT_FALSE(tavik::json::parseObject(deepObject));
  // Brackets inside strings do not count.
  EXPECT_TRUE(tavik::json::parseObject("{\"text\":\"" + std::string(500, '[') + "\\\"{{\"}"));
}
