// Stitching chunk texts: containment, the longest repeated stretch of 2 to 80 characters, blanks only between
// Latin letters, canonical equivalence, and the cleaning of every piece first.
#include "audio/chunk_transcript_stitching.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "refine/text_normalizer.h"

namespace tavik {
namespace {

TEST(MergeOverlappingTextTest, Table) {
  struct Case {
    std::string left, right, merged;
  };
  // Runs of different characters: no stretch shorter than the whole repeats.
  auto distinct = [](char32_t from, int count) {
    std::string run;
    for (char32_t c = from; c < from + static_cast<char32_t>(count); ++c) run += text::fromCodePoint(c);
    return run;
  };
  const std::string long81 = distinct(0x4E00, 81);
  const std::string long200 = distinct(0x5000, 200);
  const Case cases[] = {
      {"今天天气", "天气很好", "今天天气很好"},  // a repeated stretch of two Han characters
      {"hello", "lo world", "hello world"},      // k = 2 after 5, 4 and 3 failed
      {"ab", "bc", "ab bc"},                     // one shared character is no repetition
      {"你好", "好的", "你好好的"},              // Chinese pieces without overlap join directly
      {"hello", "world", "hello world"},
      {"item", "2", "item2"},  // a digit needs no blank
      {"end.", "Next", "end.Next"},
      {"我们明天见", "明天见", "我们明天见"},  // the piece adds nothing
      {"明天", "明天见", "明天见"},            // the piece repeats everything and goes on
      {"  hi there \n", "\t there you\n", "hi there you"},
      {"", "  x ", "x"},
      {" y ", "", "y"},
      {"abc" + long81, long81 + "def",
       "abc" + long81 + long81 + "def"},                               // beyond 80 characters: joined whole
      {"caf\u00e9 au", "cafe\u0301 au lait", "cafe\u0301 au lait"},    // canonically equal: contained
      {"👍🏽好的", "好的👍🏽", "👍🏽好的👍🏽"},  // clusters, not code points
      // A long text so far: containment still sees all of the piece, and all of the text when it is shorter.
      {long81 + long200, long200, long81 + long200},
      {long200, long200 + "吧", long200 + "吧"},
      {long81 + long200 + "今天天气", "天气很好", long81 + long200 + "今天天气很好"},
      {long200 + "hello", "world", long200 + "hello world"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mergeOverlappingText(c.left, c.right), c.merged) << c.left << " + " << c.right;
  }
}

TEST(StitchChunkTextsTest, CleansDropsEmptyPiecesAndMergesInOrder) {
  EXPECT_EQ(stitchChunkTexts({}), "");
  EXPECT_EQ(stitchChunkTexts({" ", "\n\t"}), "");
  EXPECT_EQ(stitchChunkTexts({"  今天天气 \n"}), TextNormalizer::cleanTranscript("  今天天气 \n"));
  EXPECT_EQ(stitchChunkTexts({"今天天气", "", "天气很好", "很好我们走吧"}), "今天天气很好我们走吧");
  EXPECT_EQ(stitchChunkTexts({"send the", "the report", "report today"}), "send the report today");
  // Each piece is cleaned before it is merged: its line breaks are gone before the overlap is looked for.
  EXPECT_EQ(stitchChunkTexts({"我们明天\n见面", "明天 见面吧"}),
            mergeOverlappingText(TextNormalizer::cleanTranscript("我们明天\n见面"),
                                 TextNormalizer::cleanTranscript("明天 见面吧")));
}

TEST(NeedsLetterSpaceTest, OnlyBetweenTwoASCIILetters) {
  EXPECT_TRUE(needsLetterSpace("a", "Z"));
  EXPECT_FALSE(needsLetterSpace("a", "好"));
  EXPECT_FALSE(needsLetterSpace("a", "1"));
  EXPECT_FALSE(needsLetterSpace("é", "a"));
  EXPECT_FALSE(needsLetterSpace("", "a"));
  EXPECT_FALSE(needsLetterSpace("a", ""));
}

}  // namespace
}  // namespace tavik
