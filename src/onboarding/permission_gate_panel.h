// `TavikPermissionGatePanel`: the window of the permission gate. A title, one sentence, one row per
// permission (microphone, Accessibility) with a status word and a button that starts the request, and a
// recheck button. It has no logic of its own: the gate fills the status labels (`applyPermissionStatus`),
// enables the buttons, sets the three actions and presents the panel as a sheet over the dashboard window.
//
// The panel has no close button; it leaves the screen only when the gate ends its sheet or closes it.
// Window level and collection behaviour are kept as values (Qt keeps a sheet above its parent).
//
// Main thread only. Nothing fails.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <string>

namespace tavik {

class TavikPermissionGatePanel : public QWidget {
 public:
  static constexpr int kWidth = 560;
  static constexpr int kHeight = 360;
  static constexpr int kWindowLevel = 8;           // the modal-panel level
  static constexpr int kCollectionBehavior = 257;  // all spaces, full-screen auxiliary

  TavikPermissionGatePanel();

  // "已开启" in green when granted, else "未开启" in red.
  static void applyPermissionStatus(QLabel& label, bool granted);
  void openMicrophonePressed();
  void openAccessibilityPressed();
  void recheckPressed();

  // Begins the panel as a sheet on `parent` (a child window centred over it); when it already is one, only
  // brings it forward. Without a parent the panel is centred on its own.
  void beginSheet(QWidget* parent);
  // Ends the sheet (or closes the free-standing panel).
  void endSheet();
  QWidget* sheetParent() const { return sheetParent_; }

  QLabel* titleLabel = nullptr;
  QLabel* subtitleLabel = nullptr;
  QLabel* microphoneStatusLabel = nullptr;
  QLabel* accessibilityStatusLabel = nullptr;
  QPushButton* microphoneButton = nullptr;
  QPushButton* accessibilityButton = nullptr;
  QPushButton* recheckButton = nullptr;
  std::function<void()> onMicrophone;
  std::function<void()> onAccessibility;
  std::function<void()> onRecheck;

 private:
  QWidget* makePermissionRow(const std::string& title, const std::string& detail, QLabel* status,
                             QPushButton* button);
  QWidget* sheetParent_ = nullptr;
};

}  // namespace tavik
