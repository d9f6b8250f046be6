#include "core/effect/video_decoder.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFutureInterface>
#include <QMutex>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>
#include <atomic>
#include <deque>
#include <thread>

#include "core/effect/resources.h"
#include "core/effect/video_export.h"
#include "core/services/plugins.h"

namespace korvane {

QSize fitInside(QSize size, QSize box) {
  if (size.width() <= box.width() && size.height() <= box.height()) return size;
  return size.scaled(box, Qt::KeepAspectRatio);
}

QString ffmpegFailure(const FfmpegRun& run) {
  for (auto it = run.logs.crbegin(); it != run.logs.crend(); ++it) {
    const QString line = it->trimmed();
    if (!line.isEmpty()) return line;
  }
  return QStringLiteral("视频处理失败");
}

QStringList frameReaderArguments(const FrameReaderOptions& options) {
  constexpr qint64 kFps = qint64(kSourceFps);
  const bool preview = options.preview;
  QStringList args = {QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-v"),
                      QStringLiteral("error")};
  // Several clips play at once on few cores: one thread each wastes least.
  if (preview) args << QStringLiteral("-threads") << QStringLiteral("1");
  QString filter = QStringLiteral("fps=30");
  qint64 skip = options.first;
  // The grid frame `first` stands on, counted from the clip's timeline.
  const qint64 grid = options.first + options.origin;
  if (grid >= 2 * kFps) {
    // Seeking shifts the timeline by exactly the whole seconds skipped; the
    // fps filter then counts from there. Its first frames may differ from a
    // reader's that came from the start, so they are among the skipped.
    const qint64 seconds = grid / kFps - 1;
    args << QStringLiteral("-ss") << QString::number(seconds);
    filter = QStringLiteral("fps=30:start_time=0");
    skip = grid - seconds * kFps;
  }
  if (skip > 0) filter += QStringLiteral(",trim=start_frame=%1").arg(skip);
  if (!options.scaledSize.isEmpty())
    filter += QStringLiteral(",scale=%1:%2:flags=%3")
                  .arg(options.scaledSize.width())
                  .arg(options.scaledSize.height())
                  .arg(preview ? QStringLiteral("bilinear") : QStringLiteral("area"));
  // An absolute path cannot be mistaken for an option or a protocol.
  args << QStringLiteral("-i") << QFileInfo(options.path).absoluteFilePath();
  args << QStringLiteral("-an") << QStringLiteral("-sn") << QStringLiteral("-dn") << QStringLiteral("-vf") << filter
       << QStringLiteral("-vsync") << QStringLiteral("0");
  if (options.single) args << QStringLiteral("-frames:v") << QStringLiteral("1");
  // BGRA is QImage's RGB32 in memory on little-endian machines.
  args << QStringLiteral("-f") << QStringLiteral("rawvideo") << QStringLiteral("-pix_fmt") << QStringLiteral("bgra")
       << QStringLiteral("pipe:1");
  return args;
}

struct FrameReader::Shared {
  FrameReaderOptions options;
  std::unique_ptr<FfmpegSource> source;
  std::function<void()> changed;
  std::thread thread;

  mutable QMutex mutex;
  QWaitCondition room;
  std::deque<QImage> frames;  // frames.front() is frame `oldest`
  qint64 oldest = 0;
  qint64 next = 0;
  bool ended = false;
  bool stopped = false;
  QString failure;
  std::optional<qint64> waitFor;
  QFutureInterface<void> waiter;

  // Called with the mutex held.
  void wake() {
    if (waitFor && (ended || *waitFor < next)) {
      waitFor.reset();
      waiter.reportFinished();
    }
  }
  void end(const QString& reason) {
    {
      const QMutexLocker lock(&mutex);
      ended = true;
      if (!stopped) failure = reason;
      wake();
    }
    if (changed) changed();
  }

  void run() {
    const bool scaled = !options.scaledSize.isEmpty();
    const QSize size = scaled ? options.scaledSize : options.decodedSize;
    // FFmpeg converts to BGRA fastest; it is also what painting takes directly.
    const QImage::Format format = QImage::Format_RGB32;
    const qsizetype rowBytes = qsizetype(size.width()) * 4;
    for (;;) {
      {
        QMutexLocker lock(&mutex);
        while (!stopped && qsizetype(frames.size()) >= std::max(1, options.ahead)) room.wait(&mutex);
        if (stopped) break;
      }
      QImage image(size, format);
      if (image.isNull()) {
        source->cancel();
        end(QStringLiteral("内存不足，无法解码 %1×%2 的视频帧").arg(size.width()).arg(size.height()));
        return;
      }
      bool whole = true;
      if (image.bytesPerLine() == rowBytes) {
        whole = source->read(reinterpret_cast<char*>(image.bits()), rowBytes * size.height()) ==
                rowBytes * size.height();
      } else {
        for (int y = 0; y < size.height() && whole; ++y)
          whole = source->read(reinterpret_cast<char*>(image.scanLine(y)), rowBytes) == rowBytes;
      }
      if (!whole) {
        const FfmpegRun run = source->result();
        end(run.returnCode == 0 ? QString() : ffmpegFailure(run));
        return;
      }
      if (!scaled && (size.width() > kMaxVideoFrameWidth || size.height() > kMaxVideoFrameHeight)) {
        // As a frame file was: Qt's smooth scaling, so exports keep their pixels.
        image = image.scaled(kMaxVideoFrameWidth, kMaxVideoFrameHeight, Qt::KeepAspectRatio,
                             Qt::SmoothTransformation);
      }
      {
        const QMutexLocker lock(&mutex);
        frames.push_back(std::move(image));
        ++next;
        wake();
      }
      if (changed) changed();
    }
    end(QString());
  }
};

FrameReader::FrameReader(FrameReaderOptions options, std::shared_ptr<FfmpegCancel> cancel,
                         std::function<void()> changed)
    : shared_(std::make_shared<Shared>()) {
  Shared& s = *shared_;
  s.options = std::move(options);
  s.oldest = s.next = s.options.first;
  s.changed = std::move(changed);
  const auto runner = plugins::ffmpegRunner();
  if (!runner) {
    s.ended = true;
    s.failure = QStringLiteral("视频处理失败：没有可用的 FFmpeg");
    return;
  }
  s.source = runner->read(frameReaderArguments(s.options), std::move(cancel));
  s.thread = std::thread([shared = shared_] { shared->run(); });
}

void FrameReader::stop() {
  {
    const QMutexLocker lock(&shared_->mutex);
    shared_->stopped = true;
    shared_->room.wakeAll();
  }
  if (shared_->source) shared_->source->cancel();
}

FrameReader::~FrameReader() {
  {
    const QMutexLocker lock(&shared_->mutex);
    shared_->stopped = true;
    shared_->room.wakeAll();
    // Whoever waits for a frame learns that none comes.
    shared_->ended = shared_->ended || !shared_->thread.joinable();
    if (shared_->waitFor) {
      shared_->waitFor.reset();
      shared_->waiter.reportFinished();
    }
  }
  if (shared_->source) shared_->source->cancel();
  if (!shared_->thread.joinable()) return;
  if (shared_->thread.get_id() == std::this_thread::get_id()) {
    // The last copy of a clip let go from its own reading thread.
    shared_->thread.detach();
    return;
  }
  shared_->thread.join();
  shared_->source.reset();
}

qint64 FrameReader::first() const { return shared_->options.first; }

qint64 FrameReader::next() const {
  const QMutexLocker lock(&shared_->mutex);
  return shared_->next;
}

std::optional<QImage> FrameReader::frame(qint64 index) const {
  const QMutexLocker lock(&shared_->mutex);
  const qint64 at = index - shared_->oldest;
  if (at < 0 || at >= qint64(shared_->frames.size())) return std::nullopt;
  return shared_->frames[size_t(at)];
}

void FrameReader::dropBefore(qint64 index) {
  const QMutexLocker lock(&shared_->mutex);
  bool dropped = false;
  while (!shared_->frames.empty() && shared_->oldest < index) {
    shared_->frames.pop_front();
    ++shared_->oldest;
    dropped = true;
  }
  if (shared_->frames.empty() && shared_->oldest < index) shared_->oldest = std::min(index, shared_->next);
  if (dropped) shared_->room.wakeAll();
}

bool FrameReader::ended() const {
  const QMutexLocker lock(&shared_->mutex);
  return shared_->ended;
}

QString FrameReader::failure() const {
  const QMutexLocker lock(&shared_->mutex);
  return shared_->failure;
}

QFuture<void> FrameReader::whenReady(qint64 index) {
  const QMutexLocker lock(&shared_->mutex);
  if (shared_->waitFor) {
    shared_->waitFor.reset();
    shared_->waiter.reportFinished();
  }
  QFutureInterface<void> waiter;
  waiter.reportStarted();
  if (shared_->ended || index < shared_->next) {
    waiter.reportFinished();
    return waiter.future();
  }
  shared_->waiter = waiter;
  shared_->waitFor = index;
  return waiter.future();
}

// ------------------------------------------------------------------ VideoClip

namespace {

// A preview reader let go of ends on a thread of its own: joining its reading
// thread waits until that thread is scheduled, which on a busy machine takes
// longer than the UI may stop. Its FFmpeg is stopped at once either way.
void releaseElsewhere(std::unique_ptr<FrameReader> reader) {
  if (!reader) return;
  reader->stop();
  static QThreadPool pool;
  pool.start([shared = std::shared_ptr<FrameReader>(std::move(reader))]() mutable { shared.reset(); });
}

}  // namespace

struct VideoClip::Preview {
  QMutex mutex;
  std::unique_ptr<FrameReader> reader;
  const void* readerToken = nullptr;
  std::shared_ptr<int> token;
  qint64 shownIndex = -1;
  QImage shown;
  qint64 waitingFor = -1;
  qint64 scheduled = -1;
  bool counting = false;  // reading to the end only to learn the length
  std::atomic<qint64> count{-1};
  std::atomic<int> starts{0};

  // Frame `index` is held or will arrive soon from the running reader.
  bool covers(qint64 index) const {
    if (!reader) return false;
    const qint64 next = reader->next();
    if (reader->ended() && index >= next) return false;
    return index >= reader->first() && index <= next + kPreviewCatchUp &&
           (index >= next || reader->frame(index).has_value());
  }
};

VideoClip::VideoClip(QString path, QSize decodedSize, qint64 estimatedFrames, qint64 origin)
    : path_(std::move(path)),
      decodedSize_(decodedSize),
      estimate_(estimatedFrames),
      origin_(origin),
      notifier_(new ClipNotifier),
      preview_(std::make_unique<Preview>()) {
  // Readers start, and news of frames arrives, on the application's thread,
  // wherever the clip was made (a loader may resume on a worker).
  if (const QCoreApplication* app = QCoreApplication::instance()) notifier_->moveToThread(app->thread());
}

VideoClip::~VideoClip() {
  std::unique_ptr<FrameReader> reader;
  {
    const QMutexLocker lock(&preview_->mutex);
    reader = std::move(preview_->reader);
  }
  releaseElsewhere(std::move(reader));
  if (notifier_->thread() == QThread::currentThread()) {
    delete notifier_;
  } else {
    notifier_->deleteLater();
  }
}

QSize VideoClip::frameSize() const {
  return fitInside(decodedSize_, QSize(kMaxVideoFrameWidth, kMaxVideoFrameHeight));
}

QSize VideoClip::previewSize() const {
  return fitInside(decodedSize_, QSize(kPreviewFrameWidth, kPreviewFrameHeight));
}

qint64 VideoClip::frameCount() const { return preview_->count.load(); }

void VideoClip::learnFrameCount(qint64 count) {
  if (count >= 0) preview_->count.store(count);
}

qint64 VideoClip::loopLength() const {
  const qint64 known = frameCount();
  if (known >= 0) return known;
  return estimate_ > 0 ? estimate_ : -1;
}

int VideoClip::previewStarts() const { return preview_->starts.load(); }

QImage VideoClip::previewFrame(double time) {
  if (decodedSize_.isEmpty()) return {};
  const qint64 loop = loopLength();
  if (loop == 0) return {};
  const qint64 n = fullRateFrameNumber(time);
  const qint64 index = loop > 0 ? ((n % loop) + loop) % loop : std::max<qint64>(n, 0);
  Preview& p = *preview_;
  const QMutexLocker lock(&p.mutex);
  if (index == p.shownIndex && !p.shown.isNull()) {
    p.waitingFor = -1;
    return p.shown;
  }
  p.waitingFor = index;
  if (p.counting) return p.shown;
  if (p.covers(index)) {
    if (auto frame = p.reader->frame(index)) {
      p.reader->dropBefore(index);
      p.shown = *frame;
      p.shownIndex = index;
      p.waitingFor = -1;
      return p.shown;
    }
    // Behind the clock (just started, or the machine is busy): the newest
    // frame decoded so far rather than none, until the reader catches up.
    const qint64 latest = p.reader->next() - 1;
    if (latest >= p.reader->first() && latest < index && latest != p.shownIndex) {
      if (auto frame = p.reader->frame(latest)) {
        p.reader->dropBefore(latest);
        p.shown = *frame;
        p.shownIndex = latest;
      }
    }
    return p.shown;
  }
  schedule(index);
  return p.shown;
}

// With the preview's mutex held.
void VideoClip::schedule(qint64 index) {
  Preview& p = *preview_;
  if (p.scheduled == index) return;
  p.scheduled = index;
  const std::weak_ptr<VideoClip> weak = weak_from_this();
  QMetaObject::invokeMethod(
      notifier_,
      [weak, index] {
        if (const auto clip = weak.lock()) clip->restartPreview(index);
      },
      Qt::QueuedConnection);
}

void VideoClip::restartPreview(qint64 index) {
  Preview& p = *preview_;
  std::unique_ptr<FrameReader> old;
  {
    const QMutexLocker lock(&p.mutex);
    if (p.scheduled == index) p.scheduled = -1;
    if (p.covers(index)) return;
    old = std::move(p.reader);
    p.readerToken = nullptr;
  }
  releaseElsewhere(std::move(old));  // outside the lock: its thread may be reporting in
  FrameReaderOptions options;
  options.path = path_;
  // A clip not shown yet starts from its first frame when the clock is not
  // far in: that frame is there at once, and the reader catches up.
  bool fresh;
  {
    const QMutexLocker lock(&p.mutex);
    fresh = p.shown.isNull();
  }
  options.first = fresh && index <= kPreviewCatchUp ? 0 : index;
  options.origin = origin_;
  options.decodedSize = decodedSize_;
  options.scaledSize = previewSize();
  options.preview = true;
  options.ahead = kPreviewReadAhead;
  auto token = std::make_shared<int>(0);
  const void* id = token.get();
  const std::weak_ptr<VideoClip> weak = weak_from_this();
  ++p.starts;
  // Under the lock: its first report waits until the reader is in place.
  const QMutexLocker lock(&p.mutex);
  p.token = std::move(token);
  p.readerToken = id;
  p.reader = std::make_unique<FrameReader>(options, nullptr, [weak, id] {
    if (const auto clip = weak.lock()) clip->previewChanged(id);
  });
}

// On the reading thread.
void VideoClip::previewChanged(const void* reader) {
  Preview& p = *preview_;
  const QMutexLocker lock(&p.mutex);
  if (reader != p.readerToken || !p.reader) return;
  const bool ended = p.reader->ended();
  if (ended && p.reader->failure().isEmpty()) {
    const qint64 first = p.reader->first(), next = p.reader->next();
    if (first == 0 || next > first) {
      learnFrameCount(next);
    } else if (p.waitingFor >= 0) {
      // Started past the end of a clip whose length was a guess: count it.
      p.counting = true;
      schedule(0);
      return;
    }
  }
  if (p.counting) {
    if (!ended) {
      p.reader->dropBefore(p.reader->next());
      return;
    }
    p.counting = false;
  }
  if (p.waitingFor < 0) return;
  if (p.reader->frame(p.waitingFor)) {
    ClipNotifier* notifier = notifier_;
    QMetaObject::invokeMethod(notifier, [notifier] { emit notifier->frameArrived(); }, Qt::QueuedConnection);
  } else if (ended) {
    const qint64 count = frameCount();
    if (count > 0) schedule(p.waitingFor % count);
  }
}

}  // namespace korvane
