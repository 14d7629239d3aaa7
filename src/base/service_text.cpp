#include "base/service_text.h"

#include <cstdint>
#include <cstring>

namespace tavik::text {

bool isRemovedControl(char32_t c) {
  return (c < 0x20 && c != '\t' && c != '\n') || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x206F);
}

namespace {

// The length in bytes of the removed control character starting at `i`, 0 when none does. Works on the
// bytes: in UTF-8 every one of them has one fixed encoding (C2 80..9F, E2 80 AA..AE, E2 81 A6..AF), and
// no other character's encoding holds those sequences at a character start.
size_t removedControlLength(std::string_view s, size_t i) {
  const auto byte = [&s](size_t at) { return at < s.size() ? static_cast<unsigned char>(s[at]) : 0; };
  const unsigned char lead = byte(i);
  if (lead < 0x20) return lead == '\t' || lead == '\n' ? 0 : 1;
  if (lead == 0x7F) return 1;
  if (lead == 0xC2) return byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9F ? 2 : 0;
  if (lead == 0xE2) {
    const unsigned char second = byte(i + 1), third = byte(i + 2);
    if (second == 0x80 && third >= 0xAA && third <= 0xAE) return 3;
    if (second == 0x81 && third >= 0xA6 && third <= 0xAF) return 3;
  }
  return 0;
}

// Only these bytes can start one; the scan of a clean text (every partial transcript) looks at nothing else.
bool mayStartRemovedControl(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F || byte == 0xC2 || byte == 0xE2;
}

// Whether some byte of the word is below `n` (n <= 0x80) / equals `b`; exact for "some", the usual
// borrow trick.
constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = 0x8080808080808080ULL;
constexpr uint64_t bytesBelow(uint64_t word, uint8_t n) {
  return (word - kOnes * n) & ~word & kHighBits;
}
constexpr uint64_t bytesEqual(uint64_t word, uint8_t b) {
  return bytesBelow(word ^ (kOnes * b), 1);
}

size_t firstRemovedControl(std::string_view s) {
  size_t i = 0;
  // Eight bytes at a time: a Han text holds none of the bytes that can start one, so a clean transcript
  // passes a word per step and a text with a few line breaks or quotes looks closer only at their words.
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, s.data() + i, sizeof word);
    if (!(bytesBelow(word, 0x20) | bytesEqual(word, 0x7F) | bytesEqual(word, 0xC2) | bytesEqual(word, 0xE2)))
      continue;
    for (size_t j = i; j < i + 8; ++j) {
      if (mayStartRemovedControl(static_cast<unsigned char>(s[j])) && removedControlLength(s, j) > 0)
        return j;
    }
  }
  for (; i < s.size(); ++i) {
    if (mayStartRemovedControl(static_cast<unsigned char>(s[i])) && removedControlLength(s, i) > 0) return i;
  }
  return s.size();
}

}  // namespace

bool hasControlCharacters(std::string_view s) {
  return firstRemovedControl(s) < s.size();
}

void removeControlCharacters(std::string& s) {
  size_t i = firstRemovedControl(s);
  if (i == s.size()) return;
  // Compacts in place from the first control on.
  size_t out = i;
  while (i < s.size()) {
    if (const size_t length = removedControlLength(s, i)) {
      i += length;
    } else {
      s[out++] = s[i++];
    }
  }
  s.resize(out);
}

std::string withoutControlCharacters(std::string_view s) {
  std::string out(s);
  removeControlCharacters(out);
  return out;
}

}  // namespace tavik::text

namespace tavik::json {
namespace {

// One walk over the parsed answer; a string or key is written only when the scan finds a control in it, so
// a clean answer (nearly all) costs the scan alone. Depth is bounded by `parse`'s nesting limit.
void removeControls(Json& value) {
  if (value.is_string()) {
    text::removeControlCharacters(value.get_ref<std::string&>());
  } else if (value.is_array()) {
    for (Json& item : value.get_ref<Json::array_t&>()) removeControls(item);
  } else if (value.is_object()) {
    auto& members = value.get_ref<Json::object_t&>();
    for (auto it = members.begin(); it != members.end();) {
      if (text::hasControlCharacters(it->first)) {
        it = members.erase(it);
        continue;
      }
      removeControls(it->second);
      ++it;
    }
  }
}

}  // namespace

std::optional<Json> parseFromService(std::string_view text) {
  auto parsed = parse(text);
  if (parsed) removeControls(*parsed);
  return parsed;
}

std::optional<Json> parseObjectFromService(std::string_view text) {
  auto parsed = parseObject(text);
  if (parsed) removeControls(*parsed);
  return parsed;
}

}  // namespace tavik::json
