#include "context/input_context.h"

#include <gtest/gtest.h>

#include "base/hash.h"
#include "base/text.h"

namespace tavik {
namespace {

InputContext app(const std::string& bundle, const std::string& name = "") {
  InputContext context;
  context.bundleIdentifier = bundle;
  context.appName = name;
  return context;
}

std::string repeated(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(InputContextTest, EmptyContextClassifiesAsNothing) {
  const InputContext context;
  EXPECT_EQ(context.source, "none");
  EXPECT_EQ(context.scene(), "general");
  EXPECT_EQ(context.appType(), "native_app");
  EXPECT_EQ(context.inputAreaType(), "unknown_input");
  EXPECT_EQ(context.outputStyle(), "dictation_text");
  EXPECT_EQ(context.inputBoxIdentifier(), "unknown-input");
  EXPECT_EQ(context.nearCursorText(), "");
  EXPECT_EQ(context.pasteTargetReason(), std::nullopt);
  EXPECT_FALSE(context.hasAnyText());
  EXPECT_FALSE(context.hasEditableFocus());
  EXPECT_FALSE(context.isChatTarget());
  EXPECT_FALSE(context.isAIChatTarget());
  EXPECT_EQ(context.contextCharacterCount(), 0u);
  EXPECT_EQ(context, InputContext::empty());
}

struct AppCase {
  std::string bundle;
  std::string name;
  std::string scene;
  std::string appType;
  std::string outputStyle;
};

TEST(InputContextTest, SceneAppTypeAndOutputStyleByApplication) {
  const std::vector<AppCase> cases = {
      {"com.apple.mail", "Mail", "email", "email_client", "email_body"},
      {"com.example.client", "Spark Mail", "email", "email_client", "email_body"},
      {"com.electron.lark", "Lark", "work-chat", "messaging", "direct_chat_reply"},
      {"", "飞书", "work-chat", "native_app", "direct_chat_reply"},
      // WeCom: a work chat by its bundle, but no messaging application type (its bundle names neither).
      {"com.tencent.WeWorkMac", "WeCom", "work-chat", "native_app", "direct_chat_reply"},
      {"com.tencent.WeWorkMac", "企业微信", "work-chat", "messaging", "direct_chat_reply"},
      {"com.tencent.xinWeChat", "WeChat", "chat", "messaging", "direct_chat_reply"},
      {"", "微信", "chat", "messaging", "direct_chat_reply"},
      {"com.google.Chrome", "Google Chrome", "browser", "web_browser", "dictation_text"},
      {"com.google.Chrome.canary", "Chrome Canary", "browser", "web_browser", "dictation_text"},
      {"com.apple.Safari", "Safari", "browser", "web_browser", "dictation_text"},
      {"com.apple.SafariTechnologyPreview", "Safari Technology Preview", "browser", "web_browser",
       "dictation_text"},
      // Arc's identifier has no "arc" in it; bundles that merely contain the letters are no browsers.
      {"company.thebrowser.Browser", "Arc", "browser", "web_browser", "dictation_text"},
      {"com.example.search", "Finder Search", "general", "native_app", "dictation_text"},
      {"com.apple.archiveutility", "Archive Utility", "general", "native_app", "dictation_text"},
      {"com.google.chromecast", "Cast", "general", "native_app", "dictation_text"},
      {"com.openai.codex", "Codex", "ai-chat", "ai_assistant", "ai_prompt"},
      {"com.anthropic.claudefordesktop", "Claude", "ai-chat", "native_app", "ai_prompt"},
      {"com.apple.dt.Xcode", "Xcode", "developer", "developer_tool", "technical_note"},
      {"com.googlecode.iterm2", "iTerm2", "developer", "developer_tool", "technical_note"},
      {"com.apple.TextEdit", "TextEdit", "general", "native_app", "dictation_text"},
  };
  for (const AppCase& c : cases) {
    const InputContext context = app(c.bundle, c.name);
    SCOPED_TRACE(c.bundle + " / " + c.name);
    EXPECT_EQ(context.scene(), c.scene);
    EXPECT_EQ(context.appType(), c.appType);
    EXPECT_EQ(context.outputStyle(), c.outputStyle);
  }
}

TEST(InputContextTest, BrowserUrlMakesAnyApplicationAWebBrowser) {
  InputContext context = app("org.mozilla.firefox", "Firefox");
  context.browserURL = "https://example.com/";
  EXPECT_EQ(context.appType(), "web_browser");
  EXPECT_EQ(context.scene(), "general");
}

TEST(InputContextTest, KnownBrowserBundlesMatchWholeIdentifiersOrChannels) {
  EXPECT_TRUE(isKnownBrowserBundle("COMPANY.THEBROWSER.BROWSER"));
  EXPECT_TRUE(isKnownBrowserBundle("com.google.Chrome.app.abcdef"));
  EXPECT_FALSE(isKnownBrowserBundle("company.thebrowser.browserhelper"));
  EXPECT_FALSE(isKnownBrowserBundle("com.arc.notes"));
  EXPECT_FALSE(isKnownBrowserBundle(""));
}

TEST(InputContextTest, InputAreaType) {
  struct Case {
    InputContext context;
    std::string expected;
  };
  InputContext mailTitle = app("com.example.editor");
  mailTitle.focusedTitle = "Message Body";
  InputContext chatArea = app("com.tencent.xinWeChat");
  chatArea.focusedRole = "AXTextArea";
  InputContext area = app("com.apple.TextEdit");
  area.focusedRole = "AXTextArea";
  InputContext field = app("com.apple.Safari");
  field.focusedRole = "AXTextField";
  InputContext spacedField = app("com.example.app");
  spacedField.focusedRole = "text field";
  InputContext terminal = app("com.apple.Terminal");
  terminal.focusedRole = "AXGroup";
  const std::vector<Case> cases = {
      {app("com.apple.mail"), "email_body"},
      {mailTitle, "email_body"},
      {chatArea, "chat_input"},
      {app("com.openai.codex"), "chat_input"},
      {area, "text_area"},
      {field, "text_field"},
      {spacedField, "text_field"},
      {terminal, "developer_input"},
      {app("com.example.app"), "unknown_input"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.context.inputAreaType(), c.expected)
        << c.context.bundleIdentifier << " " << c.context.focusedRole;
  }
}

TEST(InputContextTest, InputBoxIdentifierJoinsTrimmedPartsAndUrlHost) {
  InputContext context;
  context.browserURL = "https://docs.google.com/document/d/1";
  EXPECT_EQ(context.inputBoxIdentifier(), "docs.google.com");

  context.bundleIdentifier = " com.google.Chrome ";
  context.appName = "Google Chrome";
  context.windowTitle = "  ";
  context.focusedRole = "AXTextArea";
  EXPECT_EQ(context.inputBoxIdentifier(), "com.google.Chrome|Google Chrome|AXTextArea|docs.google.com");

  // A URL that does not parse, or has no host, contributes nothing.
  context.browserURL = "not a url";
  EXPECT_EQ(context.inputBoxIdentifier(), "com.google.Chrome|Google Chrome|AXTextArea");
  context.browserURL = "about:blank";
  EXPECT_EQ(context.inputBoxIdentifier(), "com.google.Chrome|Google Chrome|AXTextArea");
}

TEST(InputContextTest, InputBoxIdentifierKeepsFirst420Characters) {
  InputContext context;
  context.bundleIdentifier = repeated("界", 200);
  context.windowTitle = repeated("👩‍👩‍👧", 299);  // one character each, several code points
  const std::string joined = context.bundleIdentifier + "|" + context.windowTitle;
  const std::string identifier = context.inputBoxIdentifier();
  EXPECT_EQ(text::graphemeCount(identifier), 420u);
  EXPECT_EQ(identifier, text::prefixGraphemes(joined, 420));
}

TEST(InputContextTest, NearCursorTextJoinsTrimmedPartsAndCutsTheMiddle) {
  InputContext context;
  context.textBeforeCursor = " 你好 \n";
  context.selectedText = "\t";
  context.textAfterCursor = "world ";
  EXPECT_EQ(context.nearCursorText(), "你好 world");

  context.textBeforeCursor = repeated("a", 2401);
  context.selectedText = "";
  context.textAfterCursor = "";
  EXPECT_EQ(text::graphemeCount(context.nearCursorText()), 2389u);
  context.textBeforeCursor = repeated("a", 2400);
  EXPECT_EQ(context.nearCursorText(), context.textBeforeCursor);
}

struct ReasonCase {
  std::string label;
  InputContext context;
  std::optional<std::string> reason;
};

std::vector<ReasonCase> reasonCases() {
  std::vector<ReasonCase> cases;
  auto add = [&](std::string label, InputContext context, std::optional<std::string> reason) {
    cases.push_back({std::move(label), std::move(context), std::move(reason)});
  };
  InputContext c = app("com.apple.TextEdit", "TextEdit");
  c.focusedRole = "AXTextArea";
  add("text role", c, "focused-text-role");
  c = app("com.apple.Safari");
  c.focusedRole = "AXComboBox";
  add("combo role", c, "focused-text-role");
  c = app("com.example.app");
  c.focusedValueSettable = true;
  add("settable", c, "focused-value-settable");

  // The application's own windows: its text fields count, nothing else does.
  c = app("com.dorvanthel.app", "Tavik");
  c.focusedRole = "AXTextArea";
  add("own text area", c, "focused-text-role");
  c.focusedRole = "AXButton";
  c.caretFrame = platform::Rect{1, 2, 1, 16};
  c.selectedText = "selected";
  c.browserEditableFocused = true;
  add("own button with caret and selection", c, std::nullopt);
  c.bundleIdentifier = "";
  add("own app by name", c, std::nullopt);

  c = app("com.google.Chrome");
  c.browserEditableFocused = true;
  add("browser editable", c, "browser-dom-editable");
  c = app("com.example.app");
  c.caretFrame = platform::Rect{};
  add("caret", c, "focused-caret");
  c = app("com.example.app");
  c.selectedText = " ";  // untrimmed selection counts
  add("blank selection", c, "field-or-selection-context");
  c = app("com.example.app");
  c.textAfterCursor = "draft";
  add("text after caret", c, "field-or-selection-context");

  add("wechat by bundle", app("com.tencent.xinWeChat"), "wechat-chat");
  add("wechat by name", app("", "微信"), "wechat-chat");
  add("lark", app("com.electron.lark"), "work-chat");
  add("wecom", app("com.tencent.WeWorkMac"), "work-chat");
  add("feishu by name", app("", "飞书"), "work-chat");

  c = app("com.anthropic.claudefordesktop", "Claude");
  add("claude without text", c, "claude-ai-chat");
  c.visibleText = "Reply to Claude";
  c.windowTitle = "Projects";
  add("claude with cue", c, "claude-ai-chat");
  c.windowTitle = "Settings";
  add("claude without cue", c, std::nullopt);
  add("codex", app("com.openai.codex", "Codex"), "codex-ai-chat");

  c = app("com.google.Chrome");
  c.browserURL = "https://team.notion.so/page";
  add("known editor", c, "known-editable-webapp");
  c = app("com.google.Chrome");
  c.focusedRole = "AXWebArea";
  c.visibleText = "Ask anything";
  add("browser hint", c, "browser-editing-surface-hint");
  c.bundleIdentifier = "com.example.app";
  add("native hint", c, "focused-editing-surface-hint");
  add("plain window", app("com.example.app", "App"), std::nullopt);
  return cases;
}

TEST(InputContextTest, PasteTargetReasonFirstMatchingStepWins) {
  for (const ReasonCase& c : reasonCases()) {
    EXPECT_EQ(c.context.pasteTargetReason(), c.reason) << c.label;
  }
}

TEST(InputContextTest, ChatTargetOnlyWithoutOtherPasteEvidence) {
  InputContext wechat = app("com.tencent.xinWeChat", "WeChat");
  EXPECT_TRUE(wechat.isChatTarget());
  EXPECT_FALSE(wechat.hasEditableFocus());
  wechat.focusedValueSettable = true;
  EXPECT_EQ(wechat.pasteTargetReason(), "focused-value-settable");
  EXPECT_FALSE(wechat.isChatTarget());

  // A chat window whose group shows a composer cue has paste evidence of its own: not a chat-only target.
  InputContext wecom = app("com.tencent.WeWorkMac", "WeCom");
  wecom.focusedRole = "AXGroup";
  wecom.visibleText = "输入消息";
  EXPECT_EQ(wecom.pasteTargetReason(), "work-chat");
  EXPECT_TRUE(wecom.hasNonChatPasteEvidence());
  EXPECT_FALSE(wecom.hasEditableFocus());
  EXPECT_FALSE(wecom.isChatTarget());
}

TEST(InputContextTest, AIChatTargetFollowsTheReason) {
  EXPECT_TRUE(app("com.openai.codex", "Codex").isAIChatTarget());
  EXPECT_TRUE(app("com.anthropic.claudefordesktop", "Claude").isAIChatTarget());
  InputContext codexField = app("com.openai.codex", "Codex");
  codexField.focusedRole = "AXTextArea";
  EXPECT_FALSE(codexField.isAIChatTarget());
  EXPECT_TRUE(codexField.isCodexChatTarget());
  // A Claude bundle outside the ai-chat scene (an e-mail client wins first) is no Claude target.
  EXPECT_FALSE(app("com.anthropic.claude", "Claude Mail").isClaudeChatTarget());
}

TEST(InputContextTest, KnownEditableWebApps) {
  struct Case {
    std::string url;
    std::string title;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"https://docs.google.com/document/d/1", "", true},
      {"https://www.notion.so/page", "", true},
      {"https://YUQUE.COM/team/doc", "", true},
      {"https://notion.so.example.com/", "", false},  // the name in the middle of another host
      {"https://mynotion.so/", "", false},
      {"https://example.com/redirect?to=docs.qq.com/doc/1", "", true},  // the Tencent names match anywhere
      {"https://example.com/?u=doc.weixin.qq.com", "", true},
      {"https://example.com/?u=docs.google.com", "", false},
      {"", "周报 - 腾讯文档", true},
      {"", "Weekly - Tencent Docs", true},
      {"", "Weekly", false},
  };
  for (const Case& c : cases) {
    InputContext context = app("com.google.Chrome");
    context.browserURL = c.url;
    context.browserTitle = c.title;
    EXPECT_EQ(context.isKnownEditableWebApp(), c.expected) << c.url << c.title;
  }
  EXPECT_EQ(knownEditableWebAppHosts.size(), 7u);
}

TEST(InputContextTest, EditingSurfaceHintNeedsASurfaceRoleAndACue) {
  InputContext context = app("com.google.Chrome");
  context.focusedRole = "AXWebArea";
  context.visibleText = "Bold Italic Underline";
  EXPECT_TRUE(context.hasEditingSurfaceHint());
  context.visibleText = "Bold Italic";
  EXPECT_FALSE(context.hasEditingSurfaceHint());
  context.visibleText = "字体 字号 正文";
  EXPECT_TRUE(context.hasEditingSurfaceHint());
  context.visibleText = "";
  context.browserTitle = "写点什么";
  EXPECT_TRUE(context.hasEditingSurfaceHint());
  context.focusedRole = "AXButton";
  EXPECT_FALSE(context.hasEditingSurfaceHint());
  context.focusedRole = "AXScrollArea";
  context.browserTitle = " ";
  EXPECT_FALSE(context.hasEditingSurfaceHint());
  EXPECT_EQ(editingSurfaceCues.size(), 26u);
  EXPECT_EQ(editingSurfaceCueGroups.size(), 5u);
  EXPECT_EQ(claudeComposerCues.size(), 11u);
}

TEST(InputContextTest, HasAnyTextIgnoresBundleAndSource) {
  InputContext context = app("com.example.app");
  context.source = "accessibility";
  context.windowTitle = " \n ";
  EXPECT_FALSE(context.hasAnyText());
  context.browserTitle = "x";
  EXPECT_TRUE(context.hasAnyText());
}

TEST(InputContextTest, ContextCharacterCountCountsUserPerceivedCharacters) {
  InputContext context;
  context.appName = "not counted";
  context.focusedTitle = "not counted";
  context.selectedText = "👩‍👩‍👧";  // 1
  context.textBeforeCursor = "e\u0301 ";        // 2
  context.textAfterCursor = "你好";             // 2
  context.visibleText = "abc";                  // 3
  context.conversationContext = "🇨🇳";           // 1
  context.windowTitle = "w";                    // 1
  context.browserURL = "u";                     // 1
  context.browserTitle = "t";                   // 1
  EXPECT_EQ(context.contextCharacterCount(), 12u);
}

TEST(InputContextTest, ContextSectionItemsTrimAndCutByType) {
  std::vector<ContextSectionItem> items;
  contextSectionItems("selected_text", "  \n ", items);
  EXPECT_TRUE(items.empty());

  contextSectionItems("selected_text", " " + repeated("字", 1000) + " ", items);
  contextSectionItems("visible_window_text", repeated("a", 3000), items);
  contextSectionItems("conversation_context", " short ", items);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].at("type"), "selected_text");
  EXPECT_EQ(text::graphemeCount(items[0].at("text")), 889u);
  EXPECT_EQ(items[0].at("text"), truncateMiddle(repeated("字", 1000), 900));
  EXPECT_EQ(text::graphemeCount(items[1].at("text")), 2589u);
  EXPECT_EQ(items[2], (ContextSectionItem{{"type", "conversation_context"}, {"text", "short"}}));
}

}  // namespace
}  // namespace tavik
