/*
 * Builds labels in the application font and adjusts their font fallback and colour through the
 * label's own font and palette.
 */
#include "app/widgets/text_label.h"

#include <QFontDatabase>
#include <QLabel>

#include "app/shell/theme.h"

namespace korvane {

QLabel* textLabel(const QString& text, qreal size, QRgb color, QFont::Weight weight, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setFont(appFont(size, weight));
  setTextColor(l, color);
  return l;
}

void allowSystemFallback(QLabel* label) {
  QFont f = label->font();
  QStringList families = f.families();
  if (families.isEmpty()) families << f.family();
  const QString system = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
  // The system family goes last, so the fonts already listed are tried first, and a repeated call
  // adds nothing.
  if (!families.contains(system)) families << system;
  f.setFamilies(families);
  label->setFont(f);
}

void setTextColor(QLabel* label, QRgb color) {
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, QColor::fromRgba(color));
  label->setPalette(p);
}

}  // namespace korvane
