// The conversation profiles: which reader supplies the visible conversation of the frontmost application
// (the coding assistant's session files or WeCom's chat table), how many messages it keeps, and the source
// suffix a found conversation adds. Pure values and functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavik {

struct ConversationProfile {
  std::string id;            // "codex" or "wecom"
  std::string sourceSuffix;  // appended after "+" to the context's source when a conversation was found
  int64_t maxMessages = 3;

  static ConversationProfile codex();
  static ConversationProfile weCom();
  bool operator==(const ConversationProfile&) const = default;
};

// Titles that never name one coding-assistant conversation (compared trimmed and lower-cased, whole).
extern const std::vector<std::string_view> genericConversationTitles;
bool isGenericConversationTitle(std::string_view title);

}  // namespace tavik
