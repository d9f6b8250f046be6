#pragma once
// Layout and drawing of a screen's text, and the largest text area inside a
// warped screen's outline (flat text).
#include "core/effect/model.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <optional>

class QPainter;

namespace korvane {

// Everything drawScreenText decides before it paints; exposed so the layout
// can be checked without reading pixels. Block units are pixels of the text at
// its font size, before the fitting scale and the rotation.
struct ScreenTextLayout {
  struct Run {
    QString text;     // a whole line, or one code point of a justified line
    double x = 0;     // left edge, block units
    double baseline = 0;
    double width = 0;
    double ascent = 0;
    double descent = 0;
  };

  double size = 0;  // font size in pixels
  double margin = 0;
  double availW = 0;
  double availH = 0;
  double maxAscent = 0;
  double maxDescent = 0;
  double lineHeight = 0;
  double blockW0 = 0;
  QList<Run> runs;
  double left = 0, right = 0, top = 0, bottom = 0;  // block bounds
  double rotW = 0, rotH = 0;
  double scale = 0;
  QPointF anchor;     // where the block's centre lands, in the caller's coordinates
  bool scrolling = false;
  double period = 0;  // block units; 0 when not scrolling
  double offset = 0;  // block units
  QList<int> copies;  // {0}, or {-2, -1, 0, 1, 2} while scrolling
};

// The layout of the screen's text in rect at time (seconds); none when there
// is nothing to draw.
std::optional<ScreenTextLayout> layoutScreenText(const ScreenConfig& screen, const QRectF& rect,
                                                 double heightBasis, double time);

// Draws the screen's text into rect of the painter's current coordinates, the
// font size taken from heightBasis. Leaves the painter's state unchanged and
// does not clip.
void drawScreenText(QPainter& canvas, const ScreenConfig& screen, const QRectF& rect,
                    double heightBasis, double time);

// The geometry key of a screen: size, shape, bend, corners, grid and offsets.
// Position and rotation are not part of it.
QString jsonKey(const ScreenConfig& screen);

// The cached flat-text area of the screen in its local frame (0..sw, 0..sh),
// or none when there is none for its current geometry. Safe on any thread.
std::optional<QRectF> cachedTextArea(const ScreenConfig& screen);

// Computes the largest axis-parallel rectangle inside the screen's outline in
// its local frame and caches it under the screen's id. Safe on any thread.
QRectF textAreaNow(const ScreenConfig& screen);

// textAreaNow on a worker thread; completes on the calling thread.
QCoro::Task<QRectF> computeTextArea(ScreenConfig screen);

}  // namespace korvane
