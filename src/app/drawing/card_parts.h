#pragma once
// Building blocks the drawing tool's form sections and cards share.
#include <QString>
#include <initializer_list>

#include "app/widgets/controls.h"

class QLabel;
class QWidget;

namespace korvane::drawing_cards {

// The widgets side by side, top-aligned, taking equal shares of the width.
QWidget* row(std::initializer_list<QWidget*> widgets, int spacing = 10);
// A small dim paragraph below a group of controls.
QLabel* note(const QString& text);
// A sub-heading inside a form section.
QLabel* heading(const QString& text);
// An export button's look: the PDF one stands out in amber.
SideButton::Style exportButtonStyle(const QString& format);

}  // namespace korvane::drawing_cards
