/*
 * Turns a video into a folder of numbered PNG frames on disk and a thinned, downscaled set of
 * preview images in memory. prepareVideo() awaits extractVideoFrames(), which runs FFmpeg through
 * the registered plugin runner and lists the files it wrote. Both derive the same previewStep()
 * from that list's length, so the frame rate stored by one fits the frames picked by the other. A
 * failed run or an undecodable preview frame ends the coroutine with a MediaError.
 */
#include "effect/prepare_video.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <algorithm>

#include "services/plugins.h"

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
  // Searched from the end, so the last non-blank log line becomes the message; the general text
  // below serves only when the log has none.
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

// Division rounded up, so the frames picked never exceed kMaxPreviewFrames: exactly that many
// files give step 1, one more gives step 2. An empty list still gives 1, which keeps the division
// by the step and the picking loop valid.
int previewStep(int count) {
  return std::max(1, (count + kMaxPreviewFrames - 1) / kMaxPreviewFrames);
}

namespace {
struct DecodedFrame {
  QImage image;
  QString error;
};

// Runs on a worker thread, so a MediaError is carried back as a value and thrown again by
// prepareVideo().
DecodedFrame decodePreviewFrame(const QString& path) {
  try {
    return {decodeVideoFrameNow(path), {}};
  } catch (const MediaError& e) {
    return {{}, e.message()};
  }
}
}  // namespace

QImage decodeVideoFrameNow(const QString& path) {
  QImage image = decodeImageFileNow(path);
  // Only shrinks: an image twice the maximum width and exactly the maximum height ends at full
  // width and half height.
  if (image.width() > kMaxPreviewWidth || image.height() > kMaxPreviewHeight) {
    image = image.scaled(kMaxPreviewWidth, kMaxPreviewHeight, Qt::KeepAspectRatio,
                         Qt::SmoothTransformation);
  }
  return image;
}

QCoro::Task<MediaResource> extractVideoFrames(MediaResource resource) {
  QTemporaryDir folder(QDir(QDir::tempPath()).filePath(QLatin1String(kVideoFolderPrefix) +
                                                       QStringLiteral("XXXXXX")));
  if (!folder.isValid())
    throw MediaError(QStringLiteral("无法创建临时文件夹：%1").arg(folder.errorString()));
  // The export reads the frame files again later; the folder stays.
  folder.setAutoRemove(false);
  const QString pattern = folder.filePath(QStringLiteral("frame_%05d.png"));

  QCoro::Task<void> extraction = runFfmpeg(frameExtractionArguments(resource.path, pattern));
  co_await std::move(extraction);

  QStringList paths;
  const QDir dir(folder.path());
  for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) {
    if (name.endsWith(QLatin1String(".png"))) paths << dir.filePath(name);
  }
  // The zero-padded numbers make text order equal time order: frame_00009 sorts before
  // frame_00010.
  std::sort(paths.begin(), paths.end());
  resource.framePaths = paths;
  resource.frames.clear();
  resource.sourceFps = kSourceFps;
  // Divided by the step so that the thinned preview plays for as long as the full set of frames.
  resource.fps = kSourceFps / previewStep(static_cast<int>(paths.size()));
  co_return resource;
}

QCoro::Task<MediaResource> prepareVideo(MediaResource resource) {
  QCoro::Task<MediaResource> extraction = extractVideoFrames(std::move(resource));
  resource = co_await std::move(extraction);
  const QStringList& paths = resource.framePaths;
  const int step = previewStep(static_cast<int>(paths.size()));
  QStringList picked;
  // With 7 paths and step 3 this picks indexes 0, 3 and 6.
  for (qsizetype i = 0; i < paths.size(); i += step) picked << paths.at(i);

  // Decoded in parallel; mapped() keeps the order of `picked`.
  QList<DecodedFrame> decoded;
  if (!picked.isEmpty()) {
    QFuture<DecodedFrame> future = QtConcurrent::mapped(picked, decodePreviewFrame);
    co_await future;
    decoded = future.results();
  }
  QList<QImage> frames;
  frames.reserve(decoded.size());
  for (const DecodedFrame& frame : decoded) {
    if (!frame.error.isEmpty()) throw MediaError(frame.error);
    frames << frame.image;
  }

  resource.frames = std::move(frames);
  co_return resource;
}

}  // namespace korvane
