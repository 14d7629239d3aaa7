// A turn's result half with no window of its own, for the benchmarks that run one: every view does nothing
// but count the copy panels it was asked to show.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/turn_result_views.h"

namespace tavik::bench {

class QuietResultViews : public TurnResultViews {
 public:
  void hideOverlay() override {}
  void showResultCopyPanel(const std::string&, const std::string&, const std::string&, bool) override {
    ++copyPanels;
  }
  bool isQuickAskPanelVisible() const override { return false; }
  void showQuickAskPending(const std::optional<platform::Screen>&) override {}
  void showQuickAskAnswer(const std::string&, const std::string&, const std::vector<QuickAskSearchResult>&,
                          std::function<void()>, const std::optional<platform::Screen>&) override {}
  void showQuickAskMessage(const std::string&, const std::optional<platform::Screen>&) override {}
  void hideQuickAskPanel() override {}
  void showNotice(const std::string&, const std::string&, const std::optional<platform::Screen>&) override {}
  void beep() override {}

  int copyPanels = 0;
};

}  // namespace tavik::bench
