#include "learning/edit_learning.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "base/hash.h"
#include "base/text.h"
#include "cloud/cloud_client.h"
#include "context/field_text.h"
#include "core/account_session_store.h"
#include "core/data_store.h"
#include "core/dictionary_term_hygiene.h"
#include "core/log.h"
#include "core/uuid.h"
#include "platform/dispatch.h"

namespace tavik {
namespace {

constexpr size_t kRawTextLimit = 2600;
constexpr size_t kTextLimit = 3600;
constexpr size_t kSegmentLimit = 120;
constexpr size_t kSegmentHead = 60;
constexpr size_t kSegmentTail = 57;
constexpr double kMinCharacterOverlap = 0.42;
// How much may be added to (or removed from) A when one text contains the other: 80 characters, or half of A
// for long texts.
constexpr size_t kLongPastedText = 160;
constexpr size_t kShortLengthChangeLimit = 80;
constexpr size_t kMinEchoKeyLength = 12;
constexpr double kMinEchoCoverage = 0.72;

const char* kNoAnalysisNote = "用户修改了 Tavik 输出，但本次没有可用的 Tavik 分析；仅记录样本，不加入词典。";

// The fields both learning records share; A and B trimmed.
TavikFeedbackEntry learningEntry(const ObservedEdit& edit, const std::string& pasted,
                                 const std::string& edited) {
  TavikFeedbackEntry entry;
  entry.id = makeUUIDString();
  entry.turnID = edit.turnID;
  entry.createdAtMs = platform::Clock::nowMs();
  entry.rawText = clipMiddle(edit.rawTranscript, kRawTextLimit);
  entry.finalText = clipMiddle(pasted, kTextLimit);
  entry.editedText = clipMiddle(edited, kTextLimit);
  entry.audioPath = edit.audioPath;
  entry.appName = edit.context.appName;
  entry.scene = edit.context.scene();
  auto [oldSegment, newSegment] = TavikEditLearning::learningSegments(pasted, edited);
  entry.oldSegment = oldSegment;
  entry.newSegment = newSegment;
  return entry;
}

std::string withServiceName(std::string note) {
  note = text::replaceAll(note, "大模型诊断", "Tavik 分析");
  return text::replaceAll(note, "大模型分析", "Tavik 分析");
}

std::set<std::string> distinctCharacters(std::string_view s) {
  std::vector<std::string> characters = text::graphemes(s);
  return {characters.begin(), characters.end()};
}

// A term whose cleaned form is valid and whose key B's key contains, ignoring case.
bool isContainedTerm(const std::string& term, const std::string& editedKey) {
  const std::string cleaned = cleanDictionaryTerm(term);
  if (!isValidDictionaryCandidate(cleaned)) return false;
  const std::string termKey = draftMergeCompareKey(cleaned);
  return !termKey.empty() && !editedKey.empty() && text::containsCaseInsensitive(editedKey, termKey);
}

std::string echoKey(std::string_view s) {
  return text::regexReplaceAll(text::lowercase(s), "[^a-z0-9\\p{Han}]", "");
}

}  // namespace

TavikEditLearning::TavikEditLearning(TavikDataStore& store, std::shared_ptr<TavikCloudClient> client,
                                     TavikAccountSessionStore& sessions)
    : store_(store), client_(std::move(client)), sessions_(sessions) {}

std::pair<std::string, std::string> TavikEditLearning::learningSegments(std::string_view oldText,
                                                                        std::string_view newText) {
  auto cap = [](const std::string& segment) {
    if (text::graphemeCount(segment) <= kSegmentLimit) return segment;
    return text::prefixGraphemes(segment, kSegmentHead) + "..." +
           text::suffixGraphemes(segment, kSegmentTail);
  };
  auto [oldSegment, newSegment] = TavikFeedbackAnalyzer::untrimmedChangedSegments(oldText, newText);
  return {cap(oldSegment), cap(newSegment)};
}

std::string TavikEditLearning::diagnoseEdit(std::string_view oldSegment, std::string_view newSegment,
                                            std::string_view rawTranscript) {
  if (!oldSegment.empty() && newSegment.empty()) {
    return "用户删除了 Tavik 输出中的片段，可能是后处理多写或 ASR 幻听。";
  }
  if (oldSegment.empty() && !newSegment.empty()) {
    return "用户在 Tavik 输出后追加了内容，可能是 ASR 漏听或用户补充。";
  }
  if (text::regexMatches(newSegment, "[A-Za-z0-9+.#_-]{2,}")) {
    return "用户修正了英文/产品/技术词，优先判断为专有词识别错误。";
  }
  const std::string_view numberSource = !oldSegment.empty() ? oldSegment : newSegment;
  if (text::regexMatches(numberSource, "\\d|[一二三四五六七八九十]+[点分个件]")) {
    return "用户修正了数字、时间或数量，优先判断为关键数值识别错误。";
  }
  if (text::contains(rawTranscript, "不对") || text::contains(rawTranscript, "说错") ||
      text::contains(rawTranscript, "改成")) {
    return "原始语音含自我纠错信号，判断为自我纠错处理不够稳定。";
  }
  return "用户修改了局部表达，判断为 ASR 或后处理在该片段上偏离用户意图。";
}

bool TavikEditLearning::isPlausibleEdit(const std::string& pasted, const std::string& edited) {
  const size_t pastedCount = text::graphemeCount(pasted);
  const size_t editedCount = text::graphemeCount(edited);
  if (text::contains(edited, pasted) || text::contains(pasted, edited)) {
    const size_t limit = pastedCount >= kLongPastedText ? pastedCount / 2 : kShortLengthChangeLimit;
    const size_t difference =
        pastedCount > editedCount ? pastedCount - editedCount : editedCount - pastedCount;
    return difference <= limit;
  }
  const std::set<std::string> a = distinctCharacters(pasted);
  const std::set<std::string> b = distinctCharacters(edited);
  size_t common = 0;
  for (const std::string& c : a) common += b.count(c);
  const size_t unionSize = a.size() + b.size() - common;
  return static_cast<double>(common) / static_cast<double>(std::max<size_t>(unionSize, 1)) >=
         kMinCharacterOverlap;
}

bool TavikEditLearning::isInsertionOnlyEdit(const std::string& pasted, const std::string& edited) {
  auto [oldSegment, newSegment] =
      TavikFeedbackAnalyzer::untrimmedChangedSegments(text::trim(pasted), text::trim(edited));
  return text::trim(oldSegment).empty() && !text::trim(newSegment).empty();
}

std::vector<std::string> TavikEditLearning::echoKeys(const std::vector<std::string>& terms) {
  std::vector<std::string> keys;
  std::unordered_set<std::string> seen;
  for (const std::string& term : terms) {
    std::string key = echoKey(term);
    if (text::graphemeCount(key) < 2 || !seen.insert(key).second) continue;
    keys.push_back(std::move(key));
  }
  return keys;
}

bool TavikEditLearning::recitesKeys(const std::string& text, const std::vector<std::string>& keys) {
  const std::string textKey = echoKey(text);
  const size_t textLength = text::graphemeCount(textKey);
  if (textLength < kMinEchoKeyLength || keys.size() < 3) return false;
  size_t matched = 0;
  size_t matchedLength = 0;
  for (const std::string& key : keys) {
    if (!text::contains(textKey, key)) continue;
    ++matched;
    matchedLength += text::graphemeCount(key);
  }
  const size_t needed = keys.size() == 3 ? 3 : 4;
  if (matched < needed) return false;
  return static_cast<double>(matchedLength) / static_cast<double>(std::max<size_t>(textLength, 1)) >=
         kMinEchoCoverage;
}

bool TavikEditLearning::recitesTerms(const std::string& text, const std::vector<std::string>& terms) {
  return recitesKeys(text, echoKeys(terms));
}

bool TavikEditLearning::isPersonalDictionaryEcho(const std::string& text,
                                                 const std::optional<std::vector<std::string>>& terms) {
  if (terms) return recitesTerms(text, *terms);
  auto dictionary = store_.currentDictionaryTerms();
  std::lock_guard guard(echoKeysLock_);
  // A key is the term's text through a regular expression: made once per content of the dictionary.
  if (dictionary != echoKeysSource_) {
    echoKeys_ = echoKeys(dictionary->texts);
    echoKeysSource_ = std::move(dictionary);
  }
  return recitesKeys(text, echoKeys_);
}

std::vector<std::string> TavikEditLearning::termsContainedIn(const std::vector<std::string>& terms,
                                                             const std::string& edited) {
  const std::string editedKey = draftMergeCompareKey(edited);
  std::vector<std::string> kept;
  for (const std::string& term : cleanCandidateTerms(terms)) {
    if (isContainedTerm(term, editedKey)) kept.push_back(term);
  }
  return kept;
}

void TavikEditLearning::appendAndUpload(const TavikFeedbackEntry& entry) {
  // Queued without waiting when asked from the main thread (a dictionary save may be ahead of it on the
  // queue), into the profile signed in now.
  const std::optional<TavikAccountSession> session = sessions_.currentSession();
  store_.queueFeedbackLine(entry, session);
  client_->uploadLearningItem(entry, session);
}

std::optional<std::string> TavikEditLearning::signedInAccount() {
  auto session = sessions_.currentSession();
  return session ? std::optional<std::string>(session->userID) : std::nullopt;
}

bool TavikEditLearning::isSignedInAccountOf(const ObservedEdit& edit) {
  if (signedInAccount() == edit.accountID) return true;
  debugLog("edit learning dropped: the account changed since the edit turn=" + edit.turnID.value_or("none"));
  return false;
}

std::optional<TavikLearningResult> TavikEditLearning::recordEditLearning(const ObservedEdit& edit,
                                                                         bool termsProposed) {
  if (!isSignedInAccountOf(edit)) return std::nullopt;
  const std::string pasted = text::trim(edit.pastedText);
  const std::string edited = text::trim(edit.editedText);
  if (text::graphemeCount(pasted) < 2 || text::graphemeCount(edited) < 2 || pasted == edited) {
    return std::nullopt;
  }
  if (!isPlausibleEdit(pasted, edited)) return std::nullopt;
  const std::string turnText = edit.turnID.value_or("none");
  if (isPersonalDictionaryEcho(edited)) {
    debugLog("edit learning ignored personal dictionary echo turn=" + turnText);
    return std::nullopt;
  }
  // The diagnosis reads the whole changed segments: the "..." of a segment capped for storage would pass for
  // a technical term.
  auto [fullOld, fullNew] = TavikFeedbackAnalyzer::untrimmedChangedSegments(pasted, edited);
  const bool insertionOnly = isInsertionOnlyEdit(pasted, edited);
  std::vector<std::string> terms;
  if (insertionOnly) {
    debugLog("edit learning treated as insertion-only turn=" + turnText);
  } else if (edit.analysis) {
    terms = termsContainedIn(edit.analysis->dictionaryTerms, edited);
  }
  const std::string diagnosis = diagnoseEdit(fullOld, fullNew, edit.rawTranscript);

  std::string note;
  if (edit.analysis) {
    const std::string summary = edit.analysis->summaryText();
    std::vector<std::string> parts{summary.empty() ? std::string("Tavik 已分析这次修改。")
                                                   : "Tavik 分析：" + summary};
    if (insertionOnly) parts.emplace_back("本次修改是纯新增内容，不作为 ASR 纠错加词。");
    if (!terms.empty()) parts.push_back("建议加入词典：" + text::join(terms, ", "));
    note = withServiceName(text::join(parts, "；"));
  } else {
    note = kNoAnalysisNote;
  }

  TavikFeedbackEntry entry = learningEntry(edit, pasted, edited);
  entry.strategySuggestion = note + " 触发：" + edit.trigger + "。原因：" + diagnosis;
  if (!edit.analysis) {
    entry.confidence = kEditLearningConfidenceWithoutAnalysis;
    entry.status = "captured-edit-feedback-no-llm";
  } else {
    entry.confidence = edit.analysis->confidence;
    entry.status =
        !terms.empty() && termsProposed ? "llm-suggested-dictionary-terms" : "llm-captured-feedback";
  }
  appendAndUpload(entry);
  return TavikLearningResult{"", "已记录这次修改。", entry.confidence};
}

std::vector<std::string> TavikEditLearning::suggestableTerms(const std::vector<std::string>& proposed,
                                                             const std::string& editedText) {
  // The published terms: the main thread does not wait behind a save queued on the store's queue.
  std::shared_ptr<const TavikDataStore::DictionaryTerms> dictionary = store_.currentDictionaryTerms();
  const std::vector<TavikDictionaryTerm>& existing = dictionary->terms;
  const std::string editedKey = draftMergeCompareKey(editedText);
  std::vector<std::string> kept;
  for (const std::string& term : cleanCandidateTerms(proposed)) {
    if (!isContainedTerm(term, editedKey)) continue;
    bool known = false;
    for (const TavikDictionaryTerm& entry : existing)
      known = known || text::equalsCaseInsensitive(entry.term, term);
    if (!known) kept.push_back(term);
  }
  if (kept.size() > kMaxCleanedCandidateTerms) kept.resize(kMaxCleanedCandidateTerms);
  return kept;
}

bool TavikEditLearning::canAddTerms() const {
  return sessions_.currentSession().has_value();
}

void TavikEditLearning::confirmLLMTerms(const std::vector<std::string>& proposed, const ObservedEdit& edit,
                                        Confirmed done) {
  store_.queue().async([this, proposed, edit, done = std::move(done)] {
    std::optional<TavikLearningResult> result = confirmLLMTermsOnQueue(proposed, edit);
    platform::DispatchQueue::main().async([done, result = std::move(result)] {
      if (done) done(result);
    });
  });
}

std::optional<TavikLearningResult> TavikEditLearning::confirmLLMTermsOnQueue(
    const std::vector<std::string>& proposed, const ObservedEdit& edit) {
  TAVIK_ASSERT_ON_QUEUE(store_.queue());
  if (!isSignedInAccountOf(edit)) return std::nullopt;
  std::vector<std::string> missing = store_.termsMissingFromDictionary(proposed);
  if (missing.empty()) return std::nullopt;
  const std::string pasted = text::trim(edit.pastedText);
  const std::string edited = text::trim(edit.editedText);
  const std::string editedKey = draftMergeCompareKey(edited);
  std::vector<std::string> kept;
  for (const std::string& term : missing) {
    if (isContainedTerm(term, editedKey)) kept.push_back(term);
  }
  if (kept.empty()) return std::nullopt;
  const TavikFeedbackAnalysis analysis = edit.analysis.value_or(TavikFeedbackAnalysis{});
  std::vector<std::string> reasonParts;
  if (!analysis.summary.empty()) reasonParts.push_back(analysis.summary);
  if (!analysis.likelyIssue.empty()) reasonParts.push_back("类型：" + analysis.likelyIssue);
  if (!analysis.strategy.empty()) reasonParts.push_back("策略：" + analysis.strategy);
  const std::string reason = text::join(reasonParts, "；");

  std::vector<std::string> added;
  std::vector<std::string> unsaved;
  std::string unsavedWhy;
  for (const std::string& term : kept) {
    if (!sessions_.currentSession()) {
      debugLog("dictionary add blocked unauthenticated source=llm-edit-confirmed");
      continue;
    }
    const std::string cleaned = cleanDictionaryTerm(term);
    if (!isValidDictionaryCandidate(cleaned)) continue;
    platform::Expected<TavikDictionaryTerm> stored =
        store_.upsertDictionaryTerm(cleaned, "llm-edit-confirmed", reason, edit.accountID);
    if (!stored) {
      unsaved.push_back(cleaned);
      unsavedWhy = stored.error().message;
      continue;
    }
    bool repeated = false;
    for (const std::string& text : added)
      repeated = repeated || text::equalsCaseInsensitive(text, stored->term);
    if (!repeated) added.push_back(stored->term);
  }
  // What did not reach the dictionary is said so, never counted as added.
  const std::string notAdded = unsaved.empty() ? ""
                                               : "没能加入词典：" + text::join(unsaved, ", ") +
                                                     "（词典没有保存：" + unsavedWhy + "）。";
  if (added.empty()) {
    if (unsaved.empty()) return std::nullopt;
    return TavikLearningResult{"", notAdded, analysis.confidence};
  }

  const std::string learned = text::join(added, ", ");
  TavikFeedbackEntry entry = learningEntry(edit, pasted, edited);
  entry.learnedTerm = learned;
  entry.strategySuggestion =
      withServiceName("Tavik 根据用户修改建议加入词典，用户已确认。" + analysis.summaryText() + " 触发：" +
                      edit.trigger + "。原因：" + reason);
  entry.confidence = analysis.confidence;
  entry.status = "llm-edit-dictionary-confirmed";
  appendAndUpload(entry);
  return TavikLearningResult{learned, "已加入词典：" + learned + (notAdded.empty() ? "" : " " + notAdded),
                             analysis.confidence};
}

}  // namespace tavik
