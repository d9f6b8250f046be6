// The pixel-true look and the playout file.
//  - Preview of 8 picture screens at 1080p, every frame new content (as while
//    videos play): plain, pixel-true on walls coarser than the preview
//    (blocks) and on walls so coarse that every lamp is a dot.
//  - Playout MP4 of one screen (scrolling text) at its wall's 1280 × 720
//    pixels against FFmpeg alone encoding the same raw frames with the same
//    arguments.
//   bench_wall [--runs N] [--seconds S]
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <cstdio>

#include "bench_common.h"
#include "core/effect/playout_export.h"
#include "core/effect/render.h"
#include "core/services/ffmpeg_runner.h"
#include "core/services/plugins.h"
#include "core/task_wait.h"

using namespace korvane;
using korvane::bench::median;
using korvane::bench::photoLike;

namespace {

// Lays the screens out in two rows of four, 470 apart across and 460 down: i = 5 lands at (510,
// 580). Media ids run from 1 to 8, so the maps passed to the renderer need those same keys.
Scene eightScreens(int pixelW, int pixelH, bool pixelTrue) {
  Scene scene;
  scene.screens.clear();
  for (int i = 0; i < 8; ++i) {
    ScreenConfig s = ScreenConfig::create(i + 1);
    s.x = 40 + (i % 4) * 470;
    s.y = 120 + (i / 4) * 460;
    s.sw = 420;
    s.sh = 300;
    s.shape = i % 2 ? QStringLiteral("curve") : QStringLiteral("plane");
    s.contentType = QStringLiteral("image");
    s.mediaId = i + 1;
    s.pixelW = pixelW;
    s.pixelH = pixelH;
    s.pixelTrue = pixelTrue;
    scene.screens << s;
  }
  return scene;
}

// Renders on a pool thread and blocks in result() until the median is ready, which keeps the
// captured references valid. One RenderContext serves all the frames, so whatever it retains
// carries over between them.
double previewMs(const Scene& scene, const MediaMap& a, const MediaMap& b, int runs) {
  return QtConcurrent::run([&] {
           RenderContext context;
           QList<double> times;
           // The first two frames are rendered but not timed, as warm-up: 15 runs render 17
           // frames. Those two also show each media set once before timing begins.
           for (int i = 0; i < runs + 2; ++i) {
             QElapsedTimer t;
             t.start();
             // Swapping the sets on each pass gives every screen a different picture from the
             // frame before, so an unchanged one can't be reused from the previous frame.
             const QImage frame = renderSceneImage(context, scene, i % 2 ? b : a, 0, QSize(1920, 1080));
             if (i >= 2) times << t.nsecsElapsed() / 1e6;
             Q_UNUSED(frame);
           }
           return median(times);
         })
      .result();
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QStringList args = app.arguments();
  const int runs = korvane::bench::runsOption(args, 15, 1);
  const qsizetype at = args.indexOf(QStringLiteral("--seconds"));
  // A missing option or value gives 4 seconds; text that isn't a number parses as 0 and is raised
  // to 1.
  const int seconds = at >= 0 && at + 1 < args.size() ? std::max(1, args.at(at + 1).toInt()) : 4;

  MediaMap a, b;
  for (int i = 1; i <= 8; ++i) {
    MediaResource r(i, QStringLiteral("image"), QStringLiteral("p%1.jpg").arg(i), QString());
    r.image = photoLike(1280, 720, quint32(i));
    a.insert(i, r);
    // Same id, different picture: the generator gets 101 to 108 here against 1 to 8 for the first
    // set.
    r.image = photoLike(1280, 720, quint32(100 + i));
    b.insert(i, r);
  }
  const double plain = previewMs(eightScreens(0, 0, false), a, b, runs);
  // On a screen 420 units wide, 192 lamps are about 2.2 units apart; the 64 of the next case are
  // about 6.6 apart.
  const double blocks = previewMs(eightScreens(192, 137, true), a, b, runs);
  const double dots = previewMs(eightScreens(64, 46, true), a, b, runs);
  std::printf("preview 1080p, 8 screens, new content every frame (median of %d):\n", runs);
  std::printf("  plain                       %7.1f ms\n", plain);
  std::printf("  pixel-true 192x137 (blocks) %7.1f ms  (%.2fx plain)\n", blocks, blocks / plain);
  std::printf("  pixel-true 64x46 (dots)     %7.1f ms  (%.2fx plain)\n", dots, dots / plain);

  // The preview figures are already printed, so a machine without FFmpeg still exits with success.
  if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
    std::printf("playout: skipped, no ffmpeg\n");
    return 0;
  }
  plugins::setFfmpegRunner(std::make_shared<ProcessFfmpegRunner>());
  ScreenConfig wall = ScreenConfig::create(1);
  wall.text = QStringLiteral("欢迎光临 LED 显示屏 2026");
  wall.scrollMode = QStringLiteral("forward");
  wall.pixelW = 1280;
  wall.pixelH = 720;
  const QSize size(1280, 720);
  // Integer division with a floor of three: 15 runs give 3 exports, 25 give 5.
  const int exportRuns = std::max(3, runs / 5);

  // The same frames, rendered once, for FFmpeg alone.
  QTemporaryDir work;
  const QString raw = work.filePath(QStringLiteral("frames.raw"));
  {
    // The enclosing block closes this file, flushing buffered frames before FFmpeg reads it.
    QFile out(raw);
    out.open(QIODevice::WriteOnly);
    RenderContext context;
    const Scene scene = playoutScene(wall, size);
    waitForTask(ensureTextAreas(scene));
    for (int i = 0; i < seconds * kExportFps; ++i) {
      // The cast matters: integer division would move the text only once per second.
      const QImage frame = renderSceneImage(context, scene, {}, double(i) / kExportFps, size);
      out.write(reinterpret_cast<const char*>(frame.constBits()), frame.sizeInBytes());
    }
  }
  QList<double> exportTimes, ffmpegTimes;
  for (int r = 0; r < exportRuns; ++r) {
    QElapsedTimer t;
    t.start();
    const VideoExportResult result = waitForTask(playoutVideo({}, {}, wall, {}, seconds, QStringLiteral("mp4")));
    exportTimes << t.nsecsElapsed() / 1e6;
    QProcess ffmpeg;
    // Must be set before start(). FFmpeg then reads the frames straight from disk, without this
    // process feeding them.
    ffmpeg.setStandardInputFile(raw);
    // Restarting here counts process launch in FFmpeg's time.
    t.restart();
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 videoEncoderArguments(size, QStringLiteral("mp4"), work.filePath(QStringLiteral("alone.mp4"))));
    // -1 lifts the default 30-second limit, which would cut long encodes short.
    ffmpeg.waitForFinished(-1);
    ffmpegTimes << t.nsecsElapsed() / 1e6;
  }
  const double e = median(exportTimes), f = median(ffmpegTimes);
  std::printf("playout MP4 1280x720, %d s scrolling text (median of %d):\n", seconds, exportRuns);
  // Times are in milliseconds: 4 s of video exported in 2000 ms is twice kExportFps.
  std::printf("  playout export   %8.0f ms  (%.1f fps)\n", e, seconds * kExportFps / (e / 1000));
  std::printf("  FFmpeg alone     %8.0f ms  (%.1f fps)\n", f, seconds * kExportFps / (f / 1000));
  std::printf("  ratio            %8.2fx\n", e / f);
  return 0;
}
