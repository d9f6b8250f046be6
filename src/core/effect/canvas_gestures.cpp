#include "core/effect/canvas_gestures.h"

#include <QLineF>
#include <algorithm>
#include <cmath>

namespace korvane {

double viewScale(const QString& zoom, QSizeF window, double canvasW, double canvasH) {
  double scale = 0;
  if (zoom == QLatin1String("fit")) {
    const double w = (window.width() - kLeftPanelWidth - kRightPanelWidth - 48) / canvasW;
    const double h = (window.height() - 100 - kToolbarHeight - kStatusBarHeight - 48) / canvasH;
    scale = std::min(w, h);
  } else {
    bool ok = false;
    const double percent = zoom.toDouble(&ok);
    scale = ok ? percent / 100 : 0;
  }
  if (!std::isfinite(scale) || !(scale > 0)) return 0.5;
  return scale;
}

QPointF pointOf(QPointF boxPosition, double scale) { return boxPosition / scale; }

QList<Handle> computeHandles(const ScreenConfig* screen, bool showHandles, bool showGrid) {
  QList<Handle> handles;
  if (!screen || !showHandles) return handles;
  if (showGrid) {
    if (screen->cols < 1 || screen->rows < 1) return handles;
    handles.reserve((screen->cols + 1) * (screen->rows + 1));
    for (int r = 0; r <= screen->rows; ++r) {
      for (int c = 0; c <= screen->cols; ++c) {
        const double u = static_cast<double>(c) / screen->cols;
        const double v = static_cast<double>(r) / screen->rows;
        handles.append({surfacePoint(*screen, u, v), std::nullopt, GridOffsets::nodeKey(c, r)});
      }
    }
    return handles;
  }
  static constexpr double uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int k = 0; k < 4; ++k) handles.append({surfacePoint(*screen, uv[k][0], uv[k][1]), k, {}});
  return handles;
}

std::optional<qsizetype> grabHandle(const QList<Handle>& handles, QPointF p, double scale) {
  const double radius = kGrabRadius / scale;
  for (qsizetype i = 0; i < handles.size(); ++i) {
    if (QLineF(handles[i].point, p).length() < radius) return i;
  }
  return std::nullopt;
}

std::optional<int> screenAt(const Scene& scene, QPointF p) {
  for (qsizetype i = scene.screens.size() - 1; i >= 0; --i) {
    if (contains(boundary(scene.screens[i]), p)) return scene.screens[i].id;
  }
  return std::nullopt;
}

void applyDrag(ScreenConfig& target, const ScreenConfig& start, const Handle* handle, double dx,
               double dy) {
  if (!handle) {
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
  if (key == QLatin1String("fontSizePercent"))
    return QString::number(std::llround(value)) + QLatin1Char('%');
  if (key == QLatin1String("textAngle")) return QString::number(value, 'f', 1) + QStringLiteral("°");
  return QString::number(std::llround(value * 100)) + QLatin1Char('%');
}

int wholeNumberOr0(const QString& text) {
  bool ok = false;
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
