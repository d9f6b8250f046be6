// The effect editor's exports and media memory, through the editor's own
// paths (state and save dialog), with the real FFmpeg runner:
//  - PNG at "长边 2560 px" of the default 1920 × 1080 scene with 8 curved
//    screens, one of them playing a 10 s 1080p clip: press to bytes (median);
//  - 15 s MP4 of the same scene: time against real time and the longest gap
//    between event-loop turns on the UI thread while it runs;
//  - resident memory of the process after loading 1 and 4 different clips.
//   bench_editor_export [--runs N] [--seconds S] [--skip-video] [--one-clip]
//                       [--gaps MS]
// --gaps prints every event-loop gap of at least MS (or with a quarter of that
// spent working on the UI thread) during the exports with
// its CLOCK_MONOTONIC start and end (to line up with `perf record -k mono`).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "app/effect/effect_page.h"
#include "core/effect/effect_page_state.h"
#include "core/effect/video_decoder.h"
#include "core/services/ffmpeg_runner.h"
#include "core/services/plugins.h"
#include "core/task_wait.h"
#include "bench_common.h"
#include "bench_scene.h"

using namespace korvane;
using korvane::bench::eightCurvedScreens;
using korvane::bench::median;

namespace {

class SaveTo : public FileDialogs {
 public:
  QString path;
  QCoro::Task<std::optional<QString>> saveFile(QString, QString, FileTypeGroup) override {
    // A copy: g++ 12 moves from a member named in co_return, which emptied
    // `path` after the first save and made the check below look in "".
    const QString chosen = path;
    co_return chosen;
  }
  QCoro::Task<std::optional<QString>> openFile(FileTypeGroup) override { co_return std::nullopt; }
};

double residentMb() {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : f.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
  }
  return 0;
}

// 10 s 1080p clips with different, busy content (kept between runs).
QString clip(int i) {
  const QString dir = QDir::temp().filePath(QStringLiteral("korvane-bench-clips"));
  QDir().mkpath(dir);
  const QString path = QStringLiteral("%1/clip%2.mp4").arg(dir).arg(i);
  if (QFile::exists(path)) return path;
  const QStringList sources{QStringLiteral("testsrc2=size=1920x1080:rate=30"),
                            QStringLiteral("mandelbrot=size=1920x1080:rate=30"),
                            QStringLiteral("life=size=1920x1080:rate=30:mold=10:ratio=0.5"),
                            QStringLiteral("cellauto=size=1920x1080:rate=30:rule=110")};
  QProcess::execute(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                               QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                               sources.at(i % sources.size()), QStringLiteral("-t"), QStringLiteral("10"),
                                               QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), path});
  return path;
}

qint64 clockNs(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

double reportGapsMs = 0;  // 0: none

struct Stalls {
  double longestMs = 0;      // wall time between two event-loop turns
  double longestBusyMs = 0;  // CPU time the UI thread spent between two turns
  double busyShare = 0;      // UI thread CPU time / wall time
};

// Gaps between turns of the event loop while `work` runs (2 ms resolution). On a loaded
// machine a wall gap can be the scheduler's (the thread waited for a core);
// the thread's own CPU time between turns is the part the program causes.
template <typename Work>
Stalls measureStalls(Work work) {
  Stalls out;
  const qint64 wall0 = clockNs(CLOCK_MONOTONIC), cpu0 = clockNs(CLOCK_THREAD_CPUTIME_ID);
  qint64 last = wall0, lastCpu = cpu0, worst = 0, worstCpu = 0;
  // A short precise timer rather than a zero one: a zero timer would keep the
  // UI thread busy and take a core from the export it measures.
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  probe.setInterval(2);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const qint64 now = clockNs(CLOCK_MONOTONIC), cpu = clockNs(CLOCK_THREAD_CPUTIME_ID);
    worst = std::max(worst, now - last);
    worstCpu = std::max(worstCpu, cpu - lastCpu);
    if (reportGapsMs > 0 && std::max(now - last, 4 * (cpu - lastCpu)) >= reportGapsMs * 1e6)
      std::printf("gap %.1f ms (UI thread busy %.1f ms): %.6f .. %.6f\n", (now - last) / 1e6,
                  (cpu - lastCpu) / 1e6, last / 1e9, now / 1e9);
    last = now;
    lastCpu = cpu;
  });
  probe.start();
  work();
  probe.stop();
  out.longestMs = worst / 1e6;
  out.longestBusyMs = worstCpu / 1e6;
  out.busyShare = double(clockNs(CLOCK_THREAD_CPUTIME_ID) - cpu0) / double(clockNs(CLOCK_MONOTONIC) - wall0);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  int runs = 3, seconds = 15;
  bool video = true, fourClips = true;
  for (int i = 1; i < argc; ++i) {
    const QByteArray a = argv[i];
    if (a == "--runs" && i + 1 < argc) runs = std::max(1, atoi(argv[++i]));
    else if (a == "--seconds" && i + 1 < argc) seconds = std::max(1, atoi(argv[++i]));
    else if (a == "--skip-video") video = false;
    else if (a == "--one-clip") fourClips = false;
    else if (a == "--gaps" && i + 1 < argc) reportGapsMs = atof(argv[++i]);
  }
  plugins::setFfmpegRunner(std::make_shared<ProcessFfmpegRunner>());
  auto dialogs = std::make_shared<SaveTo>();
  plugins::setFileDialogs(dialogs);
  QTemporaryDir out;

  EffectScreen page;
  page.resize(1400, 900);
  page.show();
  EffectScreenState& st = *page.state();
  app.processEvents();
  const double baseMb = residentMb();

  // ---- memory: 1 clip, then 4
  QElapsedTimer t;
  t.start();
  MediaResource first = waitForTask(st.loadResource(clip(0), QStringLiteral("video")));
  const double loadS = t.elapsed() / 1000.0;
  app.processEvents();
  const double oneMb = residentMb();
  for (int i = 1; fourClips && i < 4; ++i) waitForTask(st.loadResource(clip(i), QStringLiteral("video")));
  app.processEvents();
  const double fourMb = residentMb();
  const QSize preview = first.clip ? first.clip->previewSize() : QSize();
  std::printf("resident: page %.0f MB, 1 clip %.0f MB (load %.2f s, preview frames %dx%d), 4 clips %.0f MB\n",
              baseMb, oneMb, loadS, preview.width(), preview.height(), fourMb);

  // ---- PNG at 2560
  st.replaceScene(eightCurvedScreens(first.id, 120, 480));
  st.setExportResolution(QStringLiteral("2560"));
  st.seekPreview(2.5);
  QList<double> pngMs;
  for (int r = 0; r < runs; ++r) {
    t.restart();
    const QByteArray bytes = waitForTask(st.scenePngBytes());
    pngMs << t.nsecsElapsed() / 1e6;
    if (bytes.isEmpty()) std::printf("PNG encoding failed\n");
  }
  std::printf("PNG 2560 x 1440, 8 curved screens, one full-rate video frame: median %.0f ms of %d runs\n",
              median(pngMs), runs);

  // ---- video
  if (video) {
    st.setExportResolution(QStringLiteral("1920"));
    st.setVideoSeconds(QString::number(seconds));
    st.setVideoFormat(QStringLiteral("mp4"));
    QList<double> totals, stalls, busy, share;
    for (int r = 0; r < runs; ++r) {
      dialogs->path = out.filePath(QStringLiteral("run%1.mp4").arg(r));
      t.restart();
      const Stalls s = measureStalls([&] { waitForTask(st.exportVideo()); });
      totals << t.elapsed() / 1000.0;
      stalls << s.longestMs;
      busy << s.longestBusyMs;
      share << s.busyShare * 100;
      if (!QFile::exists(dialogs->path)) std::printf("export failed: %s\n", qPrintable(st.message().value_or(QString())));
    }
    std::printf("MP4 %d s 1920 x 1080 from the editor: median %.1f s (%.2f x real time), longest UI stall median %.0f ms "
                "(worst %.0f), of which the UI thread's own work median %.1f ms (worst %.1f), UI thread busy %.1f %% "
                "of the time; %d runs\n",
                seconds, median(totals), median(totals) / seconds, median(stalls),
                *std::max_element(stalls.begin(), stalls.end()), median(busy),
                *std::max_element(busy.begin(), busy.end()), median(share), runs);
  }
  return 0;
}
