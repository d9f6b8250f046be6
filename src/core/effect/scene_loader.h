#pragma once
// Opening a scene file together with its pictures and videos: the one way the
// editor, the command line and the tests turn a file into a scene they can show.
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

#include "core/effect/model.h"
#include "core/effect/resources.h"
#include "core/effect/scene_file.h"

namespace korvane {

// "image" or "video" by the file's extension (the kinds the media dialogs
// offer), or an empty string for anything else.
QString mediaKindOf(const QString& path);

// A medium the scene names that could not be loaded.
struct MissingMedia {
  QString path;
  QString reason;  // complete Chinese text, usually naming the path too
};

struct LoadedScene {
  // backgroundId and mediaId refer to `resources`. A medium that could not
  // be loaded still has its resource (path and name, nothing decoded), so
  // the screen shows its background colour and saving keeps the path.
  Scene scene;
  MediaMap resources;
  int nextResourceId = 1;  // past every id handed out
  QList<MissingMedia> missing;
  // Linked walls whose parameter file changed or went missing since the save.
  QStringList notices;
  QString error;  // not a scene at all (unreadable, bad JSON, wrong types): nothing else is set

  bool ok() const { return error.isEmpty(); }
};

using MediaLoad = std::function<QCoro::Task<MediaResource>(MediaResource)>;

struct SceneLoadOptions {
  int firstResourceId = 1;
  // Where each medium's id comes from when set (the editor's own allocator,
  // so ids never collide with media loaded meanwhile); otherwise ids count
  // up from firstResourceId.
  std::function<int()> allocateId;
  // Skip media of screens that show text or colour bars (a video takes seconds).
  // The editor loads them all: switching the content type back shows them.
  bool onlyShownMedia = false;
  MediaLoad loadImage;  // loadImageResource when empty
  MediaLoad loadVideo;  // prepareVideo when empty
};

// Reads the scene file at `path` (media relative to its folder) and loads
// every medium it names once per distinct file, one after another.
// Failures of single media are collected in `missing`; the task itself only
// fails when a loader throws something other than MediaError.
QCoro::Task<LoadedScene> loadScene(QString path, SceneLoadOptions options = {});

// The media file paths of a scene as the scene file stores them.
SceneMedia sceneMedia(const Scene& scene, const MediaMap& resources);

}  // namespace korvane
