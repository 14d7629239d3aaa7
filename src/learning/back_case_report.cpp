#include "learning/back_case_report.h"

#include "base/base64.h"
#include "base/hash.h"
#include "base/text.h"
#include "cloud/cloud_client.h"
#include "core/account_session_store.h"
#include "core/data_store.h"
#include "core/developer_diagnostics_store.h"
#include "core/diagnostics.h"
#include "core/recording_file.h"
#include "core/uuid.h"
#include "platform/dispatch.h"
#include "platform/files.h"

namespace tavik {
namespace {

platform::DispatchQueue& preparationQueue() {
  static platform::DispatchQueue queue("com.dorvanthel.app.back-case", platform::QoS::utility);
  return queue;
}

void deliver(const TavikBackCaseReporter::Completion& completion, std::optional<platform::Error> error) {
  platform::DispatchQueue::main().async([completion, error = std::move(error)] { completion(error); });
}

}  // namespace

TavikBackCaseReporter::TavikBackCaseReporter(TavikDataStore& store, std::shared_ptr<TavikCloudClient> client,
                                             TavikAccountSessionStore& sessions,
                                             TavikDeveloperDiagnosticsStore& diagnostics)
    : store_(store), client_(std::move(client)), sessions_(sessions), diagnostics_(diagnostics) {}

platform::Error TavikBackCaseReporter::backCaseError(int code, std::string message) {
  return platform::Error{kBackCaseErrorDomain, code, std::move(message)};
}

void TavikBackCaseReporter::submitHistoryBackCase(const TavikHistoryEntry& entry, const std::string& note,
                                                  bool includeAudio, Completion completion) {
  const std::string prepared = clipMiddle(text::trim(note), kMaxBackCaseNoteCharacters);
  preparationQueue().async(
      [self = shared_from_this(), entry, prepared, includeAudio, completion = std::move(completion)] {
        self->buildBackCaseRequest(entry, prepared, includeAudio, completion);
      });
}

void TavikBackCaseReporter::buildBackCaseRequest(const TavikHistoryEntry& entry, const std::string& note,
                                                 bool includeAudio, Completion completion) {
  std::optional<std::string> audio;
  if (includeAudio) {
    if (!entry.audioPath || entry.audioPath->empty()) {
      deliver(completion, backCaseError(404, "这条记录没有可上传的录音。"));
      return;
    }
    // Only the turn's own recording of this home: the path comes from a record, and records come from the
    // account's answers and from files written elsewhere. Anything else (a file outside the recordings, a
    // link out of them, a FIFO, a folder, another turn's or another user's file) is no recording to upload.
    // The file checked is the file read: opened once, never followed or waited on.
    platform::Expected<platform::files::FileReader> recording =
        recordingFileWithin(recordingsFolder(), entry.id, *entry.audioPath);
    if (!recording) {
      deliver(completion, backCaseError(-2, "读取本次录音失败：" + recording.error().message));
      return;
    }
    // The size comes from the open file's attributes, so a recording over the limit is never loaded.
    platform::Expected<uint64_t> size = recording->size();
    if (!size) {
      deliver(completion, backCaseError(-2, "读取本次录音失败：" + size.error().message));
      return;
    }
    if (*size > kMaxBackCaseAudioBytes) {
      deliver(completion, backCaseError(413, "这条录音太大，先提交文本和日志。"));
      return;
    }
    platform::Expected<std::string> bytes = recording->read(0, static_cast<size_t>(*size));
    if (!bytes) {
      deliver(completion, backCaseError(-2, "读取本次录音失败：" + bytes.error().message));
      return;
    }
    audio = std::move(*bytes);
  }
  const bool audioAttached = audio.has_value();
  TavikBackCaseRequest request = makeRequest(entry, note, std::move(audio), backCaseDiagnosticsJSON(entry));
  std::optional<TavikAccountSession> session = sessions_.currentSession();
  client_->submitBackCase(
      request, session,
      [self = shared_from_this(), entry, note, audioAttached,
       completion](platform::Expected<BackCaseResponse> result) {
        if (std::optional<platform::Error> error = uploadOutcome(result)) {
          completion(std::move(error));
          return;
        }
        // Taken by the service: what is left to say is whether this machine kept it.
        self->recordSubmittedBackCase(
            entry, note, audioAttached, [completion](platform::Expected<void> kept) {
              if (!kept) {
                completion(
                    backCaseError(kBackCaseNotRecordedCode, "写入本机反馈文件失败：" + kept.error().message));
                return;
              }
              completion(std::nullopt);
            });
      });
}

std::optional<platform::Error> TavikBackCaseReporter::uploadOutcome(
    const platform::Expected<BackCaseResponse>& result) {
  if (!result) return result.error();
  // An error text is the service's word that something went wrong, even beside "ok" true: the report is
  // shown and kept as not taken (a second report is harmless, a false "已提交" is not).
  const std::string reason = text::trim(result->error.value_or(""));
  if (result->ok && reason.empty()) return std::nullopt;
  // A refusal the service gave no words for still says what happened, never "已提交".
  return backCaseError(kBackCaseRefusedCode, reason.empty() ? "服务没有接受这条反馈，请稍后再试。" : reason);
}

TavikBackCaseRequest TavikBackCaseReporter::makeRequest(const TavikHistoryEntry& entry,
                                                        const std::string& note,
                                                        std::optional<std::string> audioBytes,
                                                        std::string diagnosticsJSON) {
  TavikBackCaseRequest request;
  request.id = makeUUIDString();
  request.historyID = entry.id;
  request.createdAtMs = entry.createdAtMs;
  request.submittedAtMs = platform::Clock::nowMs();
  request.note = clipMiddle(note, kMaxBackCaseNoteCharacters);
  request.rawText = clipMiddle(entry.rawText, 3000);
  request.finalText = clipMiddle(entry.finalText, 5000);
  request.appName = clipMiddle(entry.appName, 120);
  request.bundleIdentifier = clipMiddle(entry.bundleIdentifier, 180);
  request.scene = clipMiddle(entry.scene, 80);
  request.inputBoxIdentifier = clipMiddle(entry.inputBoxIdentifier, 160);
  request.mode = clipMiddle(entry.mode, 60);
  request.status = clipMiddle(entry.status, 80);
  request.recordingMs = entry.recordingMs;
  request.stopToPasteMs = entry.stopToPasteMs;
  request.refineMs = entry.refineMs;
  request.totalMs = entry.totalMs;
  request.finalChars = entry.finalChars;
  if (audioBytes) {
    request.includeAudio = true;
    request.audioFilename = platform::Path(entry.audioPath.value_or("")).filename().string();
    request.audioMime = "audio/wav";
    request.audioBytes = static_cast<int64_t>(audioBytes->size());
    request.audioBase64 = base64Encode(*audioBytes);
  }
  request.diagnosticsJSON = std::move(diagnosticsJSON);
  return request;
}

std::string boundedDiagnosticsJSON(json::Json base, const std::vector<json::Json>& events, size_t limit) {
  base["events"] = events;
  std::string full = json::encode(base);
  if (text::graphemeCount(full) <= limit) return full;
  // Too long: keep the first events whole. The frame is measured with the largest count it may carry.
  base["events"] = json::Json::array();
  base["omittedEventCount"] = static_cast<int64_t>(events.size());
  size_t used = text::graphemeCount(json::encode(base));
  if (used > limit) {
    base["metrics"] = json::Json::object();
    used = text::graphemeCount(json::encode(base));
  }
  json::Json kept = json::Json::array();
  for (const json::Json& event : events) {
    const size_t cost = text::graphemeCount(json::encode(event)) + (kept.empty() ? 0 : 1);
    if (used + cost > limit) break;
    used += cost;
    kept.push_back(event);
  }
  base["omittedEventCount"] = static_cast<int64_t>(events.size() - kept.size());
  base["events"] = std::move(kept);
  return json::encode(base);
}

std::string TavikBackCaseReporter::backCaseDiagnosticsJSON(const TavikHistoryEntry& entry) {
  TavikTurnDiagnostics loaded = diagnostics_.queue().syncResult([&] { return diagnostics_.load(entry.id); });
  json::Json base = json::Json::object();
  base["historyID"] = entry.id;
  base["createdAtMs"] = entry.createdAtMs;
  base["app"] = entry.appName;
  base["scene"] = entry.scene;
  base["status"] = entry.status;
  base["recordingMs"] = entry.recordingMs;
  base["stopToPasteMs"] = entry.stopToPasteMs;
  base["refineMs"] = entry.refineMs;
  base["totalMs"] = entry.totalMs;
  base["metrics"] = anyValueMapToJSON(sanitizeDiagnosticValues(loaded.metrics));
  std::vector<json::Json> events;
  events.reserve(loaded.events.size());
  for (const AnyValue::Map& event : loaded.events)
    events.push_back(anyValueMapToJSON(sanitizeDiagnosticValues(event)));
  return boundedDiagnosticsJSON(std::move(base), events, kMaxBackCaseDiagnosticsCharacters);
}

void TavikBackCaseReporter::recordSubmittedBackCase(const TavikHistoryEntry& entry, const std::string& note,
                                                    bool audioAttached,
                                                    std::function<void(platform::Expected<void>)> kept) {
  TavikFeedbackEntry record;
  record.id = makeUUIDString();
  record.turnID = entry.id;
  record.createdAtMs = platform::Clock::nowMs();
  record.rawText = clipMiddle(entry.rawText, 2600);
  record.finalText = clipMiddle(entry.finalText, 3600);
  record.editedText = clipMiddle(note, 3600);
  if (audioAttached) record.audioPath = entry.audioPath;
  record.appName = entry.appName;
  record.scene = entry.scene;
  record.strategySuggestion = audioAttached ? "用户从历史记录提交了 bad case，并选择上传本次录音。"
                                            : "用户从历史记录提交了 bad case。";
  record.confidence = 1.0;
  record.status = "history-back-case-submitted";
  // Queued without waiting (a dictionary save may be ahead of it), into the profile signed in now.
  const std::optional<TavikAccountSession> session = sessions_.currentSession();
  store_.queueFeedbackLine(std::move(record), session, std::move(kept));
}

}  // namespace tavik
