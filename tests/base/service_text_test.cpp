#include "base/service_text.h"

#include <gtest/gtest.h>

#include <ios>
#include <string>
#include <vector>

#include "base/text.h"

namespace tavik::text {
namespace {

using namespace std::string_literals;

bool removedByTheRule(char32_t c) {
  return (c < 0x20 && c != U'\t' && c != U'\n') || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x206F);
}

// Every code point from U+0000 to past the isolates, each between a Han character and a letter and at every
// offset of an eight-byte word (the scan passes a word at a time): exactly the controls go, and the byte-wise
// scan agrees with the code point rule (no other character's encoding is taken for one).
TEST(TextControls, RemovesExactlyTheControlsOfEveryCodePointUpToTheIsolates) {
  for (char32_t c = 0; c <= 0x2100; ++c) {
    EXPECT_EQ(isRemovedControl(c), removedByTheRule(c)) << std::hex << static_cast<uint32_t>(c);
    for (size_t offset = 0; offset < 9; ++offset) {
      const std::string before = std::string(offset, 'a') + "字", after = "b" + std::string(9, 'c');
      const std::string text = before + fromCodePoint(c) + after;
      EXPECT_EQ(withoutControlCharacters(text), removedByTheRule(c) ? before + after : text)
          << std::hex << static_cast<uint32_t>(c) << " at " << offset;
      EXPECT_EQ(hasControlCharacters(text), removedByTheRule(c)) << std::hex << static_cast<uint32_t>(c);
    }
  }
}

TEST(TextControls, KeepsLineBreaksJoinersMarksAndWhatAnEscapeSequenceLeaves) {
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
  const std::string invalid =
      "a\xFF"
      "b\xE4\xB8";  // stray byte, cut sequence
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"请\u0007把\u001b[201~周报\u0000发给我\u202e了"s, "请把[201~周报发给我了"},
      {std::string("a\0b", 3), "ab"},
      {"一\r\n二\r三\n", "一\n二三\n"},
      {"\t列\t", "\t列\t"},
      {family + "\u200C\u200D", family + "\u200C\u200D"},
      {"\u200F\u05E9\u200E\u061C", "\u200F\u05E9\u200E\u061C"},
      {"\u2068\u2067\u2066\u2069\u202A\u202B\u202C\u202D\u202E", ""},
      {"\u0085\u009B31m\u0080\u009F…“”", "31m…“”"},
      // Kept: line and paragraph separators, the byte order mark, the zero-width space, a subdivision flag's
      // tags, the interlinear annotation anchors; gone: the deprecated format controls beside the isolates.
      {"\u2028\u2029\uFEFF\u200B", "\u2028\u2029\uFEFF\u200B"},
      {"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F",
       "\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"},
      {"\uFFF9漢\uFFFAhàn\uFFFB", "\uFFF9漢\uFFFAhàn\uFFFB"},
      {"1\u206A2\u206B3\u206C4\u206D5\u206E6\u206F7", "1234567"},
      {invalid + "\u0007", invalid},
      // A control split over two words of the scan, and one in the last bytes after them.
      {"1234567\u202E89012345\u0085", "123456789012345"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string inPlace = c.in;
    removeControlCharacters(inPlace);
    EXPECT_EQ(inPlace, c.out) << c.in;
  }
}

}  // namespace
}  // namespace tavik::text

namespace tavik::json {
namespace {

// The service's answers come out without control characters in every string, at any depth, whatever reads them;
// a member named with one is dropped, numbers and the rest of the tree are as `parse` gives them.
TEST(JsonParseFromServiceTest, EveryStringComesWithoutControls) {
  const auto parsed = parseObjectFromService(
      R"({"text":"请\u0007把\u001b[201~周报\u0000发给我\u202e了","n":3,"list":["\u0085a\r\nb",{"deep":["\u2066x\u2069"]}],)"
      R"("ok\u0007":"dropped","kept":"\t\n\u200d","\u202ekey":1})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, Json::parse(R"({"text":"请把[201~周报发给我了","n":3,"list":["a\nb",{"deep":["x"]}],)"
                                 R"("kept":"\t\n\u200d"})"));
  EXPECT_EQ(parseFromService(R"("\u009b2J")"), Json("2J"));
  EXPECT_EQ(parseFromService(R"([{"a\u0007":1},"\r"])"), Json::parse(R"([{},""])"));
  EXPECT_FALSE(parseObjectFromService("[\"a\"]"));
  EXPECT_FALSE(parseFromService("{\"a\":"));
  EXPECT_FALSE(parseFromService(std::string(100, '[') + std::string(100, ']')));
  // A control in a form the byte scan does not know never gets past the reader: an overlong encoding, a lone
  // surrogate escape, the bytes of a surrogate refuse the whole answer.
  for (const std::string refused : {"\"a\xC0\x87\"", "\"a\xE0\x80\x9B\"", "\"a\\ud800b\"", "\"a\\udc00b\"",
                                    "\"a\xED\xA0\x80\"", "\"a\xC2\"", "\"a\x07\""})
    EXPECT_FALSE(parseFromService(refused)) << refused;
  // The reading of a local file keeps what it holds.
  EXPECT_EQ(parse(R"("\u0007")"), Json("\a"));
}

}  // namespace
}  // namespace tavik::json
