// The coding assistant's conversation, read from its own session logs (JSON Lines under ~/.codex/sessions):
// the newest log (the one naming the window's conversation when an anchor is known), read backwards from its
// end, its last few user and final assistant messages, written as one context block.
#include "context/context_collector.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "base/json.h"
#include "base/text.h"
#include "core/diagnostics.h"
#include "platform/dispatch.h"

namespace tavik {

using platform::Path;

namespace {

constexpr size_t kTailBytes = 600'000;
constexpr uint64_t kChunkBytes = 256'000;
constexpr uint64_t kMaxBytesPerFile = 64'000'000;
constexpr double kChooseBudgetSeconds = 0.85;

std::optional<std::string> anchorOf(const std::string& title) {
  if (text::graphemeCount(title) < 3 || isGenericConversationTitle(title)) return std::nullopt;
  return title;
}

std::string lightCleanup(std::string_view text) {
  return cleanContextText(text, true, true);
}

std::string contentText(const json::Json& payload) {
  auto it = payload.find("content");
  if (it == payload.end() || !it->is_array()) return "";
  std::string joined;
  bool first = true;
  for (const json::Json& item : *it) {
    if (!item.is_object()) continue;
    auto type = json::getString(item, "type");
    auto text = json::getString(item, "text");
    if (!type || !text || (*type != "input_text" && *type != "output_text" && *type != "text")) continue;
    if (!first) joined += "\n";
    joined += *text;
    first = false;
  }
  return joined;
}

bool hasToken(std::string_view line, std::string_view token) {
  std::string quoted = "\"" + std::string(token) + "\"";
  return line.find(quoted) != std::string_view::npos;
}

}  // namespace

std::string ContextCollector::cleanCodexUserText(std::string_view input) {
  std::string s = lightCleanup(input);
  static constexpr std::string_view kRequest = "## My request for Codex:";
  if (size_t at = s.rfind(kRequest); at != std::string::npos) s = s.substr(at + kRequest.size());
  s = text::regexReplaceAll(s, "(?s)<image name=.*?</image>", "");
  s = text::regexReplaceAll(s, "(?m)^# Files mentioned by the user:.*$", "");
  s = text::regexReplaceAll(s, "(?m)^## .*?:\\s*/.*$", "");
  return lightCleanup(s);
}

bool ContextCollector::isMeaningfulCodexMessage(std::string_view input, std::string_view role) {
  std::string t = text::trim(input);
  if (text::graphemeCount(t) < 2) return false;
  std::string lower = text::lowercase(t);
  if (text::startsWith(lower, "<turn_aborted>") || lower.find("</turn_aborted>") != std::string::npos)
    return false;
  for (std::string_view prefix :
       {"<environment_context>", "<permissions instructions>", "<app-context>", "<collaboration_mode>",
        "<skills_instructions>", "<plugins_instructions>"}) {
    if (text::startsWith(lower, prefix)) return false;
  }
  if (role == "user") return true;
  if (text::startsWith(t, "我先") && t.find("读一遍") != std::string::npos)
    return text::graphemeCount(t) >= 120;
  return true;
}

std::optional<ContextCollector::CodexStructuredMessage> ContextCollector::parseCodexSessionLine(
    std::string_view rawLine, std::set<std::string>& seenKeys) {
  // The text filter first, on the raw bytes (its tokens are ASCII): it rejects most lines cheaply, before any
  // decoding, character count or JSON parse.
  if (rawLine.size() < 20) return std::nullopt;
  if (!hasToken(rawLine, "response_item") || !hasToken(rawLine, "message")) return std::nullopt;
  for (std::string_view token : {"function_call", "function_call_output", "custom_tool_call",
                                 "custom_tool_call_output", "reasoning"}) {
    if (hasToken(rawLine, token)) return std::nullopt;
  }
  std::string line = text::trim(text::sanitizeUTF8(rawLine));
  const size_t chars = text::graphemeCount(line);
  if (chars < 20 || chars > 1'499'999) return std::nullopt;
  auto root = json::parseObject(line);
  if (!root || json::getString(*root, "type") != "response_item") return std::nullopt;
  auto payload = json::getObject(*root, "payload");
  if (!payload || json::getString(*payload, "type") != "message") return std::nullopt;
  auto role = json::getString(*payload, "role");
  if (!role || (*role != "user" && *role != "assistant")) return std::nullopt;
  if (*role == "assistant" && json::getString(*payload, "phase") != "final_answer") return std::nullopt;
  std::string content = contentText(*payload);
  std::string cleaned = *role == "user" ? cleanCodexUserText(content) : lightCleanup(content);
  if (!isMeaningfulCodexMessage(cleaned, *role)) return std::nullopt;
  if (!seenKeys.insert(*role + ":" + compactTextKey(cleaned)).second) return std::nullopt;
  return CodexStructuredMessage{json::getString(*root, "timestamp").value_or(""),
                                *role == "user" ? "用户" : "AI", std::move(cleaned)};
}

std::vector<Path> ContextCollector::recentCodexSessionFiles(size_t limit) {
  const Path folder = platform::homeDirectory() / ".codex" / "sessions";
  auto entries = platform::files::list(folder, true);
  if (!entries) return {};
  std::vector<platform::files::Entry> candidates;
  for (const auto& entry : *entries) {
    if (entry.path.extension() != ".jsonl") continue;
    // Hidden files and everything inside hidden folders are not the assistant's logs.
    bool hidden = false;
    for (const auto& part : entry.path.lexically_relative(folder))
      hidden = hidden || text::startsWith(part.string(), ".");
    std::error_code code;
    if (hidden || !std::filesystem::is_regular_file(entry.path, code)) continue;
    candidates.push_back(entry);
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.modifiedMs > b.modifiedMs; });
  std::vector<Path> result;
  for (size_t i = 0; i < candidates.size() && i < limit; ++i) result.push_back(candidates[i].path);
  return result;
}

std::optional<std::string> ContextCollector::codexSessionTailText(const Path& file) {
  auto reader = platform::files::FileReader::open(file);
  if (!reader) return std::nullopt;
  const uint64_t size = reader->size().valueOr(0);
  const uint64_t start = size > kTailBytes - 1 ? size - kTailBytes : 0;
  auto data = reader->read(start, static_cast<size_t>(size - start));
  if (!data || data->empty()) return std::nullopt;
  std::string tail = text::sanitizeUTF8(*data);
  if (start > 0) {
    if (size_t newline = tail.find('\n'); newline != std::string::npos) tail.erase(0, newline + 1);
  }
  return tail;
}

std::pair<std::vector<ContextCollector::CodexStructuredMessage>, int64_t>
ContextCollector::readRecentCodexMessages(const Path& file, int64_t maxMessages) {
  std::vector<CodexStructuredMessage> messages;
  auto reader = platform::files::FileReader::open(file);
  if (!reader) return {messages, 0};
  auto size = reader->size();
  if (!size || *size == 0) return {messages, 0};
  uint64_t position = *size;
  uint64_t bytesRead = 0;
  // The bytes of a line that began before the chunk just read: carried as bytes, not as decoded text, so a
  // character cut by a chunk boundary is decoded whole once its first bytes arrive.
  std::string carried;
  std::set<std::string> seen;
  while (bytesRead < kMaxBytesPerFile && static_cast<int64_t>(messages.size()) < maxMessages) {
    const uint64_t chunk = std::min({kChunkBytes, position, kMaxBytesPerFile - bytesRead});
    if (chunk < 1) break;
    position -= chunk;
    auto data = reader->read(position, static_cast<size_t>(chunk));
    if (!data || data->empty()) break;
    bytesRead += data->size();
    std::string bytes = std::move(*data) + carried;
    std::vector<std::string_view> pieces;
    std::string_view view(bytes);
    for (size_t start = 0;;) {
      size_t end = view.find('\n', start);
      pieces.push_back(
          view.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    std::string nextCarried;
    if (position > 0) {
      nextCarried = std::string(pieces.front());
      pieces.erase(pieces.begin());
    }
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
      if (static_cast<int64_t>(messages.size()) >= maxMessages) break;
      if (auto message = parseCodexSessionLine(*it, seen)) messages.push_back(std::move(*message));
    }
    carried = std::move(nextCarried);
    if (position == 0) break;
  }
  return {messages, static_cast<int64_t>(bytesRead)};
}

std::optional<ContextCollector::CodexSession> ContextCollector::loadStructuredCodexSession(
    int64_t maxMessages, const std::optional<std::string>& titleAnchor) {
  std::vector<Path> candidates = recentCodexSessionFiles(titleAnchor ? 12 : 6);
  if (candidates.empty()) return std::nullopt;
  std::vector<Path> list;
  if (titleAnchor) {
    auto matches = [&](const Path& file) {
      auto tail = codexSessionTailText(file);
      return tail && text::containsCaseInsensitive(*tail, *titleAnchor);
    };
    if (matches(candidates.front())) {
      list.push_back(candidates.front());
    } else {
      for (const Path& file : candidates) {
        if (matches(file)) list.push_back(file);
      }
    }
    if (list.empty()) return std::nullopt;
  } else {
    list = candidates;
  }
  const double deadline = platform::Clock::monotonic() + kChooseBudgetSeconds;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0 && platform::Clock::monotonic() > deadline) return std::nullopt;
    auto [messages, bytes] = readRecentCodexMessages(list[i], maxMessages);
    const int64_t needed = i == 0 ? 1 : std::min<int64_t>(maxMessages, 2);
    if (!messages.empty() && static_cast<int64_t>(messages.size()) >= needed) {
      return CodexSession{list[i], std::move(messages), bytes};
    }
    if (titleAnchor) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> ContextCollector::codexSessionContext(std::string_view rawTitle,
                                                                 const ConversationProfile& profile) {
  const double started = platform::Clock::monotonic();
  const std::string title = text::prefixGraphemes(text::trim(rawTitle), 1200);
  const std::optional<std::string> requested = anchorOf(title);
  std::optional<std::string> anchor = requested;
  bool fallback = false;
  auto session = loadStructuredCodexSession(profile.maxMessages, anchor);
  if (!session && anchor) {
    recordDiagnosticEvent("context_codex_conversation_anchor_fallback", DiagnosticLevel::warning,
                          std::nullopt, {{"titleAnchor", *anchor}, {"reason", "anchored-session-not-found"}});
    anchor.reset();
    fallback = true;
    session = loadStructuredCodexSession(profile.maxMessages, std::nullopt);
  }
  if (!session) {
    recordDiagnosticEvent(
        "context_codex_conversation_empty", DiagnosticLevel::warning, std::nullopt,
        {{"reason", "structured-session-not-found"}, {"titleAnchor", requested.value_or("")}});
    return std::nullopt;
  }
  if (session->messages.empty()) {
    recordDiagnosticEvent("context_codex_conversation_empty", DiagnosticLevel::warning, std::nullopt,
                          {{"reason", "structured-session-no-messages"},
                           {"sessionPath", session->session.string()},
                           {"tailBytes", session->tailBytes}});
    return std::nullopt;
  }
  std::vector<std::string> lines = {"【当前会话上下文】", "来源 App：Codex"};
  if (!title.empty()) lines.push_back("当前会话标题：" + title);
  lines.push_back("");
  lines.push_back("以下是当前 Codex 会话最近 " + std::to_string(session->messages.size()) +
                  " 条完整消息，按时间从新到旧排列。它们只是上下文，用来帮助理解用户现在在聊什么、关心什么，"
                  "不是本次要改写或输出的内容。");
  for (size_t i = 0; i < session->messages.size(); ++i) {
    const CodexStructuredMessage& message = session->messages[i];
    lines.push_back("");
    lines.push_back(std::to_string(i + 1) + ". " + message.speaker + "：");
    lines.push_back(text::suffixGraphemes(message.text, 1800));
  }
  std::string block;
  for (size_t i = 0; i < lines.size(); ++i) block += (i ? "\n" : "") + lines[i];
  block = text::suffixGraphemes(block, 5200);
  recordDiagnosticEvent(
      "context_codex_conversation_parsed", DiagnosticLevel::info, std::nullopt,
      {{"strategy", "structured-session-jsonl-v1"},
       {"sessionPath", session->session.string()},
       {"tailBytes", session->tailBytes},
       {"titleAnchor", anchor.value_or("")},
       {"requestedTitleAnchor", requested.value_or("")},
       {"anchorFallbackUsed", fallback},
       {"messages", static_cast<int64_t>(session->messages.size())},
       {"chars", static_cast<int64_t>(text::graphemeCount(block))},
       {"elapsedMs", static_cast<int64_t>(std::floor((platform::Clock::monotonic() - started) * 1000))}});
  return block;
}

}  // namespace tavik
