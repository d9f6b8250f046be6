// The canvas arithmetic and the preview clock of the effect editor.
#include <QtTest>

#include "core/effect/canvas_gestures.h"
#include "core/effect/preview_clock.h"

using namespace korvane;

Q_DECLARE_METATYPE(KeyCommand)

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
  void clockStep_data();
  void clockStep();
  void framesSixteenMsApartAdvanceInRealTime();
  void sliderLabels_data();
  void sliderLabels();
};

void TestCanvasGestures::viewScaleRule_data() {
  QTest::addColumn<QString>("zoom");
  QTest::addColumn<QSizeF>("window");
  QTest::addColumn<double>("canvasW");
  QTest::addColumn<double>("canvasH");
  QTest::addColumn<double>("scale");
  // (1400 − 608) / 1920 = 0.4125 beats (900 − 240) / 1080.
  QTest::newRow("fit, width bound") << "fit" << QSizeF(1400, 900) << 1920.0 << 1080.0 << 0.4125;
  QTest::newRow("fit, height bound") << "fit" << QSizeF(3000, 600) << 1000.0 << 1000.0 << 0.36;
  QTest::newRow("fixed 50") << "50" << QSizeF(1400, 900) << 1920.0 << 1080.0 << 0.5;
  QTest::newRow("fixed 150") << "150" << QSizeF(10, 10) << 1920.0 << 1080.0 << 1.5;
  QTest::newRow("fit in a window too small") << "fit" << QSizeF(500, 300) << 1920.0 << 1080.0 << 0.5;
  QTest::newRow("zero canvas") << "fit" << QSizeF(1400, 900) << 0.0 << 0.0 << 0.5;
  QTest::newRow("unknown choice") << "abc" << QSizeF(1400, 900) << 1920.0 << 1080.0 << 0.5;
}

void TestCanvasGestures::viewScaleRule() {
  QFETCH(QString, zoom);
  QFETCH(QSizeF, window);
  QFETCH(double, canvasW);
  QFETCH(double, canvasH);
  QFETCH(double, scale);
  QCOMPARE(viewScale(zoom, window, canvasW, canvasH), scale);
}

void TestCanvasGestures::handlesAreCornersOrGridRowsFromTheTop() {
  ScreenConfig s = ScreenConfig::create(1);
  s.rotation = 30;
  s.cols = 2;
  s.rows = 1;
  QVERIFY(computeHandles(nullptr, true, false).isEmpty());
  QVERIFY(computeHandles(&s, false, true).isEmpty());

  const QList<Handle> corners = computeHandles(&s, true, false);
  QCOMPARE(corners.size(), 4);
  for (int k = 0; k < 4; ++k) QCOMPARE(corners[k].corner, std::optional<int>(k));
  QCOMPARE(corners[2].point, surfacePoint(s, 1, 1));
  QCOMPARE(corners[3].point, surfacePoint(s, 0, 1));

  const QList<Handle> grid = computeHandles(&s, true, true);
  QStringList keys;
  for (const Handle& h : grid) {
    QVERIFY(!h.corner);
    keys << h.gridKey;
  }
  QCOMPARE(keys, QStringList({"0,0", "1,0", "2,0", "0,1", "1,1", "2,1"}));
  QCOMPARE(grid[4].point, surfacePoint(s, 0.5, 1));
}

void TestCanvasGestures::grabNeedsTwelveScreenPixels_data() {
  QTest::addColumn<double>("scale");
  QTest::addColumn<double>("distance");  // canvas px from the first corner
  QTest::addColumn<bool>("grabbed");
  QTest::newRow("full size, 11.9 px") << 1.0 << 11.9 << true;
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
  const auto index = grabHandle(handles, handles[0].point + QPointF(distance, 0), scale);
  QCOMPARE(index.has_value(), grabbed);
  if (grabbed) QCOMPARE(*index, 0);
}

void TestCanvasGestures::drag_data() {
  QTest::addColumn<QString>("handle");  // "", "corner2", or a grid key
  QTest::addColumn<double>("rotation");
  QTest::addColumn<double>("dx");
  QTest::addColumn<double>("dy");
  QTest::addColumn<QPointF>("position");   // x, y after the drag
  QTest::addColumn<QPointF>("offset");     // the moved corner or grid entry
  // The start screen: x 410, y 340, 1050 × 340; corner 2 at (0.1, 0); grid "1,1" at (0, 0.5).
  QTest::newRow("move snaps to whole pixels") << "" << 0.0 << 10.4 << -3.6 << QPointF(420, 336) << QPointF();
  QTest::newRow("corner keeps its start offset") << "corner2" << 0.0 << 105.0 << 34.0 << QPointF(410, 340)
                                                  << QPointF(0.2, 0.1);
  QTest::newRow("corner of a turned screen") << "corner2" << 90.0 << 0.0 << 105.0 << QPointF(410, 340)
                                              << QPointF(0.2, 0);
  QTest::newRow("grid node without entry") << "0,2" << 0.0 << -10.5 << 0.0 << QPointF(410, 340)
                                            << QPointF(-0.01, 0);
  QTest::newRow("grid node with entry") << "1,1" << 0.0 << 0.0 << 34.0 << QPointF(410, 340)
                                         << QPointF(0, 0.6);
}

void TestCanvasGestures::drag() {
  QFETCH(QString, handle);
  QFETCH(double, rotation);
  QFETCH(double, dx);
  QFETCH(double, dy);
  QFETCH(QPointF, position);
  QFETCH(QPointF, offset);
  ScreenConfig start = ScreenConfig::create(1);
  start.rotation = rotation;
  start.corners[2] = {0.1, 0};
  start.gridOffsets.set("1,1", {0, 0.5});
  ScreenConfig live = start;
  live.x = 999;  // a move computes from the start copy, never from the live screen
  live.y = 999;
  std::optional<Handle> h;
  if (handle == "corner2") h = Handle{{}, 2, {}};
  else if (!handle.isEmpty()) h = Handle{{}, std::nullopt, handle};
  if (h) live = start;
  applyDrag(live, start, h ? &*h : nullptr, dx, dy);
  QCOMPARE(QPointF(live.x, live.y), position);
  if (!h) return;
  const QPointF moved = h->corner ? live.corners[2] : live.gridOffsets.value(handle);
  QVERIFY2(qAbs(moved.x() - offset.x()) < 1e-9 && qAbs(moved.y() - offset.y()) < 1e-9,
           qPrintable(QString("%1,%2").arg(moved.x()).arg(moved.y())));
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
  QCOMPARE(annotationEnd(mode, {100, 100}, {300, 250}), end);
}

void TestCanvasGestures::annotationLength_data() {
  QTest::addColumn<QPointF>("end");
  QTest::addColumn<bool>("kept");
  QTest::newRow("exactly 8 px") << QPointF(8, 0) << false;
  QTest::newRow("6-8-10 triangle") << QPointF(6, 8) << true;
  QTest::newRow("just over 8 px") << QPointF(0, 8.01) << true;
}

void TestCanvasGestures::annotationLength() {
  QFETCH(QPointF, end);
  QFETCH(bool, kept);
  SceneAnnotation a;
  a.end = end;
  QCOMPARE(keepsAnnotation(a), kept);
}

void TestCanvasGestures::keys_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("modifiers");
  QTest::addColumn<bool>("autoRepeat");
  QTest::addColumn<bool>("exporting");
  QTest::addColumn<KeyCommand>("command");
  const int ctrl = Qt::ControlModifier, meta = Qt::MetaModifier, shift = Qt::ShiftModifier;
  QTest::newRow("Ctrl+Z") << int(Qt::Key_Z) << ctrl << false << false << KeyCommand{KeyCommand::Undo};
  QTest::newRow("Meta+Z") << int(Qt::Key_Z) << meta << false << false << KeyCommand{KeyCommand::Undo};
  QTest::newRow("Ctrl+Shift+Z is still undo") << int(Qt::Key_Z) << (ctrl | shift) << false << false
                                              << KeyCommand{KeyCommand::Undo};
  QTest::newRow("Z alone") << int(Qt::Key_Z) << 0 << false << false << KeyCommand{};
  QTest::newRow("Ctrl+Y") << int(Qt::Key_Y) << ctrl << false << false << KeyCommand{KeyCommand::Redo};
  QTest::newRow("Delete") << int(Qt::Key_Delete) << 0 << false << false << KeyCommand{KeyCommand::Delete};
  QTest::newRow("Backspace") << int(Qt::Key_Backspace) << 0 << false << false << KeyCommand{KeyCommand::Delete};
  QTest::newRow("Escape") << int(Qt::Key_Escape) << 0 << false << false << KeyCommand{KeyCommand::Cancel};
  QTest::newRow("Right") << int(Qt::Key_Right) << 0 << false << false << KeyCommand{KeyCommand::Nudge, 1, 0};
  QTest::newRow("Shift+Right") << int(Qt::Key_Right) << shift << false << false
                               << KeyCommand{KeyCommand::Nudge, 10, 0};
  QTest::newRow("Shift+Up") << int(Qt::Key_Up) << shift << false << false << KeyCommand{KeyCommand::Nudge, 0, -10};
  QTest::newRow("Left") << int(Qt::Key_Left) << 0 << false << false << KeyCommand{KeyCommand::Nudge, -1, 0};
  QTest::newRow("Down") << int(Qt::Key_Down) << 0 << false << false << KeyCommand{KeyCommand::Nudge, 0, 1};
  QTest::newRow("held arrow repeats") << int(Qt::Key_Right) << 0 << true << false << KeyCommand{};
  QTest::newRow("undo while exporting") << int(Qt::Key_Z) << ctrl << false << true << KeyCommand{};
  QTest::newRow("other key") << int(Qt::Key_A) << 0 << false << false << KeyCommand{};
}

void TestCanvasGestures::keys() {
  QFETCH(int, key);
  QFETCH(int, modifiers);
  QFETCH(bool, autoRepeat);
  QFETCH(bool, exporting);
  QFETCH(KeyCommand, command);
  QCOMPARE(keyCommand(key, Qt::KeyboardModifiers(modifiers), autoRepeat, exporting), command);
}

void TestCanvasGestures::clockStep_data() {
  QTest::addColumn<double>("lastTickMs");
  QTest::addColumn<double>("now");
  QTest::addColumn<bool>("active");
  QTest::addColumn<bool>("playing");
  QTest::addColumn<bool>("exporting");
  QTest::addColumn<double>("advance");
  QTest::addColumn<double>("newLastTick");
  QTest::addColumn<bool>("repaint");
  QTest::newRow("first tick only records") << 0.0 << 500.0 << true << true << false << 0.0 << 500.0 << false;
  QTest::newRow("16 ms is too soon") << 1000.0 << 1016.0 << true << true << false << 0.0 << 1000.0 << false;
  QTest::newRow("exactly 30 ms") << 1000.0 << 1030.0 << true << true << false << 0.03 << 1030.0 << true;
  QTest::newRow("fraction of a ms cut off") << 1000.0 << 1033.9 << true << true << false << 0.033 << 1033.0
                                            << true;
  QTest::newRow("stall capped at 0.1 s") << 1000.0 << 1500.0 << true << true << false << 0.1 << 1500.0 << true;
  QTest::newRow("paused still repaints") << 1000.0 << 1040.0 << true << false << false << 0.0 << 1040.0 << true;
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
    clock = step.clock;
    repaints += step.repaint;
  }
  // Every second frame is accepted: 30 steps of 32 ms after the first.
  QCOMPARE(repaints, 30);
  QCOMPARE(clock.previewTime, 0.96);
}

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

QTEST_APPLESS_MAIN(TestCanvasGestures)
#include "test_canvas_gestures.moc"
