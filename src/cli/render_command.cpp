// korvane-cli render SCENE.json --png FILE [--time SECONDS] [--long-side N]
#include <QCoroTask>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QtConcurrent>
#include <cmath>
#include <exception>
#include <optional>

#include "command_line.h"
#include "commands.h"
#include "task_wait.h"
#include "services/ffmpeg_runner.h"
#include "effect/render.h"
#include "effect/resources.h"
#include "effect/scene_loader.h"
#include "effect/prepare_video.h"
#include "services/plugins.h"

namespace korvane::cli {

namespace {

struct RenderOptions {
  QString scene;
  QString png;
  double time = 0;
  int longSide = 0;
};

// Beyond this the raster cannot be allocated.
constexpr int kMaxLongSide = 16384;

Command renderCommandLine(RenderOptions& o) {
  Command c;
  c.name = QStringLiteral("render");
  c.arguments = QStringLiteral("SCENE.json");
  c.positionalMin = c.positionalMax = 1;
  c.summary = QStringLiteral("把效果场景文件（用路径引用图片和视频的 JSON）在某一时刻渲染成 PNG，与编辑器的 PNG 导出相同。");
  c.options = {
      {{QStringLiteral("png")}, QStringLiteral("FILE"), QStringLiteral("写出 PNG（必需）"), text(o.png)},
      {{QStringLiteral("time")}, QStringLiteral("SECONDS"), QStringLiteral("画面时刻，秒（默认 0）"),
       finiteNumber(o.time)},
      {{QStringLiteral("long-side")}, QStringLiteral("N"),
       QStringLiteral("长边像素（默认 0：画布大小，最大 16384）"), integer(o.longSide, 0, kMaxLongSide)},
  };
  return c;
}

// Of a video only the one preview frame shown at `time` is kept (the frame the
// editor's preview would pick); the frame folders are removed again.
class StillFrames {
 public:
  explicit StillFrames(double time) : time_(time) {}
  ~StillFrames() {
    for (const QString& folder : std::as_const(frameFolders_)) QDir(folder).removeRecursively();
  }

  QCoro::Task<MediaResource> load(MediaResource video) {
    QCoro::Task<MediaResource> extraction = extractVideoFrames(video);
    MediaResource resource = co_await std::move(extraction);
    if (resource.framePaths.isEmpty()) co_return resource;
    frameFolders_ << QFileInfo(resource.framePaths.first()).path();
    const int step = previewStep(static_cast<int>(resource.framePaths.size()));
    const qint64 count = (resource.framePaths.size() + step - 1) / step;
    const double t = time_ * resource.fps;
    const qint64 n = static_cast<qint64>(std::floor(t));
    const qint64 index = ((n % count) + count) % count * step;
    MediaResource still(video.id, QStringLiteral("image"), video.name, video.path);
    still.image = decodeVideoFrameNow(resource.framePaths.at(static_cast<qsizetype>(index)));
    co_return still;
  }

 private:
  double time_;
  QStringList frameFolders_;
};

}  // namespace

int renderCommand(const QStringList& args) {
  RenderOptions o;
  QStringList positional;
  if (const auto status = parseCommand(renderCommandLine(o), args, positional)) return *status;
  o.scene = positional.first();
  if (o.png.isEmpty()) return usageError(QStringLiteral("render"), QStringLiteral("缺少输出：--png FILE"));

  if (!plugins::ffmpegRunner()) plugins::setFfmpegRunner(std::make_shared<ProcessFfmpegRunner>());
  StillFrames stills(o.time);
  SceneLoadOptions loading;
  loading.onlyShownMedia = true;
  loading.loadVideo = [&stills](MediaResource video) { return stills.load(std::move(video)); };
  const LoadedScene loaded = waitForTask(loadScene(o.scene, loading));
  if (!loaded.ok()) {
    printError(loaded.error);
    return kFailed;
  }
  // A picture that is not there would silently render as a plain screen.
  if (!loaded.missing.isEmpty()) {
    for (const MissingMedia& m : loaded.missing) printError(QStringLiteral("素材读取失败：") + m.reason);
    return kFailed;
  }
  const Scene& scene = loaded.scene;

  waitForTask(ensureTextAreas(scene));
  // Painting runs on a worker thread: Qt's parallel fills from the main thread wait on locks.
  const MediaMap& resources = loaded.resources;
  const QByteArray png = QtConcurrent::run([&] {
                           return scenePngBytes(scene, resources, o.time, o.longSide);
                         }).result();
  if (png.isEmpty()) {
    const QSize size = sceneExportSize(scene, o.longSide);
    printError(QStringLiteral("PNG 生成失败：内存不足，无法生成 %1 × %2 像素的图片").arg(size.width()).arg(size.height()));
    return kFailed;
  }
  Outputs outputs;
  outputs.add(o.png, png);
  return outputs.write() ? kOk : kFailed;
}

}  // namespace korvane::cli
