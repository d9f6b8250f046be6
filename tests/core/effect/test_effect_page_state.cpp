// The effect editor's state: history, selection, text fields, gestures and
// the scene panel's operations, driven without widgets.
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "core/effect/effect_page_state.h"
#include "core/effect/scene_file.h"
#include "core/effect/video_decoder.h"
#include "core/services/ffmpeg_runner.h"
#include "core/services/plugins.h"
#include "core/task_wait.h"
#include "support/fake_ffmpeg.h"

using namespace korvane;

namespace {

// Two screens that overlap around (500, 400): A (id 1) below B (id 2).
void twoOverlapping(EffectScreenState& st) {
  Scene s;
  ScreenConfig a = ScreenConfig::create(1);
  a.x = 100, a.y = 100, a.sw = 600, a.sh = 400;
  ScreenConfig b = ScreenConfig::create(2);
  b.x = 400, b.y = 300, b.sw = 600, b.sh = 400;
  s.screens = {a, b};
  st.replaceScene(s);
  st.selectScreen(1);
}

// A video export with the real encoder: it runs (exporting() is true) until
// finishExport cancels it and waits for its end.
QCoro::Task<> startExport(EffectScreenState& st) {
  plugins::setFfmpegRunner(std::make_shared<ProcessFfmpegRunner>());
  QCoro::Task<> task = st.exportVideo();
  if (!st.exporting()) qFatal("the export did not start");
  return task;
}

void finishExport(EffectScreenState& st, QCoro::Task<> task) {
  st.cancelExport();
  waitForTask(std::move(task));
}

}  // namespace

class TestEffectPageState : public QObject {
  Q_OBJECT
 private slots:
  void initialState();
  void checkpointKeepsSixtyAndClearsRedo();
  void undoRedoRoundTrip();
  void stepsAreNamed_data();
  void stepsAreNamed();
  void selectionAfterRestore_data();
  void selectionAfterRestore();
  void editRunIsOneUndoStep();
  void fieldsShowTheScreenAfterGesturesAndUndo();
  void gesturesKeepTheSceneReadable();
  void annotationLabelComesBack();
  void messagesReplaceEachOther();
  void tickerFollowsActive();
  void pressPicksHandleThenTopScreen_data();
  void pressPicksHandleThenTopScreen();
  void pressOutsideDragsSelection();
  void ignoredPresses();
  void dragMovesFromTheCopyAndSignalsNarrowly();
  void gridNodeDragChangesGridEntry();
  void annotations_data();
  void annotations();
  void keys();
  void canvasSize_data();
  void canvasSize();
  void typedCanvasSizeReplacedAtNextSync();
  void screenLimit();
  void duplicateNamesAndOffsets();
  void deleteSelectsLast();
  void restackAtTheEnds_data();
  void restackAtTheEnds();
  void backgroundChangesAreUndoable();
  void resetShapeKeepsTheBox();
  void backgroundPictureLoads();
  void replaceSceneStartsAfresh();
  void idsAreNeverReused();
  void videoThatCannotBeReadSaysWhy();
  void reopeningReplacesTheMedia();
  void historyAndCopiesKeepTheirMedia();
};

void TestEffectPageState::initialState() {
  EffectScreenState st;
  QCOMPARE(st.scene(), Scene());
  QCOMPARE(st.selectedId(), 1);
  QCOMPARE(st.nextScreenId(), 2);
  QCOMPARE(st.nextResourceId(), 1);
  QVERIFY(st.playing() && st.showHandles() && !st.showGrid() && !st.exporting() && !st.active());
  QCOMPARE(st.zoom(), "fit");
  QCOMPARE(st.exportResolution(), "1920");
  QCOMPARE(st.videoSeconds(), "15");
  QCOMPARE(st.videoFormat(), "mp4");
  QVERIFY(!st.tickerRunning());
  QCOMPARE(st.controllers().size(), 17);
  const QMap<QString, QString> expected{
      {"canvasW", "1920"}, {"canvasH", "1080"}, {"annotationText", "尺寸标注"}, {"name", "屏体 1"},
      {"x", "410"},        {"y", "340"},        {"sw", "1050"},                {"sh", "340"},
      {"rotation", "0"},   {"cols", "4"},       {"rows", "2"},                 {"physicalW", "3000"},
      {"physicalH", "1000"}, {"border", "12"},  {"annotationSize", "24"},      {"textSpeed", "60"},
      {"text", "欢迎光临"}};
  QCOMPARE(st.controllers(), expected);
  QCOMPARE(st.statusText(), "屏体 1 · 平面 · 拖动四角调整形状");

  // Formats: rounded position, rotation and sizes cut toward zero.
  st.editSelected("调整形状", [](ScreenConfig& s) {
    s.x = 10.5, s.y = -2.5, s.rotation = -12.9, s.physicalW = 2999.99, s.sw = 99.4;
  });
  st.syncControls();
  QCOMPARE(st.controller("x"), "11");
  QCOMPARE(st.controller("y"), "-3");
  QCOMPARE(st.controller("rotation"), "-12");
  QCOMPARE(st.controller("physicalW"), "2999");
  QCOMPARE(st.controller("sw"), "99");
}

void TestEffectPageState::checkpointKeepsSixtyAndClearsRedo() {
  EffectScreenState st;
  // A marker per snapshot: step i keeps the scene before it (1920, 1000, 1001, …).
  for (int i = 0; i < 61; ++i) st.edit("画布尺寸", [i](Scene& s) { s.canvasW = 1000 + i; });
  QCOMPARE(st.undoStack().size(), 60);
  QCOMPARE(st.undoStack().first().scene.canvasW, 1000.0);  // the oldest (1920) went
  QCOMPARE(st.undoStack().last().scene.canvasW, 1059.0);

  st.undo();
  QCOMPARE(st.redoStack().size(), 1);
  st.addScreen();
  QVERIFY(st.redoStack().isEmpty());
  QSignalSpy history(&st, &EffectScreenState::historyChanged);
  st.redo();  // nothing to redo: nothing happens, nothing is said
  QCOMPARE(history.count(), 0);
  QVERIFY(!st.message());
}

void TestEffectPageState::undoRedoRoundTrip() {
  EffectScreenState st;
  const Scene before = st.scene();
  st.onKey(Qt::Key_Right, Qt::ShiftModifier);
  const Scene after = st.scene();
  QCOMPARE(after.screens[0].x, before.screens[0].x + 10);
  QVERIFY(st.onKey(Qt::Key_Z, Qt::ControlModifier));
  QCOMPARE(st.scene(), before);
  QCOMPARE(st.controller("x"), "410");
  QVERIFY(st.onKey(Qt::Key_Y, Qt::ControlModifier));
  QCOMPARE(st.scene(), after);
  QCOMPARE(st.controller("x"), "420");
  // Snapshots are deep: editing the live scene leaves them alone.
  st.editSelected("调整形状", [](ScreenConfig& s) { s.gridOffsets.set("1,1", {0.3, 0.3}); });
  QVERIFY(st.undoStack().last().scene.screens[0].gridOffsets.isEmpty());
}

void TestEffectPageState::stepsAreNamed_data() {
  QTest::addColumn<QString>("action");
  QTest::addColumn<QString>("name");
  QTest::newRow("drag a screen") << "drag" << "移动屏体";
  QTest::newRow("drag a corner") << "corner" << "调整形状";
  QTest::newRow("arrow key") << "nudge" << "微调位置";
  QTest::newRow("draw an annotation") << "annotate" << "添加标注";
  QTest::newRow("canvas size") << "canvas" << "画布尺寸";
  QTest::newRow("base colour") << "colour" << "背景颜色";
  QTest::newRow("remove the background") << "unbackground" << "删除背景";
  QTest::newRow("add") << "add" << "添加屏体";
  QTest::newRow("duplicate") << "duplicate" << "复制屏体";
  QTest::newRow("delete") << "delete" << "删除屏体";
  QTest::newRow("layer") << "layer" << "调整图层";
  QTest::newRow("reset shape") << "reset" << "重置形状";
  QTest::newRow("typed X") << "typeX" << "修改 X 坐标";
  QTest::newRow("font size button") << "font" << "调整字号";
  QTest::newRow("content type") << "content" << "修改内容类型";
  QTest::newRow("clear annotations") << "clear" << "清空标注";
}

// Each undo step carries a short name, and keeps it on its way to the redo
// list and back.
void TestEffectPageState::stepsAreNamed() {
  QFETCH(QString, action);
  QFETCH(QString, name);
  EffectScreenState st;
  const ScreenConfig screen = st.scene().screens[0];
  const QHash<QString, std::function<void()>> actions{
      {"drag", [&] { st.pointerDown({600, 500}, 1), st.pointerMove({650, 500}), st.pointerUp(); }},
      {"corner",
       [&] {
         st.pointerDown(surfacePoint(screen, 1, 0), 1), st.pointerMove(surfacePoint(screen, 1, 0) + QPointF(20, 0)),
             st.pointerUp();
       }},
      {"nudge", [&] { st.onKey(Qt::Key_Left, {}); }},
      {"annotate",
       [&] { st.setAnnotationMode("free"), st.pointerDown({10, 10}, 1), st.pointerMove({90, 90}), st.pointerUp(); }},
      {"canvas", [&] { st.setControllerText("canvasW", "1280"), st.applyCanvasSize(); }},
      {"colour", [&] { st.setBackgroundColor(0xFF000000); }},
      {"unbackground", [&] { st.removeBackground(); }},
      {"add", [&] { st.addScreen(); }},
      {"duplicate", [&] { st.duplicateScreen(); }},
      {"delete", [&] { st.deleteScreen(); }},
      {"layer", [&] { st.addScreen(), st.moveLayer(-1); }},
      {"reset", [&] { st.resetShape(); }},
      {"typeX", [&] { st.setNum("x", "12"), st.setNum("x", "120"); }},
      {"font", [&] { st.fontStep(2); }},
      {"content", [&] { st.setContentType("bars"); }},
      {"clear", [&] { st.clearAnnotations(); }}};
  QVERIFY(!st.canUndo() && st.undoName().isEmpty());
  actions[action]();
  QCOMPARE(st.undoName(), name);
  st.undo();
  QCOMPARE(st.redoName(), name);
  st.redo();
  QCOMPARE(st.undoName(), name);
  QVERIFY(!st.canRedo() && st.redoName().isEmpty());
}

void TestEffectPageState::selectionAfterRestore_data() {
  QTest::addColumn<QString>("steps");
  QTest::addColumn<int>("selected");
  // Screens A (1) and B (2), A selected.
  QTest::newRow("delete A selects B") << "delete" << 2;
  QTest::newRow("undo brings A back, B stays selected") << "delete undo" << 2;
  QTest::newRow("undo to a scene without the selection picks its last") << "add undo" << 2;
  QTest::newRow("undo to a scene with no screens selects none") << "clear add undo" << 0;
}

void TestEffectPageState::selectionAfterRestore() {
  QFETCH(QString, steps);
  QFETCH(int, selected);
  EffectScreenState st;
  twoOverlapping(st);
  for (const QString& step : steps.split(' ')) {
    if (step == "delete") st.deleteScreen();
    if (step == "undo") st.undo();
    if (step == "add") st.addScreen();
    if (step == "clear") {
      st.deleteScreen();
      st.deleteScreen();
    }
  }
  QCOMPARE(st.selectedId(), selected);
}

void TestEffectPageState::editRunIsOneUndoStep() {
  EffectScreenState st;
  for (const QString& typed : {"1", "12", "125"}) {
    st.setControllerText("x", typed);
    st.editSelectedField("x", [&](ScreenConfig& s) { s.x = typed.toDouble(); });
  }
  st.pointerDown({5, 5}, 1);  // a click that changes nothing does not end the run
  st.pointerUp();
  st.editSelectedField("x", [](ScreenConfig& s) { s.x = 1250; });
  QCOMPARE(st.undoStack().size(), 1);
  st.undo();
  QCOMPARE(st.scene().screens[0].x, 410.0);
  // Another field starts a new run; ending the run lets the same field start one.
  st.editSelectedField("y", [](ScreenConfig& s) { s.y = 1; });
  st.endEdit();
  st.editSelectedField("y", [](ScreenConfig& s) { s.y = 2; });
  QCOMPARE(st.undoStack().size(), 2);
}

// What was typed is over once a gesture, a nudge or an undo moved the screen:
// the fields show where it is, and the next keystroke is a step of its own.
void TestEffectPageState::fieldsShowTheScreenAfterGesturesAndUndo() {
  EffectScreenState st;
  auto typeX = [&st](const QString& text) {
    st.setControllerText("x", text);
    st.editSelectedField("x", [&](ScreenConfig& s) { s.x = text.toDouble(); });
  };
  typeX("12");
  st.pointerDown({600, 500}, 1);
  st.pointerMove({700, 520});
  st.pointerUp();
  QCOMPARE(st.controller("x"), "112");
  QCOMPARE(st.controller("y"), "360");
  QVERIFY(!st.editingKey());

  typeX("50");
  st.onKey(Qt::Key_Down, {});
  QCOMPARE(st.controller("x"), "50");
  QCOMPARE(st.controller("y"), "361");

  typeX("7");
  st.undo();
  QCOMPARE(st.scene().screens[0].x, 50.0);
  QCOMPARE(st.controller("x"), "50");
  typeX("8");  // a new step, not a change hidden in the undone one
  QVERIFY(!st.canRedo());
  st.undo();
  QCOMPARE(st.scene().screens[0].x, 50.0);
  st.redo();
  QCOMPARE(st.controller("x"), "8");
}

// A corner pulled far on a tiny screen, a position nudged past the limit,
// a canvas enlarged under a huge screen: the scene still reads back.
void TestEffectPageState::gesturesKeepTheSceneReadable() {
  EffectScreenState st;
  st.edit("setup", [](Scene& scene) {
    ScreenConfig& s = scene.screens[0];
    s.x = 10, s.y = 10, s.sw = 0.5, s.sh = 0.5;
    ScreenConfig big = ScreenConfig::create(2);
    big.x = -999995, big.sw = 90000, big.sh = 90000;
    scene.screens << big;
    scene.canvasW = 320, scene.canvasH = 240;
    SceneAnnotation a;
    a.start = {0, 0};
    a.end = {-999000, 200};
    scene.annotations << a;
  });
  st.selectScreen(1);
  st.pointerDown({10, 10}, 1);  // the top-left corner
  QVERIFY(st.drag()->handle);
  st.pointerMove({3000, 3000});
  st.pointerUp();
  QVERIFY(st.scene().screens[0].corners[0] != QPointF());
  st.selectScreen(2);
  st.onKey(Qt::Key_Left, Qt::ShiftModifier);
  st.setControllerText("canvasW", "3840");
  st.setControllerText("canvasH", "2160");
  st.applyCanvasSize();
  QCOMPARE(st.scene().canvasW, 3840.0);
  const QTemporaryDir dir;
  const SceneFile read = readSceneFile(writeSceneFile(st.scene(), {}, dir.path()), dir.path());
  QVERIFY2(read.ok(), qPrintable(read.error));
}

void TestEffectPageState::annotationLabelComesBack() {
  EffectScreenState st;
  st.setControllerText("annotationText", "");
  st.syncControls();
  QCOMPARE(st.controller("annotationText"), "尺寸标注");
}

// Two messages within 4 seconds: the second replaces the first and stays its
// own 4 seconds. Every change of the box is timed where it happens, so a
// slow machine only makes the test wait longer.
void TestEffectPageState::messagesReplaceEachOther() {
  EffectScreenState st;
  QElapsedTimer clock;
  QList<std::pair<qint64, std::optional<QString>>> shown;  // when, and what the box shows from then on
  connect(&st, &EffectScreenState::messageChanged, this, [&] { shown.append({clock.elapsed(), st.message()}); });
  clock.start();
  st.notify("first", true);
  QTest::qWait(1500);
  st.notify("second");
  QCOMPARE(*st.message(), "second");
  QVERIFY(!st.messageIsError());
  QTRY_VERIFY_WITH_TIMEOUT(!st.message(), 15000);
  QCOMPARE(shown.last().second, std::nullopt);
  for (qsizetype i = 1; i < shown.size(); ++i) {
    if (shown[i].second) continue;
    const qint64 stood = shown[i].first - shown[i - 1].first;
    QVERIFY2(
        shown[i - 1].second && stood >= 3990,
        qPrintable(QStringLiteral("%1 hidden after %2 ms").arg(shown[i - 1].second.value_or("nothing")).arg(stood)));
  }
  QVERIFY(shown.size() >= 3);
}

void TestEffectPageState::tickerFollowsActive() {
  EffectScreenState st;
  QSignalSpy ticks(&st, &EffectScreenState::previewTimeChanged);
  QSignalSpy scene(&st, &EffectScreenState::sceneChanged);
  st.setActive(true);
  QVERIFY(st.tickerRunning());
  QCOMPARE(st.lastTickMs(), 0.0);
  QTRY_VERIFY(st.previewTime() > 0.05);
  QVERIFY(ticks.count() >= 2);
  QCOMPARE(scene.count(), 0);  // a tick repaints the canvas and nothing else

  st.setActive(false);
  QVERIFY(!st.tickerRunning());
  const double stopped = st.previewTime();
  QVERIFY(st.lastTickMs() != 0);  // a stale reading from before the switch
  QSignalSpy stillTicks(&st, &EffectScreenState::previewTimeChanged);
  QVERIFY(!stillTicks.wait(100));
  QCOMPARE(st.previewTime(), stopped);
  st.setActive(true);  // back again: the clock runs on, from a cleared tick time
  QCOMPARE(st.lastTickMs(), 0.0);
  QVERIFY(st.playing());
  QTRY_VERIFY(st.previewTime() > stopped);
}

void TestEffectPageState::pressPicksHandleThenTopScreen_data() {
  QTest::addColumn<int>("selectedBefore");
  QTest::addColumn<bool>("showHandles");
  QTest::addColumn<QPointF>("press");
  QTest::addColumn<int>("selectedAfter");
  QTest::addColumn<int>("corner");  // -1: the whole screen moves
  // A's bottom-right corner (700, 500) lies inside B.
  QTest::newRow("inside both: the later screen") << 0 << true << QPointF(500, 400) << 2 << -1;
  QTest::newRow("corner over another screen is grabbed first") << 1 << true << QPointF(695, 495) << 1 << 2;
  QTest::newRow("handles hidden: the screen on top") << 1 << false << QPointF(695, 495) << 2 << -1;
  QTest::newRow("only A") << 2 << true << QPointF(200, 200) << 1 << -1;
}

void TestEffectPageState::pressPicksHandleThenTopScreen() {
  QFETCH(int, selectedBefore);
  QFETCH(bool, showHandles);
  QFETCH(QPointF, press);
  QFETCH(int, selectedAfter);
  QFETCH(int, corner);
  EffectScreenState st;
  twoOverlapping(st);
  st.selectScreen(selectedBefore);
  st.setShowHandles(showHandles);
  st.setBackgroundColor(0xFF112233);
  st.undo();
  QCOMPARE(st.redoStack().size(), 1);
  st.pointerDown(press, 1);
  QCOMPARE(st.selectedId(), selectedAfter);
  QVERIFY(st.drag());
  QCOMPARE(st.drag()->handle ? *st.drag()->handle->corner : -1, corner);
  // A click only selects: no step, and what could be redone stays.
  QVERIFY(st.undoStack().isEmpty());
  QCOMPARE(st.redoStack().size(), 1);
  st.pointerUp();
  QVERIFY(!st.drag());
}

void TestEffectPageState::pressOutsideDragsSelection() {
  EffectScreenState st;
  twoOverlapping(st);
  st.pointerDown({1500, 900}, 0.5);
  QCOMPARE(st.selectedId(), 1);
  st.pointerMove({1520.4, 880});
  QCOMPARE(st.scene().screens[0].x, 120.0);
  QCOMPARE(st.scene().screens[0].y, 80.0);
  QCOMPARE(st.scene().screens[1].x, 400.0);
}

void TestEffectPageState::ignoredPresses() {
  EffectScreenState st;
  st.pointerDown({600, 500}, 1, Qt::RightButton);
  st.pointerDown({600, 500}, 1, Qt::LeftButton | Qt::RightButton);
  QCoro::Task<> exporting = startExport(st);
  st.pointerDown({600, 500}, 1);
  QVERIFY(!st.onKey(Qt::Key_Z, Qt::ControlModifier));
  finishExport(st, std::move(exporting));
  QVERIFY(!st.drag());
  QVERIFY(st.undoStack().isEmpty());

  // Nothing selected and nothing hit: the fields are synced, no undo step.
  st.selectScreen(0);
  st.setControllerText("canvasW", "999");
  st.pointerDown({5, 5}, 1);
  QVERIFY(!st.drag());
  QVERIFY(st.undoStack().isEmpty());
  QCOMPARE(st.controller("canvasW"), "1920");
}

void TestEffectPageState::dragMovesFromTheCopyAndSignalsNarrowly() {
  EffectScreenState st;
  QSignalSpy scene(&st, &EffectScreenState::sceneChanged);
  QSignalSpy canvas(&st, &EffectScreenState::canvasChanged);
  QSignalSpy fields(&st, &EffectScreenState::controllerChanged);
  st.pointerDown({600, 500}, 1);
  for (int i = 1; i <= 10; ++i) st.pointerMove({600 + i * 3.3, 500});
  QCOMPARE(st.scene().screens[0].x, 443.0);  // 410 + 33, not accumulated rounding
  QCOMPARE(scene.count(), 0);
  QCOMPARE(fields.count(), 0);  // the fields show the new values at the next sync
  QVERIFY(canvas.count() >= 11);
  st.pointerUp();
  QCOMPARE(scene.count(), 1);
  QCOMPARE(st.controller("x"), "443");
  // The selection was deleted mid-gesture: a move changes nothing.
  st.pointerDown({600, 500}, 1);
  st.deleteScreen();
  const Scene left = st.scene();
  st.pointerMove({700, 600});
  QCOMPARE(st.scene(), left);
}

void TestEffectPageState::gridNodeDragChangesGridEntry() {
  EffectScreenState st;
  st.setShowGrid(true);
  const ScreenConfig s = st.scene().screens[0];
  st.pointerDown(surfacePoint(s, 0, 0), 1);
  QCOMPARE(st.drag()->handle->gridKey, "0,0");
  st.pointerMove(surfacePoint(s, 0, 0) + QPointF(105, 0));
  const ScreenConfig& moved = st.scene().screens[0];
  QCOMPARE(moved.corners, s.corners);
  QVERIFY(qAbs(moved.gridOffsets.value("0,0").x() - 0.1) < 1e-9);
  QCOMPARE(moved.x, s.x);
}

void TestEffectPageState::annotations_data() {
  QTest::addColumn<QString>("mode");
  QTest::addColumn<bool>("selected");
  QTest::addColumn<QPointF>("to");
  QTest::addColumn<bool>("kept");
  QTest::addColumn<QPointF>("end");
  QTest::newRow("exactly 8 px is dropped") << "horizontal" << true << QPointF(108, 50) << false << QPointF();
  QTest::newRow("horizontal keeps y") << "horizontal" << true << QPointF(300, 80) << true << QPointF(300, 100);
  QTest::newRow("vertical keeps x") << "vertical" << true << QPointF(300, 80) << true << QPointF(100, 80);
  QTest::newRow("no selection: red, size 24") << "free" << false << QPointF(300, 80) << true << QPointF(300, 80);
}

void TestEffectPageState::annotations() {
  QFETCH(QString, mode);
  QFETCH(bool, selected);
  QFETCH(QPointF, to);
  QFETCH(bool, kept);
  QFETCH(QPointF, end);
  EffectScreenState st;
  Scene scene;
  scene.screens[0].annotationColor = 0xFF00FF00;
  scene.screens[0].annotationSize = 40;
  st.replaceScene(scene);
  if (!selected) st.selectScreen(0);
  st.setControllerText("annotationText", "");
  st.setAnnotationMode(mode);
  st.pointerDown({100, 100}, 1);
  QVERIFY(st.undoStack().isEmpty());  // no checkpoint at the press
  st.pointerMove(to);
  st.pointerUp();
  QVERIFY(!st.annotationMode());  // one drawing per choice of direction
  QCOMPARE(st.scene().annotations.size(), kept ? 1 : 0);
  QCOMPARE(st.undoStack().size(), kept ? 1 : 0);
  if (!kept) return;
  const SceneAnnotation& a = st.scene().annotations[0];
  QCOMPARE(a.end, end);
  QCOMPARE(a.text, "尺寸标注");
  QCOMPARE(a.color, selected ? Color(0xFF00FF00) : Color(0xFFFF5F5F));
  QCOMPARE(a.size, selected ? 40.0 : 24.0);
}

void TestEffectPageState::keys() {
  EffectScreenState st;
  st.setAnnotationMode("free");
  st.pointerDown({100, 100}, 1);
  QVERIFY(st.onKey(Qt::Key_Escape, {}));
  QVERIFY(!st.drag() && !st.annotationMode());
  st.pointerUp();
  QVERIFY(st.scene().annotations.isEmpty());

  QVERIFY(!st.onKey(Qt::Key_Right, {}, true));  // a held key moves once
  QVERIFY(st.onKey(Qt::Key_Right, Qt::ShiftModifier));
  QVERIFY(st.onKey(Qt::Key_Up, {}));
  QCOMPARE(QPointF(st.scene().screens[0].x, st.scene().screens[0].y), QPointF(420, 339));
  QCOMPARE(st.undoStack().size(), 2);

  QVERIFY(st.onKey(Qt::Key_Delete, {}));
  QVERIFY(st.scene().screens.isEmpty());
  QVERIFY(st.onKey(Qt::Key_Backspace, {}));  // handled with nothing selected
  QCOMPARE(st.undoStack().size(), 3);
  QVERIFY(!st.onKey(Qt::Key_Left, {}));  // arrows need a selection
}

void TestEffectPageState::canvasSize_data() {
  QTest::addColumn<QString>("w");
  QTest::addColumn<QString>("h");
  QTest::addColumn<bool>("applied");
  QTest::newRow("double") << "3840" << "2160" << true;
  QTest::newRow("smallest") << "320" << "240" << true;
  QTest::newRow("too wide") << "3841" << "1080" << false;
  QTest::newRow("too narrow") << "319" << "1080" << false;
  QTest::newRow("too low") << "1920" << "239" << false;
  QTest::newRow("letters") << "abc" << "1080" << false;
  QTest::newRow("fraction") << "1920.5" << "1080" << false;
  QTest::newRow("empty") << "" << "1080" << false;
}

void TestEffectPageState::canvasSize() {
  QFETCH(QString, w);
  QFETCH(QString, h);
  QFETCH(bool, applied);
  EffectScreenState st;
  Scene scene;
  scene.screens[0].corners[1] = {0.1, -0.2};
  SceneAnnotation a;
  a.start = {100, 200};
  a.end = {300, 400};
  scene.annotations = {a};
  st.replaceScene(scene);
  const Scene before = st.scene();
  st.setControllerText("canvasW", w);
  st.setControllerText("canvasH", h);
  st.applyCanvasSize();
  if (!applied) {
    QCOMPARE(st.scene(), before);
    QVERIFY(st.undoStack().isEmpty());
    QCOMPARE(*st.message(), "画布宽度应为 320–3840，高度为 240–3840 的整数。");
    QVERIFY(st.messageIsError());
    QCOMPARE(st.controller("canvasW"), w);  // the typed text stays
    return;
  }
  const double sx = w.toDouble() / 1920, sy = h.toDouble() / 1080;
  const ScreenConfig& s = st.scene().screens[0];
  QCOMPARE(st.undoStack().size(), 1);
  QCOMPARE(QRectF(s.x, s.y, s.sw, s.sh), QRectF(410 * sx, 340 * sy, 1050 * sx, 340 * sy));
  QCOMPARE(s.corners, before.screens[0].corners);  // fractions of the box
  QCOMPARE(s.rotation, before.screens[0].rotation);
  QCOMPARE(st.scene().annotations[0].end, QPointF(300 * sx, 400 * sy));
  QCOMPARE(st.scene().annotations[0].size, 24.0);
  QCOMPARE(st.controller("x"), QString::number(qRound(410 * sx)));
}

void TestEffectPageState::typedCanvasSizeReplacedAtNextSync() {
  EffectScreenState st;
  st.setControllerText("canvasW", "800");
  QCOMPARE(st.scene().canvasW, 1920.0);  // typing changes nothing by itself
  st.pointerDown({600, 500}, 1);
  QCOMPARE(st.controller("canvasW"), "1920");
}

void TestEffectPageState::screenLimit() {
  EffectScreenState st;
  for (int i = 0; i < 6; ++i) st.addScreen();
  QCOMPARE(st.scene().screens.size(), 7);
  st.addScreen();
  QCOMPARE(st.scene().screens.size(), 8);
  const ScreenConfig& added = st.scene().screens.last();
  QCOMPARE(added.id, 8);
  QCOMPARE(st.selectedId(), 8);
  QCOMPARE(QRectF(added.x, added.y, added.sw, added.sh), QRectF(528, 405, 864, 270));  // centred
  const int steps = st.undoStack().size();
  st.addScreen();
  st.duplicateScreen();
  QCOMPARE(st.scene().screens.size(), 8);
  QCOMPARE(st.undoStack().size(), steps);
}

void TestEffectPageState::duplicateNamesAndOffsets() {
  EffectScreenState st;
  twoOverlapping(st);
  st.editSelected("调整形状", [](ScreenConfig& s) { s.corners[0] = {0.05, 0.05}; });
  st.duplicateScreen();
  QCOMPARE(st.scene().screens.size(), 3);
  const ScreenConfig& copy = st.scene().screens.last();
  QCOMPARE(copy.name, "屏体 1 副本");
  QCOMPARE(copy.id, 3);
  QCOMPARE(st.selectedId(), 3);
  QCOMPARE(QPointF(copy.x, copy.y), QPointF(140, 140));
  QCOMPARE(copy.corners[0], QPointF(0.05, 0.05));
  QCOMPARE(st.controller("name"), "屏体 1 副本");
}

void TestEffectPageState::deleteSelectsLast() {
  EffectScreenState st;
  twoOverlapping(st);
  st.addScreen();  // id 3
  st.selectScreen(2);
  st.deleteScreen();
  QCOMPARE(st.selectedId(), 3);  // the last screen, not a neighbour
  st.selectScreen(0);
  const int steps = st.undoStack().size();
  st.deleteScreen();
  QCOMPARE(st.undoStack().size(), steps);
}

void TestEffectPageState::restackAtTheEnds_data() {
  QTest::addColumn<int>("selected");
  QTest::addColumn<int>("delta");
  QTest::addColumn<QList<int>>("order");
  QTest::newRow("raise the first") << 1 << 1 << QList<int>{2, 1, 3};
  QTest::newRow("lower the last") << 3 << -1 << QList<int>{1, 3, 2};
  QTest::newRow("raise the last: nothing") << 3 << 1 << QList<int>{1, 2, 3};
  QTest::newRow("lower the first: nothing") << 1 << -1 << QList<int>{1, 2, 3};
  QTest::newRow("no selection: nothing") << 0 << 1 << QList<int>{1, 2, 3};
}

void TestEffectPageState::restackAtTheEnds() {
  QFETCH(int, selected);
  QFETCH(int, delta);
  QFETCH(QList<int>, order);
  EffectScreenState st;
  twoOverlapping(st);
  st.addScreen();
  const int steps = st.undoStack().size();
  st.selectScreen(selected);
  st.moveLayer(delta);
  QList<int> ids;
  for (const ScreenConfig& s : st.scene().screens) ids << s.id;
  QCOMPARE(ids, order);
  const bool moved = order != QList<int>({1, 2, 3});
  QCOMPARE(st.undoStack().size(), steps + (moved ? 1 : 0));
  QCOMPARE(st.selectedId(), selected);
}

void TestEffectPageState::backgroundChangesAreUndoable() {
  EffectScreenState st;
  Scene withBackground;
  withBackground.backgroundId = 7;
  st.replaceScene(withBackground);
  st.removeBackground();
  QVERIFY(!st.scene().backgroundId);
  st.removeBackground();  // with no background it still takes a step
  QCOMPARE(st.undoStack().size(), 2);
  st.undo();
  st.undo();
  QCOMPARE(st.scene().backgroundId, std::optional<int>(7));

  st.setBackgroundColor(0xFF112233);
  st.setBackgroundFit("contain");
  st.setBackgroundFit("");  // no choice: nothing
  st.setBackgroundZoom(1.5);
  st.setBackgroundBrightness(0.5);
  QCOMPARE(st.undoStack().size(), 4);
  QCOMPARE(st.scene().backgroundFit, "contain");
  // View options are not scene data.
  st.setShowGrid(true);
  st.setShowHandles(false);
  st.setZoom("150");
  st.selectScreen(0);
  QCOMPARE(st.undoStack().size(), 4);
}

void TestEffectPageState::resetShapeKeepsTheBox() {
  EffectScreenState st;
  st.editSelected("调整形状", [](ScreenConfig& s) {
    s.shape = "cylinder";
    s.rotation = 30;
    s.corners[2] = {0.2, 0.1};
    s.gridOffsets.set("1,1", {0.1, 0.1});
    s.cols = 6;
    s.bend = 0.8;
  });
  const ScreenConfig before = st.scene().screens[0];
  st.resetShape();
  ScreenConfig expected = before;
  expected.shape = "plane";
  expected.rotation = 0;
  expected.corners = {};
  expected.gridOffsets.clear();
  QCOMPARE(st.scene().screens[0], expected);
  QCOMPARE(st.undoStack().size(), 2);
  QCOMPARE(st.undoName(), "重置形状");
  QCoro::Task<> exporting = startExport(st);
  st.undo();
  st.resetShape();  // refused during a video export
  QCOMPARE(st.scene().screens[0], before);
  finishExport(st, std::move(exporting));
}

void TestEffectPageState::backgroundPictureLoads() {
  QTemporaryDir dir;
  const QString photo = dir.filePath("site.png");
  QImage image(40, 20, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  QVERIFY(image.save(photo));
  const QString broken = dir.filePath("broken.jpg");
  QFile f(broken);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write("not a picture");
  f.close();

  EffectScreenState st;
  QSignalSpy loading(&st, &EffectScreenState::loadingChanged);
  waitForTask(st.loadBackground(broken));
  QCOMPARE(st.loadingCount(), 0);
  QVERIFY(!st.scene().backgroundId);
  QVERIFY(st.undoStack().isEmpty());
  QVERIFY(!st.message());  // a picture that cannot be read changes nothing, silently
  QCOMPARE(st.nextResourceId(), 2);  // its id is used up anyway

  waitForTask(st.loadBackground(photo));
  QCOMPARE(st.scene().backgroundId, std::optional<int>(2));
  QCOMPARE(st.resources().value(2).image.size(), QSize(40, 20));
  QCOMPARE(st.backgroundHint(), "site.png");
  QCOMPARE(st.undoStack().size(), 1);
  QCOMPARE(loading.count(), 4);  // up and down for each load
  st.removeBackground();
  QCOMPARE(st.backgroundHint(), "纯色画布 · 请选择现场照片作为背景");
  QVERIFY(st.resources().contains(2));  // stays for undo
}

void TestEffectPageState::replaceSceneStartsAfresh() {
  EffectScreenState st;
  st.addScreen();
  Scene opened;
  opened.screens = {ScreenConfig::create(5), ScreenConfig::create(3)};
  MediaMap media;
  media.insert(9, MediaResource(9, "image", "a.png", "/x/a.png"));
  const quint64 revision = st.revision();
  st.replaceScene(opened, media);
  QVERIFY(st.undoStack().isEmpty() && st.redoStack().isEmpty());
  QCOMPARE(st.selectedId(), 3);
  QCOMPARE(st.nextScreenId(), 6);
  QCOMPARE(st.nextResourceId(), 10);
  QCOMPARE(st.controller("name"), "屏体 3");
  QVERIFY(st.revision() > revision);
  st.addScreen();
  QCOMPARE(st.scene().screens.last().id, 6);
}

// Screen and media ids are handed out once per session: undo does not give
// one back, and an opened scene moves the next ones past its own.
void TestEffectPageState::idsAreNeverReused() {
  EffectScreenState st;
  st.addScreen();
  QCOMPARE(st.scene().screens.last().id, 2);
  st.undo();
  st.addScreen();
  QCOMPARE(st.scene().screens.last().id, 3);
  QCOMPARE(st.allocateMediaId(), 1);
  QCOMPARE(st.allocateMediaId(), 2);

  Scene opened;
  opened.screens = {ScreenConfig::create(7)};
  MediaMap media;
  media.insert(5, MediaResource(5, "image", "a.png", "/x/a.png"));
  st.replaceScene(opened, media);
  QCOMPARE(st.nextScreenId(), 8);
  QCOMPARE(st.allocateMediaId(), 6);
  // A later scene with lower ids does not take the counters back.
  st.replaceScene(Scene(), {});
  st.addScreen();
  QCOMPARE(st.scene().screens.last().id, 8);
  QCOMPARE(st.allocateMediaId(), 7);
}

void TestEffectPageState::videoThatCannotBeReadSaysWhy() {
  QTemporaryDir dir;
  const QString clip = dir.filePath("clip.mp4");
  QFile f(clip);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write("not a video");
  f.close();
  EffectScreenState st;
  QString whileLoading;
  connect(&st, &EffectScreenState::loadingChanged, this, [&] {
    // The first word of the status bar; the extraction's count follows later.
    if (st.loadingCount() > 0 && whileLoading.isEmpty()) whileLoading = st.statusText();
  });
  bool failed = false;
  try {
    waitForTask(st.loadResource(clip, "video"));
  } catch (...) {
    failed = true;
  }
  QVERIFY(failed);
  QCOMPARE(whileLoading, "正在读取素材…");
  QCOMPARE(st.loadingCount(), 0);
  QVERIFY(st.resources().isEmpty());
  QVERIFY(st.message() && st.message()->startsWith("视频读取失败："));
  QVERIFY(st.message()->size() > QString("视频读取失败：").size());
  QVERIFY(st.messageIsError());
}

namespace {
// An FFmpeg whose frame extraction writes three small frames.
// Serves every clip as three red frames.
std::shared_ptr<FakeFfmpeg> decodingFfmpeg() {
  auto fake = std::make_shared<FakeFfmpeg>();
  QImage frame(16, 9, QImage::Format_RGB32);
  frame.fill(Qt::red);
  fake->serveClip({frame, frame, frame});
  return fake;
}
}  // namespace

// Opening the same scene again and again keeps one set of its media, in
// memory and on disk: the old scene's media go with it.
void TestEffectPageState::reopeningReplacesTheMedia() {
  QTemporaryDir dir;
  const QByteArray oldTmp = qgetenv("TMPDIR");
  qputenv("TMPDIR", dir.path().toUtf8());
  plugins::setFfmpegRunner(decodingFfmpeg());
  QFile clip(dir.filePath("clip.mp4"));
  QVERIFY(clip.open(QIODevice::WriteOnly));
  clip.write("a clip");
  clip.close();
  QFile file(dir.filePath("site.kvscene"));
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(R"({"canvasW": 640, "canvasH": 360, "screens": [
    {"id": 1, "name": "视频屏", "contentType": "video", "media": "clip.mp4"}]})");
  file.close();

  EffectScreenState st;
  QList<int> ids;
  QList<std::weak_ptr<VideoClip>> clips;
  for (int i = 0; i < 5; ++i) {
    const LoadedScene loaded = waitForTask(st.readScene(file.fileName()));
    QVERIFY2(loaded.ok() && loaded.missing.isEmpty(), qPrintable(loaded.error));
    st.replaceScene(loaded.scene, loaded.resources);
    QCOMPARE(st.resources().size(), 1);
    QVERIFY(st.resources().first().clip);
    QCOMPARE(st.resources().first().clip->loopLength(), 3);
    clips << st.resources().first().clip;
    // The clips (and with them their decoders) of the scenes before are gone.
    for (qsizetype k = 0; k + 1 < clips.size(); ++k) QVERIFY(clips[k].expired());
    ids << st.resources().firstKey();
  }
  // Ids still move on: nothing is handed out twice.
  for (int i = 1; i < ids.size(); ++i) QVERIFY(ids[i] > ids[i - 1]);
  st.replaceScene(Scene(), {});
  QVERIFY(st.resources().isEmpty());
  QVERIFY(clips.last().expired());
  qputenv("TMPDIR", oldTmp);
}

// A medium stays while a step of the history shows it, or a copy of the
// media (a running export's, a preview frame's) holds it; a medium just
// loaded stays until it is placed.
void TestEffectPageState::historyAndCopiesKeepTheirMedia() {
  QTemporaryDir dir;
  const QByteArray oldTmp = qgetenv("TMPDIR");
  qputenv("TMPDIR", dir.path().toUtf8());
  plugins::setFfmpegRunner(decodingFfmpeg());
  const QString picture = dir.filePath("back.png");
  QImage(8, 8, QImage::Format_RGB32).save(picture);
  EffectScreenState st;

  waitForTask(st.loadBackground(picture));
  const int back = *st.scene().backgroundId;
  st.removeBackground();
  QVERIFY(st.resources().contains(back));  // undo brings it back
  for (int i = 0; i < 59; ++i) st.edit("移动", [](Scene& s) { s.canvasW += 1; });
  QVERIFY(st.resources().contains(back));
  st.edit("移动", [](Scene& s) { s.canvasW += 1; });  // the last step that showed it falls off
  QVERIFY(!st.resources().contains(back));

  // Loaded, not yet placed: an edit meanwhile keeps it.
  MediaResource video = waitForTask(st.loadResource(dir.filePath("clip.mp4"), "video"));
  st.edit("移动", [](Scene& s) { s.canvasW += 1; });
  QVERIFY(st.resources().contains(video.id));
  QVERIFY(st.setScreenMedia(st.scene().screens.first().id, video.id, "video"));
  const std::weak_ptr<VideoClip> clip = video.clip;
  QVERIFY(!clip.expired());

  // What an export or a preview frame holds while the editor lets go.
  MediaMap held = st.resources();
  st.replaceScene(Scene(), {});
  QVERIFY(!st.resources().contains(video.id));
  QVERIFY(!clip.expired());
  held.clear();
  QVERIFY(!clip.expired());  // `video` above is a copy too
  video = MediaResource();
  QVERIFY(clip.expired());

  // Loaded for a screen that is gone by then: nothing holds it.
  const MediaResource orphan = waitForTask(st.loadResource(dir.filePath("clip.mp4"), "video"));
  QVERIFY(!st.setScreenMedia(999, orphan.id, "video"));
  QVERIFY(!st.resources().contains(orphan.id));
  qputenv("TMPDIR", oldTmp);
}

QTEST_MAIN(TestEffectPageState)
#include "test_effect_page_state.moc"
