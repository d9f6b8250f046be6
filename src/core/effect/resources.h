#pragma once
// Pictures and videos that screens and the background show.
#include <QByteArray>
#include <QCoroTask>
#include <QImage>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <memory>
#include <stdexcept>

namespace korvane {

class VideoClip;

// Failure of a media operation; message() is the text the editor shows.
class MediaError : public std::runtime_error {
 public:
  explicit MediaError(const QString& message)
      : std::runtime_error(message.toStdString()), message_(message) {}
  const QString& message() const { return message_; }

 private:
  QString message_;
};

// A folder of the temporary path that is removed with its last owner, or at
// the latest when the application object goes (also when the program leaves
// while a coroutine that owns it waits for ever). Safe to release on any thread.
class TemporaryFolder {
 public:
  // A new "<prefix>XXXXXX" folder. Throws MediaError "无法创建临时文件夹：…".
  static std::shared_ptr<TemporaryFolder> create(const QString& prefix);
  // Takes over an existing folder.
  explicit TemporaryFolder(QString path);
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const QString& path() const { return path_; }
  QString filePath(const QString& name) const;

 private:
  QString path_;
};

struct MediaResource {
  int id = -1;
  QString name;  // base name of the source file
  QString kind;  // "image" or "video"
  QString path;
  QImage image;                // kind "image"; null until decoded
  // kind "video": the clip, decoded while it is shown; its FFmpeg runs go
  // with the last copy of this resource.
  std::shared_ptr<VideoClip> clip;
  // kind "video" without a clip: frames held in memory, at `fps`.
  QList<QImage> frames;
  double fps = 10;

  MediaResource() = default;
  MediaResource(int id, QString kind, QString name, QString path);

  // The image to show at `time` seconds; a null image when there is none.
  // Videos loop; a clip gives its preview frame.
  QImage frameAt(double time) const;
  // Nothing could be read from the file (a scene names one that is gone):
  // only the path and the name are known.
  bool unreadable() const { return image.isNull() && frames.isEmpty() && !clip; }
};

// The editor's resources by id. Implicitly shared: copying it to a worker is cheap.
using MediaMap = QMap<int, MediaResource>;

// Preview frames never exceed this; the content of a screen is capped there too.
inline constexpr int kMaxPreviewWidth = 1920;
inline constexpr int kMaxPreviewHeight = 1080;

// Picture files and pictures beyond these are refused before decoding.
inline constexpr qint64 kMaxImageFileBytes = qint64(512) << 20;
inline constexpr qint64 kMaxImagePixels = 200'000'000;

// Refuses, before anything is opened, a path that is not a regular file (a
// FIFO blocks its reader, a device never ends) or a file larger than
// maxBytes. Throws MediaError naming the file.
void checkMediaFile(const QString& path, qint64 maxBytes);

// Synchronous decoding, safe on any thread. Throws MediaError.
QImage decodeImageBytesNow(const QByteArray& bytes, const QString& what = {});
QImage decodeImageFileNow(const QString& path);

// Decoding runs on a worker thread; the tasks fail with MediaError.
QCoro::Task<QImage> decodeImageFile(QString path);
QCoro::Task<QImage> decodeImageBytes(QByteArray bytes);
// Sets `image` from the file at `path`.
QCoro::Task<MediaResource> loadImageResource(MediaResource resource);

}  // namespace korvane
