// Edit learning: turns one observed user edit of a pasted result into a learning record in the profile's
// feedback.jsonl (uploaded to the account), decides which dictionary terms of the service's analysis to
// propose, and adds them, with a second record, only after the user confirmed them on the card.
//
// The store side of the learning (`recordEditLearning`, `suggestableTerms`, `confirmLLMTerms`) works on the
// data store's files, synchronously on its queue, and reads the session from the session store; the pure
// helpers (`learningSegments`, `diagnoseEdit`, `isPersonalDictionaryEcho`) may run anywhere. Callers are on
// the main thread. Nothing fails loudly: implausible edits, echoes of the dictionary and confirmations that
// add nothing answer nullopt; write and upload failures stay with the store and the client.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/input_context.h"
#include "core/data_store.h"
#include "core/feedback_entry.h"
#include "learning/feedback_analyzer.h"

namespace tavik {

class TavikCloudClient;
class TavikDataStore;
class TavikAccountSessionStore;

inline constexpr double kEditLearningConfidenceWithoutAnalysis = 0.46;
// A card is only offered for an analysis at least this sure of itself.
inline constexpr double kTermSuggestionMinConfidence = 0.68;

struct TavikLearningResult {
  std::string learnedTerm;
  std::string message;
  double confidence = 0;
};

// One observed edit as the observer hands it over: the texts, where it happened and the analysis (if any).
struct ObservedEdit {
  std::string rawTranscript;
  std::string pastedText;  // A
  std::string editedText;  // B
  InputContext context;
  std::optional<std::string> turnID;
  std::optional<std::string> audioPath;
  std::string trigger;
  std::optional<TavikFeedbackAnalysis> analysis;
  // The account signed in when the pasted turn's observation began (its user id; none while signed out).
  std::optional<std::string> accountID;
};

class TavikEditLearning {
 public:
  TavikEditLearning(TavikDataStore& store, std::shared_ptr<TavikCloudClient> client,
                    TavikAccountSessionStore& sessions);

  // The user id of the account signed in now; none while signed out. An observation keeps it from its start.
  std::optional<std::string> signedInAccount();
  // Whether the account `edit` was observed under is still the one signed in. An edit, its analysis and the
  // terms it proposes belong to the account that pasted the text: after a sign-out or a switch (the analysis
  // may answer seconds later, the card may be clicked minutes later) they would land in another profile and
  // be uploaded to another account, so they are dropped, with a plain-log line.
  bool isSignedInAccountOf(const ObservedEdit& edit);

  // Writes and uploads the edit record; nullopt when nothing was written (too short, identical, implausible,
  // an echo of the dictionary, another account signed in since). `termsProposed` says whether the caller shows the term card for this edit:
  // only then is the record marked "llm-suggested-dictionary-terms", so the status never claims a suggestion
  // the user did not see.
  std::optional<TavikLearningResult> recordEditLearning(const ObservedEdit& edit, bool termsProposed);
  // The proposed terms the edited text really contains and the dictionary does not hold yet (at most 8).
  std::vector<std::string> suggestableTerms(const std::vector<std::string>& proposed,
                                            const std::string& editedText);
  // Whether terms can be added now: a signed-in account's dictionary takes them, a signed-out user has none.
  bool canAddTerms() const;
  // After the user's click: adds the terms still missing and contained in B, records the confirmation (nothing
  // once another account is signed in). Terms whose save failed are not added: the message says so, and a
  // result with an empty `learnedTerm` means none was (no record is written then). The work runs on the
  // store's queue without the caller waiting (each add rewrites the whole dictionary); `done` runs on the
  // main queue with the result. The caller keeps this object until then (`done` may hold it).
  using Confirmed = std::function<void(const std::optional<TavikLearningResult>&)>;
  void confirmLLMTerms(const std::vector<std::string>& proposed, const ObservedEdit& edit, Confirmed done);
  // Whether B only recites the personal dictionary (`terms` absent: the profile's dictionary).
  bool isPersonalDictionaryEcho(const std::string& text,
                                const std::optional<std::vector<std::string>>& terms = std::nullopt);

  // The changed segments for storage: each of 121 characters or more cut to 60 + "..." + 57.
  static std::pair<std::string, std::string> learningSegments(std::string_view oldText,
                                                              std::string_view newText);
  // One sentence naming the likely cause, from the (uncapped, untrimmed) segments and the raw transcript.
  static std::string diagnoseEdit(std::string_view oldSegment, std::string_view newSegment,
                                  std::string_view rawTranscript);
  // The echo test against an explicit list of terms (pure).
  static bool recitesTerms(const std::string& text, const std::vector<std::string>& terms);
  // Whether an edit is plausible as a correction of A (the trimmed texts).
  static bool isPlausibleEdit(const std::string& pasted, const std::string& edited);
  // Whether B only adds to A (nothing of A changed): new content, never a correction to learn terms from.
  static bool isInsertionOnlyEdit(const std::string& pasted, const std::string& edited);

 private:
  // `confirmLLMTerms`' work, on the store's queue.
  std::optional<TavikLearningResult> confirmLLMTermsOnQueue(const std::vector<std::string>& proposed,
                                                            const ObservedEdit& edit);
  // The analysis terms that survive the hygiene and are contained in B (ignoring case).
  static std::vector<std::string> termsContainedIn(const std::vector<std::string>& terms,
                                                   const std::string& edited);
  void appendAndUpload(const TavikFeedbackEntry& entry);
  // The echo keys of `terms`: each of at least 2 characters, once, in order.
  static std::vector<std::string> echoKeys(const std::vector<std::string>& terms);
  static bool recitesKeys(const std::string& text, const std::vector<std::string>& keys);

  TavikDataStore& store_;
  // The echo keys of the last dictionary read, kept while the store hands back the same terms.
  std::mutex echoKeysLock_;
  std::shared_ptr<const TavikDataStore::DictionaryTerms> echoKeysSource_;
  std::vector<std::string> echoKeys_;
  std::shared_ptr<TavikCloudClient> client_;
  TavikAccountSessionStore& sessions_;
};

}  // namespace tavik
