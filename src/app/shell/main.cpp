#include "app/shell/main.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QScreen>
#include <QTranslator>
#include <csignal>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

#include "core/assets.h"
#include "app/shell/led_app.h"
#include "app/shell/theme.h"

namespace korvane {

namespace {

// A logout, `kill` or Ctrl+C in a terminal ends the program through its event
// loop, so that exit clean-up (the video frame folders) still runs. The
// handler only writes to a pipe. Nothing is asked: no one may be there to answer.
int quitPipe[2] = {-1, -1};

void onQuitSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto n = ::write(quitPipe[1], &byte, 1);
}

void quitOnTerminationSignals() {
  if (::pipe(quitPipe) != 0) return;
  ::fcntl(quitPipe[1], F_SETFL, O_NONBLOCK);
  auto* notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
    char byte;
    [[maybe_unused]] const auto n = ::read(quitPipe[0], &byte, 1);
    QCoreApplication::exit(0);
  });
  struct sigaction action {};
  action.sa_handler = onQuitSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

}  // namespace

int appMain(int argc, char** argv) {
  // 1. The toolkit: the host normally made the application object already.
  std::optional<QApplication> ownApp;
  if (!qApp) ownApp.emplace(argc, argv);
  QApplication::setApplicationName(QStringLiteral("korvane"));
  QApplication::setApplicationDisplayName(QStringLiteral("LED 屏工作台"));
  QApplication::setApplicationVersion(QStringLiteral(KORVANE_VERSION));
  QApplication::setWindowIcon(QIcon(QString::fromLatin1(kAppIconPath)));
  applyAppTheme();
  quitOnTerminationSignals();
  // Qt's own texts (file dialogs, context menus) in Chinese like the rest of
  // the interface, when the system has Qt's translations.
  QTranslator qtTexts;
  if (qtTexts.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                   QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QApplication::installTranslator(&qtTexts);

  // 2. Starts hiding the native title bar; retries on its own until the
  // window below exists.
  WindowControls::instance().initialize();

  // 3. The updater compares against the running version from its first use.
  Updater::instance().currentVersion = QStringLiteral(KORVANE_VERSION);

  // 4. The main window, at its usual size or what the screen allows.
  LedApp window;
  QSize size(1400, 900);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect avail = screen->availableGeometry();
    size = size.boundedTo(avail.size());
    QRect frame(QPoint(), size);
    frame.moveCenter(avail.center());
    window.setGeometry(frame);
  } else {
    window.resize(size);
  }
  window.show();
  // korvane FILE (also how a file manager starts it): open the document once the window runs.
  for (const QString& argument : QApplication::arguments().mid(1)) {
    if (argument.startsWith(QLatin1Char('-'))) continue;
    QTimer::singleShot(0, &window, [&window, argument] { window.openDocument(argument); });
    break;
  }
  return QApplication::exec();
}

}  // namespace korvane
