#include "core/effect/prepare_video.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QFutureWatcher>
#include <QtConcurrent>
#include <algorithm>

#include "core/services/plugins.h"

namespace korvane {

QString quotePath(const QString& path) {
  QString p = path;
  p.replace(QLatin1Char('\\'), QLatin1Char('/'));
  return QLatin1Char('"') + p + QLatin1Char('"');
}

QCoro::Task<void> runFfmpeg(QStringList arguments) {
  const auto runner = plugins::ffmpegRunner();
  if (!runner) throw MediaError(QStringLiteral("视频处理失败：没有可用的 FFmpeg"));
  // Named, not a temporary of the co_await: g++ 12 would destroy it twice.
  QCoro::Task<FfmpegRun> execution = runner->execute(std::move(arguments));
  const FfmpegRun run = co_await std::move(execution);
  if (run.returnCode == 0) co_return;
  for (auto it = run.logs.crbegin(); it != run.logs.crend(); ++it) {
    const QString line = it->trimmed();
    if (!line.isEmpty()) throw MediaError(line);
  }
  throw MediaError(QStringLiteral("视频处理失败"));
}

QStringList frameExtractionArguments(const QString& videoPath, const QString& pattern) {
  // An absolute path cannot be mistaken for an option or a protocol ("http:").
  const QString input = QFileInfo(videoPath).absoluteFilePath();
  return {QStringLiteral("-y"),   QStringLiteral("-i"),     input,
          QStringLiteral("-vf"),  QStringLiteral("fps=30"), QStringLiteral("-vsync"),
          QStringLiteral("0"),    QStringLiteral("-q:v"),   QStringLiteral("3"),
          pattern};
}

QString framePattern(const QString& folder) {
  // FFmpeg reads every "%" of an image sequence's name as a placeholder.
  return QString(folder).replace(QLatin1Char('%'), QStringLiteral("%%")) + QStringLiteral("/frame_%05d.png");
}

int previewStep(int count) {
  return std::max(1, (count + kMaxPreviewFrames - 1) / kMaxPreviewFrames);
}

namespace {
struct DecodedFrame {
  QImage image;
  QString error;
};

DecodedFrame decodePreviewFrame(const QString& path) {
  try {
    return {decodePreviewFrameNow(path), {}};
  } catch (const MediaError& e) {
    return {{}, e.message()};
  }
}
}  // namespace

QImage decodeVideoFrameNow(const QString& path) {
  QImage image = decodeImageFileNow(path);
  if (image.width() > kMaxPreviewWidth || image.height() > kMaxPreviewHeight) {
    image = image.scaled(kMaxPreviewWidth, kMaxPreviewHeight, Qt::KeepAspectRatio,
                         Qt::SmoothTransformation);
  }
  return image;
}

QImage decodePreviewFrameNow(const QString& path) {
  QImage image = decodeImageFileNow(path);
  if (image.width() > kPreviewFrameWidth || image.height() > kPreviewFrameHeight) {
    image = image.scaled(kPreviewFrameWidth, kPreviewFrameHeight, Qt::KeepAspectRatio,
                         Qt::SmoothTransformation);
  }
  // Three bytes a pixel: a quarter less memory, drawn about as fast.
  if (!image.hasAlphaChannel()) image.convertTo(QImage::Format_RGB888);
  return image;
}

QCoro::Task<MediaResource> extractVideoFrames(MediaResource resource, VideoProgress progress) {
  // Removed also when the program ends in the middle of the extraction.
  const std::shared_ptr<TemporaryFolder> folder = TemporaryFolder::create(QLatin1String(kVideoFolderPrefix));
  const QString pattern = framePattern(folder->path());

  // Extraction takes seconds: count the files written so far.
  std::unique_ptr<QTimer> poll;
  if (progress) {
    poll = std::make_unique<QTimer>();
    const QString path = folder->path();
    QObject::connect(poll.get(), &QTimer::timeout, [path, progress] {
      progress(static_cast<int>(QDir(path).entryList({QStringLiteral("*.png")}, QDir::Files).size()), 0, 0);
    });
    poll->start(250);
  }
  // A failed (or abandoned) extraction takes its folder with it.
  QCoro::Task<void> extraction = runFfmpeg(frameExtractionArguments(resource.path, pattern));
  co_await std::move(extraction);
  poll.reset();

  QStringList paths;
  const QDir dir(folder->path());
  for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) {
    if (name.endsWith(QLatin1String(".png"))) paths << dir.filePath(name);
  }
  std::sort(paths.begin(), paths.end());
  // The exports read the frame files again later: a folder that holds any
  // stays while some copy of the resource can still reach it.
  if (!paths.isEmpty()) resource.frameFolder = folder;
  resource.framePaths = paths;
  resource.frames.clear();
  resource.sourceFps = kSourceFps;
  resource.fps = kSourceFps / previewStep(static_cast<int>(paths.size()));
  co_return resource;
}

QCoro::Task<MediaResource> prepareVideo(MediaResource resource, VideoProgress progress) {
  QCoro::Task<MediaResource> extraction = extractVideoFrames(std::move(resource), progress);
  resource = co_await std::move(extraction);
  const QStringList& paths = resource.framePaths;
  const int step = previewStep(static_cast<int>(paths.size()));
  QStringList picked;
  for (qsizetype i = 0; i < paths.size(); i += step) picked << paths.at(i);

  // Decoded in parallel; mapped() keeps the order of `picked`.
  QList<DecodedFrame> decoded;
  if (!picked.isEmpty()) {
    QFuture<DecodedFrame> future = QtConcurrent::mapped(picked, decodePreviewFrame);
    QFutureWatcher<DecodedFrame> watcher;
    if (progress) {
      const int extracted = static_cast<int>(paths.size());
      const int total = static_cast<int>(picked.size());
      progress(extracted, 0, total);
      QObject::connect(&watcher, &QFutureWatcherBase::progressValueChanged,
                       [progress, extracted, total](int done) { progress(extracted, done, total); });
      watcher.setFuture(future);
    }
    co_await future;
    decoded = future.results();
  }
  QList<QImage> frames;
  frames.reserve(decoded.size());
  for (const DecodedFrame& frame : decoded) {
    // The resource and with it its frame folder are dropped.
    if (!frame.error.isEmpty()) throw MediaError(frame.error);
    frames << frame.image;
  }

  resource.frames = std::move(frames);
  co_return resource;
}

}  // namespace korvane
