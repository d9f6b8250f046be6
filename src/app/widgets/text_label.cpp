#include "widgets/text_label.h"

#include <QLabel>

#include "theme.h"

namespace korvane {

QLabel* textLabel(const QString& text, qreal size, QRgb color, QFont::Weight weight, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setFont(appFont(size, weight));
  setTextColor(l, color);
  return l;
}

void setTextColor(QLabel* label, QRgb color) {
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, QColor::fromRgba(color));
  label->setPalette(p);
}

}  // namespace korvane
