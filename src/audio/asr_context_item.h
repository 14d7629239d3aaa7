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

namespace tavik {

using ASRContextItem = std::map<std::string, std::string>;
using ASRContextItems = std::vector<ASRContextItem>;

// Normalises the text (CR LF to LF, runs of tabs and blanks to one blank, runs of line feeds to one, trimmed)
// and, when something is left, appends {"type": type, "text": the text shortened with truncateMiddle to
// `limit` characters}. An empty result appends nothing.
void appendASRContextItem(std::string_view type, std::string_view text, ASRContextItems& items, size_t limit);

}  // namespace tavik
