#pragma once
// Whole files written so that either every byte is on the disk under the
// target's name or the target stays as it was, with the reason in words.
#include <QByteArray>
#include <QString>
#include <memory>

class QSaveFile;

namespace korvane {

// Why nothing may be written at `path`: it exists and is not a regular file (a
// folder, a device, a FIFO, a socket; a link counts as what it points to).
// Empty for a regular file or a name that does not exist yet. The reason reads
// after "无法写入文件 <path>：".
QString refuseNonRegularTarget(const QString& path);

// The reason for a system error number (errno), in words: "磁盘空间不足", …
QString systemErrorReason(int code);

// One file of an all-or-nothing write. stage() puts every byte under a
// temporary name beside the target and makes sure they reached the disk;
// commit() renames it over the target. A staged file that is never committed
// leaves no trace.
class StagedFile {
 public:
  explicit StagedFile(QString path);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Both return the reason of a failure, or an empty string.
  QString stage(const QByteArray& bytes);
  QString commit();
  const QString& path() const { return path_; }

 private:
  QString failed(int code);

  QString path_;
  std::unique_ptr<QSaveFile> file_;
};

// stage() and commit() in one: the reason of a failure, or an empty string.
QString writeFileChecked(const QString& path, const QByteArray& bytes);

}  // namespace korvane
