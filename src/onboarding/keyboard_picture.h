// The onboarding panel's keyboard picture: a rounded surface (`TavikLayerView`) standing in for a
// layer-backed view, the keycap view with its three highlight looks, the canvas that scales a placed keyboard
// into its bounds (optionally cropped to a few focus keys), and the container the panel puts around the
// canvas.
//
// Geometry, templates and crops are pure code (app/onboarding/keyboard_layout.h); this file only draws and
// places. Looks are plain members applied when painting. Main thread only; nothing fails.
#pragma once

#include <QColor>
#include <QLabel>
#include <QWidget>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/onboarding/keyboard_layout.h"

namespace tavik {

// A plain view with the looks of a layer: fill, corner radius, border, a soft shadow and an alpha.
class TavikLayerView : public QWidget {
 public:
  explicit TavikLayerView(QWidget* parent = nullptr);

  QColor backgroundColor = Qt::transparent;
  double cornerRadius = 0;
  QColor borderColor = Qt::transparent;
  double borderWidth = 0;
  QColor shadowColor = Qt::black;
  double shadowOpacity = 0;
  double shadowRadius = 0;
  double alphaValue = 1.0;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// One keycap: a layer view with a centred label.
class TavikKeyboardKeyView : public TavikLayerView {
 public:
  TavikKeyboardKeyView(const std::string& title, bool compact, QWidget* parent = nullptr);

  QLabel* const label;
  KeyHighlightState state = KeyHighlightState::normal;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  const bool compact_;
  double fontSize_ = 10.6;  // the title's size before any tightening
};

TavikKeyboardKeyView* makeKeyboardKeyView(const std::string& title, KeyHighlightState state, bool compact);
// Recolours a keycap for a state: background, border, label colour and shadow.
void styleKeyboardKeyView(TavikKeyboardKeyView& view, KeyHighlightState state);

// Scales `spec` into its bounds; owns its key views as children, in the order of `spec.keys`.
class TavikKeyboardCanvasView : public QWidget {
 public:
  TavikKeyboardCanvasView(TavikKeyboardLayoutSpec spec, double padding, std::set<std::string> cropKeyIDs,
                          bool cropsToFocus, TavikKeyboardCropMode cropMode,
                          std::vector<std::pair<TavikKeyboardKeySpec, TavikKeyboardKeyView*>> keyViews);

  const TavikKeyboardLayoutSpec spec;
  const double padding;
  const std::set<std::string> cropKeyIDs;
  const bool cropsToFocus;
  const TavikKeyboardCropMode cropMode;
  const std::vector<std::pair<TavikKeyboardKeySpec, TavikKeyboardKeyView*>> keyViews;

  QSize sizeHint() const override;  // the intrinsic size: 42 points per key unit
  // Places every key view for the current bounds.
  void layoutKeys();

 protected:
  void resizeEvent(QResizeEvent* event) override;
};

// Where the keyboard picture is put: white at alpha 0.58, rounded, clipping what the crop leaves outside.
class TavikKeyboardPictureView : public TavikLayerView {
 public:
  TavikKeyboardPictureView(TavikKeyboardCanvasView* canvas, bool compact);
  TavikKeyboardCanvasView* const canvas;

 protected:
  void resizeEvent(QResizeEvent* event) override;
};

}  // namespace tavik
