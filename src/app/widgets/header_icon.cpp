/*
 * Paints a small line icon with QPainter, choosing between two fixed shapes by the kind given at
 * construction.
 */
#include "app/widgets/header_icon.h"

#include <QPainter>

#include "app/shell/theme.h"

namespace korvane {

HeaderIcon::HeaderIcon(Kind kind, QWidget* parent) : QWidget(parent), kind_(kind) { setFixedSize(16, 16); }

void HeaderIcon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor::fromRgba(palette::accent), 1.4));
  if (kind_ == Grid) {
    // Squares start at 2.5 and 8.5 and are 4.5 wide, so the grid ends at 13 on both axes.
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) p.drawRoundedRect(QRectF(2.5 + 6 * i, 2.5 + 6 * j, 4.5, 4.5), 1, 1);
  } else {
    const QPointF fold[] = {{2, 4}, {6, 2}, {10, 4}, {14, 2}, {14, 12}, {10, 14}, {6, 12}, {2, 14}};
    p.drawPolygon(fold, 8);
    p.drawLine(QPointF(6, 2), QPointF(6, 12));
    p.drawLine(QPointF(10, 4), QPointF(10, 14));
  }
}

}  // namespace korvane
