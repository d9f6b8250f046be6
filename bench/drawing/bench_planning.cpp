// Medians of the planning additions: bill of materials (with power, mains and data),
// the DXF file and the data view, for the default record and the largest one.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "core/drawing/bom.h"
#include "core/drawing/data_plan.h"
#include "core/drawing/dxf_export.h"
#include "core/drawing/mains.h"
#include "core/drawing/power.h"
#include "bench_common.h"

using namespace korvane;
using korvane::bench::medianMs;

namespace {
// Builds the model once, outside the timings, so no figure here includes computeModel, unlike the
// generate figure of bench_drawing.cpp. The lambdas leave their row, operation and byte counts in
// outer variables for the printed line; these hold the last run's values.
void benchRecord(const char* name, const DrawParams& p, int runs) {
  const DrawModel m = computeModel(p);
  size_t rows = 0, dxfBytes = 0, ops = 0;
  const double plans = medianMs(runs, [&] {
    // The mains calculation needs the power result, so this order is fixed; the data plan needs
    // only the model.
    const PowerInfo power = computePower(m);
    computeMains(m, power);
    computeDataPlan(m);
  });
  const double bom = medianMs(runs, [&] { rows = computeBom(m).rows.size(); });
  const double dxf = medianMs(runs, [&] { dxfBytes = size_t(writeDxf(m).size()); });
  const double data = medianMs(runs, [&] { ops = renderData(m)->ops.size(); });
  size_t powerOps = 0, csvBytes = 0;
  const double powerView = medianMs(runs, [&] { powerOps = renderPower(m)->ops.size(); });
  const QMap<QString, QString> prices = {{QStringLiteral("module"), QStringLiteral("1200")},
                                         {QStringLiteral("supply"), QStringLiteral("85")}};
  const double priced = medianMs(runs, [&] {
    // applyPrices writes into the bill it is given, so each run starts from a new one. The figure
    // therefore contains computeBom too: with 10 ms for the plain bill and 12 ms here, prices and
    // CSV cost about 2 ms.
    Bom b = computeBom(m);
    applyPrices(b, prices);
    csvBytes = size_t(bomCsv(b).size());
  });
  std::printf("%-28s power+mains+data %7.2f ms | bom (all three inside) %7.2f ms, %zu rows | priced bom + csv %7.2f ms (%zu KB) | "
              "dxf %7.1f ms (%zu KB) | data view %7.1f ms (%zu ops) | power view %7.1f ms (%zu ops)\n",
              name, plans, bom, rows, priced, csvBytes / 1024, dxf, dxfBytes / 1024, data, ops, powerView, powerOps);
}
}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  const int runs = korvane::bench::runsOption(args, 9);
  std::printf("medians of %d runs\n", runs);
  DrawParams d;
  // Set on the first record and carried into the other two by copying, so all three are measured
  // with a module weight.
  d.moduleWeight = 0.45;
  benchRecord("default", d, runs);
  DrawParams big = d;
  big.cols = 200;
  big.rows = 200;
  big.modulesPerSupply = 1;
  big.vtubes = 100;
  benchRecord("200 x 200, 1 per supply", big, runs);
  // Keeps the size and supplies of the record above and changes only the data settings, so the
  // difference in the data view column between the two lines comes from those.
  DrawParams routed = big;
  routed.dataFill = DrawParams::DataFill::Columns;
  routed.dataStart = DrawParams::DataStart::BottomRight;
  routed.dataBackup = 1;
  routed.cardPixelsTotal = 131072;
  benchRecord("200 x 200, columns, backup", routed, runs);
  return 0;
}
