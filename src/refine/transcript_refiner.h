// `TranscriptRefiner`: the long-lived component that turns a finished transcript into the text the system
// delivers, by a text task that the service's language model runs: the dictation refinement (`refine`), the
// streamed Quick Ask with its one non-streamed fallback, and the draft merge behind the explicit edit
// (`mergeDraft`). Also the steps every text task shares: the request assembly with its source language and
// dictionary context terms, and the handling of the service's answer with its turn metrics.
//
// Reports. Every mark and value goes through `onMark` / `onValue` (skipped while unset) together with the
// turn it was made for: the `TurnTag` the caller passed when it started the work. The application records a
// report only while that turn is still its current one, so an answer that comes back after a cancel or after
// a newer turn has started never lands in the newer turn's metrics.
//
// Quick Ask generation. `quickAskStreamGeneration` numbers the newest Quick Ask stream; a new stream, a
// cancelled Quick Ask recording and a cancelled Quick Ask answer each add one (under its lock). Every
// callback of a stream and of its fallback compares its own number once, at its start, and drops itself when
// it is no longer current: events, the stream's result, the fallback's question and its result.
//
// Collaborators (`Services`): the cloud client, the signed-in session and the profile's dictionary terms;
// by default the process-wide client, session store and data store. The session and the terms are read
// synchronously on their stores' queues.
//
// Thread: main thread (the cloud client delivers on the main queue). The generation is also safe to read and
// bump from any thread. Pending requests hold the refiner weakly, except the fallback's completion, which
// holds it strongly. Failures never escape: a failed text task becomes a result with a failure provider.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/cloud_client.h"
#include "context/input_context.h"
#include "core/account_session.h"
#include "core/any_value.h"
#include "core/data_store.h"
#include "core/dictionary_term.h"
#include "platform/error.h"
#include "platform/net/url.h"

namespace tavik {

// The turn a piece of refinement work belongs to: the application's session identifier of that turn.
using TurnTag = std::string;

inline constexpr const char* kTextTaskContextSchemaVersion = "tavik-cloud-v1";

// The parameters of a refinement. Only the standard profile exists.
struct RefineProfile {
  std::string id;
  double remoteTimeout = 60;  // seconds
  int64_t maxTokens = 620;
  bool includeContext = true;
  std::string structureMode;  // sent as "postProcessMode"
  std::string styleMode;
  bool protectKeyTerms = true;
  bool allowWorker = true;  // false keeps `refine` local

  // "context-policy-v7-quorbane-structured", 60 s, 620, context, "balanced", "verbatim-contextual", true,
  // true.
  static RefineProfile standard();
};

class TranscriptRefiner : public std::enable_shared_from_this<TranscriptRefiner> {
 public:
  // What every refinement path delivers.
  struct Result {
    std::string text;
    std::string provider;
    std::string profileID;
    std::optional<std::string> displayQuestion;
    std::vector<QuickAskSearchResult> quickAskSources;
    // Set only for a Quick Ask answer that was cut: the stream ended without its final answer and asking
    // again without streaming failed too. This says what cut it (the service's message, the transport
    // error), and `text` is what streamed before, led by a line saying so (`quickAskCutAnswerText`).
    std::optional<std::string> cutReason = std::nullopt;
    // Set when the text task gave no text of its own: the service failed (the transport error, the status)
    // or answered with nothing usable (a 2xx body holding only its error). `text` is then what stands in for
    // the answer (the cleaned transcript of a translation or a style), or empty; `provider` names no
    // provider that did not answer.
    std::optional<std::string> failure = std::nullopt;
    // The text task was refused for the session (`isSessionRefusal`: the service's 401, or none to send it
    // with): what the person needs is the sign-in, not another try.
    bool refusedForSession = false;
    bool operator==(const Result&) const = default;
  };
  using Completion = std::function<void(Result)>;

  // The outcome of the shared answer handling: the answer's text, question and sources, or the error.
  struct TextTaskAnswer {
    std::string text;
    std::optional<std::string> question;
    std::vector<QuickAskSearchResult> sources;
    // Set when the answer is no use to the task (`TextTaskResponse::unusableReason`): why.
    std::optional<std::string> failure;
  };
  using TextTaskOutcome = platform::Expected<TextTaskAnswer>;
  using OutcomeHandler = std::function<void(TextTaskOutcome)>;
  using QuestionCallback = std::function<void(const std::string&)>;

  struct Services {
    std::shared_ptr<TavikCloudClient> client;
    std::function<std::optional<TavikAccountSession>()> currentSession;
    // The profile's terms, most recently updated first (`TavikDataStore::dictionaryTerms`): one shared object
    // per content, so what the refiner derives from one is kept while the same one comes back.
    std::function<std::shared_ptr<const TavikDataStore::DictionaryTerms>()> sortedDictionaryTerms;
    // The shared client, session store and data store.
    static Services shared();
  };

  // What a text-task request is made of; the assembly adds the context, the terms and the metadata.
  struct RequestParts {
    std::string task;
    std::string rawText;
    std::optional<std::string> existingDraft;
    std::optional<std::string> newText;
    std::optional<std::string> mode;
    // The target language; the source language when absent.
    std::optional<std::string> targetLanguage;
    std::optional<int64_t> recordingMs;
  };

  static std::shared_ptr<TranscriptRefiner> create(Services services = Services::shared());
  explicit TranscriptRefiner(Services services);

  // The text-task address on the service host; kept for reference, requests go through the client.
  const platform::URL workerURL;

  std::function<void(const TurnTag& turn, const std::string& name)> onMark;
  std::function<void(const TurnTag& turn, const std::string& key, const AnyValue& value)> onValue;
  // The account `turn` started in (the turn controller installs it from its host; none for a turn no longer
  // current). Every request of a turn goes with that account's session, or with none once it is no longer the
  // one signed in (`sessionOfAccount`), and is then refused for its session as one made signed out. Unset:
  // the session signed in (the refiner on its own, with no turns). Main thread.
  std::function<std::optional<TavikAccountSession>(const TurnTag& turn)> turnAccount;

  // --- Quick Ask generation ---
  int64_t quickAskStreamGeneration() const;
  // Adds one and returns the new number.
  int64_t advanceQuickAskStreamGeneration();
  bool isCurrentQuickAskGeneration(int64_t generation) const;

  // --- Dictation refinement ---
  void refine(const TurnTag& turn, std::string_view text, const InputContext& context,
              const RefineProfile& profile, std::optional<int64_t> recordingMs, Completion completion);
  // The one reading of a dictation's (or an edit's) text-task answer, whoever ran the task (the client, or the
  // relay's service inside its finish): its text, else no text with why.
  static Result dictationResult(const TextTaskOutcome& outcome, const std::string& profileID);

  // --- Draft merge and explicit edit ---
  void mergeDraft(const TurnTag& turn, std::string_view existingDraft, std::string_view newText,
                  std::string_view rawTranscript, const InputContext& context, const RefineProfile& profile,
                  const std::optional<std::string>& mode, Completion completion);

  // --- Quick Ask ---
  // Starts the stream of a cleaned, non-empty question with generation `generation` (already advanced by
  // the caller). The completion is never called once the generation is stale.
  void streamQuickAsk(const TurnTag& turn, int64_t generation, const std::string& question,
                      const InputContext& context, const RefineProfile& profile,
                      std::optional<int64_t> recordingMs, Completion completion);
  // The stream's event handler: each current event becomes a preview value.
  std::function<void(QuickAskStreamEvent)> quickAskStreamEventClosure(const TurnTag& turn,
                                                                      int64_t generation);
  // The fallback's question callback: "quickAskDisplayQuestion" while the generation is current.
  QuestionCallback quickAskDisplayQuestionClosure(const TurnTag& turn, int64_t generation);

  // --- Shared steps ---
  // Assembles the request; reports "onboardingPracticeContextIncluded", "llmCleanupModelClientSetting" and
  // "dictionaryContextTerms" when `reportValues` is set.
  TextTaskRequest buildTextTaskRequest(const TurnTag& turn, const RequestParts& parts,
                                       const InputContext& context, const RefineProfile& profile,
                                       bool reportValues = true);
  std::vector<std::string> dictionaryContextTerms() const;
  static std::vector<std::string> dictionaryContextTerms(const std::vector<TavikDictionaryTerm>& terms);
  // The scalars U+4E00 to U+9FFF, and the ASCII letters, in order.
  static std::u32string hanCharacters(std::string_view text);
  static std::u32string asciiLetters(std::string_view text);
  // "zh-CN" when the ASCII letters are at most twice the Han characters, else "en-US".
  static std::string sourceLanguage(std::string_view text);
  // Up to five distinct sources of a web search: context sources first, then results.
  static std::vector<QuickAskSearchResult> quickAskSources(
      const std::optional<QuickAskWebSearchResponse>& search);

  // Sends a text task with the turn's session (`sessionFor`); the answer goes through `handleTextTaskResult`.
  void sendTextTask(const TurnTag& turn, const TextTaskRequest& request, double timeout,
                    QuestionCallback question, OutcomeHandler handler);
  // The shared answer handling (marks, values, worker failures, the outcome).
  static void handleTextTaskResult(const platform::Expected<TextTaskResponse>& result,
                                   const std::weak_ptr<TranscriptRefiner>& refiner, const TurnTag& turn,
                                   const QuestionCallback& question, const std::string& task,
                                   const OutcomeHandler& handler);
  // "text_task_request_failed" {session, task, domain, code, message}: why the turn's text task failed.
  static void recordTextTaskFailure(const TurnTag& turn, const std::string& task,
                                    const platform::Error& error);

  // Reports, skipped while the callback is unset.
  void mark(const TurnTag& turn, const std::string& name) const;
  void value(const TurnTag& turn, const std::string& key, const AnyValue& value) const;

  const Services& services() const { return services_; }

 private:
  struct StreamContext;
  // The session a request of `turn` is sent with: the one place the refiner's requests take theirs.
  std::optional<TavikAccountSession> sessionFor(const TurnTag& turn) const;
  // Reports of an answer: timing and Quick Ask parts (`streamKeys` picks the stream's timing set).
  void reportAnswer(const TurnTag& turn, const TextTaskResponse& response, bool streamKeys) const;
  // The primary account's debug trace values ("llmDebugTracePresent" false without a trace).
  void reportDebugTrace(const TurnTag& turn, const TextTaskResponse& response) const;
  // The answer's text: "text" as sent for dictation, else the first of the three texts present, trimmed
  // (untrimmed for the draft merge, whose answer is the user's own text rewritten).
  static std::string answerText(const TextTaskResponse& response, const std::string& task);
  static void handleQuickAskStreamResult(const platform::Expected<TextTaskResponse>& result,
                                         const std::shared_ptr<StreamContext>& stream);
  static void finishQuickAskStream(TextTaskOutcome outcome, const std::shared_ptr<StreamContext>& stream);
  static void completeQuickAskStream(TextTaskOutcome outcome,
                                     const std::shared_ptr<TranscriptRefiner>& refiner,
                                     const std::shared_ptr<StreamContext>& stream);

  Services services_;
  // The context terms of the last dictionary read, kept while the store hands back the same terms.
  mutable std::mutex dictionaryContextLock_;
  mutable std::shared_ptr<const TavikDataStore::DictionaryTerms> dictionaryContextSource_;
  mutable std::vector<std::string> dictionaryContextTerms_;
  mutable std::mutex quickAskStreamGenerationLock_;
  int64_t quickAskStreamGeneration_ = 0;
};

// The text of a Quick Ask answer whose stream was cut: the line "回答不完整：" with the reason (without its
// closing full stop) and "。以下是中断前收到的部分。", a blank line, then the part received, trimmed. The
// note comes first so that the panel's first lines and the history's preview say it.
std::string quickAskCutAnswerText(std::string_view partial, std::string_view reason);

// The profile identifier of a Quick Ask result and of a draft merge.
std::string quickAskProfileID(const RefineProfile& profile);
std::string draftMergeProfileID(const RefineProfile& profile);

}  // namespace tavik
