// `TavikCipherDecodePanel`: the small window in which the user pastes a dot-dash text of the cipher mode and
// reads the plain text it stands for. It decodes live while the user types or pastes, and on "解密".
//
// One instance is made by the dashboard and reused: closing only hides it, so the texts survive until the
// next opening. Main thread only. Nothing fails: text that is not dot-dash passes through decoding unchanged.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "hud/plain_text_view.h"

namespace tavik {

class TavikCipherDecodePanel : public QWidget {
 public:
  TavikCipherDecodePanel();

  TavikPlainTextView* const inputView;
  TavikPlainTextView* const outputView;
  QLabel* const statusLabel;
  QPushButton* decodeButton = nullptr;
  QPushButton* clearButton = nullptr;

  // Output = the decoded input; status "已自动解密。" for a non-empty result, else "没有识别到可解密内容。"
  // when `showEmptyMessage`, else empty.
  void decode(bool showEmptyMessage);
  // Empties both texts and the status; the caret goes into the input.
  void clearAll();
  // Centres the panel on the main screen, shows it and makes it key.
  void centerAndShow();

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tavik
