// The right panel's handlers on the editor state: numeric fields, font size
// steps, content type switching, media picking, clearing annotations.
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include "core/effect/effect_page_state.h"
#include "core/effect/scene_file.h"
#include "core/services/ffmpeg_runner.h"
#include "core/services/plugins.h"
#include "support/fake_dialogs.h"
#include "core/task_wait.h"

using namespace korvane;

namespace {

// What typing does: the field keeps its text, then the handler runs.
void type(EffectScreenState& st, const QString& key, const QString& text, bool integer) {
  st.setControllerText(key, text);
  st.setNum(key, text, integer);
}

double field(const ScreenConfig& s, const QString& key) {
  if (key == QLatin1String("x")) return s.x;
  if (key == QLatin1String("rotation")) return s.rotation;
  if (key == QLatin1String("cols")) return s.cols;
  if (key == QLatin1String("rows")) return s.rows;
  if (key == QLatin1String("annotationSize")) return s.annotationSize;
  return std::nan("");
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

class TestEffectPageProps : public QObject {
  Q_OBJECT
  std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
  QTemporaryDir dir;

 private slots:
  void init() {
    dialogs->answer.reset();
    dialogs->opened.clear();
    plugins::setFileDialogs(dialogs);
  }

  void setNum_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<bool>("integer");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<double>("expected");
    QTest::addColumn<int>("undoSteps");
    QTest::addColumn<int>("gridClears");  // keystrokes that emptied the grid offsets
    QTest::newRow("not a number") << "x" << QStringList{"12a"} << false << true << 410.0 << 0 << 0;
    QTest::newRow("empty") << "x" << QStringList{""} << false << true << 410.0 << 0 << 0;
    QTest::newRow("not finite") << "x" << QStringList{"1e400"} << false << true << 410.0 << 0 << 0;
    QTest::newRow("no selection") << "x" << QStringList{"12"} << false << false << 410.0 << 0 << 0;
    QTest::newRow("spaces around, exponent") << "x" << QStringList{"  1.5e2 "} << false << true << 150.0 << 1 << 0;
    QTest::newRow("underflow reads 0") << "x" << QStringList{"1e-400"} << false << true << 0.0 << 1 << 0;
    QTest::newRow("1, 12, 125: one step") << "x" << QStringList{"1", "12", "125"} << false << true << 125.0 << 1 << 0;
    QTest::newRow("rotation keeps 12.5") << "rotation" << QStringList{"12.5"} << false << true << 12.5 << 1 << 0;
    QTest::newRow("2.6 rows gives 3") << "rows" << QStringList{"2.6"} << true << true << 3.0 << 1 << 1;
    QTest::newRow("cols 4 then 40") << "cols" << QStringList{"4", "40"} << true << true << 40.0 << 1 << 2;
    QTest::newRow("cols 0 refused") << "cols" << QStringList{"0"} << true << true << 4.0 << 0 << 0;
    QTest::newRow("rows 0.4 rounds to 0, refused") << "rows" << QStringList{"0.4"} << true << true << 2.0 << 0 << 0;
    QTest::newRow("cols 101 refused") << "cols" << QStringList{"101"} << true << true << 4.0 << 0 << 0;
    QTest::newRow("cols -3 then 7") << "cols" << QStringList{"-3", "7"} << true << true << 7.0 << 1 << 1;
  }
  void setNum() {
    QFETCH(QString, key);
    QFETCH(QStringList, typed);
    QFETCH(bool, integer);
    QFETCH(bool, selected);
    QFETCH(double, expected);
    QFETCH(int, undoSteps);
    QFETCH(int, gridClears);
    EffectScreenState st;
    if (!selected) st.selectScreen(0);
    int cleared = 0;
    const QString gridStep = QStringLiteral("调整形状");
    for (const QString& text : typed) {
      // A step of its own between keystrokes; the edit run goes on across it.
      st.edit(gridStep, [](Scene& scene) { scene.screens[0].gridOffsets.set(QStringLiteral("1,1"), {0.1, 0}); });
      type(st, key, text, integer);
      cleared += st.scene().screens[0].gridOffsets.isEmpty();
      QCOMPARE(st.controller(key), text);  // the field keeps what was typed
    }
    QCOMPARE(field(st.scene().screens[0], key), expected);
    const auto& steps = st.undoStack();
    QCOMPARE(std::count_if(steps.cbegin(), steps.cend(), [&](const auto& step) { return step.name != gridStep; }),
             undoSteps);
    QCOMPARE(cleared, gridClears);
  }

  // The field shows what was typed while its edit run lasts; once another
  // field starts a run, the next sync writes the stored value's format.
  void rotationFieldAfterTheRun() {
    EffectScreenState st;
    type(st, "rotation", "12.5", false);
    st.syncControls();
    QCOMPARE(st.controller("rotation"), "12.5");
    type(st, "x", "300", false);
    st.syncControls();
    QCOMPARE(st.controller("rotation"), "12");
    QCOMPARE(st.scene().screens[0].rotation, 12.5);
    QCOMPARE(st.undoStack().size(), 2);
    st.undo();
    st.undo();
    QCOMPARE(st.scene().screens[0].rotation, 0.0);
  }

  // Selecting another screen ends the edit run: the field shows that
  // screen's value, and typing into it again is an undo step of its own.
  void selectingAnotherScreenEndsTheEditRun() {
    EffectScreenState st;
    st.addScreen();  // selected, 864 × 270
    const int added = st.selectedId();
    type(st, "sh", "220", false);
    st.selectScreen(1);
    QCOMPARE(st.controller("sh"), "340");
    const int steps = st.undoStack().size();
    type(st, "sh", "400", false);
    QCOMPARE(st.undoStack().size(), steps + 1);
    st.undo();
    QCOMPARE(st.scene().screens[0].sh, 340.0);
    QCOMPARE(st.scene().screens[1].sh, 220.0);
    QCOMPARE(st.scene().screens[1].id, added);
  }

  // What a scene file refuses, the field refuses with the reader's bounds and
  // a message; the screen keeps its last good value, so the scene the editor
  // writes always reads back, and leaving the field shows that value again.
  void fieldsRefuseWhatTheFileRefuses_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("refusal");  // empty: taken
    QTest::newRow("width -200") << "sw" << "-200" << "宽 / px 应大于 0，且不超过 100000";
    QTest::newRow("height 0") << "sh" << "0" << "高 / px 应大于 0，且不超过 100000";
    QTest::newRow("width at its limit") << "sw" << "100000" << "";
    QTest::newRow("height a thousandth") << "sh" << "0.001" << "";
    QTest::newRow("annotation size 0") << "annotationSize" << "0" << "标注字号 / px 应大于 0，且不超过 1000";
    QTest::newRow("annotation size -5") << "annotationSize" << "-5" << "标注字号 / px 应大于 0，且不超过 1000";
    QTest::newRow("annotation size 1000") << "annotationSize" << "1000" << "";
    QTest::newRow("x past a million") << "x" << "1000001" << "X / px 应在 -1000000 到 1000000 之间";
    QTest::newRow("rotation") << "rotation" << "-3601" << "旋转 / ° 应在 -3600 到 3600 之间";
    QTest::newRow("speed 601") << "textSpeed" << "601" << "滚动速度 应在 0 到 600 之间";
    QTest::newRow("border 1000.5") << "border" << "1000.5" << "包边 / px 应在 -1000 到 1000 之间";
    QTest::newRow("physical width -1") << "physicalW" << "-1" << "实际宽 / mm 应在 0 到 1000000 之间";
    QTest::newRow("columns 101") << "cols" << "101" << "网格列数 应在 1 到 100 之间";
  }
  void fieldsRefuseWhatTheFileRefuses() {
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(QString, refusal);
    EffectScreenState st;
    const ScreenConfig before = st.scene().screens[0];
    const QString shown = st.controller(key);
    type(st, key, text, key == QLatin1String("cols"));
    const bool taken = refusal.isEmpty();
    QCOMPARE(st.scene().screens[0] != before, taken);
    QCOMPARE(st.undoStack().size(), taken ? 1 : 0);
    QCOMPARE(st.message().value_or(QString()), refusal);
    QCOMPARE(st.messageIsError(), !taken);
    QCOMPARE(st.controller(key), text);  // while typing, the text stays
    const SceneFile read = readSceneFile(writeSceneFile(st.scene(), {}, dir.path()), dir.path());
    QVERIFY2(read.ok(), qPrintable(read.error));
    st.leaveField(key);
    if (!taken) QCOMPARE(st.controller(key), shown);
  }

  // A scene names a picture that is gone: the card says so, and relinking
  // gives the new file to every screen that named the missing one, as one step.
  void missingMediaIsNamedAndRelinked() {
    const QString found = dir.filePath("found.png");
    QImage picture(30, 20, QImage::Format_RGB32);
    picture.fill(Qt::green);
    QVERIFY(picture.save(found));
    EffectScreenState st;
    MediaMap media;  // nothing decoded: what the loader keeps of a missing file
    media.insert(1, MediaResource(1, "image", "clip.png", "/gone/clip.png"));
    media.insert(2, MediaResource(2, "image", "clip.png", "/gone/clip.png"));
    media.insert(3, MediaResource(3, "image", "other.png", "/gone/other.png"));
    Scene scene;
    scene.screens.clear();
    for (const int mediaId : {1, 1, 2, 3}) {
      ScreenConfig s = ScreenConfig::create(static_cast<int>(scene.screens.size()) + 1);
      s.contentType = "image";
      s.mediaId = mediaId;
      scene.screens << s;
    }
    st.replaceScene(scene, media);
    st.selectScreen(1);
    QCOMPARE(st.mediaHint(), "文件缺失：clip.png");
    QCOMPARE(st.missingMediaName(), "clip.png");

    dialogs->answer = dir.filePath("nothing here.png");  // cannot be read: nothing changes, and it says why
    waitForTask(st.relinkMedia());
    QVERIFY(st.undoStack().isEmpty());
    QVERIFY(st.messageIsError());

    dialogs->answer = found;
    waitForTask(st.relinkMedia());
    QCOMPARE(dialogs->opened.last().caption, "图片");
    const std::optional<int> id = st.scene().screens[0].mediaId;
    QVERIFY(id && *id > 3);
    QCOMPARE(st.scene().screens[1].mediaId, id);
    QCOMPARE(st.scene().screens[2].mediaId, id);
    QCOMPARE(st.scene().screens[3].mediaId, std::optional<int>(3));
    QCOMPARE(st.mediaHint(), "found.png");
    QVERIFY(st.missingMediaName().isEmpty());
    QCOMPARE(st.undoStack().size(), 1);
    QCOMPARE(st.undoName(), "重新定位素材");
    st.undo();
    QCOMPARE(st.mediaHint(), "文件缺失：clip.png");
  }

  void fontStep_data() {
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("delta");
    QTest::addColumn<bool>("exporting");
    QTest::addColumn<double>("expected");
    QTest::addColumn<int>("undoSteps");
    QTest::newRow("199 + 2 gives 200") << 199.0 << 2.0 << false << 200.0 << 1;
    QTest::newRow("200 + 2 stays, still a step") << 200.0 << 2.0 << false << 200.0 << 1;
    QTest::newRow("2 - 2 gives 1") << 2.0 << -2.0 << false << 1.0 << 1;
    QTest::newRow("28 - 2 gives 26") << 28.0 << -2.0 << false << 26.0 << 1;
    QTest::newRow("refused while exporting") << 28.0 << 2.0 << true << 28.0 << 0;
  }
  void fontStep() {
    QFETCH(double, start);
    QFETCH(double, delta);
    QFETCH(bool, exporting);
    QFETCH(double, expected);
    QFETCH(int, undoSteps);
    EffectScreenState st;
    Scene scene;
    scene.screens[0].fontSizePercent = start;
    st.replaceScene(scene);
    std::optional<QCoro::Task<>> running;
    if (exporting) running = startExport(st);
    st.fontStep(delta);
    QCOMPARE(st.scene().screens[0].fontSizePercent, expected);
    QCOMPARE(st.undoStack().size(), undoSteps);
    st.selectScreen(0);
    st.fontStep(delta);
    QCOMPARE(st.undoStack().size(), undoSteps);
    if (running) finishExport(st, std::move(*running));
  }

  // A type button drops a media id of the other kind; switching back does
  // not bring it back, undo does.
  void contentTypeDropsMediaOfTheOtherKind() {
    EffectScreenState st;
    MediaMap media;
    media.insert(1, MediaResource(1, "image", "p.png", "/p.png"));
    media[1].image = QImage(2, 2, QImage::Format_RGB32);
    media.insert(2, MediaResource(2, "video", "v.mp4", "/v.mp4"));
    Scene scene;
    scene.screens[0].contentType = "image";
    scene.screens[0].mediaId = 1;
    st.replaceScene(scene, media);
    QCOMPARE(st.mediaHint(), "p.png");
    st.setContentType("image");
    QCOMPARE(st.scene().screens[0].mediaId, std::optional<int>(1));
    st.setContentType("video");
    QVERIFY(!st.scene().screens[0].mediaId);
    QCOMPARE(st.mediaHint(), "尚未上传");
    st.setContentType("image");
    QVERIFY(!st.scene().screens[0].mediaId);
    QCOMPARE(st.undoStack().size(), 3);
    st.undo();
    st.undo();
    QCOMPARE(st.scene().screens[0].mediaId, std::optional<int>(1));
    // Text and bars keep nothing of a picture either.
    st.setContentType("text");
    QVERIFY(!st.scene().screens[0].mediaId);
    // An id that refers to no loaded resource stays.
    st.editSelected("更换内容", [](ScreenConfig& s) { s.mediaId = 7; });
    st.setContentType("video");
    QCOMPARE(st.scene().screens[0].mediaId, std::optional<int>(7));
  }

  void pickMedia() {
    const QString photo = dir.filePath("shop front.png");
    QImage image(30, 20, QImage::Format_RGB32);
    image.fill(Qt::red);
    QVERIFY(image.save(photo));

    EffectScreenState st;
    // Text screens pick nothing; no dialog opens.
    waitForTask(st.pickMedia());
    QVERIFY(dialogs->opened.isEmpty());

    st.setContentType("video");
    const int steps = st.undoStack().size();
    waitForTask(st.pickMedia());  // cancelled
    QCOMPARE(dialogs->opened.size(), 1);
    QCOMPARE(dialogs->opened[0].caption, "视频");
    QCOMPARE(st.undoStack().size(), steps);

    st.setContentType("image");
    dialogs->answer = dir.filePath("missing.png");
    waitForTask(st.pickMedia());
    QCOMPARE(dialogs->opened.last().caption, "图片");
    QVERIFY(!st.scene().screens[0].mediaId);
    QCOMPARE(st.undoStack().size(), steps + 1);  // only the type switch
    QCOMPARE(st.loadingCount(), 0);

    dialogs->answer = photo;
    waitForTask(st.pickMedia());
    QCOMPARE(st.scene().screens[0].mediaId, std::optional<int>(2));
    QCOMPARE(st.mediaHint(), "shop front.png");
    QCOMPARE(st.undoStack().size(), steps + 2);
    QCOMPARE(st.undoName(), "更换内容");

    // The screen is deleted while its picture loads: nothing can show the
    // picture, so it is let go. (Big enough that decoding takes a while.)
    const QString big = dir.filePath("big.png");
    QImage noise(1600, 1200, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y)
      for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, qRgb(x * 7 % 251, y * 13 % 241, (x ^ y) % 239));
    QVERIFY(noise.save(big));
    QCoro::Task<> loading = st.loadScreenMedia(big);
    QCOMPARE(st.loadingCount(), 1);
    st.deleteScreen();
    waitForTask(std::move(loading));
    QVERIFY(!st.resources().contains(3));
    QVERIFY(st.scene().screens.isEmpty());
    QCOMPARE(st.loadingCount(), 0);
  }

  void clearingAnnotationsIsUndoable() {
    EffectScreenState st;
    st.clearAnnotations();  // none there: still a step
    QCOMPARE(st.undoStack().size(), 1);
    SceneAnnotation a;
    a.end = {100, 0};
    st.edit("添加标注", [&a](Scene& scene) { scene.annotations << a << a; });
    st.clearAnnotations();
    QVERIFY(st.scene().annotations.isEmpty());
    st.undo();
    QCOMPARE(st.scene().annotations.size(), 2);
  }
};

QTEST_MAIN(TestEffectPageProps)
#include "test_effect_page_props.moc"
