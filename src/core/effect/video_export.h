#pragma once
// Exports of a scene that show videos at their full rate: the video file
// (frames streamed to FFmpeg) and a single PNG picture.
#include <QByteArray>
#include <QCoroTask>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "core/effect/model.h"
#include "core/effect/resources.h"
#include "core/services/plugins.h"

namespace korvane {

// Prefix of the temporary folder of one video export.
inline constexpr const char* kExportFolderPrefix = "led_export_";
// Frames per second of every exported video.
inline constexpr int kExportFps = 30;
// Largest H.264 picture in 16 × 16 macroblocks.
inline constexpr int kMaxMp4Macroblocks = 36864;
// Longest side a video frame may have (libvpx's limit is 16383).
inline constexpr int kMaxVideoSide = 16382;

struct VideoExportResult {
  // The complete encoded file, inside `folder`; move it into place
  // (moveFileIntoPlace) rather than reading it: exports run to gigabytes.
  QString file;
  // The export's temporary folder: removed with the last copy of the result.
  std::shared_ptr<const TemporaryFolder> folder;
};

// Output size of a video: both canvas sides scaled so that the longer one is
// `longSide` (0: the canvas size), rounded, then rounded down to even. May be
// below 2 (an invalid export).
QSize videoExportSize(const Scene& scene, int longSide);

// FFmpeg's arguments for encoding raw frames of `size` read from standard
// input into `output`: H.264 for "mp4", VP8 otherwise.
QStringList videoEncoderArguments(QSize size, const QString& format, const QString& output);

// Number of the full-rate frame a video shows at `time` seconds, before
// looping over the clip; bounded, so a far-off time still names a frame (0
// for one that is not finite).
qint64 fullRateFrameNumber(double time);

// Index of the full-rate frame file a video shows at `time` seconds, looping
// over `count` files.
int fullRateFrameIndex(double time, qsizetype count);

// What one frame of a video export is drawn from: the scene and the media it
// refers to, read together so that one never names what the other lacks.
struct ExportView {
  Scene scene;
  MediaMap media;
};

// Renders `seconds` × 30 frames and has FFmpeg encode them into MP4 or WebM.
// `view` is asked for the scene and its media before every frame, so changes
// made while the export runs (a moved screen, a picture uploaded) show in
// later frames. Screens showing a video get its full-rate frame files.
// Rendering runs on a worker thread while the previous frame is written to
// FFmpeg; the calling thread only waits. Call from a thread with an event
// loop. `isCancelled` is asked before every frame and before the end of the
// encoding; cancelling `cancel` stops this export's encoder at once (and no
// other FFmpeg run). `onProgress` gets (i + 1) / total after frame i. Fails with
// MediaError: "导出尺寸无效。", the MP4 size message, "已取消视频导出",
// FFmpeg's last log line or "视频处理失败", or a media error. The temporary
// folder is gone when it fails, and once the result is let go when it
// completes; at the latest when the application object goes.
QCoro::Task<VideoExportResult> exportVideo(std::function<bool()> isCancelled,
                                           std::function<void(double)> onProgress,
                                           std::function<ExportView()> view, ExportSettings settings,
                                           std::shared_ptr<FfmpegCancel> cancel = {});
// The same for a scene that does not change while it is exported.
QCoro::Task<VideoExportResult> exportVideo(std::function<bool()> isCancelled,
                                           std::function<void(double)> onProgress, MediaMap resources,
                                           Scene scene, ExportSettings settings,
                                           std::shared_ptr<FfmpegCancel> cancel = {});

// PNG bytes of the scene at `time` in the still export size (see
// sceneExportSize), with video screens showing the full-rate frame of that
// moment instead of a preview frame. Empty when encoding fails; a frame file
// that cannot be read fails with MediaError. Renders on a worker thread.
QCoro::Task<QByteArray> exportScenePng(Scene scene, MediaMap resources, double time, int longSide);

}  // namespace korvane
