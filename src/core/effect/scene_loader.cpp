/*
 * Turns a scene file into a scene ready to show, and turns a scene's media ids back into paths.
 * loadScene parses the file, then loads the background and the screens' media one at a time; each
 * distinct path gets one id, shared by the scene and the resource map. A medium that fails with
 * MediaError does not stop the run: its blank resource stays and the reason is listed. sceneMedia
 * goes the other way, from ids to paths.
 */
#include "core/effect/scene_loader.h"

#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <limits>

#include "core/effect/prepare_video.h"
#include "core/effect/wall_link.h"

namespace korvane {

QString mediaKindOf(const QString& path) {
  static const QStringList pictures = {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                       QStringLiteral("gif"), QStringLiteral("bmp"), QStringLiteral("webp")};
  static const QStringList videos = {QStringLiteral("mp4"), QStringLiteral("webm"), QStringLiteral("mov"),
                                     QStringLiteral("m4v"), QStringLiteral("avi"),  QStringLiteral("mkv")};
  // Only the part after the last dot counts, in any case: "clip.final.MP4" gives "mp4", hence
  // "video".
  const QString suffix = QFileInfo(path).suffix().toLower();
  if (pictures.contains(suffix)) return QStringLiteral("image");
  if (videos.contains(suffix)) return QStringLiteral("video");
  return {};
}

namespace {

bool showsMedia(const ScreenConfig& screen) {
  return screen.contentType == QLatin1String("image") || screen.contentType == QLatin1String("video");
}

}  // namespace

QCoro::Task<LoadedScene> loadScene(QString path, SceneLoadOptions options) {
  LoadedScene result;
  result.nextResourceId = options.firstResourceId;
  SceneFile file = loadSceneFile(path);
  if (!file.ok()) {
    result.error = file.error;
    co_return result;
  }
  const MediaLoad loadImage = options.loadImage ? options.loadImage : MediaLoad(loadImageResource);
  const MediaLoad loadVideo =
      options.loadVideo ? options.loadVideo : MediaLoad([](MediaResource r) { return prepareVideo(std::move(r)); });

  result.scene = std::move(file.scene);
  result.notices = refreshWallLinks(result.scene);
  QHash<QString, int> ids;  // one resource per distinct file
  auto load = [&](const QString& mediaPath) -> QCoro::Task<int> {
    if (const auto it = ids.constFind(mediaPath); it != ids.constEnd()) co_return *it;
    const int id = options.allocateId ? options.allocateId() : result.nextResourceId;
    // With firstResourceId 5 and no allocator, two files get 5 and 6 and this ends at 7. The max
    // keeps it past the highest id when an allocator returns a lower one later.
    result.nextResourceId = std::max(result.nextResourceId, id + 1);
    // Recorded before the load, so a path that fails is tried once and listed once, however many
    // screens name it.
    ids.insert(mediaPath, id);
    // A file of another type is taken for a picture: decoding then says what is wrong.
    const QString kind = mediaKindOf(mediaPath) == QLatin1String("video") ? QStringLiteral("video")
                                                                          : QStringLiteral("image");
    const MediaResource blank(id, kind, QFileInfo(mediaPath).fileName(), mediaPath);
    result.resources.insert(id, blank);
    try {
      if (const QString error = undecodableNameError(mediaPath); !error.isEmpty()) throw MediaError(error);
      // Not there, a folder, a FIFO: refused before FFmpeg or a decoder waits on it.
      checkMediaFile(mediaPath, std::numeric_limits<qint64>::max());
      QCoro::Task<MediaResource> loading = kind == QLatin1String("video") ? loadVideo(blank) : loadImage(blank);
      MediaResource loaded = co_await std::move(loading);
      // The id must equal the map key the scene refers to, whatever the loader returned.
      loaded.id = id;
      result.resources.insert(id, std::move(loaded));
    } catch (const MediaError& e) {
      result.missing.append({mediaPath, e.message()});
    }
    co_return id;
  };

  if (!file.media.background.isEmpty()) {
    // The lambda's coroutine uses this function's locals by reference, so each task is awaited
    // here before the next one starts.
    QCoro::Task<int> background = load(file.media.background);
    result.scene.backgroundId = co_await std::move(background);
  }
  for (ScreenConfig& screen : result.scene.screens) {
    const QString mediaPath = file.media.screens.value(screen.id);
    // A skipped screen gets no mediaId. The background above is loaded whatever onlyShownMedia
    // says.
    if (mediaPath.isEmpty() || (options.onlyShownMedia && !showsMedia(screen))) continue;
    QCoro::Task<int> medium = load(mediaPath);
    screen.mediaId = co_await std::move(medium);
  }
  co_return result;
}

SceneMedia sceneMedia(const Scene& scene, const MediaMap& resources) {
  SceneMedia media;
  if (scene.backgroundId) {
    if (const auto it = resources.constFind(*scene.backgroundId); it != resources.constEnd())
      media.background = it->path;
  }
  for (const ScreenConfig& screen : scene.screens) {
    if (!screen.mediaId) continue;
    // An id without a resource, or a resource without a path, adds no entry.
    if (const auto it = resources.constFind(*screen.mediaId); it != resources.constEnd() && !it->path.isEmpty())
      media.screens.insert(screen.id, it->path);
  }
  return media;
}

}  // namespace korvane
