// korvane-cli render SCENE.json --png FILE [--time SECONDS] [--long-side N]
// korvane-cli render SCENE.json --video OUT.mp4|OUT.webm [--seconds N] [--long-side N]
#include <QCoroFuture>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QSocketNotifier>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QtConcurrent>
#include <cmath>
#include <exception>
#include <optional>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "core/task_wait.h"
#include "core/services/ffmpeg_runner.h"
#include "core/effect/render.h"
#include "core/effect/resources.h"
#include "core/effect/scene_loader.h"
#include "core/effect/prepare_video.h"
#include "core/effect/video_export.h"
#include "core/effect/playout_export.h"
#include "core/services/desktop.h"
#include "core/services/file_output.h"
#include "core/services/plugins.h"

namespace korvane::cli {

namespace {

struct RenderOptions {
  QString scene;
  QString png;
  QString video;
  double time = 0;
  // The negative default separates an omitted option from an explicit 0: the PNG branch clamps it
  // to 0, the video branch turns it into 1920.
  int longSide = -1;  // not given
  int seconds = 15;
  int screen = 0;  // 1-based place in the screen list; 0: not given
  QString contentPng, contentVideo, contentFrames;
};

// Beyond this the raster cannot be allocated.
constexpr int kMaxLongSide = 16384;

// The parsers write into o, so it must outlive the returned Command. The lower bound of 0 on
// long-side means that -1 can only stand for an option that was not given.
Command renderCommandLine(RenderOptions& o) {
  Command c;
  c.name = QStringLiteral("render");
  c.arguments = QStringLiteral("SCENE.json");
  c.positionalMin = c.positionalMax = 1;
  c.summary = QStringLiteral("把效果场景文件（用路径引用图片和视频的 JSON）在某一时刻渲染成 PNG，或渲染成 MP4/WebM 视频，与编辑器的导出相同。");
  c.options = {
      {{QStringLiteral("png")}, QStringLiteral("FILE"), QStringLiteral("写出 PNG（与 --video 至少给出一个）"), text(o.png)},
      {{QStringLiteral("time")}, QStringLiteral("SECONDS"), QStringLiteral("画面时刻，秒（默认 0）"),
       finiteNumber(o.time)},
      {{QStringLiteral("long-side")}, QStringLiteral("N"),
       QStringLiteral("长边像素（PNG 默认 0：画布大小，视频默认 1920；最大 16384）"),
       integer(o.longSide, 0, kMaxLongSide)},
      {{QStringLiteral("video")}, QStringLiteral("FILE"),
       QStringLiteral("写出视频，格式按扩展名：.mp4（H.264）或 .webm（VP8），30 fps"), text(o.video)},
      {{QStringLiteral("seconds")}, QStringLiteral("N"), QStringLiteral("视频时长，秒（默认 15）"),
       integer(o.seconds, 1, 3600)},
      {{QStringLiteral("screen")}, QStringLiteral("N"),
       QStringLiteral("屏内容输出的屏体：屏体列表中的第 N 个（从 1 起）"), integer(o.screen, 1, kMaxScreens)},
      {{QStringLiteral("content-png")}, QStringLiteral("FILE"),
       QStringLiteral("写出该屏体的内容 PNG：屏体实际像素、不含透视变形（需 --screen，屏体须有像素分辨率）"),
       text(o.contentPng)},
      {{QStringLiteral("content-video")}, QStringLiteral("FILE"),
       QStringLiteral("写出该屏体的内容视频（.mp4 或 .webm），屏体实际像素，时长按 --seconds"), text(o.contentVideo)},
      {{QStringLiteral("content-frames")}, QStringLiteral("DIR"),
       QStringLiteral("写出该屏体的内容为无损 PNG 序列到新文件夹 DIR（超出视频尺寸上限时使用）"),
       text(o.contentFrames)},
  };
  return c;
}

// SIGINT and SIGTERM end the run cleanly: FFmpeg stopped, folders removed.
// The handler only writes to a pipe; the event loop does the rest.
int signalPipe[2] = {-1, -1};
// The one kind of object a signal handler may portably set for the main flow to read; volatile
// makes each happened() call read it afresh.
volatile std::sig_atomic_t interrupted = 0;

// Restricted to what is allowed inside a signal handler: setting a flag and calling write(). The
// flag is set before the byte is sent, so it is already visible when the notifier wakes the event
// loop.
void onSignal(int) {
  interrupted = 1;
  const char byte = 1;
  [[maybe_unused]] const auto n = ::write(signalPipe[1], &byte, 1);
}

// Turns a signal into work on the event loop: onSignal writes a byte, the notifier sees the pipe
// become readable, and the lambda cancels FFmpeg there, outside the handler. renderCommand asks
// happened() between its stages. The object has to live as long as the work it guards, because the
// notifier goes away with it.
class Interruption {
 public:
  Interruption() {
    // Without a pipe no handler is installed, so both signals keep their default action and end
    // the process. The write end is made non-blocking below so that a full pipe cannot hang the
    // handler.
    if (::pipe(signalPipe) != 0) return;
    ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    notifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [] {
      char byte;
      // Takes the byte out of the pipe; left there, it would keep the descriptor readable and the
      // notifier firing.
      [[maybe_unused]] const auto n = ::read(signalPipe[0], &byte, 1);
      // The runner is looked up when the signal arrives, not when the object is built, because
      // renderCommand installs the default runner after constructing the Interruption.
      if (const auto runner = plugins::ffmpegRunner()) runner->cancelAll();
    });
    // Zeroed, so no SA_RESTART is set: a blocking system call may return early with EINTR when a
    // signal comes in.
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
  }
  bool happened() const { return interrupted != 0; }

 private:
  std::unique_ptr<QSocketNotifier> notifier_;
};

// Follows the shell convention of 128 plus the signal number, 2 for SIGINT. SIGTERM gives the same
// code, since the flag does not record which signal arrived.
constexpr int kInterrupted = 130;

// Why the file could not be moved into place; empty when it is there.
QCoro::Task<QString> moveOnWorker(QString file, QString target) {
  // The worker owns copies of both paths, and a standard exception becomes text there, so the
  // awaiting side has a single string to test.
  QFuture<QString> moving = QtConcurrent::run([file, target] {
    try {
      moveFileIntoPlace(file, target);
      return QString();
    } catch (const std::exception& e) {
      return QString::fromUtf8(e.what());
    }
  });
  const QString error = co_await moving;
  co_return error;
}

// Why `path` cannot be written, found before minutes of rendering rather than
// after; empty when it looks writable. The write itself still reports its own.
QString outputProblem(const QString& path) {
  // A bare name such as "out.png" resolves against the current directory, so the folder checked is
  // the one the file would land in.
  const QFileInfo file(path);
  const QFileInfo folder(file.absolutePath());
  // The missing folder is tested first; otherwise it would be reported as a folder that is not
  // writable.
  if (!folder.isDir()) return QStringLiteral("文件夹不存在");
  if (const QString refused = refuseNonRegularTarget(path); !refused.isEmpty()) return refused;
  if (!folder.isWritable()) return QStringLiteral("文件夹不可写");
  return {};
}

// One line that rewrites itself on a terminal, plain percentage lines otherwise.
class ProgressReport {
 public:
  explicit ProgressReport(int total) : total_(total), terminal_(::isatty(STDERR_FILENO)) { clock_.start(); }
  ~ProgressReport() {
    if (terminal_ && shown_) std::fputc('\n', stderr);
  }
  // Expects share within 0 to 1. The percentage is rounded down, so 100% shows only at the very
  // end, while the frame count is rounded to nearest: 0.996 of 450 frames gives 99% and 448
  // frames.
  void operator()(double share) {
    const int percent = static_cast<int>(std::floor(share * 100));
    const int done = static_cast<int>(std::lround(share * total_));
    const double seconds = clock_.elapsed() / 1000.0;
    if (terminal_) {
      // Limits a terminal to about five redraws a second, but lets the call through once all
      // frames are done, so the finished bar is drawn.
      if (clock_.elapsed() - lastMs_ < 200 && done < total_) return;
      lastMs_ = clock_.elapsed();
      // The rate is the average since construction, not a recent one. With 300 of 450 frames after
      // 10 s it is 30 fps, which leaves 150 / 30 = 5 s. The zero guards cover the first call,
      // before any time or frame has passed.
      const double fps = seconds > 0 ? done / seconds : 0;
      const double left = fps > 0 ? (total_ - done) / fps : 0;
      const int width = 30;
      // A share of 0.5 fills 15 of the 30 places.
      const int filled = static_cast<int>(share * width);
      const QString bar = QString(filled, QLatin1Char('#')) + QString(width - filled, QLatin1Char('-'));
      std::fprintf(stderr, "\r[%s] %3d%%  %d/%d 帧  %.1f fps  剩余 %.0f 秒 ", qPrintable(bar), percent, done, total_,
                   fps, left);
      shown_ = true;
    } else if (percent != lastPercent_) {
      // Remembering the last value prints each whole percentage once, which keeps redirected logs
      // short.
      lastPercent_ = percent;
      std::fprintf(stderr, "%d%%\n", percent);
    }
    std::fflush(stderr);
  }

 private:
  int total_;
  bool terminal_;
  bool shown_ = false;
  QElapsedTimer clock_;
  // Lies far enough in the past for the first call to pass the 200 ms limit.
  qint64 lastMs_ = -1000;
  // Differs from every real percentage, so 0% is printed too.
  int lastPercent_ = -1;
};

}  // namespace

// Works in stages, cheapest failure first: arguments, target paths, scene loading, rendering, then
// putting files in place. PNG bytes wait in Outputs and encoded videos in their own files until
// all rendering has succeeded. Returns kOk, kFailed, kInterrupted or the status of the argument
// parser.
int renderCommand(const QStringList& args) {
  RenderOptions o;
  QStringList positional;
  if (const auto status = parseCommand(renderCommandLine(o), args, positional)) return *status;
  o.scene = positional.first();
  const bool content = !o.contentPng.isEmpty() || !o.contentVideo.isEmpty() || !o.contentFrames.isEmpty();
  if (o.png.isEmpty() && o.video.isEmpty() && !content)
    return usageError(QStringLiteral("render"), QStringLiteral("缺少输出：--png FILE 或 --video FILE"));
  // The parser accepts only values from 1 up, so anything below 1 means that --screen was not
  // given.
  if (content && o.screen < 1)
    return usageError(QStringLiteral("render"), QStringLiteral("屏内容输出需要 --screen N"));
  QString contentFormat;
  if (!o.contentVideo.isEmpty()) {
    // Lower-cased, so "clip.MP4" is accepted and the encoder receives "mp4".
    contentFormat = QFileInfo(o.contentVideo).suffix().toLower();
    if (contentFormat != QLatin1String("mp4") && contentFormat != QLatin1String("webm"))
      return usageError(QStringLiteral("render"),
                        QStringLiteral("--content-video 的扩展名须为 .mp4 或 .webm：") + o.contentVideo);
  }
  QString format;
  if (!o.video.isEmpty()) {
    format = QFileInfo(o.video).suffix().toLower();
    if (format != QLatin1String("mp4") && format != QLatin1String("webm"))
      return usageError(QStringLiteral("render"), QStringLiteral("--video 的扩展名须为 .mp4 或 .webm：") + o.video);
  }

  // The frames target is not in this list because it names a folder to create, not a file in an
  // existing folder.
  for (const QString& path : {o.png, o.video, o.contentPng, o.contentVideo}) {
    if (path.isEmpty()) continue;
    if (const QString why = outputProblem(path); !why.isEmpty()) {
      printError(QStringLiteral("无法写入文件：") + path + QStringLiteral("（") + why + QStringLiteral("）"));
      return kFailed;
    }
  }

  // Constructed before the first long wait and kept to the end of the function, so signals are
  // heard during loading, rendering and moving.
  Interruption interruption;
  if (!plugins::ffmpegRunner()) plugins::setFfmpegRunner(std::make_shared<ProcessFfmpegRunner>());
  SceneLoadOptions loading;
  loading.onlyShownMedia = true;
  const LoadedScene loaded = waitForTask(loadScene(o.scene, loading));
  // Tested before the load result, so a load cut short by a signal is reported as an interruption
  // and not as a broken scene.
  if (interruption.happened()) return kInterrupted;
  if (!loaded.ok()) {
    printError(loaded.error);
    return kFailed;
  }
  // A picture that is not there would silently render as a plain screen.
  if (!loaded.missing.isEmpty()) {
    // All missing media are listed before giving up, so they can be repaired in one go. The
    // proposal command only warns in this case.
    for (const MissingMedia& m : loaded.missing) printError(QStringLiteral("素材读取失败：") + m.reason);
    return kFailed;
  }
  const Scene& scene = loaded.scene;
  const MediaMap& resources = loaded.resources;
  waitForTask(ensureTextAreas(scene));

  std::optional<ScreenConfig> played;
  if (content) {
    // The parser guarantees at least 1, so with this upper check the index o.screen - 1 is in
    // range: with three screens, 3 reads element 2.
    if (o.screen > int(scene.screens.size())) {
      printError(QStringLiteral("场景中只有 %1 个屏体，没有第 %2 个").arg(scene.screens.size()).arg(o.screen));
      return kFailed;
    }
    // Engaged exactly when a content output was asked for; the branches below test it before they
    // dereference it.
    played = scene.screens.at(o.screen - 1);
    if (playoutSize(*played).isEmpty()) {
      printError(QStringLiteral("屏体“%1”没有像素分辨率：请在编辑器中关联结构参数或填写像素宽高").arg(played->name));
      return kFailed;
    }
    if (!o.contentVideo.isEmpty()) {
      // Asked before encoding, so a size the format cannot take costs no rendering time.
      if (const QString refused = playoutVideoRefusal(playoutSize(*played), contentFormat); !refused.isEmpty()) {
        printError(QStringLiteral("屏内容视频无法导出：") + refused);
        return kFailed;
      }
    }
  }

  Outputs outputs;
  std::optional<VideoExportResult> encoded;
  std::optional<VideoExportResult> contentEncoded;
  try {
    if (played && !o.contentPng.isEmpty()) {
      const QByteArray png = waitForTask(playoutPng(*played, resources, o.time));
      outputs.add(o.contentPng, png);
    }
    if (played && !o.contentVideo.isEmpty()) {
      // The total is in frames: at the 30 fps named in the help text, the default 15 s make 450.
      ProgressReport progress(o.seconds * kExportFps);
      // The callbacks refer to local objects, so the task has to be waited for inside this block.
      contentEncoded = waitForTask(playoutVideo([&] { return interruption.happened(); },
                                                [&](double share) { progress(share); }, *played, resources,
                                                o.seconds, contentFormat));
    }
    if (played && !o.contentFrames.isEmpty()) {
      ProgressReport progress(o.seconds * kExportFps);
      waitForTask(playoutPngSequence([&] { return interruption.happened(); }, [&](double share) { progress(share); },
                                     *played, resources, o.seconds, o.contentFrames));
    }
    // When both options name the same path the still is skipped and the video takes the path.
    if (!o.png.isEmpty() && o.png != o.video) {
      const QByteArray png = waitForTask(exportScenePng(scene, resources, o.time, std::max(0, o.longSide)));
      if (png.isEmpty()) {
        // Computed only for the message, to tell the user which raster did not fit into memory.
        const QSize size = sceneExportSize(scene, std::max(0, o.longSide));
        printError(QStringLiteral("PNG 生成失败：内存不足，无法生成 %1 × %2 像素的图片").arg(size.width()).arg(size.height()));
        return kFailed;
      }
      outputs.add(o.png, png);
    }
    if (!o.video.isEmpty()) {
      ExportSettings settings;
      // Only the omitted option becomes 1920; an explicit 0 is passed on as it is.
      settings.longSide = o.longSide < 0 ? 1920 : o.longSide;
      settings.seconds = o.seconds;
      settings.format = format;
      ProgressReport progress(o.seconds * kExportFps);
      encoded = waitForTask(exportVideo([&] { return interruption.happened(); },
                                        [&](double share) { progress(share); }, resources, scene, settings));
    }
  } catch (const MediaError& e) {
    // Cancelling FFmpeg can itself surface as a MediaError, so the flag decides whether this is an
    // interruption or a real failure.
    if (interruption.happened()) return kInterrupted;
    printError((content                ? QStringLiteral("屏内容导出失败：")
                : o.video.isEmpty() ? QStringLiteral("PNG 生成失败：")
                                    : QStringLiteral("视频导出失败：")) +
               e.message());
    return kFailed;
  }
  // Covers a signal that raised no exception: Outputs writes nothing and no video is moved after
  // it.
  if (interruption.happened()) return kInterrupted;
  // The small PNG files go first; the videos follow only when these are in place.
  if (!outputs.write()) return kFailed;
  if (contentEncoded) {
    const QString error = waitForTask(moveOnWorker(contentEncoded->file, o.contentVideo));
    if (!error.isEmpty()) {
      printError(QStringLiteral("无法写入文件：") + o.contentVideo + QStringLiteral("（") + error + QStringLiteral("）"));
      return kFailed;
    }
  }
  if (encoded) {
    // Moved, not read: a long video is gigabytes. A copy across file systems
    // runs on a worker while the event loop still hears signals.
    const QString target = o.video;
    const QString error = waitForTask(moveOnWorker(encoded->file, target));
    if (!error.isEmpty()) {
      printError(QStringLiteral("无法写入文件：") + target + QStringLiteral("（") + error + QStringLiteral("）"));
      // The still was already put in place by outputs.write(), so the message tells the user that
      // part of the result exists.
      if (!o.png.isEmpty() && o.png != o.video) printError(QStringLiteral("已写入：") + o.png);
      return kFailed;
    }
  }
  return kOk;
}

}  // namespace korvane::cli
