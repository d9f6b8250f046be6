#include "core/effect/resources.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QTemporaryDir>
#include <QImageReader>
#include <QtConcurrent>
#include <cmath>
#include <cstdlib>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include "core/effect/video_decoder.h"
#include "core/services/plugins.h"

namespace korvane {

namespace {
// Folders still owned when the application object goes.
struct ExitList {
  QMutex mutex;
  QStringList folders;
  bool routineAdded = false;
};
ExitList& exitList() {
  static ExitList list;
  return list;
}

void removeOwnedFoldersAtExit() {
  // FFmpeg may still write into one of them (an export the user quit during).
  if (const auto runner = plugins::ffmpegRunner()) runner->cancelAll();
  ExitList& list = exitList();
  const QMutexLocker lock(&list.mutex);
  for (const QString& folder : std::as_const(list.folders)) QDir(folder).removeRecursively();
  list.folders.clear();
}
}  // namespace

std::shared_ptr<TemporaryFolder> TemporaryFolder::create(const QString& prefix) {
  QTemporaryDir folder(QDir(QDir::tempPath()).filePath(prefix + QStringLiteral("XXXXXX")));
  if (!folder.isValid()) throw MediaError(QStringLiteral("无法创建临时文件夹：%1").arg(folder.errorString()));
  folder.setAutoRemove(false);
  return std::make_shared<TemporaryFolder>(folder.path());
}

TemporaryFolder::TemporaryFolder(QString path) : path_(std::move(path)) {
  ExitList& list = exitList();
  const QMutexLocker lock(&list.mutex);
  // Only the UI thread takes folders over, while the application object lives.
  if (!list.routineAdded && QCoreApplication::instance()) {
    qAddPostRoutine(removeOwnedFoldersAtExit);
    list.routineAdded = true;
  }
  list.folders << path_;
}

TemporaryFolder::~TemporaryFolder() {
  {
    ExitList& list = exitList();
    const QMutexLocker lock(&list.mutex);
    list.folders.removeOne(path_);
  }
  QDir(path_).removeRecursively();
}

QString TemporaryFolder::filePath(const QString& name) const { return QDir(path_).filePath(name); }

MediaResource::MediaResource(int id, QString kind, QString name, QString path)
    : id(id), name(std::move(name)), kind(std::move(kind)), path(std::move(path)) {}

QImage MediaResource::frameAt(double time) const {
  if (kind != QLatin1String("video")) return image;
  if (clip) return clip->previewFrame(time);
  if (frames.isEmpty()) return {};
  const double t = time * fps;
  // A time that is not a number shows the first frame rather than failing.
  const qint64 n = std::isfinite(t) ? static_cast<qint64>(std::floor(t)) : 0;
  const qint64 count = frames.size();
  return frames.at(static_cast<qsizetype>(((n % count) + count) % count));
}

namespace {
// Large decoded pictures get memory backed by 2 MB pages where the system
// offers them: touching fresh 4 kB pages for a video's 300 frames costs about
// as much as decoding them. A null image where that is not possible.
QImage largePageImage(QSize size, QImage::Format format) {
#ifdef __linux__
  if (size.isEmpty() || QImage::toPixelFormat(format).bitsPerPixel() != 32) return {};
  const qsizetype bytesPerLine = static_cast<qsizetype>(size.width()) * 4;
  const size_t bytes = static_cast<size_t>(bytesPerLine) * static_cast<size_t>(size.height());
  constexpr size_t kPage = size_t(2) << 20;
  if (bytes < kPage || bytes > (size_t(1) << 30)) return {};
  const size_t rounded = (bytes + kPage - 1) / kPage * kPage;
  void* memory = std::aligned_alloc(kPage, rounded);
  if (!memory) return {};
  madvise(memory, rounded, MADV_HUGEPAGE);
  return QImage(static_cast<uchar*>(memory), size.width(), size.height(), bytesPerLine, format,
                [](void* p) { std::free(p); }, memory);
#else
  Q_UNUSED(size);
  Q_UNUSED(format);
  return {};
#endif
}

// Formats QPainter draws without converting on every use.
QImage drawable(QImage image) {
  const auto format =
      image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
  if (image.format() != format) image.convertTo(format);
  return image;
}
}  // namespace

void checkMediaFile(const QString& path, qint64 maxBytes) {
  const QFileInfo info(path);
  auto refuse = [&](const QString& reason) {
    throw MediaError(QStringLiteral("无法读取文件 %1：%2").arg(path, reason));
  };
  if (!info.exists()) refuse(QStringLiteral("文件不存在"));
  if (info.isDir()) refuse(QStringLiteral("这是一个文件夹"));
  if (!info.isFile()) refuse(QStringLiteral("不是普通文件"));
  if (info.size() > maxBytes) {
    refuse(QStringLiteral("文件过大（%1 MB，最多 %2 MB）")
               .arg(static_cast<double>(info.size()) / (1 << 20), 0, 'f', 0)
               .arg(maxBytes >> 20));
  }
}

QImage decodeImageBytesNow(const QByteArray& bytes, const QString& what) {
  QByteArray data = bytes;
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);  // phone photos carry their orientation in EXIF
  // The header tells the size: a huge picture is refused before any decoding.
  const QSize header = reader.size();
  if (header.isValid() && qint64(header.width()) * header.height() > kMaxImagePixels) {
    const QString reason = QStringLiteral("图片过大（%1 × %2 像素，最多 %3 亿像素）")
                               .arg(header.width())
                               .arg(header.height())
                               .arg(static_cast<double>(kMaxImagePixels) / 1e8);
    throw MediaError(what.isEmpty() ? QStringLiteral("无法解码图片：%1").arg(reason)
                                    : QStringLiteral("无法解码图片 %1：%2").arg(what, reason));
  }
  // Room for the largest accepted picture at four bytes a pixel (Qt's own
  // default stops at 256 MB, about 67 megapixels).
  reader.setAllocationLimit(static_cast<int>(kMaxImagePixels * 4 / (1 << 20)) + 1);
  // The decoder fills an image of its own size and format in place.
  QImage image = largePageImage(reader.size(), reader.imageFormat());
  if (!reader.read(&image)) image = QImage();
  if (image.isNull()) {
    const QString reason = bytes.isEmpty() ? QStringLiteral("文件为空") : reader.errorString();
    throw MediaError(what.isEmpty() ? QStringLiteral("无法解码图片：%1").arg(reason)
                                    : QStringLiteral("无法解码图片 %1：%2").arg(what, reason));
  }
  return drawable(std::move(image));
}

QImage decodeImageFileNow(const QString& path) {
  checkMediaFile(path, kMaxImageFileBytes);
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw MediaError(QStringLiteral("无法读取文件 %1：%2").arg(path, file.errorString()));
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError)
    throw MediaError(QStringLiteral("无法读取文件 %1：%2").arg(path, file.errorString()));
  return decodeImageBytesNow(bytes, path);
}

namespace {
struct Decoded {
  QImage image;
  QString error;
};

// g++ 12 destroys temporaries of a co_await operand twice: every awaited
// future and task below is a named variable.
template <typename F>
QCoro::Task<QImage> onWorker(F work) {
  QFuture<Decoded> future = QtConcurrent::run([work]() -> Decoded {
    try {
      return {work(), {}};
    } catch (const MediaError& e) {
      return {{}, e.message()};
    }
  });
  const Decoded result = co_await future;
  if (!result.error.isEmpty()) throw MediaError(result.error);
  co_return result.image;
}
}  // namespace

QCoro::Task<QImage> decodeImageFile(QString path) {
  return onWorker([path] { return decodeImageFileNow(path); });
}

QCoro::Task<QImage> decodeImageBytes(QByteArray bytes) {
  return onWorker([bytes] { return decodeImageBytesNow(bytes); });
}

QCoro::Task<MediaResource> loadImageResource(MediaResource resource) {
  QCoro::Task<QImage> decoding = decodeImageFile(resource.path);
  resource.image = co_await std::move(decoding);
  co_return resource;
}

}  // namespace korvane
