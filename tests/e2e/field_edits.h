// What the generated turn tests make fields of and how they judge what a field became: the pieces a field is
// made of (what users write, and what cuts badly), grapheme-cluster boundaries, a text inserted at one caret
// or over a selection, one occurrence of a text replaced, and the edit request a turn sent with the stand-in's
// answer to it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "platform/keyboard_event.h"
#include "platform/sim/audio.h"
#include "platform/sim/mac.h"
#include "platform/sim/network.h"
#include "standin/service.h"
#include "standin/service_internal.h"

namespace tavik::testing {

inline constexpr const char* kTextProcessPath = "/api/v1/text/process";
// What the user types into a field in these tests.
inline constexpr const char* kTypedByUser = "插入";
// Command-A as the text inserter posts it (key A with the Command flag).
inline bool isSelectAllKeyDown(const platform::KeyboardEvent& key) {
  return key.type == platform::eventtype::keyDown && key.keyCode == 0 && (key.flags & 0x100000) != 0;
}

// The next turn of these tests: the stand-in recognises `words` (8 characters a second of audio), its text
// tasks answer `textDelay` seconds late (the next two), and `microphone` hears a voice from 0.2 s on.
inline void queueSpokenTurn(sim::Mac& mac, standin::Service& service, const std::string& words,
                            double textDelay, const std::string& microphone = "BuiltInMicrophoneDevice") {
  standin::Transcript transcript;
  transcript.text = words;
  transcript.charactersPerSecond = 8;
  service.queueTranscript(transcript);
  service.addFault(
      {kTextProcessPath, textDelay, std::nullopt, std::nullopt, standin::Fault::Drop::none, 2, std::nullopt});
  mac.audio().setDeviceSignal(microphone,
                              {sim::SignalSegment::silence(0.2), sim::SignalSegment::noise(0.2, 3, 7)});
}

inline const std::vector<std::string>& fieldPieces() {
  static const std::vector<std::string> all = {"项目进度正常。",
                                               "下周二开会讨论预算，",
                                               "我们去公园散步吧。",
                                               "甲方案需要修改。",
                                               "Alice ",
                                               "the quick brown fox ",
                                               "API",
                                               "😀",
                                               "🇨🇳",
                                               "👨‍👩‍👧",
                                               "👍🏽",
                                               "e\u0301",
                                               "a\u0308n\u0303",
                                               "\n",
                                               "\n\n",
                                               "\n- 列表项",
                                               "\n1. 第一条",
                                               "5000元",
                                               "第3段",
                                               "12 kg",
                                               "3.5%",
                                               "  ",
                                               " "};
  return all;
}

// A field's text of `minUnits` to `maxUnits` UTF-16 units (a few more: it ends with a whole piece and a
// closing sentence), from the pieces.
inline std::string randomFieldText(std::mt19937& random, size_t minUnits, size_t maxUnits) {
  std::uniform_int_distribution<size_t> piece(0, fieldPieces().size() - 1);
  std::uniform_int_distribution<size_t> length(minUnits, maxUnits);
  const size_t units = length(random);
  std::string value = "开头";
  while (text::utf16Length(value) < units) value += fieldPieces()[piece(random)];
  return value + "结尾。";
}

// The UTF-16 offsets of the grapheme-cluster boundaries of `value`, from 0 to its length.
inline std::vector<int64_t> clusterBoundaries(const std::string& value) {
  std::vector<int64_t> boundaries{0};
  for (const std::string& cluster : text::graphemes(value))
    boundaries.push_back(boundaries.back() + static_cast<int64_t>(text::utf16Length(cluster)));
  return boundaries;
}

// Whether `sent` stands in `value` starting and ending on grapheme-cluster boundaries.
inline bool occursOnClusterBoundaries(const std::string& value, const std::string& sent) {
  const std::u16string units = text::toUTF16(value), needle = text::toUTF16(sent);
  const std::vector<int64_t> bounds = clusterBoundaries(value);
  auto boundary = [&](size_t at) {
    return std::binary_search(bounds.begin(), bounds.end(), static_cast<int64_t>(at));
  };
  for (size_t at = units.find(needle); at != std::u16string::npos; at = units.find(needle, at + 1)) {
    if (boundary(at) && boundary(at + needle.size())) return true;
  }
  return false;
}

// `value` with `replaced` UTF-16 units at `at` replaced by `inserted`.
inline std::string insertAt(const std::string& value, int64_t at, const std::string& inserted,
                            int64_t replaced = 0) {
  const std::u16string units = text::toUTF16(value);
  return text::fromUTF16(units.substr(0, static_cast<size_t>(at)) + text::toUTF16(inserted) +
                         units.substr(static_cast<size_t>(at + replaced)));
}

// Whether `after` is `before` with one occurrence of `sent` replaced by `answer`.
inline bool replacedOnce(const std::u16string& before, const std::u16string& sent,
                         const std::u16string& answer, const std::u16string& after) {
  if (sent.empty()) return false;
  for (size_t at = before.find(sent); at != std::u16string::npos; at = before.find(sent, at + 1)) {
    if (before.substr(0, at) + answer + before.substr(at + sent.size()) == after) return true;
  }
  return false;
}
inline bool replacedOnce(const std::string& before, const std::string& sent, const std::string& answer,
                         const std::string& after) {
  return replacedOnce(text::toUTF16(before), text::toUTF16(sent), text::toUTF16(answer),
                      text::toUTF16(after));
}

// The last edit (draft-merge) request the service received and the stand-in's answer to it.
inline std::optional<std::pair<std::string, std::string>> draftMergeExchange(sim::Mac& mac) {
  std::optional<std::pair<std::string, std::string>> found;
  for (const auto& exchange : mac.network().exchanges(kTextProcessPath)) {
    auto body = json::parseObject(exchange.request.body);
    if (!body || body->value("task", "") != "draft_merge") continue;
    found = std::make_pair(body->value("existingDraft", ""),
                           standin::answerTextTask(*body).value("text", std::string()));
  }
  return found;
}

}  // namespace tavik::testing
