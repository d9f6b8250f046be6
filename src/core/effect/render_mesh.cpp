// Warped screens: the content picture mapped onto the triangulated surface.
#include <QPainter>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/effect/render_internal.h"

namespace korvane::render_detail {

namespace {

constexpr double kMinSourceDet = 0.0001;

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
  // A sliver so thin that one pixel step crosses this many texels shows
  // nothing, and its 16.16 steps below would overflow.
  constexpr double kMaxGradient = 1e6;
  if (!(std::max({std::abs(uDx), std::abs(uDy), std::abs(vDx), std::abs(vDy)}) < kMaxGradient)) return;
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

}  // namespace

bool isFlat(const ScreenConfig& screen) {
  if (screen.shape != QLatin1String("plane") && screen.shape != QLatin1String("free")) return false;
  for (const QPointF& c : screen.corners) {
    if (c.x() != 0 || c.y() != 0) return false;
  }
  return screen.gridOffsets.isEmpty();
}

void buildMesh(const QTransform& t, const QRect& device, const ScreenConfig& screen,
               ScreenSlot& slot, int tw, int th, const QPolygonF& outline) {
  slot.layerArea = QRect();
  // Beyond the editor's finest grid the mesh stops growing (and its size
  // would overflow).
  const int n = std::max(16, 3 * std::min(screen.cols, static_cast<int>(fieldRange("cols").max)));
  const int m = std::max(4, 2 * std::min(screen.rows, static_cast<int>(fieldRange("rows").max)));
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

}  // namespace korvane::render_detail
