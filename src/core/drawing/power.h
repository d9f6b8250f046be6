#pragma once
#include <QString>
#include <QPointF>
#include <QStringList>
#include <memory>
#include <vector>

#include "core/drawing/model.h"
#include "core/drawing/ops.h"

namespace korvane {

struct PowerInfo {
  std::vector<std::vector<int>> groups;  // module indices (row * cols + col), walking order
  int perSupply = 0;
  double moduleTotalWatts = 0;
  double ratedTotalWatts = 0;
  int regions = 0;
};

struct PowerGrid {
  double cellWidth = 0;
  double cellHeight = 0;
  double gridWidth = 0;
  double gridHeight = 0;
  double docWidth = 0;
  double docHeight = 0;
  double left = 0;
  double top = 120;
};

struct PowerBranch {
  QString side;  // "upper", "left", "right"
  std::vector<int> modules;
  double trunkX = 0;
  double tapX = 0;
  // Each route is a polyline: a move to the first point, then vertical and
  // horizontal runs (alternating, vertical first) to the next ones.
  std::vector<std::vector<QPointF>> routes;
};

// A route as path text: "M503.5 154.0 V138.0 H475.0 V144.0".
QString routeText(const std::vector<QPointF>& route);

struct PowerLayout {
  double x = 0;
  double y = 0;
  double width = 12;
  double height = 28;
  std::vector<PowerBranch> branches;
};

// Throws FormatError with one of the power messages.
PowerInfo computePower(const DrawModel& m);
PowerGrid powerGrid(const DrawModel& m);
std::vector<PowerBranch> powerBranches(const std::vector<int>& group, int cols);
PowerLayout layoutPowerGroup(const DrawModel& m, const std::vector<int>& group);
// Throws the errors of computePower.
std::unique_ptr<DrawDoc> renderPower(const DrawModel& m);

}  // namespace korvane
