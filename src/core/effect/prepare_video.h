#pragma once
// FFmpeg runs of the effect tool: frames of a loaded video.
#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>

#include "core/effect/resources.h"

namespace korvane {

// Prefix of the temporary folder that holds the frames of one loaded video.
inline constexpr const char* kVideoFolderPrefix = "led_video_";
// Rate at which FFmpeg extracts frame files.
inline constexpr double kSourceFps = 30;
// At most about this many frames of one video are decoded for the preview.
inline constexpr int kMaxPreviewFrames = 300;

// The path in double quotes with forward slashes, for showing a command line.
// Arguments never travel in this form.
QString quotePath(const QString& path);

// Runs FFmpeg with exactly these arguments through the registered runner.
// Fails with MediaError carrying FFmpeg's last log line, or "视频处理失败".
QCoro::Task<void> runFfmpeg(QStringList arguments);

// The arguments that extract every frame of `videoPath` at 30 per second as
// PNG files named by `pattern` (a printf-style "frame_%05d.png" path).
QStringList frameExtractionArguments(const QString& videoPath, const QString& pattern);

// The printf-style name of frame files in `folder` for FFmpeg, "%" in the
// folder's own path escaped.
QString framePattern(const QString& folder);

// Every step-th frame index below `count` so that at most about 300 remain.
int previewStep(int count);

// A frame file decoded at full size, scaled down to fit inside 1920 × 1080
// only when larger. Throws MediaError.
QImage decodeVideoFrameNow(const QString& path);

// Preview frames fit inside this box: the preview canvas is at most a window
// wide and shows a screen's share of it, while every export reads the frame
// files. 300 such frames take about 0.5 GB instead of 2.4 GB at 1080p.
inline constexpr int kPreviewFrameWidth = 1024;
inline constexpr int kPreviewFrameHeight = 576;

// A frame file decoded as the preview keeps it: scaled down to fit inside the
// preview box and stored without an alpha byte when it has no alpha. Throws
// MediaError.
QImage decodePreviewFrameNow(const QString& path);

// How far a video's preparation is: frame files written by FFmpeg so far,
// then preview frames decoded of those to decode.
using VideoProgress = std::function<void(int extracted, int decoded, int toDecode)>;

// Extracts the frames of the video at `resource.path` into a new "led_video_"
// folder and sets framePaths (sorted), frameFolder, sourceFps and the fps that
// the preview frames will have; decodes nothing. The folder goes with the
// last copy of the resource, and at the latest when the application object
// does. Fails with MediaError; the folder is removed then, and also when
// FFmpeg extracted no frame.
QCoro::Task<MediaResource> extractVideoFrames(MediaResource resource, VideoProgress progress = {});

// Extracts the frames of the video at `resource.path` into a new "led_video_"
// folder, sets framePaths (sorted), frames (decoded on worker threads, none
// larger than 1920 × 1080), fps and sourceFps. Fails with MediaError.
QCoro::Task<MediaResource> prepareVideo(MediaResource resource, VideoProgress progress = {});

}  // namespace korvane
