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

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void sendRequest();

  EffectScreenState* state_;
  PreviewRenderer* renderer_;
  double scale_ = 0.5;
  bool requestQueued_ = false;
  int paintCount_ = 0;
  int paintedFrameId_ = 0;
  int requestedFrameId_ = 0;
};

// The canvas area of the centre column: the canvas box centred, with a soft
// shadow, scrolling when it is larger than the area.
class CanvasArea : public QScrollArea {
  Q_OBJECT
 public:
  explicit CanvasArea(EffectCanvas* canvas, QWidget* parent = nullptr);
  // Call after the canvas changed its size.
  void canvasResized();
  // Room around the canvas box (each side) for the shadow.
  static constexpr int kMargin = 24;

 private:
  QWidget* frame_;
  EffectCanvas* canvas_;
};

}  // namespace korvane
