#include "shell/ui/message_box_alerts.h"

#include <QMessageBox>
#include <QPushButton>

#include <vector>

#include "shell/display_loss.h"

namespace tavik::shell {

int MessageBoxAlerts::runModal(const AppAlert& alert) {
  // With the display gone nobody sees the box, and its loop would enter Qt's event processing, where Qt's X
  // platform ends the process in the middle of the quit.
  if (DisplayLossWatch::displayGone()) return -1;
  QMessageBox box(alert.style == AppAlert::Style::warning ? QMessageBox::Warning : QMessageBox::Information,
                  QStringLiteral("Tavik"), QString::fromStdString(alert.messageText));
  box.setInformativeText(QString::fromStdString(alert.informativeText));
  std::vector<QPushButton*> buttons;
  for (const std::string& title : alert.buttons) {
    buttons.push_back(box.addButton(QString::fromStdString(title), QMessageBox::AcceptRole));
  }
  if (!buttons.empty()) box.setDefaultButton(buttons.front());
  box.exec();
  for (size_t i = 0; i < buttons.size(); ++i) {
    if (box.clickedButton() == buttons[i]) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace tavik::shell
