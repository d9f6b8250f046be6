// The canvas arithmetic and the preview clock of the effect editor.
#include <QtTest>

#include "core/effect/canvas_gestures.h"
#include "core/effect/preview_clock.h"

using namespace korvane;

// Registers the type with Qt's meta-type system so that addColumn(), the rows and QFETCH can carry
// it as a column value. The macro has to stand at global scope, where the using directive above
// lets it name the type without its namespace.
Q_DECLARE_METATYPE(KeyCommand)
Q_DECLARE_METATYPE(Snap)

namespace korvane {
// What a failed row prints.
char* toString(const Snap& s) {
  // A missing guide prints as "none", because 0 is a real guide position (the canvas edge) and the
  // two must stay distinguishable in a failure message.
  const auto opt = [](const std::optional<double>& v) { return v ? QByteArray::number(*v) : QByteArray("none"); };
  // QtTest releases this text with delete[], so it has to be a qstrdup() copy; a pointer into the
  // temporary QByteArray would dangle once the statement ends. QCOMPARE finds the function by
  // argument-dependent lookup, which is why it lives in the namespace of Snap.
  return qstrdup("dx " + QByteArray::number(s.dx) + ", dy " + QByteArray::number(s.dy) + ", guides " +
                 opt(s.guideX) + " / " + opt(s.guideY));
}
}  // namespace korvane

// Table-driven tests without shared state. QtTest runs a slot whose name ends in _data first to
// fill the rows, then runs the slot of the same name without the suffix once per row. QFETCH looks
// a column up by name and type, so a renamed or retyped column has to change in both slots.
class TestCanvasGestures : public QObject {
  Q_OBJECT
 private slots:
  void viewScaleRule_data();
  void viewScaleRule();
  void handlesAreCornersOrGridRowsFromTheTop();
  void grabNeedsTwelveScreenPixels_data();
  void grabNeedsTwelveScreenPixels();
  void drag_data();
  void drag();
  void annotationFollowsItsDirection_data();
  void annotationFollowsItsDirection();
  void annotationLength_data();
  void annotationLength();
  void keys_data();
  void keys();
  void wheelZoom_data();
  void wheelZoom();
  void zoomKeepsThePointUnderThePointer_data();
  void zoomKeepsThePointUnderThePointer();
  void snapping_data();
  void snapping();
  void snapTargetsSkipTheMovingAndHiddenScreens();
  void annotationHit_data();
  void annotationHit();
  void clockStep_data();
  void clockStep();
  void framesSixteenMsApartAdvanceInRealTime();
  void sliderLabels_data();
  void sliderLabels();
};

// A "fit" takes the smaller of two quotients: window width less 608 over canvas width, and window
// height less 240 over canvas height. A number is read as a percentage, and the cases that give no
// usable scale end at 0.5.
void TestCanvasGestures::viewScaleRule_data() {
  QTest::addColumn<QString>("zoom");
  QTest::addColumn<QSizeF>("window");
  QTest::addColumn<double>("canvasW");
  QTest::addColumn<double>("canvasH");
  QTest::addColumn<double>("scale");
  // (1400 − 608) / 1920 = 0.4125 beats (900 − 240) / 1080.
  QTest::newRow("fit, width bound") << "fit" << QSizeF(1400, 900) << 1920.0 << 1080.0 << 0.4125;
  // The height decides here: (600 − 240) / 1000 = 0.36, against (3000 − 608) / 1000 = 2.392 for
  // the width.
  QTest::newRow("fit, height bound") << "fit" << QSizeF(3000, 600) << 1000.0 << 1000.0 << 0.36;
  QTest::newRow("fixed 50") << "50" << QSizeF(1400, 900) << 1920.0 << 1080.0 << 0.5;
  // The window is far smaller than the canvas, yet the result is 1.5: a fixed percentage doesn't
  // look at the window.
  QTest::newRow("fixed 150") << "150" << QSizeF(10, 10) << 1920.0 << 1080.0 << 1.5;
  // The width left over is negative, 500 − 608 = −108, so the plain quotient would be a negative
  // scale. The expected result is 0.5 instead.
  QTest::newRow("fit in a window too small") << "fit" << QSizeF(500, 300) << 1920.0 << 1080.0 << 0.5;
  // Both quotients would divide by zero here, so 0.5 has to come out rather than infinity.
  QTest::newRow("zero canvas") << "fit" << QSizeF(1400, 900) << 0.0 << 0.0 << 0.5;
  QTest::newRow("unknown choice") << "abc" << QSizeF(1400, 900) << 1920.0 << 1080.0 << 0.5;
}

void TestCanvasGestures::viewScaleRule() {
  QFETCH(QString, zoom);
  QFETCH(QSizeF, window);
  QFETCH(double, canvasW);
  QFETCH(double, canvasH);
  QFETCH(double, scale);
  // QCOMPARE compares doubles with a small relative tolerance, so the rounding of a division
  // doesn't fail a row.
  QCOMPARE(viewScale(zoom, window, canvasW, canvasH), scale);
}

// Compares the handles with surfacePoint() on a turned screen, so both have to agree on the
// screen's geometry, and fixes the order in which the handles are listed.
void TestCanvasGestures::handlesAreCornersOrGridRowsFromTheTop() {
  ScreenConfig s = ScreenConfig::create(1);
  s.rotation = 30;
  // Two columns and one row give 3 × 2 = 6 nodes. The counts differ per direction, so swapped
  // column and row indexes would show in the keys.
  s.cols = 2;
  s.rows = 1;
  // No screen means no handles: the pointer may be null.
  QVERIFY(computeHandles(nullptr, true, false).isEmpty());
  // The second argument turns the handles off altogether, even while the third, which chooses grid
  // nodes over corners, is set.
  QVERIFY(computeHandles(&s, false, true).isEmpty());

  const QList<Handle> corners = computeHandles(&s, true, false);
  QCOMPARE(corners.size(), 4);
  for (int k = 0; k < 4; ++k) QCOMPARE(corners[k].corner, std::optional<int>(k));
  // The corners run round the outline, not row by row: index 2 is surface point (1, 1) and index 3
  // is (0, 1). The index also selects the entry of the screen's corners that a drag changes, so
  // the order matters beyond drawing.
  QCOMPARE(corners[2].point, surfacePoint(s, 1, 1));
  QCOMPARE(corners[3].point, surfacePoint(s, 0, 1));

  const QList<Handle> grid = computeHandles(&s, true, true);
  QStringList keys;
  for (const Handle& h : grid) {
    // A handle is either a corner or a grid node: grid nodes leave the corner index empty and are
    // identified by their key alone.
    QVERIFY(!h.corner);
    keys << h.gridKey;
  }
  // Keys read "column,row" with the column running fastest, so the top row is complete before the
  // next one begins.
  QCOMPARE(keys, QStringList({"0,0", "1,0", "2,0", "0,1", "1,1", "2,1"}));
  // Entry 4 is key "1,1": column 1 of 2 lies at 0.5 of the width, and row 1 of 1 at the full
  // height.
  QCOMPARE(grid[4].point, surfacePoint(s, 0.5, 1));
}

// The reach is measured on screen, as canvas distance times scale, and has to stay below 12. The
// same handle is therefore as easy to hit at every zoom.
void TestCanvasGestures::grabNeedsTwelveScreenPixels_data() {
  QTest::addColumn<double>("scale");
  QTest::addColumn<double>("distance");  // canvas px from the first corner
  QTest::addColumn<bool>("grabbed");
  QTest::newRow("full size, 11.9 px") << 1.0 << 11.9 << true;
  // The limit itself is outside: 12.0 × 1.0 is not below 12.
  QTest::newRow("full size, exactly 12 px") << 1.0 << 12.0 << false;
  QTest::newRow("half size, 23 canvas px = 11.5 screen px") << 0.5 << 23.0 << true;
  QTest::newRow("double size, 7 canvas px = 14 screen px") << 2.0 << 7.0 << false;
}

void TestCanvasGestures::grabNeedsTwelveScreenPixels() {
  QFETCH(double, scale);
  QFETCH(double, distance);
  QFETCH(bool, grabbed);
  const ScreenConfig s = ScreenConfig::create(1);
  const QList<Handle> handles = computeHandles(&s, true, false);
  // The pointer sits to the right of corner 0. The default screen is 1050 px wide, so with at most
  // 23 px of offset no other corner can be the nearer one.
  const auto index = grabHandle(handles, handles[0].point + QPointF(distance, 0), scale);
  QCOMPARE(index.has_value(), grabbed);
  // The index is read only in the rows that expect a grab, since an empty optional must not be
  // dereferenced.
  if (grabbed) QCOMPARE(*index, 0);
}

// Drag distances are in canvas pixels, whereas corner and grid offsets are fractions of the
// screen's width and height. Dragging a handle therefore divides by 1050 or 340 and adds the
// result to the offset at the start.
void TestCanvasGestures::drag_data() {
  QTest::addColumn<QString>("handle");  // "", "corner2", or a grid key
  QTest::addColumn<double>("rotation");
  QTest::addColumn<double>("dx");
  QTest::addColumn<double>("dy");
  QTest::addColumn<QPointF>("position");   // x, y after the drag
  QTest::addColumn<QPointF>("offset");     // the moved corner or grid entry
  // The start screen: x 410, y 340, 1050 × 340; corner 2 at (0.1, 0); grid "1,1" at (0, 0.5).
  QTest::newRow("move snaps to whole pixels") << "" << 0.0 << 10.4 << -3.6 << QPointF(420, 336) << QPointF();
  // 105 / 1050 = 0.1 is added to the 0.1 already there, giving 0.2; 34 / 340 = 0.1 is added to 0.
  QTest::newRow("corner keeps its start offset") << "corner2" << 0.0 << 105.0 << 34.0 << QPointF(410, 340)
                                                  << QPointF(0.2, 0.1);
  // At 90° the screen's own x axis points down the canvas. A drag of 105 px downwards is therefore
  // 105 / 1050 = 0.1 along the screen's width, and the vertical offset stays 0.
  QTest::newRow("corner of a turned screen") << "corner2" << 90.0 << 0.0 << 105.0 << QPointF(410, 340)
                                              << QPointF(0.2, 0);
  // A node without an entry starts from (0, 0): −10.5 / 1050 = −0.01. The drag has to create the
  // entry.
  QTest::newRow("grid node without entry") << "0,2" << 0.0 << -10.5 << 0.0 << QPointF(410, 340)
                                            << QPointF(-0.01, 0);
  // The existing (0, 0.5) is the starting point: 34 / 340 = 0.1 more makes 0.6.
  QTest::newRow("grid node with entry") << "1,1" << 0.0 << 0.0 << 34.0 << QPointF(410, 340)
                                         << QPointF(0, 0.6);
}

// One body serves both kinds of drag: without a handle the whole screen moves, with one only that
// corner or grid node changes.
void TestCanvasGestures::drag() {
  QFETCH(QString, handle);
  QFETCH(double, rotation);
  QFETCH(double, dx);
  QFETCH(double, dy);
  QFETCH(QPointF, position);
  QFETCH(QPointF, offset);
  ScreenConfig start = ScreenConfig::create(1);
  start.rotation = rotation;
  // Offsets other than zero make sure that a drag adds to what the start copy holds instead of
  // replacing it.
  start.corners[2] = {0.1, 0};
  start.gridOffsets.set("1,1", {0, 0.5});
  ScreenConfig live = start;
  live.x = 999;  // a move computes from the start copy, never from the live screen
  live.y = 999;
  std::optional<Handle> h;
  if (handle == "corner2") h = Handle{{}, 2, {}};
  else if (!handle.isEmpty()) h = Handle{{}, std::nullopt, handle};
  // A handle drag leaves x and y alone, so the 999 set above has to be undone for the position
  // check to hold.
  if (h) live = start;
  // A null handle means that the screen itself is moved.
  applyDrag(live, start, h ? &*h : nullptr, dx, dy);
  QCOMPARE(QPointF(live.x, live.y), position);
  if (!h) return;
  const QPointF moved = h->corner ? live.corners[2] : live.gridOffsets.value(handle);
  // An absolute tolerance is used because quotients such as 34 / 340 are not exact in doubles, and
  // a purely relative one is of no use where the expected value is 0.
  QVERIFY2(qAbs(moved.x() - offset.x()) < 1e-9 && qAbs(moved.y() - offset.y()) < 1e-9,
           qPrintable(QString("%1,%2").arg(moved.x()).arg(moved.y())));
  // Corners and grid offsets are separate deformations, so dragging one kind must leave the other
  // exactly as it was.
  if (h->corner) QCOMPARE(live.gridOffsets, start.gridOffsets);
  else QCOMPARE(live.corners, start.corners);
}

void TestCanvasGestures::annotationFollowsItsDirection_data() {
  QTest::addColumn<QString>("mode");
  QTest::addColumn<QPointF>("end");
  QTest::newRow("horizontal keeps the start's y") << "horizontal" << QPointF(300, 100);
  QTest::newRow("vertical keeps the start's x") << "vertical" << QPointF(100, 250);
  QTest::newRow("free follows the pointer") << "free" << QPointF(300, 250);
}

void TestCanvasGestures::annotationFollowsItsDirection() {
  QFETCH(QString, mode);
  QFETCH(QPointF, end);
  // The pointer differs from the start in both coordinates, so a coordinate that was kept can be
  // told from one that followed the pointer.
  QCOMPARE(annotationEnd(mode, {100, 100}, {300, 250}), end);
}

void TestCanvasGestures::annotationLength_data() {
  QTest::addColumn<QPointF>("end");
  QTest::addColumn<bool>("kept");
  // The limit is exclusive: a line of exactly 8 px is dropped.
  QTest::newRow("exactly 8 px") << QPointF(8, 0) << false;
  // Neither side is longer than 8, but the line is √(36 + 64) = 10 px long. This shows that the
  // length is measured along the line, not per axis.
  QTest::newRow("6-8-10 triangle") << QPointF(6, 8) << true;
  QTest::newRow("just over 8 px") << QPointF(0, 8.01) << true;
}

void TestCanvasGestures::annotationLength() {
  QFETCH(QPointF, end);
  QFETCH(bool, kept);
  // Only the end is set, so the rows give the line's length correctly as long as a new annotation
  // starts at (0, 0).
  SceneAnnotation a;
  a.end = end;
  QCOMPARE(keepsAnnotation(a), kept);
}

// Each row gives a key press and the command expected from it. An empty KeyCommand means that the
// editor does nothing with the key.
void TestCanvasGestures::keys_data() {
  QTest::addColumn<int>("key");
  // The modifiers travel as a plain int, which the test turns back into Qt flags before the call.
  QTest::addColumn<int>("modifiers");
  QTest::addColumn<bool>("autoRepeat");
  QTest::addColumn<bool>("exporting");
  QTest::addColumn<KeyCommand>("command");
  const int ctrl = Qt::ControlModifier, meta = Qt::MetaModifier, shift = Qt::ShiftModifier;
  QTest::newRow("Ctrl+Z") << int(Qt::Key_Z) << ctrl << false << false << KeyCommand{KeyCommand::Undo};
  QTest::newRow("Meta+Z") << int(Qt::Key_Z) << meta << false << false << KeyCommand{KeyCommand::Undo};
  // Shift doesn't turn undo into redo; redo is reached through Y.
  QTest::newRow("Ctrl+Shift+Z is still undo") << int(Qt::Key_Z) << (ctrl | shift) << false << false
                                              << KeyCommand{KeyCommand::Undo};
  QTest::newRow("Z alone") << int(Qt::Key_Z) << 0 << false << false << KeyCommand{};
  QTest::newRow("Ctrl+Y") << int(Qt::Key_Y) << ctrl << false << false << KeyCommand{KeyCommand::Redo};
  QTest::newRow("Delete") << int(Qt::Key_Delete) << 0 << false << false << KeyCommand{KeyCommand::Delete};
  QTest::newRow("Backspace") << int(Qt::Key_Backspace) << 0 << false << false << KeyCommand{KeyCommand::Delete};
  QTest::newRow("Escape") << int(Qt::Key_Escape) << 0 << false << false << KeyCommand{KeyCommand::Cancel};
  // A nudge carries its step as dx and dy: 1 px, or 10 px with Shift. The y axis grows downwards,
  // so Up is negative.
  QTest::newRow("Right") << int(Qt::Key_Right) << 0 << false << false << KeyCommand{KeyCommand::Nudge, 1, 0};
  QTest::newRow("Shift+Right") << int(Qt::Key_Right) << shift << false << false
                               << KeyCommand{KeyCommand::Nudge, 10, 0};
  QTest::newRow("Shift+Up") << int(Qt::Key_Up) << shift << false << false << KeyCommand{KeyCommand::Nudge, 0, -10};
  QTest::newRow("Left") << int(Qt::Key_Left) << 0 << false << false << KeyCommand{KeyCommand::Nudge, -1, 0};
  QTest::newRow("Down") << int(Qt::Key_Down) << 0 << false << false << KeyCommand{KeyCommand::Nudge, 0, 1};
  // An automatic repeat gives no command, so holding an arrow key moves the screen once rather
  // than continuously.
  QTest::newRow("held arrow repeats") << int(Qt::Key_Right) << 0 << true << false << KeyCommand{};
  // An export in progress blocks commands that would otherwise change the scene.
  QTest::newRow("undo while exporting") << int(Qt::Key_Z) << ctrl << false << true << KeyCommand{};
  QTest::newRow("other key") << int(Qt::Key_A) << 0 << false << false << KeyCommand{};
  QTest::newRow("Ctrl+C") << int(Qt::Key_C) << ctrl << false << false << KeyCommand{KeyCommand::Copy};
  QTest::newRow("Meta+V") << int(Qt::Key_V) << meta << false << false << KeyCommand{KeyCommand::Paste};
  QTest::newRow("Ctrl+D") << int(Qt::Key_D) << ctrl << false << false << KeyCommand{KeyCommand::Duplicate};
  QTest::newRow("C alone types") << int(Qt::Key_C) << 0 << false << false << KeyCommand{};
  // Shift is held here, which doesn't count as a command modifier the way Ctrl and Meta do, so no
  // duplicate is made.
  QTest::newRow("D alone types") << int(Qt::Key_D) << shift << false << false << KeyCommand{};
  QTest::newRow("paste while exporting") << int(Qt::Key_V) << ctrl << false << true << KeyCommand{};
}

// One step multiplies the scale by 1.1, and the result is a whole percentage between 10 and 400.
// One step out from 1.0 gives 100 / 1.1 = 90.9, hence 91.
void TestCanvasGestures::wheelZoom_data() {
  QTest::addColumn<double>("scale");
  QTest::addColumn<double>("steps");
  QTest::addColumn<double>("percent");
  QTest::newRow("one notch in") << 1.0 << 1.0 << 110.0;
  QTest::newRow("one notch out") << 1.0 << -1.0 << 91.0;
  QTest::newRow("two notches in") << 1.0 << 2.0 << 121.0;
  // Steps can be fractions: 1.1 to the power 0.5 is about 1.049, which rounds to 105.
  QTest::newRow("half a notch (touchpad)") << 1.0 << 0.5 << 105.0;
  QTest::newRow("from a fit scale") << 0.4125 << 1.0 << 45.0;
  // 10 % times 1.1 to the power 0.1 is about 10.1 and would round back to 10. The zoom has to move
  // by at least one percent, or small touchpad steps would never get anywhere.
  QTest::newRow("small zoom still moves") << 0.1 << 0.1 << 11.0;
  QTest::newRow("capped at the top") << 3.9 << 3.0 << 400.0;
  QTest::newRow("floored at the bottom") << 0.11 << -5.0 << 10.0;
  QTest::newRow("at the top stays") << 4.0 << 1.0 << 400.0;
  // NaN stands in no order to any limit, so it has to be caught before the arithmetic; it counts
  // as a scale of 1.0.
  QTest::newRow("bad scale counts as 100") << std::nan("") << 1.0 << 110.0;
}

void TestCanvasGestures::wheelZoom() {
  QFETCH(double, scale);
  QFETCH(double, steps);
  QFETCH(double, percent);
  QCOMPARE(wheelZoomPercent(scale, steps), percent);
}

void TestCanvasGestures::zoomKeepsThePointUnderThePointer_data() {
  QTest::addColumn<QPointF>("canvasPoint");
  QTest::addColumn<QPointF>("viewportPos");
  QTest::addColumn<double>("scale");
  QTest::addColumn<QPointF>("origin");
  QTest::addColumn<QPointF>("scroll");
  // The scroll position is origin + point × scale − pointer: 24 + 100 × 2 − 0 = 224 and 24 + 50 ×
  // 2 − 0 = 124.
  QTest::newRow("pointer at the viewport corner") << QPointF(100, 50) << QPointF(0, 0) << 2.0 << QPointF(24, 24)
                                                  << QPointF(224, 124);
  QTest::newRow("pointer inside") << QPointF(960, 540) << QPointF(400, 300) << 1.0 << QPointF(24, 24)
                                  << QPointF(584, 264);
  // 24 + 10 × 0.5 − 500 = −471. The negative value is returned as it is, not clamped to 0.
  QTest::newRow("box left of the pointer goes negative") << QPointF(10, 10) << QPointF(500, 400) << 0.5
                                                          << QPointF(24, 24) << QPointF(-471, -371);
}

void TestCanvasGestures::zoomKeepsThePointUnderThePointer() {
  QFETCH(QPointF, canvasPoint);
  QFETCH(QPointF, viewportPos);
  QFETCH(double, scale);
  QFETCH(QPointF, origin);
  QFETCH(QPointF, scroll);
  const QPointF got = scrollToKeep(canvasPoint, viewportPos, scale, origin);
  QCOMPARE(got, scroll);
  // Scrolled there, the canvas point is drawn under the pointer again.
  QCOMPARE(origin + canvasPoint * scale - got, viewportPos);
}

// The xs and ys are the box's lines before the drag. Each one plus dx or dy is compared with the
// targets, and the closest pair within the tolerance corrects the drag so that the line lands on
// its target.
void TestCanvasGestures::snapping_data() {
  QTest::addColumn<QList<double>>("xs");
  QTest::addColumn<QList<double>>("ys");
  QTest::addColumn<double>("dx");
  QTest::addColumn<double>("dy");
  QTest::addColumn<double>("tolerance");
  QTest::addColumn<Snap>("snap");
  // Targets: canvas 0 / 960 / 1920 and 0 / 540 / 1080, plus a screen edge at x 700.
  const QList<double> box{100, 200, 300};
  // The left edge arrives at 100 − 97 = 3, which is 3 px from 0, so dx becomes −100. On the y axis
  // 500 is 40 px from 540, so there is no guide.
  QTest::newRow("left edge to the canvas edge") << box << QList<double>{500} << -97.0 << 0.0 << 6.0
                                                << Snap{-100, 0, 0.0, std::nullopt};
  // The right edge arrives at 300 + 404 = 704 and is pulled back 4 px to 700.
  QTest::newRow("right edge to a screen edge") << box << QList<double>{500} << 404.0 << 0.0 << 6.0
                                               << Snap{400, 0, 700.0, std::nullopt};
  // The centre arrives at 200 + 757 = 957, so 3 px are added to reach 960.
  QTest::newRow("centre to the canvas centre") << box << QList<double>{500} << 757.0 << 0.0 << 6.0
                                               << Snap{760, 0, 960.0, std::nullopt};
  // 695 is 5 px from 700 and 963 is 3 px from 960. The smaller correction wins although its line
  // comes later in the list.
  QTest::newRow("nearest of two wins") << QList<double>{695, 963} << QList<double>{500} << 0.0 << 0.0 << 6.0
                                       << Snap{-3, 0, 960.0, std::nullopt};
  // The axes are settled independently: 3 goes back to 0 on x, and 1075 goes forward to 1080 on y.
  QTest::newRow("both axes") << QList<double>{3} << QList<double>{1075} << 0.0 << 0.0 << 6.0
                             << Snap{-3, 5, 0.0, 1080.0};
  // The tolerance is inclusive: 100 − 94 = 6 still snaps, while the 6.5 px of the next row don't.
  QTest::newRow("exactly at the distance") << box << QList<double>{500} << -94.0 << 0.0 << 6.0
                                           << Snap{-100, 0, 0.0, std::nullopt};
  QTest::newRow("just beyond") << box << QList<double>{500} << -93.5 << 0.0 << 6.0 << Snap{-93.5, 0, {}, {}};
  QTest::newRow("zoomed out pulls farther (12 canvas px)") << box << QList<double>{500} << -88.0 << 0.0 << 12.0
                                                           << Snap{-100, 0, 0.0, std::nullopt};
  QTest::newRow("nothing near") << box << QList<double>{500} << 30.0 << 20.0 << 6.0 << Snap{30, 20, {}, {}};
}

void TestCanvasGestures::snapping() {
  QFETCH(QList<double>, xs);
  QFETCH(QList<double>, ys);
  QFETCH(double, dx);
  QFETCH(double, dy);
  QFETCH(double, tolerance);
  QFETCH(Snap, snap);
  // 700 stands after 1920, so the targets are not sorted and the search can't stop at the first
  // one that lies too far off.
  const SnapTargets targets{{0, 960, 1920, 700}, {0, 540, 1080}};
  QCOMPARE(snapDrag(xs, ys, dx, dy, targets, tolerance), snap);
}

// The list begins with the canvas's edges and centre and goes on with those of each screen that is
// visible and not being dragged. Without the exclusion, a dragged screen would snap to its own old
// position.
void TestCanvasGestures::snapTargetsSkipTheMovingAndHiddenScreens() {
  Scene scene;
  ScreenConfig a = ScreenConfig::create(1);
  a.x = 100, a.y = 50, a.sw = 200, a.sh = 100;
  ScreenConfig b = ScreenConfig::create(2);
  b.x = 1000, b.y = 600, b.sw = 300, b.sh = 200;
  ScreenConfig c = ScreenConfig::create(3);
  // Screen 3 is hidden, so neither 1500 nor 900 may appear among the targets.
  c.x = 1500, c.y = 900, c.hidden = true;
  scene.screens = {a, b, c};
  // The second argument is the id of the screen being moved, here a.
  const SnapTargets t = snapTargets(scene, 1);
  // Screen b adds left 1000, centre 1000 + 300 / 2 = 1150 and right 1300. The extra parentheses
  // keep the macro from splitting its arguments at the commas inside the braces.
  QCOMPARE(t.xs, (QList<double>{0, 960, 1920, 1000, 1150, 1300}));
  QCOMPARE(t.ys, (QList<double>{0, 540, 1080, 600, 700, 800}));
  // The moving screen offers the same three lines per axis, in the order edge, centre, edge.
  QCOMPARE(snapXs(a), (QList<double>{100, 200, 300}));
  QCOMPARE(snapYs(a), (QList<double>{50, 100, 150}));
}

void TestCanvasGestures::annotationHit_data() {
  QTest::addColumn<QPointF>("point");
  QTest::addColumn<double>("scale");
  QTest::addColumn<int>("index");  // -1: none
  // Line 0 from (100, 100) to (500, 100); line 1 crosses it at (300, 100), drawn later.
  QTest::newRow("on line 0") << QPointF(150, 104) << 1.0 << 0;
  // Both lines pass through this point. The one drawn later lies on top, so it is the one picked.
  QTest::newRow("crossing: the later one") << QPointF(300, 100) << 1.0 << 1;
  QTest::newRow("past the end is not on it") << QPointF(510, 100) << 1.0 << -1;
  QTest::newRow("7 px away at 100 %") << QPointF(150, 107) << 1.0 << -1;
  // As with the handles, canvas distance times scale counts: 7 × 0.5 = 3.5 is close enough,
  // whereas 7 px at full size is not.
  QTest::newRow("7 canvas px at 50 % is 3.5 on screen") << QPointF(150, 107) << 0.5 << 0;
}

void TestCanvasGestures::annotationHit() {
  QFETCH(QPointF, point);
  QFETCH(double, scale);
  QFETCH(int, index);
  QList<SceneAnnotation> lines(2);
  lines[0].start = {100, 100}, lines[0].end = {500, 100};
  lines[1].start = {300, 0}, lines[1].end = {300, 300};
  const auto hit = annotationAt(lines, point, scale);
  // No hit becomes −1, because the column is a plain int that can't be empty.
  QCOMPARE(hit ? int(*hit) : -1, index);
}

void TestCanvasGestures::keys() {
  QFETCH(int, key);
  QFETCH(int, modifiers);
  QFETCH(bool, autoRepeat);
  QFETCH(bool, exporting);
  QFETCH(KeyCommand, command);
  QCOMPARE(keyCommand(key, Qt::KeyboardModifiers(modifiers), autoRepeat, exporting), command);
}

// A tick is accepted once 30 ms have passed since the last accepted one. It then moves the stored
// tick forward and may advance the preview time; a rejected tick leaves the clock untouched.
void TestCanvasGestures::clockStep_data() {
  QTest::addColumn<double>("lastTickMs");
  QTest::addColumn<double>("now");
  QTest::addColumn<bool>("active");
  QTest::addColumn<bool>("playing");
  QTest::addColumn<bool>("exporting");
  QTest::addColumn<double>("advance");
  QTest::addColumn<double>("newLastTick");
  QTest::addColumn<bool>("repaint");
  // A last tick of 0 means that there was none yet. Advancing by the full 500 ms would make the
  // preview jump on its first frame.
  QTest::newRow("first tick only records") << 0.0 << 500.0 << true << true << false << 0.0 << 500.0 << false;
  // The stored tick stays at 1000, so the waiting time adds up over several frames. Moving it to
  // 1016 would keep fast frames from ever reaching 30 ms.
  QTest::newRow("16 ms is too soon") << 1000.0 << 1016.0 << true << true << false << 0.0 << 1000.0 << false;
  QTest::newRow("exactly 30 ms") << 1000.0 << 1030.0 << true << true << false << 0.03 << 1030.0 << true;
  // The tick is stored as 1033, not 1033.9, so the 0.9 ms cut from the advance counts towards the
  // next step instead of being lost.
  QTest::newRow("fraction of a ms cut off") << 1000.0 << 1033.9 << true << true << false << 0.033 << 1033.0
                                            << true;
  // The preview moves by 0.1 s only, but the stored tick jumps to 1500, so the rest of the stall
  // isn't caught up later.
  QTest::newRow("stall capped at 0.1 s") << 1000.0 << 1500.0 << true << true << false << 0.1 << 1500.0 << true;
  QTest::newRow("paused still repaints") << 1000.0 << 1040.0 << true << false << false << 0.0 << 1040.0 << true;
  // The stored tick still follows the time during an export, so the preview doesn't leap ahead
  // when the export ends.
  QTest::newRow("exporting: clock stands, no repaint") << 1000.0 << 1040.0 << true << true << true << 0.0
                                                       << 1040.0 << false;
  QTest::newRow("inactive") << 1000.0 << 1040.0 << false << true << false << 0.0 << 1000.0 << false;
}

void TestCanvasGestures::clockStep() {
  QFETCH(double, lastTickMs);
  QFETCH(double, now);
  QFETCH(bool, active);
  QFETCH(bool, playing);
  QFETCH(bool, exporting);
  QFETCH(double, advance);
  QFETCH(double, newLastTick);
  QFETCH(bool, repaint);
  // The clock starts at 2.0 rather than 0, which shows that the advance is added to the running
  // time.
  const ClockStep step = tickClock({2.0, lastTickMs}, now, active, playing, exporting);
  QCOMPARE(step.clock.previewTime, 2.0 + advance);
  QCOMPARE(step.clock.lastTickMs, newLastTick);
  QCOMPARE(step.repaint, repaint);
}

void TestCanvasGestures::framesSixteenMsApartAdvanceInRealTime() {
  PreviewClock clock;
  int repaints = 0;
  for (int frame = 1; frame <= 61; ++frame) {
    const ClockStep step = tickClock(clock, frame * 16.0, true, true, false);
    // The clock is handed back on every frame, including rejected ones, as tickClock() returns a
    // new state instead of changing its argument.
    clock = step.clock;
    repaints += step.repaint;
  }
  // Every second frame is accepted: 30 steps of 32 ms after the first.
  QCOMPARE(repaints, 30);
  // 30 × 0.032 s = 0.96 s, the same as the 60 intervals of 16 ms between the first and the last
  // frame: skipping frames loses no time.
  QCOMPARE(clock.previewTime, 0.96);
}

// The key decides how a value is read: the font size already is a percentage, the angle is in
// degrees with one decimal, and the fractions are multiplied by 100.
void TestCanvasGestures::sliderLabels_data() {
  QTest::addColumn<QString>("key");
  QTest::addColumn<double>("value");
  QTest::addColumn<QString>("label");
  QTest::newRow("font size") << "fontSizePercent" << 28.4 << "28%";
  QTest::newRow("angle, one decimal") << "textAngle" << -12.5 << "-12.5°";
  QTest::newRow("whole angle") << "textAngle" << 90.0 << "90.0°";
  QTest::newRow("fraction") << "bend" << 0.4 << "40%";
  QTest::newRow("background zoom") << "backgroundZoom" << 2.555 << "256%";
}

void TestCanvasGestures::sliderLabels() {
  QFETCH(QString, key);
  QFETCH(double, value);
  QFETCH(QString, label);
  QCOMPARE(formatOutput(key, value), label);
}

// The tested functions need neither an application object nor an event loop, so the main function
// creates none. The moc file has to be included after the class because the Q_OBJECT class is
// defined in this source file.
QTEST_APPLESS_MAIN(TestCanvasGestures)
#include "test_canvas_gestures.moc"
