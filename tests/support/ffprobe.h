// What ffprobe reads back from a written video.
#pragma once

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace korvane {

inline bool haveFfmpegAndFfprobe() {
  return !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty() &&
         !QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty();
}

// "codec,width,height,rate,frames" of the first video stream, e.g.
// "h264,320,180,30/1,60"; frames are counted by decoding. "" when unreadable.
inline QString probe(const QString& path) {
  QProcess p;
  p.start(QStringLiteral("ffprobe"),
          {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
           QStringLiteral("-select_streams"), QStringLiteral("v:0"), QStringLiteral("-show_entries"),
           QStringLiteral("stream=codec_name,width,height,r_frame_rate,nb_read_frames"), QStringLiteral("-of"),
           QStringLiteral("csv=p=0"), path});
  if (!p.waitForFinished(60000)) {
    p.kill();
    p.waitForFinished();
    return {};
  }
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

}  // namespace korvane
