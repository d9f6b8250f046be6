#pragma once
// The effect editor's canvas: the preview frame of the scene with the
// selection overlay on top, and the pointer and key input that edits it.
// Frames come from a PreviewRenderer; the overlay is painted here from the
// live state, so a drag shows its outline at once.
#include <QScrollArea>
#include <QWidget>

namespace korvane {

class EffectScreenState;
class PreviewRenderer;
class CanvasArea;

class EffectCanvas : public QWidget {
  Q_OBJECT
 public:
  explicit EffectCanvas(EffectScreenState* state, QWidget* parent = nullptr);

  // Screen px per canvas px; resizes the box to the canvas at that scale.
  void setScale(double scale);
  double scale() const { return scale_; }
  PreviewRenderer* renderer() const { return renderer_; }
  // Asks for a new frame of the current scene and time (coalesced per event-loop turn).
  void requestFrame();
  int paintCount() const { return paintCount_; }
  // Id of the renderer's frame that the last paint showed.
  int paintedFrameId() const { return paintedFrameId_; }
  // Id of the last frame requested.
  int requestedFrameId() const { return requestedFrameId_; }
  // A pan (Space + drag, or the middle button) is under way.
  bool panning() const { return panning_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  friend class CanvasArea;
  void sendRequest();
  void paintSelectionExtras(QPainter& p);
  void updateCursor();

  EffectScreenState* state_;
  PreviewRenderer* renderer_;
  double scale_ = 0.5;
  bool requestQueued_ = false;
  int paintCount_ = 0;
  int paintedFrameId_ = 0;
  int requestedFrameId_ = 0;
  CanvasArea* area_ = nullptr;
  bool spaceHeld_ = false;
  bool panning_ = false;
  QPoint panLast_;
};

// The canvas area of the centre column: the canvas box centred, with a soft
// shadow, scrolling when it is larger than the area. The wheel scrolls
// (Shift: sideways); with Ctrl it zooms about the pointer.
class CanvasArea : public QScrollArea {
  Q_OBJECT
 public:
  CanvasArea(EffectCanvas* canvas, EffectScreenState* state, QWidget* parent = nullptr);
  // Call after the canvas changed its size.
  void canvasResized();
  // Room around the canvas box (each side) for the shadow.
  static constexpr int kMargin = 24;
  // Scrolls the view by `delta` screen px (content moves the other way).
  void panBy(QPoint delta);
  // Zooms by `steps` wheel notches, keeping the canvas point under `viewportPos` in place.
  void zoomAbout(QPointF viewportPos, double steps);

 protected:
  void wheelEvent(QWheelEvent* event) override;

 private:
  QWidget* frame_;
  EffectCanvas* canvas_;
  EffectScreenState* state_;
};

}  // namespace korvane
