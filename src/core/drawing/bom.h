#pragma once
// Bill of materials ("材料清单") from the model, the power, mains and data plans.
#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "core/drawing/model.h"

namespace korvane {

// One line of the table, every cell as shown (empty where a column does not apply).
struct BomRow {
  QString category, name, size, quantity, unit, unitLength, totalLength, weight;
};

struct Bom {
  QString title;     // "LED 显示屏材料清单"
  QString subtitle;  // the screen in one line
  std::vector<BomRow> rows;
  QStringList notes;
};

// The outer frame as cut: top and bottom tubes the full outer width, side tubes between
// them (outer height less two tube faces). All zero when embedded.
struct FrameCut {
  double topLength = 0;   // mm, one tube
  double sideLength = 0;  // mm, one tube
  int pieces = 0;
  double totalLength = 0;  // m
  double kgPerMetre = 0;
  double weight = 0;  // kg
};
FrameCut frameCut(const DrawModel& m);

// Empty when the module weight is usable, otherwise its message.
QString validateModuleWeight(const DrawParams& p);

struct PowerInfo;
struct MainsPlan;
struct DataPlan;

// Empty when the weights of supplies and cards and the hanging points are usable.
QString validateRigging(const DrawParams& p);

// What hangs from the top tube: the steel as cut, modules (when weighed), supplies and cards.
struct Rigging {
  double steel = 0, modules = 0, supplies = 0, cards = 0;  // kg
  bool cardsCounted = false;  // false when there is no data plan
  double total = 0;           // kg
  double topTubeMetres = 0;   // outer frame width, or the display width when embedded
  double perMetre = 0;        // kg per metre of top tube
  int points = 0;
  double perPoint = 0;  // kg, the load shared evenly
};
// data may be null (no data plan): the cards are then left out. Throws FormatError for invalid weights.
Rigging computeRigging(const DrawModel& m, int supplies, const DataPlan* data);

// Throws FormatError for invalid power, mains, module weight or rigging fields; a data
// plan that cannot be made leaves its rows saying why.
Bom computeBom(const DrawModel& m);
// The same from plans already computed for m (the power and mains fields are not checked again);
// data may be null, with dataMessage saying why.
Bom computeBom(const DrawModel& m, const PowerInfo& power, const MainsPlan& mains, const DataPlan* data,
               const QString& dataMessage = {});

// A current as the table writes it: two decimals, in amperes.
QString ampsText(double amps);

// The column titles.
const QStringList& bomColumns();

// UTF-8 with a byte order mark (spreadsheet programs then read Chinese right), CRLF lines.
QByteArray bomCsv(const Bom& bom);

// A4 portrait pages with the bundled font embedded; synchronous, any thread.
QByteArray writeBomPdf(const Bom& bom);
// The same on a worker thread.
QCoro::Task<QByteArray> bomPdf(std::shared_ptr<const Bom> bom);

}  // namespace korvane
