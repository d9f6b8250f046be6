#pragma once
// Video clips decoded while they are shown: one FFmpeg process per reader
// writes raw frames into a pipe that a thread of its own reads a few frames
// ahead of their use. No frame ever goes to disk.
#include <QFuture>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace korvane {

class FfmpegCancel;
struct FfmpegRun;

// The reason a run failed: its last log line, or "视频处理失败".
QString ffmpegFailure(const FfmpegRun& run);

// Rate at which every clip is decoded: frame n shows at n / 30 seconds.
inline constexpr double kSourceFps = 30;

// Full-rate frames fit inside this box (a larger clip is scaled down the way
// a picture is); the content of a screen is capped there too.
inline constexpr int kMaxVideoFrameWidth = 1920;
inline constexpr int kMaxVideoFrameHeight = 1080;

// Preview frames fit inside this box: the preview canvas is at most a window
// wide and shows a screen's share of it.
inline constexpr int kPreviewFrameWidth = 1024;
inline constexpr int kPreviewFrameHeight = 576;
// Preview frames decoded ahead of the one shown: about 2 s.
inline constexpr int kPreviewReadAhead = 60;
// A preview reader behind the clock by less than this catches up (showing
// its newest frame meanwhile) rather than being replaced: a new one would
// first decode from the clip's previous key frame, and on a busy machine
// fall behind again before its first frame.
inline constexpr int kPreviewCatchUp = 300;

// `size` scaled down, aspect kept, to fit inside `box`; unchanged when it fits.
QSize fitInside(QSize size, QSize box);

// What one reader asks FFmpeg for.
struct FrameReaderOptions {
  QString path;
  qint64 first = 0;   // index of the first frame read
  qint64 origin = 0;  // the clip's first frame on the 1/30 s grid (VideoProbe)
  QSize decodedSize;  // the size FFmpeg decodes the clip at
  // FFmpeg scales to this (the preview box, or the size an export draws the
  // clip at); empty: frames come at decodedSize and are scaled down by Qt to
  // fit kMaxVideoFrame… when larger, the way a picture would be.
  QSize scaledSize;
  bool preview = false;  // many play at once: one thread, a fast scaler
  int ahead = 4;        // frames held before FFmpeg is made to wait
  bool single = false;  // one frame and no more
};

// FFmpeg's arguments for a reader: 30 frames per second from the start of the
// clip (the frames the full-rate index rule names), frames before `first`
// dropped before any conversion, raw BGRA on standard output. A reader that
// starts 2 s or more in seeks to a whole second at least 1 s before `first`
// and counts on the clip's grid from there, so it gives the very frames a
// reader from the start gives.

QStringList frameReaderArguments(const FrameReaderOptions& options);

// One FFmpeg process and the thread that reads its frames, frame `first`,
// first + 1, … while fewer than `ahead` wait to be taken. Every call is safe
// on any thread but the reading one. Destroying it stops the process and
// waits for the reading thread.
class FrameReader {
 public:
  // `changed` runs on the reading thread after every frame and at the end.
  FrameReader(FrameReaderOptions options, std::shared_ptr<FfmpegCancel> cancel = {},
              std::function<void()> changed = {});
  ~FrameReader();
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  qint64 first() const;
  // Index of the next frame that will arrive.
  qint64 next() const;
  // Frame `index` when it has arrived and is still held.
  std::optional<QImage> frame(qint64 index) const;
  // Frames before `index` are not needed any more: room for more ahead.
  void dropBefore(qint64 index);
  // The output ended (the clip's end, a failure or a stop).
  bool ended() const;
  // Once ended: FFmpeg's reason when it failed, else empty.
  QString failure() const;
  // Finishes once frame `index` has arrived or the reader ended.
  QFuture<void> whenReady(qint64 index);
  // Stops FFmpeg and the reading; no frame arrives after this.
  void stop();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// Stands for the thread that made a clip; its signal reaches the editor.
class ClipNotifier : public QObject {
  Q_OBJECT
 signals:
  // A preview frame that was asked for and missing has arrived.
  void frameArrived();
};

// One loaded clip, shared by every copy of its resource: what it decodes to,
// its frame count once known, and the preview's reader. The preview's reader
// goes with the last copy.
class VideoClip : public std::enable_shared_from_this<VideoClip> {
 public:
  // `estimatedFrames` (< 0: unknown) loops the preview until the real count
  // is known. Create on a thread with an event loop.
  VideoClip(QString path, QSize decodedSize, qint64 estimatedFrames, qint64 origin = 0);
  ~VideoClip();
  VideoClip(const VideoClip&) = delete;
  VideoClip& operator=(const VideoClip&) = delete;

  const QString& path() const { return path_; }
  QSize decodedSize() const { return decodedSize_; }
  qint64 origin() const { return origin_; }
  // Size of the full-rate frames the exports show.
  QSize frameSize() const;
  QSize previewSize() const;
  // The number of frames at 30 per second; -1 until a reader reached the end.
  qint64 frameCount() const;
  void learnFrameCount(qint64 count);
  // The count to loop over: the real one, else the estimate; -1 when neither.
  qint64 loopLength() const;

  // The preview frame at `time` (full-rate index rule, looping); while it is
  // still being decoded, the frame shown last, and frameArrived follows.
  // Safe on any thread.
  QImage previewFrame(double time);
  ClipNotifier* notifier() const { return notifier_; }
  // Preview readers started so far.
  int previewStarts() const;

 private:
  void restartPreview(qint64 index);
  void previewChanged(const void* reader);
  void schedule(qint64 index);

  const QString path_;
  const QSize decodedSize_;
  const qint64 estimate_;
  const qint64 origin_;
  ClipNotifier* notifier_;

  struct Preview;
  std::unique_ptr<Preview> preview_;
};

}  // namespace korvane
