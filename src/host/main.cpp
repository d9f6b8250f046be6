#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QTimer>
#include <cstdio>

#include "core/services/ffmpeg_runner.h"
#include "host/file_dialogs.h"
#include "app/shell/main.h"
#include "core/services/plugins.h"

namespace {

// Start-up measurement: with KORVANE_STARTUP_PROBE set, the first paint of a
// window prints the wall clock (ms since the epoch) and the resident memory;
// two seconds later the resident memory again, then the application quits.
// bench/app/startup.sh reads these lines.
long residentKb() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  }
  return 0;
}

class StartupProbe : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && watched->isWidgetType() && !done_) {
      done_ = true;
      // Reported after the paint has been handled and flushed.
      QMetaObject::invokeMethod(
          qApp,
          [] {
            std::fprintf(stderr, "[startup] first paint %lld rss %ld\n",
                         static_cast<long long>(QDateTime::currentMSecsSinceEpoch()), residentKb());
            QTimer::singleShot(2000, qApp, [] {
              std::fprintf(stderr, "[startup] settled rss %ld\n", residentKb());
              QApplication::quit();
            });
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
