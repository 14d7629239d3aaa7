#include "base/hash.h"

#include <cstdio>

#include "base/text.h"

namespace tavik {

uint64_t fnv1a64(std::string_view bytes) {
  // The published 64-bit FNV-1a offset basis and prime.
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string contextTextHash(std::string_view text) {
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(fnv1a64(text)));
  return buffer;
}

std::string truncateMiddle(std::string_view text, size_t limit) {
  const size_t count = text::graphemeCount(text);
  if (count <= limit) return std::string(text);
  const size_t head = limit / 3;
  // The tail keeps 16 characters fewer than what is left after the head: room for the marker and a margin, so
  // a cut text is always a little shorter than the limit.
  const size_t tail = limit > head + 16 ? limit - head - 16 : 0;
  std::string result = text::prefixGraphemes(text, head);
  result += "\n...\n";
  if (tail > 0) result += text::suffixGraphemes(text, tail);
  return result;
}

std::string clipMiddle(std::string_view text, size_t limit) {
  if (text::graphemeCount(text) <= limit) return std::string(text);
  const size_t head = limit / 2;
  const size_t tail = head > 3 ? head - 3 : 0;
  return text::prefixGraphemes(text, head) + "..." + text::suffixGraphemes(text, tail);
}

}  // namespace tavik
