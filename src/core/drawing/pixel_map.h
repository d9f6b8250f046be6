#pragma once
// The pixel map of a wall: a picture at the wall's own pixel size that the
// video team plays on it to check modules, receiving cards, data ports and
// the aspect.
#include <QByteArray>
#include <QCoroTask>
#include <QImage>
#include <QSize>
#include <QString>

#include "core/drawing/data_plan.h"
#include "core/drawing/model.h"

namespace korvane {

class DrawingScreenState;

// Beyond these a PNG is no longer practical to make or to load on a processor.
inline constexpr int kMaxPixelMapSide = 16384;
inline constexpr qint64 kMaxPixelMapPixels = qint64(1) << 26;

// The colours the map is drawn in, so that a reader can find its parts.
inline constexpr QRgb kPixelMapBackground = 0xFF101418;
inline constexpr QRgb kPixelMapModuleLine = 0xFF5A6470;
inline constexpr QRgb kPixelMapCross = 0xFFFF3030;
inline constexpr QRgb kPixelMapCorner = 0xFFFFD400;
inline constexpr QRgb kPixelMapLabel = 0xFFE8EEF5;

// Why a wall of this size gets no pixel map; empty when it may.
QString pixelMapRefusal(qint64 width, qint64 height);

// The map of the model's wall at exactly plan.totalPixelsX × plan.totalPixelsY.
// Throws FormatError for invalid data fields or a wall too large for it.
QImage renderPixelMap(const DrawModel& model);
// Its PNG bytes; same errors, empty only when encoding fails.
QByteArray pixelMapPng(const DrawModel& model);

// "导出像素图" of the drawing tool: the current record's map through the save
// dialog, with the tool's notices.
QCoro::Task<> exportPixelMap(DrawingScreenState* state);

}  // namespace korvane
