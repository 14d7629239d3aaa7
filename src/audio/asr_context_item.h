// ASR context items: what the relay is told about the focused field, an ordered list of maps with the keys
// "type" (such as "active_app", "scene", "window_title", "near_cursor") and "text".
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "context/input_context.h"

namespace tavik {

using ASRContextItem = std::map<std::string, std::string>;
using ASRContextItems = std::vector<ASRContextItem>;

// Normalises the text (CR LF to LF, runs of tabs and blanks to one blank, runs of line feeds to one, trimmed)
// and, when something is left, appends {"type": type, "text": the text shortened with truncateMiddle to
// `limit` characters}. An empty result appends nothing.
void appendASRContextItem(std::string_view type, std::string_view text, ASRContextItems& items, size_t limit);

// What every relay connection is told of the focused field, at most 8 items in this order of candidates:
// "active_app" (name and bundle identifier), "scene", "input_area_type", "window_title", "browser_title",
// "browser_host", "selected_text", "near_cursor" (the last 160 characters before the caret and the first 120
// after it), "visible_text", "conversation_context"; each through `appendASRContextItem` with its limit.
inline constexpr size_t kASRContextItemLimit = 8;
ASRContextItems buildASRContextItems(const InputContext& context);

// The context as one logged key: application name, bundle identifier, scene, input area type and browser
// host, each trimmed and lower-cased, the non-empty ones joined with "|". Logged, never compared.
std::string asrContextKey(const InputContext& context);

}  // namespace tavik
