/*
 * Lays out and paints the scrolling column of a side panel, and makes the heading, hint text,
 * shortcut tip and small choice button that fill it. Widgets added through addWidget() land above
 * a trailing stretch, so they pack at the top however tall the panel is. ChoiceButton holds a
 * selected flag that its owner sets. Its size hints and its painting both go through shownText(),
 * so the measured caption and the drawn one agree.
 */
#include "app/effect/side_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/shell/theme.h"

namespace korvane {

namespace {
constexpr QRgb kTitleColor = 0xFF9CC8FF;
constexpr QRgb kChoiceText = 0xFF9FB0CC;
constexpr QRgb kChoiceBorder = 0xFF2C3A52;
constexpr qreal kChoiceTextSize = 11;
}  // namespace

SidePanel::SidePanel(bool left, QWidget* parent) : QScrollArea(parent), left_(left) {
  setFixedWidth(left ? 260 : 300);
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("sidePanelContent"));
  content->setAutoFillBackground(false);
  column_ = new QVBoxLayout(content);
  column_->setContentsMargins(14, 14, 14, 14);
  column_->setSpacing(0);
  column_->addStretch(1);
  setWidget(content);
  viewport()->setAutoFillBackground(false);
}

// The last item is the stretch from the constructor, so count() - 1 is the slot just before it:
// with two widgets present the count is 3 and the new one goes in at index 2.
void SidePanel::addWidget(QWidget* widget) { column_->insertWidget(column_->count() - 1, widget); }

void SidePanel::paintEvent(QPaintEvent* event) {
  // A scroll area's paint events are meant for its viewport, so the painter has to open there and
  // not on the panel itself.
  QPainter p(viewport());
  p.fillRect(viewport()->rect(), QColor::fromRgba(palette::windowBackground));
  // The panel's edge toward the canvas.
  p.setPen(QColor::fromRgba(palette::line));
  const int x = left_ ? viewport()->width() - 1 : 0;
  p.drawLine(x, 0, x, viewport()->height());
  QScrollArea::paintEvent(event);
}

QWidget* sideTitle(const QString& title, const QString& subtitle) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(2, 0, 2, 12);
  auto* t = new QLabel(title);
  t->setFont(appFont(13, QFont::DemiBold));
  t->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(kTitleColor)));
  auto* s = new QLabel(subtitle.toUpper());
  QFont small = appFont(9.5, QFont::DemiBold);
  small.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
  s->setFont(small);
  s->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(palette::dimText)));
  layout->addWidget(t, 1);
  layout->addWidget(s, 0, Qt::AlignRight | Qt::AlignVCenter);
  return row;
}

QString withShortcut(const QString& tip, const QKeySequence& keys) {
  return tip + QStringLiteral(" (") + keys.toString(QKeySequence::NativeText) + QLatin1Char(')');
}

QLabel* sideHint(const QString& text) {
  auto* l = new QLabel(text);
  l->setObjectName(QStringLiteral("hint"));
  l->setWordWrap(true);
  l->setFont(appFont(10));
  l->setStyleSheet(QStringLiteral("color:%1; padding-top:4px;").arg(cssColor(palette::dimText)));
  return l;
}

ChoiceButton::ChoiceButton(const QString& label, QWidget* parent) : QAbstractButton(parent) {
  setText(label);
  setCursor(Qt::PointingHandCursor);
  setFont(appFont(kChoiceTextSize));
  setFocusPolicy(Qt::NoFocus);
}

// Nothing in this class calls it on a click, so the owner of a group of choices has to move the
// selection itself.
void ChoiceButton::setSelected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  update();
}

// Zero or less lifts the limit. The size hint depends on this width, so the layout is told as well
// as the painter.
void ChoiceButton::setMaxTextWidth(int width) {
  maxTextWidth_ = width;
  updateGeometry();
  update();
}

QString ChoiceButton::shownText() const {
  if (maxTextWidth_ <= 0) return text();
  return fontMetrics().elidedText(text(), Qt::ElideRight, maxTextWidth_);
}

QSize ChoiceButton::sizeHint() const {
  const QFontMetrics fm = fontMetrics();
  // Leaves 11 px on each side of the caption: one limited to 60 px asks for at most 82.
  return {fm.horizontalAdvance(shownText()) + 22, fm.height() + 12};
}

QSize ChoiceButton::minimumSizeHint() const { return sizeHint(); }

void ChoiceButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const QRgb fill = selected_ ? palette::selection : palette::field;
  const QRgb border = selected_ ? palette::selection : kChoiceBorder;
  p.setBrush(QColor::fromRgba(fill));
  p.setPen(QColor::fromRgba(border));
  p.drawRoundedRect(r, 6, 6);
  QColor text = QColor::fromRgba(selected_ ? 0xFFFFFFFF : kChoiceText);
  if (!isEnabled()) text.setAlphaF(0.45);
  p.setPen(text);
  p.drawText(rect(), Qt::AlignCenter, shownText());
}

}  // namespace korvane
