#include "refine/morse_cipher.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "base/text.h"
#include "refine/text_normalizer.h"

namespace tavik {
namespace {

constexpr std::string_view kDot = "\xC2\xB7";  // U+00B7 MIDDLE DOT, the dot of every text the codec writes
constexpr std::string_view kUnitSeparator = " / ";
constexpr char32_t kDotCodePoint = 0x00B7;

std::string withMiddleDots(std::string_view code) {
  return text::replaceAll(code, ".", kDot);
}

// The 8-symbol groups of the UTF-8 bytes of `character`, separated by one blank.
std::string byteGroups(std::string_view character) {
  std::string out;
  for (const char c : character) {
    if (!out.empty()) out += ' ';
    const auto byte = static_cast<uint8_t>(c);
    for (int bit = 7; bit >= 0; --bit) out += ((byte >> bit) & 1) != 0 ? std::string_view("-") : kDot;
  }
  return out;
}

// The byte of one 8-symbol group, or nothing when the piece is not exactly eight dots and dashes.
std::optional<uint8_t> groupByte(const std::u32string& piece) {
  if (piece.size() != 8) return std::nullopt;
  uint8_t byte = 0;
  for (const char32_t c : piece) {
    if (c == U'-') {
      byte = static_cast<uint8_t>((byte << 1) | 1);
    } else if (c == kDotCodePoint) {
      byte = static_cast<uint8_t>(byte << 1);
    } else {
      return std::nullopt;
    }
  }
  return byte;
}

// Splits at white space and line breaks, dropping empty pieces.
std::vector<std::u32string> whitespaceSeparatedPieces(std::string_view s) {
  std::vector<std::u32string> pieces;
  std::u32string current;
  for (const char32_t c : text::toCodePoints(s)) {
    if (text::isWhitespace(c)) {
      if (!current.empty()) pieces.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  return pieces;
}

}  // namespace

const std::map<std::string, std::string>& morseTable() {
  // International Morse code (ITU-R M.1677-1); "!" and ";" are not defined there and take their customary
  // codes.
  static const std::map<std::string, std::string> table = {
      {"A", ".-"},     {"B", "-..."},   {"C", "-.-."},   {"D", "-.."},     {"E", "."},      {"F", "..-."},
      {"G", "--."},    {"H", "...."},   {"I", ".."},     {"J", ".---"},    {"K", "-.-"},    {"L", ".-.."},
      {"M", "--"},     {"N", "-."},     {"O", "---"},    {"P", ".--."},    {"Q", "--.-"},   {"R", ".-."},
      {"S", "..."},    {"T", "-"},      {"U", "..-"},    {"V", "...-"},    {"W", ".--"},    {"X", "-..-"},
      {"Y", "-.--"},   {"Z", "--.."},   {"0", "-----"},  {"1", ".----"},   {"2", "..---"},  {"3", "...--"},
      {"4", "....-"},  {"5", "....."},  {"6", "-...."},  {"7", "--..."},   {"8", "---.."},  {"9", "----."},
      {".", ".-.-.-"}, {",", "--..--"}, {"?", "..--.."}, {"!", "-.-.--"},  {":", "---..."}, {";", "-.-.-."},
      {"-", "-....-"}, {"/", "-..-."},  {"'", ".----."}, {"\"", ".-..-."}, {"(", "-.--."},  {")", "-.--.-"},
      {"@", ".--.-."},
  };
  return table;
}

const std::map<std::string, std::string>& morseDecodeTable() {
  static const std::map<std::string, std::string> table = [] {
    std::map<std::string, std::string> reverse;
    for (const auto& [character, code] : morseTable()) reverse.emplace(withMiddleDots(code), character);
    return reverse;
  }();
  return table;
}

std::string encodeMorse(std::string_view input) {
  const std::string cleaned = TextNormalizer::cleanTranscript(input);
  if (cleaned.empty()) return {};
  const auto& table = morseTable();
  std::string out;
  bool first = true;
  for (const std::string& character : text::graphemes(cleaned)) {
    if (!first) out += kUnitSeparator;
    first = false;
    const std::u32string scalars = text::toCodePoints(character);
    if (!scalars.empty() && text::isWhitespace(scalars.front())) {
      out += '/';
      continue;
    }
    const auto code = table.find(text::uppercase(character));
    // The bytes are those of the character as spoken, never of its upper-case form.
    out += code != table.end() ? withMiddleDots(code->second) : byteGroups(character);
  }
  return out;
}

std::string decodeMorseUnit(std::string_view unit, const std::map<std::string, std::string>& decodeTable) {
  std::string u = text::trim(unit);
  if (u.empty()) return {};
  if (u == "/") return " ";
  if (const auto found = decodeTable.find(u); found != decodeTable.end()) return found->second;

  std::string bytes;
  for (const std::u32string& piece : whitespaceSeparatedPieces(u)) {
    const auto byte = groupByte(piece);
    if (!byte) return u;  // not a byte group: the unit passes through as written
    bytes += static_cast<char>(*byte);
  }
  // Groups that do not form valid UTF-8 (a lone continuation byte, a cut sequence, an overlong form, a
  // surrogate) never reach the caller as broken text: the unit comes back as written.
  return text::isValidUTF8(bytes) ? bytes : u;
}

std::string decodeMorse(std::string_view input) {
  std::string s = text::replaceAll(input, ".", kDot);
  s = text::replaceAll(s, "\xE2\x80\x94", "-");  // U+2014 EM DASH
  s = text::replaceAll(s, "\xEF\xBC\x8D", "-");  // U+FF0D FULLWIDTH HYPHEN-MINUS
  s = text::trim(s);
  if (s.empty()) return {};

  const auto& table = morseDecodeTable();
  std::string out;
  size_t start = 0;
  while (true) {
    const size_t next = s.find(kUnitSeparator, start);
    const std::string_view piece =
        std::string_view(s).substr(start, next == std::string::npos ? next : next - start);
    out += decodeMorseUnit(piece, table);
    if (next == std::string::npos) break;
    start = next + kUnitSeparator.size();
  }
  return out;
}

}  // namespace tavik
