#pragma once
// Data planning: receiving cards, sending ports and the chain of cards on each port,
// the processors that carry the ports, and the data connection view drawn from them.
#include <QString>
#include <memory>
#include <vector>

#include "core/drawing/model.h"
#include "core/drawing/ops.h"

namespace korvane {

struct DataCard {
  int cardCol = 0;  // position in the grid of cards
  int cardRow = 0;
  int firstCol = 0;  // the modules it drives: columns firstCol.., rows firstRow..
  int firstRow = 0;
  int cols = 0;
  int rows = 0;
  long long pixels = 0;
  int port = 0;   // 0-based
  int order = 0;  // 0-based place in its port's chain
};

// One sending port: a rectangle of whole cards, and where it is plugged in.
struct DataPort {
  int cardCol = 0;  // top left card of the rectangle
  int cardRow = 0;
  int cardCols = 0;
  int cardRows = 0;
  int cards = 0;
  long long pixels = 0;
  int processor = 0;  // 0-based, and the 0-based port of that processor
  int processorPort = 0;
  int backupProcessor = -1;  // -1 without a backup loop
  int backupPort = -1;
  bool startsAtEdge = false;  // the first card touches an edge of the screen
};

struct DataPlan {
  int modulePixelsX = 0;  // one module as mounted
  int modulePixelsY = 0;
  int modulesPerCardX = 0;
  int modulesPerCardY = 0;
  int cardCols = 0;
  int cardRows = 0;
  std::vector<DataCard> cards;  // port by port, each port's chain in order
  std::vector<DataPort> portList;
  int ports = 0;
  int processors = 0;
  int processorPortsUsed = 0;  // ports plus their backup ports
  // Places where a chain turns back at the side of its port's rectangle inside the
  // screen; only when no plan with as few ports avoids it.
  int midWallTurns = 0;
  long long totalPixelsX = 0;
  long long totalPixelsY = 0;
};

// Empty when the data fields are usable, otherwise the message naming the field and its range.
QString validateData(const DrawParams& p);
// True when a custom module has no pixel counts: nothing that needs them can be planned.
bool modulePixelsMissing(const DrawParams& p);

// Modules are grouped into card-sized rectangles; the cards into port rectangles laid in
// bands of card rows (or columns) from the start corner, as few ports as the capacity
// allows; each port's chain is a serpentine inside its rectangle, starting at a screen
// edge where the rectangle touches one. Throws FormatError.
DataPlan computeDataPlan(const DrawModel& m);

// "按行分区，左上角起，横向走线": how the ports are laid out, in one line.
QString dataRoutingText(const DrawParams& p);

// The fifth view, "数据连接图". Throws the errors of computeDataPlan.
std::unique_ptr<DrawDoc> renderData(const DrawModel& m);

}  // namespace korvane
