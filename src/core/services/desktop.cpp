/*
 * Runs the open and save dialogs and puts files on disk, either from bytes in memory or by moving
 * a finished file. The dialog coroutines take their host from the plugins and return nothing when
 * the user cancels. Moving tries a rename first and falls back to a flushed copy beside the target
 * when the two lie on different file systems. Failures are thrown as runtime_error with a text for
 * the user.
 */
#include "core/services/desktop.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/services/plugins.h"

namespace korvane {

namespace {
// The message is stored as UTF-8, which is why the workers below read what() with fromUtf8.
std::runtime_error failure(const QString& message) { return std::runtime_error(message.toStdString()); }

// Callers keep the returned pointer in a local, so the host outlives the wait for its dialog.
std::shared_ptr<FileDialogs> dialogs() {
  auto d = plugins::fileDialogs();
  if (!d) throw failure(QStringLiteral("文件对话框不可用"));
  return d;
}
}  // namespace

QString homeDirectory() {
  if (qEnvironmentVariableIsSet("HOME")) return qEnvironmentVariable("HOME");
  if (qEnvironmentVariableIsSet("USERPROFILE")) return qEnvironmentVariable("USERPROFILE");
  return QStringLiteral(".");
}

QString defaultDirectory(bool video) {
  return homeDirectory() + QDir::separator() + (video ? QStringLiteral("Movies") : QStringLiteral("Pictures"));
}

// Turns the reason text of writeFileChecked, empty on success, into an exception.
void writeFileAtomically(const QString& path, const QByteArray& bytes) {
  if (const QString reason = writeFileChecked(path, bytes); !reason.isEmpty()) throw failure(reason);
}

QCoro::Task<std::optional<QString>> saveFileDialog(QByteArray bytes, QString extension, QString baseName, bool video,
                                                   QString kindName) {
  auto host = dialogs();
  // A bill of materials is a table, not a drawing.
  const QString kind = !kindName.isEmpty()                   ? QLatin1Char(' ') + kindName
                       : video                               ? QStringLiteral(" 视频")
                       : extension == QLatin1String("csv") ? QStringLiteral(" 表格")
                                                             : QStringLiteral(" 图纸");
  // A given kind name wins over the other cases; without one, "csv" yields "CSV 表格" when `video`
  // is false.
  const FileTypeGroup group{extension.toUpper() + kind, {extension}};
  // Named futures and tasks: g++ 12 mishandles temporaries inside co_await expressions.
  const QString suggested = baseName + QLatin1Char('.') + extension;
  auto dialog = host->saveFile(suggested, defaultDirectory(video), group);
  const std::optional<QString> path = co_await std::move(dialog);
  if (!path) co_return std::nullopt;
  // Big exports take a while to reach the disk; keep the window responsive meanwhile.
  const QString target = *path;
  // Path and bytes are captured by value, so the worker does not depend on the coroutine's frame.
  // An empty string means the file was written.
  QFuture<QString> writing = QtConcurrent::run([target, bytes] {
    try {
      writeFileAtomically(target, bytes);
      return QString();
    } catch (const std::exception& e) {
      return QString::fromUtf8(e.what());
    }
  });
  const QString error = co_await writing;
  if (!error.isEmpty()) throw failure(error);
  co_return target;
}

QCoro::Task<std::optional<QString>> openMediaDialog(bool video) {
  auto host = dialogs();
  const FileTypeGroup group =
      video ? FileTypeGroup{QStringLiteral("视频"),
                            {QStringLiteral("mp4"), QStringLiteral("webm"), QStringLiteral("mov"), QStringLiteral("m4v"),
                             QStringLiteral("avi"), QStringLiteral("mkv")}}
            : FileTypeGroup{QStringLiteral("图片"),
                            {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("gif"),
                             QStringLiteral("bmp"), QStringLiteral("webp")}};
  auto dialog = host->openFile(group);
  co_return co_await std::move(dialog);
}

QString documentsDirectory() { return homeDirectory() + QDir::separator() + QStringLiteral("Documents"); }

QCoro::Task<std::optional<QString>> saveDocumentDialog(QString suggestedName, QString startDirectory,
                                                       FileTypeGroup group) {
  auto host = dialogs();
  auto dialog = host->saveFile(suggestedName, startDirectory, group);
  std::optional<QString> path = co_await std::move(dialog);
  // Only a name without any suffix is completed: with "json" first in the group, "plan" becomes
  // "plan.json" while "plan.v2" stays.
  if (path && !group.extensions.isEmpty() && QFileInfo(*path).suffix().isEmpty())
    *path += QLatin1Char('.') + group.extensions.first();
  co_return path;
}

QCoro::Task<std::optional<QString>> openDocumentDialog(FileTypeGroup group) {
  auto host = dialogs();
  auto dialog = host->openFile(group);
  co_return co_await std::move(dialog);
}

namespace {

QString reasonOf(int error) {
  switch (error) {
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return QStringLiteral("磁盘空间不足");
    case EACCES:
    case EPERM:
      return QStringLiteral("没有写入权限");
    case EROFS:
      return QStringLiteral("文件系统为只读");
    case ENOENT:
      return QStringLiteral("文件夹不存在");
    case EISDIR:
      return QStringLiteral("这是一个文件夹");
    default:
      return QString::fromLocal8Bit(std::strerror(error));
  }
}

// Closes `fd` once, whichever way the copy leaves.
class Descriptor {
 public:
  // Takes ownership of `fd`; a negative value from a failed open is accepted and never closed.
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // The error of closing, 0 when it closed cleanly.
  int close() {
    const int result = ::close(fd_);
    // Cleared even when closing fails, so the destructor cannot close a number that may since
    // belong to another file.
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Flushes the folder entry so that a rename survives a crash. This is best effort: the file is
// already in place, so errors here are ignored.
void syncFolderOf(const QByteArray& path) {
  const QByteArray folder = QFile::encodeName(QFileInfo(QFile::decodeName(path)).absolutePath());
  const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Copies `from` into a new file beside `to`, flushed, then renames it over `to`.
void copyAcross(const QByteArray& from, const QByteArray& to, mode_t mode) {
  const Descriptor in(::open(from.constData(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) throw failure(reasonOf(errno));
  struct stat source {};
  if (::fstat(in.get(), &source) != 0) throw failure(reasonOf(errno));
  const QFileInfo target(QFile::decodeName(to));
  // The copy lies in the target's folder so that the final rename stays on one file system and
  // replaces the target in one step. mkstemp needs the six trailing X and writes the chosen name
  // into this buffer.
  QByteArray temporary = QFile::encodeName(target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                                           QStringLiteral(".XXXXXX"));
  Descriptor out(::mkstemp(temporary.data()));
  if (out.get() < 0) throw failure(reasonOf(errno));
  // The error arrives by value, so unlink cannot change it before it is turned into text. This
  // always throws, and the descriptors close as the stack unwinds.
  auto fail = [&](int error) {
    ::unlink(temporary.constData());
    throw failure(reasonOf(error));
  };
  // mkstemp creates the file readable by its owner only, so the wanted mode is set explicitly.
  if (::fchmod(out.get(), mode) != 0) fail(errno);
  std::vector<char> buffer(std::size_t(1) << 20);
  qint64 copied = 0;
  for (;;) {
    const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail(errno);
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      // A write may take only part of the block: after 400000 of 1048576 bytes, the next one
      // starts at 400000 with 648576 left.
      const ssize_t put = ::write(out.get(), buffer.data() + done, std::size_t(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) fail(errno);
      // A write that takes nothing without an error: the disk is full.
      if (put == 0) fail(ENOSPC);
      done += put;
    }
    copied += got;
  }
  // Delayed allocation reports a full disk only here.
  if (::fsync(out.get()) != 0) fail(errno);
  struct stat written {};
  if (::fstat(out.get(), &written) != 0) fail(errno);
  // Compares with the size taken at opening, so a source that grew or shrank meanwhile does not
  // replace the target.
  if (copied != source.st_size || written.st_size != source.st_size) fail(EIO);
  // Closed before the rename because closing can still report a write error, and the old target is
  // intact up to here.
  if (const int error = out.close(); error != 0) fail(error);
  if (::rename(temporary.constData(), to.constData()) != 0) fail(errno);
}

}  // namespace

void moveFileIntoPlace(const QString& source, const QString& target) {
  QFileInfo info(target);
  // Like a save: a link stays and the file it names is replaced.
  if (info.isSymLink() && info.exists()) info = QFileInfo(info.symLinkTarget());
  if (const QString refused = refuseNonRegularTarget(target); !refused.isEmpty()) throw failure(refused);
  if (!QFileInfo(source).isFile()) throw failure(QStringLiteral("文件不存在：") + source);
  const QByteArray from = QFile::encodeName(source);
  const QByteArray to = QFile::encodeName(info.absoluteFilePath());
  {
    // What reached the disk before the rename is what the target holds after a crash.
    const Descriptor in(::open(from.constData(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0 || ::fsync(in.get()) != 0) throw failure(reasonOf(errno));
  }
  // On one file system this replaces the target in a single step without copying data.
  if (::rename(from.constData(), to.constData()) == 0) {
    syncFolderOf(to);
    return;
  }
  // Only a move across file systems is worth a copy; other errors are reported with the target
  // unchanged.
  if (errno != EXDEV) throw failure(reasonOf(errno));
  struct stat existing {};
  // The mask drops the file type and keeps the permission bits: 0100640 gives 0640. A new file
  // gets 0644.
  const mode_t mode = ::stat(to.constData(), &existing) == 0 ? (existing.st_mode & 07777) : mode_t(0644);
  copyAcross(from, to, mode);
  // The source is removed only after the copy is in place, so a failure in copyAcross leaves it
  // complete.
  syncFolderOf(to);
  ::unlink(from.constData());
}

}  // namespace korvane
