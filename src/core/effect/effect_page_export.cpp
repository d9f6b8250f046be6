// The export settings and the PNG and video exports of EffectScreenState.
#include <QCoroFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <ctime>
#include <exception>

#include "core/effect/effect_page_state.h"
#include "core/effect/video_export.h"
#include "core/effect/video_save.h"
#include "core/services/desktop.h"

namespace korvane {

namespace {

const QString kLoadingRefusal = QStringLiteral("素材正在读取，请稍后导出。");

// Drops the fraction, so 1920.7 gives "1920". The clamp comes before the cast because converting a
// double outside the range of qint64 is undefined; NaN and infinities give "0".
QString wholePart(double v) {
  if (!std::isfinite(v)) return QStringLiteral("0");
  return QString::number(static_cast<qint64>(std::trunc(std::clamp(v, -9e15, 9e15))));
}

}  // namespace

// Joins the canvas size and the UTC time: 1920 × 1080 at 1.234567 s after the epoch ends in
// "1920x1080-1970-01-01T00-00-01-234567Z". Dashes stand where a time usually has colons, which
// some file systems refuse in names.
QString exportName(double canvasW, double canvasH, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(now.time_since_epoch()).count();
  qint64 seconds = micros / 1'000'000;
  qint64 fraction = micros % 1'000'000;
  // Integer division rounds toward zero, so −1.5 s splits into −1 and −500000. Borrowing a second
  // gives −2 and +500000, a fraction that can be printed.
  if (fraction < 0) {  // before 1970
    fraction += 1'000'000;
    --seconds;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  QString stamp = QStringLiteral("%1-%2-%3T%4-%5-%6-%7")
                      .arg(utc.tm_year + 1900, 4, 10, QLatin1Char('0'))
                      .arg(utc.tm_mon + 1, 2, 10, QLatin1Char('0'))
                      .arg(utc.tm_mday, 2, 10, QLatin1Char('0'))
                      .arg(utc.tm_hour, 2, 10, QLatin1Char('0'))
                      .arg(utc.tm_min, 2, 10, QLatin1Char('0'))
                      .arg(utc.tm_sec, 2, 10, QLatin1Char('0'))
                      .arg(fraction / 1000, 3, 10, QLatin1Char('0'));
  // The microseconds follow only when they are not zero; a time on a whole millisecond keeps three
  // digits.
  if (fraction % 1000 != 0) stamp += QStringLiteral("%1").arg(fraction % 1000, 3, 10, QLatin1Char('0'));
  return QStringLiteral("LED效果-") + wholePart(canvasW) + QLatin1Char('x') + wholePart(canvasH) +
         QLatin1Char('-') + stamp + QLatin1Char('Z');
}

void EffectScreenState::setExportResolution(const QString& value) {
  // An empty value selects the default. The signal is sent even if the value stays the same.
  exportResolution_ = value.isEmpty() ? QStringLiteral("1920") : value;
  emit exportChanged();
}

void EffectScreenState::setVideoSeconds(const QString& value) {
  videoSeconds_ = value.isEmpty() ? QStringLiteral("15") : value;
  emit exportChanged();
}

void EffectScreenState::setVideoFormat(const QString& value) {
  videoFormat_ = value.isEmpty() ? QStringLiteral("mp4") : value;
  emit exportChanged();
}

ExportSettings EffectScreenState::exportSettings() const {
  ExportSettings settings;
  // "scene" is passed on as 0 and the other choices as their number. The setters store text as
  // given, and text that is not a number also becomes 0 here.
  settings.longSide = exportResolution_ == QLatin1String("scene") ? 0 : exportResolution_.toInt();
  settings.seconds = videoSeconds_.toInt();
  settings.format = videoFormat_;
  return settings;
}

QString EffectScreenState::exportName() const {
  // The qualifier is needed because this member hides the free function of the same name.
  return korvane::exportName(scene_.canvasW, scene_.canvasH, std::chrono::system_clock::now());
}

QCoro::Task<QByteArray> EffectScreenState::scenePngBytes() {
  // Renders a snapshot on a worker: edits made meanwhile do not tear the picture.
  auto rendering = exportScenePng(scene_.copy(), resources_, previewTime_, exportSettings().longSide);
  co_return co_await std::move(rendering);
}

QCoro::Task<> EffectScreenState::exportPng() {
  if (loadingCount_ >= 1) {
    notify(kLoadingRefusal);
    co_return;
  }
  // One PNG export at a time, and none during a video export.
  if (exportingPng_ || exporting_) co_return;
  // The editor can be closed during either await; `self` is tested before members are used again.
  QPointer<EffectScreenState> self(this);
  exportingPng_ = true;
  emit exportChanged();
  // The exception is carried out of the try block so that success, cancelling and failure share
  // the clean-up below.
  std::exception_ptr failure;
  try {
    auto rendering = scenePngBytes();
    const QByteArray bytes = co_await std::move(rendering);
    if (bytes.isEmpty()) throw MediaError(QStringLiteral("图片编码失败。"));
    if (!self) co_return;
    // The effect is a picture, not a drawing.
    auto saving = saveFileDialog(bytes, QStringLiteral("png"), exportName(), false, QStringLiteral("图片"));
    const std::optional<QString> path = co_await std::move(saving);
    if (self) notify(path ? QStringLiteral("已保存：") + *path : QStringLiteral("已取消保存"));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) notify(QStringLiteral("导出失败：") + describeExportFailure(failure), true);
  // Has to be reached on each path while the editor exists: if the flag stayed set, later calls
  // would return at once.
  exportingPng_ = false;
  emit exportChanged();
}

QCoro::Task<> EffectScreenState::exportVideo() {
  if (exporting_) co_return;
  if (loadingCount_ >= 1) {
    notify(kLoadingRefusal);
    co_return;
  }
  QPointer<EffectScreenState> self(this);
  // Preview time and play state are noted before the export starts and put back when it ends,
  // whatever the outcome.
  const double timeBefore = previewTime_;
  const bool playingBefore = playing_;
  // Flag and cancel object are renewed for each run, or a cancel of the previous export would end
  // this one too.
  cancelRequested_ = false;
  exportCancel_ = std::make_shared<FfmpegCancel>();
  exporting_ = true;
  exportProgress_ = 0;
  emit exportChanged();

  // Read once, in contrast to the scene: settings changed during the run apply to the next export.
  const ExportSettings settings = exportSettings();
  // Panels stay usable while the export runs: every frame reads the live
  // scene together with the live media (a picture uploaded meanwhile is in
  // both), the last seen once the editor is gone.
  auto lastSeen = std::make_shared<ExportView>(ExportView{scene_, resources_});
  auto liveView = [self, lastSeen]() -> ExportView {
    if (self) *lastSeen = ExportView{self->scene_, self->resources_};
    return *lastSeen;
  };
  // A closed editor counts as a cancel, so the export does not go on without it.
  auto isCancelled = [self] { return !self || self->cancelRequested_; };
  auto onProgress = [self](double fraction) {
    if (!self) return;
    self->exportProgress_ = fraction;
    emit self->exportProgressChanged();
  };
  std::exception_ptr failure;
  try {
    auto rendering = korvane::exportVideo(isCancelled, onProgress, liveView, settings, exportCancel_);
    VideoExportResult result = co_await std::move(rendering);
    if (!self) co_return;
    if (cancelRequested_) {
      // Cancelled after the export's last look at the flag.
      notify(QStringLiteral("已取消视频导出"));
    } else {
      // The extension follows the encoded format, even if the choice changed meanwhile.
      auto saving = saveVideoDialog(std::move(result), settings.format, exportName());
      const std::optional<QString> path = co_await std::move(saving);
      if (self) notify(path ? QStringLiteral("已保存：") + *path : QStringLiteral("已取消保存"));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) notify(QStringLiteral("视频导出失败：") + describeExportFailure(failure), true);
  // All fields are settled before the first signal goes out, so that listeners read the final
  // state.
  exporting_ = false;
  exportCancel_.reset();
  previewTime_ = timeBefore;
  playing_ = playingBefore;
  emit exportChanged();
  emit optionsChanged();
  emit previewTimeChanged();
}

void EffectScreenState::cancelExport() {
  if (!exporting_) return;
  // Read through the isCancelled callback and once more by exportVideo before the save dialog.
  // `exporting_` stays set until that coroutine has finished its clean-up, so a new export cannot
  // start earlier.
  cancelRequested_ = true;
  // The export only: a video loading meanwhile goes on.
  if (exportCancel_) exportCancel_->cancel();
}

}  // namespace korvane
