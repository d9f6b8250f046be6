#pragma once
#include <QImage>
#include <QWidget>
#include <memory>

#include "core/drawing/ops.h"

namespace korvane {

// The preview canvas: paints the document once per size into a cached image on
// a worker thread and shows that image, so big drawings scroll and zoom smoothly.
class DocView : public QWidget {
  Q_OBJECT
 public:
  static constexpr QRgb kBackground = 0xFF090E17;  // around the page, also in the preview's frame
  explicit DocView(QWidget* parent = nullptr);
  void setDocument(std::shared_ptr<const DrawDoc> doc, const QString& message, bool isError);
  // Box width in logical pixels and the viewport it is centred in.
  void setLayoutSize(int boxWidth, int viewportWidth, int viewportHeight);
  QSize boxSize() const;
  // True while a raster of the current document and size is being made.
  bool rendering() const { return pending_ != done_; }
  const QImage& image() const { return image_; }

 signals:
  void rendered();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void requestRaster();

  std::shared_ptr<const DrawDoc> doc_;
  QString message_;
  bool isError_ = false;
  int boxWidth_ = 0;
  QImage image_;
  std::shared_ptr<const DrawDoc> imageDoc_;
  int imageWidth_ = 0;
  int pending_ = 0;
  int done_ = 0;
};

}  // namespace korvane
