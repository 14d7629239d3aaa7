#include "core/dictionary_term_hygiene.h"

#include <gtest/gtest.h>

namespace tavik {
namespace {

std::string repeated(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(DictionaryTermHygieneTest, CleanTrimsPunctuationAndOneLeadingFiller) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"这个 Kubernetes。", "Kubernetes"},
      {"这个这个词", "这个词"},
      {"这个", ""},
      {"  “一下 Figma”\n", "Figma"},
      {"【(Rust)】", "Rust"},
      {"'quoted'", "quoted"},
      {"那个\t词汇，", "词汇"},
      {"一个人", "人"},
      {"词这个", "词这个"},  // only at the start
      {"  ", ""},
      {"Node.js", "Node.js"},  // inner punctuation stays
  };
  for (const auto& [input, cleaned] : cases) EXPECT_EQ(cleanDictionaryTerm(input), cleaned) << input;
}

TEST(DictionaryTermHygieneTest, Validity) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Kubernetes", true},  {"", false},           {"的", false},    {"API", false},   {"Go", false},
      {"a", false},          {"APIs", true},        {"GPT4", false},  {"GPT-4", true},  {"GPT45", true},
      {"2024年", false},     {"三点", false},       {"10:30", false}, {"50%", false},   {"三点半", true},
      {"2024-06-01", false}, {"don't", false},      {"it’s", false},  {"LOCAL", false}, {"Return", false},
      {"然后", false},       {"processing", false}, {"词汇", true},   {"v2", false},    {"Figma", true},
      {"张三", true},
  };
  for (const auto& [term, valid] : cases) EXPECT_EQ(isValidDictionaryCandidate(term), valid) << term;
}

TEST(DictionaryTermHygieneTest, LengthLimitsCountCharacters) {
  EXPECT_TRUE(isValidDictionaryCandidate(repeated("词", 18)));
  EXPECT_FALSE(isValidDictionaryCandidate(repeated("词", 19)));
  EXPECT_TRUE(isValidDictionaryCandidate("K" + repeated("词", 39)));
  EXPECT_FALSE(isValidDictionaryCandidate("K" + repeated("词", 40)));
  EXPECT_TRUE(isValidDictionaryCandidate(repeated("a", 40)));
  EXPECT_FALSE(isValidDictionaryCandidate(repeated("a", 41)));
  // Characters, not bytes or code points: a family emoji is one.
  EXPECT_FALSE(isValidDictionaryCandidate("👩‍👩‍👧"));
  EXPECT_TRUE(isValidDictionaryCandidate("👩‍👩‍👧👩‍👩‍👧"));
}

TEST(DictionaryTermHygieneTest, CleanCandidateTermsDropsRepeatsAndKeepsEight) {
  EXPECT_EQ(cleanCandidateTerms({"Figma", "这个 figma。", "API", "  ", "Kubernetes"}),
            (std::vector<std::string>{"Figma", "Kubernetes"}));
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) ten.push_back("Term" + std::string(1, static_cast<char>('A' + i)) + "x");
  const std::vector<std::string> kept = cleanCandidateTerms(ten);
  EXPECT_EQ(kept, std::vector<std::string>(ten.begin(), ten.begin() + 8));
  // Invalid terms do not use up places.
  std::vector<std::string> mixed = {"API", "Go", "的"};
  mixed.insert(mixed.end(), ten.begin(), ten.end());
  EXPECT_EQ(cleanCandidateTerms(mixed), kept);
}

TEST(DictionaryTermHygieneTest, FilterValidCandidatesKeepsKeysUnchanged) {
  const std::map<std::string, int64_t> candidates = {
      {"的", 3}, {"。Kubernetes", 2}, {"GPT4", 9}, {"三点半", 1}};
  EXPECT_EQ(filterValidCandidates(candidates),
            (std::map<std::string, int64_t>{{"。Kubernetes", 2}, {"三点半", 1}}));
}

}  // namespace
}  // namespace tavik
