/*
 * Works out what pointer, wheel and key input on the canvas means. Positions are divided by the
 * view scale to get canvas px, and the hit tests for handles and annotations divide their
 * screen-pixel reach by the same scale, so it feels equal at each zoom. A drag is expressed as one
 * total shift since the press, which snapDrag can correct and applyDrag then adds to the copy
 * taken at the press. No state is kept between calls; what changes is the `target` handed to
 * applyDrag.
 */
#include "core/effect/canvas_gestures.h"

#include <QLineF>
#include <algorithm>
#include <cmath>

namespace korvane {

double viewScale(const QString& zoom, QSizeF window, double canvasW, double canvasH) {
  double scale = 0;
  if (zoom == QLatin1String("fit")) {
    // Both panels and a 48 px margin come off first: a 1408 px wide window leaves 800, so a 1600
    // px canvas gets 0.5. The smaller of the two ratios wins, so that the whole canvas fits.
    const double w = (window.width() - kLeftPanelWidth - kRightPanelWidth - 48) / canvasW;
    const double h = (window.height() - 100 - kToolbarHeight - kStatusBarHeight - 48) / canvasH;
    scale = std::min(w, h);
  } else {
    bool ok = false;
    const double percent = zoom.toDouble(&ok);
    scale = ok ? percent / 100 : 0;
  }
  // Covers unreadable zoom text (0), a window smaller than its chrome (negative) and non-finite
  // quotients. Other functions divide by the scale, so it has to be positive.
  if (!std::isfinite(scale) || !(scale > 0)) return 0.5;
  return scale;
}

QPointF pointOf(QPointF boxPosition, double scale) { return boxPosition / scale; }

double wheelZoomPercent(double scale, double steps) {
  const double from = std::isfinite(scale) && scale > 0 ? scale * 100 : 100;
  // Notches multiply rather than add: two from 100 % give 121 %. Fractions of a notch work the
  // same way.
  double to = from * std::pow(1.1, std::isfinite(steps) ? steps : 0);
  to = std::round(std::clamp(to, kMinZoomPercent, kMaxZoomPercent));
  // A notch always moves: rounding alone would keep small zooms stuck.
  if (steps > 0 && to <= std::round(from)) to = std::min(kMaxZoomPercent, std::round(from) + 1);
  // A fiftieth of a notch outwards from 100 % computes 99.8 and rounds back to 100; this line
  // turns it into 99, but not below the lower limit.
  if (steps < 0 && to >= std::round(from)) to = std::max(kMinZoomPercent, std::round(from) - 1);
  return to;
}

QPointF scrollToKeep(QPointF canvasPoint, QPointF viewportPos, double scale, QPointF boxOrigin) {
  // Content position of the point minus its wanted place in the viewport. With the box at 24,
  // canvas x 100 at scale 2 lies at 224; a pointer at 50 needs scroll 174. The result is not
  // limited to the scroll range.
  return boxOrigin + canvasPoint * scale - viewportPos;
}

QList<double> snapXs(const ScreenConfig& screen) {
  const QRectF box = boundary(screen).boundingRect();
  return {box.left(), box.center().x(), box.right()};
}

QList<double> snapYs(const ScreenConfig& screen) {
  const QRectF box = boundary(screen).boundingRect();
  return {box.top(), box.center().y(), box.bottom()};
}

SnapTargets snapTargets(const Scene& scene, int movingId) {
  SnapTargets t;
  t.xs = {0, scene.canvasW / 2, scene.canvasW};
  t.ys = {0, scene.canvasH / 2, scene.canvasH};
  for (const ScreenConfig& s : scene.screens) {
    // The moving screen must be skipped: its own outline at the press would be a target at
    // distance zero and hold small drags in place.
    if (s.id == movingId || s.hidden) continue;
    t.xs << snapXs(s);
    t.ys << snapYs(s);
  }
  return t;
}

namespace {

// The shift that brings the nearest of `moving` (+ d) onto a target within
// tolerance, and that target.
std::optional<std::pair<double, double>> nearestSnap(const QList<double>& moving, double d,
                                                     const QList<double>& targets, double tolerance) {
  std::optional<std::pair<double, double>> best;
  for (const double m : moving) {
    for (const double t : targets) {
      // An edge at 100 dragged by 47 stands at 147, so a target at 150 gives a shift of 3.
      const double shift = t - (m + d);
      if (!std::isfinite(shift) || std::abs(shift) > tolerance) continue;
      // The comparison is strict, so on a tie the pair found first stays; the order of `moving`
      // counts before that of `targets`.
      if (!best || std::abs(shift) < std::abs(best->first)) best = std::pair{shift, t};
    }
  }
  return best;
}

}  // namespace

Snap snapDrag(const QList<double>& movingXs, const QList<double>& movingYs, double dx, double dy,
              const SnapTargets& targets, double tolerance) {
  Snap snap{dx, dy, std::nullopt, std::nullopt};
  // The axes are solved separately, so one can snap while the other follows the pointer. In the
  // example of 47 and 3, dx becomes 50 and the guide is drawn at 150. The tolerance is in canvas
  // px like the targets.
  if (const auto x = nearestSnap(movingXs, dx, targets.xs, tolerance)) {
    snap.dx += x->first;
    snap.guideX = x->second;
  }
  if (const auto y = nearestSnap(movingYs, dy, targets.ys, tolerance)) {
    snap.dy += y->first;
    snap.guideY = y->second;
  }
  return snap;
}

std::optional<qsizetype> annotationAt(const QList<SceneAnnotation>& annotations, QPointF p, double scale) {
  const double reach = kSnapDistance / scale;
  for (qsizetype i = annotations.size() - 1; i >= 0; --i) {
    const QPointF a = annotations[i].start, b = annotations[i].end;
    const QPointF ab = b - a;
    const double length2 = QPointF::dotProduct(ab, ab);
    // Projects p onto the line and limits the result to the segment, so past an end the distance
    // is measured to that end. A line of zero length uses its start, which avoids a division by
    // zero.
    const double t = length2 > 0 ? std::clamp(QPointF::dotProduct(p - a, ab) / length2, 0.0, 1.0) : 0.0;
    if (QLineF(a + t * ab, p).length() <= reach) return i;
  }
  return std::nullopt;
}

QList<Handle> computeHandles(const ScreenConfig* screen, bool showHandles, bool showGrid) {
  QList<Handle> handles;
  if (!screen || !showHandles) return handles;
  if (showGrid) {
    // Keeps the divisions by cols and rows below valid.
    if (screen->cols < 1 || screen->rows < 1) return handles;
    handles.reserve((screen->cols + 1) * (screen->rows + 1));
    for (int r = 0; r <= screen->rows; ++r) {
      for (int c = 0; c <= screen->cols; ++c) {
        // Nodes lie on the cell borders, hence the inclusive loops: 4 cols and 2 rows give 5 × 3 =
        // 15 nodes, and c = 1 sits at u = 0.25.
        const double u = static_cast<double>(c) / screen->cols;
        const double v = static_cast<double>(r) / screen->rows;
        handles.append({surfacePoint(*screen, u, v), std::nullopt, GridOffsets::nodeKey(c, r)});
      }
    }
    return handles;
  }
  // This order has to match the numbering of Handle::corner, because k becomes the index into
  // `corners` in applyDrag.
  static constexpr double uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int k = 0; k < 4; ++k) handles.append({surfacePoint(*screen, uv[k][0], uv[k][1]), k, {}});
  return handles;
}

std::optional<qsizetype> grabHandle(const QList<Handle>& handles, QPointF p, double scale) {
  // At scale 0.5 the 12 screen pixels cover 24 canvas px.
  const double radius = kGrabRadius / scale;
  for (qsizetype i = 0; i < handles.size(); ++i) {
    if (QLineF(handles[i].point, p).length() < radius) return i;
  }
  return std::nullopt;
}

std::optional<int> screenAt(const Scene& scene, QPointF p) {
  for (qsizetype i = scene.screens.size() - 1; i >= 0; --i) {
    // What the preview does not show cannot be clicked.
    if (scene.screens[i].hidden) continue;
    if (contains(boundary(scene.screens[i]), p)) return scene.screens[i].id;
  }
  return std::nullopt;
}

void applyDrag(ScreenConfig& target, const ScreenConfig& start, const Handle* handle, double dx,
               double dy) {
  if (!handle) {
    // Computed from `start` and not from the current target, so rounding errors do not add up over
    // many pointer moves.
    target.x = std::round(start.x + dx);
    target.y = std::round(start.y + dy);
    return;
  }
  const QPointF d = localDelta(start, dx, dy);
  if (handle->corner) {
    const int k = *handle->corner;
    if (k < 0 || k > 3) return;
    target.corners[k] = start.corners[k] + d;
  } else if (!handle->gridKey.isEmpty()) {
    // The offset at the press plus the whole drag: calling this on each move ends in the same
    // place as one call with the final shift.
    target.gridOffsets.set(handle->gridKey, start.gridOffsets.value(handle->gridKey) + d);
  }
}

QPointF annotationEnd(const QString& mode, QPointF start, QPointF p) {
  if (mode == QLatin1String("horizontal")) return {p.x(), start.y()};
  if (mode == QLatin1String("vertical")) return {start.x(), p.y()};
  return p;
}

bool keepsAnnotation(const SceneAnnotation& annotation) {
  return QLineF(annotation.start, annotation.end).length() > kMinAnnotationLength;
}

KeyCommand keyCommand(int key, Qt::KeyboardModifiers modifiers, bool autoRepeat, bool exporting) {
  if (exporting || autoRepeat) return {};
  // Qt reports the Command key as Control on macOS; Meta covers the other mapping.
  const bool command = modifiers & (Qt::ControlModifier | Qt::MetaModifier);
  const double step = (modifiers & Qt::ShiftModifier) ? 10 : 1;
  switch (key) {
    case Qt::Key_Z:
      return command ? KeyCommand{KeyCommand::Undo} : KeyCommand{};
    case Qt::Key_Y:
      return command ? KeyCommand{KeyCommand::Redo} : KeyCommand{};
    case Qt::Key_C:
      return command ? KeyCommand{KeyCommand::Copy} : KeyCommand{};
    case Qt::Key_V:
      return command ? KeyCommand{KeyCommand::Paste} : KeyCommand{};
    case Qt::Key_D:
      return command ? KeyCommand{KeyCommand::Duplicate} : KeyCommand{};
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
      return {KeyCommand::Delete};
    case Qt::Key_Escape:
      return {KeyCommand::Cancel};
    case Qt::Key_Left:
      return {KeyCommand::Nudge, -step, 0};
    case Qt::Key_Right:
      return {KeyCommand::Nudge, step, 0};
    case Qt::Key_Up:
      return {KeyCommand::Nudge, 0, -step};
    case Qt::Key_Down:
      return {KeyCommand::Nudge, 0, step};
    default:
      return {};
  }
}

QString formatOutput(const QString& key, double value) {
  // This value is a percentage already, unlike the fractions at the end, which are multiplied by
  // 100.
  if (key == QLatin1String("fontSizePercent"))
    return QString::number(std::llround(value)) + QLatin1Char('%');
  if (key == QLatin1String("textAngle")) return QString::number(value, 'f', 1) + QStringLiteral("°");
  return QString::number(std::llround(value * 100)) + QLatin1Char('%');
}

int wholeNumberOr0(const QString& text) {
  bool ok = false;
  // Fails, and so yields 0, for empty text, for decimals such as "12.5" and for numbers beyond the
  // range of int.
  const int n = text.trimmed().toInt(&ok, 10);
  return ok ? n : 0;
}

QString shapeLabel(const QString& shape) {
  for (const EnumOption& option : kShapeOptions) {
    if (shape == QLatin1String(option.value)) return QString::fromUtf8(option.label);
  }
  return shape;
}

}  // namespace korvane
