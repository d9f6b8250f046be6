/*
 * Paints a wall as a test picture with one image pixel per wall pixel, and offers it for saving as
 * PNG. The data plan supplies the sizes and receiving cards; layers go on from back to front, so
 * the order of the drawing blocks decides what stays visible. Rendering reports an impossible size
 * or lack of memory by throwing FormatError. The export runs as a coroutine: it copies the model,
 * renders on a worker thread, then opens the save dialog and reports through the page state, which
 * may disappear while it waits.
 */
#include "core/drawing/pixel_map.h"

#include <QCoroFuture>
#include <QFont>
#include <QPainter>
#include <QPointer>
#include <QScopeGuard>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <array>
#include <cmath>

#include "core/assets.h"
#include "core/drawing/drawing_page_state.h"
#include "core/drawing/render_drawing.h"
#include "core/drawing/wall_figures.h"
#include "core/services/desktop.h"

namespace korvane {

namespace {

// The data plan's port colours, so the map and the data drawing agree.
constexpr std::array<QRgb, 8> kPortColors = {0xFF1F6FD1, 0xFFD1531F, 0xFF1F9D55, 0xFF9B30C9,
                                             0xFFC99A1F, 0xFF1FA4B0, 0xFFC42D6B, 0xFF5A6B1F};

// Ports count from 0 and the colours repeat after eight, so port 9 looks like port 1.
QColor portColor(int port) { return QColor::fromRgb(kPortColors[size_t(port) % kPortColors.size()]); }

// share is the part taken from a: with 0.34, a channel of 200 over 20 gives about 81. The result
// is opaque.
QColor mix(const QColor& a, QRgb b, double share) {
  const QColor c = QColor::fromRgb(b);
  return QColor::fromRgbF(float(a.redF() * share + c.redF() * (1 - share)),
                          float(a.greenF() * share + c.greenF() * (1 - share)),
                          float(a.blueF() * share + c.blueF() * (1 - share)));
}

QFont mapFont(double pixels, bool bold = false) {
  ensureAppFont();
  QFont f;
  f.setFamilies({QString::fromLatin1(kAppFontFamily)});
  // Qt accepts only whole pixel sizes above zero, hence the rounding and the floor of 1.
  f.setPixelSize(std::max(1, int(std::lround(pixels))));
  f.setBold(bold);
  f.setHintingPreference(QFont::PreferFullHinting);
  return f;
}

}  // namespace

QString pixelMapRefusal(qint64 width, qint64 height) {
  // An empty result means the size is accepted. The sides are tested first, so the product is
  // formed only for sides within the limit.
  if (width <= kMaxPixelMapSide && height <= kMaxPixelMapSide && width * height <= kMaxPixelMapPixels) return {};
  return QStringLiteral("屏体为 %1 × %2 像素，超出像素图可生成的范围（每边最多 %3 像素，总计最多 %4 万像素），未写出文件。")
      .arg(width)
      .arg(height)
      .arg(kMaxPixelMapSide)
      .arg(kMaxPixelMapPixels / 10000);
}

QImage renderPixelMap(const DrawModel& model) {
  const DataPlan plan = computeDataPlan(model);
  const WallFigures wall = wallFigures(model);
  // Kept in 64 bits until the limit check has passed; only then are they narrowed to int for
  // QImage.
  const qint64 W = plan.totalPixelsX, H = plan.totalPixelsY;
  if (const QString refused = pixelMapRefusal(W, H); !refused.isEmpty()) throw FormatError(refused);
  QImage image(int(W), int(H), QImage::Format_RGB32);
  // QImage signals a failed allocation by being null, and a painter could not draw on it.
  if (image.isNull())
    throw FormatError(QStringLiteral("内存不足，无法生成 %1 × %2 像素的像素图。").arg(W).arg(H));
  // A new QImage holds undefined pixels, so the background must be filled before anything is
  // blended or left uncovered.
  image.fill(kPixelMapBackground);
  const int mx = plan.modulePixelsX, my = plan.modulePixelsY;

  QPainter p(&image);
  p.setRenderHint(QPainter::TextAntialiasing);
  // Receiving cards: tinted in their port's colour, neighbours told apart by shade.
  for (size_t i = 0; i < plan.cards.size(); ++i) {
    const DataCard& c = plan.cards[i];
    const QRect r(c.firstCol * mx, c.firstRow * my, c.cols * mx, c.rows * my);
    // A checkerboard over card columns and rows: card (0,0) takes 0.34 of the port colour and card
    // (1,0) takes 0.22, so neighbours on one port still differ.
    const double share = (c.cardCol + c.cardRow) % 2 == 0 ? 0.34 : 0.22;
    p.fillRect(r, mix(portColor(c.port), kPixelMapBackground, share));
  }
  // Module borders on whole pixels, the last line inside the picture.
  for (int col = 0; col <= model.params.cols; ++col) {
    // With four columns of 64 pixels the closing border would fall at 256, just outside the
    // picture, and is pulled back to 255.
    const int x = std::min(col * mx, int(W) - 1);
    p.fillRect(QRect(x, 0, 1, int(H)), QColor::fromRgb(kPixelMapModuleLine));
  }
  for (int row = 0; row <= model.params.rows; ++row) {
    const int y = std::min(row * my, int(H) - 1);
    p.fillRect(QRect(0, y, int(W), 1), QColor::fromRgb(kPixelMapModuleLine));
  }
  // Card outlines, two pixels inside the card.
  for (const DataCard& c : plan.cards) {
    const QRect r(c.firstCol * mx, c.firstRow * my, c.cols * mx, c.rows * my);
    p.setPen(QPen(portColor(c.port).lighter(150), 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    // The pen is two wide and centred on this rectangle, so it covers the band from 1 to 3 pixels
    // inside the card and leaves the module border at the edge visible.
    p.drawRect(QRectF(r).adjusted(2, 2, -2, -2));
  }
  // Module numbers (column, row) from 1 in every module where they fit.
  const double moduleText = std::min(my * 0.22, mx * 0.16);
  // Numbers that would come out under 7 pixels are left out. A 64 × 64 module gives 10.24 and is
  // labelled; a 40 × 40 one gives 6.4 and is not.
  if (moduleText >= 7) {
    p.setFont(mapFont(moduleText));
    p.setPen(QColor::fromRgb(kPixelMapLabel));
    for (int row = 0; row < model.params.rows; ++row)
      for (int col = 0; col < model.params.cols; ++col)
        p.drawText(QRect(col * mx, row * my, mx, my), Qt::AlignCenter,
                   QString::number(col + 1) + QLatin1Char(',') + QString::number(row + 1));
  }
  // Corner markers are drawn last; card labels keep clear of them.
  const int thick = std::max(2, int(std::min(W, H) / 150));
  // On a picture whose shorter side is 1080, thick is 7 and inset 10, which leaves 3 pixels
  // between marker and label.
  const int inset = std::max(5, thick + 3);
  // Card number and its place in the data chain ("网口-序号"), at the card's top left.
  const double cardText = std::min({my * 0.18, mx * 0.12, 28.0});
  if (cardText >= 7) {
    p.setFont(mapFont(cardText, true));
    const QFontMetrics fm(p.font());
    for (size_t i = 0; i < plan.cards.size(); ++i) {
      const DataCard& c = plan.cards[i];
      // The card number is its position in plan.cards, so it follows the plan's order. Port and
      // order count from 0 and are shown from 1.
      const QString text = QStringLiteral("卡%1 · %2-%3").arg(i + 1).arg(c.port + 1).arg(c.order + 1);
      // boundingRect() is relative to the text baseline; only its size matters here, because the
      // box is moved into place next.
      QRect box = fm.boundingRect(text).adjusted(-3, -1, 3, 1);
      box.moveTopLeft(QPoint(c.firstCol * mx + inset, c.firstRow * my + inset));
      p.fillRect(box, portColor(c.port));
      p.setPen(Qt::white);
      p.drawText(box, Qt::AlignCenter, text);
    }
  }
  // Centre cross and the largest centred circle: on a wall shown at the wrong
  // aspect the circle is an ellipse.
  p.setRenderHint(QPainter::Antialiasing, false);
  const int cx = int(W / 2), cy = int(H / 2);
  const int line = std::max(1, int(std::min(W, H) / 400));
  p.fillRect(QRect(cx - line / 2, 0, line, int(H)), QColor::fromRgb(kPixelMapCross));
  p.fillRect(QRect(0, cy - line / 2, int(W), line), QColor::fromRgb(kPixelMapCross));
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(QPen(QColor::fromRgb(kPixelMapCross), line));
  // The stroke reaches half its width beyond the radius, so the radius is shortened by a full
  // line. At 1920 × 1080 the line is 2 and the radius 538, and the outer edge at 539 stays inside
  // the picture.
  const double radius = std::min(W, H) / 2.0 - line;
  p.drawEllipse(QPointF(W / 2.0, H / 2.0), radius, radius);
  p.setRenderHint(QPainter::Antialiasing, false);
  // Corner markers, flush with the picture's edges.
  const int arm = std::max<int>(4, int(std::min(W, H) / 10));
  const QColor corner = QColor::fromRgb(kPixelMapCorner);
  const std::array<std::array<int, 4>, 4> corners = {{{0, 0, 1, 1}, {int(W), 0, -1, 1}, {0, int(H), 1, -1},
                                                      {int(W), int(H), -1, -1}}};
  // dx and dy point from the corner into the picture. Where one is negative the bar starts its own
  // length earlier: with W 1920 and arm 108, the top right bar runs from x = 1812 to the edge.
  for (const auto& [x, y, dx, dy] : corners) {
    p.fillRect(QRect(dx > 0 ? x : x - arm, dy > 0 ? y : y - thick, arm, thick), corner);
    p.fillRect(QRect(dx > 0 ? x : x - thick, dy > 0 ? y : y - arm, thick, arm), corner);
  }
  // The resolution, above the centre on a plate of its own.
  const double big = std::clamp(std::min(H / 12.0, W / 18.0), 8.0, 160.0);
  const QString title = QString::number(W) + QStringLiteral(" × ") + QString::number(H) + QStringLiteral(" px");
  const QString sub = pitchText(wall.pitch) + QStringLiteral(" · ") + QString::number(model.params.cols) +
                      QStringLiteral(" × ") + QString::number(model.params.rows) + QStringLiteral(" 模组 · ") +
                      QString::number(plan.cards.size()) + QStringLiteral(" 张接收卡 · ") +
                      QString::number(plan.ports) + QStringLiteral(" 个网口");
  const QFont titleFont = mapFont(big, true);
  const QFont subFont = mapFont(big * 0.4);
  const QFontMetrics tm(titleFont), sm(subFont);
  // The added big is the side padding, half on each side. The cap keeps the plate between the
  // corner markers on narrow walls.
  const int plateW = std::min<int>(int(W) - 2 * thick, std::max(tm.horizontalAdvance(title), sm.horizontalAdvance(sub)) + int(big));
  const int plateH = tm.height() + sm.height() + int(big * 0.3);
  // Sits above the horizontal bar of the cross, with a gap of a fifth of the title size, so it
  // does not cover the centre.
  const QRect plate(cx - plateW / 2, cy - line - plateH - int(big * 0.2), plateW, plateH);
  p.fillRect(plate, QColor(0, 0, 0, 200));
  p.setPen(QColor::fromRgb(kPixelMapLabel));
  p.setFont(titleFont);
  // Title and subtitle share one rectangle, aligned to its top and its bottom. They stay apart
  // because plateH is the sum of both heights plus 0.3 of big, of which the two insets use 0.2.
  p.drawText(plate.adjusted(0, int(big * 0.1), 0, 0), Qt::AlignHCenter | Qt::AlignTop, title);
  p.setFont(subFont);
  p.drawText(plate.adjusted(0, 0, 0, -int(big * 0.1)), Qt::AlignHCenter | Qt::AlignBottom, sub);
  p.end();
  return image;
}

// Lets FormatError through from the renderer; the caller below takes an empty array as an encoding
// failure.
QByteArray pixelMapPng(const DrawModel& model) { return pngBytes(renderPixelMap(model)); }

QCoro::Task<> exportPixelMap(DrawingScreenState* state) {
  // One at a time: a second press while the first is open does nothing.
  static bool running = false;
  // The page may be destroyed while the coroutine is suspended, so self is checked after each
  // co_await before state is used again.
  QPointer<DrawingScreenState> self(state);
  if (!state || state->exporting() || running) co_return;
  // An outdated or absent drawing is generated first; if that fails, the export ends without a
  // message of its own.
  if ((state->dirty() || !state->model()) && !state->generate()) co_return;
  // A copy, so the worker does not read the page's model while the user goes on editing.
  const DrawModel model = *state->model();
  running = true;
  // Clears the flag on every way out, including a cancelled dialog or an exception; otherwise no
  // later export could start.
  const auto done = qScopeGuard([] { running = false; });
  const QString baseName = state->exportBaseName(QStringLiteral("像素图"));
  struct Made {
    QByteArray png;
    QString error;
  };
  try {
    // FormatError is turned into text inside the worker, so its message arrives as an ordinary
    // result and gets the pixel map wording below.
    QFuture<Made> making = QtConcurrent::run([model]() -> Made {
      try {
        QByteArray png = pixelMapPng(model);
        return {png, png.isEmpty() ? QStringLiteral("图片编码失败") : QString()};
      } catch (const FormatError& e) {
        return {{}, e.message()};
      }
    });
    const Made made = co_await making;
    if (!self) co_return;
    if (!made.error.isEmpty()) {
      state->toast(QStringLiteral("像素图无法生成：") + made.error, true);
      co_return;
    }
    auto saving = saveFileDialog(made.png, QStringLiteral("png"), baseName, false);
    const std::optional<QString> path = co_await std::move(saving);
    if (!self) co_return;
    // An empty path means that nothing was saved, and it is reported as a cancellation.
    state->toast(path ? QStringLiteral("像素图已保存：") + *path : QStringLiteral("已取消保存"));
  } catch (const std::exception& e) {
    if (self) state->toast(QStringLiteral("导出失败：") + QString::fromUtf8(e.what()), true);
  }
}

}  // namespace korvane
