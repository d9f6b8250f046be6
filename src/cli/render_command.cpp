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
#include "effect/scene_file.h"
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

bool isVideoPath(const QString& path) {
  static const QStringList kinds = {QStringLiteral("mp4"), QStringLiteral("webm"),
                                    QStringLiteral("mov"), QStringLiteral("m4v"),
                                    QStringLiteral("avi"), QStringLiteral("mkv")};
  return kinds.contains(QFileInfo(path).suffix().toLower());
}

// Loads media as the editor would, keeping only what one still needs: of a
// video, the one preview frame shown at `time` (the same frame the editor's
// preview would pick), and its frame folder is removed again.
class MediaLoader {
 public:
  explicit MediaLoader(double time) : time_(time) {}
  ~MediaLoader() {
    for (const QString& folder : std::as_const(frameFolders_)) QDir(folder).removeRecursively();
  }

  // The resource id for the file, loading it the first time.
  int load(const QString& path) {
    if (const auto it = ids_.constFind(path); it != ids_.constEnd()) return *it;
    const int id = static_cast<int>(ids_.size()) + 1;
    const QString name = QFileInfo(path).fileName();
    MediaResource resource;
    if (isVideoPath(path)) {
      resource = waitForTask(extractVideoFrames(MediaResource(id, QStringLiteral("video"), name, path)));
      if (!resource.framePaths.isEmpty()) {
        frameFolders_ << QFileInfo(resource.framePaths.first()).path();
        const int step = previewStep(static_cast<int>(resource.framePaths.size()));
        const qint64 count = (resource.framePaths.size() + step - 1) / step;
        const double t = time_ * resource.fps;
        const qint64 n = static_cast<qint64>(std::floor(t));
        const qint64 index = ((n % count) + count) % count * step;
        MediaResource still(id, QStringLiteral("image"), name, path);
        still.image = decodeVideoFrameNow(resource.framePaths.at(static_cast<qsizetype>(index)));
        resource = still;
      }
    } else {
      resource = waitForTask(loadImageResource(MediaResource(id, QStringLiteral("image"), name, path)));
    }
    ids_.insert(path, id);
    resources_.insert(id, resource);
    return id;
  }

  const MediaMap& resources() const { return resources_; }

 private:
  double time_;
  QHash<QString, int> ids_;
  MediaMap resources_;
  QStringList frameFolders_;
};


}  // namespace

int renderCommand(const QStringList& args) {
  RenderOptions o;
  QStringList positional;
  if (const auto status = parseCommand(renderCommandLine(o), args, positional)) return *status;
  o.scene = positional.first();
  if (o.png.isEmpty()) return usageError(QStringLiteral("render"), QStringLiteral("缺少输出：--png FILE"));

  SceneFile file = loadSceneFile(o.scene);
  if (!file.ok()) {
    printError(file.error);
    return kFailed;
  }
  if (!plugins::ffmpegRunner()) plugins::setFfmpegRunner(std::make_shared<ProcessFfmpegRunner>());

  Scene scene = file.scene;
  MediaLoader loader(o.time);
  try {
    if (!file.media.background.isEmpty()) scene.backgroundId = loader.load(file.media.background);
    for (ScreenConfig& screen : scene.screens) {
      const bool showsMedia = screen.contentType == QLatin1String("image") ||
                              screen.contentType == QLatin1String("video");
      const QString path = file.media.screens.value(screen.id);
      // Media a screen does not show are not loaded (a video takes seconds).
      if (showsMedia && !path.isEmpty()) screen.mediaId = loader.load(path);
    }
  } catch (const MediaError& e) {
    printError(QStringLiteral("素材读取失败：") + e.message());
    return kFailed;
  }

  waitForTask(ensureTextAreas(scene));
  // Painting runs on a worker thread: Qt's parallel fills from the main thread wait on locks.
  const MediaMap resources = loader.resources();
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
