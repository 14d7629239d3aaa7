// The recording-time context refresh: when recording begins the application delegate adopts a fast context
// (the frontmost application's name and bundle identifier) and then collects the full context of that
// application five times, at 0, 0.55, 1.15, 2.0 and 3.1 s. `RecordingContextRefresh` starts, labels and
// cancels that plan and writes the context's figures into the turn metrics; `probeContextRun` is the
// collection step of the command-line context probe.
//
// The delegate takes part through `RecordingContextHost` (its session, recording flags, current context,
// metrics and the collection queue it runs). Thread: main for everything but `probeContextRun`, which runs on
// a global queue while the probe waits on the semaphore. The work items hold the host weakly: an item that
// outlives it, or fires for another session or after recording stopped, does nothing.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "context/input_context.h"
#include "platform/screen.h"

namespace tavik {

class TurnMetrics;
namespace platform {
class Semaphore;
class WorkItem;
}  // namespace platform

class RecordingContextHost {
 public:
  virtual ~RecordingContextHost() = default;
  virtual std::string sessionID() = 0;
  // Starting or recording.
  virtual bool isRecordingOrStarting() = 0;
  virtual InputContext currentContext() = 0;
  virtual void setCurrentContext(const InputContext& context) = 0;
  // The running turn's metrics, nullptr when there is none.
  virtual TurnMetrics* currentMetrics() = 0;
  // Queues one collection on the recording-context queue.
  virtual void enqueueRecordingContextCollection(const std::string& sessionID,
                                                 const std::string& bundleIdentifier,
                                                 const std::string& appName, const std::string& label,
                                                 bool initial) = 0;
};

inline constexpr std::array<double, 5> kRecordingContextRefreshPlan = {0, 0.55, 1.15, 2.0, 3.1};

class RecordingContextRefresh {
 public:
  explicit RecordingContextRefresh(std::weak_ptr<RecordingContextHost> host) : host_(std::move(host)) {}
  ~RecordingContextRefresh();

  void handleHotwordContext(const std::string& sessionID, const InputContext& context);
  void scheduleRecordingContextRefreshes(const std::string& sessionID, const std::string& bundleIdentifier,
                                         const std::string& appName);
  void cancelRecordingContextRefreshes();

  static void updateRecordingContextSnapshot(TurnMetrics* metrics, const InputContext& context);
  static void runRecordingContextRefresh(const std::weak_ptr<RecordingContextHost>& host,
                                         const std::string& sessionID, const std::string& bundleIdentifier,
                                         const std::string& appName, size_t index);
  // "recording-initial" for 0, "recording-refresh-<index>" for the others.
  static std::string refreshLabel(size_t index);
  // origin x, origin y, width x height, each truncated: "412,300,640x28".
  static std::string frameText(const platform::Rect& frame);
  // The conversation as it is hashed: normalised, its last 3600 characters.
  static std::string conversationHashText(std::string_view conversation);

 private:
  std::weak_ptr<RecordingContextHost> host_;
  std::vector<std::shared_ptr<platform::WorkItem>> recordingContextRefreshWorkItems_;
};

// Shared between the probe mode and its collection step; written once, before the signal.
struct ProbeResultBox {
  std::mutex mutex;
  std::optional<InputContext> context;
};

void probeContextRun(bool recordingMode, const std::string& targetBundleIdentifier,
                     const std::shared_ptr<ProbeResultBox>& box, platform::Semaphore& semaphore);

}  // namespace tavik
