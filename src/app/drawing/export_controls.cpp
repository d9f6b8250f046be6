/*
 * Builds the export row, the format buttons and the pixel map button, and turns the user's choices
 * into calls on the shared DrawingScreenState. The widget keeps no export settings of its own:
 * clicks and size choices go to the state, and refresh() brings the title, the chosen size and the
 * buttons' enabled state back from it. The click handlers hold the state by raw pointer, so it
 * must outlive this widget.
 */
#include "app/drawing/export_controls.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/drawing/card_parts.h"
#include "app/shell/theme.h"
#include "app/widgets/controls.h"
#include "app/widgets/text_label.h"
#include "core/drawing/drawing_page_state.h"
#include "core/drawing/pixel_map.h"

namespace korvane {

ExportControls::ExportControls(DrawingScreenState* state) {
  // Stacked as if they were the card's own rows (the card's body has no spacing).
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* exportRow = new QWidget;
  auto* el = new QHBoxLayout(exportRow);
  el->setContentsMargins(0, 12, 0, 10);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  titles->addWidget(textLabel(QStringLiteral("导出当前图纸"), 12, palette::text, QFont::DemiBold));
  exportTitle_ = textLabel(QString(), 10, palette::mutedText);
  titles->addWidget(exportTitle_);
  el->addLayout(titles, 1);
  pngSize_ = new QComboBox;
  pngSize_->setObjectName(QStringLiteral("pngSize"));
  takeWheelOnlyWithFocus(pngSize_);
  for (const char* size : {"2400", "4800", "8000"})
    pngSize_->addItem(QString::fromLatin1(size) + QStringLiteral(" px"), QString::fromLatin1(size));
  // activated fires only for a choice made by the user, so the setCurrentIndex call in refresh()
  // does not write back into the state. The item's data goes out: "4800" and not "4800 px".
  connect(pngSize_, &QComboBox::activated, this, [this, state](int index) {
    state->setPngSize(pngSize_->itemData(index).toString());
  });
  el->addWidget(pngSize_);
  column->addWidget(exportRow);

  auto* buttons = new QWidget;
  auto* bl = new QHBoxLayout(buttons);
  bl->setContentsMargins(0, 0, 0, 0);
  bl->setSpacing(10);
  const QList<std::pair<QString, QString>> formats = {
      {QStringLiteral("svg"), QStringLiteral("↓ 导出 SVG")},
      {QStringLiteral("png"), QStringLiteral("↓ 导出 PNG")},
      {QStringLiteral("pdf"), QStringLiteral("↓ 导出 PDF")},
      {QStringLiteral("dxf"), QStringLiteral("↓ 导出 DXF")}};
  for (const auto& [format, text] : formats) {
    auto* b = new SideButton(text, drawing_cards::exportButtonStyle(format));
    b->setObjectName(QStringLiteral("export-") + format);
    // A structured binding cannot be captured by a lambda before C++20, so the handler gets a
    // plain copy.
    const QString f = format;
    connect(b, &SideButton::clicked, this, [state, f] { state->exportDrawing(f); });
    exportButtons_.append(b);
    bl->addWidget(b, 1);
  }
  column->addWidget(buttons);

  // The wall's own pixels, for the video team; not a view of the drawing.
  auto* mapRow = new QWidget;
  auto* ml = new QHBoxLayout(mapRow);
  ml->setContentsMargins(0, 10, 0, 0);
  auto* pixelMap = new SideButton(QStringLiteral("↓ 导出像素图"), drawing_cards::exportButtonStyle(QStringLiteral("png")));
  pixelMap->setObjectName(QStringLiteral("export-pixel-map"));
  pixelMap->setToolTip(QStringLiteral("按屏体实际像素导出 PNG：模组边界与编号、接收卡与网口、中心十字与圆、四角标记"));
  connect(pixelMap, &SideButton::clicked, this, [state] { exportPixelMap(state); });
  // In the same list as the format buttons, so refresh() also disables it while an export runs.
  exportButtons_.append(pixelMap);
  ml->addWidget(pixelMap, 1);
  column->addWidget(mapRow);
}

void ExportControls::refresh(const DrawingScreenState& s) {
  exportTitle_->setText(DrawingScreenState::exportTitle(s.view()) + QStringLiteral(" · 白色背景 · SVG 矢量图片"));
  // A size that is not in the list shows entry 1, "4800".
  const int sizeIndex = pngSize_->findData(s.pngSize());
  pngSize_->setCurrentIndex(sizeIndex >= 0 ? sizeIndex : 1);
  for (SideButton* b : exportButtons_) b->setEnabled(!s.exporting());
}

}  // namespace korvane
