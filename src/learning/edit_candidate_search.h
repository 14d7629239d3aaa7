// Edit candidate search: given the text the system pasted (A) and an `InputContext` read from the field
// afterwards, finds the piece of the context's text that is an edited version of A: similar enough to be the
// same message, different enough to be an edit. The edit observer, the WeCom post-send resolution and the
// paste verification use it.
//
// A returned candidate never has A's comparison key (`draftMergeCompareKey`), so it always differs from A in
// more than white space and punctuation. Lengths are user-perceived characters (grapheme clusters). Pure
// functions without state; they run on background serial queues. The work is bounded: candidates longer than
// max(3 × |A| + 120, 260) characters are skipped before any set arithmetic, and the window fallback (chat
// applications only, and only when the ordinary texts gave nothing) takes sources below 12001 characters and
// at most 700 windows of each.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "context/input_context.h"

namespace tavik {

// The candidate B, trimmed, or nullopt.
std::optional<std::string> findEditCandidate(const InputContext& context, std::string_view pastedText);

// `findEditCandidate` with its last answer remembered: the edit observer polls the field several times a
// second and mostly reads the text it read before, and the search is most of a poll's cost. The answer is
// reused only when every input the search reads is the same. Not thread-safe: one per serial queue.
class EditCandidateMemo {
 public:
  std::optional<std::string> find(const InputContext& context, std::string_view pastedText);

 private:
  struct Key {
    std::string pastedText, selectedText, textBeforeCursor, textAfterCursor, visibleText;
    bool chat = false;
    bool operator==(const Key&) const = default;
  };
  std::optional<Key> key_;
  std::optional<std::string> found_;
};

// The texts to try, in order: for the selection, the text near the cursor, the text before and after the
// caret and the visible text, each whole, then its lines and the sentences within them, then its sentence
// pieces. Normalised, at least 2 characters, without repeats.
std::vector<std::string> editCandidateTexts(const InputContext& context);

// Normalises one text (CRLF to LF, tab and space runs to one space, trimmed) and appends it to `list` when it
// has at least 2 characters and is not in `seen` yet.
void normalizeEditCandidate(std::string_view text, std::set<std::string>& seen,
                            std::vector<std::string>& list);

// The accepted text with the best score (the earlier one on ties), trimmed with its punctuation; nullopt when
// no text is accepted.
std::optional<std::string> bestEditCandidate(const std::vector<std::string>& texts, size_t maxLength,
                                             std::string_view pastedKey);

// WeChat, WeCom or a chat scene: where the window fallback may run.
bool isChatAppContext(const InputContext& context);

// Appends windows of the normalised text around the length of A (unnormalised, with repeats) to `list`.
void appendSlidingWindows(std::string_view text, std::string_view pastedText, std::vector<std::string>& list);

}  // namespace tavik
