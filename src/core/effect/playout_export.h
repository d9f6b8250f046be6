#pragma once
// The playout file of a screen: its content alone, unwarped, at exactly the
// wall's pixels, for the wall's own processor.
#include <QByteArray>
#include <QCoroTask>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>

#include "core/effect/model.h"
#include "core/effect/resources.h"
#include "core/effect/video_export.h"

namespace korvane {

class FfmpegCancel;

// The wall's pixels of the screen; empty when they are not known.
QSize playoutSize(const ScreenConfig& screen);

// A scene of `canvas` showing only the screen's content in its top-left
// pixelW × pixelH, flat, without frame, shadow, brightness or pixel look.
// Scrolling text keeps its pace relative to the screen.
Scene playoutScene(const ScreenConfig& screen, QSize canvas);

// Why a video of this size cannot be written in `format` ("mp4" or "webm"),
// naming the limit; empty when it can.
QString playoutVideoRefusal(QSize size, const QString& format);

// PNG bytes of the content at `time`, exactly the wall's pixels. Fails with MediaError.
QCoro::Task<QByteArray> playoutPng(ScreenConfig screen, MediaMap resources, double time);

// `seconds` of the content as MP4 or WebM at the wall's pixels, through the
// scene's video export (same encoder, progress, cancelling and clean-up).
QCoro::Task<VideoExportResult> playoutVideo(std::function<bool()> isCancelled, std::function<void(double)> onProgress,
                                            ScreenConfig screen, MediaMap resources, int seconds, QString format,
                                            std::shared_ptr<FfmpegCancel> cancel = {});

// The same frames as lossless PNG files "frame_00001.png" … in the new folder
// `folder`, which must not exist yet: written beside it under a temporary
// name and renamed when every frame is there; nothing is left on failure.
QCoro::Task<void> playoutPngSequence(std::function<bool()> isCancelled, std::function<void(double)> onProgress,
                                     ScreenConfig screen, MediaMap resources, int seconds, QString folder);

}  // namespace korvane
