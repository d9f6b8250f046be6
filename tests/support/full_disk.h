// A file system of a few KB mounted for one test, which can be filled to the
// last byte. Needs root; whyNot() says why it is missing otherwise.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace korvane {

class FullDisk {
 public:
  FullDisk() {
    if (::geteuid() != 0) {
      why_ = QStringLiteral("mounting a small file system needs root");
      return;
    }
    if (!dir_.isValid()) {
      why_ = QStringLiteral("no temporary folder");
      return;
    }
    QProcess mount;
    mount.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                          QStringLiteral("size=16k"), QStringLiteral("tmpfs"), dir_.path()});
    if (!mount.waitForFinished(20000) || mount.exitStatus() != QProcess::NormalExit || mount.exitCode() != 0) {
      why_ = QStringLiteral("mount failed: ") + QString::fromLocal8Bit(mount.readAllStandardError());
      return;
    }
    mounted_ = true;
  }
  ~FullDisk() {
    if (!mounted_) return;
    if (QProcess::execute(QStringLiteral("umount"), {dir_.path()}) != 0)
      QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), dir_.path()});
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  bool ok() const { return mounted_; }
  const QString& whyNot() const { return why_; }
  QString path() const { return dir_.path(); }
  QString filePath(const QString& name) const { return dir_.filePath(name); }

  // Writes `bytes` to `name` directly (no temporary), while there is room.
  bool put(const QString& name, const QByteArray& bytes) const {
    QFile f(filePath(name));
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush();
  }

  // Takes every byte that is left; true when the disk then refuses one more.
  bool fill() const {
    const int fd = ::open(QFile::encodeName(filePath(QStringLiteral("filler"))).constData(),
                          O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) return false;
    const QByteArray block(4096, 'f');
    for (qsizetype size = block.size(); size >= 1; size /= 2) {
      while (::write(fd, block.constData(), size_t(size)) == size) {
      }
    }
    const bool full = ::write(fd, "x", 1) < 0 && errno == ENOSPC;
    ::close(fd);
    return full;
  }

  // The names in the folder besides the filler: leftovers of a failed write show here.
  QStringList files() const {
    QStringList names = QDir(path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    names.removeAll(QStringLiteral("filler"));
    return names;
  }

 private:
  QTemporaryDir dir_;
  QString why_;
  bool mounted_ = false;
};

}  // namespace korvane
