// Medians of renderScene for 8 picture screens over a background photo (flat,
// curve 4 × 2, 10 × 5 grid; full and half size), and prepareVideo of a 10 s
// 1920 × 1080 clip with the resident memory afterwards.
//   bench_render [--runs N] [--no-video] [--no-render] [--breakdown] [--profile WIDTH]
#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "core/effect/model.h"
#include "core/services/ffmpeg_runner.h"
#include "core/effect/render.h"
#include "core/effect/resources.h"
#include "core/effect/prepare_video.h"
#include "core/effect/video_decoder.h"
#include "core/services/plugins.h"
#include "bench_common.h"

using namespace korvane;
using korvane::bench::median;
using korvane::bench::photoLike;

namespace {

// Grid places and sizes the screens explicitly; Default leaves the position and size that
// ScreenConfig::create gives them.
enum class Layout { Grid, Default };

Scene benchScene(const QString& shape, int cols, int rows, Layout layout) {
  Scene scene;
  scene.backgroundId = 100;
  // Drops whatever screens a new Scene starts with, so the scene holds exactly the eight added
  // below.
  scene.screens.clear();
  for (int i = 0; i < 8; ++i) {
    ScreenConfig s = ScreenConfig::create(i + 1);
    if (layout == Layout::Grid) {
      // Eight screens of 420 × 300 in two rows, as on a site photo.
      s.x = 40 + (i % 4) * 470;
      // Screen index 5 lands at x = 40 + 1 * 470 = 510 and y = 120 + 1 * 460 = 580. The last
      // column ends at 40 + 3 * 470 + 420 = 1870 and the lower row at 880, and neighbours in a row
      // are 50 apart, so no screens overlap.
      s.y = 120 + (i / 4) * 460;
      s.sw = 420;
      s.sh = 300;
    }
    s.shape = shape;
    s.cols = cols;
    s.rows = rows;
    s.contentType = QStringLiteral("image");
    // Ids 1 to 8 must match the pictures that main puts into both maps; the background uses 100.
    s.mediaId = i + 1;
    scene.screens << s;
  }
  return scene;
}

// Sums the CPU time of all threads in the process, so only differences between two calls mean
// anything, and a difference can exceed the wall time: four threads busy for 10 ms add 40 ms.
double processCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The two medians are taken separately and may come from different frames.
struct Timing {
  double wall = 0;  // median wall time of a frame, ms
  double cpu = 0;   // median CPU time of all threads for a frame, ms
};

// `changing`: every frame shows other pictures (as while a video plays), so
// no content picture can be reused.
Timing timeRenders(const Scene& scene, const MediaMap& a, const MediaMap& b, QSize size, int runs,
                   bool changing) {
  // The frames are rendered on a pool thread while the caller blocks in result(), so the arguments
  // captured by reference stay alive until the last frame.
  return QtConcurrent::run([&] {
           // One context serves all frames of a call, so buffers and pictures it keeps can be
           // reused from frame to frame; a new call starts with a fresh one.
           RenderContext context;
           QList<double> wall, cpu;
           for (int i = 0; i < runs + 2; ++i) {
             // With changing set, even frames use a and odd frames b, so neighbouring frames never
             // share a set. The two uncounted frames go through each set once.
             const MediaMap& resources = changing && (i % 2) ? b : a;
             QElapsedTimer timer;
             timer.start();
             const double cpu0 = processCpuMs();
             const QImage frame = renderSceneImage(context, scene, resources, 0, size);
             const double elapsed = timer.nsecsElapsed() / 1e6;
             if (i >= 2) {  // the first frames allocate the buffers
               wall << elapsed;
               cpu << processCpuMs() - cpu0;
             }
             Q_UNUSED(frame);
           }
           return Timing{median(wall), median(cpu)};
         })
      .result();
}

// Reads the resident size from the Linux proc file system. A line such as "VmRSS:   123456 kB"
// loses its six-character label and the padding, and the first word, 123456, is the result; -1
// means the file or the line was not found.
long residentKb() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QStringList args = app.arguments();
  const int runs = korvane::bench::runsOption(args, 15, 1);
  const bool video = !args.contains(QStringLiteral("--no-video"));
  const bool render = !args.contains(QStringLiteral("--no-render"));

  // Both maps use the same ids and the same background; only the eight screen pictures differ.
  // Switching maps thus changes the content of the screens and nothing else in the scene.
  MediaMap a, b;
  MediaResource background(100, QStringLiteral("image"), QStringLiteral("site.jpg"), QString());
  background.image = photoLike(4032, 3024, 1);
  a.insert(100, background);
  b.insert(100, background);
  for (int i = 1; i <= 8; ++i) {
    MediaResource r(i, QStringLiteral("image"), QStringLiteral("p%1.jpg").arg(i), QString());
    // Seeds 11 to 18 go to a and 31 to 38 to b, so no two screen pictures are alike, and every run
    // of the program gets the same ones.
    r.image = photoLike(1920, 1080, 10 + i);
    a.insert(i, r);
    r.image = photoLike(1920, 1080, 30 + i);
    b.insert(i, r);
  }

  // Needs a value after the option; without one the program goes on to the other modes.
  if (const int at = args.indexOf(QStringLiteral("--profile")); at >= 0 && at + 1 < args.size()) {
    // Case (b), default layout, moving pictures, many frames at one width: for a profiler.
    const int width = args.at(at + 1).toInt();
    // Integer arithmetic: 1920 gives 1080, while 1000 gives 562.
    const QSize size(width, width * 9 / 16);
    const Timing t = timeRenders(benchScene(QStringLiteral("curve"), 4, 2, Layout::Default), a, b,
                                 size, runs, true);
    std::printf("(b) default, moving, %dx%d: %.1f ms (%.1f CPU ms)\n", size.width(), size.height(), t.wall, t.cpu);
    return 0;
  }

  if (args.contains(QStringLiteral("--breakdown"))) {
    // What each part of a frame costs: the full case minus one feature at a time.
    for (const QSize size : {QSize(1920, 1080), QSize(960, 540)}) {
      // Each variant is a copy of this scene with one thing taken away, so a part costs the full
      // figure minus its variant: 40 ms in full and 31 ms without shadows puts the shadows at
      // about 9 ms. The last variant has no screens and leaves the background.
      const Scene full = benchScene(QStringLiteral("curve"), 4, 2, Layout::Default);
      Scene noBackground = full;
      noBackground.backgroundId.reset();
      Scene noShadow = full, noBorder = full, flat = full;
      for (ScreenConfig& s : noShadow.screens) s.shadow = false;
      for (ScreenConfig& s : noBorder.screens) s.border = 0;
      for (ScreenConfig& s : flat.screens) s.shape = QStringLiteral("plane");
      Scene empty = full;
      empty.screens.clear();
      std::printf("breakdown at %dx%d, (b) default layout, moving content:\n", size.width(), size.height());
      // The six measurements are arguments of one call, so C++ does not fix the order in which
      // they run. They do not depend on it, as each timeRenders call makes its own context.
      std::printf("  CPU ms: full %.1f | no background %.1f | no shadows %.1f | no frame %.1f | flat %.1f | background only %.1f\n",
                  timeRenders(full, a, b, size, runs, true).cpu, timeRenders(noBackground, a, b, size, runs, true).cpu,
                  timeRenders(noShadow, a, b, size, runs, true).cpu, timeRenders(noBorder, a, b, size, runs, true).cpu,
                  timeRenders(flat, a, b, size, runs, true).cpu, timeRenders(empty, a, b, size, runs, true).cpu);
    }
    return 0;
  }

  struct Case {
    const char* name;
    QString shape;
    int cols, rows;
  };
  const Case cases[] = {{"(a) flat", QStringLiteral("plane"), 4, 2},
                        {"(b) curve 4x2", QStringLiteral("curve"), 4, 2},
                        {"(c) curve 10x5", QStringLiteral("curve"), 10, 5}};
  if (render) {
    std::printf("renderScene, 8 picture screens + background photo, medians of %d frames:\n"
                "wall ms (CPU ms of all threads); still: same pictures every frame, moving: new\n"
                "pictures every frame, as while videos play\n", runs);
    std::printf("%-16s %-24s %14s %14s %14s %14s\n", "case", "layout", "1920 still", "1920 moving",
                "960 still", "960 moving");
    for (const Layout layout : {Layout::Grid, Layout::Default}) {
      for (const Case& c : cases) {
        const Scene scene = benchScene(c.shape, c.cols, c.rows, layout);
        std::printf("%-16s %-24s", c.name,
                    layout == Layout::Grid ? "8 x 420x300" : "8 x 1050x340 (default)");
        // The nesting gives the column order of the header: size outside, still before moving
        // inside. Changing either loop means changing the header too.
        for (const QSize size : {QSize(1920, 1080), QSize(960, 540)}) {
          for (const bool changing : {false, true}) {
            const Timing t = timeRenders(scene, a, b, size, runs, changing);
            std::printf(" %6.1f (%5.1f)", t.wall, t.cpu);
          }
        }
        std::printf("\n");
        // Shows each finished row at once, even when the output goes to a file or pipe and would
        // otherwise be buffered.
        std::fflush(stdout);
      }
    }
  }

  if (!video) return 0;
  // Installed before the test clip is made and prepared, since both steps run FFmpeg.
  plugins::setFfmpegRunner(std::make_shared<ProcessFfmpegRunner>());
  QTemporaryDir dir;
  const QString clip = dir.filePath(QStringLiteral("testsrc2.mp4"));
  // Makes 10 s at 30 frames per second, so 300 frames. This happens before the timer starts and is
  // not part of any figure.
  QCoro::waitFor(runFfmpeg({QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                            QStringLiteral("-i"),
                            QStringLiteral("testsrc2=size=1920x1080:rate=30:duration=10"),
                            QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), clip}));
  // Every full-rate frame read through once, as an export reads them.
  QElapsedTimer timer;
  timer.start();
  // The baseline already contains the benchmark's own pictures, about 180 million bytes at four
  // bytes per pixel, even with --no-render. Compare the later figure with this one rather than
  // with zero.
  const long before = residentKb();
  MediaResource resource(1, QStringLiteral("video"), QStringLiteral("testsrc2.mp4"), clip);
  resource = QCoro::waitFor(prepareVideo(resource));
  const double probeSeconds = timer.nsecsElapsed() / 1e9;
  // Separates the two times: preparing the clip ends here, and reading its frames starts.
  timer.restart();
  qint64 frames = 0;
  {
    // The enclosing block destroys the reader before the resident size is printed, so that figure
    // is taken after the reader has released what it held.
    FrameReaderOptions options;
    options.path = clip;
    options.decodedSize = resource.clip->decodedSize();
    FrameReader reader(options);
    // The counter advances only after a frame was read, so at the break it equals the number of
    // frames: indexes 0 to 299 succeed, 300 gives none, and 300 is printed.
    for (;; ++frames) {
      QFuture<void> ready = reader.whenReady(frames);
      while (!ready.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      if (!reader.frame(frames)) break;
      // Gives up the frame just read as well, since the next request is for frames + 1; without
      // this the reader would be left to hold on to frames nobody asks for again.
      reader.dropBefore(frames + 1);
    }
  }
  std::printf("prepareVideo 10 s 1920x1080 testsrc2: %.2f s; reading its %lld full-rate frames %.1f s; "
              "resident %.0f MB (before %.0f MB)\n",
              probeSeconds, static_cast<long long>(frames), timer.nsecsElapsed() / 1e9, residentKb() / 1024.0,
              before / 1024.0);
  return 0;
}
