#include "core/effect/prepare_video.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <cmath>

#include "core/services/plugins.h"

namespace korvane {

QString quotePath(const QString& path) {
  QString p = path;
  p.replace(QLatin1Char('\\'), QLatin1Char('/'));
  return QLatin1Char('"') + p + QLatin1Char('"');
}

QCoro::Task<void> runFfmpeg(QStringList arguments) {
  const auto runner = plugins::ffmpegRunner();
  if (!runner) throw MediaError(QStringLiteral("视频处理失败：没有可用的 FFmpeg"));
  // Named, not a temporary of the co_await: g++ 12 would destroy it twice.
  QCoro::Task<FfmpegRun> execution = runner->execute(std::move(arguments));
  const FfmpegRun run = co_await std::move(execution);
  if (run.returnCode == 0) co_return;
  throw MediaError(ffmpegFailure(run));
}

QStringList videoProbeArguments(const QString& videoPath) {
  // An absolute path cannot be mistaken for an option or a protocol ("http:").
  // One frame: threads would only add their start-up.
  return {QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-threads"), QStringLiteral("1"),
          QStringLiteral("-i"),
          QFileInfo(videoPath).absoluteFilePath(), QStringLiteral("-an"), QStringLiteral("-sn"),
          QStringLiteral("-dn"), QStringLiteral("-vf"), QStringLiteral("fps=30,showinfo"), QStringLiteral("-frames:v"),
          QStringLiteral("1"), QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")};
}

VideoProbe parseVideoProbe(const QStringList& logs) {
  static const QRegularExpression duration(QStringLiteral("Duration: (\\d+):(\\d\\d):(\\d\\d(?:\\.\\d+)?)"));
  // "1920x1080", never the "0x31637661" of a codec tag.
  // showinfo's line for the first frame: its time in 1/30 s.
  static const QRegularExpression first(QStringLiteral("\\bn:\\s*0\\s+pts:\\s*(-?\\d+)\\b"));
  static const QRegularExpression size(QStringLiteral("\\b([1-9]\\d{0,5})x([1-9]\\d{0,5})\\b"));
  VideoProbe probe;
  bool output = false;
  for (const QString& line : logs) {
    if (probe.duration < 0) {
      const auto m = duration.match(line);
      if (m.hasMatch())
        probe.duration = m.captured(1).toDouble() * 3600 + m.captured(2).toDouble() * 60 + m.captured(3).toDouble();
    }
    if (line.contains(QLatin1String("showinfo"))) {
      const auto m = first.match(line);
      if (m.hasMatch()) probe.origin = m.captured(1).toLongLong();
    }
    if (line.startsWith(QLatin1String("Output #0"))) output = true;
    // The output stream: after the filters, as every reader gets it.
    if (output && probe.size.isEmpty() && line.contains(QLatin1String("Stream #0:")) &&
        line.contains(QLatin1String("Video:"))) {
      const auto m = size.match(line, line.indexOf(QLatin1String("Video:")));
      if (m.hasMatch()) probe.size = QSize(m.captured(1).toInt(), m.captured(2).toInt());
    }
  }
  return probe;
}

QCoro::Task<MediaResource> prepareVideo(MediaResource resource) {
  const auto runner = plugins::ffmpegRunner();
  if (!runner) throw MediaError(QStringLiteral("视频处理失败：没有可用的 FFmpeg"));
  QCoro::Task<FfmpegRun> probing = runner->execute(videoProbeArguments(resource.path));
  const FfmpegRun run = co_await std::move(probing);
  if (run.returnCode != 0) throw MediaError(ffmpegFailure(run));
  const VideoProbe probe = parseVideoProbe(run.logs);
  const qint64 estimate = probe.duration > 0 ? std::llround(probe.duration * kSourceFps) : -1;
  resource.clip = std::make_shared<VideoClip>(resource.path, probe.size, estimate, probe.origin);
  // Nothing to decode: the screen shows its background, as for no frames.
  if (probe.size.isEmpty()) resource.clip->learnFrameCount(0);
  resource.frames.clear();
  resource.fps = kSourceFps;
  co_return resource;
}

}  // namespace korvane
