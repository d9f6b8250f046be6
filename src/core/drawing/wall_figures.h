#pragma once
// The figures of a planned wall that other tools take over: its display area,
// its pixels and its pitch.
#include <QString>

#include "core/drawing/model.h"

namespace korvane {

struct WallFigures {
  double widthMm = 0;  // display area, without the edge wrap
  double heightMm = 0;
  int modulePixelsX = 0;  // one module as mounted
  int modulePixelsY = 0;
  qint64 pixelsX = 0;
  qint64 pixelsY = 0;
  double pitch = 0;  // mm between pixel centres
  int cols = 0;      // modules
  int rows = 0;
};

// Throws FormatError when a custom module has no usable pixel counts.
WallFigures wallFigures(const DrawModel& model);

// "P2.5 · 7.04 × 3.84 m · 2816 × 1536 px"
QString wallSummary(const WallFigures& wall);
// "P2.5", the pitch as the presets write it (at most two decimals).
QString pitchText(double pitch);

}  // namespace korvane
