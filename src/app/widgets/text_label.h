#pragma once
// The plain text label every screen builds its captions from.
#include <QFont>
#include <QRgb>
#include <QString>

class QLabel;
class QWidget;

namespace korvane {

// A label in the application font at `size` logical pixels and in `color`.
QLabel* textLabel(const QString& text, qreal size, QRgb color, QFont::Weight weight = QFont::Normal,
                  QWidget* parent = nullptr);
// Lets the system's fonts draw what the bundled font has no glyph for
// (texts from outside: server notes, file names).
void allowSystemFallback(QLabel* label);
// Changes a label's text colour.
void setTextColor(QLabel* label, QRgb color);

}  // namespace korvane
