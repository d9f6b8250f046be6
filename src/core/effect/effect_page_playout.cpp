// The playout file of the selected screen, with the video export's progress and cancel.
#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include "core/effect/effect_page_state.h"
#include "core/effect/playout_export.h"
#include "core/effect/video_save.h"
#include "core/services/desktop.h"

namespace korvane {

namespace {

// A screen named Main with 1920 by 1080 pixels gives LED屏内容-Main-1920x1080. The name has no
// extension; the format goes to the save dialog separately.
QString playoutName(const ScreenConfig& s) {
  return QStringLiteral("LED屏内容-%1-%2x%3").arg(s.name).arg(s.pixelW).arg(s.pixelH);
}

}  // namespace

// A kind of "png" saves one still at the current preview time, "sequence" a folder of frames, and
// anything else a video. The refusals come before a flag is set, so an early return leaves nothing
// to undo.
QCoro::Task<> EffectScreenState::exportScreenContent(QString kind) {
  const ScreenConfig* selected = selectedScreen();
  if (!selected || exporting_ || exportingPng_) co_return;
  if (loadingCount_ >= 1) {
    notify(QStringLiteral("素材正在读取，请稍后导出。"));
    co_return;
  }
  // The selected pointer leads into the scene's list, which may change while the coroutine is
  // suspended. The copy keeps the whole export on the screen as it was at the start.
  const ScreenConfig screen = selected->copy();
  if (playoutSize(screen).isEmpty()) {
    notify(QStringLiteral("导出屏内容失败：该屏体没有像素分辨率，请关联结构参数或填写像素宽高。"), true);
    co_return;
  }
  const ExportSettings settings = exportSettings();
  if (kind == QLatin1String("video")) {
    if (const QString refused = playoutVideoRefusal(playoutSize(screen), settings.format); !refused.isEmpty()) {
      notify(QStringLiteral("导出屏内容失败：") + refused, true);
      co_return;
    }
  }
  // The state can be destroyed during a co_await. After each one self is tested before a member is
  // touched.
  QPointer<EffectScreenState> self(this);
  const bool still = kind == QLatin1String("png");
  // The handlers only store the exception, so success and failure both reach the lines that clear
  // the busy flag.
  std::exception_ptr failure;
  if (still) {
    exportingPng_ = true;
    emit exportChanged();
    try {
      auto rendering = playoutPng(screen, resources_, previewTime_);
      const QByteArray bytes = co_await std::move(rendering);
      if (!self) co_return;
      auto saving = saveFileDialog(bytes, QStringLiteral("png"), playoutName(screen), false);
      const std::optional<QString> path = co_await std::move(saving);
      if (self) notify(path ? QStringLiteral("已保存：") + *path : QStringLiteral("已取消保存"));
    } catch (...) {
      failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) notify(QStringLiteral("导出屏内容失败：") + describeExportFailure(failure), true);
    exportingPng_ = false;
    emit exportChanged();
    co_return;
  }

  // A cancel left over from an earlier export would stop this one at once, so the flag is cleared
  // and a new cancel object made before rendering starts.
  cancelRequested_ = false;
  exportCancel_ = std::make_shared<FfmpegCancel>();
  exporting_ = true;
  exportProgress_ = 0;
  emit exportChanged();
  // A destroyed state counts as cancelled too, so the rendering is told to stop when its page is
  // gone.
  auto isCancelled = [self] { return !self || self->cancelRequested_; };
  auto onProgress = [self](double fraction) {
    if (!self) return;
    self->exportProgress_ = fraction;
    emit self->exportProgressChanged();
  };
  try {
    if (kind == QLatin1String("sequence")) {
      const auto host = plugins::fileDialogs();
      // Thrown inside the try, this ends in the same failure message and cleanup as a rendering
      // error.
      if (!host) throw MediaError(QStringLiteral("文件对话框不可用"));
      // The chosen name, without its extension, becomes the folder of frames.
      auto asking = host->saveFile(playoutName(screen), defaultDirectory(false),
                                   FileTypeGroup{QStringLiteral("PNG 序列（文件夹）"), {QStringLiteral("png")}});
      const std::optional<QString> chosen = co_await std::move(asking);
      if (!self) co_return;
      if (!chosen) {
        notify(QStringLiteral("已取消保存"));
      } else {
        const QFileInfo info(*chosen);
        // /out/wall.v2.PNG becomes the folder /out/wall.v2, while /out/wall.v2 stays whole,
        // because only a png suffix is cut.
        const QString folder = info.suffix().compare(QLatin1String("png"), Qt::CaseInsensitive) == 0
                                   ? info.absoluteDir().filePath(info.completeBaseName())
                                   : info.absoluteFilePath();
        auto writing = playoutPngSequence(isCancelled, onProgress, screen, resources_, settings.seconds, folder);
        co_await std::move(writing);
        if (self) notify(QStringLiteral("已保存 PNG 序列：") + folder);
      }
    } else {
      auto rendering =
          playoutVideo(isCancelled, onProgress, screen, resources_, settings.seconds, settings.format, exportCancel_);
      VideoExportResult result = co_await std::move(rendering);
      if (!self) co_return;
      // Rendering can also return normally after a cancel; the result is then dropped without a
      // save dialog.
      if (cancelRequested_) {
        notify(QStringLiteral("已取消视频导出"));
      } else {
        auto saving = saveVideoDialog(std::move(result), settings.format, playoutName(screen));
        const std::optional<QString> path = co_await std::move(saving);
        if (!self) co_return;
        notify(path ? QStringLiteral("已保存：") + *path : QStringLiteral("已取消保存"));
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) notify(QStringLiteral("导出屏内容失败：") + describeExportFailure(failure), true);
  // The flag has stayed set through the save dialog as well, so a second export is refused until
  // this point.
  exporting_ = false;
  exportCancel_.reset();
  emit exportChanged();
}

}  // namespace korvane
