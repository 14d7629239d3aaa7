// The dictionaries the dictionary benchmarks measure: dictionary.json of a signed-in profile at 100, 1,000 and
// 10,000 terms.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/data_store.h"
#include "platform/files.h"

namespace tavik::bench {

// dictionary.json holding `terms` terms added a second apart up to `newest`: every third with a Latin word,
// every other one confirmed from an edit rather than added by hand, each with `reason`.
inline std::string dictionaryText(size_t terms, int64_t newest, const std::string& reason) {
  TavikDataStore::DictionaryFile dictionary;
  for (size_t i = 0; i < terms; ++i) {
    const int64_t at = newest - static_cast<int64_t>(terms - i) * 1000;
    dictionary.terms.push_back({"术语" + std::to_string(i) + (i % 3 == 0 ? " Release" : ""),
                                i % 2 == 0 ? "manual" : "llm-edit-confirmed", reason, 1, at, at});
  }
  return dictionary.encode().value();
}

// Puts `text` in place as the dictionary.json of `userID`'s profile under the current home.
inline void writeDictionary(const std::string& userID, const std::string& text) {
  const platform::Path file = TavikDataStore::profileFile(userID, kDictionaryFileName);
  TavikDataStore::createParentDirectory(file);
  if (!platform::files::atomicReplace(file, text, 0600)) std::abort();
}

// A benchmark at each dictionary size, ten rounds of manual time each, in milliseconds.
inline void atDictionarySizes(benchmark::internal::Benchmark* run) {
  run->Arg(100)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
}

}  // namespace tavik::bench
