// The editor's conveniences on the state: copy and paste, duplicate, lock
// and hide, snapping while dragging, and single annotations.
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "core/effect/effect_page_state.h"
#include "core/effect/render.h"
#include "core/effect/scene_file.h"
#include "core/task_wait.h"

using namespace korvane;

namespace {

// A (id 1) at 100,100 600×400 and B (id 2) at 1000,100 400×300; A selected.
void twoApart(EffectScreenState& st) {
  Scene s;
  ScreenConfig a = ScreenConfig::create(1);
  a.x = 100, a.y = 100, a.sw = 600, a.sh = 400;
  ScreenConfig b = ScreenConfig::create(2);
  b.x = 1000, b.y = 100, b.sw = 400, b.sh = 300;
  s.screens = {a, b};
  st.replaceScene(s);
  st.selectScreen(1);
}

const ScreenConfig& screenById(const EffectScreenState& st, int id) {
  for (const ScreenConfig& s : st.scene().screens) {
    if (s.id == id) return s;
  }
  qFatal("no screen %d", id);
}

}  // namespace

class TestCanvasEditing : public QObject {
  Q_OBJECT
 private slots:
  void pasteOffsetsEachCopyAndIsUndoable();
  void copiedMediumSurvivesOpeningAnotherScene();
  void pasteAndDuplicateStopAtTheLimit();
  void lockedScreenTakesNoGestures();
  void lockAndHideAreUndoableSteps();
  void hiddenScreenIsNotDrawnNorClicked();
  void flagsRoundTripAndOldFilesOpen();
  void dragSnapsToNeighboursAndCanvas_data();
  void dragSnapsToNeighboursAndCanvas();
  void cornerSnapsToo();
  void annotationSelectDragDelete();
  void annotationSelectionEnds_data();
  void annotationSelectionEnds();
};

void TestCanvasEditing::pasteOffsetsEachCopyAndIsUndoable() {
  EffectScreenState st;
  twoApart(st);
  QVERIFY(!st.canPaste());
  QVERIFY(st.onKey(Qt::Key_C, Qt::ControlModifier));
  QVERIFY(st.canPaste());
  const qsizetype steps = st.undoStack().size();
  QCOMPARE(steps, 0);  // copying is no edit
  QVERIFY(st.onKey(Qt::Key_V, Qt::ControlModifier));
  QVERIFY(st.onKey(Qt::Key_V, Qt::ControlModifier));
  QCOMPARE(st.scene().screens.size(), 4);
  const ScreenConfig& first = st.scene().screens[2];
  const ScreenConfig& second = st.scene().screens[3];
  QCOMPARE(QPointF(first.x, first.y), QPointF(120, 120));
  QCOMPARE(QPointF(second.x, second.y), QPointF(140, 140));
  QCOMPARE(first.name, QStringLiteral("屏体 1 副本"));
  QVERIFY(first.id != 1 && second.id != first.id);
  QCOMPARE(st.selectedId(), second.id);
  QCOMPARE(st.undoName(), QStringLiteral("粘贴屏体"));
  st.undo();
  st.undo();
  QCOMPARE(st.scene().screens.size(), 2);
  // Ctrl+D duplicates the selection at once, clipboard untouched.
  st.selectScreen(2);
  QVERIFY(st.onKey(Qt::Key_D, Qt::ControlModifier));
  QCOMPARE(st.scene().screens.size(), 3);
  QCOMPARE(st.scene().screens.last().name, QStringLiteral("屏体 2 副本"));
  st.onKey(Qt::Key_V, Qt::ControlModifier);
  QCOMPARE(st.scene().screens.last().name, QStringLiteral("屏体 1 副本"));
}

void TestCanvasEditing::copiedMediumSurvivesOpeningAnotherScene() {
  QTemporaryDir dir;
  const QString photo = dir.filePath("photo.png");
  QImage picture(40, 20, QImage::Format_RGB32);
  picture.fill(Qt::green);
  QVERIFY(picture.save(photo));
  EffectScreenState st;
  twoApart(st);
  const MediaResource loaded = waitForTask(st.loadResource(photo, "image"));
  QVERIFY(st.setScreenMedia(1, loaded.id, "image"));
  st.selectScreen(1);
  st.copyScreen();
  // Another scene replaces this one and its history: only the clipboard still shows the picture.
  st.replaceScene(Scene{});
  QVERIFY(st.resources().contains(loaded.id));
  st.pasteScreen();
  const ScreenConfig& pasted = st.scene().screens.last();
  QCOMPARE(pasted.mediaId, std::optional<int>(loaded.id));
  QCOMPARE(pasted.contentType, QStringLiteral("image"));
  // Saved with the scene, the copy names the picture's file.
  QCOMPARE(sceneMedia(st.scene(), st.resources()).screens.value(pasted.id), photo);
}

void TestCanvasEditing::pasteAndDuplicateStopAtTheLimit() {
  EffectScreenState st;
  twoApart(st);
  st.copyScreen();
  for (int i = 0; i < 10; ++i) st.pasteScreen();
  QCOMPARE(st.scene().screens.size(), kMaxScreens);
  QVERIFY(st.messageIsError());
  QCOMPARE(*st.message(), QStringLiteral("屏体已达上限（8 个）"));
  st.onKey(Qt::Key_D, Qt::ControlModifier);
  QCOMPARE(st.scene().screens.size(), kMaxScreens);
}

void TestCanvasEditing::lockedScreenTakesNoGestures() {
  EffectScreenState st;
  twoApart(st);
  st.setScreenLocked(1, true);
  st.selectScreen(2);
  const qsizetype steps = st.undoStack().size();
  const ScreenConfig before = screenById(st, 1);
  // A click still selects it, but nothing moves and no step is taken.
  st.pointerDown({300, 300}, 1.0);
  QCOMPARE(st.selectedId(), 1);
  st.pointerMove({500, 500});
  st.pointerUp();
  QVERIFY(st.handles().isEmpty());
  QVERIFY(st.onKey(Qt::Key_Right, {}));
  QCOMPARE(screenById(st, 1), before);
  QCOMPARE(st.undoStack().size(), steps);
  // Unlocked, the same gesture moves it.
  st.setScreenLocked(1, false);
  QCOMPARE(st.handles().size(), 4);
  st.pointerDown({300, 300}, 1.0);
  st.pointerMove({350, 330}, Qt::AltModifier);
  st.pointerUp();
  QCOMPARE(QPointF(screenById(st, 1).x, screenById(st, 1).y), QPointF(150, 130));
}

void TestCanvasEditing::lockAndHideAreUndoableSteps() {
  EffectScreenState st;
  twoApart(st);
  QSignalSpy scene(&st, &EffectScreenState::sceneChanged);
  st.setScreenHidden(2, true);
  QCOMPARE(st.undoName(), QStringLiteral("隐藏屏体"));
  st.setScreenLocked(2, true);
  QCOMPARE(st.undoName(), QStringLiteral("锁定屏体"));
  QCOMPARE(scene.size(), 2);
  // Setting what is already set is no step.
  st.setScreenLocked(2, true);
  st.setScreenLocked(99, true);
  QCOMPARE(st.undoStack().size(), 2);
  st.undo();
  st.undo();
  QVERIFY(!screenById(st, 2).hidden && !screenById(st, 2).locked);
}

void TestCanvasEditing::hiddenScreenIsNotDrawnNorClicked() {
  EffectScreenState st;
  twoApart(st);
  Scene withoutB = st.scene().copy();
  withoutB.screens.removeLast();
  st.setScreenHidden(2, true);
  RenderContext a, b;
  const QSize size(480, 270);
  const QImage hidden = renderSceneImage(a, st.scene(), {}, 0, size);
  QCOMPARE(hidden, renderSceneImage(b, withoutB, {}, 0, size));
  // The picture of a shown B differs, so the comparison above means something.
  Scene shown = st.scene().copy();
  shown.screens.last().hidden = false;
  RenderContext c;
  QVERIFY(renderSceneImage(c, shown, {}, 0, size) != hidden);
  // A click where only the hidden screen is keeps the selection.
  st.pointerDown({1100, 200}, 1.0);
  QCOMPARE(st.selectedId(), 1);
  st.pointerUp();
}

void TestCanvasEditing::flagsRoundTripAndOldFilesOpen() {
  Scene scene;
  scene.screens.append(ScreenConfig::create(2));
  scene.screens[0].locked = true;
  scene.screens[1].hidden = true;
  const QByteArray json = writeSceneFile(scene, {}, QStringLiteral("/tmp"));
  const SceneFile back = readSceneFile(json, QStringLiteral("/tmp"));
  QVERIFY2(back.ok(), qPrintable(back.error));
  QCOMPARE(back.scene.screens[0].locked, true);
  QCOMPARE(back.scene.screens[0].hidden, false);
  QCOMPARE(back.scene.screens[1].hidden, true);
  // A screen with neither flag is written as before, without the keys.
  const QByteArray plain = writeSceneFile(Scene{}, {}, QStringLiteral("/tmp"));
  QVERIFY(!plain.contains("\"locked\"") && !plain.contains("\"hidden\""));
  const SceneFile old = readSceneFile(plain, QStringLiteral("/tmp"));
  QVERIFY(old.ok());
  QVERIFY(!old.scene.screens[0].locked && !old.scene.screens[0].hidden);
  // A flag of the wrong type is refused like any other.
  QByteArray bad = json;
  bad.replace("\"locked\": true", "\"locked\": 1");
  QVERIFY(bad != json);
  QCOMPARE(readSceneFile(bad, QStringLiteral("/tmp")).error, QStringLiteral("screens[0].locked：应为 true 或 false"));
}

void TestCanvasEditing::dragSnapsToNeighboursAndCanvas_data() {
  QTest::addColumn<QPointF>("to");  // pointer pressed at (300, 300)
  QTest::addColumn<double>("scale");
  QTest::addColumn<int>("modifiers");
  QTest::addColumn<QPointF>("position");
  QTest::addColumn<double>("guideX");  // NaN: none
  QTest::addColumn<double>("guideY");
  const double none = std::nan("");
  // A's right edge (700) meets B's left edge (1000) after 300; 4 px short snaps.
  QTest::newRow("right edge to B's left edge") << QPointF(596, 320) << 1.0 << 0 << QPointF(400, 120) << 1000.0
                                               << none;
  QTest::newRow("top to B's top and left to canvas") << QPointF(203, 302) << 1.0 << 0 << QPointF(0, 100) << 0.0
                                                     << 100.0;
  QTest::newRow("Alt leaves it where it is") << QPointF(596, 320) << 1.0 << int(Qt::AltModifier)
                                             << QPointF(396, 120) << none << none;
  QTest::newRow("10 canvas px is too far at 100 %") << QPointF(590, 320) << 1.0 << 0 << QPointF(390, 120) << none
                                                    << none;
  QTest::newRow("but within 6 screen px at 50 %") << QPointF(590, 320) << 0.5 << 0 << QPointF(400, 120) << 1000.0
                                                  << none;
}

void TestCanvasEditing::dragSnapsToNeighboursAndCanvas() {
  QFETCH(QPointF, to);
  QFETCH(double, scale);
  QFETCH(int, modifiers);
  QFETCH(QPointF, position);
  QFETCH(double, guideX);
  QFETCH(double, guideY);
  EffectScreenState st;
  twoApart(st);
  st.pointerDown({300, 300}, scale);
  st.pointerMove(to, Qt::KeyboardModifiers(modifiers));
  const ScreenConfig& a = screenById(st, 1);
  QCOMPARE(QPointF(a.x, a.y), position);
  QCOMPARE(st.guideX().value_or(std::nan("")), guideX);
  QCOMPARE(st.guideY().value_or(std::nan("")), guideY);
  st.pointerUp();
  QVERIFY(!st.guideX() && !st.guideY());
  QCOMPARE(st.undoStack().size(), 1);
}

void TestCanvasEditing::cornerSnapsToo() {
  EffectScreenState st;
  twoApart(st);
  // Corner 1 (top right, 700,100) pulled to 5 px short of B's corner.
  st.pointerDown({700, 100}, 1.0);
  st.pointerMove({995, 103});
  const ScreenConfig& a = screenById(st, 1);
  QCOMPARE(surfacePoint(a, 1, 0), QPointF(1000, 100));
  QCOMPARE(*st.guideX(), 1000.0);
  QCOMPARE(*st.guideY(), 100.0);
  st.pointerUp();
}

void TestCanvasEditing::annotationSelectDragDelete() {
  EffectScreenState st;
  twoApart(st);
  st.edit("添加标注", [](Scene& s) {
    SceneAnnotation line;
    line.start = {200, 200}, line.end = {600, 200};
    s.annotations = {line};
  });
  const qsizetype steps = st.undoStack().size();
  // A click on the line (over screen A) picks the line, not the screen, and is no step.
  st.selectScreen(2);
  st.pointerDown({400, 203}, 1.0);
  st.pointerUp();
  QCOMPARE(st.selectedAnnotation(), std::optional<qsizetype>(0));
  QCOMPARE(st.selectedId(), 2);
  QCOMPARE(st.undoStack().size(), steps);
  // Its end is a handle: one step, the end follows the pointer.
  st.pointerDown({601, 201}, 1.0);
  st.pointerMove({650, 260});
  st.pointerMove({700, 300});
  st.pointerUp();
  QCOMPARE(st.scene().annotations[0].end, QPointF(700, 300));
  QCOMPARE(st.scene().annotations[0].start, QPointF(200, 200));
  QCOMPARE(st.undoStack().size(), steps + 1);
  QCOMPARE(st.undoName(), QStringLiteral("调整标注"));
  // Delete takes the line, not the selected screen; undo brings it back.
  QVERIFY(st.onKey(Qt::Key_Delete, {}));
  QVERIFY(st.scene().annotations.isEmpty());
  QCOMPARE(st.scene().screens.size(), 2);
  QVERIFY(!st.selectedAnnotation());
  QCOMPARE(st.undoName(), QStringLiteral("删除标注"));
  st.undo();
  QCOMPARE(st.scene().annotations.size(), 1);
  // With no line selected, Delete is the screen's again.
  st.onKey(Qt::Key_Delete, {});
  QCOMPARE(st.scene().screens.size(), 1);
}

void TestCanvasEditing::annotationSelectionEnds_data() {
  QTest::addColumn<QString>("how");
  QTest::newRow("Escape") << "escape";
  QTest::newRow("click on a screen") << "screen";
  QTest::newRow("clear all") << "clear";
  QTest::newRow("undo past the line") << "undo";
  QTest::newRow("another scene") << "replace";
}

void TestCanvasEditing::annotationSelectionEnds() {
  QFETCH(QString, how);
  EffectScreenState st;
  twoApart(st);
  st.edit("添加标注", [](Scene& s) {
    SceneAnnotation line;
    line.start = {200, 600}, line.end = {600, 600};
    s.annotations = {line};
  });
  st.pointerDown({300, 600}, 1.0);
  st.pointerUp();
  QVERIFY(st.selectedAnnotation());
  if (how == "escape") st.onKey(Qt::Key_Escape, {});
  if (how == "screen") {
    st.pointerDown({1100, 200}, 1.0);
    st.pointerUp();
    QCOMPARE(st.selectedId(), 2);
  }
  if (how == "clear") st.clearAnnotations();
  if (how == "undo") st.undo();
  if (how == "replace") st.replaceScene(Scene{});
  QVERIFY(!st.selectedAnnotation());
  // Delete after that never reaches for a line that is gone.
  st.onKey(Qt::Key_Delete, {});
}

QTEST_MAIN(TestCanvasEditing)
#include "test_canvas_editing.moc"
