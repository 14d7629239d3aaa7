// `InputContext`: what is known about the focused input of the frontmost application at one moment (the
// application, window, focused element, the text around the caret, the visible text and conversation, the
// browser tab, and where the field and the caret lie on screen), and every classification derived from it.
//
// A plain value: copied on assignment, no identity, no persistence of its own. The context collector fills
// it; the turn orchestration, request builders, refiner, history, paste verification and edit observer read
// it. Every classification is a pure function of one record: it reads no system state, takes no lock and may
// run on any thread. Nothing here fails: an unreadable part is an empty string, an absent frame or an absent
// reason.
//
// Conventions of the classifications: lower-casing is Unicode lower-casing of the whole string, *contains* is
// a case-sensitive substring test on the lower-cased text, trimming removes white space and line breaks at
// both ends, and character counts are grapheme clusters.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/accessibility.h"
#include "platform/screen.h"

namespace tavik {

struct InputContext {
  std::string appName;           // localised name of the application that owns the focused element
  std::string bundleIdentifier;  // that application's bundle identifier
  std::string windowTitle;       // title of the focused (or main) window
  std::string focusedRole;       // Accessibility role of the focused element ("AXTextArea")
  std::string focusedTitle;      // title of the focused element
  bool focusedValueSettable = false;
  // The focused element itself (two untitled text areas of one window share every description above); none
  // when the record was not read from the element.
  std::optional<platform::AXElement> focusedElement;
  std::string selectedText;
  // Where the selection stood in the focused element's value (UTF-16 units), when it could be read.
  std::optional<platform::TextRange> selectedRange;
  // A selection in a field that does not say where it stands (no "AXSelectedTextRange"), as read: its text and
  // the field's whole value, untrimmed and uncut (the value none when unread), all the write check has to
  // confirm it by. None for a caret, for a field that gives its range and for a password field.
  struct UnplacedSelection {
    std::string text;
    std::optional<std::string> value;
    bool operator==(const UnplacedSelection&) const = default;
  };
  std::optional<UnplacedSelection> unplacedSelection;
  std::string textBeforeCursor;
  std::string textAfterCursor;
  std::string visibleText;  // text visible in the window around the field
  std::string
      conversationContext;  // the visible conversation as one block (chat and coding-assistant windows)
  std::string browserURL;   // URL of the active browser tab
  std::string browserTitle;
  bool browserEditableFocused = false;  // the browser tab reports an editable focused element
  std::string source = "none";  // how the record was obtained ("accessibility", "frontmost-app-fast", ...)
  std::optional<platform::Rect>
      focusedFrame;  // the focused element's screen frame (its window's when it gives none)
  std::optional<platform::Rect> caretFrame;  // the caret's screen frame as the focused element reports it

  bool operator==(const InputContext&) const = default;

  // The empty context: every string empty, both flags false, source "none", no frames.
  static InputContext empty() { return InputContext(); }

  // One of "email", "work-chat", "chat", "browser", "ai-chat", "developer", "general".
  std::string scene() const;
  // "web_browser", "ai_assistant", "email_client", "messaging", "developer_tool" or "native_app".
  std::string appType() const;
  // "email_body", "chat_input", "text_area", "text_field", "developer_input" or "unknown_input".
  std::string inputAreaType() const;
  // "direct_chat_reply", "ai_prompt", "email_body", "technical_note" or "dictation_text".
  std::string outputStyle() const;
  // A stable identifier of the input box (the same for repeated visits to one field), at most 420 characters.
  std::string inputBoxIdentifier() const;
  // Text before the caret, selection and text after it, trimmed, joined by one space, at most 2400
  // characters.
  std::string nearCursorText() const;
  // Why the focused element counts as a place to paste into; nullopt when it does not (always for the
  // application's own non-text elements).
  std::optional<std::string> pasteTargetReason() const;

  bool isClaudeChatTarget() const;
  bool isCodexChatTarget() const;
  // An online document editor whose editing surface the browser does not report as editable.
  bool isKnownEditableWebApp() const;
  // A rich editor or composer exposed as a web area or group, recognised by the words it shows.
  bool hasEditingSurfaceHint() const;
  bool hasNonChatPasteEvidence() const;
  bool hasEditableFocus() const;
  bool isAIChatTarget() const;
  bool isChatTarget() const;
  // Any descriptive text at all (the bundle identifier and source do not count).
  bool hasAnyText() const;
  // Characters of the selection, the text around the caret, visible text, conversation, window title and tab.
  size_t contextCharacterCount() const;

  // Completes a freshly read paste context (the receiver) from an earlier one: the conversation, visible
  // text, browser URL and title and window title when the receiver's are blank, the frames when absent, and
  // the source when the receiver's is "none". Every other field is the receiver's.
  InputContext fillingGaps(const InputContext& earlier) const;
  // Whether Return in this field commits (sends) its text rather than breaking the line.
  bool returnCommits() const;
};

// The cue lists the classifications search for (lower-case).
extern const std::vector<std::string_view> claudeComposerCues;
extern const std::vector<std::string_view> knownEditableWebAppHosts;
extern const std::vector<std::string_view> editingSurfaceCues;
extern const std::vector<std::vector<std::string_view>> editingSurfaceCueGroups;

// The browsers the classifications know, by bundle identifier (lower-case): Chrome, Arc
// ("company.thebrowser.Browser"), Safari and Safari's Technology Preview.
extern const std::vector<std::string_view> knownBrowserBundles;

// Whether a bundle identifier (any case) is one of `knownBrowserBundles`, or one of them followed by "." and
// more (Chrome's beta, dev and canary channels and the web apps it installs). Matched by identifier rather
// than by a word in it: "arc" never occurs in Arc's own identifier and does occur in unrelated ones
// ("search", "archive").
bool isKnownBrowserBundle(std::string_view bundleIdentifier);

// One section of context text for a text-task request: {"type": ..., "text": ...}.
using ContextSectionItem = std::map<std::string, std::string>;

// Trims the text; appends nothing when it is empty, else {"type": type, "text": truncateMiddle(trimmed,
// limit)} with the limit 2600 for "visible_window_text", "full_field_content" and "conversation_context" and
// 900 otherwise.
void contextSectionItems(std::string_view type, std::string_view sectionText,
                         std::vector<ContextSectionItem>& items);

}  // namespace tavik
