// The video export engine against FFmpeg alone, with the real ffmpeg program.
// Scene: a background photo and 8 curved screens in a 4 × 2 grid, one of them
// playing a 10 s 1080p clip (clip and photo made with ffmpeg at start).
//  - MP4 of S seconds at 1920 × 1080: export time against the floor (FFmpeg
//    encoding the same raw frames piped in with the same arguments) and
//    against real time; rendering alone, the processor time of rendering and
//    of FFmpeg, and rendering and FFmpeg run side by side unconnected (what
//    two busy cores allow at best while other programs share them);
//  - the same as WebM with libvpx's bare arguments and with the speed options
//    of the export: time, size and PSNR against the rendered frames;
//  - peak resident memory of an export process for 3 s and S seconds, and the
//    peak size of its "led_export_" folder against the output size.
//   bench_video_export [--runs N] [--seconds S] [--skip-webm] [--explore-webm] [--keep]
// --explore-webm encodes the raw frames with several libvpx option sets once
// each (time, size, PSNR), to choose the export's options. --keep leaves the
// media, the raw frames and the videos in the work folder.
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include "core/effect/prepare_video.h"
#include "core/effect/video_export.h"
#include "core/services/ffmpeg_runner.h"
#include "core/services/desktop.h"
#include "core/services/plugins.h"
#include "core/task_wait.h"
#include "bench_common.h"
#include "bench_scene.h"

using namespace korvane;
using korvane::bench::eightCurvedScreens;
using korvane::bench::median;

namespace {

constexpr int kVideoId = 1;
constexpr int kPhotoId = 2;
const QSize kSize(1920, 1080);

double mb(double bytes) { return bytes / (1024.0 * 1024.0); }

// Processor seconds used so far by this process, or by its ended children
// (FFmpeg).
double cpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A "Vm…:" figure of /proc/PID/status in bytes; -1 when the process is gone.
double procStatus(const QString& pid, const char* key) {
  QFile f(QStringLiteral("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n')) {
    if (line.startsWith(key)) return line.mid(qstrlen(key)).trimmed().split(' ').first().toDouble() * 1024;
  }
  return -1;
}

bool ffmpeg(const QStringList& args) {
  return QProcess::execute(QStringLiteral("ffmpeg"),
                           QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} + args) == 0;
}

// The bench's scene over the resources of benchResources().
Scene benchScene() {
  Scene scene = eightCurvedScreens(kVideoId, 160, 440);
  scene.backgroundId = kPhotoId;
  return scene;
}

MediaMap benchResources(const QString& clip, const QString& photo) {
  MediaResource video(kVideoId, QStringLiteral("video"), QStringLiteral("clip.mp4"), clip);
  video = waitForTask(prepareVideo(video));
  MediaResource picture(kPhotoId, QStringLiteral("image"), QStringLiteral("photo.jpg"), photo);
  picture = waitForTask(loadImageResource(picture));
  MediaMap map;
  map.insert(kVideoId, video);
  map.insert(kPhotoId, picture);
  return map;
}

ExportSettings settingsOf(int seconds, const QString& format) {
  ExportSettings s;
  s.longSide = 1920;
  s.seconds = seconds;
  s.format = format;
  return s;
}

// Hands FFmpeg other arguments than the export asks for: the export's libvpx
// speed options are taken out, then `extra` goes in after the codec.
class RewritingRunner : public FfmpegRunner {
 public:
  explicit RewritingRunner(QStringList extra) : extra_(std::move(extra)) {}
  QCoro::Task<FfmpegRun> execute(QStringList arguments, std::shared_ptr<FfmpegCancel> cancel = {}) override {
    return inner_.execute(std::move(arguments), std::move(cancel));
  }
  QCoro::Task<std::unique_ptr<FfmpegStream>> start(QStringList arguments,
                                                   std::shared_ptr<FfmpegCancel> cancel = {}) override {
    return inner_.start(rewrite(std::move(arguments), extra_), std::move(cancel));
  }
  std::unique_ptr<FfmpegSource> read(QStringList arguments, std::shared_ptr<FfmpegCancel> cancel = {}) override {
    return inner_.read(std::move(arguments), std::move(cancel));
  }
  void cancelAll() override { inner_.cancelAll(); }

  static QStringList rewrite(QStringList args, const QStringList& extra) {
    for (const char* option : {"-deadline", "-cpu-used", "-threads"}) {
      const qsizetype at = args.indexOf(QLatin1String(option));
      if (at >= 0) args.remove(at, 2);
    }
    const qsizetype codec = args.indexOf(QStringLiteral("-c:v"));
    for (qsizetype i = 0; i < extra.size(); ++i) args.insert(codec + 2 + i, extra.at(i));
    return args;
  }

 private:
  QStringList extra_;
  ProcessFfmpegRunner inner_;
};

// Takes the export's raw frames into a file instead of encoding them; with
// no file it drops them.
class CapturingRunner : public FfmpegRunner {
 public:
  explicit CapturingRunner(QString rawPath = {}) : rawPath_(std::move(rawPath)) {}
  QCoro::Task<FfmpegRun> execute(QStringList, std::shared_ptr<FfmpegCancel> = {}) override {
    co_return FfmpegRun{1, {}};
  }
  QCoro::Task<std::unique_ptr<FfmpegStream>> start(QStringList arguments, std::shared_ptr<FfmpegCancel> = {}) override {
    auto stream = std::make_unique<Stream>(rawPath_, arguments.last());
    co_return std::unique_ptr<FfmpegStream>(std::move(stream));
  }
  // Clips are decoded for real.
  std::unique_ptr<FfmpegSource> read(QStringList arguments, std::shared_ptr<FfmpegCancel> cancel = {}) override {
    return decoder_.read(std::move(arguments), std::move(cancel));
  }
  void cancelAll() override { decoder_.cancelAll(); }

 private:
  class Stream : public FfmpegStream {
   public:
    Stream(const QString& raw, QString output) : file_(raw), output_(std::move(output)) {
      if (!raw.isEmpty()) file_.open(QIODevice::WriteOnly | QIODevice::Truncate);
    }
    QCoro::Task<bool> write(QByteArray bytes) override {
      co_return !file_.isOpen() || file_.write(bytes) == bytes.size();
    }
    QCoro::Task<FfmpegRun> finish() override {
      file_.close();
      QFile out(output_);
      out.open(QIODevice::WriteOnly);
      out.write("raw");
      co_return FfmpegRun{0, {}};
    }
    void cancel() override {}

   private:
    QFile file_;
    QString output_;
  };
  QString rawPath_;
  ProcessFfmpegRunner decoder_;
};

// FFmpeg alone: the raw frames of `raw` piped into it, one frame per write
// as the export writes them. Seconds; 0 when FFmpeg failed.
QCoro::Task<double> encodeRaw(QString raw, QStringList arguments) {
  ProcessFfmpegRunner runner;
  QFile file(raw);
  if (!file.open(QIODevice::ReadOnly)) co_return 0.0;
  const qint64 frameBytes = qint64(kSize.width()) * kSize.height() * 4;
  QElapsedTimer clock;
  clock.start();
  QCoro::Task<std::unique_ptr<FfmpegStream>> starting = runner.start(std::move(arguments));
  std::unique_ptr<FfmpegStream> stream = co_await std::move(starting);
  while (!file.atEnd()) {
    QByteArray frame = file.read(frameBytes);
    QCoro::Task<bool> writing = stream->write(std::move(frame));
    if (!co_await std::move(writing)) break;
  }
  QCoro::Task<FfmpegRun> ending = stream->finish();
  const FfmpegRun run = co_await std::move(ending);
  const double seconds = clock.nsecsElapsed() / 1e9;
  if (run.returnCode != 0) {
    std::printf("  FFmpeg failed: %s\n", qPrintable(run.logs.value(run.logs.size() - 1)));
    co_return 0.0;
  }
  co_return seconds;
}

// Mean PSNR (dB) of an encoded video against the raw frames it was made of.
double psnr(const QString& video, const QString& raw) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QStringLiteral("ffmpeg"),
          {QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-i"), video,
           QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("bgra"),
           QStringLiteral("-s"), QStringLiteral("%1x%2").arg(kSize.width()).arg(kSize.height()),
           QStringLiteral("-framerate"), QStringLiteral("30"), QStringLiteral("-i"), raw, QStringLiteral("-lavfi"),
           QStringLiteral("[0:v]format=yuv420p[a];[1:v]format=yuv420p[b];[a][b]psnr"), QStringLiteral("-f"),
           QStringLiteral("null"), QStringLiteral("-")});
  p.waitForFinished(-1);
  static const QRegularExpression average(QStringLiteral("PSNR .* average:([0-9.]+|inf)"));
  const auto m = average.match(QString::fromUtf8(p.readAll()));
  return m.hasMatch() ? m.captured(1).toDouble() : 0;
}

struct Timed {
  double seconds = 0;
  double ownCpu = 0;     // processor seconds of this process (rendering)
  double ffmpegCpu = 0;  // and of FFmpeg
  qint64 bytes = 0;
  VideoExportResult result;  // keeps the encoded file until it is saved
};

Timed timedExport(const Scene& scene, const MediaMap& resources, const ExportSettings& settings) {
  const double own = cpuSeconds(RUSAGE_SELF), children = cpuSeconds(RUSAGE_CHILDREN);
  QElapsedTimer clock;
  clock.start();
  Timed t;
  try {
    const VideoExportResult result = waitForTask(exportVideo({}, {}, resources, scene, settings));
    t.seconds = clock.nsecsElapsed() / 1e9;
    t.ownCpu = cpuSeconds(RUSAGE_SELF) - own;
    t.ffmpegCpu = cpuSeconds(RUSAGE_CHILDREN) - children;
    t.bytes = QFileInfo(result.file).size();
    t.result = result;
  } catch (const MediaError& e) {
    std::printf("  export failed: %s\n", qPrintable(e.message()));
  }
  return t;
}

bool save(const QString& path, const VideoExportResult& result) {
  try {
    moveFileIntoPlace(result.file, path);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// ---- the export process of the memory and disk figures
int childExport(const QStringList& args) {
  // CLIP PHOTO SECONDS FORMAT
  plugins::setFfmpegRunner(std::make_shared<ProcessFfmpegRunner>());
  const MediaMap resources = benchResources(args.value(0), args.value(1));
  const QString self = QString::number(QCoreApplication::applicationPid());
  const double before = procStatus(self, "VmHWM:");
  const Timed t = timedExport(benchScene(), resources, settingsOf(args.value(2).toInt(), args.value(3)));
  std::printf("%.0f %.0f %lld\n", before, procStatus(self, "VmHWM:"), static_cast<long long>(t.bytes));
  return t.bytes > 0 ? 0 : 1;
}

struct ChildFigures {
  double hwmBefore = 0, hwmAfter = 0, hwmSampled = 0, diskPeak = 0, output = 0;
};

// Size of everything under the "led_export_" folders of `tmp`.
qint64 exportFolderBytes(const QString& tmp) {
  qint64 total = 0;
  QDirIterator it(tmp, {QStringLiteral("led_export_*")}, QDir::Dirs | QDir::NoDotAndDotDot);
  while (it.hasNext()) {
    QDirIterator files(it.next(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
      files.next();
      total += files.fileInfo().size();
    }
  }
  return total;
}

// Runs one export in a process of its own with a private temporary folder,
// sampling its resident memory and its export folder every 20 ms.
ChildFigures measureChild(const QString& framesDir, const QString& photo, int seconds, const QString& format,
                          const QString& tmp) {
  QDir(tmp).removeRecursively();
  QDir().mkpath(tmp);
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("TMPDIR"), tmp);
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--child"), framesDir, photo, QString::number(seconds), format});
  ChildFigures f;
  if (!child.waitForStarted()) return f;
  const QString pid = QString::number(child.processId());
  while (!child.waitForFinished(20)) {
    f.hwmSampled = std::max(f.hwmSampled, procStatus(pid, "VmHWM:"));
    f.diskPeak = std::max<double>(f.diskPeak, exportFolderBytes(tmp));
  }
  const QList<QByteArray> out = child.readAllStandardOutput().trimmed().split(' ');
  if (child.exitCode() != 0 || out.size() != 3) {
    std::printf("  export process failed: %s\n", child.readAllStandardError().constData());
    return f;
  }
  f.hwmBefore = out.at(0).toDouble();
  f.hwmAfter = out.at(1).toDouble();
  f.output = out.at(2).toDouble();
  if (!QDir(tmp).entryList({QStringLiteral("led_export_*")}, QDir::Dirs).isEmpty())
    std::printf("  an export folder was left behind\n");
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Only the figures on the output.
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtDebugMsg && type != QtInfoMsg && type != QtWarningMsg)
      std::fprintf(stderr, "%s\n", qPrintable(message));
  });
  QGuiApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments().mid(1);
  if (args.value(0) == QLatin1String("--child")) return childExport(args.mid(1));

  int runs = 3, seconds = 15;
  bool webm = true, explore = false, keep = false;
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& a = args.at(i);
    if (a == QLatin1String("--runs") && i + 1 < args.size()) runs = std::max(1, args.at(++i).toInt());
    else if (a == QLatin1String("--seconds") && i + 1 < args.size()) seconds = std::max(1, args.at(++i).toInt());
    else if (a == QLatin1String("--skip-webm")) webm = false;
    else if (a == QLatin1String("--explore-webm")) explore = true;
    else if (a == QLatin1String("--keep")) keep = true;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  plugins::setFfmpegRunner(std::make_shared<ProcessFfmpegRunner>());

  // ---- media
  QTemporaryDir work(QDir::temp().filePath(QStringLiteral("korvane-bench-video-XXXXXX")));
  const QString clip = work.filePath(QStringLiteral("clip.mp4"));
  const QString photo = work.filePath(QStringLiteral("photo.jpg"));
  if (!ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
               QStringLiteral("testsrc2=size=1920x1080:rate=30"), QStringLiteral("-t"), QStringLiteral("10"),
               QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), clip}) ||
      !ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
               QStringLiteral("smptehdbars=size=1920x1080"), QStringLiteral("-vf"),
               QStringLiteral("noise=alls=18:allf=u,gblur=sigma=1.2"), QStringLiteral("-frames:v"), QStringLiteral("1"),
               QStringLiteral("-q:v"), QStringLiteral("3"), photo})) {
    std::printf("ffmpeg could not make the media\n");
    return 1;
  }
  const QString framesDir = clip;
  const MediaMap resources = benchResources(clip, photo);
  const Scene scene = benchScene();
  const int frames = seconds * kExportFps;
  std::printf("scene: background photo, 8 curved screens (4 x 2), one playing the clip; %d s = %d frames at "
              "%dx%d; %d runs, medians\n",
              seconds, frames, kSize.width(), kSize.height(), runs);

  // ---- MP4 against FFmpeg alone
  // The export's raw frames into a file, for FFmpeg alone; then rendering
  // with the frames dropped.
  const QString raw = work.filePath(QStringLiteral("frames.bgra"));
  plugins::setFfmpegRunner(std::make_shared<CapturingRunner>(raw));
  timedExport(scene, resources, settingsOf(seconds, QStringLiteral("mp4")));
  QList<double> renderTimes;
  plugins::setFfmpegRunner(std::make_shared<CapturingRunner>());
  for (int r = 0; r < runs; ++r)
    renderTimes << timedExport(scene, resources, settingsOf(seconds, QStringLiteral("mp4"))).seconds;
  plugins::setFfmpegRunner(std::make_shared<ProcessFfmpegRunner>());

  // Export and floor in turns, so that other load on the machine hits both alike.
  QList<double> mp4Times, renderCpu, encodeCpu, floorTimes, floorCpu, pairs;
  qint64 mp4Bytes = 0;
  const QString floorOut = work.filePath(QStringLiteral("floor.mp4"));
  for (int r = 0; r < runs; ++r) {
    const Timed t = timedExport(scene, resources, settingsOf(seconds, QStringLiteral("mp4")));
    mp4Times << t.seconds;
    renderCpu << t.ownCpu;
    encodeCpu << t.ffmpegCpu;
    mp4Bytes = t.bytes;
    if (r == 0) save(work.filePath(QStringLiteral("export.mp4")), t.result);
    const double children = cpuSeconds(RUSAGE_CHILDREN);
    floorTimes << waitForTask(encodeRaw(raw, videoEncoderArguments(kSize, QStringLiteral("mp4"), floorOut)));
    floorCpu << cpuSeconds(RUSAGE_CHILDREN) - children;
    if (floorTimes.last() > 0) pairs << t.seconds / floorTimes.last();
  }
  const double mp4 = median(mp4Times), floor = median(floorTimes), render = median(renderTimes);
  std::printf("MP4:  export %.2f s, FFmpeg alone on the same raw frames %.2f s -> %.2f x the floor (median of the "
              "paired runs %.2f; target <= 1.3); %.2f x real time (target <= 1); %.1f MB\n",
              mp4, floor, floor > 0 ? mp4 / floor : 0, median(pairs), mp4 / seconds, mb(mp4Bytes));
  std::printf("      rendering alone (frames dropped) %.2f s = %.1f fps; FFmpeg alone %.1f fps; export %.1f fps\n",
              render, frames / render, floor > 0 ? frames / floor : 0, frames / mp4);
  const double cores = QThread::idealThreadCount(), cpu = median(renderCpu) + median(encodeCpu);
  std::printf("      processor time of the export: rendering %.1f s + FFmpeg %.1f s (alone %.1f s) = %.1f s, "
              "at least %.2f s on %.0f cores\n",
              median(renderCpu), median(encodeCpu), median(floorCpu), cpu, cpu / cores, cores);

  // Rendering (frames dropped) and FFmpeg alone on the raw frames at the same
  // time, independent of each other: what the machine allows when both share it.
  {
    plugins::setFfmpegRunner(std::make_shared<CapturingRunner>());
    QElapsedTimer both;
    both.start();
    std::optional<double> encoded;
    auto encoding = [](QString raw, QStringList args, std::optional<double>* out) -> QCoro::Task<void> {
      QCoro::Task<double> inner = encodeRaw(std::move(raw), std::move(args));
      *out = co_await std::move(inner);
    }(raw, videoEncoderArguments(kSize, QStringLiteral("mp4"), floorOut), &encoded);
    const double rendered = timedExport(scene, resources, settingsOf(seconds, QStringLiteral("mp4"))).seconds;
    waitForTask(std::move(encoding));
    const double bound = both.nsecsElapsed() / 1e9;
    std::printf("      side by side, unconnected: rendering %.2f s and FFmpeg %.2f s, both done after %.2f s; "
                "the export takes %.2f x that\n",
                rendered, encoded.value_or(0), bound, mp4 / bound);
    plugins::setFfmpegRunner(std::make_shared<ProcessFfmpegRunner>());
  }

  // ---- WebM before and after the speed options
  if (webm) {
    struct Variant {
      const char* name;
      QStringList extra;  // empty: the export's own arguments
    };
    const QStringList exportArgs = videoEncoderArguments(kSize, QStringLiteral("webm"), QStringLiteral("out.webm"));
    const QStringList bare;
    for (const bool speed : {false, true}) {
      if (speed) plugins::setFfmpegRunner(std::make_shared<ProcessFfmpegRunner>());
      else plugins::setFfmpegRunner(std::make_shared<RewritingRunner>(bare));
      QList<double> times;
      qint64 bytes = 0;
      const QString file = work.filePath(speed ? QStringLiteral("after.webm") : QStringLiteral("before.webm"));
      for (int r = 0; r < runs; ++r) {
        const Timed t = timedExport(scene, resources, settingsOf(seconds, QStringLiteral("webm")));
        times << t.seconds;
        bytes = t.bytes;
        if (r == 0) save(file, t.result);
      }
      const double m = median(times);
      const QStringList shown = speed ? exportArgs.mid(exportArgs.indexOf(QStringLiteral("-c:v")))
                                      : RewritingRunner::rewrite(exportArgs, bare).mid(exportArgs.indexOf(QStringLiteral("-c:v")));
      std::printf("WebM %s: %.2f s = %.2f x real time (target <= 3), %.1f fps, %.1f MB, PSNR %.2f dB  [%s]\n",
                  speed ? "after " : "before", m, m / seconds, frames / m, mb(bytes), psnr(file, raw),
                  qPrintable(shown.mid(0, shown.size() - 4).join(QLatin1Char(' '))));
    }
    plugins::setFfmpegRunner(std::make_shared<ProcessFfmpegRunner>());
  }

  if (explore) {
    const int cores = QThread::idealThreadCount();
    const QString all = QString::number(cores);
    const QList<QStringList> options = {
        {},
        {"-threads", "1"},
        {"-deadline", "good", "-cpu-used", "5", "-threads", all},
        {"-deadline", "good", "-cpu-used", "16", "-threads", "1"},
        {"-deadline", "realtime", "-cpu-used", "8", "-threads", all},
        {"-deadline", "realtime", "-cpu-used", "4", "-threads", "1"},
        {"-deadline", "realtime", "-cpu-used", "8", "-threads", "1"},
        {"-deadline", "realtime", "-cpu-used", "16", "-threads", "1"},
    };
    std::printf("libvpx options, one run each: FFmpeg alone on the raw frames, then the whole export:\n");
    const QString out = work.filePath(QStringLiteral("explore.webm"));
    for (const QStringList& extra : options) {
      const QStringList a = RewritingRunner::rewrite(videoEncoderArguments(kSize, QStringLiteral("webm"), out), extra);
      const double s = waitForTask(encodeRaw(raw, a));
      plugins::setFfmpegRunner(std::make_shared<RewritingRunner>(extra));
      const Timed t = timedExport(scene, resources, settingsOf(seconds, QStringLiteral("webm")));
      std::printf("  %-46s alone %6.2f s %5.1f fps %6.1f MB PSNR %.2f dB; export %6.2f s %5.1f fps\n",
                  qPrintable(extra.isEmpty() ? QStringLiteral("(none)") : extra.join(QLatin1Char(' '))), s,
                  s > 0 ? frames / s : 0, mb(QFileInfo(out).size()), psnr(out, raw), t.seconds,
                  t.seconds > 0 ? frames / t.seconds : 0);
    }
    plugins::setFfmpegRunner(std::make_shared<ProcessFfmpegRunner>());
  }
  if (keep) {
    work.setAutoRemove(false);
    std::printf("work folder kept: %s\n", qPrintable(work.path()));
  } else {
    QFile::remove(raw);
  }

  // ---- memory and temporary disk of one export process
  const QString tmp = work.filePath(QStringLiteral("tmp"));
  QList<int> lengths{3};
  if (seconds != 3) lengths << seconds;
  QList<double> peaks;
  for (const int s : lengths) {
    QList<double> hwm, before, sampled, disk, output;
    for (int r = 0; r < runs; ++r) {
      const ChildFigures f = measureChild(framesDir, photo, s, QStringLiteral("mp4"), tmp);
      hwm << f.hwmAfter;
      before << f.hwmBefore;
      sampled << f.hwmSampled;
      disk << f.diskPeak;
      output << f.output;
    }
    peaks << median(hwm);
    std::printf("export process, %2d s MP4: peak RSS %.0f MB (%.0f MB before the export, seen from outside "
                "%.0f MB); led_export_ peak %.1f MB for a %.1f MB output (%.2f x)\n",
                s, mb(median(hwm)), mb(median(before)), mb(median(sampled)), mb(median(disk)), mb(median(output)),
                median(output) > 0 ? median(disk) / median(output) : 0);
  }
  if (peaks.size() == 2 && peaks.first() > 0)
    std::printf("peak RSS %d s / 3 s: %.2f\n", seconds, peaks.last() / peaks.first());
  return 0;
}
