// Work of the data store's queue as the app hands it over: queued without the main thread waiting for it
// (the dictionary's saves refuse a caller that waits), then run with virtual time until everything is idle.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/data_store.h"
#include "platform/files.h"
#include "platform/sim/virtual_time.h"

namespace tavik::testing {

template <typename F>
auto onStoreQueue(TavikDataStore& store, F&& body) -> decltype(body()) {
  if constexpr (std::is_void_v<decltype(body())>) {
    store.queue().async([&] { body(); });
    sim::runUntilIdle();
  } else {
    std::optional<decltype(body())> result;
    store.queue().async([&] { result.emplace(body()); });
    sim::runUntilIdle();
    return std::move(*result);
  }
}

// `TavikDataStore::addDictionaryTerm` and its answer.
inline platform::Expected<TavikDictionaryTerm> addTerm(TavikDataStore& store, const std::string& term,
                                                       const std::string& source,
                                                       const std::optional<std::string>& reason) {
  std::optional<platform::Expected<TavikDictionaryTerm>> answer;
  store.addDictionaryTerm(term, source, reason, [&](const auto& result) { answer.emplace(result); });
  sim::runUntilIdle();
  return std::move(*answer);
}

// Writes the current profile's dictionary as another writer would (any executor, nothing waited for but the
// path): a fixture's terms, seen by the store at its next read.
inline void writeDictionary(TavikDataStore& store, const std::vector<TavikDictionaryTerm>& terms,
                            const std::map<std::string, int64_t>& candidates = {}) {
  const platform::Path file = store.performSync([&] { return store.profileFileURL(kDictionaryFileName); });
  TavikDataStore::createParentDirectory(file);
  (void)platform::files::atomicReplace(
      file, TavikDataStore::DictionaryFile{terms, candidates}.encode().value(), 0600);
}

}  // namespace tavik::testing
