#include "shell/ui/desktop_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "platform/keyboard_event.h"

namespace tavik::shell {

struct DesktopWindow::Watch {
  DesktopWindow* window = nullptr;  // main thread only
  std::atomic<bool> queued{false};
};

DesktopWindow::DesktopWindow(sim::Mac& mac, std::vector<platform::Path> wavs)
    : mac_(mac), wavs_(std::move(wavs)) {
  setWindowTitle(QStringLiteral("模拟桌面"));
  auto* layout = new QVBoxLayout(this);
  auto* front = new QHBoxLayout;
  front->addWidget(new QLabel(QStringLiteral("前台应用")));
  apps_ = new QComboBox;
  front->addWidget(apps_, 1);
  layout->addLayout(front);
  status_ = new QLabel;
  layout->addWidget(status_);
  field_ = new QPlainTextEdit;
  field_->setReadOnly(true);
  field_->setPlaceholderText(QStringLiteral("（前台应用没有聚焦的输入框）"));
  layout->addWidget(field_, 1);
  auto* controls = new QHBoxLayout;
  fnButton_ = new QPushButton(QStringLiteral("Fn（按住，或按住 ` 键）"));
  controls->addWidget(fnButton_);
  controls->addWidget(new QLabel(QStringLiteral("麦克风播放")));
  wavChoice_ = new QComboBox;
  for (const platform::Path& wav : wavs_)
    wavChoice_->addItem(QString::fromStdString(wav.filename().string()));
  controls->addWidget(wavChoice_, 1);
  layout->addLayout(controls);
  resize(520, 300);
  // The window itself keeps the keyboard focus, so the ` key reaches it whatever was clicked last.
  for (QWidget* child : std::initializer_list<QWidget*>{apps_, field_, fnButton_, wavChoice_})
    child->setFocusPolicy(Qt::NoFocus);
  setFocusPolicy(Qt::StrongFocus);

  connect(fnButton_, &QPushButton::pressed, this, [this] { setFnHeld(true); });
  connect(fnButton_, &QPushButton::released, this, [this] { setFnHeld(false); });
  connect(wavChoice_, &QComboBox::activated, this, [this](int index) {
    if (index >= 0 && index < static_cast<int>(wavs_.size())) chooseWav(wavs_[static_cast<size_t>(index)]);
  });
  connect(apps_, &QComboBox::activated, this, [this](int index) {
    mac_.applications().activate(apps_->itemData(index).toInt());
    refresh();
  });
  // The desktop says when it changed (an application came to the front, a field's value changed) instead of
  // being read four times a second, so an idle desktop costs the window nothing.
  watch_ = std::make_shared<Watch>();
  watch_->window = this;
  watchToken_ = mac_.applications().changes().watch([watch = std::weak_ptr<Watch>(watch_)] {
    auto held = watch.lock();
    if (!held || held->queued.exchange(true)) return;
    platform::DispatchQueue::main().async([held] {
      held->queued = false;
      if (held->window != nullptr && held->window->isVisible()) held->window->refresh();
    });
  });
  refresh();
}

DesktopWindow::~DesktopWindow() {
  mac_.applications().changes().stopWatching(watchToken_);
  watch_->window = nullptr;
  if (fnHeld_) mac_.keyboard().release(platform::keycode::function);
}

void DesktopWindow::refresh() {
  auto front = mac_.applications().frontmost();
  const auto running = mac_.applications().runningApplications();
  if (apps_->count() != static_cast<int>(running.size())) {
    apps_->clear();
    for (const auto& app : running) apps_->addItem(QString::fromStdString(app.localizedName), app.pid);
  }
  for (int i = 0; i < apps_->count(); ++i) {
    if (front && apps_->itemData(i).toInt() == front->pid) apps_->setCurrentIndex(i);
  }
  std::optional<std::string> value;
  if (front) {
    if (auto focused = mac_.accessibility().focusedElement(front->pid))
      value = mac_.accessibility().fieldValue(front->pid, *focused);
  }
  const QString text = QString::fromStdString(value.value_or(""));
  if (field_->toPlainText() != text) field_->setPlainText(text);
  field_->setEnabled(value.has_value());
  status_->setText(fnHeld_ ? QStringLiteral("Fn 按下") : QStringLiteral("输入框内容（实时）"));
}

void DesktopWindow::setFnHeld(bool held) {
  if (held == fnHeld_) return;
  fnHeld_ = held;
  if (held) {
    mac_.keyboard().press(platform::keycode::function);
  } else {
    mac_.keyboard().release(platform::keycode::function);
  }
  refresh();
}

bool DesktopWindow::chooseWav(const platform::Path& file) {
  auto segment = sim::SignalSegment::wav(file);
  if (!segment) {
    status_->setText(QString::fromStdString("无法读取 " + file.string() + "：" + segment.error().message));
    return false;
  }
  mac_.audio().setSignal({std::move(*segment)});
  status_->setText(QString::fromStdString("麦克风下次录音时播放 " + file.filename().string()));
  return true;
}

void DesktopWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_QuoteLeft) return QWidget::keyPressEvent(event);
  if (!event->isAutoRepeat()) setFnHeld(true);
}

void DesktopWindow::keyReleaseEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_QuoteLeft) return QWidget::keyReleaseEvent(event);
  if (!event->isAutoRepeat()) setFnHeld(false);
}

void DesktopWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  refresh();  // notices that came while hidden were not followed
}

void DesktopWindow::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  if (onClose) onClose();
}

std::vector<platform::Path> offeredWavs(const platform::Path& scenarioDirectory,
                                        const std::vector<platform::Path>& playing) {
  std::vector<platform::Path> result;
  auto add = [&result](const platform::Path& file) {
    if (std::find(result.begin(), result.end(), file) == result.end()) result.push_back(file);
  };
  for (const platform::Path& file : playing) add(file.lexically_normal());
  for (const platform::Path& folder : {scenarioDirectory, scenarioDirectory / "audio"}) {
    std::error_code error;
    std::vector<platform::Path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      if (entry.path().extension() == ".wav") found.push_back(entry.path().lexically_normal());
    }
    std::sort(found.begin(), found.end());
    for (const platform::Path& file : found) add(file);
  }
  return result;
}

}  // namespace tavik::shell
