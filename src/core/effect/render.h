#pragma once
// The one renderer of the effect tool: canvas view, PNG export and video frames.
#include <QByteArray>
#include <QCoroTask>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QSize>
#include <QSizeF>
#include <memory>
#include <optional>

#include "core/effect/model.h"
#include "core/effect/resources.h"

class QPainter;

namespace korvane {

// Buffers kept from one frame to the next (content pictures, mesh layers,
// shadow masks, output frames) plus the content of screens and the fitted
// background while their inputs do not change. Use one context per rendering
// thread; it is not shared between concurrent renders.
class RenderContext {
 public:
  RenderContext();
  ~RenderContext();
  RenderContext(const RenderContext&) = delete;
  RenderContext& operator=(const RenderContext&) = delete;

  struct Impl;
  Impl& impl() { return *d_; }

 private:
  std::unique_ptr<Impl> d_;
};

// Paints the scene so that its canvas (0, 0, canvasW, canvasH) fills
// (0, 0, width, height) of the painter's current coordinates, at `time`
// seconds. Leaves the painter's state as it found it. Paint from a worker
// thread: Qt's parallel fills started from the UI thread wait on locks.
// Warped screens are mapped in device pixels, so the device must have a
// device pixel ratio of 1 (render into an image of the output size and show
// that). Without a context every buffer is made afresh.
void renderScene(QPainter& canvas, const Scene& scene, const MediaMap& resources, double time,
                 double height, double width, RenderContext* context = nullptr);

// Computes and caches the text area of every screen whose text is drawn flat
// (textWarp off) and has none cached for its current geometry. Every export
// (CLI, PNG, video) awaits it before rendering, or flat text on a curved or
// distorted outline is drawn into the whole box and loses glyphs at the edges.
// The canvas view does not wait for it.
QCoro::Task<void> ensureTextAreas(Scene scene);

// The scene rendered into one of the context's two frame images (the one not
// returned last time), size × opaque RGB32. Hold at most the latest result,
// or the next render allocates afresh.
QImage renderSceneImage(RenderContext& context, const Scene& scene, const MediaMap& resources,
                        double time, QSize size);

// Size of a still export: the longer canvas side becomes longSide (0: the
// canvas size), each side rounded, then rounded down to even, at least 2.
QSize sceneExportSize(const Scene& scene, int longSide);

// The size a clip of `clip` pixels is best decoded at for `scene` drawn at
// `size`: the largest picture a screen showing media `id` draws it as, in
// the clip's proportions, never larger than the clip. Empty when no screen
// shows it. Decoding no larger saves work, and the picture is then drawn at
// about its own size.
QSize clipDrawSize(const Scene& scene, int id, QSize clip, QSize size);

// PNG bytes of the scene at `time` and the export size; empty when encoding
// fails. Synchronous; call it on a worker thread.
QByteArray scenePngBytes(const Scene& scene, const MediaMap& resources, double time, int longSide);

// One dimension line with arrowheads at both ends and its label, in the
// painter's current coordinates.
void drawAnnotation(QPainter& canvas, QPointF start, QPointF end, const QString& text, Color color,
                    double size);

// The editor's canvas view: the scene at `time`, filling `size`.
struct ScenePainter {
  Scene scene;
  MediaMap resources;
  double time = 0;

  void paint(QPainter& canvas, QSizeF size, RenderContext* context = nullptr) const;
};

// The editor's overlay: the selected screen's outline and control grid, the
// drag handles and the annotation being drawn.
struct OverlayPainter {
  Scene scene;
  std::optional<int> selectedId;
  bool showGrid = false;
  std::optional<SceneAnnotation> annotation;
  QList<QPointF> handles;  // canvas positions

  void paint(QPainter& canvas, QSizeF size) const;
};

}  // namespace korvane
