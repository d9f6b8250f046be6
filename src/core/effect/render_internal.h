#pragma once
// What the renderer's files share: the per-frame buffers of a screen and the
// steps renderScene runs for it. Internal to the renderer; render.h is the API.
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPaintDevice>
#include <QPoint>
#include <QPolygonF>
#include <QRect>
#include <QRectF>
#include <QSemaphore>
#include <QSize>
#include <QString>
#include <QThreadPool>
#include <QTransform>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <vector>

#include "core/effect/model.h"
#include "core/effect/render.h"
#include "core/effect/resources.h"

namespace korvane {

namespace render_detail {

// The pixels of `device` within `reach` of `r`. Works in floating point up to
// the end: a far-flung (but finite) screen or a huge reach would overflow int.
inline QRect deviceArea(const QRectF& r, double reach, const QRect& device) {
  if (device.isEmpty() || !(reach >= 0)) return {};
  auto within = [](double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; };
  const double dl = device.left(), dt = device.top();
  const double dr = dl + device.width(), db = dt + device.height();
  // NaN in r fails these comparisons and gives nothing.
  const double left = within(std::floor(r.left()) - reach, dl, dr);
  const double right = within(std::ceil(r.right()) + reach, dl, dr);
  const double top = within(std::floor(r.top()) - reach, dt, db);
  const double bottom = within(std::ceil(r.bottom()) + reach, dt, db);
  if (!(left < right) || !(top < bottom)) return {};
  return QRect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
               static_cast<int>(bottom - top));
}

inline QColor qcolor(Color c) { return QColor::fromRgba(c); }

inline double deviceScale(const QTransform& t) {
  return std::sqrt(std::abs(t.m11() * t.m22() - t.m12() * t.m21()));
}

inline QRect deviceRect(QPainter& canvas) {
  const QPaintDevice* device = canvas.device();
  return device ? QRect(0, 0, device->width(), device->height()) : QRect();
}

// A pixel buffer that only grows, viewed as images of any smaller size, so a
// screen whose outline changes size every frame does not allocate every frame.
struct Scratch {
  std::vector<quint32> pixels;
  int capW = 0;
  int capH = 0;

  QImage view(int w, int h, QImage::Format format = QImage::Format_ARGB32_Premultiplied) {
    if (w > capW || h > capH) {
      capW = std::max(capW, w);
      capH = std::max(capH, h);
      pixels.assign(static_cast<size_t>(capW) * capH, 0);
    }
    return QImage(reinterpret_cast<uchar*>(pixels.data()), w, h, capW * 4, format);
  }
};

struct ScreenSlot {
  QImage content;      // the content picture, rasterised at its own resolution
  // Pixel-true look: the content at a whole multiple of the wall's pixels,
  // and averaged down to them, before `content` is made from it.
  QImage fine;
  QString fineKey;
  QImage wall;
  QString contentKey;  // what `content` shows; empty when it must be redrawn
  quint64 contentGeneration = 0;  // counts redraws of `content`
  Scratch layer;       // mapped mesh in device pixels
  // Pixels of `layer` written this frame carry the current stamp, so neither
  // buffer needs clearing between frames.
  std::vector<quint8> cover;
  quint8 stamp = 0;
  QRect layerArea;               // device rectangle of this frame's mesh layer
  QByteArray meshKey;            // content and device points the layer was made from
  std::vector<quint32> pending;  // outline pixels filled by dilation
  Scratch shadow;
  std::vector<float> blurA, blurB;
  // Shadow, outline fill and frame stroke in device pixels; they change only
  // with the outline, not with the content.
  QImage underlay;
  QPoint underlayAt;
  QByteArray underlayKey;
};

// ---- helper threads (render.cpp)

// Helpers of the rendering threads.
QThreadPool& helperPool();

// Calls f(0) … f(count − 1) on this thread and on idle helpers; returns when
// all are done. Helpers never wait, so renders on several threads cannot block
// each other. When a call throws, the calls not yet begun are skipped, the
// ones running are waited for (they use this frame's data), and then the
// first exception is rethrown here.
template <typename F>
void parallelFor(int count, F&& f) {
  std::atomic<int> next{0};
  std::mutex failureLock;
  std::exception_ptr failure;
  auto work = [&]() noexcept {
    for (int i; (i = next.fetch_add(1)) < count;) {
      try {
        f(i);
      } catch (...) {
        const std::lock_guard lock(failureLock);
        if (!failure) failure = std::current_exception();
        next.store(count);
      }
    }
  };
  QSemaphore done;
  int started = 0;
  try {
    for (int h = 0; h < std::min(helperPool().maxThreadCount(), count - 1); ++h) {
      if (!helperPool().tryStart([&work, &done] {
            work();
            done.release();
          })) {
        break;
      }
      ++started;
    }
  } catch (...) {
    // No memory to hand out more work: this thread does the rest.
  }
  work();
  done.acquire(started);
  if (failure) std::rethrow_exception(failure);
}

// ---- content picture (render_content.cpp)

// How strongly the content covers the screen's background colour.
double contentOpacity(const ScreenConfig& screen);
// The picture placed in width × height by `mode` ("stretch", "cover", else
// contained) and scaled by zoom about the centre.
void fitMedia(QPainter& canvas, const QImage& image, const QString& mode, double width,
              double height, double zoom);
// The content picture's own units: the box scaled by one factor, so that
// pictures and text keep their proportions, to fit within 1920 × 1080 and, as
// far as that allows, to be at least 64 × 32.
QSize contentUnits(double sw, double sh);
// The pixels the content picture is rasterised at: the size the box covers on
// the device (a half-size preview needs a quarter of the work, a 2× export
// gets twice the detail), the longer side capped for memory with the
// proportions kept.
QSize contentRaster(double sw, double sh, double deviceScale);
// Records the content picture of TW × TH units into slot.content at rw × rh
// pixels (the resolution it will be seen at), unless it already shows it.
void renderContent(ScreenSlot& slot, const ScreenConfig& screen, const MediaMap& resources,
                   double time, int rw, int rh, int tw, int th);

// ---- mesh and warp (render_mesh.cpp)

// A plane or free screen with no corner moved and no grid point offset: its
// content is drawn as it is, not mapped.
bool isFlat(const ScreenConfig& screen);
// The mesh of the warped screen, mapped triangle by triangle from the content
// picture into a layer in device pixels (slot.layerArea), to be drawn under
// the outline clip.
void buildMesh(const QTransform& t, const QRect& device, const ScreenConfig& screen,
               ScreenSlot& slot, int tw, int th, const QPolygonF& outline);

// ---- text (render_text.cpp)

// One line of text of pixel height `size` centred on centreX, its top at y - size.
void label(QPainter& canvas, const QString& text, Color color, double centreX, double y,
           double size);
// Text drawn flat over the screen (textWarp off), in its cached text area.
void drawFlatText(QPainter& canvas, const ScreenConfig& screen, double time);

// ---- frame, shadow and annotations (render_overlay.cpp)

// Shadow, outline fill and frame, painted once into an image in device pixels
// and reused while the outline stays where it is on the device.
void prepareUnderlay(const QTransform& t, const QRect& device, const ScreenConfig& screen,
                     const QPainterPath& path, const QPolygonF& outline, ScreenSlot& slot);
// The screen's width above it and its height at its right, in millimetres.
void drawDimensions(QPainter& canvas, const ScreenConfig& screen);

}  // namespace render_detail

struct RenderContext::Impl {
  std::vector<render_detail::ScreenSlot> screenSlots;
  QImage frames[2];
  int nextFrame = 0;
  QImage background;  // the fitted, brightened background in device pixels
  QString backgroundKey;
};

}  // namespace korvane
