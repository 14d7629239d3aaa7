// The desktop window's stand-ins for the status item and the Dock icon.
#include "shell/ui/desktop_window.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProxyStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavik::shell {
namespace {

// Alt stands for Option, which opens no menu on the Mac. Left to its style, the menu bar takes the keyboard
// focus when Alt is let go alone, and keeps it after a menu opened from it is closed with Escape: the keys
// typed next reach the window only through it, and on X, after a menu was opened by a click with a key held
// and closed with Escape, taps of ` and Control started nothing.
class NoAltKeyNavigation : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returned) const override {
    if (hint == QStyle::SH_MenuBar_AltKeyNavigation) return 0;
    return QProxyStyle::styleHint(hint, option, widget, returned);
  }
};

}  // namespace

void DesktopWindow::showActionMenu(const ActionMenu& menu) {
  if (!actionMenu_) {
    menuBar_ = new QMenuBar(this);
    auto* style = new NoAltKeyNavigation;
    style->setParent(menuBar_);
    menuBar_->setStyle(style);
    actionMenu_ = menuBar_->addMenu(QStringLiteral("Tavik"));
    if (auto* box = qobject_cast<QVBoxLayout*>(layout())) box->setMenuBar(menuBar_);
  }
  actionMenu_->clear();
  actionMenu_->menuAction()->setToolTip(QString::fromStdString(menu.toolTip));
  actionMenu_->setToolTip(QString::fromStdString(menu.toolTip));
  actionMenu_->setToolTipsVisible(true);
  for (const ActionMenuItem& item : menu.items) {
    if (item.separator) {
      actionMenu_->addSeparator();
      continue;
    }
    QAction* action = actionMenu_->addAction(QString::fromStdString(item.title));
    // Rows without a command only inform, as a menu item without an action does on the Mac.
    action->setEnabled(item.enabled && item.command != ActionMenuCommand::none);
    // Command-Q on the Mac; Control-Q here.
    if (!item.keyEquivalent.empty())
      action->setShortcut(QKeySequence(QStringLiteral("Ctrl+") + QString::fromStdString(item.keyEquivalent)));
    const ActionMenuCommand command = item.command;
    connect(action, &QAction::triggered, this, [this, command] {
      if (onMenuCommand) onMenuCommand(command);
    });
  }
}

void DesktopWindow::showDockIcon() {
  if (dockIcon_) return;
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(QStringLiteral("程序坞")));
  dockIcon_ = new QToolButton;
  dockIcon_->setText(QStringLiteral("Tavik"));
  dockIcon_->setToolTip(QStringLiteral("Tavik（程序坞图标：点按以重新打开）"));
  dockIcon_->setFocusPolicy(Qt::NoFocus);
  row->addWidget(dockIcon_);
  row->addStretch(1);
  if (auto* box = qobject_cast<QVBoxLayout*>(layout())) box->addLayout(row);
  connect(dockIcon_, &QToolButton::clicked, this, [this] {
    if (onDockIconClicked) onDockIconClicked();
  });
}

}  // namespace tavik::shell
