#include "core/dictionary_term.h"

#include "core/record_json.h"

namespace tavik {

json::Json TavikDictionaryTerm::toJSON() const {
  json::Json object = {
      {"term", term},
      {"source", source},
      {"count", count},
      {"createdAtMs", createdAtMs},
      {"updatedAtMs", updatedAtMs},
  };
  json::setIfPresent(object, "reason", reason);
  return object;
}

platform::Expected<TavikDictionaryTerm> TavikDictionaryTerm::fromJSON(const json::Json& object) {
  RecordReader read(object);
  TavikDictionaryTerm term;
  term.term = read.text("term");
  term.source = read.text("source");
  term.reason = read.optionalText("reason");
  term.count = read.integer("count");
  term.createdAtMs = read.integer("createdAtMs");
  term.updatedAtMs = read.integer("updatedAtMs");
  return read.finish(std::move(term));
}

}  // namespace tavik
