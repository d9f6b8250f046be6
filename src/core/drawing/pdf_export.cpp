#include "core/drawing/pdf_export.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>

#include "core/assets.h"

namespace korvane {

QSizeF pdfPageSize(const DrawDoc& doc) {
  const double l = std::max(doc.width, doc.height);
  const double wmm = std::max(60.0, doc.width * 420 / l);
  const double hmm = std::max(60.0, doc.height * 420 / l);
  return {wmm * 72 / 25.4, hmm * 72 / 25.4};
}

double pdfScale(const DrawDoc& doc) {
  const QSizeF page = pdfPageSize(doc);
  return std::min(page.width() / doc.width, page.height() / doc.height);
}

namespace {

QColor rgb(const QString& color) { return QColor::fromRgba(hexColor(color)); }

QPen pdfPen(const QString& color, double width) {
  QPen pen(rgb(color));
  pen.setWidthF(width);
  pen.setCapStyle(Qt::FlatCap);
  pen.setJoinStyle(Qt::MiterJoin);
  return pen;
}

// Dashes of 5 pt and gaps of 4 pt whatever the line width (Qt counts in widths).
QPen dashed(QPen pen) {
  const double w = pen.widthF() > 0 ? pen.widthF() : 1.0;
  pen.setDashPattern({5 / w, 4 / w});
  return pen;
}

// Characters as a reader counts them: a surrogate pair is one.
int characterCount(const QString& text) {
  int n = 0;
  for (int i = 0; i < text.size(); ++i) {
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
    ++n;
  }
  return n;
}

void paintOp(QPainter& p, const DrawOp& op, double g, const QFont& referenceFont) {
  if (auto* line = dynamic_cast<const LineOp*>(&op)) {
    QPen pen = pdfPen(line->stroke, line->strokeWidth * g);
    p.setPen(line->dashed ? dashed(pen) : pen);
    p.drawLine(QPointF(line->x1 * g, line->y1 * g), QPointF(line->x2 * g, line->y2 * g));
  } else if (auto* rect = dynamic_cast<const RectOp*>(&op)) {
    const QRectF r(rect->x * g, rect->y * g, rect->width * g, rect->height * g);
    if (rect->fill) p.fillRect(r, rgb(*rect->fill));
    p.setPen(pdfPen(rect->stroke, rect->strokeWidth * g));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r);
  } else if (auto* text = dynamic_cast<const TextOp*>(&op)) {
    const double w = text->size * g * characterCount(text->text) * 0.55;
    double left = text->x * g - w / 2;
    if (text->anchor == QLatin1String("start")) left = text->x * g;
    else if (text->anchor == QLatin1String("end")) left = text->x * g - w;
    const double k = text->size * g / kTextReferencePx;
    if (!(k > 0) || !std::isfinite(k)) return;
    p.save();
    p.translate(left, text->y * g);
    p.scale(k, k);
    p.setFont(referenceFont);
    p.setPen(rgb(text->color));
    p.drawText(QPointF(0, 0), text->text);
    p.restore();
  } else if (auto* arrow = dynamic_cast<const ArrowOp*>(&op)) {
    p.setPen(pdfPen(QStringLiteral("#228822"), 0.9 * g));
    p.drawLine(QPointF(arrow->x1 * g, arrow->y1 * g), QPointF(arrow->x2 * g, arrow->y2 * g));
    p.setPen(Qt::NoPen);
    p.setBrush(rgb(QStringLiteral("#228822")));
    for (const auto& h : arrow->heads()) {
      const QPointF pts[3] = {h[0] * g, h[1] * g, h[2] * g};
      p.drawPolygon(pts, 3);
    }
    p.setBrush(Qt::NoBrush);
  }
}

// The PDF writer keeps page sizes in whole points. Rewrite its MediaBox with the
// exact size, in place and at the same length so the cross-reference table stays valid.
void setExactMediaBox(QByteArray& pdf, const QSizeF& page) {
  static const QByteArray key = "/MediaBox [0 0 ";
  const qsizetype at = pdf.indexOf(key);
  if (at < 0) return;
  const qsizetype start = at + key.size();
  const qsizetype end = pdf.indexOf(']', start);
  if (end < 0) return;
  const QByteArray old = pdf.mid(start, end - start);
  const QList<QByteArray> parts = old.split(' ');
  if (parts.size() != 2) return;
  auto fit = [](double v, qsizetype width) -> QByteArray {
    for (int decimals = 8; decimals >= 0; --decimals) {
      QByteArray s = QByteArray::number(v, 'f', decimals);
      if (s.size() <= width) return s.leftJustified(width, ' ');
    }
    return {};
  };
  const QByteArray w = fit(page.width(), parts[0].size());
  const QByteArray h = fit(page.height(), parts[1].size());
  if (w.isEmpty() || h.isEmpty()) return;
  pdf.replace(start, old.size(), w + ' ' + h);
}

}  // namespace

void paintDocForPdf(QPainter& painter, const DrawDoc& doc, double scale) {
  const QFont font = drawingFontAtReferenceSize();
  for (const auto& op : doc.ops) paintOp(painter, *op, scale, font);
}

QByteArray writePdf(const DrawDoc& doc) {
  if (!(doc.width > 0 && doc.height > 0)) return {};
  ensureAppFont();
  const QSizeF page = pdfPageSize(doc);
  const double g = pdfScale(doc);
  // A drawing more than 7 times as tall as wide is fitted to the page height and centred across.
  const double left = (page.width() - doc.width * g) / 2;

  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QPdfWriter writer(&buffer);
  writer.setResolution(72);  // one device unit per point
  writer.setPageSize(QPageSize(page, QPageSize::Point, QString(), QPageSize::ExactMatch));
  writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
  writer.setTitle(QStringLiteral("LED 屏结构工程示意图"));
  writer.setCreator(QStringLiteral("Korvane"));

  QPainter painter;
  if (!painter.begin(&writer)) return {};
  painter.setRenderHint(QPainter::Antialiasing, true);
  // The writer flips y about its whole-point page height; shift so that the
  // drawing hangs from the top of the exact page.
  painter.translate(left, writer.pageLayout().fullRectPoints().height() - page.height());
  const QFont font = drawingFontAtReferenceSize();
  for (const auto& op : doc.ops) paintOp(painter, *op, g, font);
  painter.end();
  buffer.close();
  setExactMediaBox(bytes, page);
  return bytes;
}

QCoro::Task<QByteArray> renderPdf(std::shared_ptr<const DrawDoc> doc) {
  // A named future: g++ 12 mishandles temporaries inside co_await expressions.
  QFuture<QByteArray> writing = QtConcurrent::run([doc] { return writePdf(*doc); });
  co_return co_await writing;
}

}  // namespace korvane
