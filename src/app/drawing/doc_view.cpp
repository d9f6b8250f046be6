/*
 * Shows a drawing as a cached image that a worker thread rasterises for the current document and
 * box width. setDocument() and setLayoutSize() request a raster when their input changes, and
 * paintEvent() draws the cached image, a blank page or the message. Numbered requests let a late
 * result be recognised and dropped.
 */
#include "app/drawing/doc_view.h"

#include <QFutureWatcher>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>

#include "core/drawing/render_drawing.h"
#include "app/shell/theme.h"

namespace korvane {

DocView::DocView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent, false); }

void DocView::setDocument(std::shared_ptr<const DrawDoc> doc, const QString& message, bool isError) {
  const bool changedDoc = doc != doc_;
  doc_ = std::move(doc);
  message_ = message;
  isError_ = isError;
  if (changedDoc) requestRaster();
  update();
}

void DocView::setLayoutSize(int boxWidth, int viewportWidth, int viewportHeight) {
  const int old = boxWidth_;
  boxWidth_ = std::max(1, boxWidth);
  const QSize box = boxSize();
  setFixedSize(std::max(box.width(), viewportWidth), std::max(box.height(), viewportHeight));
  if (old != boxWidth_) requestRaster();
  update();
}

QSize DocView::boxSize() const {
  if (!doc_ || !(doc_->width > 0)) return {boxWidth_, 0};
  // Rounded up so that the page's last part is not cut off: a 297 × 210 page in a 1000 px box is
  // 707.07 px high and gets 708.
  return {boxWidth_, int(std::ceil(doc_->height * boxWidth_ / doc_->width))};
}

void DocView::requestRaster() {
  if (!doc_ || boxWidth_ <= 1) return;
  if (doc_ == imageDoc_ && boxWidth_ == imageWidth_) return;
  const int ticket = ++pending_;
  const qreal dpr = devicePixelRatioF();
  const int pixels = int(std::lround(boxWidth_ * dpr));
  auto doc = doc_;
  const int width = boxWidth_;
  // As a child of the view, the watcher dies with it, so no result reaches a deleted view; the
  // worker holds its own reference to the document.
  auto* watcher = new QFutureWatcher<QImage>(this);
  connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, ticket, doc, width, dpr] {
    watcher->deleteLater();
    if (ticket != pending_) return;  // a newer request supersedes this one
    image_ = watcher->result();
    image_.setDevicePixelRatio(dpr);
    imageDoc_ = doc;
    imageWidth_ = width;
    done_ = ticket;
    update();
    emit rendered();
  });
  // Rasterising a big drawing takes a while; a worker keeps the window responsive.
  watcher->setFuture(QtConcurrent::run([doc, pixels] {
    const double longer = std::max(doc->width, doc->height);
    // rasterize() is given the longer side, so the wanted width is scaled up for a tall page: 800
    // px across a 100 × 200 page means a long side of 1600.
    const int longSide = int(std::lround(pixels * longer / doc->width));
    return rasterize(*doc, longSide);
  }));
}

void DocView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor::fromRgba(kBackground));
  if (!doc_) {
    p.setFont(appFont(12));
    p.setPen(QColor::fromRgba(isError_ ? palette::error : palette::mutedText));
    const QRect area = parentWidget() ? QRect(QPoint(0, 0), parentWidget()->size()) : rect();
    p.drawText(area.adjusted(16, 0, -16, 0), Qt::AlignCenter | Qt::TextWordWrap, message_);
    return;
  }
  const QSize box = boxSize();
  const QRect target(std::max(0, (width() - box.width()) / 2), 0, box.width(), box.height());
  if (imageDoc_ == doc_ && !image_.isNull()) {
    // Smoothing is needed only while an image made for another width is stretched to the new box.
    p.setRenderHint(QPainter::SmoothPixmapTransform, imageWidth_ != boxWidth_);
    p.drawImage(target, image_);
  } else {
    p.fillRect(target, Qt::white);  // the page while its first raster is made
  }
}

}  // namespace korvane
