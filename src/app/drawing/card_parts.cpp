/*
 * Makes the small widgets and the button style that the drawing sections and cards are assembled
 * from. The functions keep no state, and each widget is returned without a parent, so the caller
 * must put it into a layout.
 */
#include "app/drawing/card_parts.h"

#include <QHBoxLayout>
#include <QLabel>

#include "app/shell/theme.h"
#include "app/widgets/text_label.h"

namespace korvane::drawing_cards {

namespace {
constexpr QRgb kPdfButton = 0xFFC77E0B;
}  // namespace

// The returned box becomes the parent of the widgets passed in, so they are deleted with it.
QWidget* row(std::initializer_list<QWidget*> widgets, int spacing) {
  auto* w = new QWidget;
  auto* l = new QHBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(spacing);
  // Top-aligned, so that a hint under one field leaves its neighbours' boxes in line.
  for (QWidget* child : widgets) l->addWidget(child, 1, Qt::AlignTop);
  return w;
}

QLabel* note(const QString& text) {
  QLabel* l = textLabel(text, 10, palette::dimText);
  l->setWordWrap(true);
  l->setContentsMargins(0, 10, 0, 0);
  return l;
}

QLabel* heading(const QString& text) {
  QLabel* l = textLabel(text, 11, palette::softText, QFont::DemiBold);
  l->setContentsMargins(0, 14, 0, 0);
  return l;
}

// Formats other than "pdf", such as "csv", get the default style unchanged.
SideButton::Style exportButtonStyle(const QString& format) {
  SideButton::Style style;
  if (format == QLatin1String("pdf")) {
    style.color = kPdfButton;
    style.foreground = 0xFFFFFFFF;
  }
  return style;
}

}  // namespace korvane::drawing_cards
