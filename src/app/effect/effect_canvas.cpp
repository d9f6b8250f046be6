/*
 * Shows the rendered preview of a scene in a fixed-size box, paints the editing overlay over it,
 * and turns mouse, key and wheel input into calls on EffectScreenState. State signals lead to
 * requestFrame(), which queues one sendRequest() to the PreviewRenderer; the finished frame
 * triggers a repaint. CanvasArea wraps the box in a frame with a shadow margin and does the
 * panning and zooming. Positions from Qt are screen pixels inside the box, and dividing by scale_
 * gives scene coordinates. After setScale() changes the box, canvasResized() has to follow so that
 * the frame and scroll range fit.
 */
#include "app/effect/effect_canvas.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QWheelEvent>
#include <cmath>

#include "core/effect/canvas_gestures.h"
#include "core/effect/effect_page_state.h"
#include "core/effect/preview_renderer.h"
#include "core/effect/render.h"

namespace korvane {

namespace {

// Holds the canvas box and paints its soft shadow.
class ShadowFrame : public QWidget {
 public:
  explicit ShadowFrame(EffectCanvas* canvas) : canvas_(canvas) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The canvas is a child of this frame, so its geometry is already in the coordinates painted
    // here.
    const QRectF box = canvas_->geometry();
    // A few widening, fading rounded rectangles read as a blurred shadow.
    constexpr int steps = 10;
    // Drawn from the widest layer to the narrowest: i = 10 spreads 18 px at alpha 10, i = 1
    // spreads 1.8 px at alpha 28. The layers add up towards the box. The shift of 6 px down makes
    // the lowest edge reach 18 + 6 = 24 px, which is just CanvasArea::kMargin; a larger spread
    // would be cut off.
    for (int i = steps; i >= 1; --i) {
      const double spread = i * 1.8;
      p.setBrush(QColor(0, 0, 0, 10 + (steps - i) * 2));
      p.drawRoundedRect(box.adjusted(-spread, -spread + 6, spread, spread + 6), spread, spread);
    }
  }

 private:
  EffectCanvas* canvas_;
};

}  // namespace

EffectCanvas::EffectCanvas(EffectScreenState* state, QWidget* parent)
    : QWidget(parent), state_(state), renderer_(new PreviewRenderer(this)) {
  setObjectName(QStringLiteral("effectCanvas"));
  // Qt does not clear the box before painting, so paintEvent has to cover the whole rectangle
  // itself, with the frame or with the background colour.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::ClickFocus);
  setMouseTracking(false);
  connect(renderer_, &PreviewRenderer::frameReady, this, qOverload<>(&QWidget::update));
  auto refresh = [this] {
    requestFrame();
    update();
  };
  // Scene, canvas and time changes alter the picture and need a new frame. Selection and option
  // changes below touch just the overlay, so a repaint of the last frame is enough.
  connect(state_, &EffectScreenState::sceneChanged, this, refresh);
  connect(state_, &EffectScreenState::canvasChanged, this, refresh);
  connect(state_, &EffectScreenState::previewTimeChanged, this, refresh);
  connect(state_, &EffectScreenState::selectionChanged, this, qOverload<>(&QWidget::update));
  connect(state_, &EffectScreenState::optionsChanged, this, qOverload<>(&QWidget::update));
}

void EffectCanvas::setScale(double scale) {
  scale_ = scale;
  // Rounded to whole pixels and kept at 1 or more, so a tiny scale cannot give an empty box: 1920
  // at 0.333 is 639.36, so 639 px wide.
  const QSize size(std::max(1, static_cast<int>(std::lround(state_->scene().canvasW * scale))),
                   std::max(1, static_cast<int>(std::lround(state_->scene().canvasH * scale))));
  if (size != this->size()) {
    setFixedSize(size);
    requestFrame();
  }
  update();
}

void EffectCanvas::requestFrame() {
  // Several signals in one turn of the event loop lead to a single request. As it is queued, it
  // reads the state and the box size after the current handlers are done.
  if (requestQueued_) return;
  requestQueued_ = true;
  QMetaObject::invokeMethod(this, &EffectCanvas::sendRequest, Qt::QueuedConnection);
}

void EffectCanvas::sendRequest() {
  // Cleared before the visibility test; otherwise a request dropped while hidden would block later
  // ones. EffectScreen::showEvent asks again when the page returns.
  requestQueued_ = false;
  if (!isVisible()) return;
  // Device pixels of the box, never more.
  const QSize device = (QSizeF(size()) * devicePixelRatioF()).toSize();
  requestedFrameId_ = renderer_->request({state_->scene(), state_->resources(), state_->previewTime(), device});
}

void EffectCanvas::paintEvent(QPaintEvent*) {
  ++paintCount_;
  QPainter p(this);
  const QImage& frame = renderer_->frame();
  if (!frame.isNull()) {
    // After a zoom the last frame may still have the old size. Stretching it to the box fills the
    // gap until the new frame arrives.
    p.drawImage(rect(), frame);
    paintedFrameId_ = renderer_->frameId();
  } else {
    p.fillRect(rect(), QColor::fromRgba(state_->scene().backgroundColor));
  }
  OverlayPainter overlay;
  overlay.scene = state_->scene();
  if (state_->showHandles()) overlay.selectedId = state_->selectedId();
  overlay.showGrid = state_->showGrid();
  if (state_->drag() && state_->drag()->annotation) overlay.annotation = state_->drag()->annotation;
  for (const Handle& h : state_->handles()) overlay.handles.append(h.point);
  overlay.paint(p, QSizeF(size()));
  paintSelectionExtras(p);
}

void EffectCanvas::paintSelectionExtras(QPainter& p) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // Guides run across the whole box, one screen pixel wide at any zoom.
  const QColor guide(0xFF, 0x3D, 0xC8);
  p.setPen(QPen(guide, 1));
  if (const auto x = state_->guideX()) {
    // The half pixel puts the line on a pixel centre: x = 100 at scale 0.5 gives 50.5, which fills
    // column 50 sharply. At 50.0, antialiasing would smear it over two columns.
    const double at = std::round(*x * scale_) + 0.5;
    p.drawLine(QPointF(at, 0), QPointF(at, height()));
  }
  if (const auto y = state_->guideY()) {
    const double at = std::round(*y * scale_) + 0.5;
    p.drawLine(QPointF(0, at), QPointF(width(), at));
  }
  const auto index = state_->selectedAnnotation();
  // The index is checked against the current list, so one that lies past the end draws nothing.
  if (index && *index < state_->scene().annotations.size()) {
    const SceneAnnotation& a = state_->scene().annotations[*index];
    const QPointF from = a.start * scale_, to = a.end * scale_;
    p.setPen(QPen(QColor(0x3D, 0x8B, 0xFD, 150), 7, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(from, to);
    // The ends are the handles: the same on-screen size at every zoom.
    for (const QPointF& end : {from, to}) {
      p.setPen(QPen(Qt::white, 1.5));
      p.setBrush(QColor(0x3D, 0x8B, 0xFD));
      p.drawEllipse(end, 6, 6);
    }
  }
  p.restore();
}

void EffectCanvas::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  // Panning is tried first, so a press that starts a pan does not reach the state and cannot
  // select or drag anything.
  if (area_ && (event->button() == Qt::MiddleButton || (spaceHeld_ && event->button() == Qt::LeftButton))) {
    panning_ = true;
    // Global coordinates are needed because the canvas itself moves under the pointer while
    // scrolling; local ones would change with each scroll step.
    panLast_ = event->globalPosition().toPoint();
    updateCursor();
    return;
  }
  state_->pointerDown(pointOf(event->position(), scale_), scale_, event->buttons());
}

void EffectCanvas::mouseMoveEvent(QMouseEvent* event) {
  if (panning_) {
    const QPoint now = event->globalPosition().toPoint();
    // Moving the pointer 10 px right gives a delta of -10, which lowers the scroll bar by 10 and
    // lets the content follow the hand.
    area_->panBy(panLast_ - now);
    panLast_ = now;
    return;
  }
  if (state_->drag()) state_->pointerMove(pointOf(event->position(), scale_), event->modifiers());
}

void EffectCanvas::mouseReleaseEvent(QMouseEvent* event) {
  if (panning_) {
    // The pan goes on until both the middle and the left button are up.
    if (event->buttons() & (Qt::MiddleButton | Qt::LeftButton)) return;
    panning_ = false;
    updateCursor();
    return;
  }
  state_->pointerUp();
}

void EffectCanvas::keyPressEvent(QKeyEvent* event) {
  // During a drag, Space is passed to the state like other keys. Otherwise repeats of a held Space
  // are swallowed here without setting the flag again.
  if (event->key() == Qt::Key_Space && !state_->drag()) {
    if (!event->isAutoRepeat()) {
      spaceHeld_ = true;
      updateCursor();
    }
    event->accept();
    return;
  }
  // Handled here rather than left to bubble: the scroll area around the box
  // would take the arrow keys for scrolling.
  if (state_->onKey(event->key(), event->modifiers(), event->isAutoRepeat())) {
    event->accept();
  } else {
    QWidget::keyPressEvent(event);
  }
}

void EffectCanvas::keyReleaseEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
    spaceHeld_ = false;
    updateCursor();
    event->accept();
    return;
  }
  QWidget::keyReleaseEvent(event);
}

void EffectCanvas::focusOutEvent(QFocusEvent* event) {
  // The release of a Space held while focus left never arrives here.
  spaceHeld_ = false;
  updateCursor();
  QWidget::focusOutEvent(event);
}

void EffectCanvas::updateCursor() {
  if (panning_) {
    setCursor(Qt::ClosedHandCursor);
  } else if (spaceHeld_) {
    setCursor(Qt::OpenHandCursor);
  } else {
    unsetCursor();
  }
}

void EffectCanvas::hideEvent(QHideEvent* event) {
  // A gesture cut off by the page going away ends like a pointer cancel.
  state_->pointerUp();
  panning_ = false;
  spaceHeld_ = false;
  QWidget::hideEvent(event);
}

CanvasArea::CanvasArea(EffectCanvas* canvas, EffectScreenState* state, QWidget* parent)
    : QScrollArea(parent), frame_(new ShadowFrame(canvas)), canvas_(canvas), state_(state) {
  // The canvas needs this pointer to pan; without it, middle-button presses go to the state like
  // any other.
  canvas->area_ = this;
  setObjectName(QStringLiteral("canvasArea"));
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::NoFocus);
  setWidgetResizable(false);
  setAlignment(Qt::AlignCenter);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setStyleSheet(QStringLiteral("QScrollArea#canvasArea, QScrollArea#canvasArea > QWidget > QWidget "
                               "{ background: transparent; }"));
  frame_->setAttribute(Qt::WA_TranslucentBackground);
  canvas->setParent(frame_);
  canvas->move(kMargin, kMargin);
  setWidget(frame_);
  canvasResized();
}

void CanvasArea::canvasResized() {
  // The margin counts on both sides: a 960 × 540 box gives a 1008 × 588 frame.
  frame_->setFixedSize(canvas_->size() + QSize(2 * kMargin, 2 * kMargin));
  frame_->update();
}

void CanvasArea::panBy(QPoint delta) {
  horizontalScrollBar()->setValue(horizontalScrollBar()->value() + delta.x());
  verticalScrollBar()->setValue(verticalScrollBar()->value() + delta.y());
}

void CanvasArea::zoomAbout(QPointF viewportPos, double steps) {
  const double before = canvas_->scale();
  // The point under the pointer is taken in scene coordinates before the zoom, as the old scale is
  // gone after setZoom().
  const QPointF canvasPoint = QPointF(canvas_->mapFrom(viewport(), viewportPos.toPoint())) / before;
  state_->setZoom(QString::number(wheelZoomPercent(before, steps)));
  // An unchanged scale leaves nothing to re-anchor, so the scroll position stays as it is.
  if (canvas_->scale() == before) return;
  // The page has resized the box by now; the scroll bars know the new range.
  const QPointF scroll = scrollToKeep(canvasPoint, viewportPos, canvas_->scale(), QPointF(kMargin, kMargin));
  horizontalScrollBar()->setValue(static_cast<int>(std::lround(scroll.x())));
  verticalScrollBar()->setValue(static_cast<int>(std::lround(scroll.y())));
}

void CanvasArea::wheelEvent(QWheelEvent* event) {
  const QPoint angle = event->angleDelta();
  if (event->modifiers() & Qt::ControlModifier) {
    // The horizontal angle stands in when the vertical one is 0. One notch is 120 units, so 240
    // zooms by 2 steps and a fine 30 from a touchpad by 0.25.
    const int notches = angle.y() != 0 ? angle.y() : angle.x();
    if (notches != 0) zoomAbout(event->position(), notches / 120.0);
    event->accept();
    return;
  }
  if (event->modifiers() & Qt::ShiftModifier) {
    // Sideways, whichever way the device reports it.
    const int delta = angle.x() != 0 ? angle.x() : angle.y();
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - delta);
    event->accept();
    return;
  }
  QScrollArea::wheelEvent(event);
}

}  // namespace korvane
