#include "app/context_probe.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "base/hash.h"
#include "base/text.h"
#include "cloud/context_payloads.h"
#include "platform/dispatch.h"

namespace tavik {

std::optional<size_t> probeFlagPosition(const std::vector<std::string>& arguments) {
  for (const char* flag : {kProbeContextFlag, kProbeRecordingContextFlag}) {
    auto found = std::find(arguments.begin(), arguments.end(), flag);
    if (found != arguments.end()) return static_cast<size_t>(found - arguments.begin());
  }
  return std::nullopt;
}

std::string probeConversationHash(const std::string& conversation) {
  if (conversation.empty()) return "";
  std::string text = text::replaceAll(conversation, "\r\n", "\n");
  text = text::regexReplaceAll(text, "[\\t ]+", " ");
  text = text::regexReplaceAll(text, "\\n{3,}", "\n\n");
  text = text::trim(text);
  if (text::graphemeCount(text) > 3600) text = text::suffixGraphemes(text, 3600);
  return contextTextHash(text);
}

json::Json contextProbeSummary(const InputContext& context, bool recordingMode, bool timedOut) {
  auto cloud = cloudContextPayload(context);
  bool appHasConversation = false;
  if (auto found = cloud.find("conversationContext"); found != cloud.end()) {
    const std::string* text = found->second.textValue();
    appHasConversation = text && !text->empty();
  }
  auto structured = structuredContextPayload(context);
  bool audioHasConversation = false;
  if (auto info = structured.find("appInfo"); info != structured.end()) {
    if (const AnyValue::Map* map = info->second.mapValue()) {
      if (auto found = map->find("conversation_context"); found != map->end()) {
        const std::string* text = found->second.textValue();
        audioHasConversation = text && !text->empty();
      }
    }
  }
  json::Json types = json::Json::array();
  for (const auto& item : flatContextPayload(context)) {
    auto type = item.find("type");
    types.push_back(type == item.end() ? std::string() : type->second);
  }
  json::Json summary = json::Json::object();
  summary["appContextHasConversationContext"] = appHasConversation;
  summary["appName"] = context.appName;
  summary["audioContextHasConversationContext"] = audioHasConversation;
  summary["bundleIdentifier"] = context.bundleIdentifier;
  summary["contextChars"] = context.contextCharacterCount();
  summary["conversationContextChars"] = text::graphemeCount(context.conversationContext);
  summary["conversationContextHash"] = probeConversationHash(context.conversationContext);
  summary["hasConversationContext"] = !context.conversationContext.empty();
  summary["recordingMode"] = recordingMode;
  summary["scene"] = context.scene();
  summary["source"] = context.source;
  summary["textBeforeCursorChars"] = text::graphemeCount(context.textBeforeCursor);
  summary["timedOut"] = timedOut;
  summary["visibleTextChars"] = text::graphemeCount(context.visibleText);
  summary["workerContextTypes"] = std::move(types);
  return summary;
}

ContextProbeResult runContextProbe(const std::vector<std::string>& arguments, size_t flagPosition,
                                   ContextProbeCollector collector) {
  std::string target = flagPosition + 1 < arguments.size() ? arguments[flagPosition + 1] : "";
  bool recordingMode =
      std::find(arguments.begin(), arguments.end(), kProbeRecordingContextFlag) != arguments.end();
  // The holder outlives an abandoned worker: it is shared with it.
  struct Holder {
    std::mutex mutex;
    std::optional<InputContext> context;
  };
  auto holder = std::make_shared<Holder>();
  platform::Semaphore done(0);
  // A worker still running after a time-out is abandoned; its queue lives as long as the process.
  static platform::DispatchQueue worker("com.dorvanthel.app.context-probe", platform::QoS::userInitiated);
  worker.async([holder, done, collector, target, recordingMode]() mutable {
    std::optional<InputContext> context;
    if (collector) context = collector(target, recordingMode && !target.empty());
    {
      std::lock_guard lock(holder->mutex);
      holder->context = context.value_or(InputContext::empty());
    }
    done.signal();
  });
  bool timedOut = !done.wait(kContextProbeTimeout);
  InputContext context = InputContext::empty();
  if (!timedOut) {
    std::lock_guard lock(holder->mutex);
    if (holder->context) context = *holder->context;
  }
  std::string text = json::encodePretty(contextProbeSummary(context, recordingMode, timedOut));
  if (!text::isValidUTF8(text)) text = "{}";
  return {text + "\n", context.conversationContext.empty() ? 2 : 0, timedOut};
}

}  // namespace tavik
