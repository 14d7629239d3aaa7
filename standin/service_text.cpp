// The text task ("/api/v1/text/process") and the Quick Ask event stream ("/api/v1/text/stream"). Answers are
// deterministic so that tests can predict them: dictation gives back the source trimmed, translation and
// styles mark the source, Quick Ask answers with a fixed sentence around the question.
#include "base/text.h"
#include "standin/service_internal.h"

namespace tavik::standin {

using platform::ServiceReply;
using platform::ServiceRequest;

namespace {

// The timing the answer reports in its headers (and, for the stream, in its final answer).
constexpr int64_t kServerTotalMs = 42;
constexpr int64_t kServerPrepMs = 3;
constexpr int64_t kUpstreamWaitMs = 30;
constexpr int64_t kUpstreamReadMs = 6;
constexpr int64_t kPostprocessMs = 3;
constexpr const char* kRouteTier = "standin";
// A Quick Ask answer arrives in this many pieces.
constexpr size_t kAnswerPieces = 3;

struct Member {
  const char* key;
  bool (*typed)(const json::Json&);
};

bool isString(const json::Json& value) {
  return value.is_string();
}
bool isObject(const json::Json& value) {
  return value.is_object();
}
bool isContextList(const json::Json& value) {
  if (!value.is_array()) return false;
  for (const json::Json& item : value) {
    if (!item.is_object()) return false;
    for (const auto& [key, text] : item.items()) {
      if (!text.is_string()) return false;
    }
  }
  return true;
}

std::string stringMember(const json::Json& object, const char* key) {
  return json::getString(object, key).value_or("");
}

// Chinese text joins without a blank: Han characters, CJK punctuation and full-width forms.
bool isCJK(char32_t c) {
  return text::isHan(c) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFFEF);
}

json::Json searchDecision(const std::string& question) {
  return {{"status", "ok"},    {"needsSearch", false}, {"reason", "stand-in answers without searching"},
          {"confidence", 0.9}, {"question", question}, {"elapsedMs", 5}};
}

std::string quickAskAnswer(const std::string& question) {
  return "关于「" + question + "」：这是替身服务的回答。";
}

void addTimingHeaders(ServiceReply& reply) {
  reply.headers.set("x-tavik-text-server-total-ms", std::to_string(kServerTotalMs));
  reply.headers.set("x-tavik-text-server-prep-ms", std::to_string(kServerPrepMs));
  reply.headers.set("x-tavik-text-upstream-wait-ms", std::to_string(kUpstreamWaitMs));
  reply.headers.set("x-tavik-text-upstream-read-ms", std::to_string(kUpstreamReadMs));
  reply.headers.set("x-tavik-text-postprocess-ms", std::to_string(kPostprocessMs));
  reply.headers.set("x-tavik-text-route-tier", kRouteTier);
}

std::string sseEvent(const std::string& name, const json::Json& data) {
  return "event: " + name + "\ndata: " + json::encode(data) + "\n\n";
}

}  // namespace

std::optional<std::string> missingTextTaskMember(const json::Json& request) {
  static const Member required[] = {{"task", isString},
                                    {"profile", isString},
                                    {"postProcessMode", isString},
                                    {"context", isContextList},
                                    {"dictionaryTerms", isStringList},
                                    {"appContext", isObject},
                                    {"audioContext", isObject},
                                    {"modeMetadata", isObject},
                                    {"clientMetadata", isObject},
                                    {"inputBoxIdentifier", isString},
                                    {"contextSchemaVersion", isString}};
  for (const Member& member : required) {
    if (!request.contains(member.key) || !member.typed(request[member.key])) return member.key;
  }
  return std::nullopt;
}

json::Json answerTextTask(const json::Json& request) {
  std::string task = stringMember(request, "task");
  std::string source = text::trim(stringMember(request, "rawTranscript"));
  json::Json answer = json::Json::object();
  answer["strategy"] = "standin-" + task;
  answer["confidence"] = 1.0;

  if (task == "translate_english" || text::contains(task, "translat")) {
    std::string target = json::getString(request, "targetLanguage").value_or("en-US");
    std::string translated = "[" + target + "] " + source;
    answer["text"] = translated;
    answer["translatedText"] = translated;
    answer["cleanedSourceText"] = source;
  } else if (task == "style_transform" || text::startsWith(task, "style")) {
    std::string style = json::getString(request, "mode").value_or(stringMember(request, "profile"));
    answer["text"] = "[" + style + "] " + source;
    answer["cleanedSourceText"] = source;
  } else if (task == "draft_merge") {
    std::string draft = text::trim(stringMember(request, "existingDraft"));
    std::string added = text::trim(stringMember(request, "newText"));
    if (added.empty()) added = source;
    std::u32string left = text::toCodePoints(draft);
    std::u32string right = text::toCodePoints(added);
    bool tight = left.empty() || right.empty() || isCJK(left.back()) || isCJK(right.front());
    answer["text"] = draft + (tight ? "" : " ") + added;
  } else if (task == "quick_ask") {
    answer["text"] = quickAskAnswer(source);
    answer["quickAsk"] = {{"question", source},
                          {"searchDecision", searchDecision(source)},
                          {"webSearch",
                           {{"status", "skipped"},
                            {"reason", "not_needed"},
                            {"resultCount", 0},
                            {"results", json::Json::array()}}}};
  } else if (task == "feedback_analysis") {
    json::Json hint = json::getObject(request, "diffHint").value_or(json::Json::object());
    std::string oldSegment = text::trim(stringMember(hint, "oldSegment"));
    std::string newSegment = text::trim(stringMember(hint, "newSegment"));
    answer["text"] = stringMember(request, "userEditedOutput");
    answer["summary"] = "「" + oldSegment + "」被改为「" + newSegment + "」。";
    answer["likely_issue"] = newSegment.empty() ? "other" : "term_mismatch";
    answer["dictionary_terms"] = newSegment.empty() ? json::Json::array() : json::Json::array({newSegment});
    answer["strategy"] = newSegment.empty() ? "none" : "add_dictionary_term";
    answer["confidence"] = 0.8;
  } else {
    // Dictation, editing and anything else: the source, trimmed.
    answer["text"] = source;
    answer["cleanedSourceText"] = source;
  }
  return answer;
}

ServiceReply handleTextProcess(Service::State& state, const ServiceRequest& request,
                               std::unique_lock<std::mutex>& lock) {
  if (!state.authenticated(request)) return unauthorizedReply();
  lock.unlock();
  std::optional<json::Json> body = bodyObject(request);
  if (!body) return errorReply(400, "请求格式错误。");
  if (std::optional<std::string> missing = missingTextTaskMember(*body)) {
    return errorReply(400, "文本任务请求格式错误：" + *missing);
  }
  ServiceReply reply = jsonReply(200, answerTextTask(*body));
  addTimingHeaders(reply);
  return reply;
}

ServiceReply handleTextStream(Service::State& state, const ServiceRequest& request,
                              std::unique_lock<std::mutex>& lock) {
  if (!state.authenticated(request)) return unauthorizedReply();
  lock.unlock();
  std::optional<json::Json> body = bodyObject(request);
  if (!body) return errorReply(400, "请求格式错误。");
  if (std::optional<std::string> missing = missingTextTaskMember(*body)) {
    return errorReply(400, "文本任务请求格式错误：" + *missing);
  }
  StreamScript script;
  lock.lock();
  if (!state.streamScripts.empty()) {
    script = state.streamScripts.front();
    state.streamScripts.pop_front();
  }
  lock.unlock();
  std::string question = text::trim(stringMember(*body, "rawTranscript"));
  std::string answerText = script.answer.value_or(quickAskAnswer(question));

  ServiceReply reply = ServiceReply::make(200, "text/event-stream; charset=utf-8", "");
  reply.body.clear();
  reply.streamed = true;
  reply.headers.set("Cache-Control", "no-cache");
  double delay = script.pieceDelaySeconds;
  auto add = [&](const std::string& name, const json::Json& data) {
    reply.body.push_back({delay, sseEvent(name, data)});
  };
  add("status", {{"stage", "understanding"}, {"text", "正在理解问题"}});
  add("question", {{"question", question}, {"searchDecision", searchDecision(question)}});

  size_t total = text::graphemeCount(answerText);
  size_t pieceLength = (total + kAnswerPieces - 1) / kAnswerPieces;
  int deltas = 0;
  for (size_t start = 0; start < total; start += pieceLength) {
    if (script.errorMessage && deltas == script.errorAfterDeltas) break;
    add("delta", {{"stage", "answer"}, {"text", text::substringGraphemes(answerText, start, pieceLength)}});
    ++deltas;
  }
  if (script.errorMessage) {
    add("error", {{"error", *script.errorMessage}});
    return reply;
  }
  if (script.sendFinal) {
    json::Json final = answerTextTask(*body);
    final["text"] = answerText;
    final["quickAsk"] = {{"question", question}, {"searchDecision", searchDecision(question)}};
    final["timing"] = {{"serverTotalMs", kServerTotalMs},
                       {"routeTier", "quick-ask-stream"},
                       {"deltaCount", deltas},
                       {"finalReceived", true},
                       {"streamAnswerChars", total}};
    add("final", final);
  }
  return reply;
}

}  // namespace tavik::standin
