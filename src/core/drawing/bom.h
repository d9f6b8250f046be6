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

// Empty when the module weight is usable, otherwise its message.
QString validateModuleWeight(const DrawParams& p);

// Steel figures are written exactly as the statistics write them. Throws FormatError
// for invalid power, mains, data or module weight fields.
Bom computeBom(const DrawModel& m);
// The same from plans already computed for m (the power, mains and data fields are not checked again).
struct PowerInfo;
struct MainsPlan;
struct DataPlan;
Bom computeBom(const DrawModel& m, const PowerInfo& power, const MainsPlan& mains, const DataPlan& data);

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
