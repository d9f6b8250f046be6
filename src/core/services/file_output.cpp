/*
 * Replaces a file's content in two steps, so that the old file stays until the new bytes have been
 * written and checked. Staging writes everything to QSaveFile's temporary file, and committing
 * renames that over the target; a commit without a successful stage before it fails. Results are
 * strings: empty means success, otherwise a reason to show the user. Failures pass through one
 * translation from errno, or from Qt's own error when errno says nothing useful, into those words.
 */
#include "core/services/file_output.h"

#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace korvane {

namespace {

// Must match the cases of systemErrorReason: a code missing here is looked up through Qt's text
// and category first.
constexpr int kKnownErrors[] = {ENOSPC, EDQUOT,       EACCES, EPERM, EROFS,  ENOENT, ENOTDIR, EISDIR,
                                EFBIG,  ENAMETOOLONG, EIO,    ELOOP, EMFILE, ENFILE, EBUSY,   ETXTBSY};

bool known(int code) {
  for (int k : kKnownErrors)
    if (k == code) return true;
  return false;
}

// Qt keeps the system's own (English) text of a failure; find the number it came from.
int codeOfText(const QString& text) {
  for (int k : kKnownErrors)
    if (text == QString::fromLocal8Bit(std::strerror(k))) return k;
  // 0 is no errno value, so reasonOf can test the result as a plain condition.
  return 0;
}

// Goes from the most to the least exact source. With code 0 and the system's text for ENOSPC, the
// text decides; with code 0, unmatched text and OpenError, the category does.
QString reasonOf(const QFileDevice& file, int code) {
  if (known(code)) return systemErrorReason(code);
  if (const int fromText = codeOfText(file.errorString())) return systemErrorReason(fromText);
  switch (file.error()) {
    case QFileDevice::ResourceError: return systemErrorReason(ENOSPC);
    case QFileDevice::PermissionsError: return systemErrorReason(EACCES);
    case QFileDevice::OpenError: return QStringLiteral("无法创建文件");
    case QFileDevice::RenameError: return QStringLiteral("无法替换原文件");
    default: return code ? systemErrorReason(code) : QStringLiteral("写入失败");
  }
}

}  // namespace

QString systemErrorReason(int code) {
  switch (code) {
    case ENOSPC: return QStringLiteral("磁盘空间不足");
    case EDQUOT: return QStringLiteral("磁盘配额已用完");
    case EACCES:
    case EPERM: return QStringLiteral("权限不足");
    case EROFS: return QStringLiteral("磁盘是只读的");
    case ENOENT: return QStringLiteral("文件或文件夹不存在");
    case ENOTDIR: return QStringLiteral("路径中有一项不是文件夹");
    case EISDIR: return QStringLiteral("这是一个文件夹");
    case EFBIG: return QStringLiteral("文件超出文件系统允许的大小");
    case ENAMETOOLONG: return QStringLiteral("文件名过长");
    case EIO: return QStringLiteral("磁盘读写出错");
    case ELOOP: return QStringLiteral("符号链接层数过多");
    case EMFILE:
    case ENFILE: return QStringLiteral("打开的文件过多");
    case EBUSY:
    case ETXTBSY: return QStringLiteral("文件正被占用");
    default: return QStringLiteral("系统错误（代码 %1）").arg(code);
  }
}

// Empty means the path may be written. exists() follows links, so a link to nothing counts as
// absent and passes.
QString refuseNonRegularTarget(const QString& path) {
  const QFileInfo info(path);
  if (!info.exists() || info.isFile()) return {};
  if (info.isDir()) return QStringLiteral("这是一个文件夹");
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
    if (S_ISFIFO(st.st_mode)) return QStringLiteral("这是一个管道，不是普通文件");
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return QStringLiteral("这是一个设备，不是普通文件");
#ifdef S_ISSOCK
    if (S_ISSOCK(st.st_mode)) return QStringLiteral("这是一个套接字，不是普通文件");
#endif
  }
  return QStringLiteral("不是普通文件");
}

StagedFile::StagedFile(QString path) : path_(std::move(path)) {}

// Staged but never committed: the temporary file is dropped and the target keeps its old content.
StagedFile::~StagedFile() {
  if (file_ && file_->isOpen()) file_->cancelWriting();
}

QString StagedFile::failed(int code) {
  // Read before cancelWriting(), which puts its own error in place of the real one.
  const QString reason = reasonOf(*file_, code);
  if (file_->isOpen()) file_->cancelWriting();
  file_.reset();
  return reason;
}

QString StagedFile::stage(const QByteArray& bytes) {
  if (const QString refused = refuseNonRegularTarget(path_); !refused.isEmpty()) return refused;
  const QFileInfo folder(QFileInfo(path_).absolutePath());
  if (!folder.exists()) return QStringLiteral("文件夹不存在");
  if (!folder.isDir()) return systemErrorReason(ENOTDIR);
  // QSaveFile would say so in English.
  if (QFileInfo(path_).exists() && !QFileInfo(path_).isWritable()) return systemErrorReason(EACCES);
  file_ = std::make_unique<QSaveFile>(path_);
  // Cleared so that a value left by an earlier call is not reported as this failure.
  errno = 0;
  if (!file_->open(QIODevice::WriteOnly)) return failed(errno);
#ifdef Q_OS_UNIX
  // Past QFileDevice's buffer: a small file would otherwise only meet a full
  // disk inside commit(), which then renames the cut file into place anyway.
  const int fd = file_->handle();
  if (fd >= 0) {
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    // write() may take only part: of 10 bytes it accepts 4, then the loop offers the other 6.
    // Empty input skips the loop and stages an empty file.
    while (left > 0) {
      const ssize_t n = ::write(fd, data, size_t(left));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return failed(n < 0 ? errno : ENOSPC);
      data += n;
      left -= n;
    }
    // Delayed allocation reports a full disk only here.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) return failed(errno);
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size != bytes.size()) return failed(EIO);
    // The file stays open here, as commit() requires.
    return {};
  }
#endif
  errno = 0;
  if (file_->write(bytes) != bytes.size() || !file_->flush() || file_->error() != QFileDevice::NoError)
    return failed(errno);
  return {};
}

QString StagedFile::commit() {
  if (!file_ || !file_->isOpen()) return QStringLiteral("写入失败");
  errno = 0;
  if (!file_->commit()) {
    // Taken before the reset, which destroys the object holding the error.
    const QString reason = reasonOf(*file_, errno);
    file_.reset();
    return reason;
  }
  file_.reset();
  return {};
}

// On a failed stage the target is never renamed over.
QString writeFileChecked(const QString& path, const QByteArray& bytes) {
  StagedFile file(path);
  if (QString reason = file.stage(bytes); !reason.isEmpty()) return reason;
  return file.commit();
}

}  // namespace korvane
