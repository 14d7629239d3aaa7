// Dictionary candidate hygiene: the one set of checks every path into the personal dictionary passes its
// strings through (terms typed in the dictionary section, terms learned from edits, the account's terms, and
// the candidate counts of dictionary.json), so that the dictionary never fills with punctuation, filler
// words, numbers, dates, key names or fragments.
//
// Pure functions without state; any thread. Lengths are user-perceived characters (grapheme clusters).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tavik {

// The most terms a cleaned list of proposals keeps.
inline constexpr size_t kMaxCleanedCandidateTerms = 8;

// Trims white space, line breaks and the punctuation set at both ends, removes one leading filler word
// (这个, 那个, 一下, 一个) and trims again. May return the empty string.
std::string cleanDictionaryTerm(std::string_view term);

// Whether an (already cleaned) term may enter the dictionary: 2 to 40 characters (at most 18 without a Latin
// letter), no stop word, no apostrophe, not only digits, numerals and date or time units, not letters plus
// one digit, not one to three letters alone.
bool isValidDictionaryCandidate(std::string_view term);

// Each term cleaned; the invalid ones and later case-insensitive repeats dropped; at most eight, in input
// order.
std::vector<std::string> cleanCandidateTerms(const std::vector<std::string>& terms);

// The entries of dictionary.json's candidate map whose key, cleaned, is valid. Keys and counts are kept as
// they are (the cleaned key is only tested).
std::map<std::string, int64_t> filterValidCandidates(const std::map<std::string, int64_t>& candidates);

}  // namespace tavik
