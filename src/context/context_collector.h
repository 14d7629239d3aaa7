// `ContextCollector`: reads the focused field of the frontmost application through Accessibility and builds
// its `InputContext`: the focused element's role, title and text around the caret, the selection, the field
// and caret frames, the window's visible text, the conversation of a chat or coding-assistant window, and the
// active tab of Chrome, Arc or Safari.
//
// Stateless: every operation is a static function that reads the target afresh and keeps nothing between
// calls. A collection runs synchronously on its caller's queue and blocks it; it is bounded by the 0.08 s
// messaging time-out set on every element read from or obtained (a target that hangs costs at most that per
// message), by element counts on every tree walk, by the readers' time budgets and by the text caps. Nothing
// fails: whatever cannot be read is left empty (an empty string, false, nullopt, an empty list), and the
// reasons go to the diagnostics journal.
//
// Coordinates: Accessibility and window-list rectangles have their origin at the top-left of the primary
// display (y downwards); the frames stored in `InputContext` are screen rectangles (origin bottom-left, y
// upwards), converted by `convertAccessibilityRect`. Text ranges count UTF-16 units; every other count, cap
// and cut counts characters (grapheme clusters), and a cut at a UTF-16 offset never splits a surrogate pair.
//
// Thread: any; no locks, no shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/conversation_profile.h"
#include "context/input_context.h"
#include "platform/accessibility.h"
#include "platform/applications.h"
#include "platform/files.h"
#include "platform/screen.h"

namespace tavik {

// What the browser tab probe learnt of the active tab.
struct BrowserProbeResult {
  std::string url;
  std::string title;
  bool editableFocused = false;
  bool operator==(const BrowserProbeResult&) const = default;
};

class ContextCollector {
 public:
  static constexpr float kMessagingTimeout = 0.08f;

  // --- Reads: the time-out is set on the element first and on every element a read returns. ---
  enum class AXValueType { point = 1, size = 2, rect = 3, range = 4 };
  static std::optional<platform::AXElement> copyAttribute(std::string_view attribute,
                                                          const platform::AXElement& element);
  // The attribute's value when it is of the requested type.
  static std::optional<platform::AXValue> copyValueAttribute(const platform::AXElement& element,
                                                             std::string_view attribute, AXValueType type);
  static std::optional<platform::Point> copyPoint(const platform::AXElement& element,
                                                  std::string_view attribute);
  static std::optional<platform::Size> copySize(const platform::AXElement& element,
                                                std::string_view attribute);
  static std::optional<std::string> copyStringAttribute(std::string_view attribute,
                                                        const platform::AXElement& element);
  static std::optional<platform::TextRange> selectedTextRange(const platform::AXElement& element);
  static std::vector<platform::AXElement> copyElementsAttribute(std::string_view attribute,
                                                                const platform::AXElement& element);
  // "AXValue" settable (false on any failure).
  static bool isValueSettable(const platform::AXElement& element);
  // A password field (subrole "AXSecureTextField"): its value and selection are never read. An element that
  // does not answer counts as one, so an unreadable subrole never lets a secret through.
  static bool isSecureTextElement(const platform::AXElement& element);
  // Position and size as one frame (Accessibility coordinates), both present.
  static std::optional<platform::Rect> elementFrame(const platform::AXElement& element);

  // --- Geometry ---
  static platform::Rect convertAccessibilityRect(platform::Rect rect);
  // The inverse flip, for a point in screen coordinates (a click placed where a converted frame lies).
  static platform::Point accessibilityPointFromScreen(platform::Point point);
  static std::optional<platform::Rect> boundsForRange(int64_t location, int64_t length,
                                                      const platform::AXElement& element);
  static std::optional<platform::Rect> caretFrame(const platform::AXElement& element,
                                                  std::optional<platform::TextRange> range,
                                                  std::string_view text);
  static std::optional<platform::Screen> focusedWindowScreen();
  static std::optional<platform::Rect> estimatedWindowFrame(const platform::AXElement& element);

  // --- Text operations ---
  static std::string compactTextKey(std::string_view text);
  static bool isUsefulVisibleText(std::string_view text, std::string_view role,
                                  std::string_view excludedText);
  static std::string joinDistinctTexts(const std::vector<std::string>& pieces);

  // --- Collection ---
  struct FocusedTextScanResult {
    std::string text;
    std::optional<platform::TextRange> range;
    int64_t score = 0;
    int64_t visited = 0;
  };
  static InputContext collect(const platform::RunningApplication& application, bool duringRecording);
  static std::optional<InputContext> collect(const std::string& bundleIdentifier, bool duringRecording);
  static std::pair<std::string, std::string> windowedTextAroundCaret(
      std::string_view text, std::optional<platform::TextRange> range);
  static std::pair<std::string, std::string> textAroundCaret(std::string_view text,
                                                             std::optional<platform::TextRange> range);
  static std::optional<FocusedTextScanResult> focusedTextDeepScan(
      const std::optional<platform::AXElement>& focused, const std::optional<platform::AXElement>& window,
      const platform::AXElement& application, std::string_view excludedText);
  static std::optional<std::string> deepScanCandidateText(std::string_view text,
                                                          std::string_view excludedText);
  static std::optional<platform::Rect> caretFrameDeepScan(const platform::AXElement& start);

  // --- Browser tab probe ---
  // The tab script for the browser, nullopt for any other application (exact bundle identifiers).
  static std::optional<std::string> browserProbeScript(std::string_view bundleIdentifier);
  static BrowserProbeResult runBrowserProbe(const std::string& source);
  static BrowserProbeResult parseBrowserProbeAnswer(std::string_view answer);
  static std::string escapedBrowserSnippet();

  // --- Conversation ---
  static std::optional<ConversationProfile> conversationProfile(std::string_view appName,
                                                                std::string_view bundleIdentifier,
                                                                std::string_view windowTitle);
  static std::optional<std::string> conversationContext(
      const platform::AXElement& root, const std::optional<platform::AXElement>& application,
      std::string_view fieldText, std::string_view selectedText, std::string_view windowTitle,
      const ConversationProfile& profile, std::optional<platform::Rect> windowBounds,
      std::optional<platform::Rect> focusedFrame);

  // --- Visible text and header titles ---
  struct VisibleTextWalk {
    int64_t visited = 0;
    std::vector<std::string> pieces;
    std::set<std::string> seenKeys;
  };
  static void collectVisibleTexts(const platform::AXElement& element, int depth, VisibleTextWalk& walk,
                                  std::string_view windowTitle, std::string_view fieldKey,
                                  std::string_view selectionKey);
  static std::string codexHeaderTitle(platform::Rect windowFrame, const platform::AXElement& root,
                                      std::string_view windowTitle);
  static std::string codexHeaderTitleByHitTest(platform::Rect windowFrame,
                                               const platform::AXElement& application,
                                               std::string_view windowTitle);
  static std::string elementSummaryText(const platform::AXElement& element);
  static bool isCodexHeaderNoise(std::string_view text);
  // Reading order with a row tolerance: a before b.
  static bool readingOrderBefore(const platform::Rect& a, const platform::Rect& b, double tolerance);
  // A stable insertion sort by `readingOrderBefore`: the order is not a strict weak ordering (rows chain), so
  // it never goes to std::sort.
  template <typename Item, typename FrameOf>
  static void sortReadingOrder(std::vector<Item>& items, double tolerance, FrameOf frameOf) {
    for (size_t i = 1; i < items.size(); ++i) {
      size_t j = i;
      while (j > 0 && readingOrderBefore(frameOf(items[i]), frameOf(items[j - 1]), tolerance)) --j;
      if (j != i) {
        Item moving = std::move(items[i]);
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
        items.insert(items.begin() + static_cast<std::ptrdiff_t>(j), std::move(moving));
      }
    }
  }

  // --- Coding assistant sessions ---
  struct CodexStructuredMessage {
    std::string timestamp;
    std::string speaker;  // "用户" or "AI"
    std::string text;
    bool operator==(const CodexStructuredMessage&) const = default;
  };
  struct CodexSession {
    platform::Path session;
    std::vector<CodexStructuredMessage> messages;  // newest first
    int64_t tailBytes = 0;
  };
  static std::optional<std::string> codexSessionContext(std::string_view title,
                                                        const ConversationProfile& profile);
  static std::optional<CodexSession> loadStructuredCodexSession(
      int64_t maxMessages, const std::optional<std::string>& titleAnchor);
  static std::vector<platform::Path> recentCodexSessionFiles(size_t limit);
  static std::optional<std::string> codexSessionTailText(const platform::Path& file);
  static std::pair<std::vector<CodexStructuredMessage>, int64_t> readRecentCodexMessages(
      const platform::Path& file, int64_t maxMessages);
  static std::optional<CodexStructuredMessage> parseCodexSessionLine(std::string_view line,
                                                                     std::set<std::string>& seenKeys);
  static std::string cleanCodexUserText(std::string_view text);
  static bool isMeaningfulCodexMessage(std::string_view text, std::string_view role);

  // --- WeCom chat table ---
  struct WeComMessage {
    std::string sender;
    std::string text;
    platform::Rect frame;
    std::string role;
  };
  static std::optional<std::string> weComConversationContext(
      const platform::AXElement& window, const platform::AXElement& hitTestRoot, std::string_view fieldText,
      std::string_view selectedText, std::string_view windowTitle, const ConversationProfile& profile,
      std::optional<platform::Rect> windowBounds, std::optional<platform::Rect> focusedFrame);
  static std::string cleanAXText(std::string_view text);
  static std::string joinUniqueTexts(const std::vector<std::string>& texts);
  static bool isChatTimeLabel(std::string_view text);
  static bool isSenderNameText(std::string_view text);

  // --- Debug journal ---
  static void writeContextDebugLog(const InputContext& context);
};

// The window and toolbar labels that are never context (15 words; the visible-text filter adds "ok").
extern const std::vector<std::string_view> chromeWords;

// The normalisation of visible text and conversations: CR LF to LF, runs of tabs and spaces to one space,
// three or more line feeds to two, trimmed.
std::string normalizeContextText(std::string_view text);
// Replaces "\r\n" (and, with `loneCR`, then "\r") by "\n", runs of tabs and spaces by one space, trims; with
// `collapseBlankLines`, three or more line feeds become two before the trim.
std::string cleanContextText(std::string_view text, bool loneCR, bool collapseBlankLines);
// A Latin letter, a Han character or a digit somewhere in the text.
bool hasWordCharacter(std::string_view text);

// {"chars", "lines", "hash"} of the text normalised and cut to its last 3600 characters.
struct ContextTextSummary {
  int64_t chars = 0;
  int64_t lines = 0;
  std::string hash;
};
ContextTextSummary contextTextSummary(std::string_view text);

// The focused field's current text (normalised), or nullopt when there is no usable editable field; the
// edit observer's cheap look after a paste; nullopt for a password field. Each read is bounded by the
// collector's messaging time-out. Any thread.
std::optional<std::string> focusedValueSnapshot(const std::optional<std::string>& bundleIdentifier);

}  // namespace tavik
