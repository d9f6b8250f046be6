#pragma once
// Renders the editor's preview frames on a worker thread with one reused
// RenderContext: at most one render runs, a newer request replaces the one
// waiting, and a finished frame of an outdated size is dropped.
#include <QFutureWatcher>
#include <QImage>
#include <QObject>
#include <QSize>
#include <memory>
#include <optional>

#include "core/effect/model.h"
#include "core/effect/resources.h"

namespace korvane {

class RenderContext;

class PreviewRenderer : public QObject {
  Q_OBJECT
 public:
  struct Request {
    Scene scene;
    MediaMap resources;
    double time = 0;
    QSize size;  // device pixels
    int id = 0;  // set by request()
  };

  explicit PreviewRenderer(QObject* parent = nullptr);
  ~PreviewRenderer() override;

  // Returns the id of the request.
  int request(Request request);
  // The latest finished frame of the requested size; null before the first.
  const QImage& frame() const { return frame_; }
  // A frame renders or waits to, until its result has been taken in here
  // (the worker's future ends before that news reaches this thread).
  bool busy() const { return running_; }
  int rendered() const { return rendered_; }
  // Id of the request that frame() shows; 0 before the first.
  int frameId() const { return frameId_; }

 signals:
  void frameReady();

 private:
  void start(Request request);
  void finished();

  std::shared_ptr<RenderContext> context_;
  QFutureWatcher<QImage> watcher_;
  std::optional<Request> waiting_;
  QSize wanted_;
  QImage frame_;
  int rendered_ = 0;
  int lastId_ = 0;
  int frameId_ = 0;
  int runningId_ = 0;
  bool running_ = false;
};

}  // namespace korvane
