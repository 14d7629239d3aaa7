// A spliced array member cut to a size: only whole elements, in their order, never over the size where the
// rest of the document leaves room, and the whole text untouched when it fits.
#include "base/json_within.h"

#include <gtest/gtest.h>

namespace tavik {
namespace {

TEST(JSONWithinTest, AnArrayKeepsTheLeadingWholeElementsThatFit) {
  // Elements whose text holds what could be read as a boundary: an escaped quote before a comma, brackets.
  const std::string array = json::encode(json::Json{"a", "b\",\"c", "[x]", "{y}", "术语", "😀"});
  size_t kept = 0;
  EXPECT_EQ(json::arrayPrefixWithin(array, array.size(), &kept), array);
  EXPECT_EQ(kept, 6u);
  for (size_t size = 2; size < array.size(); ++size) {
    SCOPED_TRACE(size);
    const std::string prefix = json::arrayPrefixWithin(array, size, &kept);
    EXPECT_LE(prefix.size(), size);
    const auto parsed = json::parse(prefix);
    ASSERT_TRUE(parsed && parsed->is_array()) << prefix;
    EXPECT_EQ(parsed->size(), kept);
    for (size_t i = 0; i < kept; ++i) EXPECT_EQ((*parsed)[i], json::parse(array)->at(i));
    // The next element would not have fitted.
    if (kept < 6) {
      json::Json more = *parsed;
      more.push_back(json::parse(array)->at(kept));
      EXPECT_GT(json::encode(more).size(), size);
    }
  }
  EXPECT_EQ(json::arrayPrefixWithin("[]", 2, &kept), "[]");
  EXPECT_EQ(kept, 0u);
}

TEST(JSONWithinTest, ADocumentIsHeldToItsSizeByItsArrayAlone) {
  const json::Json object = {{"task", "dictation"}, {"zeta", 1}};
  json::Json terms = json::Json::array();
  for (int i = 0; i < 100; ++i) terms.push_back("术语" + std::to_string(i));
  const std::string array = json::encode(terms);
  const std::string whole = json::encodeWithMember(object, "dictionaryTerms", array);
  size_t leftOut = 1;
  EXPECT_EQ(json::encodeWithArrayMemberWithin(object, "dictionaryTerms", array, whole.size(), &leftOut),
            whole);
  EXPECT_EQ(leftOut, 0u);
  const std::string cut =
      json::encodeWithArrayMemberWithin(object, "dictionaryTerms", array, whole.size() - 1, &leftOut);
  EXPECT_LE(cut.size(), whole.size() - 1);
  EXPECT_EQ(leftOut, 1u) << "only the last term goes";
  auto parsed = json::parse(cut);
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["task"], "dictation");
  EXPECT_EQ((*parsed)["dictionaryTerms"].size(), 99u);
  EXPECT_EQ((*parsed)["dictionaryTerms"][0], "术语0");
  // No room for any term: an empty list, never a missing member.
  parsed = json::parse(json::encodeWithArrayMemberWithin(object, "dictionaryTerms", array, 10, &leftOut));
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["dictionaryTerms"], json::Json::array());
  EXPECT_EQ(leftOut, 100u);
}

}  // namespace
}  // namespace tavik
