#pragma once
#include <QByteArray>
#include <QCoroTask>
#include <QImage>
#include <QString>
#include <memory>

#include "core/drawing/model.h"
#include "core/drawing/ops.h"

namespace korvane {

// View keys: "combined", "modules", "steel" (anything else draws like "modules").
std::unique_ptr<DrawDoc> renderDrawing(const DrawModel& model, const QString& view);

// One-line SVG text of the document.
QString toSvg(const DrawDoc& doc);
// The same text encoded as UTF-8, built directly (what exports write).
QByteArray toSvgUtf8(const DrawDoc& doc);

// Pixel size of a PNG whose longer side is longSide.
QSize pngSize(const DrawDoc& doc, int longSide);
// Rasterises the document (white page) into an RGB32 image; safe on any thread.
QImage rasterize(const DrawDoc& doc, int longSide);
// PNG bytes of rasterize(); synchronous, safe on any thread. Empty on failure.
QByteArray encodePng(const DrawDoc& doc, int longSide);
// The PNG encoding every drawing export uses; empty for a null image or a failed write.
QByteArray pngBytes(const QImage& image);
// PNG bytes, rasterised and encoded on a worker thread. The document must stay
// alive and unchanged until the task completes.
QCoro::Task<QByteArray> toPng(std::shared_ptr<const DrawDoc> doc, int longSide);

}  // namespace korvane
