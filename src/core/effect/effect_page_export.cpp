// The export settings and the PNG and video exports of EffectScreenState.
#include <QPointer>
#include <ctime>
#include <exception>

#include "core/effect/effect_page_state.h"
#include "core/effect/video_export.h"
#include "core/services/desktop.h"

namespace korvane {

namespace {

const QString kLoadingRefusal = QStringLiteral("素材正在读取，请稍后导出。");

QString wholePart(double v) {
  if (!std::isfinite(v)) return QStringLiteral("0");
  return QString::number(static_cast<qint64>(std::trunc(std::clamp(v, -9e15, 9e15))));
}

// The text of an export failure: our own errors carry the user-facing text,
// the platform's (file system, codec) their own description.
QString describe(std::exception_ptr error) {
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

}  // namespace

QString exportName(double canvasW, double canvasH, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(now.time_since_epoch()).count();
  qint64 seconds = micros / 1'000'000;
  qint64 fraction = micros % 1'000'000;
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
  if (fraction % 1000 != 0) stamp += QStringLiteral("%1").arg(fraction % 1000, 3, 10, QLatin1Char('0'));
  return QStringLiteral("LED效果-") + wholePart(canvasW) + QLatin1Char('x') + wholePart(canvasH) +
         QLatin1Char('-') + stamp + QLatin1Char('Z');
}

void EffectScreenState::setExportResolution(const QString& value) {
  exportResolution = value.isEmpty() ? QStringLiteral("1920") : value;
  emit exportChanged();
}

void EffectScreenState::setVideoSeconds(const QString& value) {
  videoSeconds = value.isEmpty() ? QStringLiteral("15") : value;
  emit exportChanged();
}

void EffectScreenState::setVideoFormat(const QString& value) {
  videoFormat = value.isEmpty() ? QStringLiteral("mp4") : value;
  emit exportChanged();
}

ExportSettings EffectScreenState::exportSettings() const {
  ExportSettings settings;
  settings.longSide = exportResolution == QLatin1String("scene") ? 0 : exportResolution.toInt();
  settings.seconds = videoSeconds.toInt();
  settings.format = videoFormat;
  return settings;
}

QString EffectScreenState::_exportName() const {
  return exportName(scene.canvasW, scene.canvasH, std::chrono::system_clock::now());
}

QCoro::Task<QByteArray> EffectScreenState::_scenePngBytes() {
  // Renders a snapshot on a worker: edits made meanwhile do not tear the picture.
  auto rendering = exportScenePng(scene.copy(), resources, previewTime, exportSettings().longSide);
  co_return co_await std::move(rendering);
}

QCoro::Task<> EffectScreenState::_exportPng() {
  if (loadingCount >= 1) {
    _notify(kLoadingRefusal);
    co_return;
  }
  if (exportingPng || exporting) co_return;
  QPointer<EffectScreenState> self(this);
  exportingPng = true;
  emit exportChanged();
  std::exception_ptr failure;
  try {
    auto rendering = _scenePngBytes();
    const QByteArray bytes = co_await std::move(rendering);
    if (bytes.isEmpty()) throw MediaError(QStringLiteral("图片编码失败。"));
    if (!self) co_return;
    auto saving = saveFileDialog(bytes, QStringLiteral("png"), _exportName(), false);
    const std::optional<QString> path = co_await std::move(saving);
    if (self) _notify(path ? QStringLiteral("已保存：") + *path : QStringLiteral("已取消保存"));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) _notify(QStringLiteral("导出失败：") + describe(failure), true);
  exportingPng = false;
  emit exportChanged();
}

QCoro::Task<> EffectScreenState::_exportVideo() {
  if (exporting) co_return;
  if (loadingCount >= 1) {
    _notify(kLoadingRefusal);
    co_return;
  }
  QPointer<EffectScreenState> self(this);
  const double timeBefore = previewTime;
  const bool playingBefore = playing;
  cancelRequested = false;
  exporting = true;
  exportProgress = 0;
  emit exportChanged();

  const ExportSettings settings = exportSettings();
  // Panels stay usable while the export runs: every frame reads the live
  // scene, the last one seen once the editor is gone.
  auto lastScene = std::make_shared<Scene>(scene);
  auto liveScene = [self, lastScene]() -> Scene {
    if (self) *lastScene = self->scene;
    return *lastScene;
  };
  auto isCancelled = [self] { return !self || self->cancelRequested; };
  auto onProgress = [self](double fraction) {
    if (!self) return;
    self->exportProgress = fraction;
    emit self->exportProgressChanged();
  };
  std::exception_ptr failure;
  try {
    auto rendering = exportVideo(isCancelled, onProgress, resources, liveScene, settings);
    VideoExportResult result = co_await std::move(rendering);
    if (!self) co_return;
    if (cancelRequested) {
      // Cancelled after the export's last look at the flag.
      _notify(QStringLiteral("已取消视频导出"));
    } else {
      // The extension follows the encoded format, even if the choice changed meanwhile.
      auto saving = saveFileDialog(std::move(result.bytes), settings.format, _exportName(), true);
      const std::optional<QString> path = co_await std::move(saving);
      if (self) _notify(path ? QStringLiteral("已保存：") + *path : QStringLiteral("已取消保存"));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) _notify(QStringLiteral("视频导出失败：") + describe(failure), true);
  exporting = false;
  previewTime = timeBefore;
  playing = playingBefore;
  emit exportChanged();
  emit optionsChanged();
  emit previewTimeChanged();
}

void EffectScreenState::_cancelExport() {
  if (!exporting) return;
  cancelRequested = true;
  cancelEncoding();
}

}  // namespace korvane
