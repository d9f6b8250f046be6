/*
 * Turns a drawing model into the wall's display size, pixel counts and pitch, and formats these as
 * text. Module pixels and pitch come from the preset when one is found; otherwise the custom
 * fields are used, once they have passed the range check.
 */
#include "core/drawing/wall_figures.h"

#include <cmath>

namespace korvane {

WallFigures wallFigures(const DrawModel& model) {
  const DrawParams& p = model.params;
  int cols = p.customPixelCols.value_or(0), rows = p.customPixelRows.value_or(0);
  // Stays 0 for a custom module, which makes the code below divide instead: a 320 mm module with
  // 128 pixels across gets 2.5.
  double pitch = 0;
  if (const Preset* row = presetFor(p.preset)) {
    cols = row->pixelCols;
    rows = row->pixelRows;
    pitch = row->pitch;
  } else if (!p.customPixelCols || !p.customPixelRows) {
    throw FormatError(QStringLiteral("自定义模组未填写像素（模组像素横、纵）。"));
  } else if (cols < 1 || cols > 10000 || rows < 1 || rows > 10000) {
    throw FormatError(QStringLiteral("模组像素应为 1–10000 的整数。"));
  }
  WallFigures w;
  w.widthMm = model.width;
  w.heightMm = model.height;
  // Vertical mounting swaps the axes, so 128 × 64 counts as 64 × 128.
  w.modulePixelsX = p.verticalMount ? rows : cols;
  w.modulePixelsY = p.verticalMount ? cols : rows;
  w.pixelsX = qint64(p.cols) * w.modulePixelsX;
  w.pixelsY = qint64(p.rows) * w.modulePixelsY;
  // A custom module's pitch follows from its size and pixels.
  w.pitch = pitch > 0 ? pitch : model.moduleWidth / w.modulePixelsX;
  w.cols = p.cols;
  w.rows = p.rows;
  return w;
}

QString pitchText(double pitch) { return QStringLiteral("P") + fmt(pitch); }

QString wallSummary(const WallFigures& wall) {
  return pitchText(wall.pitch) + QStringLiteral(" · ") + fmt(wall.widthMm / 1000) + QStringLiteral(" × ") +
         fmt(wall.heightMm / 1000) + QStringLiteral(" m · ") + QString::number(wall.pixelsX) +
         QStringLiteral(" × ") + QString::number(wall.pixelsY) + QStringLiteral(" px");
}

}  // namespace korvane
