// Everything drawn around a screen's content: its shadow, outline fill and
// frame, dimension lines and annotations, and the editor's selection overlay.
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "core/effect/render_internal.h"

namespace korvane {

namespace render_detail {

namespace {

// Shadow, fill and frame are rendered into an image kept in the ScreenSlot, while dimension lines,
// annotations and the selection go straight onto the caller's painter. prepareUnderlay turns
// everything the image depends on into a byte key and repaints through paintUnderlay and
// drawShadow only when that key changes. The slot also holds the shadow mask and blur buffers, so
// two calls must not work on one slot at the same time. drawDimensions and OverlayPainter::paint
// both end in drawAnnotation, which saves and restores the painter's state.
constexpr QPointF kShadowOffset{0, 10};
constexpr Color kShadowColor = 0xA0000000;
constexpr double kShadowSigma = 24;
constexpr double kAnnotationWidth = 2;
constexpr double kArrowLength = 12;
constexpr double kArrowHalfAngle = 0.4;
constexpr double kLabelLift = 12;
constexpr Color kLabelUnderColor = 0xFF101624;
constexpr double kDimensionAbove = 35;
constexpr double kDimensionRight = 40;
constexpr Color kOutlineColor = 0xFF5DB7FF;
constexpr Color kGridColor = 0xAA6FC5FF;
constexpr Color kHandleColor = 0xFF4DA6FF;
constexpr double kHandleRadius = 7;
constexpr qint64 kMaxShadowMask = 16'000'000;
constexpr double kMaxShadowSigma = 1e6;

// Cuts the fraction off instead of rounding, so 1234.9 gives "1234". The 9e15 limit lies within
// the range where a double holds whole numbers exactly and keeps the cast to qint64 defined;
// larger or non-finite values fall back to six significant digits.
QString wholeMillimetres(double value) {
  const double t = std::trunc(value);
  if (!std::isfinite(t) || std::abs(t) > 9e15) return QString::number(value, 'g', 6);
  return QString::number(static_cast<qint64>(t));
}

// ---- shadow ---------------------------------------------------------------------

// Three box blurs of these widths approximate a Gaussian of sigma.
std::array<int, 3> boxSizes(double sigma) {
  // Widths must be odd so that each box has a centre. For sigma 6, ideal is 12.04, so wl drops
  // from 12 to 11 and wu is 13; mIdeal is 1.5, m rounds to 2, and the widths are 11, 11 and 13.
  const double ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
  int wl = static_cast<int>(std::floor(ideal));
  if (wl % 2 == 0) --wl;
  const int wu = wl + 2;
  const double mIdeal = (12 * sigma * sigma - 3.0 * wl * wl - 4.0 * 3 * wl - 3 * 3) / (-4.0 * wl - 4);
  const int m = static_cast<int>(std::round(mIdeal));
  std::array<int, 3> sizes{};
  for (int i = 0; i < 3; ++i) sizes[i] = std::max(1, i < m ? wl : wu);
  return sizes;
}

// One box blur of radius r along a line of n values with the given stride;
// values beyond the ends count as 0.
void boxLine(const float* in, float* out, int n, qsizetype stride, int r) {
  if (r <= 0) {
    for (int i = 0; i < n; ++i) out[i * stride] = in[i * stride];
    return;
  }
  // The divisor stays 2r+1 even where the window hangs over an end, so values fade out there. A
  // running sum makes the cost independent of r. in and out must not overlap, because in[i - r] is
  // read again after out[i - r] has been written.
  const float scale = 1.0f / (2 * r + 1);
  float sum = 0;
  for (int i = 0; i <= std::min(r, n - 1); ++i) sum += in[i * stride];
  for (int i = 0; i < n; ++i) {
    out[i * stride] = sum * scale;
    const int add = i + r + 1;
    const int drop = i - r;
    if (add < n) sum += in[add * stride];
    if (drop >= 0) sum -= in[drop * stride];
  }
}

// Each round blurs the rows from a into b and then the columns from b back into a, so the result
// always ends in a and b is only scratch space. Both need at least w * h elements.
void gaussianBlur(std::vector<float>& a, std::vector<float>& b, int w, int h, double sigma) {
  for (int size : boxSizes(sigma)) {
    const int r = (size - 1) / 2;
    for (int y = 0; y < h; ++y) boxLine(a.data() + static_cast<qsizetype>(y) * w, b.data() + static_cast<qsizetype>(y) * w, w, 1, r);
    for (int x = 0; x < w; ++x) boxLine(b.data() + x, a.data() + x, h, w, r);
  }
}

// The outline filled in 0xA0000000 under a Gaussian blur of sigma 24, moved
// down by 10: the blur runs on a reduced alpha mask, which is invisible at
// this softness, and is scaled back up when drawn.
void drawShadow(QPainter& canvas, const QPainterPath& outline, ScreenSlot& slot) {
  const QTransform t = canvas.combinedTransform();
  const QPainterPath devicePath = t.map(outline.translated(kShadowOffset));
  const double sigma = kShadowSigma * deviceScale(t);
  // A blur wider than this needs a mask beyond the limit below anyway.
  if (!(sigma > 0) || !(sigma < kMaxShadowSigma)) return;
  const int reach = static_cast<int>(std::ceil(3 * sigma));
  // The device rectangle is grown by the blur's reach because a part of the outline just outside
  // it still throws shadow inside.
  const QRect area = deviceArea(devicePath.boundingRect(), reach, deviceRect(canvas).adjusted(-reach, -reach, reach, reach));
  if (area.isEmpty()) return;
  // Reduction only starts where the blur stays wide enough in mask pixels: sigma 24 runs as 6 at a
  // quarter of the size, and sigma 4 runs as 2 at half.
  const int q = sigma >= 12 ? 4 : sigma >= 4 ? 2 : 1;
  // Rounds up and adds one spare column: an area 101 wide with q = 4 gives 26 + 1 = 27 mask
  // pixels.
  const int w = (area.width() + q - 1) / q + 1;
  const int h = (area.height() + q - 1) / q + 1;
  if (static_cast<qint64>(w) * h > kMaxShadowMask) return;

  QImage mask = slot.shadow.view(w, h);
  mask.fill(Qt::transparent);
  {
    QPainter p(&mask);
    p.setRenderHint(QPainter::Antialiasing);
    // The painter applies these in reverse order: a device point is first moved relative to the
    // area's corner, then divided by q.
    p.scale(1.0 / q, 1.0 / q);
    p.translate(-area.left(), -area.top());
    p.fillPath(devicePath, Qt::black);
  }
  const size_t n = static_cast<size_t>(w) * h;
  slot.blurA.resize(n);
  slot.blurB.resize(n);
  for (int y = 0; y < h; ++y) {
    const quint32* row = reinterpret_cast<const quint32*>(mask.constScanLine(y));
    float* a = slot.blurA.data() + static_cast<qsizetype>(y) * w;
    for (int x = 0; x < w; ++x) a[x] = static_cast<float>(row[x] >> 24);
  }
  // Sigma is in device pixels, so it shrinks along with the mask.
  gaussianBlur(slot.blurA, slot.blurB, w, h, sigma / q);
  const float alpha = static_cast<float>(qAlpha(kShadowColor)) / 255.0f;
  const quint32 rgb = kShadowColor & 0x00ffffff;
  for (int y = 0; y < h; ++y) {
    quint32* row = reinterpret_cast<quint32*>(mask.scanLine(y));
    const float* a = slot.blurA.data() + static_cast<qsizetype>(y) * w;
    for (int x = 0; x < w; ++x) {
      // A fully covered pixel has 255 * 160 / 255 + 0.5, which truncates to 160, the alpha of the
      // shadow colour.
      const quint32 al = static_cast<quint32>(std::clamp(a[x] * alpha + 0.5f, 0.0f, 255.0f));
      // Premultiplied: colour channels scale with alpha.
      const quint32 r = ((rgb >> 16) & 0xff) * al / 255, g = ((rgb >> 8) & 0xff) * al / 255,
                    b = (rgb & 0xff) * al / 255;
      row[x] = (al << 24) | (r << 16) | (g << 8) | b;
    }
  }
  canvas.save();
  // The area is already in device pixels, so the canvas transform must not apply a second time.
  // The target is w * q by h * q, not the area's own size, to keep the enlargement at exactly q.
  canvas.resetTransform();
  canvas.setRenderHint(QPainter::SmoothPixmapTransform);
  canvas.drawImage(QRectF(area.left(), area.top(), w * q, h * q), mask);
  canvas.restore();
}

// ---- frame ----------------------------------------------------------------------

void paintUnderlay(QPainter& canvas, const ScreenConfig& screen, const QPainterPath& path,
                   double border, ScreenSlot& slot) {
  if (screen.shadow) drawShadow(canvas, path, slot);
  canvas.fillPath(path, qcolor(screen.borderColor));
  // The pen is centred on the outline, so twice the width leaves the full border outside; the
  // inner half falls on the fill of the same colour.
  if (border > 0) {
    QPen pen(qcolor(screen.borderColor), 2 * border, Qt::SolidLine, Qt::SquareCap, Qt::RoundJoin);
    canvas.strokePath(path, pen);
  }
}

// Values are compared later as raw bytes, so T must be a plain type without padding.
template <typename T>
void appendRaw(QByteArray& key, T value) {
  key.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// direction points from the tip back along the shaft. The wings end 12 units from the tip, about
// 4.7 to either side of the shaft. The caller sets pen and brush.
void arrowhead(QPainter& canvas, QPointF tip, double direction) {
  QPolygonF head;
  head << tip
       << tip + kArrowLength * QPointF(std::cos(direction - kArrowHalfAngle),
                                       std::sin(direction - kArrowHalfAngle))
       << tip + kArrowLength * QPointF(std::cos(direction + kArrowHalfAngle),
                                       std::sin(direction + kArrowHalfAngle));
  canvas.drawPolygon(head);
}

}  // namespace

// The path itself is not part of the key, so outline has to change whenever path does.
void prepareUnderlay(const QTransform& t, const QRect& device, const ScreenConfig& screen,
                     const QPainterPath& path, const QPolygonF& outline, ScreenSlot& slot) {
  if (device.isEmpty()) {
    slot.underlay = QImage();
    slot.underlayKey.clear();
    return;
  }
  QByteArray key;
  key.reserve(static_cast<qsizetype>(outline.size() * 16 + 96));
  for (const QPointF& p : outline) {
    const QPointF d = t.map(p);
    appendRaw(key, d.x());
    appendRaw(key, d.y());
  }
  // Translation already shows in the mapped points, but scale does not: an outline 100 wide at
  // scale 2 and one 200 wide at scale 1 map to the same points, yet a border of 5 covers 10 pixels
  // in the first and 5 in the second.
  for (double v : {t.m11(), t.m12(), t.m21(), t.m22(), screen.border})
    appendRaw(key, v);
  appendRaw(key, screen.shadow);
  appendRaw(key, screen.borderColor);
  appendRaw(key, device.width());
  appendRaw(key, device.height());

  if (key != slot.underlayKey) {
    // Cleared before any early return, so a failed attempt is never taken for a valid image and
    // the next call tries again.
    slot.underlayKey.clear();
    const double scale = deviceScale(t);
    const QRectF bounds = t.map(path).boundingRect();
    if (!std::isfinite(bounds.width()) || !std::isfinite(bounds.height()) || !std::isfinite(scale)) {
      slot.underlay = QImage();
      return;
    }
    // A frame whose half width reaches every pixel of the device from every
    // point of the outline covers the device whatever its width: wider ones
    // are drawn at that width, which keeps the numbers finite.
    double border = screen.border > 0 ? screen.border : 0;
    const QRectF reachable = bounds.united(QRectF(device));
    const double covering = std::hypot(reachable.width(), reachable.height()) + 2;
    if (!std::isfinite(covering)) {
      slot.underlay = QImage();
      return;
    }
    // With the outline inside a 1920 by 1080 device, covering is about 2204.9, so at scale 2 any
    // border above roughly 1102.5 is cut to that.
    if (border * scale > covering) border = covering / scale;
    // At scale 1 with a shadow and a border of 5 this is 82 + 5 + 2 = 89 pixels around the
    // outline; the 10 accounts for the shadow's downward offset.
    const double reach = std::ceil(screen.shadow ? 3 * kShadowSigma * scale + 10 * scale : 0) +
                         std::ceil(border * scale) + 2;
    const QRect area = deviceArea(bounds, reach, device);
    // An outline out of view still gets its key stored below, so it is not worked out again on
    // every call.
    if (area.isEmpty()) {
      slot.underlay = QImage();
    } else {
      if (slot.underlay.size() != area.size()) {
        slot.underlay = QImage(area.size(), QImage::Format_ARGB32_Premultiplied);
      }
      // An image of matching size is reused and still holds the previous drawing.
      slot.underlay.fill(Qt::transparent);
      QPainter p(&slot.underlay);
      p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
      // Maps to device pixels first and then shifts the area's corner to the image's origin;
      // underlayAt keeps that corner for placing the image.
      p.setTransform(t * QTransform::fromTranslate(-area.left(), -area.top()));
      paintUnderlay(p, screen, path, border, slot);
    }
    slot.underlayAt = area.topLeft();
    slot.underlayKey = key;
  }
}

void drawDimensions(QPainter& canvas, const ScreenConfig& screen) {
  const QPointF a = surfacePoint(screen, 0, 0);
  const QPointF b = surfacePoint(screen, 1, 0);
  const QPointF c = surfacePoint(screen, 1, 1);
  const QString mm = QStringLiteral(" mm");
  // The offsets follow the canvas axes even for a rotated screen: the width line moves straight
  // up, the height line straight right.
  drawAnnotation(canvas, a - QPointF(0, kDimensionAbove), b - QPointF(0, kDimensionAbove),
                 wholeMillimetres(screen.physicalW) + mm, screen.annotationColor,
                 screen.annotationSize);
  drawAnnotation(canvas, b + QPointF(kDimensionRight, 0), c + QPointF(kDimensionRight, 0),
                 wholeMillimetres(screen.physicalH) + mm, screen.annotationColor,
                 screen.annotationSize);
}

}  // namespace render_detail

using namespace render_detail;

// Both heads point outwards: the one at start opens along phi, the one at end along the opposite
// direction. For a line from (0, 0) to (200, 0) the label is centred at x = 100 with y = -12, and
// since label() begins one text size higher, size 20 puts its top at -32.
void drawAnnotation(QPainter& canvas, QPointF start, QPointF end, const QString& text, Color color,
                    double size) {
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing);
  canvas.setPen(QPen(qcolor(color), kAnnotationWidth, Qt::SolidLine, Qt::FlatCap));
  canvas.drawLine(start, end);
  const double phi = std::atan2(end.y() - start.y(), end.x() - start.x());
  canvas.setPen(Qt::NoPen);
  canvas.setBrush(qcolor(color));
  arrowhead(canvas, start, phi);
  arrowhead(canvas, end, phi + M_PI);
  const QPointF m((start.x() + end.x()) / 2, (start.y() + end.y()) / 2 - kLabelLift);
  label(canvas, text, kLabelUnderColor, m.x(), m.y(), size);
  label(canvas, text, color, m.x(), m.y(), size);
  canvas.restore();
}

void OverlayPainter::paint(QPainter& canvas, QSizeF size) const {
  // Refuses zero, negative and NaN canvas sizes before they are divided by.
  if (!(scene.canvasW > 0) || !(scene.canvasH > 0)) return;
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing);
  canvas.scale(size.width() / scene.canvasW, size.height() / scene.canvasH);
  // Outline and handles keep their size on screen at any zoom: the handles
  // stay as easy to see as to grab.
  const double viewScale = std::min(size.width() / scene.canvasW, size.height() / scene.canvasH);
  // A canvas shown at half size gives a radius of 14 canvas units, which is 7 on screen. An empty
  // view would otherwise divide by zero.
  const double handleRadius = viewScale > 0 ? kHandleRadius / viewScale : kHandleRadius;
  // Cosmetic pens ignore the painter's scale, so line widths need no division by viewScale, unlike
  // the handle radius.
  auto cosmetic = [](QColor color, double width) {
    QPen pen(color, width, Qt::SolidLine, Qt::FlatCap);
    pen.setCosmetic(true);
    return pen;
  };
  if (selectedId) {
    for (const ScreenConfig& screen : scene.screens) {
      if (screen.id != *selectedId) continue;
      canvas.setBrush(Qt::NoBrush);
      canvas.setPen(cosmetic(qcolor(kOutlineColor), 2));
      canvas.drawPolygon(boundary(screen));
      // A finer grid than the editor allows is not drawn: its lines would
      // take forever and the loops below would overflow.
      if (showGrid && fieldRange("cols").contains(screen.cols) && fieldRange("rows").contains(screen.rows)) {
        canvas.setPen(cosmetic(qcolor(kGridColor), 1));
        // Lines run through every cell corner so that they follow a curved surface. With 4 columns
        // and 3 rows this draws 4 lines of 5 points, and the next loop 5 lines of 4 points.
        for (int j = 0; j <= screen.rows; ++j) {
          QPolygonF line;
          for (int k = 0; k <= screen.cols; ++k)
            line << surfacePoint(screen, static_cast<double>(k) / screen.cols,
                                 static_cast<double>(j) / screen.rows);
          canvas.drawPolyline(line);
        }
        for (int i = 0; i <= screen.cols; ++i) {
          QPolygonF line;
          for (int j = 0; j <= screen.rows; ++j)
            line << surfacePoint(screen, static_cast<double>(i) / screen.cols,
                                 static_cast<double>(j) / screen.rows);
          canvas.drawPolyline(line);
        }
      }
      break;
    }
  }
  // Handles are drawn whether or not a screen is selected, after the grid so that it cannot cover
  // them. The white ring comes after the fill, which would otherwise hide its inner half.
  for (const QPointF& point : handles) {
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(qcolor(kHandleColor));
    canvas.drawEllipse(point, handleRadius, handleRadius);
    canvas.setBrush(Qt::NoBrush);
    canvas.setPen(cosmetic(Qt::white, 1));
    canvas.drawEllipse(point, handleRadius, handleRadius);
  }
  // Drawn last and in canvas units, so unlike the handles it grows and shrinks with the zoom.
  if (annotation) {
    drawAnnotation(canvas, annotation->start, annotation->end, annotation->text,
                   annotation->color, annotation->size);
  }
  canvas.restore();
}

}  // namespace korvane
