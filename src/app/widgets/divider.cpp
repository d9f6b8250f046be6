/*
 * Draws the line as a bare widget whose auto-filled background is its palette's Window colour,
 * with no paintEvent.
 */
#include "app/widgets/divider.h"

#include <QWidget>

#include "app/shell/theme.h"

namespace korvane {

QWidget* divider() {
  auto* line = new QWidget;
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette p = line->palette();
  p.setColor(QPalette::Window, QColor::fromRgba(palette::line));
  line->setPalette(p);
  return line;
}

}  // namespace korvane
