// Exports and previews that show clips, against FFmpeg alone, in one run
// (runs interleaved, so other load on the machine hits both alike; medians).
//  - floor, 1 clip: 15 s 1080p MP4 of a photo and 8 curved screens, one
//    showing a 10 s 1080p clip, against FFmpeg decoding that clip plus
//    encoding the same raw frames with the same arguments, back to back;
//    the seconds until the first frame is encoded; the same as WebM;
//  - floor, 4 clips: the same scene with 4 screens each showing a clip;
//  - the peer: 4 flat corner-pinned screens of the clip on the photo, against
//    an FFmpeg-only filter graph (perspective per screen, overlay on the
//    photo) with the same encoder arguments; crops of one frame of both are
//    saved and their edge widths compared;
//  - temporary disk of an export beyond its output;
//  - editor: first preview frame of a 30 s clip picked while 4 clips play,
//    preview frames per second meanwhile and with the 4 clips alone, the
//    longest stall of the thread that drives them, resident memory per clip.
//   bench_video_floor [--runs N] [--seconds S] [--keep DIR] [--only exports|editor]
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "bench_common.h"
#include "bench_scene.h"
#include "core/effect/prepare_video.h"
#include "core/effect/preview_renderer.h"
#include "core/effect/video_decoder.h"
#include "core/effect/video_export.h"
#include "core/services/ffmpeg_runner.h"
#include "core/services/plugins.h"
#include "core/task_wait.h"

using namespace korvane;
using korvane::bench::median;

namespace {

constexpr int kPhotoId = 100;
const QSize kSize(1920, 1080);

bool ffmpeg(const QStringList& args) {
  return QProcess::execute(QStringLiteral("ffmpeg"),
                           QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} + args) == 0;
}

double seconds(const QElapsedTimer& t) { return t.nsecsElapsed() / 1e9; }

double residentMb() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
  }
  return 0;
}

// Takes the export's raw frames into a file instead of encoding them; clips
// are decoded for real.
class CapturingRunner : public FfmpegRunner {
 public:
  explicit CapturingRunner(QString rawPath) : rawPath_(std::move(rawPath)) {}
  QCoro::Task<FfmpegRun> execute(QStringList arguments, std::shared_ptr<FfmpegCancel> cancel = {}) override {
    return real_.execute(std::move(arguments), std::move(cancel));
  }
  QCoro::Task<std::unique_ptr<FfmpegStream>> start(QStringList arguments, std::shared_ptr<FfmpegCancel> = {}) override {
    auto stream = std::make_unique<Stream>(rawPath_, arguments.last());
    co_return std::unique_ptr<FfmpegStream>(std::move(stream));
  }
  std::unique_ptr<FfmpegSource> read(QStringList arguments, std::shared_ptr<FfmpegCancel> cancel = {}) override {
    return real_.read(std::move(arguments), std::move(cancel));
  }
  void cancelAll() override { real_.cancelAll(); }

 private:
  class Stream : public FfmpegStream {
   public:
    Stream(const QString& raw, QString output) : file_(raw), output_(std::move(output)) {
      file_.open(QIODevice::WriteOnly | QIODevice::Truncate);
    }
    QCoro::Task<bool> write(QByteArray bytes) override { co_return file_.write(bytes) == bytes.size(); }
    QCoro::Task<FfmpegRun> finish() override {
      file_.close();
      QFile out(output_);
      out.open(QIODevice::WriteOnly);
      co_return FfmpegRun{0, {}};
    }
    void cancel() override {}

   private:
    QFile file_;
    QString output_;
  };
  QString rawPath_;
  ProcessFfmpegRunner real_;
};

// FFmpeg alone on the raw frames of `raw`, piped in one frame per write as
// the export writes them. Seconds; 0 when it failed.
double encodeRaw(const QString& raw, const QStringList& arguments) {
  QFile file(raw);
  if (!file.open(QIODevice::ReadOnly)) return 0;
  ProcessFfmpegRunner runner;
  const qint64 frameBytes = qint64(kSize.width()) * kSize.height() * 4;
  QElapsedTimer clock;
  clock.start();
  auto run = [&]() -> QCoro::Task<int> {
    QCoro::Task<std::unique_ptr<FfmpegStream>> starting = runner.start(arguments);
    std::unique_ptr<FfmpegStream> stream = co_await std::move(starting);
    while (!file.atEnd()) {
      QCoro::Task<bool> writing = stream->write(file.read(frameBytes));
      if (!co_await std::move(writing)) break;
    }
    QCoro::Task<FfmpegRun> ending = stream->finish();
    const FfmpegRun result = co_await std::move(ending);
    co_return result.returnCode;
  };
  return waitForTask(run()) == 0 ? seconds(clock) : 0;
}

// FFmpeg decoding `clip` as an export's reader does, to nowhere. Seconds.
double decodeAlone(const QString& clip) {
  QElapsedTimer clock;
  clock.start();
  const bool ok = ffmpeg({QStringLiteral("-i"), clip, QStringLiteral("-an"), QStringLiteral("-vf"),
                          QStringLiteral("fps=30"), QStringLiteral("-vsync"), QStringLiteral("0"), QStringLiteral("-f"),
                          QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("bgra"),
                          QStringLiteral("/dev/null")});
  return ok ? seconds(clock) : 0;
}

struct Timed {
  double seconds = 0;
  double firstFrame = 0;  // until the first frame went to the encoder
};

Timed timedExport(const Scene& scene, const MediaMap& media, int secs, const QString& format,
                  const QString* tmpWatch = nullptr, qint64* extraBytes = nullptr) {
  ExportSettings settings;
  settings.longSide = 1920;
  settings.seconds = secs;
  settings.format = format;
  Timed t;
  QElapsedTimer clock;
  clock.start();
  // Whatever lies in the temporary folder besides the output, sampled.
  QTimer watch;
  if (tmpWatch && extraBytes) {
    QObject::connect(&watch, &QTimer::timeout, [&] {
      qint64 bytes = 0;
      QDirIterator it(*tmpWatch, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
      while (it.hasNext()) {
        const QFileInfo info(it.nextFileInfo());
        if (!info.fileName().startsWith(QLatin1String("out."))) bytes += info.size();
      }
      *extraBytes = std::max(*extraBytes, bytes);
    });
    watch.start(50);
  }
  try {
    const VideoExportResult result = waitForTask(exportVideo(
        {}, [&](double) {
          if (t.firstFrame == 0) t.firstFrame = seconds(clock);
        },
        media, scene, settings));
    t.seconds = seconds(clock);
  } catch (const MediaError& e) {
    std::printf("  export failed: %s\n", qPrintable(e.message()));
  }
  return t;
}

MediaResource loadClip(int id, const QString& path) {
  return waitForTask(prepareVideo(MediaResource(id, QStringLiteral("video"), QFileInfo(path).fileName(), path)));
}

// Corner-pinned flat screens: where each corner lands on the canvas.
struct Pinned {
  QRectF box;
  std::array<QPointF, 4> offsets;  // fractions of the box, clockwise from top-left
  QPointF corner(int k) const {
    static const QPointF base[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    return {box.x() + (base[k].x() + offsets[k].x()) * box.width(),
            box.y() + (base[k].y() + offsets[k].y()) * box.height()};
  }
};

QList<Pinned> peerScreens() {
  return {
      {QRectF(80, 90, 800, 420), {QPointF(0.02, 0.05), QPointF(-0.03, -0.02), QPointF(0.01, 0.03), QPointF(0.04, -0.04)}},
      {QRectF(1010, 70, 820, 440), {QPointF(0.05, -0.03), QPointF(0, 0.06), QPointF(-0.04, -0.02), QPointF(0.02, 0.01)}},
      {QRectF(110, 590, 780, 400), {QPointF(-0.02, 0.02), QPointF(0.03, 0.05), QPointF(0.02, -0.05), QPointF(-0.01, 0)}},
      {QRectF(1000, 600, 840, 410), {QPointF(0.04, 0.04), QPointF(-0.02, 0), QPointF(0, -0.03), QPointF(0.05, 0.02)}},
  };
}

Scene peerScene(int clipId) {
  Scene scene;
  scene.screens.clear();
  scene.backgroundId = kPhotoId;
  const QList<Pinned> pins = peerScreens();
  for (qsizetype i = 0; i < pins.size(); ++i) {
    ScreenConfig s = ScreenConfig::create(int(i) + 1);
    s.x = pins[i].box.x();
    s.y = pins[i].box.y();
    s.sw = pins[i].box.width();
    s.sh = pins[i].box.height();
    s.shape = QStringLiteral("plane");
    for (int k = 0; k < 4; ++k) s.corners[size_t(k)] = pins[i].offsets[size_t(k)];
    s.contentType = QStringLiteral("video");
    s.mediaId = clipId;
    s.fit = QStringLiteral("stretch");
    s.border = 0;
    s.shadow = false;
    scene.screens << s;
  }
  return scene;
}

// The FFmpeg-only mock-up of peerScene(): the clip warped into each screen's
// corners, laid over the photo, encoded as the export encodes.
QStringList peerArguments(const QString& photo, const QString& clip, int secs, const QString& output) {
  QString graph = QStringLiteral("[1:v]fps=30,format=rgba,pad=iw+4:ih+4:2:2:color=black@0,split=4[c0][c1][c2][c3];");
  const QList<Pinned> pins = peerScreens();
  // The padded clip is 1924 × 1084 and its picture starts at (2, 2).
  for (int i = 0; i < 4; ++i) {
    QStringList xy;
    for (int k = 0; k < 4; ++k) {
      // perspective lists top-left, top-right, bottom-left, bottom-right.
      const int order[4] = {0, 1, 3, 2};
      const QPointF p = pins[i].corner(order[k]) + QPointF(2, 2);
      xy << QStringLiteral("x%1=%2:y%1=%3").arg(k).arg(p.x(), 0, 'f', 2).arg(p.y(), 0, 'f', 2);
    }
    graph += QStringLiteral("[c%1]perspective=%2:sense=destination:interpolation=linear[s%1];").arg(i).arg(xy.join(':'));
  }
  graph += QStringLiteral("[0:v]format=rgba[b];[b][s0]overlay=-2:-2[o0];[o0][s1]overlay=-2:-2[o1];"
                          "[o1][s2]overlay=-2:-2[o2];[o2][s3]overlay=-2:-2,format=yuv420p[out]");
  QStringList args = {QStringLiteral("-loop"), QStringLiteral("1"), QStringLiteral("-framerate"), QStringLiteral("30"),
                      QStringLiteral("-i"), photo, QStringLiteral("-stream_loop"), QStringLiteral("-1"),
                      QStringLiteral("-i"), clip, QStringLiteral("-filter_complex"), graph, QStringLiteral("-map"),
                      QStringLiteral("[out]"), QStringLiteral("-frames:v"), QString::number(secs * 30)};
  // The export's encoder arguments, from the codec on.
  const QStringList encoder = videoEncoderArguments(kSize, QStringLiteral("mp4"), output);
  args << encoder.mid(encoder.indexOf(QStringLiteral("-c:v")));
  return args;
}

// Pixels a dark-to-bright edge takes to rise from 10 % to 90 % along `row`
// of `image` between x0 and x1 (the sharper, the fewer).
double edgeWidth(const QImage& image, int row, int x0, int x1) {
  QList<double> v;
  for (int x = x0; x <= x1; ++x) v << qGray(image.pixel(x, row));
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  const double a = *lo + 0.1 * (*hi - *lo), b = *lo + 0.9 * (*hi - *lo);
  // The steepest rise or fall: the transition around the largest step.
  qsizetype at = 1;
  for (qsizetype i = 1; i < v.size(); ++i)
    if (std::abs(v[i] - v[i - 1]) > std::abs(v[at] - v[at - 1])) at = i;
  const bool rising = v[at] > v[at - 1];
  qsizetype l = at, r = at;
  while (l > 0 && (rising ? v[l - 1] > a : v[l - 1] < b)) --l;
  while (r + 1 < v.size() && (rising ? v[r + 1] < b : v[r + 1] > a)) ++r;
  return double(r - l);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtDebugMsg && type != QtInfoMsg && type != QtWarningMsg)
      std::fprintf(stderr, "%s\n", qPrintable(message));
  });
  QGuiApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments().mid(1);
  int runs = 3, secs = 15;
  QString keep, only;
  for (qsizetype i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == QLatin1String("--runs")) runs = std::max(1, args[i + 1].toInt());
    if (args[i] == QLatin1String("--seconds")) secs = std::max(1, args[i + 1].toInt());
    if (args[i] == QLatin1String("--keep")) keep = args[i + 1];
    if (args[i] == QLatin1String("--only")) only = args[i + 1];
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  QTemporaryDir work(QDir::temp().filePath(QStringLiteral("korvane-bench-floor-XXXXXX")));
  const QString tmp = work.filePath(QStringLiteral("tmp"));
  QDir().mkpath(tmp);
  qputenv("TMPDIR", QFile::encodeName(tmp));

  // ---- media: four 10 s 1080p clips (hues apart), a 30 s one, a photo
  QStringList clips;
  for (int i = 0; i < 4; ++i) {
    clips << work.filePath(QStringLiteral("clip%1.mp4").arg(i));
    if (!ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-t", "10", "-vf",
                 QStringLiteral("hue=h=%1").arg(i * 90), "-pix_fmt", "yuv420p", clips.last()})) return 1;
  }
  const QString longClip = work.filePath(QStringLiteral("long.mp4"));
  const QString photo = work.filePath(QStringLiteral("photo.jpg"));
  if (!ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-t", "30", "-pix_fmt", "yuv420p", longClip}) ||
      !ffmpeg({"-f", "lavfi", "-i", "smptehdbars=size=1920x1080", "-vf", "noise=alls=18:allf=u,gblur=sigma=1.2",
               "-frames:v", "1", "-q:v", "3", photo}))
    return 1;

  plugins::setFfmpegRunner(std::make_shared<ProcessFfmpegRunner>());
  MediaMap one, four;
  MediaResource picture(kPhotoId, QStringLiteral("image"), QStringLiteral("photo.jpg"), photo);
  picture = waitForTask(loadImageResource(picture));
  one.insert(kPhotoId, picture);
  four.insert(kPhotoId, picture);
  one.insert(1, loadClip(1, clips[0]));
  for (int i = 0; i < 4; ++i) four.insert(1 + i, loadClip(1 + i, clips[i]));
  Scene sceneOne = bench::eightCurvedScreens(1, 160, 440);
  sceneOne.backgroundId = kPhotoId;
  Scene sceneFour = sceneOne;
  for (int i = 0; i < 4; ++i) {
    sceneFour.screens[2 * i].contentType = QStringLiteral("video");
    sceneFour.screens[2 * i].mediaId = 1 + i;
  }
  const Scene peer = peerScene(1);
  std::printf("%d s at %dx%d, %d runs, medians; ratios of each run's pair, then their median\n", secs, kSize.width(),
              kSize.height(), runs);

  if (only != QLatin1String("editor")) {
    // The raw frames of each scene, for FFmpeg alone.
    const QString rawOne = work.filePath(QStringLiteral("one.bgra")), rawFour = work.filePath(QStringLiteral("four.bgra"));
    plugins::setFfmpegRunner(std::make_shared<CapturingRunner>(rawOne));
    timedExport(sceneOne, one, secs, QStringLiteral("mp4"));
    plugins::setFfmpegRunner(std::make_shared<CapturingRunner>(rawFour));
    timedExport(sceneFour, four, secs, QStringLiteral("mp4"));
    plugins::setFfmpegRunner(std::make_shared<ProcessFfmpegRunner>());

    const QString sink = work.filePath(QStringLiteral("floor.mp4"));
    const QStringList mp4Args = videoEncoderArguments(kSize, QStringLiteral("mp4"), sink);
    const QStringList webmArgs = videoEncoderArguments(kSize, QStringLiteral("webm"), work.filePath("floor.webm"));
    QList<double> oneT, oneFirst, oneFloor, oneRatio, fourT, fourFloor, fourRatio, peerT, peerFf, peerRatio;
    QList<double> webmT, webmFloor, webmRatio;
    qint64 extra = 0;
    for (int r = 0; r < runs; ++r) {
      const Timed a = timedExport(sceneOne, one, secs, QStringLiteral("mp4"), &tmp, &extra);
      const double fa = decodeAlone(clips[0]) + encodeRaw(rawOne, mp4Args);
      oneT << a.seconds;
      oneFirst << a.firstFrame;
      oneFloor << fa;
      oneRatio << a.seconds / fa;

      const Timed b = timedExport(sceneFour, four, secs, QStringLiteral("mp4"), &tmp, &extra);
      double fb = encodeRaw(rawFour, mp4Args);
      for (const QString& c : clips) fb += decodeAlone(c);
      fourT << b.seconds;
      fourFloor << fb;
      fourRatio << b.seconds / fb;

      const Timed p = timedExport(peer, one, secs, QStringLiteral("mp4"), &tmp, &extra);
      QElapsedTimer clock;
      clock.start();
      const bool ok = ffmpeg(peerArguments(photo, clips[0], secs, work.filePath(QStringLiteral("peer.mp4"))));
      const double pf = ok ? seconds(clock) : 0;
      peerT << p.seconds;
      peerFf << pf;
      peerRatio << p.seconds / pf;

      const Timed w = timedExport(sceneOne, one, secs, QStringLiteral("webm"), &tmp, &extra);
      const double fw = decodeAlone(clips[0]) + encodeRaw(rawOne, webmArgs);
      webmT << w.seconds;
      webmFloor << fw;
      webmRatio << w.seconds / fw;
    }
    std::printf("1 clip MP4:  Korvane %.2f s (first frame encoded after %.2f s), floor (decode + encode) %.2f s -> "
                "%.2f x (target <= 1.3)\n",
                median(oneT), median(oneFirst), median(oneFloor), median(oneRatio));
    std::printf("1 clip WebM: Korvane %.2f s, floor %.2f s -> %.2f x\n", median(webmT), median(webmFloor),
                median(webmRatio));
    std::printf("4 clips MP4: Korvane %.2f s, floor (4 decodes + encode) %.2f s -> %.2f x (target <= 1.5)\n",
                median(fourT), median(fourFloor), median(fourRatio));
    std::printf("peer, 4 corner-pinned screens MP4: Korvane %.2f s, FFmpeg filter graph %.2f s -> %.2f x "
                "(target <= 1)\n",
                median(peerT), median(peerFf), median(peerRatio));
    std::printf("temporary disk beyond the output during the exports: %.1f MB\n", extra / 1048576.0);

    // ---- sharpness: one frame of each, a crop across the left edge of screen 1
    {
      const QString peerFrame = work.filePath(QStringLiteral("peer-30.png"));
      ffmpeg({"-i", work.filePath(QStringLiteral("peer.mp4")), "-vf", "select=eq(n\\,30)", "-frames:v", "1", peerFrame});
      const QImage theirs = QImage(peerFrame).convertToFormat(QImage::Format_RGB32);
      const QImage ours = QImage::fromData(waitForTask(exportScenePng(peer, one, 1.0, 1920)), "PNG")
                              .convertToFormat(QImage::Format_RGB32);
      const QPointF tl = peerScreens()[0].corner(0), bl = peerScreens()[0].corner(3);
      const int row = int((tl.y() + bl.y()) / 2);
      const int x = int((tl.x() + bl.x()) / 2);
      QList<double> oursW, theirsW;
      for (int dy = -40; dy <= 40; dy += 10) {
        oursW << edgeWidth(ours, row + dy, x - 12, x + 12);
        theirsW << edgeWidth(theirs, row + dy, x - 12, x + 12);
      }
      const QRect crop(x - 60, row - 60, 120, 120);
      const QString dir = keep.isEmpty() ? work.path() : keep;
      QDir().mkpath(dir);
      ours.copy(crop).scaled(480, 480).save(QDir(dir).filePath(QStringLiteral("crop-korvane.png")));
      theirs.copy(crop).scaled(480, 480).save(QDir(dir).filePath(QStringLiteral("crop-ffmpeg.png")));
      std::printf("edge of screen 1 (10-90 %% rise, median over 9 rows): Korvane %.1f px, FFmpeg graph %.1f px%s\n",
                  median(oursW), median(theirsW), keep.isEmpty() ? "" : qPrintable(" (crops in " + keep + ")"));
    }
  }

  // ---- editor: first frame, 4 clips playing, stalls, memory
  if (only != QLatin1String("exports")) {
    malloc_trim(0);
    const double base = residentMb();
    // The longest wait of this thread's event loop between 5 ms ticks.
    QElapsedTimer beat;
    beat.start();
    double stall = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      stall = std::max(stall, beat.nsecsElapsed() / 1e6);
      beat.restart();
    });
    ticker.start(5);

    // A 30 s clip picked with the preview at rest: its first frame.
    QElapsedTimer resting;
    resting.start();
    {
      MediaResource alone = loadClip(21, longClip);
      while (alone.frameAt(0).isNull() && resting.elapsed() < 10000) app.processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    const double restingFirst = seconds(resting);

    // The preview runs with 4 clips (a frame asked for every 16 ms, as the
    // editor's ticker does, the clock at real time) while the user picks a
    // 30 s clip for a fifth screen: its first frame, and the preview's rate
    // and stalls from the pick until 1 s after that frame.
    MediaMap media = four;
    Scene scene = sceneFour;
    PreviewRenderer renderer;
    int shown = 0;
    QElapsedTimer playing;
    double asked = 0;  // the preview clock of the latest request
    auto request = [&] {
      asked = playing.nsecsElapsed() / 1e9;
      renderer.request({scene, media, asked, QSize(1400, 788)});
    };
    QObject::connect(&renderer, &PreviewRenderer::frameReady, [&] { ++shown; });
    QTimer editorTicker;
    editorTicker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&editorTicker, &QTimer::timeout, request);
    playing.start();
    editorTicker.start(16);
    while (playing.elapsed() < 1000) app.processEvents(QEventLoop::WaitForMoreEvents, 50);

    stall = 0;
    shown = 0;
    QElapsedTimer clock;
    clock.start();
    MediaResource picked = loadClip(20, longClip);
    const double probed = seconds(clock);
    media.insert(20, picked);
    scene.screens[1].contentType = QStringLiteral("video");
    scene.screens[1].mediaId = 20;
    while (picked.frameAt(asked).isNull() && clock.elapsed() < 10000)
      app.processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double firstFrame = seconds(clock);
    while (seconds(clock) < firstFrame + 1) app.processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double loadFps = shown / seconds(clock);
    const double loadStall = stall;

    // Back to the 4 clips, 8 s.
    scene = sceneFour;
    int startsBefore = 0;
    for (int i = 0; i < 4; ++i) startsBefore += media.value(1 + i).clip->previewStarts();
    const double from = playing.nsecsElapsed() / 1e9;
    stall = 0;
    shown = 0;
    QElapsedTimer window;
    window.start();
    while (window.elapsed() < 8000) app.processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double fps = shown / seconds(window);
    const double playStall = stall;
    const double playingMb = residentMb();
    // A reader starts again where its 10 s clip loops, and where decoding
    // fell far behind the preview clock.
    int starts = -startsBefore;
    for (int i = 0; i < 4; ++i) starts += media.value(1 + i).clip->previewStarts();
    const double to = playing.nsecsElapsed() / 1e9;
    const int loops = 4 * int(std::floor(to / 10) - std::floor(from / 10));
    std::printf("editor: a 30 s 1080p clip picked with the preview at rest shows its first frame %.2f s after "
                "picking (target < 1)\n",
                restingFirst);
    std::printf("        a 30 s 1080p clip picked while 4 play shows its first frame %.2f s after picking (target "
                "< 1); meanwhile and 1 s on, %.1f preview frames per second (target >= 20), longest stall %.0f ms "
                "(target < 50)\n",
                firstFrame, loadFps, loadStall);
    std::printf("        (of which FFmpeg's look at the clip %.2f s)\n", probed);
    std::printf("        4 clips playing: %.1f preview frames per second at 1400x788 (target >= 25), longest stall "
                "%.0f ms (target < 50)\n",
                fps, playStall);
    std::printf("        preview readers started for the 4 clips meanwhile: %d (%d where they looped: the rest fell "
                "behind)\n",
                starts, loops);
    std::printf("        resident: %.0f MB before the clips play, %.0f MB with 5 clips decoding: %.0f MB per clip "
                "(target < 200)\n",
                base, playingMb, (playingMb - base) / 5);
  }
  return 0;
}
