#include "app/turn_result.h"

#include <utility>

namespace tavik {

struct TurnResult::Impl {
  Impl(AppDelegateState& state, TurnStateLog& log, TurnResultViews& views, TurnResultServices services)
      : state(state), log(log), views(views), services(std::move(services)) {}
  AppDelegateState& state;
  TurnStateLog& log;
  TurnResultViews& views;
  TurnResultServices services;
};

std::shared_ptr<TurnResult> TurnResult::create(AppDelegateState& state, TurnStateLog& log,
                                               TurnResultViews& views, TurnResultServices services) {
  return std::make_shared<TurnResult>(state, log, views, std::move(services));
}

TurnResult::TurnResult(AppDelegateState& state, TurnStateLog& log, TurnResultViews& views,
                       TurnResultServices services)
    : impl_(std::make_unique<Impl>(state, log, views, std::move(services))) {}

TurnResult::~TurnResult() = default;

void TurnResult::handleSpeechStopped(const std::string&, std::string, RecordingMode) {}

void TurnResult::cancelQuickAskProcessing(const std::string&) {}

}  // namespace tavik
