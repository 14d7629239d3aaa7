#include "context/conversation_profile.h"

#include <algorithm>

#include "base/text.h"

namespace tavik {

ConversationProfile ConversationProfile::codex() {
  return ConversationProfile{"codex", "codex-conversation", 3};
}

ConversationProfile ConversationProfile::weCom() {
  return ConversationProfile{"wecom", "wecom-conversation", 3};
}

const std::vector<std::string_view> genericConversationTitles = {"codex", "chatgpt", "openai", "new chat",
                                                                 "新对话"};

bool isGenericConversationTitle(std::string_view title) {
  std::string key = text::lowercase(text::trim(title));
  return std::find(genericConversationTitles.begin(), genericConversationTitles.end(), key) !=
         genericConversationTitles.end();
}

}  // namespace tavik
