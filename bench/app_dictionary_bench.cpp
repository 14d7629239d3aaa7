// What a large dictionary costs a dictation turn, at 100, 1,000 and 10,000 terms in the signed-in account's
// dictionary.json, on the assembled application (src/shell/app_assembly.h) in virtual time with the service
// stand-in in-process, an editor in front and the dashboard made on its dictionary section:
//
// - BM_ClientCpuPerTurnWithDictionary: one 10-second dictation turn after another. The figure is the client's
//   own CPU time per turn: the whole turn's CPU time minus what the stand-in's handlers and relay sockets spent. Counters:
//   "delivered" (turns whose text reached the field), "fileReads" (reads of dictionary.json per turn) and
//   "mainThreadReads" (those the main thread ran or waited for, over the whole run; -1 where the store does
//   not count them).
// - BM_HeapPerTerm: the heap the application holds after its launch, two turns and the dictionary section
//   shown, less the same with an empty dictionary, per term ("bytesPerTerm"; malloc's own count of the bytes
//   in use, so nothing the allocator keeps cached counts).
#include "cloud/cloud_client.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <malloc.h>

#include <cstdlib>
#include <memory>
#include <type_traits>

#include "app/ui/app_delegate.h"
#include "app_bench_world.h"
#include "core/data_store.h"
#include "dashboard/dashboard_window_controller.h"
#include "dictionary_bench_data.h"
#include "platform/defaults.h"
#include "platform/keyboard_event.h"
#include "platform/sim/accessibility.h"
#include "platform/sim/audio.h"
#include "platform/sim/mac.h"
#include "platform/sim/virtual_time.h"
#include "shell/app_assembly.h"
#include "standin/service.h"

namespace {

using namespace tavik;

// The stand-in with the CPU time of every request and relay message into it counted: the service's own work
// on a turn (it reads every term of the request) is not the client's.
class TimedService final : public platform::ServiceHandler {
 public:
  explicit TimedService(std::shared_ptr<standin::Service> inner) : inner_(std::move(inner)) {}
  // Runs `work`, its CPU time counted as the service's.
  template <class Work>
  auto timed(Work&& work) {
    const double start = bench::threadCpuSeconds();
    if constexpr (std::is_void_v<decltype(work())>) {
      work();
      cpu += bench::threadCpuSeconds() - start;
    } else {
      auto result = work();
      cpu += bench::threadCpuSeconds() - start;
      return result;
    }
  }
  platform::ServiceReply handle(const platform::ServiceRequest& request) override {
    return timed([&] { return inner_->handle(request); });
  }
  SocketOpening openSocket(const platform::ServiceRequest& request) override {
    SocketOpening opening = inner_->openSocket(request);
    if (opening.socket) opening.socket = std::make_shared<TimedSocket>(std::move(opening.socket), *this);
    return opening;
  }
  uint64_t maxBodyBytes(const std::string& method, const platform::URL& url) const override {
    return inner_->maxBodyBytes(method, url);
  }
  double cpu = 0;

 private:
  // A relay socket of the stand-in, its messages timed as the service's.
  struct TimedSocket final : platform::ServiceSocket {
    TimedSocket(std::shared_ptr<platform::ServiceSocket> inner, TimedService& service)
        : inner(std::move(inner)), service(service) {}
    std::vector<platform::SocketAction> opened() override {
      return service.timed([&] { return inner->opened(); });
    }
    std::vector<platform::SocketAction> received(const platform::WebSocketMessage& message) override {
      return service.timed([&] { return inner->received(message); });
    }
    void closed() override {
      service.timed([&] { inner->closed(); });
    }
    std::shared_ptr<platform::ServiceSocket> inner;
    TimedService& service;
  };
  std::shared_ptr<standin::Service> inner_;
};

template <typename Store>
double mainThreadReads(Store& store) {
  if constexpr (requires { store.mainThreadDictionaryFileReadCount(); }) {
    return static_cast<double>(store.mainThreadDictionaryFileReadCount());
  } else {
    return -1;
  }
}
template <typename Store>
double fileReads(Store& store) {
  if constexpr (requires { store.dictionaryFileReadCount(); }) {
    return static_cast<double>(store.dictionaryFileReadCount());
  } else {
    return -1;
  }
}

// Nothing here calls QApplication::processEvents: the Qt events it delivers outside the virtual clock leave
// the guide's keyboard practice holding its tap, which then takes the Fn key (no turn starts). The dashboard's
// work runs on the main queue all the same.
//
// The editor of scenarios/editor.json with an empty field, a signed-in account whose dictionary holds
// `terms` terms, the app launched and its dashboard open on the dictionary section.
struct World {
  World(size_t terms) {
    bench::EditorWithNewAccount editor = bench::prepareEditorWithNewAccount(mac);
    service = editor.service;
    handles = editor.handles;
    timed = std::make_shared<TimedService>(service);
    bench::writeDictionary(
        editor.userID, bench::dictionaryText(terms, platform::Clock::nowMs(), "用户在 Tavik 面板手动添加"));
    mac.network().install(timed);
    platform::UserDefaults::standard().setString(kServiceHostDefaultsKey, bench::kStandinHost);
    app = shell::assembleApp(mac);
    app->delegate->applicationDidFinishLaunching();
    sim::runFor(2);
    TavikDashboardWindowController& dashboard = app->delegate->dashboard();
    // Made and on its dictionary section, not shown: a shown window would take the editor's focus.
    dashboard.window().resize(1280, 800);
    dashboard.selectSection(TavikDashboardSection::dictionary);
    sim::runFor(0.5);
  }
  ~World() { app.reset(); }
  std::string field() {
    auto [pid, element] = handles.elements.at("doc");
    return mac.accessibility().fieldValue(pid, element).value_or("");
  }
  // One turn: 10 s of speech, then the stop and whatever follows until the app is idle again.
  bool turn() {
    standin::Transcript transcript;
    transcript.text = "今天下午三点在二号会议室开会";
    service->queueTranscript(transcript);
    mac.audio().setDeviceSignal(sim::kBuiltInMicrophoneUID,
                                {sim::SignalSegment::silence(0.2), sim::SignalSegment::noise(0.2, 11, 3)});
    const size_t before = field().size();
    mac.keyboard().tap(platform::keycode::function);
    sim::runFor(10);
    mac.keyboard().tap(platform::keycode::function);
    for (int i = 0; i < 240 && !app->delegate->state().isIdle(); ++i) sim::runFor(0.25);
    sim::runFor(1.5);
    return field().size() > before;
  }

  sim::Mac mac;
  std::shared_ptr<standin::Service> service;
  std::shared_ptr<TimedService> timed;
  sim::DesktopHandles handles;
  std::unique_ptr<shell::AssembledApp> app;
};

void BM_ClientCpuPerTurnWithDictionary(benchmark::State& state) {
  bench::quietApplication("bench_app_dictionary");
  World world(static_cast<size_t>(state.range(0)));
  world.turn();  // the first turn makes the overlay and warms what every later turn reuses
  TavikDataStore& store = *world.app->root.data;
  const double readsBefore = fileReads(store);
  int delivered = 0;
  for (auto _ : state) {
    const double cpuStart = bench::processCpuSeconds();
    const double serverStart = world.timed->cpu;
    delivered += world.turn() ? 1 : 0;
    state.SetIterationTime(bench::processCpuSeconds() - cpuStart - (world.timed->cpu - serverStart));
  }
  const double turns = static_cast<double>(state.iterations());
  state.counters["delivered"] = delivered;
  state.counters["fileReads"] = readsBefore < 0 ? -1 : (fileReads(store) - readsBefore) / turns;
  state.counters["mainThreadReads"] = mainThreadReads(store);
}
BENCHMARK(BM_ClientCpuPerTurnWithDictionary)->Apply(bench::atDictionarySizes);

size_t heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// The heap an application holds after its launch, two turns and the dictionary section shown.
double heapHeld(size_t terms) {
  const size_t before = heapInUse();
  World world(terms);
  world.turn();
  world.turn();
  return static_cast<double>(heapInUse()) - static_cast<double>(before);
}

void BM_HeapPerTerm(benchmark::State& state) {
  bench::quietApplication("bench_app_dictionary");
  const size_t terms = static_cast<size_t>(state.range(0));
  double perTerm = 0;
  for (auto _ : state) perTerm += (heapHeld(terms) - heapHeld(0)) / static_cast<double>(terms);
  state.counters["bytesPerTerm"] = perTerm / static_cast<double>(state.iterations());
}
BENCHMARK(BM_HeapPerTerm)->Arg(1000)->Arg(10000)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
