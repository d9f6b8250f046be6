#pragma once
#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QRgb>
#include <QSizeF>
#include <QString>
#include <array>
#include <memory>
#include <optional>
#include <vector>

class QPainter;

namespace korvane {

// "white", "black" or "#rrggbb" → opaque ARGB.
QRgb hexColor(const QString& color);

class DrawOp {
 public:
  virtual ~DrawOp() = default;
  // Paints at scale s (every coordinate, width and font size multiplied by s).
  virtual void paint(QPainter& canvas, double s) const = 0;
  // Appends this operation's SVG element (UTF-8).
  virtual void toSvg(QByteArray& buffer) const = 0;
  // A rectangle in document units that holds everything paint() may touch
  // (texts are estimated generously); lets painters skip what lies outside.
  virtual QRectF bounds() const = 0;
};

class LineOp final : public DrawOp {
 public:
  LineOp(double x1, double y1, double x2, double y2, double strokeWidth, QString stroke, bool dashed)
      : x1(x1), y1(y1), x2(x2), y2(y2), strokeWidth(strokeWidth), stroke(std::move(stroke)), dashed(dashed) {}
  void paint(QPainter& canvas, double s) const override;
  QRectF bounds() const override;
  void toSvg(QByteArray& buffer) const override;
  const double x1, y1, x2, y2, strokeWidth;
  const QString stroke;
  const bool dashed;
};

class RectOp final : public DrawOp {
 public:
  RectOp(double x, double y, double width, double height, double strokeWidth, QString stroke,
         std::optional<QString> fill = std::nullopt)
      : x(x), y(y), width(width), height(height), strokeWidth(strokeWidth), stroke(std::move(stroke)),
        fill(std::move(fill)) {}
  void paint(QPainter& canvas, double s) const override;
  QRectF bounds() const override;
  void toSvg(QByteArray& buffer) const override;
  const double x, y, width, height, strokeWidth;
  const QString stroke;
  const std::optional<QString> fill;
};

class TextOp final : public DrawOp {
 public:
  TextOp(double x, double y, double size, QString text, QString color, QString anchor)
      : x(x), y(y), size(size), text(std::move(text)), color(std::move(color)), anchor(std::move(anchor)) {}
  void paint(QPainter& canvas, double s) const override;
  QRectF bounds() const override;
  void toSvg(QByteArray& buffer) const override;
  const double x, y, size;
  const QString text, color, anchor;
};

class ArrowOp final : public DrawOp {
 public:
  ArrowOp(double x1, double y1, double x2, double y2, double strokeWidth, QString stroke, bool isVertical)
      : x1(x1), y1(y1), x2(x2), y2(y2), strokeWidth(strokeWidth), stroke(std::move(stroke)),
        isVertical(isVertical) {}
  void paint(QPainter& canvas, double s) const override;
  QRectF bounds() const override;
  void toSvg(QByteArray& buffer) const override;
  // The two head triangles in document units (tip first), start head then end head.
  std::array<std::array<QPointF, 3>, 2> heads() const;
  const double x1, y1, x2, y2, strokeWidth;
  const QString stroke;
  const bool isVertical;
};

struct DrawDoc {
  double width = 0;
  double height = 0;
  std::vector<std::unique_ptr<DrawOp>> ops;

  template <typename Op, typename... Args>
  const Op& add(Args&&... args) {
    auto op = std::make_unique<Op>(std::forward<Args>(args)...);
    const Op& ref = *op;
    ops.push_back(std::move(op));
    return ref;
  }
};

// Painter of the preview (and of every raster output): white page, ops at scale 1
// inside a uniform scale of size.width / doc.width.
class DocPainter {
 public:
  explicit DocPainter(std::shared_ptr<const DrawDoc> doc) : doc_(std::move(doc)) {}
  void paint(QPainter& canvas, const QSizeF& size) const;
  bool shouldRepaint(const DocPainter& old) const { return old.doc_ != doc_; }
  const std::shared_ptr<const DrawDoc>& doc() const { return doc_; }

 private:
  std::shared_ptr<const DrawDoc> doc_;
};

// The font every drawing text is set in (the bundled CJK family as fallback).
QFont drawingFont();

// Texts are set at this pixel size and scaled to their own: Qt rounds font sizes
// to whole pixels (points on a PDF), which would move and drop small texts.
inline constexpr int kTextReferencePx = 100;
QFont drawingFontAtReferenceSize();

}  // namespace korvane
