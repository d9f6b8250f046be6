// Medians of the drawing engine's steps for the default record and the largest one.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "core/drawing/render_drawing.h"
#include "core/drawing/pdf_export.h"
#include "core/drawing/power.h"
#include "bench_common.h"

using namespace korvane;
using korvane::bench::medianMs;

namespace {
// Times each step on its own, in an order that matters: the generate runs fill doc, and the
// raster, SVG, PNG and PDF runs all read the document that the last of them left. At least one
// generate run is therefore needed before anything dereferences doc; runsOption gives three or
// more.
void benchRecord(const char* name, const DrawParams& p, const QString& view, int runs) {
  std::shared_ptr<const DrawDoc> doc;
  const double generate = medianMs(runs, [&] {
    const DrawModel m = computeModel(p);
    if (view == QLatin1String("power")) {
      // The result is dropped, so the generate figure for this view holds computePower on top of
      // renderPower.
      computePower(m);
      doc = renderPower(m);
    } else {
      doc = renderDrawing(m, view);
    }
  });
  size_t svgBytes = 0, pngBytes = 0, pdfBytes = 0;
  const double preview = medianMs(runs, [&] { rasterize(*doc, 1200); });
  std::printf("%-34s raster at 1200 px (preview size): %.2f ms\n", name, preview);
  const double svg = medianMs(runs, [&] { svgBytes = size_t(toSvgUtf8(*doc).size()); });
  // Export work runs on a pool thread, as in the app.
  const double png = medianMs(std::max(3, runs / 4), [&] {
    // result() blocks until the pool thread is done, so the time includes handing the work over,
    // and doc, captured by reference, outlives the task.
    pngBytes = size_t(QtConcurrent::run([&] { return encodePng(*doc, 8000); }).result().size());
  });
  const double pdf = medianMs(std::max(3, runs / 4), [&] {
    pdfBytes = size_t(QtConcurrent::run([&] { return writePdf(*doc); }).result().size());
  });
  // Sizes are whole KB, rounded down: 2047 bytes print as 1.
  std::printf("%-34s ops %7zu | generate %8.2f ms | svg %8.2f ms (%zu KB) | png@8000 %8.1f ms (%zu KB) | pdf %8.1f ms (%zu KB)\n",
              name, doc->ops.size(), generate, svg, svgBytes / 1024, png, pngBytes / 1024, pdf, pdfBytes / 1024);
}
}  // namespace

int main(int argc, char** argv) {
  // Must come before the application object, which picks its platform plugin while it is
  // constructed; a value set by the caller is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  const int runs = korvane::bench::runsOption(args, 9);
  // With the default of 9 runs, 9 / 4 gives 2 and is raised to 3; with 20 runs it is 5.
  std::printf("medians of %d runs (png/pdf: %d)\n", runs, std::max(3, runs / 4));
  benchRecord("default, combined", DrawParams{}, QStringLiteral("combined"), runs);
  DrawParams big;
  big.cols = 200;
  big.rows = 200;
  big.modulesPerSupply = 1;
  big.vtubes = 100;
  benchRecord("200 x 200, 1 per supply, power", big, QStringLiteral("power"), runs);
  benchRecord("200 x 200, combined", big, QStringLiteral("combined"), runs);
  return 0;
}
