// Joining the texts of recognised audio chunks into one transcript.
//
// Every chunk is sent with the 600 ms of audio before it, so a chunk's text often repeats the last words of
// the previous one. Stitching cleans each text, drops empty ones, and merges them in order: a piece the text
// so far already ends with adds nothing, a piece that begins with the whole text so far replaces it, a
// repeated stretch of 2 to 80 characters where the text so far ends as the piece begins is kept once, and
// otherwise the pieces are joined directly, with one blank only between two Latin letters.
//
// Characters are extended grapheme clusters; two stretches are equal when they are canonically equivalent
// (compared in NFC, so a decomposed and a precomposed accent match), and the result keeps the pieces' own
// spelling. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavik {

// The stitched transcript ("" when no text is usable); every text is cleaned with
// TextNormalizer::cleanTranscript first.
std::string stitchChunkTexts(const std::vector<std::string>& texts);
// Merges the next piece into the text so far; both are trimmed of white space and line ends first.
std::string mergeOverlappingText(std::string_view left, std::string_view right);
// True only when both characters are present and each begins with an ASCII letter (a Unicode scalar that is
// alphabetic and below 128). An empty view stands for a missing character.
bool needsLetterSpace(std::string_view left, std::string_view right);

}  // namespace tavik
