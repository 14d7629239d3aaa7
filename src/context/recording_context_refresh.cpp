#include "context/recording_context_refresh.h"

#include <cmath>

#include "base/hash.h"
#include "base/text.h"
#include "context/context_collector.h"
#include "core/turn_metrics.h"
#include "platform/applications.h"
#include "platform/dispatch.h"

namespace tavik {

namespace {

int64_t count(std::string_view text) {
  return static_cast<int64_t>(text::graphemeCount(text));
}

std::string truncatedInteger(double value) {
  return std::to_string(static_cast<int64_t>(std::trunc(value)));
}

}  // namespace

RecordingContextRefresh::~RecordingContextRefresh() {
  cancelRecordingContextRefreshes();
}

std::string RecordingContextRefresh::refreshLabel(size_t index) {
  return index == 0 ? "recording-initial" : "recording-refresh-" + std::to_string(index);
}

std::string RecordingContextRefresh::frameText(const platform::Rect& frame) {
  return truncatedInteger(frame.x) + "," + truncatedInteger(frame.y) + "," + truncatedInteger(frame.width) +
         "x" + truncatedInteger(frame.height);
}

std::string RecordingContextRefresh::conversationHashText(std::string_view conversation) {
  std::string normalized = normalizeContextText(conversation);
  if (text::graphemeCount(normalized) > 3600) normalized = text::suffixGraphemes(normalized, 3600);
  return normalized;
}

void RecordingContextRefresh::updateRecordingContextSnapshot(TurnMetrics* metrics,
                                                             const InputContext& context) {
  if (!metrics) return;
  metrics->setValue("contextApp", context.appName);
  metrics->setValue("contextScene", context.scene());
  metrics->setValue("contextSource", context.source);
  metrics->setValue("contextChars", static_cast<int64_t>(context.contextCharacterCount()));
  metrics->setValue("conversationContextChars", count(context.conversationContext));
  if (!context.conversationContext.empty()) {
    metrics->setValue("conversationContextHash",
                      contextTextHash(conversationHashText(context.conversationContext)));
  }
  metrics->setValue("textBeforeCursorChars", count(context.textBeforeCursor));
  metrics->setValue("textAfterCursorChars", count(context.textAfterCursor));
  metrics->setValue("selectedTextChars", count(context.selectedText));
  metrics->setValue("visibleContextChars", count(context.visibleText));
  metrics->setValue("pasteTargetReason", context.pasteTargetReason().value_or("none"));
  metrics->setValue("browserEditableFocused", context.browserEditableFocused);
  if (context.focusedFrame) metrics->setValue("focusedFrame", frameText(*context.focusedFrame));
  if (context.caretFrame) metrics->setValue("caretFrame", frameText(*context.caretFrame));
}

void RecordingContextRefresh::handleHotwordContext(const std::string& sessionID,
                                                   const InputContext& context) {
  std::shared_ptr<RecordingContextHost> host = host_.lock();
  if (!host || sessionID != host->sessionID()) return;
  if (host->currentContext().source == "none") host->setCurrentContext(context);
  TurnMetrics* metrics = host->currentMetrics();
  updateRecordingContextSnapshot(metrics, context);
  if (metrics) {
    metrics->setValue("asrHotwordsContextSource", context.source);
    metrics->setValue("asrHotwordsContextApp", context.appName);
    metrics->setValue("asrHotwordsContextChars", static_cast<int64_t>(context.contextCharacterCount()));
  }
  scheduleRecordingContextRefreshes(sessionID, context.bundleIdentifier, context.appName);
}

void RecordingContextRefresh::scheduleRecordingContextRefreshes(const std::string& sessionID,
                                                                const std::string& bundleIdentifier,
                                                                const std::string& appName) {
  cancelRecordingContextRefreshes();
  const std::string bundle = text::trim(bundleIdentifier);
  if (bundle.empty()) return;
  if (auto host = host_.lock(); host && host->currentMetrics()) {
    std::string plan;
    for (double delay : kRecordingContextRefreshPlan) {
      if (!plan.empty()) plan += ",";
      plan += std::to_string(std::llround(delay * 1000));
    }
    host->currentMetrics()->setValue("contextRefreshPlanMs", plan);
  }
  for (size_t index = 0; index < kRecordingContextRefreshPlan.size(); ++index) {
    auto item = platform::WorkItem::make([host = host_, sessionID, bundle, appName, index] {
      runRecordingContextRefresh(host, sessionID, bundle, appName, index);
    });
    recordingContextRefreshWorkItems_.push_back(item);
    platform::DispatchQueue::main().asyncAfter(kRecordingContextRefreshPlan[index], item);
  }
}

void RecordingContextRefresh::cancelRecordingContextRefreshes() {
  for (const auto& item : recordingContextRefreshWorkItems_) item->cancel();
  recordingContextRefreshWorkItems_.clear();
}

void RecordingContextRefresh::runRecordingContextRefresh(const std::weak_ptr<RecordingContextHost>& host,
                                                         const std::string& sessionID,
                                                         const std::string& bundleIdentifier,
                                                         const std::string& appName, size_t index) {
  std::shared_ptr<RecordingContextHost> strong = host.lock();
  if (!strong || strong->sessionID() != sessionID || !strong->isRecordingOrStarting()) return;
  strong->enqueueRecordingContextCollection(sessionID, bundleIdentifier, appName, refreshLabel(index),
                                            index == 0);
}

void probeContextRun(bool recordingMode, const std::string& targetBundleIdentifier,
                     const std::shared_ptr<ProbeResultBox>& box, platform::Semaphore& semaphore) {
  InputContext result = InputContext::empty();
  if (targetBundleIdentifier.empty()) {
    if (auto front = platform::apps::frontmostApplication())
      result = ContextCollector::collect(*front, false);
  } else {
    result = ContextCollector::collect(targetBundleIdentifier, recordingMode).value_or(InputContext::empty());
  }
  {
    std::lock_guard lock(box->mutex);
    box->context = std::move(result);
  }
  semaphore.signal();
}

}  // namespace tavik
