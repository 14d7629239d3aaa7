// Cost of reading the service's answers without control characters, on the hot paths: every partial
// transcript of the relay (a frame of about 100 characters, sent several times a second while recording), a
// final of about 2,000, and every streamed Quick Ask piece (about 20 characters). "Plain" is the reading
// without the removal (json::parse), "FromService" the one every answer goes through (json::parseFromService:
// the plain parse, then a walk that scans each string and key), "InParser" the removal done instead in
// nlohmann's parser callback on every value, kept here as the measured alternative (40-70% over "Plain").
// "Remove" is the removal alone on a clean text (the common case, which writes nothing) and on one with a
// control character every 40 characters.
#include <benchmark/benchmark.h>

#include <string>

#include "base/json.h"
#include "base/service_text.h"
#include "base/text.h"

namespace {

std::optional<tavik::json::Json> parseCleaningInParser(std::string_view text) {
  using tavik::json::Json;
  if (!tavik::json::nestingWithin(text, tavik::json::kMaxNestingDepth)) return std::nullopt;
  const Json::parser_callback_t clean = [](int, Json::parse_event_t event, Json& value) {
    if (event == Json::parse_event_t::key)
      return !tavik::text::hasControlCharacters(value.get_ref<const std::string&>());
    if (event == Json::parse_event_t::value && value.is_string())
      tavik::text::removeControlCharacters(value.get_ref<std::string&>());
    return true;
  };
  Json parsed = Json::parse(text.begin(), text.end(), clean, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

std::string sentence(size_t characters) {
  const std::string pieces[] = {"我们这周完成了登录模块的重构，", "进度比预期快一些，", "“支付”还有两个问题…",
                                "发布时间定在周二。"};
  std::string out;
  for (size_t i = 0; tavik::text::graphemeCount(out) < characters; ++i) out += pieces[i % 4];
  return tavik::text::prefixGraphemes(out, characters);
}

std::string partialFrame(size_t characters) {
  return tavik::json::encode(
      {{"type", "transcript.partial"}, {"text", sentence(characters)}, {"final", false}});
}
std::string deltaData(size_t characters) {
  return tavik::json::encode({{"stage", "answer"}, {"text", sentence(characters)}});
}

template <std::optional<tavik::json::Json> (*Parse)(std::string_view)>
void readAnswer(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    auto parsed = Parse(body);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void BM_PartialFramePlain(benchmark::State& state) {
  readAnswer<tavik::json::parse>(state, partialFrame(100));
}
void BM_PartialFrameFromService(benchmark::State& state) {
  readAnswer<tavik::json::parseFromService>(state, partialFrame(100));
}
void BM_PartialFrameInParser(benchmark::State& state) {
  readAnswer<parseCleaningInParser>(state, partialFrame(100));
}
void BM_FinalFramePlain(benchmark::State& state) {
  readAnswer<tavik::json::parse>(state, partialFrame(2000));
}
void BM_FinalFrameFromService(benchmark::State& state) {
  readAnswer<tavik::json::parseFromService>(state, partialFrame(2000));
}
void BM_FinalFrameInParser(benchmark::State& state) {
  readAnswer<parseCleaningInParser>(state, partialFrame(2000));
}
void BM_StreamDeltaPlain(benchmark::State& state) {
  readAnswer<tavik::json::parse>(state, deltaData(20));
}
void BM_StreamDeltaFromService(benchmark::State& state) {
  readAnswer<tavik::json::parseFromService>(state, deltaData(20));
}

void BM_StreamDeltaInParser(benchmark::State& state) {
  readAnswer<parseCleaningInParser>(state, deltaData(20));
}

void removeFrom(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    std::string copy = text;
    tavik::text::removeControlCharacters(copy);
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
void BM_RemoveClean2000(benchmark::State& state) {
  removeFrom(state, sentence(2000));
}
void BM_RemoveEvery40th2000(benchmark::State& state) {
  std::string text;
  for (const std::string& g : tavik::text::graphemes(sentence(2000))) {
    text += g;
    if (tavik::text::graphemeCount(text) % 40 == 0) text += "\u202E";
  }
  removeFrom(state, text);
}

BENCHMARK(BM_PartialFramePlain);
BENCHMARK(BM_PartialFrameFromService);
BENCHMARK(BM_PartialFrameInParser);
BENCHMARK(BM_FinalFramePlain);
BENCHMARK(BM_FinalFrameFromService);
BENCHMARK(BM_FinalFrameInParser);
BENCHMARK(BM_StreamDeltaPlain);
BENCHMARK(BM_StreamDeltaFromService);
BENCHMARK(BM_StreamDeltaInParser);
BENCHMARK(BM_RemoveClean2000);
BENCHMARK(BM_RemoveEvery40th2000);

}  // namespace
