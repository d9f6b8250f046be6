#include "core/effect/render.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QFont>
#include <QFontMetricsF>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QPaintDevice>
#include <QTransform>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/assets.h"
#include "core/effect/text_layout.h"

namespace korvane {

namespace {

// The pixels of `device` within `reach` of `r`. Clamps in floating point first,
// since a far-flung (but finite) screen would overflow int in QRect.
QRect deviceArea(const QRectF& r, int reach, const QRect& device) {
  const QRectF pad = QRectF(device).adjusted(-reach - 1.0, -reach - 1.0, reach + 1.0, reach + 1.0);
  const QRectF clamped(QPointF(std::clamp(r.left(), pad.left(), pad.right()), std::clamp(r.top(), pad.top(), pad.bottom())),
                       QPointF(std::clamp(r.right(), pad.left(), pad.right()), std::clamp(r.bottom(), pad.top(), pad.bottom())));
  return clamped.toAlignedRect().adjusted(-reach, -reach, reach, reach).intersected(device);
}

constexpr int kMinContentW = 64;
constexpr int kMaxContentW = 1920;
constexpr int kMinContentH = 32;
constexpr int kMaxContentH = 1080;
// Longer side of a rasterised content picture: 64 MB at most, however large
// the export.
constexpr int kMaxContentRaster = 4096;
constexpr double kMinSourceDet = 0.0001;
constexpr QPointF kShadowOffset{0, 10};
constexpr Color kShadowColor = 0xA0000000;
constexpr double kShadowSigma = 24;
constexpr std::array<Color, 7> kBarColors{0xFFFFFFFF, 0xFFFFE636, 0xFF36E5ED, 0xFF4CDE72,
                                          0xFFEF4BCA, 0xFFED4856, 0xFF3D61E9};
constexpr Color kMissingMediaColor = 0xFF8EABC7;
constexpr double kMissingMediaSize = 24;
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

QString missingMediaText() { return QStringLiteral("请上传屏内素材"); }

QColor qcolor(Color c) { return QColor::fromRgba(c); }

// Labels are laid out at one reference size and scaled, so fractional sizes
// keep their exact proportions.
constexpr double kLabelRefPx = 100;
const QFont& labelFont() {
  static const QFont font = [] {
    ensureAppFont();
    QFont f;
    f.setFamilies({QStringLiteral("Microsoft YaHei"), QString::fromLatin1(kAppFontFamily)});
    f.setPixelSize(static_cast<int>(kLabelRefPx));
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
  }();
  return font;
}

QPainterPath polygonPath(const QPolygonF& points) {
  QPainterPath path;
  if (points.isEmpty()) return path;
  path.moveTo(points.first());
  for (qsizetype i = 1; i < points.size(); ++i) path.lineTo(points.at(i));
  path.closeSubpath();
  return path;
}

void fitMedia(QPainter& canvas, const QImage& image, const QString& mode, double width,
              double height, double zoom) {
  const double iw = image.width();
  const double ih = image.height();
  if (iw <= 0 || ih <= 0) return;
  QRectF dest;
  if (mode == QLatin1String("stretch")) {
    dest = QRectF((1 - zoom) * width / 2, (1 - zoom) * height / 2, width * zoom, height * zoom);
  } else {
    const double s = (mode == QLatin1String("cover") ? std::max(width / iw, height / ih)
                                                     : std::min(width / iw, height / ih)) *
                     zoom;
    dest = QRectF((width - iw * s) / 2, (height - ih * s) / 2, iw * s, ih * s);
  }
  if (!dest.isValid()) return;
  canvas.drawImage(dest, image);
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

void label(QPainter& canvas, const QString& text, Color color, double centreX, double y,
           double size) {
  if (!(size > 0) || !std::isfinite(size) || text.isEmpty()) return;
  const QFont& font = labelFont();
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

QString wholeMillimetres(double value) {
  const double t = std::trunc(value);
  if (!std::isfinite(t) || std::abs(t) > 9e15) return QString::number(value, 'g', 6);
  return QString::number(static_cast<qint64>(t));
}

// ---- per-frame buffers ------------------------------------------------------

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

}  // namespace

struct RenderContext::Impl {
  std::vector<ScreenSlot> screenSlots;
  QImage frames[2];
  int nextFrame = 0;
  QImage background;  // the fitted, brightened background in device pixels
  QString backgroundKey;
};

RenderContext::RenderContext() : d_(std::make_unique<Impl>()) {}
RenderContext::~RenderContext() = default;

namespace {

// ---- textured triangles -------------------------------------------------------

// Device coordinates in 1/256 pixel: shared mesh vertices round identically, so
// the exact integer edge tests split every shared edge between its triangles.
constexpr int kSubBits = 8;
constexpr qint64 kSub = 1 << kSubBits;

struct Texture {
  const quint32* pixels;
  int width;
  int height;
  int stride;  // in pixels
};

struct Layer {
  quint32* pixels;
  quint8* cover;
  quint8 stamp;  // cover value of pixels written this frame
  int stride;    // in pixels, for both
  int left, top, width, height;  // device rectangle
};

inline quint32 lerpPixel(quint32 x, quint32 a, quint32 y, quint32 b) {
  quint32 t = (x & 0xff00ff) * a + (y & 0xff00ff) * b;
  t = (t >> 8) & 0xff00ff;
  x = ((x >> 8) & 0xff00ff) * a + ((y >> 8) & 0xff00ff) * b;
  return (x & 0xff00ff00) | t;
}

inline quint32 sampleBilinear(const Texture& tex, qint32 fxSrc, qint32 fySrc) {
  // 16.16 source position of the sample relative to texel centres.
  int x0 = fxSrc >> 16;
  int y0 = fySrc >> 16;
  quint32 fx = (static_cast<quint32>(fxSrc) >> 8) & 0xff;
  quint32 fy = (static_cast<quint32>(fySrc) >> 8) & 0xff;
  int x1 = x0 + 1;
  int y1 = y0 + 1;
  if (x0 < 0) { x0 = x1 = 0; fx = 0; }
  else if (x1 >= tex.width) { x0 = x1 = tex.width - 1; fx = 0; }
  if (y0 < 0) { y0 = y1 = 0; fy = 0; }
  else if (y1 >= tex.height) { y0 = y1 = tex.height - 1; fy = 0; }
  const quint32* r0 = tex.pixels + static_cast<qsizetype>(y0) * tex.stride;
  const quint32* r1 = tex.pixels + static_cast<qsizetype>(y1) * tex.stride;
  const quint32 top = lerpPixel(r0[x0], 256 - fx, r0[x1], fx);
  const quint32 bottom = lerpPixel(r1[x0], 256 - fx, r1[x1], fx);
  return lerpPixel(top, 256 - fy, bottom, fy);
}

struct FixedPoint {
  qint64 x, y;
};

// Beyond this the fixed-point edge products could overflow; no real view gets near it.
constexpr double kMaxDeviceCoordinate = 1 << 20;

bool usable(QPointF p) {
  return std::abs(p.x()) < kMaxDeviceCoordinate && std::abs(p.y()) < kMaxDeviceCoordinate;
}

FixedPoint toFixed(QPointF p) {
  return {static_cast<qint64>(std::llround(p.x() * kSub)),
          static_cast<qint64>(std::llround(p.y() * kSub))};
}

// Fills the triangle d (device) with the texture, mapped by the affine map that
// carries the texture points s (texel units) onto d. Pixels whose centres lie
// inside get the sample; a centre on an edge belongs to exactly one of the two
// triangles sharing that edge.
void fillTriangle(const Layer& layer, const Texture& tex, std::array<QPointF, 3> d,
                  std::array<QPointF, 3> s) {
  // Also false for NaN.
  if (!usable(d[0]) || !usable(d[1]) || !usable(d[2])) return;
  std::array<FixedPoint, 3> v{toFixed(d[0]), toFixed(d[1]), toFixed(d[2])};
  qint64 area = (v[1].x - v[0].x) * (v[2].y - v[0].y) - (v[2].x - v[0].x) * (v[1].y - v[0].y);
  if (area == 0) return;
  if (area < 0) {
    std::swap(v[1], v[2]);
    std::swap(d[1], d[2]);
    std::swap(s[1], s[2]);
  }

  // Inverse map: device point → texel position (double precision).
  const double ddet = (d[1].x() - d[0].x()) * (d[2].y() - d[0].y()) -
                      (d[2].x() - d[0].x()) * (d[1].y() - d[0].y());
  if (ddet == 0) return;
  const double e1x = d[1].x() - d[0].x(), e1y = d[1].y() - d[0].y();
  const double e2x = d[2].x() - d[0].x(), e2y = d[2].y() - d[0].y();
  // Barycentric weights of a device point p: b1 = ((p-d0) × e2) / det, b2 = (e1 × (p-d0)) / det.
  const double b1dx = e2y / ddet, b1dy = -e2x / ddet;
  const double b2dx = -e1y / ddet, b2dy = e1x / ddet;
  const double s1x = s[1].x() - s[0].x(), s1y = s[1].y() - s[0].y();
  const double s2x = s[2].x() - s[0].x(), s2y = s[2].y() - s[0].y();
  const double uDx = b1dx * s1x + b2dx * s2x, uDy = b1dy * s1x + b2dy * s2x;
  const double vDx = b1dx * s1y + b2dx * s2y, vDy = b1dy * s1y + b2dy * s2y;
  // Texel centres sit at +0.5.
  const double u0 = s[0].x() - 0.5 - uDx * d[0].x() - uDy * d[0].y();
  const double v0 = s[0].y() - 0.5 - vDx * d[0].x() - vDy * d[0].y();

  struct Edge {
    qint64 a, b, c;  // E(px, py) = a*px + b*py + c, in fixed units
    qint64 bias;     // 0 when points on the edge count as inside
  };
  auto makeEdge = [](FixedPoint p, FixedPoint q) {
    const qint64 dx = q.x - p.x, dy = q.y - p.y;
    Edge e;
    e.a = -dy;
    e.b = dx;
    e.c = dy * p.x - dx * p.y;
    e.bias = (dy > 0 || (dy == 0 && dx < 0)) ? 0 : -1;
    return e;
  };
  const std::array<Edge, 3> edges{makeEdge(v[0], v[1]), makeEdge(v[1], v[2]),
                                  makeEdge(v[2], v[0])};

  const qint64 minFx = std::min({v[0].x, v[1].x, v[2].x});
  const qint64 maxFx = std::max({v[0].x, v[1].x, v[2].x});
  const qint64 minFy = std::min({v[0].y, v[1].y, v[2].y});
  const qint64 maxFy = std::max({v[0].y, v[1].y, v[2].y});
  // Pixels whose centres (px*256 + 128) can fall inside.
  auto firstPixel = [](qint64 f) { return static_cast<int>((f - kSub / 2 + kSub - 1) >> kSubBits); };
  auto lastPixel = [](qint64 f) { return static_cast<int>((f - kSub / 2) >> kSubBits); };
  const int x0 = std::max(layer.left, firstPixel(minFx));
  const int x1 = std::min(layer.left + layer.width - 1, lastPixel(maxFx));
  const int y0 = std::max(layer.top, firstPixel(minFy));
  const int y1 = std::min(layer.top + layer.height - 1, lastPixel(maxFy));
  if (x0 > x1 || y0 > y1) return;

  for (int py = y0; py <= y1; ++py) {
    const qint64 cy = static_cast<qint64>(py) * kSub + kSub / 2;
    const qint64 cx0 = static_cast<qint64>(x0) * kSub + kSub / 2;
    // Span of this row: where all three edge functions are inside.
    int lo = x0, hi = x1;
    for (const Edge& e : edges) {
      const qint64 base = e.a * cx0 + e.b * cy + e.c + e.bias;  // inside: base + a*256*k >= 0
      const qint64 step = e.a * kSub;
      if (step == 0) {
        if (base < 0) { lo = 1; hi = 0; }
        continue;
      }
      if (step > 0) {
        // k >= ceil(-base / step)
        const qint64 need = -base;
        const qint64 k = need <= 0 ? -((-need) / step) : (need + step - 1) / step;
        lo = static_cast<int>(std::max<qint64>(lo, x0 + k));
      } else {
        // base + step*k >= 0 → k <= floor(base / -step)
        const qint64 neg = -step;
        const qint64 k = base >= 0 ? base / neg : -((-base + neg - 1) / neg);
        hi = static_cast<int>(std::min<qint64>(hi, x0 + k));
      }
    }
    if (lo > hi) continue;
    const double py5 = py + 0.5;
    const double su = u0 + uDx * (lo + 0.5) + uDy * py5;
    const double sv = v0 + vDx * (lo + 0.5) + vDy * py5;
    qint64 fu = static_cast<qint64>(std::llround(su * 65536.0));
    qint64 fv = static_cast<qint64>(std::llround(sv * 65536.0));
    const qint64 du = static_cast<qint64>(std::llround(uDx * 65536.0));
    const qint64 dv = static_cast<qint64>(std::llround(vDx * 65536.0));
    const qsizetype row = static_cast<qsizetype>(py - layer.top) * layer.stride - layer.left;
    quint32* out = layer.pixels + row + lo;
    std::memset(layer.cover + row + lo, layer.stamp, static_cast<size_t>(hi - lo + 1));
    const qint64 fuEnd = fu + du * (hi - lo), fvEnd = fv + dv * (hi - lo);
    const bool inside = std::min(fu, fuEnd) >= 0 && std::min(fv, fvEnd) >= 0 &&
                        std::max(fu, fuEnd) < (qint64(tex.width - 1) << 16) &&
                        std::max(fv, fvEnd) < (qint64(tex.height - 1) << 16);
    if (inside) {
      // Every sample has its four texels inside the picture: no clamping.
      const quint32* bits = tex.pixels;
      const qsizetype texStride = tex.stride;
      qint32 u = static_cast<qint32>(fu), v = static_cast<qint32>(fv);
      const qint32 du32 = static_cast<qint32>(du), dv32 = static_cast<qint32>(dv);
      for (int px = lo; px <= hi; ++px) {
        const quint32* r0 = bits + (v >> 16) * texStride + (u >> 16);
        const quint32* r1 = r0 + texStride;
        const quint32 fx = (static_cast<quint32>(u) >> 8) & 0xff;
        const quint32 fy = (static_cast<quint32>(v) >> 8) & 0xff;
#ifdef __SSE2__
        // Both texel pairs at once, channels widened to 16 bits; no sum
        // exceeds 255 × 256.
        const __m128i zero = _mm_setzero_si128();
        const __m128i top = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r0)), zero);
        const __m128i bottom = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r1)), zero);
        const __m128i column = _mm_srli_epi16(
            _mm_add_epi16(_mm_mullo_epi16(top, _mm_set1_epi16(static_cast<short>(256 - fy))),
                          _mm_mullo_epi16(bottom, _mm_set1_epi16(static_cast<short>(fy)))),
            8);
        const short wl = static_cast<short>(256 - fx), wr = static_cast<short>(fx);
        __m128i row = _mm_mullo_epi16(column, _mm_set_epi16(wr, wr, wr, wr, wl, wl, wl, wl));
        row = _mm_srli_epi16(_mm_add_epi16(row, _mm_srli_si128(row, 8)), 8);
        *out++ = static_cast<quint32>(_mm_cvtsi128_si32(_mm_packus_epi16(row, zero)));
#else
        const quint32 top = lerpPixel(r0[0], 256 - fx, r0[1], fx);
        const quint32 bottom = lerpPixel(r1[0], 256 - fx, r1[1], fx);
        *out++ = lerpPixel(top, 256 - fy, bottom, fy);
#endif
        u += du32;
        v += dv32;
      }
      continue;
    }
    constexpr qint64 kLimit = qint64(1) << 30;
    for (int px = lo; px <= hi; ++px) {
      const qint32 cu = static_cast<qint32>(std::clamp(fu, -kLimit, kLimit));
      const qint32 cv = static_cast<qint32>(std::clamp(fv, -kLimit, kLimit));
      *out++ = sampleBilinear(tex, cu, cv);
      fu += du;
      fv += dv;
    }
  }
}

// Gives the uncovered pixels next to the mesh the colour of a covered
// neighbour, twice, so the anti-aliased outline clip never blends in empty
// layer pixels where the outline runs just outside the mesh. Every other
// uncovered pixel becomes transparent (it may hold an older frame).
void dilate(const Layer& layer, std::vector<quint32>& pending) {
  const quint8 on = layer.stamp;
  quint64 allOn;
  std::memset(&allOn, on, sizeof allOn);
  for (int pass = 0; pass < 2; ++pass) {
    pending.clear();
    for (int y = 0; y < layer.height; ++y) {
      const quint8* c = layer.cover + static_cast<qsizetype>(y) * layer.stride;
      quint32* p = layer.pixels + static_cast<qsizetype>(y) * layer.stride;
      const bool up = y > 0, down = y + 1 < layer.height;
      for (int x = 0; x < layer.width; ++x) {
        if (x + 8 <= layer.width) {
          quint64 word;
          std::memcpy(&word, c + x, sizeof word);
          if (word == allOn) {
            x += 7;
            continue;
          }
        }
        if (c[x] == on) continue;
        qsizetype from = -1;
        if (x > 0 && c[x - 1] == on) from = x - 1;
        else if (x + 1 < layer.width && c[x + 1] == on) from = x + 1;
        else if (up && c[x - layer.stride] == on) from = x - layer.stride;
        else if (down && c[x + layer.stride] == on) from = x + layer.stride;
        if (from < 0) {
          if (pass == 0) p[x] = 0;
          continue;
        }
        pending.push_back(static_cast<quint32>(static_cast<qsizetype>(y) * layer.stride + x));
        pending.push_back(p[from]);
      }
    }
    for (size_t i = 0; i < pending.size(); i += 2) {
      layer.pixels[pending[i]] = pending[i + 1];
      layer.cover[pending[i]] = on;
    }
  }
}

// ---- shadow ---------------------------------------------------------------------

// Three box blurs of these widths approximate a Gaussian of sigma.
std::array<int, 3> boxSizes(double sigma) {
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

void gaussianBlur(std::vector<float>& a, std::vector<float>& b, int w, int h, double sigma) {
  for (int size : boxSizes(sigma)) {
    const int r = (size - 1) / 2;
    for (int y = 0; y < h; ++y) boxLine(a.data() + static_cast<qsizetype>(y) * w, b.data() + static_cast<qsizetype>(y) * w, w, 1, r);
    for (int x = 0; x < w; ++x) boxLine(b.data() + x, a.data() + x, h, w, r);
  }
}

double deviceScale(const QTransform& t) {
  return std::sqrt(std::abs(t.m11() * t.m22() - t.m12() * t.m21()));
}

QRect deviceRect(QPainter& canvas) {
  const QPaintDevice* device = canvas.device();
  return device ? QRect(0, 0, device->width(), device->height()) : QRect();
}

// The outline filled in 0xA0000000 under a Gaussian blur of sigma 24, moved
// down by 10: the blur runs on a reduced alpha mask, which is invisible at
// this softness, and is scaled back up when drawn.
void drawShadow(QPainter& canvas, const QPainterPath& outline, ScreenSlot& slot) {
  const QTransform t = canvas.combinedTransform();
  const QPainterPath devicePath = t.map(outline.translated(kShadowOffset));
  const double sigma = kShadowSigma * deviceScale(t);
  if (!(sigma > 0) || !std::isfinite(sigma)) return;
  const int reach = static_cast<int>(std::ceil(3 * sigma));
  const QRect area = deviceArea(devicePath.boundingRect(), reach, deviceRect(canvas).adjusted(-reach, -reach, reach, reach));
  if (area.isEmpty()) return;
  const int q = sigma >= 12 ? 4 : sigma >= 4 ? 2 : 1;
  const int w = (area.width() + q - 1) / q + 1;
  const int h = (area.height() + q - 1) / q + 1;
  if (static_cast<qint64>(w) * h > 16'000'000) return;

  QImage mask = slot.shadow.view(w, h);
  mask.fill(Qt::transparent);
  {
    QPainter p(&mask);
    p.setRenderHint(QPainter::Antialiasing);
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
  gaussianBlur(slot.blurA, slot.blurB, w, h, sigma / q);
  const float alpha = static_cast<float>(qAlpha(kShadowColor)) / 255.0f;
  const quint32 rgb = kShadowColor & 0x00ffffff;
  for (int y = 0; y < h; ++y) {
    quint32* row = reinterpret_cast<quint32*>(mask.scanLine(y));
    const float* a = slot.blurA.data() + static_cast<qsizetype>(y) * w;
    for (int x = 0; x < w; ++x) {
      const quint32 al = static_cast<quint32>(std::clamp(a[x] * alpha + 0.5f, 0.0f, 255.0f));
      // Premultiplied: colour channels scale with alpha.
      const quint32 r = ((rgb >> 16) & 0xff) * al / 255, g = ((rgb >> 8) & 0xff) * al / 255,
                    b = (rgb & 0xff) * al / 255;
      row[x] = (al << 24) | (r << 16) | (g << 8) | b;
    }
  }
  canvas.save();
  canvas.resetTransform();
  canvas.setRenderHint(QPainter::SmoothPixmapTransform);
  canvas.drawImage(QRectF(area.left(), area.top(), w * q, h * q), mask);
  canvas.restore();
}

// ---- content picture ------------------------------------------------------------

bool isMedia(const ScreenConfig& screen) {
  return screen.contentType == QLatin1String("image") ||
         screen.contentType == QLatin1String("video");
}

bool textScrolls(const ScreenConfig& screen) {
  return screen.scrollMode != QLatin1String("fixed") && screen.textSpeed > 0;
}

// How strongly the content covers the screen's background colour.
double contentOpacity(const ScreenConfig& screen) {
  return std::isfinite(screen.opacity) ? std::clamp(screen.opacity, 0.0, 1.0) : 1.0;
}

// Everything the content picture depends on; equal keys give equal pictures.
QString contentKey(const ScreenConfig& screen, const MediaMap& resources, double time, int rw,
                   int rh, int tw, int th) {
  QString key = QStringLiteral("%1|%2x%3|%4x%5|%6|%7").arg(screen.contentType).arg(rw).arg(rh).arg(tw).arg(th)
                    .arg(screen.backgroundColor).arg(contentOpacity(screen), 0, 'g', 17);
  if (isMedia(screen)) {
    const auto it = resources.constFind(screen.mediaId.value_or(-1));
    if (it == resources.constEnd()) return key + QStringLiteral("|missing");
    const QImage image = it->frameAt(time);
    key += QStringLiteral("|%1|%2|%3").arg(image.cacheKey()).arg(screen.fit).arg(screen.contentZoom, 0, 'g', 17);
  } else if (screen.contentType == QLatin1String("text")) {
    if (!screen.textWarp) return key + QStringLiteral("|flat");
    key += QStringLiteral("|%1|%2|%3|%4|%5|%6|%7|%8|%9")
               .arg(screen.text)
               .arg(screen.textColor)
               .arg(screen.fontSizePercent, 0, 'g', 17)
               .arg(screen.textAlign, screen.verticalAlign, screen.scrollMode)
               .arg(screen.textAngle, 0, 'g', 17)
               .arg(screen.textSpeed, 0, 'g', 17)
               .arg(screen.contentZoom, 0, 'g', 17);
    if (textScrolls(screen)) key += QStringLiteral("|t%1").arg(time, 0, 'g', 17);
  }
  return key;
}

// Records the content picture of TW × TH units into slot.content at rw × rh
// pixels (the resolution it will be seen at), unless it already shows it.
void renderContent(ScreenSlot& slot, const ScreenConfig& screen, const MediaMap& resources,
                   double time, int rw, int rh, int tw, int th) {
  const QString key = contentKey(screen, resources, time, rw, rh, tw, th);
  if (key == slot.contentKey && slot.content.width() == rw && slot.content.height() == rh) return;
  slot.contentKey.clear();
  if (slot.content.width() != rw || slot.content.height() != rh || slot.content.isNull() ||
      slot.content.format() != QImage::Format_ARGB32_Premultiplied) {
    slot.content = QImage(rw, rh, QImage::Format_ARGB32_Premultiplied);
  }
  QPainter p(&slot.content);
  p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                   QPainter::TextAntialiasing);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillRect(QRect(0, 0, rw, rh), qcolor(screen.backgroundColor));
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  p.scale(static_cast<double>(rw) / tw, static_cast<double>(rh) / th);

  const auto it = resources.constFind(screen.mediaId.value_or(-1));
  const bool exists = it != resources.constEnd();
  if (isMedia(screen) && exists) {
    const QImage image = it->frameAt(time);
    if (!image.isNull()) fitMedia(p, image, screen.fit, tw, th, screen.contentZoom);
  }
  if (screen.contentType == QLatin1String("text") && screen.textWarp) {
    drawScreenText(p, screen, QRectF(0, 0, tw, th), th, time);
  }
  if (screen.contentType == QLatin1String("bars")) {
    const double bar = static_cast<double>(tw) / kBarColors.size();
    for (size_t i = 0; i < kBarColors.size(); ++i) {
      p.fillRect(QRectF(i * bar, 0, bar + 1, th), qcolor(kBarColors[i]));
    }
  }
  // The content fades into the screen's background colour as one layer
  // (overlapping bars must not show seams): lerp the finished picture back
  // towards that colour. The placeholder label is guidance, not content.
  if (const double o = contentOpacity(screen); o < 1) {
    p.save();
    p.resetTransform();
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    p.fillRect(QRect(0, 0, rw, rh), QColor::fromRgbF(0, 0, 0, o));
    p.setCompositionMode(QPainter::CompositionMode_Plus);
    QColor under = qcolor(screen.backgroundColor);
    under.setAlphaF(under.alphaF() * (1 - o));
    p.fillRect(QRect(0, 0, rw, rh), under);
    p.restore();
  }
  if (isMedia(screen) && !exists) {
    label(p, missingMediaText(), kMissingMediaColor, tw / 2.0, th / 2.0, kMissingMediaSize);
  }
  p.end();
  slot.contentKey = key;
  ++slot.contentGeneration;
}

bool isFlat(const ScreenConfig& screen) {
  if (screen.shape != QLatin1String("plane") && screen.shape != QLatin1String("free")) return false;
  for (const QPointF& c : screen.corners) {
    if (c.x() != 0 || c.y() != 0) return false;
  }
  return screen.gridOffsets.isEmpty();
}

// The mesh of the warped screen, mapped triangle by triangle from the content
// picture into a layer in device pixels (slot.layerArea), to be drawn under
// the outline clip.
void buildMesh(const QTransform& t, const QRect& device, const ScreenConfig& screen,
               ScreenSlot& slot, int tw, int th, const QPolygonF& outline) {
  slot.layerArea = QRect();
  const int n = std::max(16, 3 * screen.cols);
  const int m = std::max(4, 2 * screen.rows);
  std::vector<QPointF> dest(static_cast<size_t>(n + 1) * (m + 1));
  QRectF bounds = t.map(outline).boundingRect();
  for (int j = 0; j <= m; ++j) {
    for (int k = 0; k <= n; ++k) {
      const QPointF p = t.map(surfacePoint(screen, static_cast<double>(k) / n,
                                           static_cast<double>(j) / m));
      dest[static_cast<size_t>(j) * (n + 1) + k] = p;
      bounds |= QRectF(p, QSizeF(0, 0));
    }
  }
  if (!std::isfinite(bounds.width()) || !std::isfinite(bounds.height())) {
    slot.meshKey.clear();
    return;
  }
  const QRect area = deviceArea(bounds, 2, device);
  if (area.isEmpty()) {
    slot.meshKey.clear();
    return;
  }
  // The same content on the same device points gives the same layer.
  QByteArray key(reinterpret_cast<const char*>(dest.data()),
                 static_cast<qsizetype>(dest.size() * sizeof(QPointF)));
  key.append(reinterpret_cast<const char*>(&slot.contentGeneration), sizeof slot.contentGeneration);
  for (int v : {area.left(), area.top(), area.width(), area.height(), tw, th})
    key.append(reinterpret_cast<const char*>(&v), sizeof v);
  if (key == slot.meshKey) {
    slot.layerArea = area;
    return;
  }
  slot.meshKey.clear();

  slot.layer.view(area.width(), area.height());
  const int stride = slot.layer.capW;
  const size_t coverSize = static_cast<size_t>(slot.layer.capW) * slot.layer.capH;
  if (slot.cover.size() != coverSize || slot.stamp == 255) {
    slot.cover.assign(coverSize, 0);
    slot.stamp = 0;
  }
  ++slot.stamp;
  const Layer layer{slot.layer.pixels.data(), slot.cover.data(), slot.stamp, stride,
                    area.left(), area.top(), area.width(), area.height()};
  const QImage& content = slot.content;
  const Texture tex{reinterpret_cast<const quint32*>(content.constBits()), content.width(),
                    content.height(), static_cast<int>(content.bytesPerLine() / 4)};
  // Source points in texels of the rasterised picture; the skip test in units
  // of the picture itself.
  const double rx = static_cast<double>(content.width()) / tw;
  const double ry = static_cast<double>(content.height()) / th;
  for (int j = 0; j < m; ++j) {
    for (int k = 0; k < n; ++k) {
      const double u0 = static_cast<double>(k) / n, u1 = static_cast<double>(k + 1) / n;
      const double v0 = static_cast<double>(j) / m, v1 = static_cast<double>(j + 1) / m;
      const std::array<QPointF, 4> src{QPointF(u0 * tw, v0 * th), QPointF(u1 * tw, v0 * th),
                                       QPointF(u1 * tw, v1 * th), QPointF(u0 * tw, v1 * th)};
      const std::array<QPointF, 4> dst{dest[static_cast<size_t>(j) * (n + 1) + k],
                                       dest[static_cast<size_t>(j) * (n + 1) + k + 1],
                                       dest[static_cast<size_t>(j + 1) * (n + 1) + k + 1],
                                       dest[static_cast<size_t>(j + 1) * (n + 1) + k]};
      for (const auto& tri : {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{0, 2, 3}}) {
        const QPointF s0 = src[tri[0]], s1 = src[tri[1]], s2 = src[tri[2]];
        const double det =
            (s1.x() - s0.x()) * (s2.y() - s0.y()) - (s2.x() - s0.x()) * (s1.y() - s0.y());
        if (det == 0 || std::abs(det) < kMinSourceDet) continue;
        auto texel = [&](QPointF s) { return QPointF(s.x() * rx, s.y() * ry); };
        fillTriangle(layer, tex, {dst[tri[0]], dst[tri[1]], dst[tri[2]]},
                     {texel(s0), texel(s1), texel(s2)});
      }
    }
  }
  dilate(layer, slot.pending);
  slot.layerArea = area;
  slot.meshKey = key;
}

void paintUnderlay(QPainter& canvas, const ScreenConfig& screen, const QPainterPath& path,
                   ScreenSlot& slot) {
  if (screen.shadow) drawShadow(canvas, path, slot);
  canvas.fillPath(path, qcolor(screen.borderColor));
  if (screen.border > 0) {
    QPen pen(qcolor(screen.borderColor), 2 * screen.border, Qt::SolidLine, Qt::SquareCap,
             Qt::RoundJoin);
    canvas.strokePath(path, pen);
  }
}

template <typename T>
void appendRaw(QByteArray& key, T value) {
  key.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Shadow, outline fill and frame, painted once into an image in device pixels
// and reused while the outline stays where it is on the device.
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
  for (double v : {t.m11(), t.m12(), t.m21(), t.m22(), screen.border})
    appendRaw(key, v);
  appendRaw(key, screen.shadow);
  appendRaw(key, screen.borderColor);
  appendRaw(key, device.width());
  appendRaw(key, device.height());

  if (key != slot.underlayKey) {
    slot.underlayKey.clear();
    const double scale = deviceScale(t);
    const double reach = std::ceil(screen.shadow ? 3 * kShadowSigma * scale + 10 * scale : 0) +
                         std::max(0.0, screen.border) * scale + 2;
    const QRectF bounds = t.map(path).boundingRect();
    if (!std::isfinite(bounds.width()) || !std::isfinite(bounds.height()) ||
        !std::isfinite(reach)) {
      slot.underlay = QImage();
      return;
    }
    const QRect area = deviceArea(bounds, static_cast<int>(std::ceil(reach)), device);
    if (area.isEmpty()) {
      slot.underlay = QImage();
    } else {
      if (slot.underlay.size() != area.size()) {
        slot.underlay = QImage(area.size(), QImage::Format_ARGB32_Premultiplied);
      }
      slot.underlay.fill(Qt::transparent);
      QPainter p(&slot.underlay);
      p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
      p.setTransform(t * QTransform::fromTranslate(-area.left(), -area.top()));
      paintUnderlay(p, screen, path, slot);
    }
    slot.underlayAt = area.topLeft();
    slot.underlayKey = key;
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

// The content picture's own units: the box scaled by one factor, so that
// pictures and text keep their proportions, to fit within 1920 × 1080 and, as
// far as that allows, to be at least 64 × 32.
QSize contentUnits(double sw, double sh) {
  const double w = std::abs(sw), h = std::abs(sh);
  if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) return {kMinContentW, kMinContentH};
  const double largest = std::min(kMaxContentW / w, kMaxContentH / h);
  const double f = std::min(std::max({1.0, kMinContentW / w, kMinContentH / h}), largest);
  return {std::clamp(static_cast<int>(std::lround(w * f)), 1, kMaxContentW),
          std::clamp(static_cast<int>(std::lround(h * f)), 1, kMaxContentH)};
}

// The pixels the content picture is rasterised at: the size the box covers on
// the device (a half-size preview needs a quarter of the work, a 2× export
// gets twice the detail), the longer side capped for memory with the
// proportions kept.
QSize contentRaster(double sw, double sh, double deviceScale) {
  auto covered = [deviceScale](double side) {
    const double v = std::abs(side) * deviceScale;
    return v >= 0 ? std::min(v, 1e12) : 0.0;  // also for a number that is none
  };
  const double w = covered(sw), h = covered(sh);
  const double longer = std::max(w, h);
  const double g = longer > kMaxContentRaster ? kMaxContentRaster / longer : 1.0;
  auto pixels = [](double v) {
    return std::clamp(static_cast<int>(std::ceil(std::min(v, double(kMaxContentRaster)))), 1, kMaxContentRaster);
  };
  return {pixels(w * g), pixels(h * g)};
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

  if (screen.contentType == QLatin1String("text") && !screen.textWarp) {
    canvas.save();
    canvas.translate(surfacePoint(screen, 0.5, 0.5));
    canvas.rotate(screen.rotation);
    canvas.translate(-screen.sw / 2, -screen.sh / 2);
    const QRectF rect = cachedTextArea(screen).value_or(QRectF(0, 0, screen.sw, screen.sh));
    canvas.setOpacity(contentOpacity(screen));
    drawScreenText(canvas, screen, rect, screen.sh, time);
    canvas.restore();
  }

  brightness(canvas, job.outline.boundingRect(), screen.brightness);
  canvas.restore();

  if (screen.showDimensions) {
    const QPointF a = surfacePoint(screen, 0, 0);
    const QPointF b = surfacePoint(screen, 1, 0);
    const QPointF c = surfacePoint(screen, 1, 1);
    const QString mm = QStringLiteral(" mm");
    drawAnnotation(canvas, a - QPointF(0, kDimensionAbove), b - QPointF(0, kDimensionAbove),
                   wholeMillimetres(screen.physicalW) + mm, screen.annotationColor,
                   screen.annotationSize);
    drawAnnotation(canvas, b + QPointF(kDimensionRight, 0), c + QPointF(kDimensionRight, 0),
                   wholeMillimetres(screen.physicalH) + mm, screen.annotationColor,
                   screen.annotationSize);
  }
}

void arrowhead(QPainter& canvas, QPointF tip, double direction) {
  QPolygonF head;
  head << tip
       << tip + kArrowLength * QPointF(std::cos(direction - kArrowHalfAngle),
                                       std::sin(direction - kArrowHalfAngle))
       << tip + kArrowLength * QPointF(std::cos(direction + kArrowHalfAngle),
                                       std::sin(direction + kArrowHalfAngle));
  canvas.drawPolygon(head);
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

// Helpers of the rendering thread. A pool of its own: QtConcurrent's
// blocking map, started from a thread of the global pool, runs everything on
// the calling thread.
QThreadPool& helperPool() {
  static QThreadPool* const pool = [] {
    auto* p = new QThreadPool;  // lives as long as the process
    p->setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
    return p;
  }();
  return *pool;
}

// Calls f(0) … f(count − 1) on this thread and on idle helpers; returns when
// all are done. Helpers never wait, so renders on several threads cannot block
// each other.
template <typename F>
void parallelFor(int count, F&& f) {
  std::atomic<int> next{0};
  auto work = [&] {
    for (int i; (i = next.fetch_add(1)) < count;) f(i);
  };
  QSemaphore done;
  int started = 0;
  for (int h = 0; h < std::min(helperPool().maxThreadCount(), count - 1); ++h) {
    if (!helperPool().tryStart([&work, &done] {
          work();
          done.release();
        })) {
      break;
    }
    ++started;
  }
  work();
  done.acquire(started);
}

}  // namespace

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

void renderScene(QPainter& canvas, const Scene& scene, const MediaMap& resources, double time,
                 double height, double width, RenderContext* context) {
  if (!(scene.canvasW > 0) || !(scene.canvasH > 0) || !std::isfinite(scene.canvasW) ||
      !std::isfinite(scene.canvasH) || !(width > 0) || !(height > 0)) {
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
  canvas.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                        QPainter::TextAntialiasing);
  canvas.scale(width / scene.canvasW, height / scene.canvasH);

  const auto bg = resources.constFind(scene.backgroundId.value_or(-1));
  const QImage backgroundImage = bg != resources.constEnd() ? bg->frameAt(time) : QImage();
  if (backgroundImage.isNull() || !drawCachedBackground(canvas, scene, backgroundImage, c)) {
    canvas.fillRect(QRectF(0, 0, scene.canvasW, scene.canvasH), qcolor(scene.backgroundColor));
    if (!backgroundImage.isNull()) paintBackground(canvas, scene, backgroundImage);
  }

  std::vector<ScreenJob> jobs(static_cast<size_t>(scene.screens.size()));
  for (size_t i = 0; i < jobs.size(); ++i) {
    jobs[i].screen = &scene.screens.at(static_cast<qsizetype>(i));
    jobs[i].slot = &c.screenSlots[i];
  }
  const QTransform t = canvas.combinedTransform();
  const QRect device = deviceRect(canvas);
  parallelFor(static_cast<int>(jobs.size()),
              [&](int i) { prepareScreen(jobs[static_cast<size_t>(i)], t, device, resources, time); });
  for (const ScreenJob& job : jobs) paintScreen(canvas, job, time);
  for (const SceneAnnotation& a : scene.annotations) {
    drawAnnotation(canvas, a.start, a.end, a.text, a.color, a.size);
  }
  canvas.restore();
}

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

void OverlayPainter::paint(QPainter& canvas, QSizeF size) const {
  if (!(scene.canvasW > 0) || !(scene.canvasH > 0)) return;
  canvas.save();
  canvas.setRenderHint(QPainter::Antialiasing);
  canvas.scale(size.width() / scene.canvasW, size.height() / scene.canvasH);
  if (selectedId) {
    for (const ScreenConfig& screen : scene.screens) {
      if (screen.id != *selectedId) continue;
      canvas.setBrush(Qt::NoBrush);
      canvas.setPen(QPen(qcolor(kOutlineColor), 2));
      canvas.drawPolygon(boundary(screen));
      if (showGrid && screen.cols >= 1 && screen.rows >= 1) {
        canvas.setPen(QPen(qcolor(kGridColor), 1, Qt::SolidLine, Qt::FlatCap));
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
  for (const QPointF& point : handles) {
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(qcolor(kHandleColor));
    canvas.drawEllipse(point, kHandleRadius, kHandleRadius);
    canvas.setBrush(Qt::NoBrush);
    canvas.setPen(QPen(Qt::white, 1));
    canvas.drawEllipse(point, kHandleRadius, kHandleRadius);
  }
  if (annotation) {
    drawAnnotation(canvas, annotation->start, annotation->end, annotation->text,
                   annotation->color, annotation->size);
  }
  canvas.restore();
}

}  // namespace korvane
