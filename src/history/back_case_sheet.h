// The sheet the "反馈" button of a history row opens: it asks for an optional note and, when the turn's
// recording is still on disk, offers to upload it too (off by default). "提交" hands the entry, the trimmed
// note and the audio choice to the list's submit action; "取消" ends without effect.
//
// Main thread only. The sheet reports nothing itself; the list shows the submission's result.
#pragma once

#include <QDialog>

#include <string>

#include "core/history_entry.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace tavik {

class TavikBackCaseSheet : public QDialog {
 public:
  // The first button's response; every other response (the second button, Escape, closing) is a rejection.
  static constexpr int kSubmitResponse = QDialog::Accepted;

  explicit TavikBackCaseSheet(const TavikHistoryEntry& entry, QWidget* parent = nullptr);

  QLabel* messageLabel;
  QLabel* informativeLabel;
  QLabel* promptLabel;
  QPlainTextEdit* noteTextView;
  QCheckBox* audioCheckbox;
  QPushButton* submitButton;
  QPushButton* cancelButton;
  QWidget* accessoryView;

  // The note trimmed of white space and line breaks; whether audio goes along (enabled and ticked).
  std::string note() const;
  bool includeAudio() const;
};

}  // namespace tavik
