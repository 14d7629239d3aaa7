// The context collector's costs:
//   - `collect` of a chat window whose Accessibility tree has 2,000 elements (50 groups of 39 messages), with
//   the focused input empty so the focused-text deep scan runs, and
//     the visible-text walk; reported as ms per collection (the simulated Mac answers every message at once,
//     so this is the collector's own work);
//   - the coding assistant's session reader over a 64 MB session file whose only messages are at its start,
//     so the backward chunked read goes through the whole file; ms per read and MB/s.
#include <benchmark/benchmark.h>

#include <string>

#include "context/context_collector.h"
#include "core/log.h"
#include "platform/files.h"
#include "platform/sim/mac.h"

namespace {

using namespace tavik;

void BM_CollectChatWindow2000Elements(benchmark::State& state) {
  sim::Mac mac;
  setPlainLogPathForTesting(mac.home().path() / "plain.log");
  const int32_t pid =
      mac.applications().launch(sim::AppSpec{"com.tencent.xinWeChat", "微信", std::nullopt, false});
  auto& ax = mac.accessibility();
  ax.setTrusted(true);
  sim::ElementSpec window;
  window.role = "AXWindow";
  window.attributes["AXTitle"] = std::string("微信");
  window.frame = platform::Rect{0, 0, 1200, 800};
  const uint64_t windowID = ax.addElement(pid, 0, window);
  int elements = 1;
  sim::ElementSpec list;
  list.role = "AXList";
  list.frame = platform::Rect{300, 60, 900, 600};
  const uint64_t listID = ax.addElement(pid, windowID, list);
  ++elements;
  // 50 conversations of 39 messages each: wide enough that the walks hit their limits, shallow enough that
  // the deep scan reaches message texts within its 460 elements.
  for (int row = 0; elements < 1999; ++row) {
    sim::ElementSpec group;
    group.role = "AXGroup";
    group.frame = platform::Rect{300, 60.0 + row * 12, 900, 12};
    const uint64_t groupID = ax.addElement(pid, listID, group);
    ++elements;
    for (int message = 0; message < 39 && elements < 1999; ++message) {
      sim::ElementSpec text;
      text.role = "AXStaticText";
      text.attributes["AXValue"] = "同事" + std::to_string(row % 17) + "：第 " +
                                   std::to_string(row * 39 + message) +
                                   " 条消息，明天的评审改到下午三点，请大家准时参加";
      text.frame = platform::Rect{320, 60.0 + row * 12, 400, 10};
      ax.addElement(pid, groupID, text);
      ++elements;
    }
  }
  sim::ElementSpec input;
  input.role = "AXTextArea";
  input.field = sim::FieldKind::chat;
  input.frame = platform::Rect{300, 680, 900, 100};
  ax.focus(pid, ax.addElement(pid, windowID, input));
  mac.applications().activate(pid);
  const auto app = *platform::apps::application(pid);
  InputContext first = ContextCollector::collect(app, false);
  if (first.source != "accessibility+focused-text-deep-scan" || first.visibleText.empty()) {
    state.SkipWithError("the deep scan and the visible-text walk must both run");
  }
  for (auto _ : state) {
    InputContext context = ContextCollector::collect(app, false);
    benchmark::DoNotOptimize(context);
  }
  state.counters["elements"] = elements + 1;
  setPlainLogPathForTesting({});
}
BENCHMARK(BM_CollectChatWindow2000Elements)->Unit(benchmark::kMillisecond);

std::string sessionLine(const std::string& type, const std::string& role, const std::string& text) {
  return R"({"timestamp":"2026-01-01T00:00:00Z","type":"response_item","payload":{"type":")" + type +
         R"(","role":")" + role + R"(","phase":"final_answer","content":[{"type":"output_text","text":")" +
         text + R"("}]}})" + "\n";
}

void BM_SessionReader64MB(benchmark::State& state) {
  sim::Mac mac;
  const platform::Path file = mac.home().path() / "session.jsonl";
  std::string contents = sessionLine("message", "user", "请帮我看看这个崩溃") +
                         sessionLine("message", "assistant", "空指针来自登录页的回调") +
                         sessionLine("message", "user", "那就加一个测试");
  const std::string call =
      sessionLine("function_call", "assistant", std::string(900, 'x') + "调用工具的输出");
  while (contents.size() < 64'000'000 - call.size()) contents += call;
  (void)platform::files::atomicReplace(file, contents);
  for (auto _ : state) {
    auto [messages, bytes] = ContextCollector::readRecentCodexMessages(file, 3);
    if (messages.size() != 3) state.SkipWithError("expected three messages");
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(contents.size()));
}
BENCHMARK(BM_SessionReader64MB)->Unit(benchmark::kMillisecond);

}  // namespace
