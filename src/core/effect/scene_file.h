#pragma once
// The scene file: one JSON object holding a Scene, with media as file paths.
#include "core/effect/model.h"

#include <QByteArray>
#include <QHash>
#include <QString>

namespace korvane {

// Media files of a scene, as absolute paths; empty or absent means none.
struct SceneMedia {
  QString background;
  QHash<int, QString> screens;  // by screen id

  bool operator==(const SceneMedia&) const = default;
};

struct SceneFile {
  Scene scene;  // backgroundId and mediaId are absent: the caller loads the media
  SceneMedia media;
  QString error;  // the first problem, with its JSON path; empty when the file is good

  bool ok() const { return error.isEmpty(); }
};

// Reads a scene file. Relative media paths are resolved against baseDir, the
// scene file's folder. A missing key takes its default; anything of the wrong
// type or outside its range is reported in error.
SceneFile readSceneFile(const QByteArray& json, const QString& baseDir);

// Writes every field of the scene. Media paths inside baseDir are written
// relative to it, others absolute; paths of screens not in the scene are left out.
QByteArray writeSceneFile(const Scene& scene, const SceneMedia& media, const QString& baseDir);

// readSceneFile on the file at path, media relative to its folder. A file
// that cannot be read gives an error naming it.
SceneFile loadSceneFile(const QString& path);

// The error for a path that cannot reach its file because the name it came
// from (an argument, the working folder) was not UTF-8: the bytes that did not
// decode became U+FFFD. Empty for any other path.
QString undecodableNameError(const QString& path);

// Writes the scene file at path atomically, media relative to its folder.
// Returns an error text, or an empty string on success.
QString saveSceneFile(const QString& path, const Scene& scene, const SceneMedia& media);

// "#RRGGBB" for opaque colours, "#AARRGGBB" otherwise.
QString colorToHex(Color color);

}  // namespace korvane
