/*
 * Turns a wall model into a structure drawing and turns finished drawings into SVG or PNG.
 * renderDrawing sizes the page, writes the header and footer and calls drawPanel once or twice;
 * drawPanel works through Builder, which appends ops to the DrawDoc. The output functions need
 * only a DrawDoc, so they serve other drawings too. For PNG the path is toPng, encodePng,
 * rasterize and pngBytes, with a null image or empty bytes passed along as the sign of failure.
 */
#include "core/drawing/render_drawing.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoroFuture>
#include <algorithm>
#include <cmath>

namespace korvane {

namespace {

// The arrow marker in toSvgUtf8 repeats this value as a literal, so both must change together.
const QString kGreen = QStringLiteral("#228822");
const QString kRed = QStringLiteral("#cc2222");
const QString kTube = QStringLiteral("#333333");
const QString kCentre = QStringLiteral("#aa7711");
const QString kWrap = QStringLiteral("#666666");

// Builds one drawing: the shared building blocks of every panel.
class Builder {
 public:
  // Keeps only a reference, so the document must outlive the builder.
  explicit Builder(DrawDoc& doc) : doc_(doc) {}

  void line(double x1, double y1, double x2, double y2, const QString& stroke = kGreen, bool dashed = false) {
    doc_.add<LineOp>(x1, y1, x2, y2, 0.9, stroke, dashed);
  }
  void rect(double x, double y, double w, double h, const QString& stroke) {
    doc_.add<RectOp>(x, y, w, h, 1.1, stroke);
  }
  void text(double x, double y, double size, const QString& t, const QString& color, const char* anchor) {
    doc_.add<TextOp>(x, y, size, t, color, QString::fromLatin1(anchor));
  }
  // Draws a dimension above the measured edge: the extension lines overshoot the arrow by 5
  // upwards, so yDim has to be smaller than yFrom.
  void horizontal(double xa, double xb, double yFrom, double yDim, const QString& label, double size = 13) {
    line(xa, yFrom, xa, yDim - 5);
    line(xb, yFrom, xb, yDim - 5);
    doc_.add<ArrowOp>(xa, yDim, xb, yDim, 0.9, kGreen, false);
    text((xa + xb) / 2, yDim - 8, size, label, kGreen, "middle");
  }
  // The side decides the direction of the overshoot and the text anchor, so that the label grows
  // away from the drawing.
  void vertical(double ya, double yb, double xFrom, double xDim, const QString& label, bool leftSide = false) {
    const double k = leftSide ? -5 : 5;
    line(xFrom, ya, xDim + k, ya);
    line(xFrom, yb, xDim + k, yb);
    doc_.add<ArrowOp>(xDim, ya, xDim, yb, 0.9, kGreen, true);
    text(leftSide ? xDim - 9 : xDim + 9, (ya + yb) / 2 + 4, 12, label, kGreen, leftSide ? "end" : "start");
  }

 private:
  DrawDoc& doc_;
};

enum class Panel { Module, Steel };

void drawPanel(Builder& b, const DrawModel& m, Panel kind, double x0) {
  const DrawParams& p = m.params;
  // Scales the longer outer side to 500 units: a wall 5000 mm wide outside gets 0.1 unit per mm.
  // renderDrawing computes the same scale for the page height, so the two formulas must stay
  // alike.
  const double s = 500 / std::max(m.outerWidth, m.outerHeight);
  const double sw = m.width * s, sh = m.height * s, ew = p.gap * s;
  // The outer edge stays at 210 whatever the gap, which keeps the fixed dimension rows at 174 and
  // 140 clear above it.
  const double top = 210 + ew, right = x0 + sw, bottom = top + sh;
  const double outerLeft = x0 - ew, outerRight = right + ew;
  const QString vertical = p.verticalMount ? QStringLiteral("（竖装）") : QString();

  if (kind == Panel::Steel)
    b.text(x0 + sw / 2, 112, 17, QStringLiteral("LED 钢结构示意图") + vertical, kTube, "middle");
  else
    b.text(x0 + sw / 2, 112, 17, QStringLiteral("LED 模组排列图") + vertical, kRed, "middle");

  if (kind == Panel::Module) {
    b.rect(x0, top, sw, sh, kRed);
    for (int i = 1; i <= p.cols - 1; ++i) {
      const double x = x0 + i * m.moduleWidth * s;
      b.line(x, top, x, bottom, kRed);
    }
    for (int i = 1; i <= p.rows - 1; ++i) {
      const double y = top + i * m.moduleHeight * s;
      b.line(x0, y, right, y, kRed);
    }
    b.rect(outerLeft, 210, sw + 2 * ew, sh + 2 * ew, kWrap);
    b.line(x0, top, x0 - ew, top - ew, kWrap);
    b.line(right, top, right + ew, top - ew, kWrap);
    b.line(x0, bottom, x0 - ew, bottom + ew, kWrap);
    b.line(right, bottom, right + ew, bottom + ew, kWrap);
    b.horizontal(x0, x0 + m.moduleWidth * s, top, top - 23, fmt(m.moduleWidth), 10);
    b.vertical(top, top + m.moduleHeight * s, x0, outerLeft - 24, fmt(m.moduleHeight), true);
  } else {
    const double tw = p.tubeW * s;
    for (int i = 0; i < p.htubes; ++i) {
      // Spreads the tubes so that the first and last lie flush with the edges: height 300, tube 4
      // and three tubes give 0, 148 and 296. A single tube is centred, which also avoids dividing
      // by zero.
      const double yi = p.htubes == 1 ? (sh - tw) / 2 : i * (sh - tw) / (p.htubes - 1);
      b.rect(x0, top + yi, sw, tw, kTube);
    }
    const int n = m.verticalTubes;
    for (int i = 0; i < n; ++i) {
      const double xi = n == 1 ? (sw - tw) / 2 : i * (sw - tw) / (n - 1);
      b.rect(x0 + xi, top, tw, sh, kTube);
      b.line(x0 + xi + tw / 2, top, x0 + xi + tw / 2, bottom, kCentre, true);
    }
    if (!m.embedded) {
      const double fw = p.frameW * s;
      b.rect(outerLeft, 210, sw + 2 * ew, fw, kRed);
      b.rect(outerLeft, bottom + ew - fw, sw + 2 * ew, fw, kRed);
      b.rect(outerLeft, 210, fw, sh + 2 * ew, kRed);
      b.rect(outerRight - fw, 210, fw, sh + 2 * ew, kRed);
    }
    if (n > 1) {
      // Dimensions divide the full width, while tubes are spaced over the width less one tube.
      // Each mark still falls within its tube: with width 500, tube 4 and five tubes, the third
      // starts at 248 and its mark is at 250.
      const double o = sw / (n - 1);
      auto span = [&](int k) { b.horizontal(x0 + k * o, x0 + (k + 1) * o, top, top - 19, fmt(m.spanWidth), 10); };
      // Narrower spans would crowd their labels, so only the first and last are marked; with two
      // tubes these are the same span, which must not be drawn twice.
      if (o >= 35) {
        for (int k = 0; k <= n - 2; ++k) span(k);
      } else {
        span(0);
        if (n - 2 != 0) span(n - 2);
      }
    }
  }

  b.horizontal(x0, right, top, 174, fmt(m.width));
  b.vertical(top, bottom, right, outerRight + 34, fmt(m.height));
  // An embedded wall's steel panel draws no outer frame, so it gets no outer dimensions either.
  if (kind == Panel::Module || !m.embedded) {
    b.horizontal(outerLeft, outerRight, 210, 140, fmt(m.outerWidth));
    b.vertical(210, bottom + ew, outerRight, outerRight + 102, fmt(m.outerHeight));
  }
  const QString caption =
      kind == Panel::Steel
          ? QStringLiteral("竖管 ") + QString::number(m.verticalTubes) + QStringLiteral(" 根 / 横管 ") +
                QString::number(p.htubes) + QStringLiteral(" 根 · ") + fmt(p.tubeW) + QStringLiteral("×") +
                fmt(p.tubeH) + QStringLiteral("mm")
          : QString::number(p.cols) + QStringLiteral(" 列 × ") + QString::number(p.rows) +
                QStringLiteral(" 行 · 模组 ") + fmt(m.moduleWidth) + QStringLiteral("×") + fmt(m.moduleHeight) +
                QStringLiteral("mm");
  b.text(x0 + sw / 2, bottom + ew + 34, 12, caption, QStringLiteral("#555555"), "middle");
}

}  // namespace

// A view other than "combined" or "steel" gives the module panel alone.
std::unique_ptr<DrawDoc> renderDrawing(const DrawModel& m, const QString& view) {
  const DrawParams& p = m.params;
  const bool combined = view == QLatin1String("combined");
  const bool steelOnly = view == QLatin1String("steel");
  const double s = 500 / std::max(m.outerWidth, m.outerHeight);
  const double sh = m.height * s, ew = p.gap * s;

  auto doc = std::make_unique<DrawDoc>();
  doc->width = combined ? 1600 : 820;
  // The 330 is 210 above the panel and 120 below it for caption and footer. An outer height of 300
  // gives a page of 630, with the panel ending at 510, the caption at 544 and the footer rule at
  // 584.
  doc->height = std::max(540.0, sh + 2 * ew + 330);
  const double w = doc->width, h = doc->height;
  Builder b(*doc);

  QString header = QStringLiteral("整屏尺寸 ") + fmt(m.width) + QStringLiteral("×") + fmt(m.height) + QStringLiteral("mm");
  if (p.preset != QLatin1String(kCustomPreset)) header += QStringLiteral("　 分辨率 ") + m.resolution;
  header += QStringLiteral("　 理论用钢量 ") + fixed(m.totalWeight, 1) + QStringLiteral("kg");
  b.text(w / 2, 34, 14, header, kGreen, "middle");
  b.text(w / 2, 58, 12,
         QStringLiteral("结构管 ") + fixed(m.tubeLength, 2) + QStringLiteral("m / ") + fixed(m.tubeWeight, 1) +
             QStringLiteral("kg　 包边框 ") + fixed(m.frameLength, 2) + QStringLiteral("m / ") +
             fixed(m.frameWeight, 1) + QStringLiteral("kg　 ") +
             (m.embedded ? QStringLiteral("内嵌式（无外框）") : QStringLiteral("外框式")),
         kGreen, "middle");

  // Puts the panel's outer left edge at 120 for any gap, leaving room for the module height
  // dimension on its left.
  const double x0 = ew + 120;
  if (combined) {
    drawPanel(b, m, Panel::Module, x0);
    drawPanel(b, m, Panel::Steel, x0 + 780);
  } else {
    drawPanel(b, m, steelOnly ? Panel::Steel : Panel::Module, x0);
  }

  b.line(40, h - 46, w - 40, h - 46, QStringLiteral("#cccccc"));
  b.text(42, h - 24, 11, QStringLiteral("LED 屏安装结构示意 · 单位：mm · 重量按理论管长估算，不含损耗与配件"),
         QStringLiteral("#777777"), "start");
  b.text(w - 42, h - 24, 11,
         combined ? QStringLiteral("模组排列 / 钢结构") : steelOnly ? QStringLiteral("钢结构") : QStringLiteral("模组排列"),
         QStringLiteral("#777777"), "end");
  return doc;
}

namespace {
// Half away from zero, as everywhere in the drawing texts.
long long roundHalfAway(double v) { return static_cast<long long>(std::round(v)); }
}  // namespace

// Ops are written in document order, so later ones cover earlier ones, and the white rectangle has
// to come before them all.
QByteArray toSvgUtf8(const DrawDoc& doc) {
  const QByteArray w0 = QByteArray::number(roundHalfAway(doc.width));
  const QByteArray h0 = QByteArray::number(roundHalfAway(doc.height));
  QByteArray out;
  out.reserve(qsizetype(doc.ops.size()) * 110 + 1024);
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w0 + "\" height=\"" + h0 + "\" viewBox=\"0 0 " +
         w0 + ' ' + h0 +
         "\" role=\"img\" aria-label=\"LED 屏结构工程示意图\"><title>LED 屏结构工程示意图</title>"
         "<defs><marker id=\"arrow\" viewBox=\"0 0 8 8\" refX=\"1\" refY=\"4\" markerWidth=\"7\" "
         "markerHeight=\"7\" orient=\"auto-start-reverse\"><path d=\"M 8 0 L 0 4 L 8 8 Z\" "
         "fill=\"#228822\"/></marker></defs><rect width=\"100%\" height=\"100%\" fill=\"white\"/>"
         "<g font-family=\"Microsoft YaHei, SimSun, sans-serif\">";
  for (const auto& op : doc.ops) op->toSvg(out);
  out += "</g></svg>";
  return out;
}

QString toSvg(const DrawDoc& doc) { return QString::fromUtf8(toSvgUtf8(doc)); }

// Fits the longer side to longSide and keeps the ratio: 1600 × 800 at 3200 gives 3200 × 1600. A
// very thin page can round to 0 on its short side, which rasterize answers with a null image.
QSize pngSize(const DrawDoc& doc, int longSide) {
  const double l = std::max(doc.width, doc.height);
  return QSize(int(roundHalfAway(doc.width * (longSide / l))), int(roundHalfAway(doc.height * (longSide / l))));
}

namespace {
// Paints the ops that reach rows [top, top + rows) of the page into `band`.
void paintBand(const DrawDoc& doc, double s, QImage& band, int top) {
  QPainter painter(&band);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  // Ops paint in whole-page pixels, so the shift brings this band's first row to 0.
  painter.translate(0, -top);
  // The band in page units, to compare with op bounds: at s = 2, rows 400 to 600 cover 200 to 300.
  const QRectF visible(0, top / s, band.width() / s, band.height() / s);
  // An op across a band edge is painted by each band it meets. Its bounds must cover everything it
  // paints, and must have some width and height, since QRectF::intersects is false for an empty
  // rectangle.
  for (const auto& op : doc.ops)
    if (op->bounds().intersects(visible)) op->paint(painter, s);
}
}  // namespace

QImage rasterize(const DrawDoc& doc, int longSide) {
  const QSize size = pngSize(doc, longSide);
  if (size.isEmpty()) return {};
  QImage image(size, QImage::Format_RGB32);
  if (image.isNull()) return {};
  // A new QImage holds uninitialised pixels, and the ops do not cover the whole page.
  image.fill(Qt::white);
  const double s = size.width() / doc.width;
  // Big drawings are painted in horizontal bands, one per core, straight into
  // the shared buffer; each band skips the ops that cannot reach it.
  const int bands = doc.ops.size() > 4000 ? std::clamp(QThread::idealThreadCount(), 1, 8) : 1;
  // Rounded up so that the bands reach the last row: 1001 rows in 8 bands give seven of 126 and
  // one of 119.
  const int rowsPerBand = (size.height() + bands - 1) / bands;
  std::vector<int> tops;
  for (int top = 0; top < size.height(); top += rowsPerBand) tops.push_back(top);
  auto paintOne = [&](int top) {
    const int rows = std::min(rowsPerBand, size.height() - top);
    // Wraps the rows of image without copying them, with its stride. The image must have no second
    // owner here, or scanLine would detach and the band would paint into another buffer. Bands
    // share no rows, so they need no lock.
    QImage band(image.scanLine(top), size.width(), rows, image.bytesPerLine(), QImage::Format_RGB32);
    paintBand(doc, s, band, top);
  };
  // A pool of our own: from a thread of the global pool (where exports run),
  // the global pool would run every band on the calling thread.
  static QThreadPool bandPool;
  // A single band runs on the calling thread; blockingMap returns only after the last band, which
  // keeps the captured references alive.
  if (tops.size() == 1) paintOne(0);
  else QtConcurrent::blockingMap(&bandPool, tops, paintOne);
  return image;
}

QByteArray encodePng(const DrawDoc& doc, int longSide) { return pngBytes(rasterize(doc, longSide)); }

QByteArray pngBytes(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  writer.setQuality(80);  // zlib level 1: several times faster than the default, barely larger
  // A failed write yields empty bytes, not a partial PNG.
  if (image.isNull() || !writer.write(image)) return {};
  return bytes;
}

// Encodes on the global pool while the awaiting thread stays free. The task holds its own
// shared_ptr, so the document lives until encoding ends even if the caller lets go of it.
QCoro::Task<QByteArray> toPng(std::shared_ptr<const DrawDoc> doc, int longSide) {
  // A named future: g++ 12 mishandles temporaries inside co_await expressions.
  QFuture<QByteArray> encoding = QtConcurrent::run([doc, longSide] { return encodePng(*doc, longSide); });
  co_return co_await encoding;
}

}  // namespace korvane
