#pragma once
// Bill of materials ("材料清单") from the model, the power, mains and data plans.
#include <QByteArray>
#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "core/drawing/data_plan.h"
#include "core/drawing/mains.h"
#include "core/drawing/model.h"
#include "core/drawing/power.h"

namespace korvane {

// One line of the table, every cell as shown (empty where a column does not apply).
struct BomRow {
  QString category, name, size, quantity, unit, unitLength, totalLength, weight;
  // Rows that are bought carry an id a unit price is saved under; the others are figures.
  QString id;
  QString unitPrice, amount;  // yuan, as shown; empty without a price
};

struct Bom {
  QString title;     // "LED 显示屏材料清单", with prices "LED 显示屏材料清单与报价"
  QString subtitle;  // the screen in one line
  std::vector<BomRow> rows;
  QStringList notes;
  QStringList problems;  // "数据连接：…" for each planning section that could not be computed
  bool priced = false;   // some row has a valid unit price: the price columns and the total apply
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

// The planning sections of one model, each computed on its own so that a fault in
// one leaves the others standing.
struct PlanningParts {
  std::optional<PowerInfo> power;
  std::optional<MainsPlan> mains;
  std::optional<DataPlan> data;
  std::optional<Rigging> rigging;
  QString powerError, mainsError, dataError, weightError, riggingError;

  struct Failure {
    QString key;      // "power", "mains", "data", "moduleWeight", "rigging"
    QString section;  // as the form names it
    QString message;
  };
  std::vector<Failure> failures() const;
};
PlanningParts computePlanningParts(const DrawModel& m);

// Empty when the module weight is usable, otherwise its message.
QString validateModuleWeight(const DrawParams& p);

// Empty when the weights of supplies and cards and the hanging points are usable.
QString validateRigging(const DrawParams& p);

// data may be null (no data plan): the cards are then left out. Throws FormatError for invalid weights.
Rigging computeRigging(const DrawModel& m, int supplies, const DataPlan* data);

// Steel figures are written exactly as the statistics write them. A section whose
// fields are invalid gives rows that say so, and its message in `problems`.
Bom computeBom(const DrawModel& m);
// The same from sections already computed for m.
Bom computeBom(const DrawModel& m, const PlanningParts& parts);

// Fills the unit price and amount of the priced rows and appends the grand total.
// Prices are yuan as typed; a text that is not a number of 0 or more is named in the
// returned messages and not counted.
QStringList applyPrices(Bom& bom, const QMap<QString, QString>& prices);
// Empty when the text is a usable price (or empty), otherwise why not.
QString priceProblem(const QString& text);

// A current as the table writes it: two decimals, in amperes.
QString ampsText(double amps);

// The column titles.
const QStringList& bomColumns();
// The titles of the two price columns ("单价 / 元", "金额 / 元").
const QStringList& bomPriceColumns();
// The cells of a row as the files write them: the price cells only for a priced bill.
QStringList bomCells(const Bom& bom, const BomRow& row);
QStringList bomHeader(const Bom& bom);

// UTF-8 with a byte order mark (spreadsheet programs then read Chinese right), CRLF lines.
QByteArray bomCsv(const Bom& bom);

// A4 portrait pages with the bundled font embedded; synchronous, any thread.
QByteArray writeBomPdf(const Bom& bom);
// The same on a worker thread.
QCoro::Task<QByteArray> bomPdf(std::shared_ptr<const Bom> bom);

}  // namespace korvane
