// The census of the wiring: every hook (a std::function, or an optional collaborator held by pointer) of the
// structs the assembled application hands the delegate, the two halves of the turn, the dashboard, the
// microphone probe and the delegate's own components is filled — as src/main.cpp assembles the app — except
// the few listed below with the reason the Linux shell has nothing to fill them with. Every hook is optional
// and a missing one silently does nothing, so a hook added later and left empty fails here instead of
// leaving a part of the app unreachable. A listed hook that has since been filled fails too: take it off.
#include "app_world.h"

#include <boost/core/demangle.hpp>
#include <boost/pfr.hpp>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "devices/microphone_probe_coordinator.h"

namespace tavik {
namespace {

template <typename T>
struct IsHook : std::is_pointer<T> {};
template <typename R, typename... A>
struct IsHook<std::function<R(A...)>> : std::true_type {};
template <typename T>
struct IsHook<std::shared_ptr<T>> : std::true_type {};
template <typename T, typename D>
struct IsHook<std::unique_ptr<T, D>> : std::true_type {};

// A hook left empty on purpose: where it lies in its struct, and why.
struct Exemption {
  size_t offset;
  std::string reason;
};

template <typename S, typename M>
Exemption exempt(M S::*member, std::string reason) {
  static const S probe{};
  return {static_cast<size_t>(reinterpret_cast<const char*>(&(probe.*member)) -
                              reinterpret_cast<const char*>(&probe)),
          std::move(reason)};
}

// One line per empty hook that is not exempt, and per exempt hook that is filled.
template <typename S>
std::vector<std::string> census(const char* name, const S& received,
                                const std::vector<Exemption>& exemptions) {
  std::vector<std::string> faults;
  std::vector<bool> seen(exemptions.size(), false);
  boost::pfr::for_each_field(received, [&](const auto& field, size_t index) {
    using Field = std::decay_t<decltype(field)>;
    if constexpr (IsHook<Field>::value) {
      const auto offset = static_cast<size_t>(reinterpret_cast<const char*>(&field) -
                                              reinterpret_cast<const char*>(&received));
      const bool empty = field == nullptr;
      const std::string what = std::string(name) + " field #" + std::to_string(index) + " (" +
                               boost::core::demangle(typeid(Field).name()) + ")";
      for (size_t i = 0; i < exemptions.size(); ++i) {
        if (exemptions[i].offset != offset) continue;
        seen[i] = true;
        if (!empty)
          faults.push_back(what + " is filled now; take it off the list (" + exemptions[i].reason + ")");
        return;
      }
      if (empty) faults.push_back(what + " is empty: fill it in the assembly or list it with its reason");
    }
  });
  for (size_t i = 0; i < exemptions.size(); ++i)
    if (!seen[i])
      faults.push_back(std::string(name) + ": an exemption names no hook (" + exemptions[i].reason + ")");
  return faults;
}

class AppWiringCensusTest : public testing::AppWorld {};

TEST_F(AppWiringCensusTest, EveryHookTheAppHandsOnIsFilledButTheListedOnes) {
  AppDelegateEnvironment environment;
  shell::AppAssemblyOptions options;
  options.terminate = [] {};  // as main gives it the main loop's quit
  options.extend = [&environment](AppDelegateEnvironment& filled, shell::AssembledApp&) {
    environment = filled;
  };
  start("editor.json", std::move(options));
  AppDelegate& delegate = *app->delegate;
  ASSERT_NE(delegate.dictationTurn(), nullptr);
  ASSERT_NE(delegate.turnResult(), nullptr);

  std::vector<std::string> faults;
  auto add = [&faults](std::vector<std::string> more) {
    faults.insert(faults.end(), more.begin(), more.end());
  };
  add(census(
      "AppDelegateEnvironment", environment,
      {exempt(&AppDelegateEnvironment::turn,
              "replaces the whole dictation turn, for tests that watch only the routing"),
       exempt(&AppDelegateEnvironment::setRegularActivationPolicy,
              "no counterpart: every window of the Linux shell is an ordinary top-level window with its "
              "task-bar entry; there is no accessory policy to leave")}));
  add(census("TurnCaptureServices", delegate.dictationTurn()->services(), {}));
  add(census("TurnResultServices", delegate.turnResult()->services(), {}));
  add(census("DashboardCollaborators", delegate.dashboard().collaborators(),
             {exempt(&DashboardCollaborators::historyList,
                     "moved into the controller when it is made (the history list of the shell)")}));
  add(census("MicrophoneProbeCollaborators", app->microphoneProbe->collaborators(), {}));
  add(census("AccessGateHooks", delegate.gates().hooks(), {}));
  add(census("ShortcutRoutingHooks", delegate.routing().hooks(), {}));
  add(census("TypingNudgeHooks", delegate.typingNudge().hooks(), {}));
  for (const std::string& fault : faults) ADD_FAILURE() << fault;
}

}  // namespace
}  // namespace tavik
