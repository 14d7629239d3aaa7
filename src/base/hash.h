// Small non-cryptographic hashes used for stable identifiers in diagnostics.
#pragma once

#include <cstdint>
#include <string_view>

namespace tavik {

// 64-bit FNV-1a over bytes.
uint64_t fnv1a64(std::string_view bytes);

}  // namespace tavik

#include <string>

namespace tavik {

// 16 lower-case hexadecimal digits of `fnv1a64` over the text's UTF-8 bytes (logged in place of context
// text).
std::string contextTextHash(std::string_view text);

// A text of at most `limit` characters unchanged; a longer one keeps its first limit/3 characters, then
// "\n...\n", then its last max(0, limit - limit/3 - 16) characters. Counts grapheme clusters.
std::string truncateMiddle(std::string_view text, size_t limit);

// A text of at most `limit` characters unchanged; a longer one becomes its first limit/2 characters, "..."
// and its last limit/2 - 3 characters: exactly `limit` characters (for limits of 6 or more). Counts grapheme
// clusters. The clip of every length-limited field of the learning records and the bad-case report.
std::string clipMiddle(std::string_view text, size_t limit);

}  // namespace tavik
