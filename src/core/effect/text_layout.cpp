/*
 * Lays out and paints a screen's text, and finds the rectangle inside a screen's outline that text
 * can fill. layoutImpl does the layout for both layoutScreenText, which returns only the geometry,
 * and drawScreenText, which also keeps the shaped pieces and paints them. The area half stands
 * apart: textAreaNow rasterises the outline, searches it for the largest rectangle and stores the
 * result in a cache shared by all threads under a mutex. cachedTextArea only looks there, and
 * computeTextArea moves a miss to a pool thread.
 */
#include "core/effect/text_layout.h"

#include "core/assets.h"

#include <QCoro/QCoroFuture>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QTextLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace korvane {
namespace {

// Text is laid out at one reference pixel size and scaled by the painter:
// QFont only takes whole pixel sizes, and unhinted advances scale linearly.
constexpr double kRefPx = 256;

// A new font per layout: copies of one font share lazily filled engine data,
// and layouts run on several painting threads at once.
QFont textFont() {
  ensureAppFont();
  QFont f;
  // The named face is rarely installed here; the bundled one covers Chinese.
  f.setFamilies({QStringLiteral("Microsoft YaHei"), QString::fromLatin1(kAppFontFamily)});
  f.setWeight(QFont::Bold);
  f.setPixelSize(static_cast<int>(kRefPx));
  f.setHintingPreference(QFont::PreferNoHinting);
  return f;
}

// Already scaled to the wanted text size, unlike the QTextLayout beside it in Piece, which stays
// at kRefPx.
struct Metrics {
  double width = 0;
  double ascent = 0;
  double descent = 0;
};

// One laid-out piece of text, kept for drawing within the same call.
struct Piece {
  std::unique_ptr<QTextLayout> layout;
  Metrics metrics;
};

// Shapes the text at 256 px and scales only the numbers: for size 64, k is 0.25, so an advance of
// 1000 becomes 250.
Piece measure(const QString& text, const QFont& font, double size) {
  Piece piece;
  piece.layout = std::make_unique<QTextLayout>(text, font);
  QTextLayout& layout = *piece.layout;
  // Keeps the shaped glyphs after endLayout, so drawPiece need not shape the text again.
  layout.setCacheEnabled(true);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  if (line.isValid()) {
    // Only one line is created, so the width is set far beyond ordinary text to keep it from
    // wrapping.
    line.setLineWidth(100000);
    line.setPosition(QPointF(0, 0));
  }
  layout.endLayout();
  const double k = size / kRefPx;
  if (line.isValid()) {
    piece.metrics = {line.horizontalAdvance() * k, line.ascent() * k, line.descent() * k};
  } else {
    // With no valid line the height is estimated as one text size: at size 50, 40 above the
    // baseline and 10 below.
    piece.metrics = {0, 0.8 * size, 0.2 * size};
  }
  return piece;
}

// Draws with the paragraph's top-left at (x, baseline - ascent); ascent is the
// block's largest, so all runs of a line share one top.
void drawPiece(QPainter& canvas, const Piece& piece, double x, double baseline, double size,
               double ascent) {
  canvas.save();
  // Moved before scaling, so x and baseline stay in layout units and only the glyphs shrink from
  // kRefPx.
  canvas.translate(x, baseline - ascent);
  canvas.scale(size / kRefPx, size / kRefPx);
  piece.layout->draw(&canvas, QPointF(0, 0));
  canvas.restore();
}

// Splits into code points, so a surrogate pair is never cut: a letter and an emoji are three
// UTF-16 units but two entries. An unpaired surrogate becomes an entry of its own.
QList<QString> codePoints(const QString& line) {
  QList<QString> out;
  for (qsizetype i = 0; i < line.size(); ++i) {
    if (line[i].isHighSurrogate() && i + 1 < line.size() && line[i + 1].isLowSurrogate()) {
      out.append(line.mid(i, 2));
      ++i;
    } else {
      out.append(QString(line[i]));
    }
  }
  return out;
}

bool usable(double v) { return std::isfinite(v); }

// Runs are in unscaled units with the block's top-left near (0, 0); scale, anchor and angle place
// them later. When pieces is given, pieces[i] belongs to runs[i]. Returns nothing if there is no
// text or no room.
std::optional<ScreenTextLayout> layoutImpl(const ScreenConfig& screen, const QRectF& rect,
                                           double heightBasis, double time,
                                           std::vector<Piece>* pieces) {
  const double L = rect.left(), T = rect.top(), W = rect.width(), H = rect.height();
  if (screen.text.trimmed().isEmpty()) return std::nullopt;
  // Written as !(x > 0) so that NaN is refused along with zero and negative sizes.
  if (!(W > 0) || !(H > 0)) return std::nullopt;

  ScreenTextLayout out;
  out.size = heightBasis * screen.fontSizePercent / 100;
  if (!(out.size > 0) || !usable(out.size)) return std::nullopt;
  // A 400 x 200 rect gives a margin of 8.5 and leaves 383 x 183 for the text.
  out.margin = std::min(W, H) * 0.04 + 0.5;
  out.availW = std::max(0.0, W - 2 * out.margin);
  out.availH = std::max(0.0, H - 2 * out.margin);
  if (out.availW == 0 || out.availH == 0) return std::nullopt;

  const double size = out.size;
  const QFont font = textFont();
  const QStringList lines = screen.text.split(QLatin1Char('\n'));
  std::vector<Piece> linePieces;
  linePieces.reserve(lines.size());
  double maxWidth = 0;
  for (const QString& line : lines) {
    linePieces.push_back(measure(line, font, size));
    const Metrics& m = linePieces.back().metrics;
    out.maxAscent = std::max(out.maxAscent, m.ascent);
    out.maxDescent = std::max(out.maxDescent, m.descent);
    maxWidth = std::max(maxWidth, m.width);
  }
  out.lineHeight = std::max(1.25 * size, out.maxAscent + out.maxDescent);

  const bool justify = screen.textAlign == QLatin1String("justify");
  // Divided by the zoom because the scale multiplies it back in: with 383 available and zoom 2 the
  // block is at least 191.5 wide and fills 383 once drawn.
  out.blockW0 = justify ? std::max(maxWidth, out.availW / screen.contentZoom) : maxWidth;

  auto addRun = [&](Piece&& piece, const QString& text, double x, double baseline) {
    const Metrics& m = piece.metrics;
    out.runs.append({text, x, baseline, m.width, m.ascent, m.descent});
    if (pieces) pieces->push_back(std::move(piece));
  };
  for (qsizetype i = 0; i < lines.size(); ++i) {
    Piece& linePiece = linePieces[static_cast<size_t>(i)];
    const double width = linePiece.metrics.width;
    const double baseline = i * out.lineHeight + out.maxAscent;
    double start = 0;
    if (screen.textAlign == QLatin1String("right")) {
      start = out.blockW0 - width;
    } else if (screen.textAlign == QLatin1String("center")) {
      start = (out.blockW0 - width) / 2;
    }
    // A line with fewer than two characters has no gap to stretch, so it is placed whole at the
    // start.
    const QList<QString> chars = justify ? codePoints(lines[i]) : QList<QString>();
    if (chars.size() >= 2) {
      std::vector<Piece> charPieces;
      double sum = 0;
      for (const QString& ch : chars) {
        charPieces.push_back(measure(ch, font, size));
        sum += charPieces.back().metrics.width;
      }
      // Three characters of 60 in a block of 300 leave 120, so the gap is 60 and they start at 0,
      // 120 and 240. Characters measured singly can add up to more than the block; the gap then
      // stays 0.
      const double gap = std::max(0.0, (out.blockW0 - sum) / (chars.size() - 1));
      double x = start;
      for (qsizetype k = 0; k < chars.size(); ++k) {
        const double w = charPieces[static_cast<size_t>(k)].metrics.width;
        addRun(std::move(charPieces[static_cast<size_t>(k)]), chars[k], x, baseline);
        x += w + gap;
      }
    } else {
      addRun(std::move(linePiece), lines[i], start, baseline);
    }
  }

  out.left = 0;
  out.right = out.blockW0;
  out.top = 0;
  out.bottom = (lines.size() - 1) * out.lineHeight + out.maxAscent + out.maxDescent;
  // Starts from the nominal block and only grows, so a justified line that sticks out is still
  // counted when fitting.
  for (const auto& run : out.runs) {
    out.left = std::min(out.left, run.x);
    out.right = std::max(out.right, run.x + run.width);
    out.top = std::min(out.top, run.baseline - run.ascent);
    out.bottom = std::max(out.bottom, run.baseline + run.descent);
  }
  const double blockW = out.right - out.left;
  const double blockH = out.bottom - out.top;

  const double theta = screen.textAngle * std::numbers::pi / 180;
  const double c = std::abs(std::cos(theta));
  const double s = std::abs(std::sin(theta));
  // Size of the upright box around the turned block; at 90 degrees width and height swap.
  out.rotW = c * blockW + s * blockH;
  out.rotH = s * blockW + c * blockH;

  const double zoom = screen.contentZoom;
  // Zoom applies as long as the turned block fits. A width of 400 at zoom 2 with 300 available
  // gives 2 * 300 / 800 = 0.75, so it is drawn 300 wide.
  out.scale = zoom * std::min({1.0, out.availW / (out.rotW * zoom), out.availH / (out.rotH * zoom)});
  // A zero zoom or an empty block leaves nothing sensible to draw.
  if (!(out.scale > 0) || !usable(out.scale)) return std::nullopt;

  // The anchor is the centre of the turned block, hence the half extents added to or taken from
  // the margins below.
  double ax = L + W / 2;
  if (screen.textAlign == QLatin1String("left") || justify) {
    ax = L + out.margin + out.rotW * out.scale / 2;
  } else if (screen.textAlign == QLatin1String("right")) {
    ax = L + W - out.margin - out.rotW * out.scale / 2;
  }
  double ay = T + H / 2;
  if (screen.verticalAlign == QLatin1String("top")) {
    ay = T + out.margin + out.rotH * out.scale / 2;
  } else if (screen.verticalAlign == QLatin1String("bottom")) {
    ay = T + H - out.margin - out.rotH * out.scale / 2;
  }
  out.anchor = QPointF(ax, ay);

  out.scrolling = screen.scrollMode != QLatin1String("fixed") && screen.textSpeed > 0;
  if (out.scrolling) {
    // Distance between copies in unscaled units: never less than the block or the available width,
    // plus a gap of at least 40, so copies don't overlap.
    out.period = std::max(blockW, out.availW / out.scale) + std::max(size, 40.0);
    const double divisor = out.period * out.scale;
    // Speed counts in drawn units, so the wrap uses the scaled period. With period 483 and scale
    // 0.5 it wraps at 241.5: time 10 at speed 50 is 500, which leaves 17 and an offset of 34.
    double travelled = std::fmod(time * screen.textSpeed, divisor);
    if (travelled < 0) travelled += divisor;
    // An infinite time makes fmod return NaN; the text then stands at its starting place.
    if (!usable(travelled)) travelled = 0;
    out.offset = travelled / out.scale;
    if (screen.scrollMode == QLatin1String("forward")) out.offset = -out.offset;
    // The offset stays under one period either way, so copies on both sides follow the middle one
    // in either direction.
    out.copies = {-2, -1, 0, 1, 2};
  } else {
    out.copies = {0};
  }
  return out;
}

struct AreaEntry {
  QString key;
  QRectF rect;
};

// A few geometries per screen, newest first: an export renders a snapshot of
// the scene while the editor goes on changing the live screen, and the
// editor's new area must not take the snapshot's away.
constexpr qsizetype kAreasPerScreen = 4;

// Every access to entries must hold the mutex, since areas are read and stored from several
// threads.
struct AreaCache {
  QMutex mutex;
  QHash<int, QList<AreaEntry>> entries;
};

AreaCache& areaCache() {
  static AreaCache cache;
  return cache;
}

// The shortest digits that read back as the same double, so a tiny change in geometry still
// changes the key.
QString num(double v) { return QString::number(v, 'g', QLocale::FloatingPointShortest); }

}  // namespace

std::optional<ScreenTextLayout> layoutScreenText(const ScreenConfig& screen, const QRectF& rect,
                                                 double heightBasis, double time) {
  return layoutImpl(screen, rect, heightBasis, time, nullptr);
}

void drawScreenText(QPainter& canvas, const ScreenConfig& screen, const QRectF& rect,
                    double heightBasis, double time) {
  std::vector<Piece> pieces;
  const auto layout = layoutImpl(screen, rect, heightBasis, time, &pieces);
  if (!layout) return;
  canvas.save();
  // Points pass through these calls in reverse: the block is centred on the origin, scaled,
  // turned, then moved to the anchor.
  canvas.translate(layout->anchor);
  canvas.rotate(screen.textAngle);
  canvas.scale(layout->scale, layout->scale);
  canvas.translate(-(layout->left + layout->right) / 2, -(layout->top + layout->bottom) / 2);
  canvas.setPen(QColor::fromRgba(screen.textColor));
  for (const int copy : layout->copies) {
    // Added before the rotation takes effect, so the text scrolls along its own slanted line.
    const double shift = layout->offset + copy * layout->period;
    for (qsizetype i = 0; i < layout->runs.size(); ++i) {
      const auto& run = layout->runs[i];
      drawPiece(canvas, pieces[static_cast<size_t>(i)], run.x + shift, run.baseline, layout->size,
                layout->maxAscent);
    }
  }
  canvas.restore();
}

// Holds the geometry the text area depends on. Rotation is left out because textAreaNow undoes it.
// A new field that alters the outline must be added here, or an old area would be returned for the
// new shape.
QString jsonKey(const ScreenConfig& screen) {
  QStringList corners;
  for (const QPointF& c : screen.corners) corners.append(num(c.x()) + QLatin1Char(',') + num(c.y()));
  QStringList grid;
  for (const auto& entry : screen.gridOffsets) {
    grid.append(entry.key + QLatin1Char(':') + num(entry.offset.x()) + QLatin1Char(',') +
                num(entry.offset.y()));
  }
  return QStringList{num(screen.sw), num(screen.sh), screen.shape, num(screen.bend),
                     corners.join(QLatin1Char(';')), QString::number(screen.cols),
                     QString::number(screen.rows), grid.join(QLatin1Char(';'))}
      .join(QLatin1Char('|'));
}

std::optional<QRectF> cachedTextArea(const ScreenConfig& screen) {
  const QString key = jsonKey(screen);
  AreaCache& cache = areaCache();
  QMutexLocker lock(&cache.mutex);
  const auto it = cache.entries.constFind(screen.id);
  if (it == cache.entries.cend()) return std::nullopt;
  // A hit doesn't move the entry forward; the order is that of storing.
  for (const AreaEntry& entry : *it) {
    if (entry.key == key) return entry.rect;
  }
  return std::nullopt;
}

QRectF textAreaNow(const ScreenConfig& screen) {
  if (auto hit = cachedTextArea(screen)) return *hit;
  const QString key = jsonKey(screen);

  const QPointF c = surfacePoint(screen, 0.5, 0.5);
  const double theta = -screen.rotation * std::numbers::pi / 180;
  const double cs = std::cos(theta), sn = std::sin(theta);
  QPolygonF local;
  for (const QPointF& p : boundary(screen)) {
    const double dx = p.x() - c.x(), dy = p.y() - c.y();
    // Turns the outline back upright and puts its centre at (sw/2, sh/2): on a 400 x 200 screen, a
    // point 50 right of and 20 above the centre becomes (250, 80).
    local.append(QPointF(dx * cs - dy * sn + screen.sw / 2, dx * sn + dy * cs + screen.sh / 2));
  }
  double minX = local[0].x(), maxX = minX, minY = local[0].y(), maxY = minY;
  for (const QPointF& p : local) {
    minX = std::min(minX, p.x());
    maxX = std::max(maxX, p.x());
    minY = std::min(minY, p.y());
    maxY = std::max(maxY, p.y());
  }
  const double bw = maxX - minX, bh = maxY - minY;
  // A flat outline gives an empty area, and like the fallback below it is not cached.
  if (!(bw > 0) || !(bh > 0)) return QRectF(minX, minY, 0, 0);

  constexpr int n = 128;
  QImage mask(n, n, QImage::Format_ARGB32_Premultiplied);
  if (mask.isNull()) return QRectF(minX + 0.05 * bw, minY + 0.05 * bh, 0.9 * bw, 0.9 * bh);
  mask.fill(Qt::transparent);
  {
    QPolygonF scaled;
    // Each axis is stretched to 128 pixels on its own. All pixels still stand for equal areas, so
    // the largest rectangle in pixels is also the largest on the screen.
    for (const QPointF& p : local) scaled.append(QPointF((p.x() - minX) / bw * n, (p.y() - minY) / bh * n));
    QPainter painter(&mask);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawPolygon(scaled);
  }
  auto opaque = [&](int row, int col) {
    // Antialiased edge pixels have a lower alpha, so only full coverage counts.
    return qAlpha(reinterpret_cast<const QRgb*>(mask.constScanLine(row))[col]) == 255;
  };

  // Largest rectangle of fully covered pixels: a histogram per row, scanned
  // with a stack. Only a strictly larger area wins, so the first found stays.
  std::array<int, n> heights{};
  int bx = 0, by = 0, bwPx = 0, bhPx = 0;
  struct Bar {
    int start, height;
  };
  std::vector<Bar> stack;
  stack.reserve(n + 1);
  // The outermost rows and columns are skipped because the test reads all four neighbours, which
  // also keeps the result a pixel clear of the edge.
  for (int i = 1; i <= n - 2; ++i) {
    for (int j = 1; j <= n - 2; ++j) {
      const bool inside = opaque(i, j) && opaque(i, j - 1) && opaque(i, j + 1) &&
                          opaque(i - 1, j) && opaque(i + 1, j);
      heights[j] = inside ? heights[j] + 1 : 0;
    }
    stack.clear();
    // The extra step at j == n has height 0 and empties the stack. Heights 2, 3, 1 from column 1
    // on: the 3 closes with area 3, the 2 with 2 * 2 = 4, the 1 with 3 * 1 = 3, so the 4 wins.
    for (int j = 0; j <= n; ++j) {
      const int g = j < n ? heights[j] : 0;
      int start = j;
      while (!stack.empty() && g < stack.back().height) {
        const Bar bar = stack.back();
        stack.pop_back();
        if ((j - bar.start) * bar.height > bwPx * bhPx) {
          bx = bar.start;
          by = i - bar.height + 1;
          bwPx = j - bar.start;
          bhPx = bar.height;
        }
        // The shorter bar also fits under the ones just closed, so it starts where the leftmost of
        // them did.
        start = bar.start;
      }
      if (g > 0 && (stack.empty() || stack.back().height < g)) stack.push_back({start, g});
    }
  }

  // Back from pixels to screen units: with bw 400, a bx of 16 lies 50 right of minX. If no pixel
  // qualified, the area is empty.
  const QRectF area(minX + bx / double(n) * bw, minY + by / double(n) * bh, bwPx / double(n) * bw,
                    bhPx / double(n) * bh);
  AreaCache& cache = areaCache();
  QMutexLocker lock(&cache.mutex);
  QList<AreaEntry>& entries = cache.entries[screen.id];
  // The search ran without the lock, so another thread may have stored the same key meanwhile.
  entries.removeIf([&](const AreaEntry& e) { return e.key == key; });
  entries.prepend(AreaEntry{key, area});
  if (entries.size() > kAreasPerScreen) entries.resize(kAreasPerScreen);
  return area;
}

// The screen is taken and captured by value, so the caller may change or drop its own while the
// pool thread works. textAreaNow stores the result, and a hit returns without starting a thread.
QCoro::Task<QRectF> computeTextArea(ScreenConfig screen) {
  if (auto hit = cachedTextArea(screen)) co_return *hit;
  // Named, not a temporary: g++ 12 mishandles temporaries awaited in co_return.
  QFuture<QRectF> future = QtConcurrent::run([screen] { return textAreaNow(screen); });
  const QRectF area = co_await future;
  co_return area;
}

}  // namespace korvane
