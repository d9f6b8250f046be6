#pragma once
#include <QByteArray>
#include <QCoroTask>
#include <QSizeF>
#include <memory>

#include "core/drawing/ops.h"

class QPainter;

namespace korvane {

// Page size in points: long side 420 mm, neither side under 60 mm.
QSizeF pdfPageSize(const DrawDoc& doc);
// Points per document unit: the page width's share, unless that would make the
// drawing taller than the page (more than 7 times as tall as wide).
double pdfScale(const DrawDoc& doc);
// Paints the document's operations as the PDF export does, `scale` points per
// unit from the painter's origin; for PDFs that hold drawings among other pages.
void paintDocForPdf(QPainter& painter, const DrawDoc& doc, double scale);
// One-page vector PDF with the bundled font embedded; synchronous, any thread.
QByteArray writePdf(const DrawDoc& doc);
// The same on a worker thread. The document must stay alive until completion.
QCoro::Task<QByteArray> renderPdf(std::shared_ptr<const DrawDoc> doc);

}  // namespace korvane
