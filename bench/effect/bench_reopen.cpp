// Opening the same scene again and again in one editor: resident memory and
// the size of the "led_video_" frame folders after each open. The scene shows
// one 1080p clip (made here with FFmpeg's test source).
//   bench_reopen [--opens N] [--seconds S]
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <malloc.h>

#include "core/effect/effect_page_state.h"
#include "core/services/ffmpeg_runner.h"
#include "core/services/plugins.h"
#include "core/task_wait.h"

using namespace korvane;

namespace {

// Resident memory of this process in whole megabytes, rounded down, or 0 when the status file
// can't be read or has no such line.
long residentMb() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    // The kernel gives the figure in kB after padding: "VmRSS:   204800 kB" is cut to "204800 kB",
    // then to 204800, and gives 200.
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong() / 1024;
  }
  return 0;
}

// Folders and megabytes under the frame folders of `tmp`.
std::pair<int, double> frameFolders(const QString& tmp) {
  const QStringList folders = QDir(tmp).entryList({QStringLiteral("led_video_*")}, QDir::Dirs | QDir::NoDotAndDotDot);
  qint64 bytes = 0;
  for (const QString& folder : folders) {
    // The folders are matched at the top level of `tmp` only, but files are summed at any depth
    // below them.
    QDirIterator it(QDir(tmp).filePath(folder), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) bytes += QFileInfo(it.next()).size();
  }
  return {static_cast<int>(folders.size()), bytes / 1048576.0};
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int opens = 5, seconds = 10;
  const QStringList args = app.arguments();
  // Options are read in pairs, so a last option without a value is ignored. A value that is no
  // number becomes 0, and 0 opens prints just the start line.
  for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == QLatin1String("--opens")) opens = args[i + 1].toInt();
    if (args[i] == QLatin1String("--seconds")) seconds = args[i + 1].toInt();
  }
  QTemporaryDir work;
  const QString tmp = work.filePath(QStringLiteral("tmp"));
  QDir().mkpath(tmp);
  // Qt looks up TMPDIR for its temporary path, so this must come before the first open; otherwise
  // the frame folders land outside `tmp` and are not counted.
  qputenv("TMPDIR", tmp.toUtf8());

  const QString clip = work.filePath(QStringLiteral("clip.mp4"));
  QProcess ffmpeg;
  ffmpeg.start(QStringLiteral("ffmpeg"),
               {"-v", "error", "-y", "-f", "lavfi", "-i",
                QStringLiteral("testsrc2=size=1920x1080:rate=30:duration=%1").arg(seconds), "-pix_fmt", "yuv420p",
                clip});
  if (!ffmpeg.waitForFinished(300000) || ffmpeg.exitCode() != 0) {
    std::fprintf(stderr, "ffmpeg could not make the clip\n");
    return 1;
  }
  const QString scene = work.filePath(QStringLiteral("site.kvscene"));
  QFile file(scene);
  if (!file.open(QIODevice::WriteOnly)) return 1;
  // The clip is named without a path because it lies beside the scene file.
  file.write(R"({"canvasW": 1920, "canvasH": 1080, "screens": [
    {"id": 1, "name": "视频屏", "contentType": "video", "media": "clip.mp4"}]})");
  file.close();

  plugins::setFfmpegRunner(std::make_shared<ProcessFfmpegRunner>());
  // One state serves all opens, so anything kept from a replaced scene shows up as growth from
  // line to line.
  EffectScreenState st;
  // Returns freed heap pages to the system, so that the figure is not inflated by memory the
  // allocator merely holds back.
  malloc_trim(0);
  std::printf("start: rss %ld MB\n", residentMb());
  for (int i = 1; i <= opens; ++i) {
    // Lives until the end of the pass, so what it still holds counts in this open's figures.
    const LoadedScene loaded = waitForTask(st.readScene(scene));
    if (!loaded.ok()) {
      std::fprintf(stderr, "%s\n", qPrintable(loaded.error));
      return 1;
    }
    st.replaceScene(loaded.scene, loaded.resources);
    malloc_trim(0);
    const auto [folders, mb] = frameFolders(tmp);
    std::printf("open %d: rss %ld MB, media %lld, led_video_ folders %d (%.0f MB)\n", i, residentMb(),
                static_cast<long long>(st.resources().size()), folders, mb);
    std::fflush(stdout);
  }
  return 0;
}
