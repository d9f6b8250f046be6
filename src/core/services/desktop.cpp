#include "core/services/desktop.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <stdexcept>

#include "core/services/plugins.h"

namespace korvane {

namespace {
std::runtime_error failure(const QString& message) { return std::runtime_error(message.toStdString()); }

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

void writeFileAtomically(const QString& path, const QByteArray& bytes) {
  if (const QString reason = writeFileChecked(path, bytes); !reason.isEmpty()) throw failure(reason);
}

QCoro::Task<std::optional<QString>> saveFileDialog(QByteArray bytes, QString extension, QString baseName, bool video) {
  auto host = dialogs();
  // A bill of materials is a table, not a drawing.
  const QString kind = video                                 ? QStringLiteral(" 视频")
                       : extension == QLatin1String("csv") ? QStringLiteral(" 表格")
                                                             : QStringLiteral(" 图纸");
  const FileTypeGroup group{extension.toUpper() + kind, {extension}};
  // Named futures and tasks: g++ 12 mishandles temporaries inside co_await expressions.
  const QString suggested = baseName + QLatin1Char('.') + extension;
  auto dialog = host->saveFile(suggested, defaultDirectory(video), group);
  const std::optional<QString> path = co_await std::move(dialog);
  if (!path) co_return std::nullopt;
  // Big exports take a while to reach the disk; keep the window responsive meanwhile.
  const QString target = *path;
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
  if (path && !group.extensions.isEmpty() && QFileInfo(*path).suffix().isEmpty())
    *path += QLatin1Char('.') + group.extensions.first();
  co_return path;
}

QCoro::Task<std::optional<QString>> openDocumentDialog(FileTypeGroup group) {
  auto host = dialogs();
  auto dialog = host->openFile(group);
  co_return co_await std::move(dialog);
}

}  // namespace korvane
