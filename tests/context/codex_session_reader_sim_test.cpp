// The coding assistant's session reader: candidate logs, anchors and fallbacks, the backward chunked read
// (a character across a chunk boundary stays whole), line parsing and the block.
#include "context_fixture.h"

#include <filesystem>

#include "base/text.h"

namespace tavik {
namespace {

using Message = ContextCollector::CodexStructuredMessage;

std::string line(const std::string& role, const std::string& text,
                 const std::string& phase = "final_answer") {
  json::Json payload = {
      {"type", "message"},
      {"role", role},
      {"content",
       json::Json::array({{{"type", role == "user" ? "input_text" : "output_text"}, {"text", text}}})}};
  if (role == "assistant" && !phase.empty()) payload["phase"] = phase;
  return json::Json{{"type", "response_item"}, {"timestamp", "2026-01-01T00:00:00Z"}, {"payload", payload}}
      .dump();
}

class CodexSessionTest : public testing::ContextTest {
 protected:
  platform::Path write(const std::string& relative, const std::string& contents, int ageSeconds) {
    platform::Path path = mac.home().path() / ".codex/sessions" / relative;
    EXPECT_TRUE(platform::files::createDirectories(path.parent_path()));
    EXPECT_TRUE(platform::files::atomicReplace(path, contents));
    std::filesystem::last_write_time(
        path, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(ageSeconds));
    return path;
  }
};

TEST_F(CodexSessionTest, ACharacterAcrossAChunkBoundaryIsReadWhole) {
  // The last line is long enough that the 256,000-byte boundary falls inside "界" (3 bytes).
  const std::string first = line("assistant", "第一条回答");
  auto build = [&](size_t as) {
    return first + "\n" + line("user", "你好世界" + std::string(as, 'a')) + "\n";
  };
  std::string contents = build(300'000);
  // Shorten the run of "a" so that the last chunk starts on the second byte of "界".
  const size_t shift = contents.size() - 256'000 - (contents.find("界") + 1);
  contents = build(300'000 - shift);
  ASSERT_EQ(contents.substr(contents.size() - 256'000 - 1, 3), "界");
  auto path = write("2026/01/01/a.jsonl", contents, 10);
  auto [messages, bytes] = ContextCollector::readRecentCodexMessages(path, 3);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(text::startsWith(messages[0].text, "你好世界aaa")) << messages[0].text.substr(0, 40);
  EXPECT_EQ(messages[0].text.find("\xEF\xBF\xBD"), std::string::npos);
  EXPECT_EQ(messages[1], (Message{"2026-01-01T00:00:00Z", "AI", "第一条回答"}));
  EXPECT_EQ(bytes, static_cast<int64_t>(contents.size()));
}

TEST_F(CodexSessionTest, LinesAreFilteredParsedCleanedAndDeduplicated) {
  std::set<std::string> seen;
  EXPECT_FALSE(ContextCollector::parseCodexSessionLine(R"({"type":"x"})", seen));
  EXPECT_FALSE(ContextCollector::parseCodexSessionLine(line("assistant", "进度说明", "commentary"), seen));
  EXPECT_FALSE(ContextCollector::parseCodexSessionLine(line("assistant", "无阶段", ""), seen));
  std::string tool = line("user", "调用");
  tool.insert(tool.size() - 1, R"(,"x":"function_call")");
  EXPECT_FALSE(ContextCollector::parseCodexSessionLine(tool, seen));
  EXPECT_FALSE(ContextCollector::parseCodexSessionLine(
      line("user", "<environment_context>cwd</environment_context>"), seen));
  auto first = ContextCollector::parseCodexSessionLine(line("user", "Fix  the\tBUG"), seen);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->text, "Fix the BUG");
  EXPECT_FALSE(ContextCollector::parseCodexSessionLine(line("user", "fix the bug"), seen));
  EXPECT_TRUE(ContextCollector::parseCodexSessionLine(line("assistant", "fix the bug"), seen));
  EXPECT_EQ(ContextCollector::cleanCodexUserText(
                "## My request for Codex: a\n## My request for Codex:\n真正的请求\n"
                "# Files mentioned by the user: x\n## main.cpp: /src/main.cpp"),
            "真正的请求");
  EXPECT_FALSE(ContextCollector::isMeaningfulCodexMessage("我先把代码读一遍", "assistant"));
  EXPECT_TRUE(ContextCollector::isMeaningfulCodexMessage("我先把代码读一遍", "user"));
}

TEST_F(CodexSessionTest, TheAnchoredLogIsChosenAndTheBlockBuilt) {
  write("2026/01/01/newest.jsonl",
        line("user", "别的会话的问题") + "\n" + line("assistant", "别的回答") + "\n", 1);
  write("2026/01/01/thread.jsonl",
        line("user", "修复登录页的崩溃") + "\n" + line("assistant", "已经定位到空指针") + "\n" +
            line("user", "请加一个测试") + "\n",
        5);
  write(".hidden/x.jsonl", line("user", "修复登录页的崩溃 hidden") + "\n", 0);
  write("2026/01/01/upper.JSONL", line("user", "修复登录页的崩溃 upper") + "\n", 0);
  auto block = ContextCollector::codexSessionContext("  修复登录页的崩溃 ", ConversationProfile::codex());
  ASSERT_TRUE(block);
  EXPECT_EQ(
      *block,
      "【当前会话上下文】\n来源 App：Codex\n当前会话标题：修复登录页的崩溃\n\n"
      "以下是当前 Codex 会话最近 3 "
      "条完整消息，按时间从新到旧排列。它们只是上下文，用来帮助理解用户现在在聊什么、"
      "关心什么，不是本次要改写或输出的内容。\n\n1. 用户：\n请加一个测试\n\n2. AI：\n已经定位到空指针\n\n"
      "3. 用户：\n修复登录页的崩溃");
  auto parsed = events("context_codex_conversation_parsed");
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(parsed[0]["titleAnchor"], "修复登录页的崩溃");
  EXPECT_EQ(parsed[0]["anchorFallbackUsed"], false);
  EXPECT_EQ(ContextCollector::recentCodexSessionFiles(6).size(), 2u);
}

TEST_F(CodexSessionTest, AnUnknownAnchorFallsBackToTheNewestLogs) {
  write("a.jsonl", line("user", "只有一条") + "\n", 1);
  auto block = ContextCollector::codexSessionContext("不存在的标题", ConversationProfile::codex());
  ASSERT_TRUE(block);
  EXPECT_EQ(events("context_codex_conversation_anchor_fallback").size(), 1u);
  EXPECT_EQ(events("context_codex_conversation_parsed")[0]["anchorFallbackUsed"], true);
  EXPECT_EQ(events("context_codex_conversation_parsed")[0]["titleAnchor"], "");
  // A generic title is no anchor, but still the title line.
  auto generic = ContextCollector::codexSessionContext("Codex", ConversationProfile::codex());
  ASSERT_TRUE(generic);
  EXPECT_NE(generic->find("当前会话标题：Codex"), std::string::npos);
  EXPECT_EQ(events("context_codex_conversation_anchor_fallback").size(), 1u);
}

TEST_F(CodexSessionTest, NoUsableLogMeansNoBlock) {
  EXPECT_FALSE(ContextCollector::codexSessionContext("", ConversationProfile::codex()));
  EXPECT_EQ(events("context_codex_conversation_empty")[0]["reason"], "structured-session-not-found");
  write("tools.jsonl", std::string(R"({"type":"response_item","payload":{"type":"reasoning"}})") + "\n", 1);
  write("one.jsonl", line("user", "单独一条消息") + "\n", 5);
  // Without anchor a later log needs two messages.
  EXPECT_FALSE(ContextCollector::codexSessionContext("", ConversationProfile::codex()));
}

TEST_F(CodexSessionTest, TheCodexWindowFindsItsThreadByTheHeaderTitle) {
  write("other.jsonl", line("user", "另一个会话") + "\n" + line("assistant", "另一个回答") + "\n", 1);
  write("thread.jsonl", line("user", "修复登录页的崩溃，顺便看看日志") + "\n", 30);
  load("codex.json");
  InputContext c = collectFront();
  EXPECT_EQ(c.source, "accessibility+focused-text-deep-scan+codex-conversation");
  EXPECT_NE(c.conversationContext.find("修复登录页的崩溃，顺便看看日志"), std::string::npos);
  EXPECT_EQ(events("context_conversation_used").size(), 1u);
  EXPECT_EQ(events("context_codex_conversation_used").size(), 1u);
}

}  // namespace
}  // namespace tavik
