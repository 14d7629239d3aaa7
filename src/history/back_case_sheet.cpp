#include "history/back_case_sheet.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/text.h"
#include "core/developer_reports/history_texts.h"
#include "history/history_palette.h"
#include "hud/plain_text_edit.h"

namespace tavik {

TavikBackCaseSheet::TavikBackCaseSheet(const TavikHistoryEntry& entry, QWidget* parent) : QDialog(parent) {
  setWindowModality(Qt::WindowModal);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 16);
  layout->setSpacing(8);
  messageLabel = makeLabel("反馈这一条", 13, FontWeight::bold, paletteInkColor(), true);
  informativeLabel =
      makeLabel("可选写一句说明，帮助我们知道哪里不对、你期望是什么。默认只上传文本和本次详细日志。", 11,
                FontWeight::regular, paletteInkColor(), true);
  layout->addWidget(messageLabel);
  layout->addWidget(informativeLabel);

  accessoryView = new QWidget;
  accessoryView->setFixedSize(420, 178);
  auto* accessory = new QVBoxLayout(accessoryView);
  accessory->setContentsMargins(0, 0, 0, 0);
  accessory->setSpacing(0);
  promptLabel = makeLabel("可选：哪里有问题？你原本希望输出成什么？为什么这次没有达到预期？", 12,
                          FontWeight::medium, paletteMutedInkColor(), true);
  accessory->addWidget(promptLabel);
  accessory->addSpacing(8);
  noteTextView = new PlainTextEdit;
  noteTextView->setFont(systemFont(13, FontWeight::regular));
  noteTextView->setUndoRedoEnabled(true);
  noteTextView->setFixedHeight(96);
  noteTextView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  accessory->addWidget(noteTextView);
  accessory->addSpacing(10);
  // Decided once: only a recording still on disk can go along.
  const bool hasRecording = historyRecordingExists(entry);
  audioCheckbox = new QCheckBox(hasRecording ? "同时上传本次录音用于分析（默认关闭）" : "本次没有可上传录音");
  audioCheckbox->setFont(systemFont(12, FontWeight::medium));
  audioCheckbox->setEnabled(hasRecording);
  audioCheckbox->setChecked(false);
  accessory->addWidget(audioCheckbox, 0, Qt::AlignLeft);
  accessory->addStretch(1);
  layout->addWidget(accessoryView);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  cancelButton = new QPushButton("取消");
  submitButton = new QPushButton("提交");
  submitButton->setDefault(true);
  buttons->addWidget(cancelButton);
  buttons->addWidget(submitButton);
  layout->addLayout(buttons);
  connect(submitButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

std::string TavikBackCaseSheet::note() const {
  return text::trim(noteTextView->toPlainText().toStdString());
}

bool TavikBackCaseSheet::includeAudio() const {
  return audioCheckbox->isEnabled() && audioCheckbox->isChecked();
}

}  // namespace tavik
