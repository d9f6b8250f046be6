/*
 * Checks that a screen in an effect scene can be linked to a wall record kept in a params file,
 * and that the link holds through saving, opening, moving, deleting and editing. Wall inputs go
 * through wallOf or wallOfFile to a measured wall, linkScreen puts its size and pixels on a
 * ScreenConfig, and the scene file carries that copy together with the link. On opening, the
 * stored copy is compared with the wall file, and differences come back as notices. The tests that
 * write to disk share one temporary directory but use separate subfolders.
 */
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QtTest>

#include "core/drawing/params_file.h"
#include "core/effect/effect_page_state.h"
#include "core/effect/scene_file.h"
#include "core/effect/scene_loader.h"
#include "core/effect/wall_link.h"
#include "core/task_wait.h"

using namespace korvane;

namespace {

// 22 × 24 P2.5 modules: 7.04 × 3.84 m, 2816 × 1536 px.
DrawingInputs wallInputs(int cols = 22) {
  DrawingInputs in = DrawingInputs::defaults();
  in.preset = QStringLiteral("5");
  in.texts[QStringLiteral("cols")] = QString::number(cols);
  in.texts[QStringLiteral("rows")] = QStringLiteral("24");
  return in;
}

// Creates the parent folders first, because QFile does not, and truncates so that a second write
// fully replaces the first. It has to return void: QVERIFY leaves the function with a plain
// return, which ends this helper and not the calling test.
void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// Blocks until the asynchronous load has finished, so the tests can read the result in
// straight-line code and `options` stays alive for the whole load.
LoadedScene openScene(const QString& path) {
  SceneLoadOptions options;
  return waitForTask(loadScene(path, options));
}

// A scene whose second screen is linked to the wall file at `wallPath`.
Scene linkedScene(const QString& wallPath) {
  Scene scene;
  scene.screens.append(ScreenConfig::create(2));
  const WallRead read = wallOfFile(wallPath);
  if (read.wall)
    linkScreen(scene.screens[1], WallLink{wallPath, writeParamsFile(read.inputs)}, *read.wall);
  return scene;
}

}  // namespace

class TestWallLink : public QObject {
  Q_OBJECT
  QTemporaryDir dir;

 private slots:
  // Linking reshapes the box on the canvas to 7040 / 3840, about 1.833, while its area and centre
  // stay. The new width is therefore the square root of area times 1.833.
  void linkingTakesTheWallsSizeAspectAndPixels() {
    ScreenConfig s = ScreenConfig::create(1);
    // A moved corner and a shape are set before linking, so the last checks can tell an untouched
    // value from a reset one.
    s.corners[1] = QPointF(0.05, -0.02);
    s.shape = QStringLiteral("curve");
    // Centre and area are taken now because linkScreen changes `s` in place.
    const QPointF centre(s.x + s.sw / 2, s.y + s.sh / 2);
    const double area = s.sw * s.sh;
    const WallRead read = wallOf(wallInputs());
    QVERIFY2(read.wall, qPrintable(read.error));
    QCOMPARE(read.wall->summary, QStringLiteral("P2.5 · 7.04 × 3.84 m · 2816 × 1536 px"));
    linkScreen(s, WallLink{{}, writeParamsFile(read.inputs)}, *read.wall);
    QCOMPARE(s.physicalW, 7040.0);
    QCOMPARE(s.physicalH, 3840.0);
    QCOMPARE(s.pixelW, 2816);
    QCOMPARE(s.pixelH, 1536);
    QCOMPARE(s.pitch, 2.5);
    QVERIFY(qFuzzyCompare(s.sw / s.sh, 7040.0 / 3840.0));
    QVERIFY(qFuzzyCompare(s.sw * s.sh, area));
    QCOMPARE(QPointF(s.x + s.sw / 2, s.y + s.sh / 2), centre);
    // The user's warp and shape stay.
    QCOMPARE(s.corners[1], QPointF(0.05, -0.02));
    QCOMPARE(s.shape, QStringLiteral("curve"));
  }

  // Zero columns lie outside 1–200, and the error has to name that range. A path with no file
  // behind it also gives a result without a wall.
  void anInvalidRecordIsRefusedWithItsReason() {
    DrawingInputs in = wallInputs();
    in.texts[QStringLiteral("cols")] = QStringLiteral("0");
    const WallRead read = wallOf(in);
    QVERIFY(!read.wall);
    QVERIFY2(read.error.contains(QStringLiteral("1–200")), qPrintable(read.error));
    QVERIFY(!wallOfFile(dir.filePath(QStringLiteral("none.kvdraw"))).wall);
  }

  void theLinkSurvivesSaveAndOpen() {
    const QString wall = dir.filePath(QStringLiteral("a/walls/hall.kvdraw"));
    writeFile(wall, writeParamsFile(wallInputs()));
    const QString scenePath = dir.filePath(QStringLiteral("a/scenes/hall.kvscene"));
    // Writing the wall only created a/walls, so the scene's own folder is made here before saving.
    QDir().mkpath(QFileInfo(scenePath).absolutePath());
    const Scene scene = linkedScene(wall);
    QVERIFY(scene.screens[1].wallLink);
    QCOMPARE(saveSceneFile(scenePath, scene, {}), QString());
    QFile written(scenePath);
    QVERIFY(written.open(QIODevice::ReadOnly));
    // The match includes the single space after the colon, so it pins the writer's formatting as
    // well as the relative path.
    const QByteArray json = written.readAll();
    // Relative to the scene, also outside its folder.
    QVERIFY(json.contains("\"path\": \"../walls/hall.kvdraw\""));

    const LoadedScene loaded = openScene(scenePath);
    QVERIFY2(loaded.ok(), qPrintable(loaded.error));
    QCOMPARE(loaded.notices, QStringList());
    QCOMPARE(loaded.scene.screens[1], scene.screens[1]);
    QVERIFY(!loaded.scene.screens[0].wallLink);

    // The scene and its walls moved together: the link still finds its file.
    const QString moved = dir.filePath(QStringLiteral("b"));
    QVERIFY(QDir().rename(dir.filePath(QStringLiteral("a")), moved));
    const LoadedScene again = openScene(moved + QStringLiteral("/scenes/hall.kvscene"));
    QCOMPARE(again.notices, QStringList());
    // In memory the path is absolute again: ../walls/hall.kvdraw is resolved against b/scenes,
    // where the scene now lies.
    QCOMPARE(again.scene.screens[1].wallLink->path, moved + QStringLiteral("/walls/hall.kvdraw"));
  }

  void aMissingFileKeepsTheCopyWithOneMessage() {
    const QString wall = dir.filePath(QStringLiteral("c/hall.kvdraw"));
    writeFile(wall, writeParamsFile(wallInputs()));
    Scene scene = linkedScene(wall);
    // The copy brings the link along, so both screens point at the same file. Id and name are then
    // set apart, since the notice has to name each screen.
    scene.screens[0] = scene.screens[1];
    scene.screens[0].id = 1;
    scene.screens[0].name = QStringLiteral("屏体 1");
    const QString scenePath = dir.filePath(QStringLiteral("c/hall.kvscene"));
    QCOMPARE(saveSceneFile(scenePath, scene, {}), QString());
    // Removed only after saving, so the size and pixels checked below can come only from the copy
    // in the scene file.
    QVERIFY(QFile::remove(wall));

    const LoadedScene loaded = openScene(scenePath);
    QVERIFY(loaded.ok());
    // Two screens on the moved wall, one message naming both.
    QCOMPARE(loaded.notices.size(), 1);
    QVERIFY2(loaded.notices[0].contains(QStringLiteral("找不到")), qPrintable(loaded.notices[0]));
    QVERIFY(loaded.notices[0].contains(QStringLiteral("屏体 1")) && loaded.notices[0].contains(QStringLiteral("屏体 2")));
    QCOMPARE(loaded.scene.screens[1].pixelW, 2816);
    QCOMPARE(loaded.scene.screens[1].physicalW, 7040.0);
    QVERIFY(loaded.scene.screens[1].wallLink);
  }

  // The scene is saved once with the 22-column record and never rewritten, so both later opens
  // compare the wall file against that same record.
  void aChangedFileIsReadAgainNamingTheScreen() {
    const QString wall = dir.filePath(QStringLiteral("d/hall.kvdraw"));
    writeFile(wall, writeParamsFile(wallInputs()));
    const QString scenePath = dir.filePath(QStringLiteral("d/hall.kvscene"));
    QCOMPARE(saveSceneFile(scenePath, linkedScene(wall), {}), QString());

    // Only the view changed: the wall is the same.
    DrawingInputs viewOnly = wallInputs();
    viewOnly.view = QStringLiteral("power");
    writeFile(wall, writeParamsFile(viewOnly));
    QCOMPARE(openScene(scenePath).notices, QStringList());

    writeFile(wall, writeParamsFile(wallInputs(11)));
    const LoadedScene loaded = openScene(scenePath);
    QCOMPARE(loaded.notices.size(), 1);
    QVERIFY2(loaded.notices[0].contains(QStringLiteral("已更改")) && loaded.notices[0].contains(QStringLiteral("屏体 2")),
             qPrintable(loaded.notices[0]));
    const ScreenConfig& s = loaded.scene.screens[1];
    QCOMPARE(s.physicalW, 3520.0);
    QCOMPARE(s.pixelW, 1408);
    // The box follows the new wall too: its aspect drops from about 1.833 to 3520 / 3840, about
    // 0.917.
    QVERIFY(qFuzzyCompare(s.sw / s.sh, 3520.0 / 3840.0));
    // The stored record is refreshed along with the size; it now holds 11 columns instead of 22.
    QCOMPARE(readParamsFile(s.wallLink->params).inputs.texts.value(QStringLiteral("cols")), QStringLiteral("11"));
  }

  void scenesWithoutTheNewFieldsAreWrittenAsBefore() {
    // Older readers refuse keys they do not know: nothing new unless it is used.
    const QByteArray json = writeSceneFile(Scene{}, {}, dir.path());
    // Searches the raw text for the bare names, so a key is caught at any depth of the file.
    for (const char* key : {"pixelW", "pixelH", "pitch", "pixelTrue", "wallLink"})
      QVERIFY2(!json.contains(key), key);
    Scene manual;
    manual.screens[0].pixelW = 192;
    manual.screens[0].pixelH = 108;
    manual.screens[0].pixelTrue = true;
    // Sets the manual pixel fields without any link and sends them through writer and reader in
    // memory; both get the same base folder.
    const SceneFile back = readSceneFile(writeSceneFile(manual, {}, dir.path()), dir.path());
    QVERIFY(back.ok());
    QCOMPARE(back.scene, manual);
  }

  // Qt Test pairs this table with the test of the same name without _data. The column names must
  // match the QFETCH names below.
  void brokenLinksInAFileAreReported_data() {
    QTest::addColumn<QByteArray>("link");
    QTest::addColumn<QString>("error");
    QTest::newRow("not an object") << QByteArray("3") << QStringLiteral("screens[0].wallLink：应为对象");
    QTest::newRow("no record") << QByteArray("{\"path\": \"w.kvdraw\"}")
                               << QStringLiteral("screens[0].wallLink.params：应为结构参数对象");
    QTest::newRow("bad preset") << QByteArray("{\"params\": {\"preset\": \"99\"}}")
                                << QStringLiteral("screens[0].wallLink.params：参数 preset 应为 0–15 的预设编号或 custom。");
    QTest::newRow("unknown key") << QByteArray("{\"params\": {\"cols\": \"4\"}, \"when\": 1}")
                                 << QStringLiteral("screens[0].wallLink.when：未知的键");
  }
  void brokenLinksInAFileAreReported() {
    QFETCH(QByteArray, link);
    QFETCH(QString, error);
    // The row's bytes are spliced in as raw JSON, so "3" becomes a wallLink that is a number. The
    // expected error starts with the key's full path, here screens[0].
    const SceneFile file = readSceneFile("{\"screens\": [{\"id\": 1, \"wallLink\": " + link + "}]}", dir.path());
    QCOMPARE(file.error, error);
  }

  void aLinkedScreenKeepsTheWallsAspectWhenResized() {
    EffectScreenState state;
    state.selectScreen(state.scene().screens[0].id);
    const WallRead read = wallOf(wallInputs());
    // The link has an empty path and carries only the record; that is enough for the aspect and
    // size rules checked below.
    state.editSelected(QStringLiteral("关联结构参数"), [&](ScreenConfig& s) {
      linkScreen(s, WallLink{{}, writeParamsFile(read.inputs)}, *read.wall);
    });
    state.setNum(QStringLiteral("sw"), QStringLiteral("1100"));
    QCOMPARE(state.selectedScreen()->sw, 1100.0);
    // The height follows the width: 1100 × 3840 / 7040 = 600. In the other direction, a height of
    // 480 gives 480 × 7040 / 3840 = 880.
    QCOMPARE(state.selectedScreen()->sh, 1100.0 * 3840 / 7040);
    state.setNum(QStringLiteral("sh"), QStringLiteral("480"));
    QCOMPARE(state.selectedScreen()->sw, 880.0);
    // The wall decides the real size.
    state.setNum(QStringLiteral("physicalW"), QStringLiteral("5000"));
    QCOMPARE(state.selectedScreen()->physicalW, 7040.0);
    // Unlinked, the box is free again.
    state.editSelected(QStringLiteral("取消关联"), [](ScreenConfig& s) { unlinkScreen(s); });
    state.setNum(QStringLiteral("sh"), QStringLiteral("100"));
    // With the link gone, a height of 100 leaves the width at 880; the wall's aspect would have
    // made it about 183.
    QCOMPARE(state.selectedScreen()->sw, 880.0);
  }
};

// The application object is built before the tests and outlives them, since qExec runs on this
// stack frame.
int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  TestWallLink t;
  return QTest::qExec(&t, argc, argv);
}

#include "test_wall_link.moc"
