#pragma once
// The structure at true scale as a DXF file for the steel shop.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include "core/drawing/model.h"

namespace korvane {

// Layer names, one per kind of entity.
inline constexpr const char* kDxfModules = "MODULES";
inline constexpr const char* kDxfTubes = "TUBES";
inline constexpr const char* kDxfFrame = "FRAME";
inline constexpr const char* kDxfOutline = "OUTLINE";
inline constexpr const char* kDxfDimensions = "DIMENSIONS";
inline constexpr const char* kDxfText = "TEXT";

// The title block lines written on the TEXT layer.
QStringList dxfTitleLines(const DrawModel& m);

// 1 unit = 1 mm, origin at the bottom left of the outer outline, y upwards.
// MODULES: every module outline; TUBES: every vertical then horizontal inner tube
// (face width); FRAME: the outer frame tubes as cut (the sides
// between the top and bottom tubes) unless embedded; OUTLINE: the
// wrapped outline; DIMENSIONS: display and outer width and height; TEXT: the title
// block below the outline. AutoCAD 2000 format; texts beyond ASCII as \U+XXXX.
QByteArray writeDxf(const DrawModel& m);

}  // namespace korvane
