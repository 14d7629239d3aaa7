// The microphone selection panel: a small floating card in which the user chooses the input device for
// dictation, the automatic choice (the recommended built-in microphone) or one specific device, grouped as
// built-in ("推荐"), Bluetooth ("蓝牙") and external ("外部"). A click on a row stores the choice in the
// microphone selection keys, tells the owner (`onChanged`) and closes the panel; the choice takes effect at
// the next recording start. The panel holds no selection of its own: every opening rebuilds its rows from the
// current device list and the stored choice. Escape, the close button and "完成" close it without storing
// anything.
//
// `provideMicrophoneSelection` fills the dashboard's microphone seams: the settings row's label and the panel
// (one instance, created on first use), whose choice refreshes the dashboard's microphone label and status
// line.
//
// Thread: main thread only; the fades hold the panel weakly. Nothing here fails: without any device only the
// automatic row is shown, at the minimum height.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "dashboard/dashboard_window_controller.h"
#include "hud/hud_control_button.h"
#include "hud/hud_panel.h"
#include "platform/screen.h"

namespace tavik {

class TavikMicrophoneRowView : public QWidget {
 public:
  static constexpr double kHeight = 64;
  TavikMicrophoneRowView(const std::string& title, const std::string& detail, bool selected,
                         std::function<void()> onSelect, QWidget* parent = nullptr);

  QLabel* titleLabel;
  QLabel* detailLabel;
  std::function<void()> onSelect;
  const bool selected;

 protected:
  // Reacts on mouse down; the release is not tracked.
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
};

class TavikMicrophoneSelectionPanel : public HudPanel {
 public:
  static constexpr double kWidth = 520;
  static constexpr double kMinimumHeight = 420;

  TavikMicrophoneSelectionPanel();
  ~TavikMicrophoneSelectionPanel() override;

  // Rebuilds the rows, sizes the panel (max(rows, 3) × 76 + 180 points, at most 560), centres it on `screen`
  // (the main screen when absent) and fades it in as the key window.
  void showSelection(std::function<void()> changed,
                     const std::optional<platform::Screen>& screen = std::nullopt);
  void closePressed();
  // The rows in the stack (the automatic row first), without the section captions.
  std::vector<TavikMicrophoneRowView*> rows() const;
  // The stack's arranged views in order: a caption's text, or a row's title.
  std::vector<std::string> arrangedTexts() const;

  QLabel* titleLabel;
  QLabel* subtitleLabel;
  HUDControlButton* closeButton;
  QPushButton* doneButton;
  QScrollArea* scrollView;
  QWidget* rowsDocumentView;
  QVBoxLayout* stack;
  std::function<void()> onChanged;

 protected:
  void layoutContent() override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void rebuildRows();
  void choose(const std::optional<std::string>& deviceUID);

  HudView card_;
};

// "麦克风已设置为 " + the current selection label + "。"
std::string microphoneSelectionStatusText();

// Sets `showMicrophoneSelectionPanel` and `microphoneSelectionLabel` of the dashboard's collaborators.
// `dashboard` answers the dashboard controller when it exists (the panel's choice then updates its microphone
// label and status line). Returns what answers the panel (none before its first opening), for the windows
// that must keep clear of it.
std::function<const TavikMicrophoneSelectionPanel*()> provideMicrophoneSelection(
    DashboardCollaborators& collaborators, std::function<TavikDashboardWindowController*()> dashboard);

}  // namespace tavik
