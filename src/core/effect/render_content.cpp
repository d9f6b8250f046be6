// The content picture of a screen: image, video frame, warped text or colour
// bars over its background colour, rasterised at a bounded size.
#include <QPainter>
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "core/effect/render_internal.h"
#include "core/effect/text_layout.h"

namespace korvane::render_detail {

namespace {

constexpr int kMinContentW = 64;
constexpr int kMaxContentW = 1920;
constexpr int kMinContentH = 32;
constexpr int kMaxContentH = 1080;
// Longer side of a rasterised content picture: 64 MB at most, however large
// the export.
constexpr int kMaxContentRaster = 4096;
constexpr std::array<Color, 7> kBarColors{0xFFFFFFFF, 0xFFFFE636, 0xFF36E5ED, 0xFF4CDE72,
                                          0xFFEF4BCA, 0xFFED4856, 0xFF3D61E9};
constexpr Color kMissingMediaColor = 0xFF8EABC7;
constexpr double kMissingMediaSize = 24;

QString missingMediaText() { return QStringLiteral("请上传屏内素材"); }

bool isMedia(const ScreenConfig& screen) {
  return screen.contentType == QLatin1String("image") ||
         screen.contentType == QLatin1String("video");
}

bool textScrolls(const ScreenConfig& screen) {
  return screen.scrollMode != QLatin1String("fixed") && screen.textSpeed > 0;
}

}  // namespace

double contentOpacity(const ScreenConfig& screen) {
  return std::isfinite(screen.opacity) ? std::clamp(screen.opacity, 0.0, 1.0) : 1.0;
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

namespace {

// Everything the content picture depends on; equal keys give equal pictures.
QString contentKey(const ScreenConfig& screen, const MediaMap& resources, double time, int rw,
                   int rh, int tw, int th) {
  QString key = QStringLiteral("%1|%2x%3|%4x%5|%6|%7").arg(screen.contentType).arg(rw).arg(rh).arg(tw).arg(th)
                    .arg(screen.backgroundColor).arg(contentOpacity(screen), 0, 'g', 17);
  if (isMedia(screen)) {
    const auto it = resources.constFind(screen.mediaId.value_or(-1));
    if (it == resources.constEnd()) return key + QStringLiteral("|missing");
    if (it->unreadable()) return key + QStringLiteral("|missing|") + it->name;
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

}  // namespace

namespace {

// Dot diameter as a share of the pitch: a lamp with a dark gap around it.
constexpr double kLedFill = 0.72;
// Output pixels across one wall pixel from which the lamps are drawn as dots.
constexpr double kDotPixels = 4;
constexpr QRgb kLedGap = 0xFF060606;

// The content picture into `image` at rw × rh unless `imageKey` says it shows
// it already; true when it was drawn.
bool paintContent(QImage& image, QString& imageKey, const ScreenConfig& screen, const MediaMap& resources,
                  double time, int rw, int rh, int tw, int th) {
  const QString key = contentKey(screen, resources, time, rw, rh, tw, th);
  if (key == imageKey && image.width() == rw && image.height() == rh) return false;
  imageKey.clear();
  if (image.width() != rw || image.height() != rh || image.isNull() ||
      image.format() != QImage::Format_ARGB32_Premultiplied) {
    image = QImage(rw, rh, QImage::Format_ARGB32_Premultiplied);
  }
  QPainter p(&image);
  p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                   QPainter::TextAntialiasing);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillRect(QRect(0, 0, rw, rh), qcolor(screen.backgroundColor));
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  p.scale(static_cast<double>(rw) / tw, static_cast<double>(rh) / th);

  const auto it = resources.constFind(screen.mediaId.value_or(-1));
  const bool exists = it != resources.constEnd() && !it->unreadable();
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
    // A file the scene names but that is gone is named, so the user knows what to relink.
    label(p, missingMediaText(), kMissingMediaColor, tw / 2.0, th / 2.0, kMissingMediaSize);
    if (it != resources.constEnd()) {
      label(p, QStringLiteral("文件缺失：") + it->name, kMissingMediaColor, tw / 2.0,
            th / 2.0 + kMissingMediaSize * 1.2, kMissingMediaSize * 0.75);
    }
  }
  p.end();
  imageKey = key;
  return true;
}

// The wall's pixels are the area averages of k × k blocks of `fine`.
void averageBlocks(const QImage& fine, int k, QImage& wall) {
  const int pw = fine.width() / k, ph = fine.height() / k;
  if (wall.width() != pw || wall.height() != ph || wall.format() != QImage::Format_ARGB32_Premultiplied)
    wall = QImage(pw, ph, QImage::Format_ARGB32_Premultiplied);
  const quint32 n = quint32(k) * quint32(k);
  std::vector<quint32> sums(size_t(pw) * 4);
  for (int j = 0; j < ph; ++j) {
    std::fill(sums.begin(), sums.end(), 0u);
    for (int y = j * k; y < (j + 1) * k; ++y) {
      const QRgb* row = reinterpret_cast<const QRgb*>(fine.constScanLine(y));
      for (int i = 0; i < pw; ++i) {
        quint32* s = &sums[size_t(i) * 4];
        for (const QRgb* px = row + i * k; px < row + (i + 1) * k; ++px) {
          s[0] += qAlpha(*px);
          s[1] += qRed(*px);
          s[2] += qGreen(*px);
          s[3] += qBlue(*px);
        }
      }
    }
    QRgb* out = reinterpret_cast<QRgb*>(wall.scanLine(j));
    for (int i = 0; i < pw; ++i) {
      const quint32* s = &sums[size_t(i) * 4];
      out[i] = qRgba(int((s[1] + n / 2) / n), int((s[2] + n / 2) / n), int((s[3] + n / 2) / n),
                     int((s[0] + n / 2) / n));
    }
  }
}

// One output axis: the wall pixel under each output pixel and its distance
// from that pixel's centre, in output pixels.
struct Cell {
  int index;
  float offset;
};
std::vector<Cell> cells(int out, int wallPixels) {
  std::vector<Cell> c(static_cast<size_t>(out));
  const double per = double(wallPixels) / out;
  for (int x = 0; x < out; ++x) {
    const double at = (x + 0.5) * per;
    const int i = std::min(int(at), wallPixels - 1);
    c[size_t(x)] = {i, float((at - i - 0.5) / per)};
  }
  return c;
}

// The wall's pixels blown up to rw × rh: blocks, or lit dots with dark gaps
// where a wall pixel spans enough output pixels to show them.
void expandWall(const QImage& wall, int rw, int rh, QImage& out) {
  if (out.width() != rw || out.height() != rh || out.format() != QImage::Format_ARGB32_Premultiplied)
    out = QImage(rw, rh, QImage::Format_ARGB32_Premultiplied);
  const std::vector<Cell> xs = cells(rw, wall.width()), ys = cells(rh, wall.height());
  const double cellW = double(rw) / wall.width(), cellH = double(rh) / wall.height();
  const bool dots = cellW >= kDotPixels && cellH >= kDotPixels;
  const float radius = float(kLedFill / 2 * std::min(cellW, cellH));
  for (int y = 0; y < rh; ++y) {
    const QRgb* src = reinterpret_cast<const QRgb*>(wall.constScanLine(ys[size_t(y)].index));
    QRgb* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
    if (!dots) {
      for (int x = 0; x < rw; ++x) dst[x] = src[xs[size_t(x)].index];
      continue;
    }
    const float dy = ys[size_t(y)].offset;
    for (int x = 0; x < rw; ++x) {
      const float dx = xs[size_t(x)].offset;
      const float cover = std::clamp(radius - std::sqrt(dx * dx + dy * dy) + 0.5f, 0.0f, 1.0f);
      const QRgb lit = src[xs[size_t(x)].index];
      if (cover >= 1) {
        dst[x] = lit;
      } else if (cover <= 0) {
        dst[x] = kLedGap;
      } else {
        const int c = int(cover * 256);
        auto mixed = [c](int a, int b) { return (a * c + b * (256 - c)) >> 8; };
        dst[x] = qRgba(mixed(qRed(lit), qRed(kLedGap)), mixed(qGreen(lit), qGreen(kLedGap)),
                       mixed(qBlue(lit), qBlue(kLedGap)), mixed(qAlpha(lit), 255));
      }
    }
  }
}

// Content that the wall's pixels make coarser than it would be drawn anyway.
bool showsWallPixels(const ScreenConfig& screen, int rw, int rh) {
  return screen.pixelTrue && screen.pixelW > 0 && screen.pixelH > 0 && screen.pixelW <= kMaxContentRaster &&
         screen.pixelH <= kMaxContentRaster && (screen.pixelW < rw || screen.pixelH < rh);
}

}  // namespace

void renderContent(ScreenSlot& slot, const ScreenConfig& screen, const MediaMap& resources,
                   double time, int rw, int rh, int tw, int th) {
  if (!showsWallPixels(screen, rw, rh)) {
    slot.fine = QImage();
    slot.fineKey.clear();
    slot.wall = QImage();
    if (paintContent(slot.content, slot.contentKey, screen, resources, time, rw, rh, tw, th)) ++slot.contentGeneration;
    return;
  }
  const int pw = screen.pixelW, ph = screen.pixelH;
  // Enough detail under every wall pixel for a true average, within the raster's memory cap.
  const int wanted = int(std::ceil(std::max(double(rw) / pw, double(rh) / ph)));
  const int k = std::clamp(wanted, 1, std::max(1, kMaxContentRaster / std::max(pw, ph)));
  const bool redrawn = paintContent(slot.fine, slot.fineKey, screen, resources, time, k * pw, k * ph, tw, th);
  const QString key = slot.fineKey + QStringLiteral("|wall %1x%2 %3x%4").arg(pw).arg(ph).arg(rw).arg(rh);
  if (!redrawn && key == slot.contentKey && slot.content.width() == rw && slot.content.height() == rh) return;
  slot.contentKey.clear();
  averageBlocks(slot.fine, k, slot.wall);
  expandWall(slot.wall, rw, rh, slot.content);
  slot.contentKey = key;
  ++slot.contentGeneration;
}

}  // namespace korvane::render_detail

namespace korvane {

using namespace render_detail;

QSize clipDrawSize(const Scene& scene, int id, QSize clip, QSize size) {
  if (clip.isEmpty() || !(scene.canvasW > 0) || !(scene.canvasH > 0)) return {};
  const double scale = std::sqrt((size.width() / scene.canvasW) * (size.height() / scene.canvasH));
  if (!std::isfinite(scale) || !(scale > 0)) return {};
  const double iw = clip.width(), ih = clip.height();
  double needed = 0;  // of the clip's own size
  for (const ScreenConfig& screen : scene.screens) {
    if (!isMedia(screen) || screen.mediaId != id) continue;
    if (!std::isfinite(screen.sw) || !std::isfinite(screen.sh)) continue;
    const QSize units = contentUnits(screen.sw, screen.sh);
    const double tw = units.width(), th = units.height();
    const QSize raster = contentRaster(screen.sw, screen.sh, scale);
    double rw = raster.width(), rh = raster.height();
    if (showsWallPixels(screen, raster.width(), raster.height())) {
      const int pw = screen.pixelW, ph = screen.pixelH;
      const int wanted = int(std::ceil(std::max(rw / pw, rh / ph)));
      const int k = std::clamp(wanted, 1, std::max(1, kMaxContentRaster / std::max(pw, ph)));
      rw = double(k) * pw;
      rh = double(k) * ph;
    }
    // The picture's size in raster pixels, as fitMedia draws it.
    const double zoom = std::isfinite(screen.contentZoom) ? std::abs(screen.contentZoom) : 1;
    double w = 0, h = 0;
    if (screen.fit == QLatin1String("stretch")) {
      w = rw * zoom;
      h = rh * zoom;
    } else {
      const double s = (screen.fit == QLatin1String("cover") ? std::max(tw / iw, th / ih) : std::min(tw / iw, th / ih)) *
                       zoom;
      w = iw * s * rw / tw;
      h = ih * s * rh / th;
    }
    needed = std::max({needed, w / iw, h / ih});
  }
  if (!(needed > 0) || !std::isfinite(needed)) return {};
  if (needed >= 1) return clip;
  // Whole pixels, a little over rather than under; even, as FFmpeg's scaler prefers.
  const int w = std::min(clip.width(), std::max(2, int(std::ceil(iw * needed / 2)) * 2));
  const int h = std::min(clip.height(), std::max(2, int(std::ceil(ih * needed / 2)) * 2));
  return {w, h};
}

}  // namespace korvane

namespace korvane::render_detail {

QSize contentUnits(double sw, double sh) {
  const double w = std::abs(sw), h = std::abs(sh);
  if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) return {kMinContentW, kMinContentH};
  const double largest = std::min(kMaxContentW / w, kMaxContentH / h);
  const double f = std::min(std::max({1.0, kMinContentW / w, kMinContentH / h}), largest);
  return {std::clamp(static_cast<int>(std::lround(w * f)), 1, kMaxContentW),
          std::clamp(static_cast<int>(std::lround(h * f)), 1, kMaxContentH)};
}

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

}  // namespace korvane::render_detail
