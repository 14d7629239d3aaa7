#include "refine/morse_cipher.h"

#include <set>

#include <gtest/gtest.h>

#include "base/text.h"
#include "refine/text_normalizer.h"

namespace tavik {
namespace {

// What a round trip gives back: the cleaned text with ASCII letters upper-cased and every white-space
// character as a blank (letters travel as their code, which has no case; white space travels as the "/"
// unit).
std::string expectedRoundTrip(const std::string& input) {
  std::string out;
  for (const char32_t c : text::toCodePoints(TextNormalizer::cleanTranscript(input))) {
    if (text::isWhitespace(c)) {
      out += ' ';
    } else if (c >= U'a' && c <= U'z') {
      out += static_cast<char>(c - U'a' + U'A');
    } else {
      out += text::fromCodePoint(c);
    }
  }
  return out;
}

TEST(MorseCipherTest, TableHoldsFortyNineDistinctCodes) {
  const auto& table = morseTable();
  EXPECT_EQ(table.size(), 49u);
  std::set<std::string> codes;
  for (const auto& [character, code] : table) codes.insert(code);
  EXPECT_EQ(codes.size(), table.size());
  EXPECT_EQ(table.at("!"), "-.-.--");
  EXPECT_EQ(table.at(";"), "-.-.-.");
  EXPECT_EQ(table.at("@"), ".--.-.");
  EXPECT_EQ(morseDecodeTable().size(), 49u);
  EXPECT_EQ(morseDecodeTable().at("·-·-·-"), ".");
}

TEST(MorseCipherTest, Encodes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SOS", "··· / --- / ···"},
      {"sos", "··· / --- / ···"},
      {"Hi 中", "···· / ·· / / / ---··-·· -·---··· -·-·--·-"},
      {"a.b", "·- / ·-·-·- / -···"},
      {"@", "·--·-·"},
      {"é", "--····-- -·-·-··-"},  // not upper-cased before its bytes are written: C3 A9
      {"", ""},
      {" \n\t　", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(encodeMorse(input), expected) << input;
}

TEST(MorseCipherTest, Decodes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"··· / --- / ···", "SOS"},
      {"···· / ·· / / / ---··-·· -·---··· -·-·--·-", "HI 中"},
      {".—", "A"},                   // ASCII full stop for the dot, em dash for the dash
      {"·－ / -...", "AB"},          // full-width hyphen
      {"·- / xyz / -···", "AxyzB"},  // an unrecognised unit passes through
      {"·- -···", "·- -···"},        // single spaces make one unit that is neither a code nor byte groups
      {"  ·-  /  -···  ", "AB"},     // blanks around a unit are trimmed away
      {"·- / / / -···", "A B"},
      {"", ""},
      {" \n ", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(decodeMorse(input), expected) << input;
}

// Byte groups that are not valid UTF-8 never come back as broken text: the unit comes back as written.
TEST(MorseCipherTest, InvalidUTF8ByteGroupsPassThroughAsWritten) {
  const std::vector<std::string> units = {
      "-·-·-·-·",                    // AA: a lone continuation byte
      "---··-·· -·---···",           // E4 B8: a three-byte sequence cut short
      "--······ -·······",           // C0 80: overlong form of NUL
      "---·--·- -·-····· -·······",  // ED A0 80: a UTF-16 surrogate
      "--------",                    // FF: never valid
      "-·---··· ---··-··",           // B8 E4: bytes of 中 in the wrong order
  };
  for (const std::string& unit : units) {
    SCOPED_TRACE(unit);
    const std::string decoded = decodeMorse(unit);
    EXPECT_EQ(decoded, unit);
    EXPECT_TRUE(text::isValidUTF8(decoded));
    // Among valid units the invalid one stays in place.
    EXPECT_EQ(decodeMorse("·- / " + unit + " / -···"), "A" + unit + "B");
  }
}

TEST(MorseCipherTest, RoundTripsOverASCIICJKAndEmoji) {
  std::string printableASCII;
  for (char c = '!'; c <= '~'; ++c) printableASCII += c;
  const std::vector<std::string> inputs = {
      "Hello world",
      printableASCII,
      "Meet me at 10:30, room B-12 (north wing)?",
      "我们明天下午三点开会",
      "東京タワー와 서울",
      "𠮷野家",  // a scalar outside the basic plane: four bytes
      "👍",
      "👨‍👩‍👧‍👦 family",  // one character of several scalars joined by ZWJ
      "🇨🇳🇺🇸 flags and 👋🏽 skin tone",
      "混合 mixed 文本 with emoji 🎉 and 数字 42!",
  };
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    const std::string encoded = encodeMorse(input);
    ASSERT_FALSE(encoded.empty());
    // The cipher text is made of dots, dashes, blanks and solidi only.
    for (const char32_t c : text::toCodePoints(encoded)) {
      EXPECT_TRUE(c == U'-' || c == U'/' || c == U' ' || c == 0x00B7) << static_cast<uint32_t>(c);
    }
    EXPECT_EQ(decodeMorse(encoded), expectedRoundTrip(input));
  }
}

TEST(MorseCipherTest, EveryCodeDecodesToItsCharacter) {
  for (const auto& [character, code] : morseTable()) {
    EXPECT_EQ(decodeMorse(code), character) << code;  // the table's own "." form is accepted too
  }
}

}  // namespace
}  // namespace tavik
