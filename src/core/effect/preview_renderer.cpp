#include "core/effect/preview_renderer.h"

#include <QtConcurrent>

#include "core/effect/render.h"

namespace korvane {

PreviewRenderer::PreviewRenderer(QObject* parent)
    : QObject(parent), context_(std::make_shared<RenderContext>()) {
  connect(&watcher_, &QFutureWatcher<QImage>::finished, this, &PreviewRenderer::finished);
}

// A render still running keeps its own reference to the context and its inputs.
PreviewRenderer::~PreviewRenderer() { watcher_.disconnect(this); }

int PreviewRenderer::request(Request request) {
  request.id = ++lastId_;
  wanted_ = request.size;
  if (request.size.isEmpty()) return request.id;
  const int id = request.id;
  if (running_) {
    waiting_ = std::move(request);
  } else {
    start(std::move(request));
  }
  return id;
}

void PreviewRenderer::start(Request request) {
  runningId_ = request.id;
  running_ = true;
  // A pool thread: Qt's parallel fills from the UI thread would wait on locks.
  watcher_.setFuture(QtConcurrent::run([context = context_, r = std::move(request)] {
    return renderSceneImage(*context, r.scene, r.resources, r.time, r.size);
  }));
}

void PreviewRenderer::finished() {
  // The watcher keeps the finished future: handing it an empty one instead
  // (a finished, cancelled future) would make it report `finished` again at
  // once, and the event loop would spin on that for as long as the page lives.
  running_ = false;
  QFuture<QImage> future = watcher_.future();
  QImage image;
  try {
    // Taking the result leaves the future holding no pixels.
    if (future.isValid() && future.resultCount() > 0) image = future.takeResult();
  } catch (...) {
    // A frame that failed (out of memory) is skipped; the next request tries again.
  }
  if (!image.isNull() && image.size() == wanted_) {
    // Holding only the newest frame lets the context reuse the other buffer.
    frame_ = std::move(image);
    frameId_ = runningId_;
    ++rendered_;
    emit frameReady();
  }
  if (waiting_) {
    Request next = std::move(*waiting_);
    waiting_.reset();
    start(std::move(next));
  }
}

}  // namespace korvane
