/*
 * Draws the title bar's icon buttons by hand: a hover fill, then strokes whose coordinates are
 * offsets from a 15 × 15 box centred in the button. The stored icon is the single piece of state;
 * it picks the glyph and also the hover and ink colours, so setGlyph needs only a repaint to
 * change both.
 */
#include "app/shell/title_button.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <cmath>

#include "app/shell/theme.h"

namespace korvane {

TitleButton::TitleButton(TitleIcon icon, QWidget* parent) : QAbstractButton(parent), icon_(icon) {
  setFixedSize(46, 32);
  setCursor(Qt::PointingHandCursor);
  // Makes Qt repaint when the pointer enters or leaves; paintEvent reads underMouse() and would
  // otherwise show a stale hover fill.
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::NoFocus);
}

void TitleButton::setGlyph(TitleIcon icon) {
  icon_ = icon;
  update();
}

void TitleButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (underMouse() || isDown()) {
    const QColor hover = icon_ == TitleIcon::Close ? QColor::fromRgba(palette::error) : QColor(255, 255, 255, 20);
    p.fillRect(rect(), hover);
  }
  QColor ink = QColor::fromRgba(palette::mutedText);
  if (icon_ == TitleIcon::Close && (underMouse() || isDown())) ink = Qt::white;
  // The glyph lives in a 15 × 15 box at the centre.
  const QRectF box(width() / 2.0 - 7.5, height() / 2.0 - 7.5, 15, 15);
  QPen pen(ink, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const qreal l = box.left(), t = box.top(), r = box.right(), b = box.bottom();
  switch (icon_) {
    case TitleIcon::Minimize:
      p.drawLine(QPointF(l + 2.5, box.center().y()), QPointF(r - 2.5, box.center().y()));
      break;
    case TitleIcon::Maximize:
      p.drawRect(QRectF(l + 2.5, t + 2.5, 10, 10));
      break;
    case TitleIcon::Restore: {
      p.drawRect(QRectF(l + 2, t + 4.5, 8.5, 8.5));
      // The rear square shows only where the front one does not cover it: its outline starts on
      // the front square's top edge and ends at l + 10.5, the front square's right edge.
      QPainterPath back;
      back.moveTo(l + 4.5, t + 4.5);
      back.lineTo(l + 4.5, t + 2);
      back.lineTo(r - 2, t + 2);
      back.lineTo(r - 2, t + 10.5);
      back.lineTo(l + 10.5, t + 10.5);
      p.drawPath(back);
      break;
    }
    case TitleIcon::Close:
      p.drawLine(QPointF(l + 3, t + 3), QPointF(r - 3, b - 3));
      p.drawLine(QPointF(r - 3, t + 3), QPointF(l + 3, b - 3));
      break;
    case TitleIcon::Update: {
      const qreal cx = box.center().x();
      p.drawLine(QPointF(cx, t + 1.5), QPointF(cx, t + 9));
      p.drawLine(QPointF(cx - 3, t + 6), QPointF(cx, t + 9));
      p.drawLine(QPointF(cx + 3, t + 6), QPointF(cx, t + 9));
      QPainterPath tray;
      tray.moveTo(l + 1.5, t + 9);
      tray.lineTo(l + 1.5, b - 1.5);
      tray.lineTo(r - 1.5, b - 1.5);
      tray.lineTo(r - 1.5, t + 9);
      p.drawPath(tray);
      break;
    }
    case TitleIcon::Updating: {
      const QRectF ring = box.adjusted(2, 2, -2, -2);
      p.drawArc(ring, 20 * 16, 140 * 16);
      p.drawArc(ring, 200 * 16, 140 * 16);
      // Arrow heads at the ends of the two arcs.
      const QPointF c = ring.center();
      const qreal rad = ring.width() / 2;
      for (qreal deg : {20.0, 200.0}) {
        const qreal a = qDegreesToRadians(deg);
        // Qt angles run counter-clockwise while y grows downwards, hence the minus. The ring is 11
        // wide, so at 20° the tip lies about 5.2 right of and 1.9 above the centre.
        const QPointF tip(c.x() + rad * std::cos(a), c.y() - rad * std::sin(a));
        // The second head is the first turned by 180°, so both offsets change sign.
        const qreal s = deg < 100 ? 1 : -1;
        p.drawLine(tip, tip + QPointF(-2.6 * s, -0.4 * s));
        p.drawLine(tip, tip + QPointF(0.4 * s, -2.6 * s));
      }
      break;
    }
  }
}

}  // namespace korvane
