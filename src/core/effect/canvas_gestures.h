#pragma once
// The arithmetic of the effect editor's canvas: view scale, control points,
// hit tests, drags, annotations and keys. Free functions over plain records so
// that every rule can be checked without a widget; the canvas widget only turns
// pixels into canvas points.
#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <Qt>
#include <optional>

#include "core/effect/model.h"

namespace korvane {

// One control point of the selected screen.
struct Handle {
  QPointF point;              // canvas px
  std::optional<int> corner;  // 0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left
  QString gridKey;            // "c,r" for a grid node; empty for a corner

  bool operator==(const Handle&) const = default;
};

// Window chrome around the canvas that the fit zoom leaves out.
inline constexpr double kLeftPanelWidth = 260;
inline constexpr double kRightPanelWidth = 300;
inline constexpr double kToolbarHeight = 54;
inline constexpr double kStatusBarHeight = 38;
// A handle is grabbed when the pointer is closer than this many screen pixels.
inline constexpr double kGrabRadius = 12;
// Annotations this long or shorter (canvas px) are dropped.
inline constexpr double kMinAnnotationLength = 8;
inline constexpr int kMaxUndoSteps = 60;

// A snap pulls within this many screen pixels.
inline constexpr double kSnapDistance = 6;
// Zoom limits in percent for the wheel and the percentage zooms.
inline constexpr double kMinZoomPercent = 10;
inline constexpr double kMaxZoomPercent = 400;

// Screen px per canvas px for the zoom choice ("fit", "50", "100", "150") in
// a window of the given size; 0.5 when the result is not a positive number.
double viewScale(const QString& zoom, QSizeF window, double canvasW, double canvasH);

// The zoom after `steps` wheel notches (120 units each, positive zooms in)
// from `scale`: 10 % per notch, as a whole percentage within the limits.
double wheelZoomPercent(double scale, double steps);

// The scroll position (content px) that keeps `canvasPoint` under the
// pointer at `viewportPos` once the box is drawn at `scale`, `boxOrigin`
// being where the box's top-left corner sits in the scrolled content.
QPointF scrollToKeep(QPointF canvasPoint, QPointF viewportPos, double scale, QPointF boxOrigin);

// Lines a dragged screen or point may snap to, in canvas px.
struct SnapTargets {
  QList<double> xs;
  QList<double> ys;
};

// The canvas edges and centre, and the bounding box edges and centres of
// every visible screen other than `movingId`.
SnapTargets snapTargets(const Scene& scene, int movingId);

// Where a drag of (dx, dy) lands once snapped: each axis moves so that the
// nearest of `movingXs` / `movingYs` (positions at the press) plus the drag
// meets a target no farther than `tolerance`; the guide says where.
struct Snap {
  double dx = 0;
  double dy = 0;
  std::optional<double> guideX;
  std::optional<double> guideY;

  bool operator==(const Snap&) const = default;
};
Snap snapDrag(const QList<double>& movingXs, const QList<double>& movingYs, double dx, double dy,
              const SnapTargets& targets, double tolerance);

// The left, centre and right (x) and top, centre and bottom (y) of a screen's outline.
QList<double> snapXs(const ScreenConfig& screen);
QList<double> snapYs(const ScreenConfig& screen);

// Index of the annotation whose line passes within 6 screen px of p, the
// last drawn first; none when no line is that close.
std::optional<qsizetype> annotationAt(const QList<SceneAnnotation>& annotations, QPointF p, double scale);

// Canvas point of a position relative to the canvas box's top-left corner.
QPointF pointOf(QPointF boxPosition, double scale);

// The control points of `screen` (none when null or handles are hidden): the
// grid nodes row by row from the top when showGrid, else the four corners.
QList<Handle> computeHandles(const ScreenConfig* screen, bool showHandles, bool showGrid);

// Index of the first handle closer to p than 12 screen px, or none.
std::optional<qsizetype> grabHandle(const QList<Handle>& handles, QPointF p, double scale);

// Id of the topmost visible screen (latest in the list) whose outline contains p.
std::optional<int> screenAt(const Scene& scene, QPointF p);

// Applies a drag of (dx, dy) canvas px to `target`, computed from `start`,
// the copy taken at the press: no handle moves the box (snapped to whole
// pixels), a corner or grid handle moves that offset in the screen's frame.
void applyDrag(ScreenConfig& target, const ScreenConfig& start, const Handle* handle, double dx,
               double dy);

// Where an annotation drawn in `mode` ("horizontal", "vertical", "free") from
// `start` ends when the pointer is at p.
QPointF annotationEnd(const QString& mode, QPointF start, QPointF p);

// True when an annotation is long enough to keep.
bool keepsAnnotation(const SceneAnnotation& annotation);

// What a key press on the editor means, before looking at the selection.
struct KeyCommand {
  enum Kind { None, Undo, Redo, Delete, Cancel, Nudge, Copy, Paste, Duplicate } kind = None;
  double dx = 0;
  double dy = 0;

  bool operator==(const KeyCommand&) const = default;
};

// Key-downs only: autoRepeat presses and anything during an export mean nothing.
// Z, Y, C, V and D need Control or Command (Meta); arrows step 10 with Shift, else 1.
KeyCommand keyCommand(int key, Qt::KeyboardModifiers modifiers, bool autoRepeat, bool exporting);

// The value label beside a slider caption: "28%" for fontSizePercent,
// "−12.5°" for textAngle, else the fraction as a percentage ("40%").
QString formatOutput(const QString& key, double value);

// Text read as a whole decimal number; anything else counts as 0.
int wholeNumberOr0(const QString& text);

// The label of a shape value ("plane" → "平面"); the value itself when unknown.
QString shapeLabel(const QString& shape);

}  // namespace korvane
