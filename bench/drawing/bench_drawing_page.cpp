// Press of "generate" to the painted preview, and each export's time, as a user meets them.
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/drawing/drawing_page.h"
#include "core/services/plugins.h"
#include "app/shell/theme.h"
#include "bench_common.h"

using namespace korvane;
using korvane::bench::median;

namespace {
// Answers the save dialog at once with path and opens no window, so an export runs from start to
// end without a user. The path has to be set before each export, as both export loops do.
class SaveTo : public FileDialogs {
 public:
  QString path;
  QCoro::Task<std::optional<QString>> saveFile(QString, QString, FileTypeGroup) override { co_return path; }
  QCoro::Task<std::optional<QString>> openFile(FileTypeGroup) override { co_return std::nullopt; }
};

double ms(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

void measure(const char* name, DrawingScreen& screen, int runs) {
  auto* generate = screen.findChild<QPushButton*>(QStringLiteral("generateButton"));
  std::vector<double> times, clicks;
  for (int i = 0; i < runs; ++i) {
    // The text alternates between "50.0" and "50" while the number stays the same, so consecutive
    // runs each see an edited field but draw the same thing and stay comparable.
    screen.state().fieldEdited(QStringLiteral("gap"), i % 2 ? QStringLiteral("50") : QStringLiteral("50.0"));
    QElapsedTimer t;
    t.start();
    generate->click();
    clicks.push_back(ms(t));  // model, document, figures and widgets; the preview rasterises on a worker
    // The event loop has to turn here for the worker's result to arrive. The wait ends after 30 s
    // even if the preview is still rendering, and because qWaitFor sleeps briefly between checks,
    // the total can lie a few milliseconds past the real end.
    QTest::qWaitFor([&] { return !screen.preview()->rendering(); }, 30000);
    // repaint() paints before it returns, where update() would only queue the paint, so the total
    // below includes the painting.
    screen.repaint();
    times.push_back(ms(t));
  }
  std::printf("%-40s generate → painted preview: median %.1f ms, of which the click itself %.1f ms (%d runs)\n", name,
              median(times), median(clicks), runs);
}

// Takes three runs per format and prints the middle one. Each run writes to the same file name, so
// the second and third find the first one's file in place.
void measureExports(const char* name, DrawingScreen& screen, SaveTo& dialogs, const QString& dir) {
  for (const char* format : {"svg", "png", "pdf", "dxf"}) {
    std::vector<double> times;
    for (int i = 0; i < 3; ++i) {
      dialogs.path = dir + QStringLiteral("/out.") + QString::fromLatin1(format);
      QElapsedTimer t;
      t.start();
      screen.state().exportDrawing(QString::fromLatin1(format));
      // The clock stops once exporting() is false, or after 60 s at the latest, so a median near
      // 60000 ms means the export did not finish in time.
      QTest::qWaitFor([&] { return !screen.state().exporting(); }, 60000);
      times.push_back(ms(t));
    }
    std::printf("%-40s export %s (png at %s): median %.0f ms\n", name, format,
                qPrintable(screen.state().pngSize()), median(times));
  }
}
}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  applyAppTheme();
  auto dialogs = std::make_shared<SaveTo>();
  // main keeps its own pointer to the same object, so a path set through it later is the one the
  // next save dialog answers with.
  plugins::setFileDialogs(dialogs);
  // The directory and the exported files in it are removed when main returns.
  QTemporaryDir dir;
  const QStringList args = QCoreApplication::arguments();
  const int runs = korvane::bench::runsOption(args, 9);

  DrawingScreen screen;
  screen.resize(1400, 836);
  screen.show();
  // Lets the first preview finish, so that its rendering does not run into the first measured
  // press.
  QTest::qWaitFor([&] { return !screen.preview()->rendering(); }, 10000);
  measure("default, combined", screen, runs);
  measureExports("default, combined", screen, *dialogs, dir.path());

  screen.state().fieldEdited(QStringLiteral("cols"), QStringLiteral("200"));
  screen.state().fieldEdited(QStringLiteral("rows"), QStringLiteral("200"));
  screen.state().fieldEdited(QStringLiteral("vtubes"), QStringLiteral("100"));
  screen.state().fieldEdited(QStringLiteral("modulesPerSupply"), QStringLiteral("1"));
  screen.state().switchView(QStringLiteral("power"));
  QTest::qWaitFor([&] { return !screen.preview()->rendering(); }, 30000);
  measure("200 x 200, 1 per supply, power", screen, runs);
  // Set only now, so the PNG exports of the default record above ran at the page's initial size
  // and only the ones below run at 8000.
  screen.state().setPngSize(QStringLiteral("8000"));
  measureExports("200 x 200, 1 per supply, power", screen, *dialogs, dir.path());

  // Everything the planning adds: module weight, the data view, the bill of materials open.
  screen.state().fieldEdited(QStringLiteral("moduleWeight"), QStringLiteral("0.35"));
  screen.state().setMainsOpen(true);
  screen.state().setDataOpen(true);
  screen.state().setBomOpen(true);
  screen.state().switchView(QStringLiteral("data"));
  (void)QTest::qWaitFor([&] { return !screen.preview()->rendering(); }, 30000);
  measure("200 x 200, everything, data view", screen, runs);
  screen.state().switchView(QStringLiteral("power"));
  (void)QTest::qWaitFor([&] { return !screen.preview()->rendering(); }, 30000);
  measure("200 x 200, everything, power view", screen, runs);
  // Nothing but the table changes from the measurement before, so the difference between the two
  // printed lines is what the open table costs.
  screen.state().setBomOpen(false);
  measure("200 x 200, everything, power, table shut", screen, runs);
  screen.state().fieldEdited(QStringLiteral("moduleWeight"), QStringLiteral("?"));  // no bill of materials
  measure("200 x 200, power, no bill of materials", screen, runs);
  screen.state().fieldEdited(QStringLiteral("moduleWeight"), QStringLiteral("0.35"));
  // Brings the weight back into the model after the runs without it; the planning loop
  // dereferences model(), and the exports at the end need the bill of materials.
  screen.state().generate();
  {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
      QElapsedTimer t;
      t.start();
      // Calls the calculation directly on the current model, without widgets or preview, to show
      // its share of the click. The plan is destroyed after the time is taken, so freeing it is
      // not counted.
      const auto plan = DrawingScreenState::computePlanning(*screen.state().model());
      times.push_back(ms(t));
    }
    std::printf("%-40s of which power, mains, data and bill of materials: median %.1f ms\n", "200 x 200, everything",
                median(times));
  }
  for (const char* format : {"csv", "pdf"}) {
    std::vector<double> times;
    for (int i = 0; i < 3; ++i) {
      dialogs->path = dir.path() + QStringLiteral("/bom.") + QString::fromLatin1(format);
      QElapsedTimer t;
      t.start();
      // Same waiting scheme as measureExports, which cannot be reused because it calls
      // exportDrawing.
      screen.state().exportBom(QString::fromLatin1(format));
      (void)QTest::qWaitFor([&] { return !screen.state().exporting(); }, 60000);
      times.push_back(ms(t));
    }
    std::printf("%-40s export bill of materials %s: median %.0f ms\n", "200 x 200, everything", format, median(times));
  }
  return 0;
}
