/*
 * Renders one screen's content flat at its wall's pixel size, as a single PNG, a video or a folder
 * of numbered PNGs. Each export takes the size from playoutSize, has checkSize reject a missing or
 * oversized one, and builds a one-screen scene with playoutScene for the general scene exporters.
 * PNG output is rendered on a canvas padded to even sides and then cropped; video is rendered at
 * the wall size itself, so odd sides are refused. Failures and cancelling in the code here surface
 * as MediaError.
 */
#include "core/effect/playout_export.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QScopeGuard>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include "core/effect/render_internal.h"
#include "core/services/file_output.h"

namespace korvane {

namespace {

// Even sides, which the still export needs; the picture is cut back afterwards.
QSize evenCanvas(QSize wall) { return {wall.width() + wall.width() % 2, wall.height() + wall.height() % 2}; }

// An empty result means failure; callers test for that instead of catching an exception.
QByteArray losslessPng(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  writer.setQuality(80);  // zlib level 1: fast, and PNG stays lossless at any level
  if (image.isNull() || !writer.write(image)) return {};
  return bytes;
}

// The still export's PNG cut to the wall's pixels when the wall has an odd side.
QByteArray cropped(const QByteArray& png, QSize wall) {
  QImage image;
  if (!image.loadFromData(png, "png")) return {};
  // Walls with even sides take this path and skip a second encode. A 1921 × 1080 wall is rendered
  // at 1922 × 1080 and loses its last column below.
  if (image.size() == wall) return png;
  return losslessPng(image.copy(QRect(QPoint(0, 0), wall)));
}

void checkSize(QSize wall) {
  // Also catches the invalid QSize that playoutSize returns when either pixel count is below 1.
  if (wall.isEmpty()) throw MediaError(QStringLiteral("该屏体没有像素分辨率：请关联结构参数或填写像素宽高。"));
  if (wall.width() > kMaxVideoSide || wall.height() > kMaxVideoSide)
    throw MediaError(QStringLiteral("屏体为 %1 × %2 像素，超出可导出的范围（每边最多 %3 像素）。")
                         .arg(wall.width())
                         .arg(wall.height())
                         .arg(kMaxVideoSide));
}

}  // namespace

QSize playoutSize(const ScreenConfig& screen) {
  if (screen.pixelW < 1 || screen.pixelH < 1) return {};
  return {screen.pixelW, screen.pixelH};
}

// Fields not overwritten here, such as fit, contentZoom, opacity and the text settings, carry over
// from the screen.
Scene playoutScene(const ScreenConfig& screen, QSize canvas) {
  Scene scene;
  scene.canvasW = canvas.width();
  scene.canvasH = canvas.height();
  scene.backgroundId.reset();
  scene.backgroundColor = 0xFF000000;
  scene.annotations.clear();
  ScreenConfig s = screen.copy();
  const QSize shown = render_detail::contentUnits(screen.sw, screen.sh);
  // The box starts at the origin, so padding from evenCanvas lies only to the right and below,
  // where cropped cuts it off.
  s.x = 0;
  s.y = 0;
  s.sw = screen.pixelW;
  s.sh = screen.pixelH;
  const QSize played = render_detail::contentUnits(s.sw, s.sh);
  // Text sizes follow the content's height, so its pace does too.
  if (shown.height() > 0) s.textSpeed = screen.textSpeed * played.height() / shown.height();
  s.rotation = 0;
  s.shape = QStringLiteral("plane");
  // surfacePoint applies corner and grid offsets to every shape, so setting the shape to plane
  // would not flatten the screen alone.
  s.corners = {};
  s.gridOffsets.clear();
  s.border = 0;
  s.shadow = false;
  s.showDimensions = false;
  s.brightness = 1;
  s.pixelTrue = false;
  s.wallLink.reset();
  scene.screens = {s};
  return scene;
}

QString playoutVideoRefusal(QSize size, const QString& format) {
  const int w = size.width(), h = size.height();
  if (format == QLatin1String("mp4")) {
    // Partly filled macroblocks count as whole ones: 1920 × 1080 needs 120 × 68 = 8160. The first
    // factor is widened so that the product is computed in 64 bits.
    const qint64 blocks = qint64((w + 15) / 16) * ((h + 15) / 16);
    if (blocks > kMaxMp4Macroblocks)
      return QStringLiteral("屏体为 %1 × %2 像素，超出 H.264 的画面上限（最多 %3 个 16 × 16 宏块，如 4096 × 2304，此屏需 %4 个）；可导出为 PNG 序列。")
          .arg(w)
          .arg(h)
          .arg(kMaxMp4Macroblocks)
          .arg(blocks);
  }
  if (w > kMaxVideoSide || h > kMaxVideoSide)
    return QStringLiteral("屏体为 %1 × %2 像素，超出视频的画面上限（每边最多 %3 像素）；可导出为 PNG 序列。")
        .arg(w)
        .arg(h)
        .arg(kMaxVideoSide);
  // Applies to both formats, and comes last so that a size limit is reported before an odd side.
  if (w % 2 || h % 2)
    return QStringLiteral("屏体为 %1 × %2 像素：%3 视频的宽高须为偶数；可导出为 PNG 序列。")
        .arg(w)
        .arg(h)
        .arg(format == QLatin1String("mp4") ? QStringLiteral("H.264") : QStringLiteral("VP8"));
  return {};
}

// Parameters are taken by value because the coroutine uses them across suspensions, when a
// caller's references might be gone.
QCoro::Task<QByteArray> playoutPng(ScreenConfig screen, MediaMap resources, double time) {
  const QSize wall = playoutSize(screen);
  checkSize(wall);
  auto rendering = exportScenePng(playoutScene(screen, evenCanvas(wall)), std::move(resources), time, 0);
  const QByteArray png = co_await std::move(rendering);
  // Decoding and re-encoding run on a pool thread, with the bytes and size captured by value.
  // Empty PNG bytes also fail to load in cropped and end in the error below.
  QFuture<QByteArray> cutting = QtConcurrent::run([png, wall] { return cropped(png, wall); });
  const QByteArray out = co_await cutting;
  if (out.isEmpty()) throw MediaError(QStringLiteral("图片编码失败。"));
  co_return out;
}

QCoro::Task<VideoExportResult> playoutVideo(std::function<bool()> isCancelled, std::function<void(double)> onProgress,
                                            ScreenConfig screen, MediaMap resources, int seconds, QString format,
                                            std::shared_ptr<FfmpegCancel> cancel) {
  const QSize wall = playoutSize(screen);
  checkSize(wall);
  // Unlike the PNG exports, nothing is cropped afterwards, so this must pass before the unpadded
  // wall size becomes the canvas.
  if (const QString refused = playoutVideoRefusal(wall, format); !refused.isEmpty()) throw MediaError(refused);
  ExportSettings settings;
  settings.longSide = 0;  // the canvas is the wall
  settings.seconds = seconds;
  settings.format = format;
  auto encoding = exportVideo(std::move(isCancelled), std::move(onProgress), std::move(resources),
                              playoutScene(screen, wall), settings, std::move(cancel));
  co_return co_await std::move(encoding);
}

QCoro::Task<void> playoutPngSequence(std::function<bool()> isCancelled, std::function<void(double)> onProgress,
                                     ScreenConfig screen, MediaMap resources, int seconds, QString folder) {
  const QSize wall = playoutSize(screen);
  checkSize(wall);
  const QFileInfo target(folder);
  if (target.exists()) throw MediaError(QStringLiteral("无法写入文件夹 %1：已存在同名文件或文件夹").arg(folder));
  QDir parent = target.absoluteDir();
  if (!parent.exists()) throw MediaError(QStringLiteral("无法写入文件夹 %1：上级文件夹不存在").arg(folder));
  // Staging sits in the target's own parent folder so that the final step is a plain rename and
  // not a copy between volumes. The random part keeps parallel or earlier runs apart.
  const QString staging = parent.filePath(QStringLiteral(".%1.%2.partial")
                                              .arg(target.fileName(), QUuid::createUuid().toString(QUuid::Id128)));
  if (!parent.mkdir(QFileInfo(staging).fileName()))
    throw MediaError(QStringLiteral("无法写入文件夹 %1：无法创建文件夹").arg(folder));
  // Removed unless it became the target.
  bool placed = false;
  // Lives in the coroutine's frame, so it runs on each throw below, cancelling included. It is set
  // up only after mkdir succeeded, so it removes nothing this run did not create.
  const auto cleanUp = qScopeGuard([&] {
    if (!placed) QDir(staging).removeRecursively();
  });
  const Scene scene = playoutScene(screen, evenCanvas(wall));
  // Zero seconds still yields one frame.
  const int total = std::max(1, seconds * kExportFps);
  for (int i = 0; i < total; ++i) {
    if (isCancelled && isCancelled()) throw MediaError(QStringLiteral("已取消导出"));
    // resources is passed without a move because the next frame needs it again. Frame i shows time
    // i / kExportFps, and its file number is i + 1, so frame_00001.png is time 0.
    auto rendering = exportScenePng(scene, resources, double(i) / kExportFps, 0);
    const QByteArray png = co_await std::move(rendering);
    const QString file = QDir(staging).filePath(QStringLiteral("frame_%1.png").arg(i + 1, 5, 10, QLatin1Char('0')));
    QFuture<QString> writing = QtConcurrent::run([png, wall, file] {
      const QByteArray bytes = cropped(png, wall);
      if (bytes.isEmpty()) return QStringLiteral("图片编码失败");
      return writeFileChecked(file, bytes);
    });
    // Waiting for the write before the next render keeps one frame in flight and stops at the
    // first error, which is any non-empty string.
    const QString error = co_await writing;
    if (!error.isEmpty()) throw MediaError(QStringLiteral("无法写入文件 %1：%2").arg(file, error));
    if (onProgress) onProgress(double(i + 1) / total);
  }
  // Catches a cancel that arrived during the last frame, before the folder becomes visible under
  // its real name.
  if (isCancelled && isCancelled()) throw MediaError(QStringLiteral("已取消导出"));
  // Rendering can take long, so the target is looked up again; target itself may hold a cached
  // answer.
  if (QFileInfo::exists(folder) || !QDir().rename(staging, folder))
    throw MediaError(QStringLiteral("无法写入文件夹 %1：无法完成重命名").arg(folder));
  // Set only after the rename succeeded; until then the guard deletes the staging folder.
  placed = true;
}

}  // namespace korvane
