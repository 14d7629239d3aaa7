// Text questions about the focused field shared by the end of a turn (app/target_field.h) and the post-paste
// edit observer (learning/): a comparison key that ignores spacing and punctuation, the normalisation of a
// target's text, and whether a WeChat input needs a key-by-key shadow copy. Pure; any thread; nothing fails.
#pragma once

#include <string>
#include <string_view>

#include "context/input_context.h"

namespace tavik {

// The text with every white-space run and every mark of ，。！？；：,.!?;:、“”‘’（）()[]【】"' removed, then
// trimmed. Letter case is kept; callers lower-case where they need to.
std::string draftMergeCompareKey(std::string_view text);

// CRLF to LF, every run of tabs and spaces to one space, trimmed: how a target's text is prepared for the
// edit request, and how candidate texts of the edit observer are normalised.
std::string normalizeTargetText(std::string_view text);

// A WeChat chat input that exposes no readable value: the edit observer rebuilds its text from key events.
bool needsWeChatShadowTracking(const InputContext& context);

}  // namespace tavik
