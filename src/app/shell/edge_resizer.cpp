/*
 * Gives a window resize borders by watching the mouse events it is installed on. A move with no
 * button held turns the position into a set of edges and then into a cursor; a left press on those
 * edges starts the system's resize. Maximized and full-screen windows are left alone.
 */
#include "app/shell/edge_resizer.h"

#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace korvane {

EdgeResizer::EdgeResizer(QWidget* widget) : QObject(widget), widget_(widget) {}

bool EdgeResizer::eventFilter(QObject*, QEvent* event) {
  const auto type = event->type();
  if (type != QEvent::MouseMove && type != QEvent::MouseButtonPress) return false;
  auto* me = static_cast<QMouseEvent*>(event);
  QWindow* window = widget_->windowHandle();
  if (!window || (window->windowStates() & (Qt::WindowMaximized | Qt::WindowFullScreen))) return false;
  const Qt::Edges edges = edgesAt(me->position().toPoint());
  if (type == QEvent::MouseMove && me->buttons() == Qt::NoButton) {
    if (edges) {
      window->setCursor(cursorFor(edges));
      onEdge_ = true;
    } else if (onEdge_) {
      // The cursor was set on the window itself, so leaving the border restores it once from the
      // widget under the pointer.
      onEdge_ = false;
      QWidget* under = widget_->childAt(me->position().toPoint());
      window->setCursor(under ? under->cursor() : widget_->cursor());
    }
    return false;
  }
  // True swallows the press; if the system refuses the resize, the press goes on to the widgets.
  if (type == QEvent::MouseButtonPress && me->button() == Qt::LeftButton && edges)
    return window->startSystemResize(edges);
  return false;
}

Qt::Edges EdgeResizer::edgesAt(QPoint p) const {
  Qt::Edges e;
  if (p.x() < kBorder) e |= Qt::LeftEdge;
  if (p.x() >= widget_->width() - kBorder) e |= Qt::RightEdge;
  if (p.y() < kBorder) e |= Qt::TopEdge;
  if (p.y() >= widget_->height() - kBorder) e |= Qt::BottomEdge;
  return e;
}

Qt::CursorShape EdgeResizer::cursorFor(Qt::Edges e) {
  const bool h = e & (Qt::LeftEdge | Qt::RightEdge), v = e & (Qt::TopEdge | Qt::BottomEdge);
  if (h && v) {
    // Top and right: without the left edge the bottom is tested, which fails, so the rising
    // diagonal is chosen.
    const bool mainDiagonal = (e & Qt::LeftEdge) ? bool(e & Qt::TopEdge) : bool(e & Qt::BottomEdge);
    return mainDiagonal ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
  }
  return h ? Qt::SizeHorCursor : Qt::SizeVerCursor;
}

}  // namespace korvane
