// Finding the sent message in WeCom: after Return sends the message the input is empty, so the edited text B
// can only be found among the sent messages of the visible conversation, as the WeCom reader writes it
// ("<n>. <sender>：" header lines, the message on the lines after; the user's own sender is "我"; newest
// first). Pure functions; any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tavik {

// The attempts after the send, in seconds; the last one ends the resolution.
inline constexpr std::array<double, 3> kWeComPostSendDelays = {0.12, 0.35, 0.75};
inline constexpr size_t kMaxSentMessageCharacters = 3600;

// CRLF to LF, tab and space runs to one space, three or more newlines to two, trimmed, cut to 3600
// characters.
std::string normalizeSentMessage(std::string_view message);
// The newest own message that is the sent version of A, or nullopt.
std::optional<std::string> sentWeComMessage(std::string_view conversation, std::string_view pasted);
// Whether a message is A as sent (same comparison key) or an edit of it (shared head and tail cover at least
// 45 % of the shorter text).
bool isSentVersionOfPastedText(std::string_view message, std::string_view pasted);

}  // namespace tavik
