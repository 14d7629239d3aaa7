#include "app/target_field.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace tavik {
namespace {

using Scope = ExplicitEditTarget::Scope;

InputContext textArea(const std::string& selected, const std::string& before = "",
                      const std::string& after = "") {
  InputContext context;
  context.bundleIdentifier = "com.apple.TextEdit";
  context.focusedRole = "AXTextArea";
  context.selectedText = selected;
  context.textBeforeCursor = before;
  context.textAfterCursor = after;
  return context;
}

TEST(TargetFieldTest, CompareKeyDropsWhiteSpaceAndPunctuationOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Write a message…", "Writeamessage…"},  // the ellipsis is not in the removed set
      {"你好，世界！", "你好世界"},
      {" a\u3000b\n\tc ", "abc"},
      {"“引号”‘单’\"x\"'y'", "引号单xy"},
      {"（全角）(half)[方]【括】、;:!?.,；：？！。，", "全角half方括"},
      {"Keep-Case_and%", "Keep-Case_and%"},
      {"", ""},
  };
  for (const auto& [input, key] : cases) EXPECT_EQ(draftMergeCompareKey(input), key) << input;
}

TEST(TargetFieldTest, PlaceholderTexts) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"  Send a message  ", true},  // key "sendamessage"
      {"Write a message…", false},   // key keeps the ellipsis; 16 characters
      {"Message", true},
      {"请输入消息。", true},
      {"有什么想问的？", true},
      {"Ask anything about this page", false},
      {"Placeholder", true},  // 11 characters containing "placeholder"
      {"My placeholder", false},
      {"write a message!", true},  // the key, not the raw text, is compared: punctuation does not hide it
      {"", false},
      {" \n\t ", false},
      {"你好", false},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(isPlaceholderDraftText(input), expected) << input;
}

TEST(TargetFieldTest, ExplicitEditTargetPrefersOwnViewThenSelectionThenField) {
  const ExplicitEditTarget own{"练习文本", Scope::fullField};
  InputContext noTarget;
  noTarget.selectedText = "选中";
  noTarget.bundleIdentifier = "com.dorvanthel.app";
  noTarget.focusedRole = "AXButton";
  EXPECT_EQ(explicitEditTarget(noTarget, own), own);
  EXPECT_EQ(explicitEditTarget(noTarget, ExplicitEditTarget{"", Scope::selection}), std::nullopt);
  EXPECT_EQ(explicitEditTarget(noTarget, std::nullopt), std::nullopt);
  EXPECT_EQ(explicitEditSkipReason(noTarget), "no-paste-target");

  const InputContext selection = textArea("line one\r\nline \t two", "before");
  EXPECT_EQ(explicitEditTarget(selection, std::nullopt),
            (ExplicitEditTarget{"line one\nline two", Scope::selection}));
  EXPECT_EQ(explicitEditSkipReason(selection), "has-selection");

  const InputContext field = textArea("", "before  the", " caret");
  EXPECT_EQ(explicitEditTarget(field, std::nullopt),
            (ExplicitEditTarget{"before the caret", Scope::fullField}));
  EXPECT_EQ(explicitEditTarget(field, std::nullopt)->scopeName(), "full-field");
  EXPECT_EQ(explicitEditSkipReason(field), "unknown");

  const InputContext placeholder = textArea("", "请输入消息");
  EXPECT_EQ(explicitEditTarget(placeholder, std::nullopt), std::nullopt);
  EXPECT_EQ(explicitEditSkipReason(placeholder), "placeholder-draft");

  const InputContext empty = textArea(" ");
  EXPECT_EQ(explicitEditTarget(empty, std::nullopt), std::nullopt);
  EXPECT_EQ(explicitEditSkipReason(empty), "empty-field");
}

// A whole-field edit sends the field as it is, nothing inserted; a field longer than an edit carries sends
// the stretch around the caret, and the range says exactly what may be replaced.
TEST(TargetFieldTest, WholeFieldEditTargetIsTheFieldOrTheStretchAroundTheCaret) {
  const std::string shortField = "今天天气很好，我们去公园散步吧";
  auto whole = wholeFieldEditTarget(shortField, platform::TextRange{8, 0});
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->text, shortField);
  EXPECT_EQ(whole->scope, Scope::fullField);
  EXPECT_EQ(whole->range, (platform::TextRange{0, 15}));
  EXPECT_TRUE(whole->wholeValue);
  EXPECT_EQ(wholeFieldEditTarget(std::string(kWholeFieldEditMaxUnits, 'a'), std::nullopt)->wholeValue, true);

  // 3,000 units, caret in the middle: 900 units either side, the ends stay out.
  std::string document;
  for (int i = 0; i < 300; ++i) document += std::string(1, static_cast<char>('a' + i % 26)) + "bcdefghi ";
  auto stretch = wholeFieldEditTarget(document, platform::TextRange{1500, 0});
  ASSERT_TRUE(stretch);
  EXPECT_FALSE(stretch->wholeValue);
  EXPECT_EQ(stretch->range, (platform::TextRange{600, 1800}));
  EXPECT_EQ(stretch->text, document.substr(600, 1800));
  // Near an end the stretch stops there; a selection's end counts from its end.
  EXPECT_EQ(wholeFieldEditTarget(document, platform::TextRange{100, 0})->range,
            (platform::TextRange{0, 1000}));
  EXPECT_EQ(wholeFieldEditTarget(document, platform::TextRange{1000, 50})->range,
            (platform::TextRange{100, 1850}));
  EXPECT_EQ(wholeFieldEditTarget(document, std::nullopt)->range, (platform::TextRange{2100, 900}));

  // A surrogate pair at an edge is taken whole.
  const std::string emoji = std::string(99, 'x') + "😀" + std::string(1999, 'y');  // 😀 at units 99-100
  EXPECT_EQ(wholeFieldEditTarget(emoji, platform::TextRange{1000, 0})->range,
            (platform::TextRange{99, 1801}));

  EXPECT_FALSE(wholeFieldEditTarget("  \n ", std::nullopt));
  EXPECT_FALSE(wholeFieldEditTarget("Send a message", std::nullopt));
}

// A selection edit rewrites the text the turn saw selected, exactly as the field holds it, and names where it
// stands: the selection while it still holds that text, else its only occurrence; never another selection.
TEST(TargetFieldTest, SelectionEditTargetIsTheSelectedTextWhereItStands) {
  using platform::TextRange;
  struct Case {
    const char* name;
    std::string value;
    std::optional<TextRange> selection;
    std::string selectedText;  // as the turn saw it
    std::optional<std::string> text;
    std::optional<TextRange> range;
  };
  const Case cases[] = {
      {"the selection as it stands", "甲方案  需要\n修改。乙", TextRange{0, 10}, "甲方案  需要\n修改",
       "甲方案  需要\n修改", TextRange{0, 10}},
      {"spacing folded when comparing", "甲  乙丙", TextRange{0, 4}, "甲 乙", "甲  乙", TextRange{0, 4}},
      {"another selection made since", "甲方案需要修改。乙方案保持不变。", TextRange{8, 8},
       "甲方案需要修改。", "甲方案需要修改。", TextRange{0, 8}},
      {"a caret now", "今天😀开会", TextRange{3, 0}, "😀开", "😀开", TextRange{2, 3}},
      {"the text is there twice", "明天明天", TextRange{0, 0}, "明天", std::nullopt, std::nullopt},
      {"the user typed over it", "丙方案需要修改。", TextRange{0, 0}, "甲方案", std::nullopt, std::nullopt},
      {"nothing selected", "今天", TextRange{0, 2}, "  ", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto target = selectionEditTarget(c.value, c.selection, c.selectedText);
    ASSERT_EQ(target.has_value(), c.text.has_value());
    if (!target) continue;
    EXPECT_EQ(target->text, *c.text);
    EXPECT_EQ(target->range, c.range);
    EXPECT_EQ(target->scope, Scope::selection);
    EXPECT_FALSE(target->wholeValue);
  }
}

// The stretch's edges never cut a character: a cluster that straddles either edge is taken whole, so the
// text outside the replaced range keeps every mark, flag half and emoji part it had.
TEST(TargetFieldTest, TheStretchOfALongFieldKeepsCharactersWhole) {
  struct Case {
    const char* name;
    std::string cluster;
  };
  const Case cases[] = {
      {"combining acute", "e\xCC\x81"},
      {"flag", "\xF0\x9F\x87\xA8\xF0\x9F\x87\xB3"},                // 🇨🇳
      {"family", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9"},  // 👨‍👩
      {"hangul jamo", "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8"},     // ᄀ ᅡ ᆨ
      {"CR LF", "\r\n"},
  };
  for (const Case& c : cases) {
    const size_t width = text::utf16Length(c.cluster);
    // The caret at 1,000: the stretch's natural start is unit 100 and its end unit 1,900. Place the cluster
    // across each edge, starting one unit before it.
    for (const size_t at : {size_t{99}, size_t{1899}}) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(at));
      const std::string value = std::string(at, 'x') + c.cluster + std::string(2600 - at - width, 'y');
      auto target = wholeFieldEditTarget(value, platform::TextRange{1000, 0});
      ASSERT_TRUE(target);
      ASSERT_TRUE(target->range);
      const auto [location, length] = *target->range;
      const int64_t end = location + length;
      const auto clusterStart = static_cast<int64_t>(at);
      const auto clusterEnd = static_cast<int64_t>(at + width);
      EXPECT_FALSE(location > clusterStart && location < clusterEnd) << location;
      EXPECT_FALSE(end > clusterStart && end < clusterEnd) << end;
      EXPECT_EQ(target->text,
                text::utf16Substring(value, static_cast<size_t>(location), static_cast<size_t>(length)));
      EXPECT_TRUE(text::contains(target->text, c.cluster));
    }
  }
}

TEST(TargetFieldTest, FillingGapsTakesBlankTextsAbsentFramesAndANoneSource) {
  InputContext fresh;
  fresh.appName = "Chrome";
  fresh.browserURL = "   ";
  fresh.visibleText = "fresh visible";
  fresh.caretFrame = platform::Rect{1, 1, 1, 1};
  InputContext earlier;
  earlier.appName = "Other";
  earlier.browserURL = "https://example.com/";
  earlier.visibleText = "earlier visible";
  earlier.conversationContext = "";
  earlier.windowTitle = "Earlier window";
  earlier.focusedFrame = platform::Rect{0, 0, 100, 20};
  earlier.caretFrame = platform::Rect{5, 5, 1, 1};
  earlier.source = "accessibility";
  earlier.selectedText = "not taken";

  const InputContext filled = fresh.fillingGaps(earlier);
  EXPECT_EQ(filled.appName, "Chrome");
  EXPECT_EQ(filled.browserURL, "https://example.com/");
  EXPECT_EQ(filled.visibleText, "fresh visible");
  EXPECT_EQ(filled.windowTitle, "Earlier window");
  EXPECT_EQ(filled.focusedFrame, earlier.focusedFrame);
  EXPECT_EQ(filled.caretFrame, fresh.caretFrame);
  EXPECT_EQ(filled.source, "accessibility");
  EXPECT_EQ(filled.selectedText, "");

  fresh.source = "accessibility+focused-text-deep-scan";
  EXPECT_EQ(fresh.fillingGaps(earlier).source, "accessibility+focused-text-deep-scan");
  fresh.source = "none";
  earlier.source = "none";
  EXPECT_EQ(fresh.fillingGaps(earlier).source, "none");
}

TEST(TargetFieldTest, ReturnCommits) {
  struct Case {
    std::string label;
    std::string bundle;
    std::string role;
    std::string title;
    std::string url;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"wechat chat field", "com.tencent.xinWeChat", "AXTextArea", "", "", true},
      {"codex composer", "com.openai.codex", "", "", "", true},
      {"native text field", "com.apple.TextEdit", "AXTextField", "", "", false},
      {"browser text area", "com.google.Chrome", "AXTextArea", "", "", false},
      {"browser search role", "com.google.Chrome", "AXSearchField", "", "", true},
      {"browser combo box", "com.apple.Safari", "AXComboBox", "", "", true},
      {"browser address title", "com.apple.Safari", "AXGroup", "地址和搜索", "", true},
      {"browser text field on a site", "com.google.Chrome", "AXTextField", "", "https://example.com/", true},
      {"browser text field in a document editor", "com.google.Chrome", "AXTextField", "",
       "https://docs.google.com/document/d/1", false},
      {"browser web area", "com.google.Chrome", "AXWebArea", "", "", false},
  };
  for (const Case& c : cases) {
    InputContext context;
    context.bundleIdentifier = c.bundle;
    context.focusedRole = c.role;
    context.focusedTitle = c.title;
    context.browserURL = c.url;
    EXPECT_EQ(context.returnCommits(), c.expected) << c.label;
  }
}

TEST(TargetFieldTest, WeChatShadowTrackingOnlyForWeChatFieldsWithoutReadableText) {
  struct Case {
    std::string label;
    std::string bundle;
    std::string name;
    std::string role;
    bool settable;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"wechat custom view", "com.tencent.xinWeChat", "WeChat", "AXGroup", false, true},
      {"wechat text area", "com.tencent.xinWeChat", "WeChat", "AXTextArea", false, false},
      {"wechat settable", "com.tencent.xinWeChat", "WeChat", "", true, false},
      {"wechat by exact name", "", "微信", "", false, true},
      {"wecom", "com.tencent.WeWorkMac", "企业微信", "AXGroup", false, false},
      {"wecom by name", "", "企业微信", "", false, false},
      {"other app", "com.example.app", "微信助手", "", false, false},
  };
  for (const Case& c : cases) {
    InputContext context;
    context.bundleIdentifier = c.bundle;
    context.appName = c.name;
    context.focusedRole = c.role;
    context.focusedValueSettable = c.settable;
    EXPECT_EQ(needsWeChatShadowTracking(context), c.expected) << c.label;
  }
}

TEST(TargetFieldTest, DraftMergeSkipReasonNamesTheMode) {
  const InputContext context = textArea("", "draft");
  EXPECT_EQ(draftMergeSkipReason(context, RecordingMode::dictation(), "new"), "draft-merge-disabled");
  EXPECT_EQ(draftMergeSkipReason(context, RecordingMode::englishTranslation(), "new"),
            "mode-english_translation");
  EXPECT_EQ(draftMergeSkipReason(context, RecordingMode::editExisting(), ""), "mode-edit_existing");
  EXPECT_EQ(draftMergeSkipReason(context, RecordingMode::styled(VoiceStylePreset::yesYes), "x"),
            "mode-style_yes_yes");
}

TEST(TargetFieldTest, NormalizeTargetText) {
  EXPECT_EQ(normalizeTargetText(" a\r\nb \t c\n\n\nd "), "a\nb c\n\n\nd");
}

}  // namespace
}  // namespace tavik
