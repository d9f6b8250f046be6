#include "core/effect/video_export.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPainter>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtConcurrent>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <optional>

#include "core/effect/prepare_video.h"
#include "core/effect/render.h"
#include "core/effect/video_decoder.h"
#include "core/services/plugins.h"

namespace korvane {

namespace {

const QString kCancelled = QStringLiteral("已取消视频导出");

// The readers of the clips an export shows, by resource id. Used on the
// export's own thread.
struct ClipFeed {
  std::shared_ptr<VideoClip> clip;
  std::unique_ptr<FrameReader> reader;
  QSize scaled;  // what FFmpeg scales the clip to; empty: its own size
};
using ClipFeeds = std::map<int, ClipFeed>;

// Frames an export reader decodes ahead of the one being rendered.
constexpr int kExportReadAhead = 6;

// The full-rate frame of `clip` at `time`; a null image for a clip without
// frames. Reads on from the running reader, and starts another only where
// the clip loops or the time jumps. Throws MediaError.
QCoro::Task<QImage> clipFrame(ClipFeed& feed, double time, bool single, std::shared_ptr<FfmpegCancel> cancel) {
  const std::shared_ptr<VideoClip> clip = feed.clip;
  bool fromStart = false;  // reading from frame 0 only to learn the length
  for (int attempt = 0; attempt < 6; ++attempt) {
    const qint64 count = clip->frameCount();
    if (count == 0 || clip->decodedSize().isEmpty()) co_return QImage();
    const qint64 n = fullRateFrameNumber(time);
    const qint64 index = count > 0 ? ((n % count) + count) % count : std::max<qint64>(n, 0);
    // Far past the announced end: learn the real length first, as a seek
    // there finds nothing (or a time FFmpeg refuses).
    const qint64 announced = clip->loopLength();
    if (count < 0 && !feed.reader && announced > 0 && index >= announced + qint64(kSourceFps)) fromStart = true;
    FrameReader* reader = feed.reader.get();
    if (reader && !fromStart) {
      reader->dropBefore(index);
      if (auto frame = reader->frame(index)) co_return *frame;
    }
    if (reader && reader->ended()) {
      if (cancel && cancel->cancelled()) throw MediaError(kCancelled);
      if (const QString failure = reader->failure(); !failure.isEmpty()) throw MediaError(failure);
      // At the clip's end: its length is known now, unless the reader
      // started past it.
      const qint64 first = reader->first(), next = reader->next();
      fromStart = !(first == 0 || next > first);
      if (!fromStart) clip->learnFrameCount(next);
      feed.reader.reset();
      if (!fromStart) continue;
    }
    // A frame not held and not to come: a jump (a scene edited under a
    // running export, or a still) starts another reader.
    if (!feed.reader || fromStart || index < feed.reader->first() || index < feed.reader->next()) {
      FrameReaderOptions options;
      options.path = clip->path();
      options.first = fromStart ? 0 : index;
      options.origin = clip->origin();
      options.decodedSize = clip->decodedSize();
      options.scaledSize = feed.scaled;
      options.ahead = single ? 1 : kExportReadAhead;
      options.single = single && !fromStart;
      feed.reader.reset();
      feed.reader = std::make_unique<FrameReader>(options, cancel);
    }
    reader = feed.reader.get();
    if (fromStart) {
      // Frames are not kept on the way: only the end matters.
      while (!reader->ended()) {
        // The frame waited for is the one the drop makes room for: asking
        // for a later one could wait on a reader that has no room.
        const qint64 want = reader->next();
        reader->dropBefore(want);
        QFuture<void> ahead = reader->whenReady(want);
        co_await ahead;
      }
      continue;
    }
    QFuture<void> ready = reader->whenReady(index);
    co_await ready;
  }
  throw MediaError(QStringLiteral("视频处理失败：无法读取 %1 的帧").arg(QFileInfo(clip->path()).fileName()));
}

// `resources` with every clip that a screen of `scene` shows replaced by a
// picture of its full-rate frame at `time`. Throws MediaError.
QCoro::Task<MediaMap> withFullRateFrames(const Scene& scene, const MediaMap& resources, double time, QSize size,
                                         ClipFeeds& feeds,
                                         bool single, std::shared_ptr<FfmpegCancel> cancel) {
  MediaMap map = resources;
  QList<int> shown;
  for (const ScreenConfig& screen : scene.screens) {
    if (screen.contentType != QLatin1String("video") || !screen.mediaId) continue;
    const int id = *screen.mediaId;
    if (shown.contains(id)) continue;
    const auto it = resources.constFind(id);
    if (it == resources.constEnd() || !it->clip) continue;
    shown << id;
    const MediaResource& video = *it;
    // Decoded no larger than it is drawn: less to decode, convert and pass on.
    const QSize drawn = clipDrawSize(scene, id, video.clip->decodedSize(), size);
    const QSize full = video.clip->frameSize();
    const QSize scaled =
        drawn.isEmpty() || (drawn.width() >= full.width() && drawn.height() >= full.height()) ? QSize() : drawn;
    ClipFeed& feed = feeds[id];
    if (feed.clip != video.clip || feed.scaled != scaled) feed = ClipFeed{video.clip, nullptr, scaled};
    QCoro::Task<QImage> reading = clipFrame(feed, time, single, cancel);
    const QImage frame = co_await std::move(reading);
    MediaResource still(video.id, QStringLiteral("image"), video.name, video.path);
    still.image = frame;
    map.insert(id, still);
  }
  // Clips no screen shows any more are let go.
  std::erase_if(feeds, [&shown](const auto& feed) { return !shown.contains(feed.first); });
  co_return map;
}

// What the worker keeps from one frame to the next.
struct FrameWorker {
  RenderContext context;
};

struct RenderedFrame {
  QByteArray bytes;  // W × H raw frame, 4 bytes per pixel
  QString error;
};

RenderedFrame renderFrame(FrameWorker& worker, const Scene& scene, const MediaMap& resources, double time,
                          QSize size, QByteArray buffer) {
  RenderedFrame out;
  try {
    const MediaMap& map = resources;
    const qsizetype bytes = qsizetype(size.width()) * size.height() * 4;
    // A buffer that FFmpeg's queue still holds is not written into.
    if (buffer.size() != bytes || !buffer.isDetached()) buffer = QByteArray(bytes, Qt::Uninitialized);
    if (buffer.size() != bytes) throw MediaError(QStringLiteral("内存不足，无法渲染 %1×%2 的画面")
                                                     .arg(size.width())
                                                     .arg(size.height()));
    // The frame is painted straight into the bytes that go to FFmpeg.
    QImage frame(reinterpret_cast<uchar*>(buffer.data()), size.width(), size.height(), size.width() * 4,
                 QImage::Format_RGB32);
    QPainter painter(&frame);
    // Only a translucent canvas colour shows what lies under it: black.
    if (qAlpha(scene.backgroundColor) != 255) painter.fillRect(frame.rect(), Qt::black);
    renderScene(painter, scene, map, time, size.height(), size.width(), &worker.context);
    painter.end();
    out.bytes = std::move(buffer);
  } catch (const MediaError& e) {
    out.error = e.message();
  }
  return out;
}

QString lastLogLine(const FfmpegRun& run) { return ffmpegFailure(run); }

}  // namespace

QSize videoExportSize(const Scene& scene, int longSide) {
  const double longer = std::max(scene.canvasW, scene.canvasH);
  const double s = longSide != 0 ? longSide / longer : 1.0;
  auto side = [s](double v) {
    const double r = std::round(v * s);  // halves away from zero
    if (!(r >= 0)) return 0;             // also not a number
    if (r > 1e6) return 1000000;
    const int n = static_cast<int>(r);
    return n - n % 2;
  };
  return {side(scene.canvasW), side(scene.canvasH)};
}

QStringList videoEncoderArguments(QSize size, const QString& format, const QString& output) {
  // QImage's RGB32 pixels are 0xffRRGGBB words: B, G, R, A in memory on
  // little-endian machines.
  const QString pixels = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? QStringLiteral("bgra")
                                                                      : QStringLiteral("argb");
  QStringList args = {QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-y"),
                      QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), pixels,
                      QStringLiteral("-s"), QStringLiteral("%1x%2").arg(size.width()).arg(size.height()),
                      QStringLiteral("-framerate"), QString::number(kExportFps), QStringLiteral("-i"),
                      QStringLiteral("-")};
  if (format == QLatin1String("mp4")) {
    args << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset")
         << QStringLiteral("veryfast") << QStringLiteral("-crf") << QStringLiteral("18")
         << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p");
  } else {
    // libvpx's defaults encode VP8 at a few frames per second. Its threads
    // wait for each other by spinning: with more of them than idle cores
    // (one renders the frames) the encoder stalls, 5 times slower on two
    // cores than with one thread. So at most half of the other cores.
    const int threads = std::clamp((QThread::idealThreadCount() - 1) / 2, 1, 8);
    args << QStringLiteral("-c:v") << QStringLiteral("libvpx") << QStringLiteral("-b:v") << QStringLiteral("8M")
         << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p") << QStringLiteral("-deadline")
         << QStringLiteral("realtime") << QStringLiteral("-cpu-used") << QStringLiteral("8")
         << QStringLiteral("-threads") << QString::number(threads);
  }
  args << QStringLiteral("-an") << QStringLiteral("-r") << QString::number(kExportFps) << output;
  return args;
}

qint64 fullRateFrameNumber(double time) {
  // The small margin keeps i / 30 × 30 from landing just below i.
  const double t = std::floor(time * kSourceFps + 1e-6);
  return std::isfinite(t) ? static_cast<qint64>(std::clamp(t, -9e15, 9e15)) : 0;
}

int fullRateFrameIndex(double time, qsizetype count) {
  if (count <= 0) return 0;
  const qint64 n = fullRateFrameNumber(time);
  return static_cast<int>(((n % count) + count) % count);
}

QCoro::Task<VideoExportResult> exportVideo(std::function<bool()> isCancelled,
                                           std::function<void(double)> onProgress, MediaMap resources,
                                           Scene scene, ExportSettings settings,
                                           std::shared_ptr<FfmpegCancel> cancel) {
  return exportVideo(std::move(isCancelled), std::move(onProgress),
                     [view = ExportView{std::move(scene), std::move(resources)}] { return view; },
                     std::move(settings), std::move(cancel));
}

QCoro::Task<VideoExportResult> exportVideo(std::function<bool()> isCancelled,
                                           std::function<void(double)> onProgress,
                                           std::function<ExportView()> view, ExportSettings settings,
                                           std::shared_ptr<FfmpegCancel> cancel) {
  const QSize size = videoExportSize(view().scene, settings.longSide);
  const int w = size.width(), h = size.height();
  if (w < 2 || h < 2 || w > kMaxVideoSide || h > kMaxVideoSide)
    throw MediaError(QStringLiteral("导出尺寸无效。"));
  const bool mp4 = settings.format == QLatin1String("mp4");
  if (mp4 && qint64((w + 15) / 16) * ((h + 15) / 16) > kMaxMp4Macroblocks)
    throw MediaError(QStringLiteral("MP4 画面过大，请将导出分辨率设为长边 2560 或更小。"));
  const auto runner = plugins::ffmpegRunner();
  if (!runner) throw MediaError(QStringLiteral("视频处理失败：没有可用的 FFmpeg"));

  if (!cancel) cancel = std::make_shared<FfmpegCancel>();
  auto cancelled = [&] { return (isCancelled && isCancelled()) || cancel->cancelled(); };

  // Declared before the stream: FFmpeg is stopped before its folder goes.
  const std::shared_ptr<TemporaryFolder> folder = TemporaryFolder::create(QLatin1String(kExportFolderPrefix));
  const QString output = folder->filePath(mp4 ? QStringLiteral("out.mp4") : QStringLiteral("out.webm"));
  const int total = std::max(0, settings.seconds) * kExportFps;

  // Awaited tasks and futures are named: g++ 12 destroys temporaries of a
  // co_await twice.
  QCoro::Task<std::unique_ptr<FfmpegStream>> starting =
      runner->start(videoEncoderArguments(size, settings.format, output), cancel);
  std::unique_ptr<FfmpegStream> stream = co_await std::move(starting);
  if (!stream) throw MediaError(QStringLiteral("视频处理失败"));

  // Shared with the worker task, which may still run when this one ends.
  const auto worker = std::make_shared<FrameWorker>();
  // Frame buffers that went to FFmpeg, oldest first; one is reused once a
  // newer one has been written after it, so it has left the queue.
  std::deque<QByteArray> spare;
  auto dispatch = [&](int i, ExportView frameView) {
    QByteArray buffer;
    if (spare.size() >= 2) {
      buffer = std::move(spare.front());
      spare.pop_front();
    }
    const double t = double(i) / kExportFps;
    return QtConcurrent::run([worker, frameView = std::move(frameView), t, size, buffer = std::move(buffer)]() mutable {
      return renderFrame(*worker, frameView.scene, frameView.media, t, size, std::move(buffer));
    });
  };

  // Why writing failed: the user's cancel, else FFmpeg's own account.
  auto streamFailure = [&](const FfmpegRun& run) {
    return cancelled() ? kCancelled : lastLogLine(run);
  };

  // Declared after the stream: the clips' readers stop before the encoder.
  ClipFeeds feeds;
  // The frame's view with its clips' full-rate frames in place.
  auto prepare = [&](int i) -> QCoro::Task<ExportView> {
    ExportView current = view();
    // Flat text on a warped outline needs its text area before drawing.
    QCoro::Task<void> areas = ensureTextAreas(current.scene);
    co_await std::move(areas);
    QCoro::Task<MediaMap> feeding =
        withFullRateFrames(current.scene, current.media, double(i) / kExportFps, size, feeds, false, cancel);
    current.media = co_await std::move(feeding);
    co_return current;
  };

  std::optional<QFuture<RenderedFrame>> pending;
  for (int i = 0; i < total; ++i) {
    if (cancelled()) throw MediaError(kCancelled);
    if (!pending) {
      QCoro::Task<ExportView> preparing = prepare(i);
      ExportView current = co_await std::move(preparing);
      pending = dispatch(i, std::move(current));
    }
    QFuture<RenderedFrame> rendering = *pending;
    pending.reset();
    RenderedFrame frame = co_await rendering;
    rendering = QFuture<RenderedFrame>();  // its copy of the bytes would keep the buffer shared
    if (!frame.error.isEmpty()) throw MediaError(frame.error);
    // The next frame renders while this one is written.
    if (i + 1 < total && !cancelled()) {
      QCoro::Task<ExportView> preparing = prepare(i + 1);
      ExportView next = co_await std::move(preparing);
      pending = dispatch(i + 1, std::move(next));
    }
    QCoro::Task<bool> writing = stream->write(frame.bytes);
    if (!co_await std::move(writing)) {
      // FFmpeg stopped reading: it has ended or is ending with its reason.
      QCoro::Task<FfmpegRun> ending = stream->finish();
      const FfmpegRun run = co_await std::move(ending);
      throw MediaError(streamFailure(run));
    }
    spare.push_back(std::move(frame.bytes));
    if (onProgress) onProgress(double(i + 1) / total);
  }
  if (cancelled()) throw MediaError(kCancelled);
  spare.clear();
  feeds.clear();

  QCoro::Task<FfmpegRun> ending = stream->finish();
  const FfmpegRun run = co_await std::move(ending);
  if (run.returnCode != 0) throw MediaError(lastLogLine(run));

  stream.reset();
  if (!QFileInfo(output).isFile()) throw MediaError(QStringLiteral("视频处理失败：FFmpeg 没有写出文件"));
  co_return VideoExportResult{output, folder};
}

QCoro::Task<QByteArray> exportScenePng(Scene scene, MediaMap resources, double time, int longSide) {
  QCoro::Task<void> areas = ensureTextAreas(scene);
  co_await std::move(areas);
  // One frame decoded for each clip shown, and no more.
  ClipFeeds feeds;
  QCoro::Task<MediaMap> feeding = withFullRateFrames(scene, resources, time, sceneExportSize(scene, longSide), feeds, true, {});
  MediaMap map = co_await std::move(feeding);
  feeds.clear();
  struct Still {
    QByteArray png;
    QString error;
  };
  QFuture<Still> future = QtConcurrent::run([scene = std::move(scene), map = std::move(map), time,
                                             longSide]() -> Still {
    try {
      return {scenePngBytes(scene, map, time, longSide), {}};
    } catch (const MediaError& e) {
      return {{}, e.message()};
    }
  });
  const Still still = co_await future;
  if (!still.error.isEmpty()) throw MediaError(still.error);
  co_return still.png;
}

}  // namespace korvane
