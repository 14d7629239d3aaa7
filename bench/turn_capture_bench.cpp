// The capture half of one 10-second dictation turn on the client, from the toggle to the stop hop's
// completion: the gates and the microphone check, the start with its media pause and speech-queue hop, the
// five recording-time context collections of an editor on the simulated desktop, 20 silence-watch ticks with
// an activity report every 0.1 s, the stop with its context merge and interpret payload. Virtual time on the
// simulated Mac and a speech engine that starts and stops at once, so only the client's own turn logic is
// measured.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/app_delegate_state.h"
#include "app/dictation_turn.h"
#include "app/turn_state_log.h"
#include "cloud/cloud_client.h"
#include "core/account_session_store.h"
#include "core/data_store.h"
#include "core/log.h"
#include "platform/sim/desktop_scenario.h"
#include "platform/sim/mac.h"

namespace {

using namespace tavik;

constexpr std::string_view kEditor = R"({
  "screens": [{"frame": [0, 0, 1440, 900]}],
  "apps": [{"bundle": "com.apple.TextEdit", "name": "TextEdit", "windows": [{"id": "window", "title": "纪要",
    "frame": [100, 100, 800, 600], "children": [
      {"id": "doc", "role": "AXTextArea", "field": "plain", "settable": ["AXValue"], "frame": [120, 160, 760, 500],
       "value": "上周的会议纪要：发布计划待定。"}]}], "focus": "doc"}],
  "frontmost": "com.apple.TextEdit"})";

class QuietViews final : public TurnCaptureViews {
 public:
  bool isOverlayVisible() override { return true; }
  double overlayAlpha() override { return 1; }
  void positionOverlay(const std::optional<platform::Screen>&) override {}
  void showOverlayPreparing(const std::string&) override {}
  void showOverlayRecording(const RecordingMode&) override {}
  void showOverlayProcessing(const RecordingMode&) override {}
  void hideOverlay() override {}
  void showOverlayHint(const std::string&, double) override {}
  void hideInputBadge() override {}
  void hideShortcutNudge() override {}
  bool isQuickAskPanelVisible() const override { return false; }
  void showQuickAskListening(const std::optional<platform::Screen>&) override {}
  void showQuickAskPending(const std::optional<platform::Screen>&) override {}
  void showNotice(const std::string&, const std::string&, const std::optional<platform::Screen>&) override {}
  void showMicrophoneUnavailable(const std::string&) override {}
  void beep() override {}
  bool playMicrophoneReadyCue() override { return true; }
};

void BM_CaptureHalfTenSecondDictation(benchmark::State& benchState) {
  sim::Mac mac;
  setPlainLogPathForTesting(mac.home().path() / "plain.log");
  auto desk = sim::loadDesktopScenario(mac, kEditor);
  TavikAccountSessionStore sessions;
  sessions.save(TavikAccountSession{"user-1", "writer@example.com", "email", "token-1", 1});
  auto client = TavikCloudClient::make(*platform::URL::parse("https://api.tavik.invalid"));
  TavikDataStore::installShared(TavikDataStore::make(client, sessions));

  AppDelegateState state;
  TurnStateLog log(state, [] { return TurnStatePanels{}; });
  QuietViews views;
  int stopped = 0;
  TurnCaptureServices services = TurnCaptureServices::defaults();
  services.startSpeech = [](const std::vector<std::string>&, const InputContext&,
                            const std::optional<TavikAccountSession>&) -> platform::Expected<void> {
    return {};
  };
  services.stopSpeech = [](const InputContext&, std::optional<json::Json>, double,
                           std::function<void(const std::string&)> completion) {
    completion("明天上午十点开会");
  };
  services.inputDevices = [] { return std::vector<TurnMicrophone>{{"BuiltIn", "MacBook 麦克风"}}; };
  services.hasRecommendedMicrophone = [] { return true; };
  services.isManualMicrophoneSelection = [] { return false; };
  services.handleSpeechStopped = [&stopped, &state](const std::string&, std::string, RecordingMode) {
    ++stopped;
    state.isProcessing = false;
    state.currentMetrics.reset();
  };
  auto turn = DictationTurn::make(state, log, views, services);

  for (auto _ : benchState) {
    mac.clock().runFor(0.2);  // past the toggle debounce
    turn->toggleRecording(RecordingMode::dictation());
    for (int tick = 0; tick < 100; ++tick) {
      mac.clock().runFor(0.1);
      turn->handleAudioInputActivity(true, 0.02);
    }
    turn->stopRecording(false);
    mac.clock().runFor(0.05);
  }
  if (stopped != static_cast<int>(benchState.iterations())) benchState.SkipWithError("a turn did not stop");
  TavikDataStore::installShared(nullptr);
  setPlainLogPathForTesting({});
}
BENCHMARK(BM_CaptureHalfTenSecondDictation)->Unit(benchmark::kMillisecond);

}  // namespace
