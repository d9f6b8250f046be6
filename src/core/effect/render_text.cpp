// Text on the canvas: labels of annotations and placeholders, flat screen
// text, and the text areas every export waits for.
#include <QCoroFuture>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>

#include "core/assets.h"
#include "core/effect/render_internal.h"
#include "core/effect/text_layout.h"

namespace korvane {

namespace render_detail {

namespace {

// Labels are laid out at one reference size and scaled, so fractional sizes
// keep their exact proportions.
constexpr double kLabelRefPx = 100;
// Beyond this many device pixels a label is not drawn: no view shows one,
// and the glyph transforms would leave the range the rasteriser works in.
constexpr double kMaxLabelPx = 1e6;

// A new font per label: copies of one font share lazily filled engine data,
// and labels are drawn on the rendering thread and its helpers at once.
QFont labelFont() {
  ensureAppFont();
  QFont f;
  f.setFamilies({QStringLiteral("Microsoft YaHei"), QString::fromLatin1(kAppFontFamily)});
  f.setPixelSize(static_cast<int>(kLabelRefPx));
  f.setHintingPreference(QFont::PreferNoHinting);
  return f;
}

}  // namespace

void label(QPainter& canvas, const QString& text, Color color, double centreX, double y,
           double size) {
  const QTransform t = canvas.combinedTransform();
  const QPointF at = t.map(QPointF(centreX, y));
  if (!(size > 0) || !(size * deviceScale(t) < kMaxLabelPx) || !(std::abs(at.x()) < kMaxLabelPx * 16) ||
      !(std::abs(at.y()) < kMaxLabelPx * 16) || text.isEmpty()) {
    return;
  }
  const QFont font = labelFont();
  const QFontMetricsF metrics(font);
  const double scale = size / kLabelRefPx;
  const double w = metrics.horizontalAdvance(text) * scale;
  canvas.save();
  canvas.translate(centreX - w / 2, y - size);
  canvas.scale(scale, scale);
  canvas.setFont(font);
  canvas.setPen(qcolor(color));
  canvas.drawText(QPointF(0, metrics.ascent()), text);
  canvas.restore();
}

void drawFlatText(QPainter& canvas, const ScreenConfig& screen, double time) {
  canvas.save();
  canvas.translate(surfacePoint(screen, 0.5, 0.5));
  canvas.rotate(screen.rotation);
  canvas.translate(-screen.sw / 2, -screen.sh / 2);
  const QRectF rect = cachedTextArea(screen).value_or(QRectF(0, 0, screen.sw, screen.sh));
  canvas.setOpacity(contentOpacity(screen));
  drawScreenText(canvas, screen, rect, screen.sh, time);
  canvas.restore();
}

}  // namespace render_detail

QCoro::Task<void> ensureTextAreas(Scene scene) {
  QList<ScreenConfig> missing;
  for (const ScreenConfig& screen : std::as_const(scene.screens)) {
    if (screen.contentType == QLatin1String("text") && !screen.textWarp && !cachedTextArea(screen))
      missing.append(screen);
  }
  if (missing.isEmpty()) co_return;
  // Named, not a temporary of the co_await: g++ 12 would destroy it twice.
  QFuture<void> future = QtConcurrent::run([missing] {
    for (const ScreenConfig& screen : missing) textAreaNow(screen);
  });
  co_await future;
}

}  // namespace korvane
