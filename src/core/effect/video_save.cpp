/*
 * Turns an export's exception into text for the user and moves a finished video to the path picked
 * in the save dialog. The dialog is awaited first; the move then runs on a worker thread, whose
 * failure returns as a string and is thrown again as MediaError in the coroutine.
 */
#include "core/effect/video_save.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include "core/effect/resources.h"
#include "core/services/desktop.h"
#include "core/services/plugins.h"

namespace korvane {

QString describeExportFailure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const MediaError& e) {
    return e.message();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("未知错误");
  }
}

QCoro::Task<std::optional<QString>> saveVideoDialog(VideoExportResult result, QString extension, QString baseName) {
  const auto host = plugins::fileDialogs();
  if (!host) throw MediaError(QStringLiteral("文件对话框不可用"));
  const FileTypeGroup group{extension.toUpper() + QStringLiteral(" 视频"), {extension}};
  auto dialog = host->saveFile(baseName + QLatin1Char('.') + extension, defaultDirectory(true), group);
  const std::optional<QString> path = co_await std::move(dialog);
  if (!path) co_return std::nullopt;
  const QString target = *path;
  // The lambda's copy of `result` keeps the temporary folder, and so the source file, alive until
  // the move ends. An empty string means success.
  QFuture<QString> moving = QtConcurrent::run([result, target] {
    try {
      moveFileIntoPlace(result.file, target);
      return QString();
    } catch (const std::exception& e) {
      return QString::fromUtf8(e.what());
    }
  });
  const QString error = co_await moving;
  if (!error.isEmpty()) throw MediaError(error);
  co_return target;
}

}  // namespace korvane
