#pragma once
// FFmpeg runs of the effect tool: what a loaded video decodes to.
#include <QCoroTask>
#include <QSize>
#include <QString>
#include <QStringList>

#include "core/effect/resources.h"
#include "core/effect/video_decoder.h"

namespace korvane {

// The path in double quotes with forward slashes, for showing a command line.
// Arguments never travel in this form.
QString quotePath(const QString& path);

// Runs FFmpeg with exactly these arguments through the registered runner.
// Fails with MediaError carrying FFmpeg's last log line, or "视频处理失败".
QCoro::Task<void> runFfmpeg(QStringList arguments);

// What FFmpeg says of a clip before decoding it.
struct VideoProbe {
  QSize size;             // frame size FFmpeg decodes to (after rotation); empty: no frame
  double duration = -1;   // seconds; < 0 when FFmpeg does not know
  // Where the first frame sits on the 1/30 s grid of the clip's timeline:
  // readers that seek count their frames from it.
  qint64 origin = 0;
};

// The arguments that make FFmpeg open `videoPath` and decode its first frame
// the way the readers do, to nowhere.
QStringList videoProbeArguments(const QString& videoPath);

// The decoded size and duration from a probe run's log.
VideoProbe parseVideoProbe(const QStringList& logs);

// Asks FFmpeg what the video at `resource.path` decodes to and attaches its
// clip; decodes no frame. The clip's FFmpeg runs go with the last copy of the
// resource. Fails with MediaError: FFmpeg's last log line when it cannot
// read the file. A video without a frame gives a clip that shows nothing.
QCoro::Task<MediaResource> prepareVideo(MediaResource resource);

}  // namespace korvane
