/*
 * Draws the document's primitives in two forms, onto a QPainter at a given scale and as SVG
 * elements appended to a byte buffer. DocPainter runs the op list in order, so a later op covers
 * an earlier one. Lines and rectangles leave their pen on the painter for the next op to reuse,
 * which means every paint() has to set the pen and brush it relies on. The bounds() methods depend
 * on the sizes used in paint(), so the two must change together.
 */
#include "core/drawing/ops.h"

#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "core/assets.h"
#include "core/drawing/model.h"

namespace korvane {

// Prefixes the digits with FF for full opacity and parses the result: "#228822" becomes "FF228822"
// and then 0xFF228822. Text that is not hex, or too long for 32 bits, gives opaque black.
QRgb hexColor(const QString& color) {
  if (color == QLatin1String("white")) return 0xFFFFFFFFu;
  if (color == QLatin1String("black")) return 0xFF000000u;
  QString hex = color;
  const int hash = hex.indexOf(QLatin1Char('#'));
  if (hash >= 0) hex.remove(hash, 1);
  bool ok = false;
  const uint value = (QStringLiteral("FF") + hex).toUInt(&ok, 16);
  return ok ? QRgb(value) : 0xFF000000u;
}

QFont drawingFont() {
  ensureAppFont();
  QFont font;
  font.setFamilies({QString::fromLatin1(kAppFontFamily)});
  font.setHintingPreference(QFont::PreferNoHinting);
  return font;
}

QFont drawingFontAtReferenceSize() {
  QFont font = drawingFont();
  font.setPixelSize(kTextReferencePx);
  return font;
}

namespace {

// Documents repeat a handful of colour strings (shared QString data) many
// thousand times; parse each one once per thread.
QRgb cachedColor(const QString& color) {
  // Holding the string in last keeps its shared buffer alive, so the remembered address cannot be
  // reused for another colour. Equal text in a different buffer is simply parsed again.
  thread_local const void* lastData = nullptr;
  thread_local QString last;
  thread_local QRgb lastRgb = 0;
  if (color.constData() != lastData || color != last) {
    last = color;
    lastData = color.constData();
    lastRgb = hexColor(color);
  }
  return lastRgb;
}

QPen strokePen(const QString& color, double width) {
  QPen pen(QColor::fromRgba(cachedColor(color)));
  pen.setWidthF(width);
  pen.setCapStyle(Qt::FlatCap);
  pen.setJoinStyle(Qt::MiterJoin);
  return pen;
}

// Skips the state change when the painter already holds this pen.
void usePen(QPainter& canvas, const QString& color, double width) {
  // Cap, style and join are compared too, because other ops and callers may have left a pen that
  // matches only in width and colour.
  const QPen& current = canvas.pen();
  if (current.widthF() == width && current.color().rgba() == cachedColor(color) && current.capStyle() == Qt::FlatCap &&
      current.style() == Qt::SolidLine && current.joinStyle() == Qt::MiterJoin)
    return;
  canvas.setPen(strokePen(color, width));
}

// Appends pieces without temporaries: a big power drawing has ~160 000 elements.
struct Svg {
  QByteArray& out;
  Svg& operator<<(const char* s) {
    out.append(s);
    return *this;
  }
  Svg& operator<<(const QString& s) {
    out.append(s.toUtf8());
    return *this;
  }
  Svg& operator<<(double v) {
    // The number is formatted on the stack, and the returned length says how many characters of
    // buf to append.
    char buf[kShortestMax];
    out.append(buf, formatShortest(v, buf));
    return *this;
  }
};

QString escapeText(QString text) {
  // The ampersand has to go first; replaced later, it would turn "&lt;" into "&amp;lt;".
  text.replace(QLatin1Char('&'), QLatin1String("&amp;"));
  text.replace(QLatin1Char('<'), QLatin1String("&lt;"));
  text.replace(QLatin1Char('>'), QLatin1String("&gt;"));
  return text;
}

}  // namespace

void LineOp::paint(QPainter& canvas, double s) const {
  usePen(canvas, stroke, strokeWidth * s);
  const QPointF a(x1 * s, y1 * s), b(x2 * s, y2 * s);
  if (!dashed) {
    if (a != b) canvas.drawLine(a, b);  // flat caps: a zero-length line shows nothing
    return;
  }
  const double length = std::hypot(x2 - x1, y2 - y1) * s;
  if (length <= 0) return;
  // Dashes are cut by hand in document units, 5 drawn and 4 skipped, so they scale with s and not
  // with the pen width. A line of length 20 at scale 1 gets 0–5, 9–14 and 18–20, the clamp ending
  // the last dash at the line's end.
  for (double d = 0; d < length; d += 9 * s) {
    const double e = std::clamp(d + 5 * s, 0.0, length);
    canvas.drawLine(a + (b - a) * (d / length), a + (b - a) * (e / length));
  }
}

void LineOp::toSvg(QByteArray& buffer) const {
  Svg svg{buffer};
  svg << "<line x1=\"" << x1 << "\" y1=\"" << y1 << "\" x2=\"" << x2 << "\" y2=\"" << y2
      << "\" stroke=\"" << stroke << "\" stroke-width=\"" << strokeWidth << "\"";
  if (dashed) svg << " stroke-dasharray=\"5 4\"";
  svg << "/>";
}

void RectOp::paint(QPainter& canvas, double s) const {
  const QRectF r(QPointF(x * s, y * s), QPointF((x + width) * s, (y + height) * s));
  // The fill comes before the outline, which straddles the edge and would otherwise lose its inner
  // half.
  if (fill) canvas.fillRect(r, QColor::fromRgba(cachedColor(*fill)));
  usePen(canvas, stroke, strokeWidth * s);
  // drawRect() also fills with the current brush, so a brush left by the caller would paint over
  // the inside.
  if (canvas.brush().style() != Qt::NoBrush) canvas.setBrush(Qt::NoBrush);
  canvas.drawRect(r);
}

void RectOp::toSvg(QByteArray& buffer) const {
  Svg svg{buffer};
  svg << "<rect x=\"" << x << "\" y=\"" << y << "\" width=\"" << width << "\" height=\"" << height
      << "\" fill=\"";
  if (fill) svg << *fill;
  else svg << "none";
  svg << "\" stroke=\"" << stroke << "\" stroke-width=\"" << strokeWidth << "\"/>";
}

void TextOp::paint(QPainter& canvas, double s) const {
  const double px = size * s;
  // Written as a negated comparison so that NaN is refused as well.
  if (!(px > 0) || !std::isfinite(px)) return;
  // Qt rounds font sizes to whole pixels (and drops those under half a pixel), so
  // the text is set at a fixed size and scaled to the exact one.
  const QFont font = drawingFontAtReferenceSize();
  const QFontMetricsF metrics(font);
  // With size 10 and s 1, k is 0.1: a run measuring 300 at the reference size is 30 wide, and
  // centred on x = 50 it starts at 35.
  const double k = px / kTextReferencePx;
  const double w = metrics.horizontalAdvance(text) * k;
  double left = x * s - w / 2;
  if (anchor == QLatin1String("start")) left = x * s;
  else if (anchor == QLatin1String("end")) left = x * s - w;
  const double top = y * s - 0.9 * px;
  canvas.save();
  // drawText() places the baseline at the origin, so the origin is moved down from the top of the
  // text by the scaled ascent.
  canvas.translate(left, top + metrics.ascent() * k);
  canvas.scale(k, k);
  canvas.setFont(font);
  canvas.setPen(QColor::fromRgba(cachedColor(color)));
  canvas.drawText(QPointF(0, 0), text);
  canvas.restore();
}

void TextOp::toSvg(QByteArray& buffer) const {
  Svg svg{buffer};
  svg << "<text x=\"" << x << "\" y=\"" << y << "\" font-size=\"" << size << "\" fill=\"" << color
      << "\" text-anchor=\"" << anchor << "\">" << escapeText(text) << "</text>";
}

// For each end, d points along the arrow towards the other end and p across it. A vertical arrow
// from y = 0 to y = 100 has its start tip at y = 8 and base at y = 1, 3.5 to either side; the end
// head mirrors this with its tip at 92 and base at 99.
std::array<std::array<QPointF, 3>, 2> ArrowOp::heads() const {
  QPointF u = isVertical ? QPointF(0, y1 <= y2 ? 1 : -1) : QPointF(x1 <= x2 ? 1 : -1, 0);
  auto head = [](QPointF t, QPointF d) {
    const QPointF p(-d.y(), d.x());
    return std::array<QPointF, 3>{t + 8 * d, t + d + 3.5 * p, t + d - 3.5 * p};
  };
  return {head(QPointF(x1, y1), u), head(QPointF(x2, y2), -u)};
}

void ArrowOp::paint(QPainter& canvas, double s) const {
  const QColor green = QColor::fromRgba(0xFF228822u);
  // Painting uses this fixed green and 0.9 units; stroke and strokeWidth are read by toSvg().
  canvas.setPen(strokePen(QStringLiteral("#228822"), 0.9 * s));
  canvas.drawLine(QPointF(x1 * s, y1 * s), QPointF(x2 * s, y2 * s));
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(green);
  for (const auto& h : heads()) {
    const QPointF pts[3] = {h[0] * s, h[1] * s, h[2] * s};
    canvas.drawPolygon(pts, 3);
  }
  canvas.setBrush(Qt::NoBrush);
}

void ArrowOp::toSvg(QByteArray& buffer) const {
  Svg svg{buffer};
  // The path is forced straight along one axis, so the other end coordinate is not written. The
  // enclosing SVG must define a marker with the id "arrow".
  svg << "<path d=\"M " << x1 << "," << y1 << " ";
  if (isVertical) svg << "V " << y2;
  else svg << "H " << x2;
  svg << "\" fill=\"none\" stroke=\"" << stroke << "\" stroke-width=\"" << strokeWidth
      << "\" marker-start=\"url(#arrow)\" marker-end=\"url(#arrow)\"/>";
}

namespace {
// Sorts the coordinates first, since lines may run right to left or upwards.
QRectF around(double x1, double y1, double x2, double y2, double margin) {
  return QRectF(QPointF(std::min(x1, x2), std::min(y1, y2)), QPointF(std::max(x1, x2), std::max(y1, y2)))
      .adjusted(-margin, -margin, margin, margin);
}
}  // namespace

QRectF LineOp::bounds() const { return around(x1, y1, x2, y2, strokeWidth + 1); }
QRectF RectOp::bounds() const { return around(x, y, x + width, y + height, strokeWidth + 1); }
// A tip lies 8 units from its own end, so a margin of 10 still holds the heads when the arrow is
// shorter than that.
QRectF ArrowOp::bounds() const { return around(x1, y1, x2, y2, 10); }
QRectF TextOp::bounds() const {
  // No glyph is wider than 1.5 em; anchors move the run by at most its width.
  const double w = size * 1.5 * double(text.size());
  return QRectF(x - w, y - 1.5 * size, 2 * w, 2.5 * size);
}

void DocPainter::paint(QPainter& canvas, const QSizeF& size) const {
  if (!doc_ || !(doc_->width > 0)) return;
  canvas.save();
  // Only the width decides the scale; a page 800 units wide on a 400 pixel target gives 0.5. The
  // ops then paint at scale 1, because the canvas already carries k.
  const double k = size.width() / doc_->width;
  canvas.scale(k, k);
  canvas.setRenderHint(QPainter::Antialiasing, true);
  canvas.setRenderHint(QPainter::TextAntialiasing, true);
  canvas.fillRect(QRectF(0, 0, doc_->width, doc_->height), Qt::white);
  for (const auto& op : doc_->ops) op->paint(canvas, 1);
  canvas.restore();
}

}  // namespace korvane
