#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <cstdio>

#include "ffmpeg_runner.h"
#include "file_dialogs.h"
#include "main.h"
#include "services/plugins.h"

namespace {

// Start-up measurement: with KORVANE_STARTUP_PROBE set, the first paint of a
// window prints the wall clock (ms since the epoch) and resident memory, then
// quits. bench/app/startup.sh reads these lines.
class StartupProbe : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && watched->isWidgetType() && !done_) {
      done_ = true;
      QMetaObject::invokeMethod(
          qApp,
          [] {
            long rssKb = 0;
            QFile status(QStringLiteral("/proc/self/status"));
            if (status.open(QIODevice::ReadOnly)) {
              for (const QByteArray& line : status.readAll().split('\n')) {
                if (line.startsWith("VmRSS:")) rssKb = line.mid(6).trimmed().split(' ').value(0).toLong();
              }
            }
            std::fprintf(stderr, "[startup] first paint %lld rss %ld\n",
                         static_cast<long long>(QDateTime::currentMSecsSinceEpoch()), rssKb);
            std::fflush(stderr);
            QApplication::quit();
          },
          Qt::QueuedConnection);
    }
    return false;
  }

 private:
  bool done_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  korvane::plugins::setFfmpegRunner(std::make_shared<korvane::ProcessFfmpegRunner>());
  korvane::plugins::setFileDialogs(std::make_shared<korvane::QtFileDialogs>());
  StartupProbe probe;
  if (qEnvironmentVariableIsSet("KORVANE_STARTUP_PROBE")) app.installEventFilter(&probe);
  return korvane::appMain(argc, argv);
}
