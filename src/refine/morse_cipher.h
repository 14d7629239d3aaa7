// The dot-dash cipher of the cipher mode: International Morse code for the letters, digits and the usual
// signs, and the UTF-8 bytes of every other character written as eight dots and dashes, so that Chinese text
// and emoji survive a round trip.
//
// Format of the cipher text: the units of consecutive source characters are joined with " / "; a white-space
// character is the unit "/" (so a word space shows as " / / / "); a character with a code is that code with
// "·" (U+00B7) for the dot and "-" for the dash (letters are looked up upper-cased); any other character is
// one 8-symbol group per UTF-8 byte, most significant bit first ("-" = 1, "·" = 0), the groups separated by
// one blank.
//
// Pure functions over constant tables: any thread, also concurrently. Neither direction fails: a unit that
// cannot be decoded (including byte groups that are not valid UTF-8) comes back as written, trimmed.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace tavik {

// The 49 codes, character (upper-case letter, digit or sign) to code written with "." and "-". Built once.
const std::map<std::string, std::string>& morseTable();

// The cipher text of `text` after `TextNormalizer::cleanTranscript`; empty when the cleaned text is empty.
std::string encodeMorse(std::string_view text);

// The plain text of a cipher text. Accepts "." for the dot and "—" (U+2014) or "－" (U+FF0D) for the dash.
// Empty when the input is blank.
std::string decodeMorse(std::string_view text);

// One unit of a cipher text: "/" is a blank, a code is its character, byte groups that form valid UTF-8 are
// their text; anything else is returned trimmed and otherwise unchanged. `decodeTable` maps codes written
// with "·" to their characters (see `morseDecodeTable`).
std::string decodeMorseUnit(std::string_view unit, const std::map<std::string, std::string>& decodeTable);

// The reverse of `morseTable`, codes written with "·". Built once.
const std::map<std::string, std::string>& morseDecodeTable();

}  // namespace tavik
