#include "app/effect/effect_canvas.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <cmath>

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
    const QRectF box = canvas_->geometry();
    // A few widening, fading rounded rectangles read as a blurred shadow.
    constexpr int steps = 10;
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
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::ClickFocus);
  setMouseTracking(false);
  connect(renderer_, &PreviewRenderer::frameReady, this, qOverload<>(&QWidget::update));
  auto refresh = [this] {
    requestFrame();
    update();
  };
  connect(state_, &EffectScreenState::sceneChanged, this, refresh);
  connect(state_, &EffectScreenState::canvasChanged, this, refresh);
  connect(state_, &EffectScreenState::previewTimeChanged, this, refresh);
  connect(state_, &EffectScreenState::selectionChanged, this, qOverload<>(&QWidget::update));
  connect(state_, &EffectScreenState::optionsChanged, this, qOverload<>(&QWidget::update));
}

void EffectCanvas::setScale(double scale) {
  scale_ = scale;
  const QSize size(std::max(1, static_cast<int>(std::lround(state_->scene().canvasW * scale))),
                   std::max(1, static_cast<int>(std::lround(state_->scene().canvasH * scale))));
  if (size != this->size()) {
    setFixedSize(size);
    requestFrame();
  }
  update();
}

void EffectCanvas::requestFrame() {
  if (requestQueued_) return;
  requestQueued_ = true;
  QMetaObject::invokeMethod(this, &EffectCanvas::sendRequest, Qt::QueuedConnection);
}

void EffectCanvas::sendRequest() {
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
}

void EffectCanvas::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  state_->pointerDown(pointOf(event->position(), scale_), scale_, event->buttons());
}

void EffectCanvas::mouseMoveEvent(QMouseEvent* event) {
  if (state_->drag()) state_->pointerMove(pointOf(event->position(), scale_));
}

void EffectCanvas::mouseReleaseEvent(QMouseEvent*) { state_->pointerUp(); }

void EffectCanvas::keyPressEvent(QKeyEvent* event) {
  // Handled here rather than left to bubble: the scroll area around the box
  // would take the arrow keys for scrolling.
  if (state_->onKey(event->key(), event->modifiers(), event->isAutoRepeat())) {
    event->accept();
  } else {
    QWidget::keyPressEvent(event);
  }
}

void EffectCanvas::hideEvent(QHideEvent* event) {
  // A gesture cut off by the page going away ends like a pointer cancel.
  state_->pointerUp();
  QWidget::hideEvent(event);
}

CanvasArea::CanvasArea(EffectCanvas* canvas, QWidget* parent)
    : QScrollArea(parent), frame_(new ShadowFrame(canvas)), canvas_(canvas) {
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
  frame_->setFixedSize(canvas_->size() + QSize(2 * kMargin, 2 * kMargin));
  frame_->update();
}

}  // namespace korvane
