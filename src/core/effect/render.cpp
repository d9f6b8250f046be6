#include "core/effect/render.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "core/effect/render_internal.h"

namespace korvane {

using namespace render_detail;

namespace render_detail {

// A pool of its own: QtConcurrent's blocking map, started from a thread of the
// global pool, runs everything on the calling thread.
QThreadPool& helperPool() {
  static QThreadPool* const pool = [] {
    auto* p = new QThreadPool;  // lives as long as the process
    p->setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
    return p;
  }();
  return *pool;
}

}  // namespace render_detail

RenderContext::RenderContext() : d_(std::make_unique<Impl>()) {}
RenderContext::~RenderContext() = default;

namespace {

QPainterPath polygonPath(const QPolygonF& points) {
  QPainterPath path;
  if (points.isEmpty()) return path;
  path.moveTo(points.first());
  for (qsizetype i = 1; i < points.size(); ++i) path.lineTo(points.at(i));
  path.closeSubpath();
  return path;
}

void brightness(QPainter& canvas, const QRectF& rect, double factor) {
  // 1 overlays fully transparent white: nothing to blend.
  if (std::isnan(factor) || factor == 1) return;
  if (factor >= 1) {
    canvas.fillRect(rect, QColor::fromRgbF(1, 1, 1, std::clamp((factor - 1) * 0.55, 0.0, 0.75)));
  } else {
    canvas.fillRect(rect, QColor::fromRgbF(0, 0, 0, std::clamp((1 - factor) * 0.85, 0.0, 0.95)));
  }
}

// Draws an image in device pixels at `at`, under the painter's clip.
void drawDeviceImage(QPainter& canvas, QPoint at, const QImage& image) {
  if (image.isNull()) return;
  canvas.save();
  canvas.resetTransform();
  canvas.drawImage(at, image);
  canvas.restore();
}

// What one screen needs for this frame, worked out before anything is drawn.
struct ScreenJob {
  const ScreenConfig* screen = nullptr;
  ScreenSlot* slot = nullptr;
  bool valid = false;
  bool flat = true;
  QPolygonF outline;
  QPainterPath path;
  int rw = 0, rh = 0;
};

// Everything of a screen that does not touch the canvas: content picture,
// underlay and mesh layer. Screens are prepared in parallel.
void prepareScreen(ScreenJob& job, const QTransform& t, const QRect& device,
                   const MediaMap& resources, double time) {
  const ScreenConfig& screen = *job.screen;
  ScreenSlot& slot = *job.slot;
  job.valid = std::isfinite(screen.sw) && std::isfinite(screen.sh) && screen.cols >= 1 &&
              screen.rows >= 1;
  if (!job.valid) return;
  job.outline = boundary(screen);
  // Anything not finite in the geometry (position, bend, offsets) shows here.
  for (const QPointF& p : job.outline) {
    if (!std::isfinite(p.x()) || !std::isfinite(p.y())) {
      job.valid = false;
      return;
    }
  }
  job.path = polygonPath(job.outline);
  job.flat = isFlat(screen);
  const QSize units = contentUnits(screen.sw, screen.sh);
  const int tw = units.width(), th = units.height();
  const QSize raster = contentRaster(screen.sw, screen.sh, deviceScale(t));
  job.rw = raster.width();
  job.rh = raster.height();
  renderContent(slot, screen, resources, time, job.rw, job.rh, tw, th);
  prepareUnderlay(t, device, screen, job.path, job.outline, slot);
  if (!job.flat) buildMesh(t, device, screen, slot, tw, th, job.outline);
}

void paintScreen(QPainter& canvas, const ScreenJob& job, double time) {
  if (!job.valid) return;
  const ScreenConfig& screen = *job.screen;
  ScreenSlot& slot = *job.slot;
  canvas.save();
  drawDeviceImage(canvas, slot.underlayAt, slot.underlay);
  canvas.setClipPath(job.path, Qt::IntersectClip);

  if (job.flat) {
    canvas.save();
    canvas.translate(screen.x + screen.sw / 2, screen.y + screen.sh / 2);
    canvas.rotate(screen.rotation);
    canvas.translate(-screen.sw / 2, -screen.sh / 2);
    canvas.scale(screen.sw / job.rw, screen.sh / job.rh);
    canvas.drawImage(QPointF(0, 0), slot.content);
    canvas.restore();
  } else if (!slot.layerArea.isEmpty()) {
    drawDeviceImage(canvas, slot.layerArea.topLeft(),
                    slot.layer.view(slot.layerArea.width(), slot.layerArea.height()));
  }

  if (screen.contentType == QLatin1String("text") && !screen.textWarp) drawFlatText(canvas, screen, time);

  brightness(canvas, job.outline.boundingRect(), screen.brightness);
  canvas.restore();
}

void paintBackground(QPainter& canvas, const Scene& scene, const QImage& image) {
  canvas.save();
  fitMedia(canvas, image, scene.backgroundFit, scene.canvasW, scene.canvasH, scene.backgroundZoom);
  brightness(canvas, QRectF(0, 0, scene.canvasW, scene.canvasH), scene.backgroundBrightness);
  canvas.restore();
}

// The canvas colour, the fitted picture and its brightness, baked into one
// image in device pixels while none of them changes (scaling a photo every
// frame is the most expensive step of a still scene). Only for views that are
// not rotated; false when it did not draw.
bool drawCachedBackground(QPainter& canvas, const Scene& scene, const QImage& image,
                          RenderContext::Impl& c) {
  const QTransform t = canvas.combinedTransform();
  const QRect device = deviceRect(canvas);
  if (t.type() > QTransform::TxScale || device.isEmpty()) return false;
  const QString key = QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9")
                          .arg(image.cacheKey())
                          .arg(scene.backgroundFit)
                          .arg(scene.backgroundZoom, 0, 'g', 17)
                          .arg(scene.backgroundBrightness, 0, 'g', 17)
                          .arg(scene.backgroundColor)
                          .arg(scene.canvasW, 0, 'g', 17)
                          .arg(scene.canvasH, 0, 'g', 17)
                          .arg(QStringLiteral("%1,%2,%3,%4")
                                   .arg(t.m11(), 0, 'g', 17)
                                   .arg(t.m22(), 0, 'g', 17)
                                   .arg(t.dx(), 0, 'g', 17)
                                   .arg(t.dy(), 0, 'g', 17))
                          .arg(QStringLiteral("%1x%2").arg(device.width()).arg(device.height()));
  if (key != c.backgroundKey) {
    c.backgroundKey.clear();
    if (c.background.size() != device.size()) {
      c.background = QImage(device.size(), QImage::Format_ARGB32_Premultiplied);
    } else {
      c.background.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
    }
    if (c.background.isNull()) return false;
    c.background.fill(Qt::transparent);
    QPainter p(&c.background);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    p.setTransform(t);
    const QRectF canvasRect(0, 0, scene.canvasW, scene.canvasH);
    p.fillRect(canvasRect, qcolor(scene.backgroundColor));
    paintBackground(p, scene, image);
    p.end();
    // Opaque everywhere: copying beats blending.
    if (qAlpha(scene.backgroundColor) == 255 && t.mapRect(canvasRect).contains(QRectF(device))) {
      c.background.reinterpretAsFormat(QImage::Format_RGB32);
    }
    c.backgroundKey = key;
  }
  canvas.save();
  canvas.resetTransform();
  canvas.drawImage(QPoint(0, 0), c.background);
  canvas.restore();
  return true;
}

}  // namespace

void renderScene(QPainter& canvas, const Scene& scene, const MediaMap& resources, double time,
                 double height, double width, RenderContext* context) {
  const double sx = width / scene.canvasW, sy = height / scene.canvasH;
  if (!(scene.canvasW > 0) || !(scene.canvasH > 0) || !std::isfinite(scene.canvasW) ||
      !std::isfinite(scene.canvasH) || !(sx > 0) || !(sy > 0) || !std::isfinite(sx) ||
      !std::isfinite(sy)) {
    return;
  }
  std::unique_ptr<RenderContext> local;
  if (!context) {
    local = std::make_unique<RenderContext>();
    context = local.get();
  }
  RenderContext::Impl& c = context->impl();
  if (c.screenSlots.size() < static_cast<size_t>(scene.screens.size())) c.screenSlots.resize(scene.screens.size());

  canvas.save();
  // Also when a screen fails (out of memory): the caller gets its painter back.
  const struct Restore {
    QPainter& canvas;
    ~Restore() { canvas.restore(); }
  } restore{canvas};
  canvas.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                        QPainter::TextAntialiasing);
  canvas.scale(sx, sy);

  const auto bg = resources.constFind(scene.backgroundId.value_or(-1));
  const QImage backgroundImage = bg != resources.constEnd() ? bg->frameAt(time) : QImage();
  if (backgroundImage.isNull() || !drawCachedBackground(canvas, scene, backgroundImage, c)) {
    canvas.fillRect(QRectF(0, 0, scene.canvasW, scene.canvasH), qcolor(scene.backgroundColor));
    if (!backgroundImage.isNull()) paintBackground(canvas, scene, backgroundImage);
  }

  std::vector<ScreenJob> jobs;
  jobs.reserve(static_cast<size_t>(scene.screens.size()));
  for (size_t i = 0; i < static_cast<size_t>(scene.screens.size()); ++i) {
    const ScreenConfig& screen = scene.screens.at(static_cast<qsizetype>(i));
    if (screen.hidden) continue;
    ScreenJob& job = jobs.emplace_back();
    job.screen = &screen;
    // Slots stay by list position, so hiding a screen keeps the others' caches.
    job.slot = &c.screenSlots[i];
  }
  const QTransform t = canvas.combinedTransform();
  const QRect device = deviceRect(canvas);
  parallelFor(static_cast<int>(jobs.size()),
              [&](int i) { prepareScreen(jobs[static_cast<size_t>(i)], t, device, resources, time); });
  for (const ScreenJob& job : jobs) paintScreen(canvas, job, time);
  // Dimension lines are read over every screen, never hidden by a later one.
  for (const ScreenJob& job : jobs) {
    if (job.valid && job.screen->showDimensions) drawDimensions(canvas, *job.screen);
  }
  for (const SceneAnnotation& a : scene.annotations) {
    drawAnnotation(canvas, a.start, a.end, a.text, a.color, a.size);
  }
}

QImage renderSceneImage(RenderContext& context, const Scene& scene, const MediaMap& resources,
                        double time, QSize size) {
  RenderContext::Impl& c = context.impl();
  QImage& frame = c.frames[c.nextFrame];
  c.nextFrame = 1 - c.nextFrame;
  if (frame.size() != size || frame.format() != QImage::Format_RGB32) {
    frame = QImage(size, QImage::Format_RGB32);
  }
  if (frame.isNull()) return {};
  {
    QPainter p(&frame);
    // The canvas colour covers every pixel; only a translucent one shows what
    // lies under it, black as in an empty picture.
    const bool drawable = scene.canvasW > 0 && scene.canvasH > 0 &&
                          std::isfinite(scene.canvasW) && std::isfinite(scene.canvasH);
    if (!drawable || qAlpha(scene.backgroundColor) != 255) p.fillRect(frame.rect(), Qt::black);
    renderScene(p, scene, resources, time, size.height(), size.width(), &context);
  }
  return frame;
}

QSize sceneExportSize(const Scene& scene, int longSide) {
  const double longer = std::max(scene.canvasW, scene.canvasH);
  const double s = longSide == 0 ? 1.0 : longSide / longer;
  auto side = [s](double v) {
    const double r = std::round(v * s);
    if (!std::isfinite(r) || r < 2) return 2;
    const int n = static_cast<int>(std::min(r, 1e6));
    return std::max(2, n - n % 2);
  };
  return {side(scene.canvasW), side(scene.canvasH)};
}

QByteArray scenePngBytes(const Scene& scene, const MediaMap& resources, double time, int longSide) {
  RenderContext context;
  const QImage image = renderSceneImage(context, scene, resources, time, sceneExportSize(scene, longSide));
  if (image.isNull()) return {};
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  // Quality 80 selects a fast zlib level; the default level is ~8× slower.
  writer.setQuality(80);
  if (!writer.write(image)) return {};
  return bytes;
}

void ScenePainter::paint(QPainter& canvas, QSizeF size, RenderContext* context) const {
  renderScene(canvas, scene, resources, time, size.height(), size.width(), context);
}

}  // namespace korvane
