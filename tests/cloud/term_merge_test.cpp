// The account term merge (`TavikDataStore::mergeDictionaryTerms`), a pure function.
#include <gtest/gtest.h>

#include "core/data_store.h"

namespace tavik {
namespace {

TavikDictionaryTerm term(std::string text, std::string source, int64_t count, int64_t createdAtMs,
                         int64_t updatedAtMs, std::optional<std::string> reason = std::nullopt) {
  return TavikDictionaryTerm{std::move(text), std::move(source), std::move(reason),
                             count,           createdAtMs,       updatedAtMs};
}

TEST(TermMergeTest, IncomingTermsMeetTheLocalDictionary) {
  struct Case {
    const char* name;
    std::vector<TavikDictionaryTerm> local;
    std::map<std::string, int64_t> candidates;
    std::vector<TavikDictionaryTerm> incoming;
    std::vector<TavikDictionaryTerm> terms;
    std::map<std::string, int64_t> mergedCandidates;
  };
  const Case cases[] = {
      {"a new term is appended, cleaned, with its own times",
       {term("Tavik", "manual", 2, 10, 20)},
       {{"Tavik", 2}},
       {term("“云端词典”。", "llm-edit-confirmed", 3, 5, 6, "learned")},
       {term("Tavik", "manual", 2, 10, 20), term("云端词典", "llm-edit-confirmed", 3, 5, 6, "learned")},
       {{"Tavik", 2}, {"云端词典", 3}}},
      {"a term equal but for case updates the local one, whose text stays",
       {term("Kubernetes", "manual", 2, 10, 20, "old")},
       {},
       {term("kubernetes", "sync", 1, 5, 30, "new")},
       {term("Kubernetes", "sync", 2, 5, 30, "new")},
       {{"kubernetes", 1}}},
      {"an incoming manual source never replaces the local source; an empty reason keeps the local one",
       {term("Kubernetes", "llm-edit-confirmed", 4, 10, 20, "kept")},
       {{"Kubernetes", 9}},
       {term("KUBERNETES", "manual", 1, 30, 15, "")},
       {term("Kubernetes", "llm-edit-confirmed", 4, 10, 20, "kept")},
       {{"Kubernetes", 9}, {"KUBERNETES", 1}}},
      {"a count of 0 is stored as 1 with candidate 1",
       {},
       {},
       {term("零次词条", "sync", 0, 1, 1)},
       {term("零次词条", "sync", 1, 1, 1)},
       {{"零次词条", 1}}},
      {"short Latin words, empty and invalid texts are ignored",
       {},
       {},
       {term("abc", "sync", 1, 1, 1), term("。，", "sync", 1, 1, 1), term("2024", "sync", 1, 1, 1),
        term("这个", "sync", 1, 1, 1)},
       {},
       {}},
      {"a repeated incoming term meets the one appended before it",
       {},
       {},
       {term("项目代号", "a", 2, 5, 5), term("项目代号", "b", 7, 1, 9)},
       {term("项目代号", "b", 7, 1, 9)},
       {{"项目代号", 7}}},
  };
  for (const Case& c : cases) {
    auto merged = TavikDataStore::mergeDictionaryTerms(c.local, c.candidates, c.incoming);
    EXPECT_EQ(merged.terms, c.terms) << c.name;
    EXPECT_EQ(merged.candidates, c.mergedCandidates) << c.name;
  }
}

}  // namespace
}  // namespace tavik
