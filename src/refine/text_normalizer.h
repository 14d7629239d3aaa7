// The local normaliser: fixed rule tables and passes that turn a spoken transcript into text that can be
// pasted.
//
// Three levels of work:
// - `cleanTranscript`: the light, single-line cleaning of recognition results and of the source texts of the
//   text tasks (one line, term tables, doubled utterances, repeated sentences, spacing around punctuation);
// - `normalizeLineWhitespace`: only line ends and blanks, for text the service's language model already
// cleaned;
// - `normalizeTranscriptLocally`: the full pipeline (term tables, fillers, spoken self-corrections, lists,
//   section labels, paragraphs, mixed-script spacing, end punctuation) for translation, style and merge
//   results.
// `mergeIntoExistingDraft` joins new dictation to a draft already in the field without the cloud, and
// `normalizedComparisonKey` reduces a text to lower-case letters, digits and Han characters for containment
// tests. The other functions are the pipeline's steps, public so that each can be used and tested on its own.
//
// Thread: any, also concurrently. Every function is pure: the tables are constants and every regular
// expression goes through the process-wide compiled-pattern cache of base/text.h. Failure: none; an empty or
// blank input gives an empty result.
//
// Text is UTF-8. Lengths, halves and overlaps count user-perceived characters (grapheme clusters); only the
// paragraph splitter's break positions are UTF-16 offsets, and they are named so.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavik {

struct TextNormalizer {
  TextNormalizer() = delete;

  // --- The pipeline and its entry points ---
  static std::string cleanTranscript(std::string_view text);
  static std::string normalizeLineWhitespace(std::string_view text);
  static std::string normalizeTranscriptLocally(std::string_view text);
  static std::string mergeIntoExistingDraft(std::string_view existingDraft, std::string_view newText);
  static std::string normalizedComparisonKey(std::string_view text);

  // --- Term and phrase tables ---
  // The two term tables and the literal repairs that follow them.
  static std::string applyTermReplacementTables(std::string_view text);
  // Literal, case-sensitive punctuation fixes of recurring sentences.
  static std::string applyCannedPunctuationFixes(std::string_view text);
  // Pattern rewrites of recurring sentences.
  static std::string applyCannedSentenceRewrites(std::string_view text);
  // Spoken times and round numbers (三点半 → 3:30, 两千 → 2000); a row fires only on a whole numeral.
  static std::string applySpokenTimeTable(std::string_view text);

  // --- Fillers, self-corrections and repetition ---
  static std::string collapseDoubledUtterance(std::string_view text);
  static std::string dedupeRepeatedSentences(std::string_view text);
  static std::string removeFillerWords(std::string_view text);
  static std::string resolveSpokenSelfCorrections(std::string_view text);
  static std::string stripMetaInstructionWrapper(std::string_view text);

  // --- Structure intent and lists ---
  // Every whole match of `pattern` in `text`, left to right; empty when the pattern does not compile.
  static std::vector<std::string> regexMatches(std::string_view pattern, std::string_view text);
  static bool isQuestionLike(std::string_view text);
  // True when the text's ordinal words are mentioned in a question or comparison and must stay prose.
  static bool shouldKeepOrdinalsAsProse(std::string_view text);
  // True when the text's ordinals written with 第 announce a list.
  static bool shouldFormatOrdinalList(std::string_view text);
  static std::string formatThreePointLeadIn(std::string_view text);
  static std::string normalizeNumberedMarkers(std::string_view text);
  static std::string renumberListItems(std::string_view text);

  // --- Section labels and paragraphs ---
  static std::string formatSpokenSectionCues(std::string_view text);
  static std::string formatSectionLabels(std::string_view text);
  static std::string splitParagraphsAtTransitions(std::string_view text);

  // --- Question mark, line tidy and end punctuation ---
  static std::string fixQuestionEnding(std::string_view text);
  static std::string tidyLines(std::string_view text);
  static std::string ensureEndPunctuation(std::string_view text);
};

}  // namespace tavik
