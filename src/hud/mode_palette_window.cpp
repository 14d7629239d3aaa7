#include "hud/mode_palette_window.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "shortcuts/shortcut_action.h"

namespace tavik {

namespace {

constexpr double kInset = 18;
constexpr double kTitleTop = 15;
constexpr double kTitleWidth = 132;
constexpr double kSubtitleWidth = 230;
constexpr double kGridTopGap = 15;
constexpr double kGridBottom = 17;
constexpr double kRowSpacing = 9;
constexpr double kCellSpacing = 10;
constexpr double kCellHeight = 34;
constexpr double kBadgeSide = 19;
constexpr double kBadgeLeading = 6;
constexpr double kCellTitleGap = 7;
constexpr int kCellsPerRow = 4;
constexpr const char* kIdleSubtitle = "按住选 1-8，松手开始";

void applyCellLook(ModePaletteWindow::ModeCell& cell, bool selected) {
  cell.backgroundColor = whiteAlpha(selected ? 0.23 : 0.1);
  cell.borderColor = whiteAlpha(selected ? 0.48 : 0.16);
}

}  // namespace

platform::Rect ModePaletteWindow::placement(const platform::Rect& visibleFrame) {
  return platform::Rect{visibleFrame.midX() - kWidth / 2, visibleFrame.maxY() - kHeight - 68, kWidth,
                        kHeight};
}

ModePaletteWindow::ModePaletteWindow()
    : HudPanel(Configuration{floatingWindowLevel(), kHudCollectionBehaviorA, false},
               placement(hudVisibleFrame())) {
  makeCapsule(contentView(), capsule, 24);

  titleLabel.text = "选本次语气";
  titleLabel.textColor = whiteAlpha(0.94);
  titleLabel.font = systemFont(14, FontWeight::semibold);
  capsule.addSubview(titleLabel);
  subtitleLabel.text = kIdleSubtitle;
  subtitleLabel.alignment = Qt::AlignRight;
  subtitleLabel.textColor = whiteAlpha(0.56);
  subtitleLabel.font = systemFont(10.5, FontWeight::medium);
  capsule.addSubview(subtitleLabel);

  for (VoiceStylePreset preset : kAllVoiceStylePresets) {
    auto cell = std::make_unique<ModeCell>();
    cell->cornerRadius = 12;
    cell->masksToBounds = true;
    cell->borderWidth = 0.8;
    applyCellLook(*cell, false);
    cell->badge.cornerRadius = 8;
    cell->badge.masksToBounds = true;
    cell->badge.backgroundColor = whiteAlpha(0.86);
    cell->digitLabel.text = std::to_string(rawValue(preset));
    cell->digitLabel.alignment = Qt::AlignHCenter;
    cell->digitLabel.textColor = blackAlpha(0.88);
    cell->digitLabel.font = systemFont(10.5, FontWeight::bold);
    cell->titleLabel.text = title(preset);
    cell->titleLabel.textColor = whiteAlpha(0.88);
    cell->titleLabel.font = systemFont(11.5, FontWeight::semibold);
    cell->titleLabel.truncatesTail = true;
    cell->addSubview(cell->badge);
    cell->badge.addSubview(cell->digitLabel);
    cell->addSubview(cell->titleLabel);
    capsule.addSubview(*cell);
    modeCells.emplace(preset, std::move(cell));
  }
  layoutContent();
}

ModePaletteWindow::~ModePaletteWindow() = default;

void ModePaletteWindow::layoutContent() {
  const QRectF content = contentView().bounds();
  capsule.frame = content;
  const double width = content.width();
  const double titleHeight = titleLabel.intrinsicSize().height();
  titleLabel.frame = QRectF(kInset, kTitleTop, kTitleWidth, titleHeight);
  const double subtitleHeight = subtitleLabel.intrinsicSize().height();
  subtitleLabel.frame =
      QRectF(width - kInset - kSubtitleWidth, titleLabel.frame.center().y() - subtitleHeight / 2,
             kSubtitleWidth, subtitleHeight);

  // Two rows sharing the grid's height equally, four cells sharing a row's width equally; a cell keeps its
  // own height and sits centred in its row.
  const double gridTop = titleLabel.frame.bottom() + kGridTopGap;
  const double gridHeight = std::max(content.height() - kGridBottom - gridTop, 0.0);
  const double rowHeight = std::max((gridHeight - kRowSpacing) / 2, 0.0);
  const double gridWidth = std::max(width - 2 * kInset, 0.0);
  const double cellWidth = std::max((gridWidth - kCellSpacing * (kCellsPerRow - 1)) / kCellsPerRow, 0.0);
  int index = 0;
  for (VoiceStylePreset preset : kAllVoiceStylePresets) {
    ModeCell& cell = *modeCells.at(preset);
    const int row = index / kCellsPerRow;
    const int column = index % kCellsPerRow;
    const double rowTop = gridTop + row * (rowHeight + kRowSpacing);
    cell.frame = QRectF(kInset + column * (cellWidth + kCellSpacing), rowTop + (rowHeight - kCellHeight) / 2,
                        cellWidth, kCellHeight);
    cell.badge.frame = QRectF(kBadgeLeading, (kCellHeight - kBadgeSide) / 2, kBadgeSide, kBadgeSide);
    const QSizeF digit = cell.digitLabel.intrinsicSize();
    cell.digitLabel.frame = QRectF(0, (kBadgeSide - digit.height()) / 2 - 0.5, kBadgeSide, digit.height());
    const double titleX = kBadgeLeading + kBadgeSide + kCellTitleGap;
    const double cellTitleHeight = cell.titleLabel.intrinsicSize().height();
    cell.titleLabel.frame = QRectF(titleX, (kCellHeight - cellTitleHeight) / 2,
                                   std::max(cellWidth - kCellTitleGap - titleX, 0.0), cellTitleHeight);
    ++index;
  }
}

std::string ModePaletteWindow::modifierText() {
  return text::replaceAll(TavikShortcutAction(TavikShortcutAction::style).displayText(), " + 1-8", "");
}

void ModePaletteWindow::update(std::optional<VoiceStylePreset> selected) {
  for (auto& [preset, cell] : modeCells) applyCellLook(*cell, selected == preset);
  if (selected) {
    subtitleLabel.text =
        "已选 " + std::to_string(rawValue(*selected)) + " · 松开 " + modifierText() + " 开始";
  } else {
    subtitleLabel.text = kIdleSubtitle;
  }
  QWidget::update();
}

void ModePaletteWindow::show(const std::optional<platform::Screen>& screen) {
  setFrame(placement(hudVisibleFrame(screen)), true);
  update(std::nullopt);
  orderFrontWithFade(paletteFadeInAnimation);
}

void ModePaletteWindow::hide() {
  runFade(shortFadeOutAnimation);
}

}  // namespace tavik
