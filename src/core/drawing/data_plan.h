#pragma once
// Data planning: receiving cards, sending ports and the chain of cards on each port,
// and the data connection view drawn from them.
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

struct DataPlan {
  int modulePixelsX = 0;  // one module as mounted
  int modulePixelsY = 0;
  int modulesPerCardX = 0;
  int modulesPerCardY = 0;
  int cardCols = 0;
  int cardRows = 0;
  std::vector<DataCard> cards;  // chain order: serpentine over the card rows from the top left
  int ports = 0;
  long long totalPixelsX = 0;
  long long totalPixelsY = 0;
};

// Empty when the data fields are usable, otherwise the message naming the field and its range.
QString validateData(const DrawParams& p);

// Modules are grouped into card-sized rectangles from the top left (the last column
// and row of cards may be narrower); the cards are chained in a serpentine and the
// chain is cut into ports whenever the next card would overload the port. Throws FormatError.
DataPlan computeDataPlan(const DrawModel& m);

// The fifth view, "数据连接图". Throws the errors of computeDataPlan.
std::unique_ptr<DrawDoc> renderData(const DrawModel& m);

}  // namespace korvane
