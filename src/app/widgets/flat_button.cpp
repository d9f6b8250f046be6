/*
 * Makes the button and its style sheet separately, so a caller can restyle the same button when
 * its selection changes.
 */
#include "app/widgets/flat_button.h"

#include <QPushButton>

#include "app/shell/theme.h"

namespace korvane {

// The button has no parent yet, so the caller must give it one or delete it.
QPushButton* flatButton(const QString& text) {
  auto* b = new QPushButton(text);
  b->setCursor(Qt::PointingHandCursor);
  b->setFont(appFont(12));
  return b;
}

QString flatButtonStyle(bool selected) {
  // Padding and border match in both variants, so switching between them does not resize the
  // button.
  return selected ? QStringLiteral("QPushButton{background:%1;color:%2;border:none;border-radius:7px;padding:6px 12px;}")
                        .arg(cssColor(palette::selection), cssColor(palette::selectionText))
                  : QStringLiteral("QPushButton{background:transparent;color:%1;border:none;border-radius:7px;padding:6px 12px;}"
                                   "QPushButton:hover{color:%2;}QPushButton:disabled{color:%3;}")
                        .arg(cssColor(palette::mutedText), cssColor(palette::text), cssColor(palette::dimText));
}

}  // namespace korvane
