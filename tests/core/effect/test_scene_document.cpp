/*
 * Drives SceneDocument, which sits on an EffectScreenState and saves, opens and tracks its scene
 * as a .kvscene file. A typical test edits the state, lets the document write a file, then opens
 * that file, often through a second state and document, and compares scenes, messages and the
 * modified flag. Loading, saving and opening are coroutines, so the tests pass them to waitForTask
 * before looking at the result. The fake file dialog and the two temporary folders belong to the
 * test object and outlive a single test, while states and documents are made afresh.
 */
#include "core/effect/scene_document.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <QtTest>

#include "core/effect/effect_page_state.h"
#include "core/effect/render.h"
#include "core/effect/scene_loader.h"
#include "core/services/ffmpeg_runner.h"
#include "support/fake_dialogs.h"
#include "core/task_wait.h"

using namespace korvane;

namespace {

// The question about unsaved changes, answered by the test.
struct FakeQuestion {
  // Cancel by default, so a test that expects the document to go on has to choose its answer
  // itself.
  SceneDocument::Answer answer = SceneDocument::Answer::Cancel;
  // One name per question, in order; its size tells how often the document asked.
  QStringList asked;
  // The returned function holds a pointer to this object, so the object must outlive each call.
  // The answer is read at the time of the call and may still be changed after the function is
  // installed.
  SceneDocument::AskUnsaved function() {
    return [this](QString name) -> QCoro::Task<SceneDocument::Answer> {
      asked << name;
      co_return answer;
    };
  }
};

// Creates the folder first, because QImage does not create it when saving. A failing QVERIFY marks
// the test as failed but leaves only this helper, so the calling test runs on.
void writePicture(const QString& path, Qt::GlobalColor colour) {
  QDir().mkpath(QFileInfo(path).path());
  QImage image(40, 20, QImage::Format_RGB32);
  image.fill(colour);
  QVERIFY(image.save(path));
}

// A file that cannot be opened gives the same empty result as an empty file.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Media ids belong to one editor, so the same picture may carry another number after opening. The
// parameter is taken by value and the ids are cleared in it before scenes are compared.
Scene withoutIds(Scene scene) {
  scene.backgroundId.reset();
  for (ScreenConfig& s : scene.screens) s.mediaId.reset();
  return scene;
}

// No message becomes an empty string, which lets a comparison with the expected text fail normally
// instead of reading an empty optional.
QString message(const EffectScreenState& s) { return s.message().value_or(QString()); }

}  // namespace

// QtTest runs the slots on one object, so files written by one test are still there for the next.
// Tests that move or delete something in the shared folder put it back at their end.
class TestSceneDocument : public QObject {
  Q_OBJECT
  std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
  QTemporaryDir dir;
  QTemporaryDir elsewhere;  // media outside the scene's folder

  // A scene with a background, two screens showing pictures (one beside the
  // scene file, one elsewhere) and an annotation, built through the editor.
  void buildScene(EffectScreenState& s) {
    // The pictures have to be on disk before the loads below, which read them from these paths.
    writePicture(dir.filePath("site/photos/bg.png"), Qt::darkCyan);
    writePicture(dir.filePath("site/media/a.png"), Qt::yellow);
    writePicture(elsewhere.filePath("b.png"), Qt::magenta);
    waitForTask(s.loadBackground(dir.filePath("site/photos/bg.png")));
    s.setBackgroundFit(QStringLiteral("stretch"));
    s.setBackgroundBrightness(0.8);
    // A new state already has a selected screen, so the first edit and the first picture need no
    // addScreen. The odd numbers make a field lost on saving show up as a difference.
    s.editSelected(QStringLiteral("调整形状"), [](ScreenConfig& c) {
      c.contentType = QStringLiteral("image");
      c.shape = QStringLiteral("curve");
      c.corners[1] = QPointF(0.05, -0.1);
      c.gridOffsets.set(QStringLiteral("1,1"), QPointF(0.02, 0.03));
      c.shadow = false;
    });
    waitForTask(s.loadScreenMedia(dir.filePath("site/media/a.png")));
    // The new screen becomes the selected one, so the next edit and the next picture go to it:
    // b.png ends up on screens[1], a.png stays on screens[0].
    s.addScreen();
    s.editSelected(QStringLiteral("调整形状"), [](ScreenConfig& c) {
      c.contentType = QStringLiteral("image");
      c.rotation = 7.5;
      // The quotes in the name have to be escaped in the JSON and come back unchanged.
      c.name = QStringLiteral("右侧 \"屏\"");
    });
    waitForTask(s.loadScreenMedia(elsewhere.filePath("b.png")));
    s.edit(QStringLiteral("添加标注"), [](Scene& scene) {
      scene.annotations.append({QPointF(10, 20), QPointF(400, 20), QStringLiteral("4000 mm"), 0xFF00FF00, 18});
    });
  }

 private slots:
  // QtTest calls this before each test and each data row, so a path chosen in the fake dialog by
  // one test cannot answer the next one.
  void init() {
    dialogs->answer.reset();
    dialogs->forget();
    plugins::setFileDialogs(dialogs);
  }

  void roundTripThroughTheFile() {
    EffectScreenState s;
    SceneDocument doc(s);
    buildScene(s);
    QVERIFY(doc.modified());
    // A document without a path has a placeholder title, and the trailing star marks unsaved
    // changes; after the save both are gone.
    QCOMPARE(doc.titleText(), QStringLiteral("未命名场景 *"));

    dialogs->answer = dir.filePath("site/lobby");  // typed without extension
    QVERIFY(waitForTask(doc.save()));
    const QString file = dir.filePath("site/lobby.kvscene");
    QCOMPARE(doc.path(), file);
    QVERIFY(!doc.modified());
    QCOMPARE(doc.titleText(), QStringLiteral("lobby.kvscene"));
    QCOMPARE(message(s), QStringLiteral("场景已保存：") + file);
    const QByteArray json = readAll(file);
    // Media under the scene file's folder is written relative to it: site/photos/bg.png beside
    // site/lobby.kvscene becomes photos/bg.png. The picture in the other folder keeps its absolute
    // path.
    QVERIFY(json.contains("\"background\": \"photos/bg.png\""));
    QVERIFY(json.contains("\"media\": \"media/a.png\""));
    QVERIFY(json.contains(("\"media\": \"" + elsewhere.filePath("b.png") + "\"").toUtf8()));

    // The folder moves with its media; the picture outside it stays where it is.
    QTemporaryDir moved;
    QVERIFY(QDir().rename(dir.filePath("site"), moved.filePath("site")));
    // This editor uses up its ids below 50 before opening. The opened media must then get ids from
    // 50 on, which shows that they come from this editor and not from the one that saved.
    EffectScreenState t;
    while (t.nextResourceId() < 50) t.allocateMediaId();  // ids already in use in this editor
    SceneDocument other(t);
    QVERIFY(waitForTask(other.openPath(moved.filePath("site/lobby.kvscene"))));
    QVERIFY(withoutIds(t.scene()) == withoutIds(s.scene()));
    QCOMPARE(t.selectedId(), t.scene().screens.last().id);
    // Opening is no undoable step: the history starts empty and the last screen is selected.
    QVERIFY(t.undoStack().isEmpty());
    QVERIFY(!other.modified());
    // openPath finishes only after its pictures have loaded, so none is pending here.
    QCOMPARE(t.loadingCount(), 0);
    // Turns the ids in the scene back into file paths, so the check covers which picture each
    // screen shows and not just that it has one.
    const SceneMedia media = sceneMedia(t.scene(), t.resources());
    QCOMPARE(media.background, moved.filePath("site/photos/bg.png"));
    QCOMPARE(media.screens.value(t.scene().screens[0].id), moved.filePath("site/media/a.png"));
    QCOMPARE(media.screens.value(t.scene().screens[1].id), elsewhere.filePath("b.png"));
    QVERIFY(*t.scene().backgroundId >= 50);
    QCOMPARE(message(t), QStringLiteral("已打开场景：lobby.kvscene"));
    // Moves the folder back before the temporary folder deletes itself with all it holds.
    QVERIFY(QDir().rename(moved.filePath("site"), dir.filePath("site")));
  }

  // What the editor saves, the command line renders to the same pixels as the editor's PNG export.
  void commandLineRendersTheSavedScene() {
    EffectScreenState s;
    SceneDocument doc(s);
    buildScene(s);
    const QString file = dir.filePath("site/cli.kvscene");
    QVERIFY(doc.saveTo(file));
    const Scene scene = s.scene();
    const MediaMap resources = s.resources();
    waitForTask(ensureTextAreas(scene));
    // result() blocks until the worker is done, so the locals captured by reference stay alive for
    // the whole render.
    const QByteArray editorPng =
        QtConcurrent::run([&] { return scenePngBytes(scene, resources, 0, 0); }).result();
    QProcess cli;
    // KORVANE_CLI is a string literal supplied by the build, the program to start. It gets the
    // saved file and nothing of the editor's state.
    cli.start(QStringLiteral(KORVANE_CLI), {QStringLiteral("render"), file, QStringLiteral("--png"), dir.filePath("cli.png")});
    QVERIFY(cli.waitForFinished(60000));
    QVERIFY2(cli.exitCode() == 0, cli.readAllStandardError().constData());
    const QImage fromCli(dir.filePath("cli.png"));
    const QImage fromEditor = QImage::fromData(editorPng);
    QCOMPARE(fromCli.size(), fromEditor.size());
    // Decoded pixels are compared, not PNG bytes, which may differ for the same picture. Both go
    // to one format first because QImage treats images of different formats as unequal.
    QVERIFY(fromCli.convertToFormat(QImage::Format_RGB32) == fromEditor.convertToFormat(QImage::Format_RGB32));
  }

  void missingPictureStillOpens() {
    EffectScreenState s;
    SceneDocument doc(s);
    buildScene(s);
    const QString file = dir.filePath("site/missing.kvscene");
    QVERIFY(doc.saveTo(file));
    // Deleted after saving, so the file still names a picture that is gone.
    QVERIFY(QFile::remove(dir.filePath("site/media/a.png")));
    EffectScreenState t;
    SceneDocument other(t);
    // Opening succeeds although the message is an error: both screens are kept, and the message
    // names the missing file without its folder.
    QVERIFY(waitForTask(other.openPath(file)));
    QVERIFY(t.messageIsError());
    QCOMPARE(message(t), QStringLiteral("场景已打开，以下素材缺失或无法读取，以底色显示：a.png"));
    QCOMPARE(t.scene().screens.size(), 2);
    // Saving again keeps the path of the missing picture.
    QVERIFY(other.saveTo(file));
    QVERIFY(readAll(file).contains("\"media\": \"media/a.png\""));
    writePicture(dir.filePath("site/media/a.png"), Qt::yellow);
  }

  // jsonPath is the place the message must name. It stays empty for broken JSON, where there is no
  // field to point at.
  void refusedFileLeavesTheSceneAlone_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("jsonPath");
    QTest::newRow("bad JSON") << QByteArray("{\"screens\": [") << QString();
    QTest::newRow("wrong type") << QByteArray(R"({"screens": [{"name": 3}]})") << "screens[0].name";
    QTest::newRow("out of range") << QByteArray(R"({"canvasW": 99999})") << "canvasW";
  }
  void refusedFileLeavesTheSceneAlone() {
    QFETCH(QByteArray, content);
    QFETCH(QString, jsonPath);
    const QString file = dir.filePath("bad.kvscene");
    QFile f(file);
    // All rows write to the same name, so the content of the row before has to be cut off.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
    f.close();
    EffectScreenState s;
    SceneDocument doc(s);
    FakeQuestion question;
    question.answer = SceneDocument::Answer::Discard;
    doc.askUnsaved = question.function();
    // Makes the document modified so that the question is asked. Discard lets the opening go on to
    // the file, which is where it must fail.
    s.addScreen();
    const Scene before = s.scene().copy();
    const int undoSteps = s.undoStack().size();
    QVERIFY(!waitForTask(doc.openPath(file)));
    QCOMPARE(question.asked.size(), 1);
    // Agreeing to discard must not cost the user the scene when the new file turns out unreadable:
    // scene, history, modified flag and path all stay as they were.
    QVERIFY(s.scene() == before);
    QCOMPARE(s.undoStack().size(), undoSteps);
    QVERIFY(doc.modified());
    QVERIFY(doc.path().isEmpty());
    QVERIFY(s.messageIsError());
    QVERIFY2(message(s).startsWith(QStringLiteral("无法打开场景：")), qPrintable(message(s)));
    if (!jsonPath.isEmpty()) QVERIFY2(message(s).contains(jsonPath), qPrintable(message(s)));
  }

  void failedWriteKeepsTheOldFile() {
    // The temporary name does not fit the file system: the save fails for every user.
    const QString file = dir.filePath(QString(245, QLatin1Char('s')) + ".kvscene");
    {
      // The inner block closes the file through its destructor, so its bytes are on disk before
      // the document tries to replace it.
      QFile old(file);
      QVERIFY(old.open(QIODevice::WriteOnly));
      old.write("{\"canvasW\": 1280}\n");
    }
    EffectScreenState s;
    SceneDocument doc(s);
    s.addScreen();
    QVERIFY(!doc.saveTo(file));
    QVERIFY2(message(s).startsWith(QStringLiteral("保存失败：")), qPrintable(message(s)));
    QVERIFY(s.messageIsError());
    QCOMPARE(readAll(file), QByteArray("{\"canvasW\": 1280}\n"));
    // A failed save changes nothing in the document: the changes still count as unsaved and the
    // path is not taken over.
    QVERIFY(doc.modified());
    QVERIFY(doc.path().isEmpty());
  }

  void unsavedFlag() {
    EffectScreenState s;
    SceneDocument doc(s);
    QSignalSpy changes(&doc, &SceneDocument::changed);
    QVERIFY(!doc.modified());
    // View options are not scene changes.
    s.setZoom(QStringLiteral("150"));
    s.setShowGrid(true);
    s.togglePlaying();
    QVERIFY(!doc.modified());
    s.setBackgroundZoom(1.5);
    QVERIFY(doc.modified());
    QVERIFY(!changes.isEmpty());
    QVERIFY(doc.saveTo(dir.filePath("flag.kvscene")));
    QVERIFY(!doc.modified());
    s.undo();  // undoing past the save is a change again
    QVERIFY(doc.modified());
    // Without a way to ask, unsaved changes are never dropped.
    QVERIFY(!waitForTask(doc.openPath(dir.filePath("flag.kvscene"))));
    FakeQuestion question;
    // With a question installed and answered by Discard the same call succeeds, and the scene just
    // opened counts as saved.
    question.answer = SceneDocument::Answer::Discard;
    doc.askUnsaved = question.function();
    QVERIFY(waitForTask(doc.openPath(dir.filePath("flag.kvscene"))));
    QVERIFY(!doc.modified());
  }

  // The saved scene is a point in the history: selecting is no edit, and
  // undo or redo back to that point is unmodified again.
  void savedPointInTheHistory() {
    EffectScreenState s;
    SceneDocument doc(s);
    // One undo step before the save, so the history reaches back beyond the saved point as well as
    // forward from it.
    s.addScreen();
    QVERIFY(doc.saveTo(dir.filePath("point.kvscene")));
    QSignalSpy changes(&doc, &SceneDocument::changed);
    const QPointF onFirst(450, 380);  // inside screen 1 only
    // Press and release without a move is a click: it changes the selection and leaves the scene
    // as saved.
    s.pointerDown(onFirst, 1);
    s.pointerUp();
    QCOMPARE(s.selectedId(), 1);
    s.selectScreen(2);
    QVERIFY(!doc.modified());

    s.setBackgroundZoom(1.5);
    QVERIFY(doc.modified());
    s.undo();
    QVERIFY(!doc.modified());
    s.redo();
    QVERIFY(doc.modified());
    // The zoom was step 2 and the save was made at step 1. Two undos lead through 1 to 0, which
    // differs from the file, and one redo returns to 1.
    s.undo();
    s.undo();  // before the saved point
    QVERIFY(doc.modified());
    s.redo();
    QVERIFY(!doc.modified());

    s.pointerDown(onFirst, 1);  // a drag is an edit, undone it is not
    s.pointerMove(onFirst + QPointF(30, 0));
    s.pointerUp();
    QVERIFY(doc.modified());
    s.undo();
    QVERIFY(!doc.modified());

    // Saved within an edit run: the run's next keystroke is a change again,
    // and the title hears of it.
    s.setNum(QStringLiteral("x"), QStringLiteral("1"));
    QVERIFY(doc.saveTo(dir.filePath("point.kvscene")));
    // Drops the signals so far, so the check below can only be met by one from the second
    // keystroke.
    changes.clear();
    s.setNum(QStringLiteral("x"), QStringLiteral("12"));
    QVERIFY(doc.modified());
    QVERIFY(!changes.isEmpty());
  }

  // goesOn is what confirmDiscard returns, and saved tells whether the file on disk has changed.
  void questionOnlyWithUnsavedChanges_data() {
    QTest::addColumn<bool>("edited");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("goesOn");
    QTest::addColumn<bool>("saved");
    // The prepared answer is Cancel, so a question asked by mistake would turn the result to
    // false.
    QTest::newRow("nothing unsaved") << false << int(SceneDocument::Answer::Cancel) << true << false;
    QTest::newRow("cancel") << true << int(SceneDocument::Answer::Cancel) << false << false;
    QTest::newRow("don't save") << true << int(SceneDocument::Answer::Discard) << true << false;
    QTest::newRow("save") << true << int(SceneDocument::Answer::Save) << true << true;
  }
  void questionOnlyWithUnsavedChanges() {
    QFETCH(bool, edited);
    QFETCH(int, answer);
    QFETCH(bool, goesOn);
    QFETCH(bool, saved);
    EffectScreenState s;
    SceneDocument doc(s);
    const QString file = dir.filePath("question.kvscene");
    // Saving first gives the document a path. The question can then show the file's name, and the
    // Save answer has a file to write to.
    QVERIFY(doc.saveTo(file));
    const QByteArray before = readAll(file);
    FakeQuestion question;
    question.answer = SceneDocument::Answer(answer);
    doc.askUnsaved = question.function();
    if (edited) s.addScreen();
    QCOMPARE(waitForTask(doc.confirmDiscard()), goesOn);
    QCOMPARE(question.asked, edited ? QStringList{QStringLiteral("question.kvscene")} : QStringList());
    QCOMPARE(readAll(file) != before, saved);
    // Discard permits the caller to go on but does not reset the flag; the document stays modified
    // until something is saved or opened.
    QCOMPARE(doc.modified(), edited && !saved);
  }

  void dropOnScreenOrBackground() {
    writePicture(dir.filePath("drop/p.png"), Qt::green);
    EffectScreenState s;
    SceneDocument doc(s);
    s.addScreen();  // id 2, centred, on top of screen 1
    const ScreenConfig first = s.scene().screens[0];
    const int steps = s.undoStack().size();

    // On screen 1 where screen 2 does not cover it.
    waitForTask(doc.dropFile(dir.filePath("drop/p.png"), surfacePoint(first, 0.02, 0.05)));
    // Content type and media change together in a single undo step, and the screen hit becomes the
    // selected one.
    QCOMPARE(s.undoStack().size(), steps + 1);
    QCOMPARE(s.scene().screens[0].contentType, QStringLiteral("image"));
    QVERIFY(s.scene().screens[0].mediaId);
    QCOMPARE(s.selectedId(), 1);
    QVERIFY(!s.scene().screens[1].mediaId);
    QVERIFY(!s.scene().backgroundId);

    // Elsewhere on the canvas: the background.
    waitForTask(doc.dropFile(dir.filePath("drop/p.png"), QPointF(5, 5)));
    QVERIFY(s.scene().backgroundId);
    QCOMPARE(s.undoStack().size(), steps + 2);

    // Refused: a video as background, an unknown type, media outside the canvas.
    const Scene before = s.scene().copy();
    // Neither clip.mp4 nor notes.txt is created by this test, so the refusal does not depend on
    // what such a file contains.
    waitForTask(doc.dropFile(dir.filePath("drop/clip.mp4"), QPointF(5, 5)));
    QCOMPARE(message(s), QStringLiteral("视频只能拖到屏体上作为内容"));
    waitForTask(doc.dropFile(dir.filePath("drop/notes.txt"), QPointF(5, 5)));
    QCOMPARE(message(s), QStringLiteral("不支持的文件：notes.txt"));
    waitForTask(doc.dropFile(dir.filePath("drop/p.png"), std::nullopt));
    QVERIFY(message(s).startsWith(QStringLiteral("请把图片或视频拖到画布上")));
    QVERIFY(s.scene() == before);
    QCOMPARE(s.undoStack().size(), steps + 2);

    // A scene file opens, after the question.
    EffectScreenState other;
    SceneDocument otherDoc(other);
    other.setBackgroundColor(0xFF112233);
    QVERIFY(otherDoc.saveTo(dir.filePath("drop/scene.kvscene")));
    FakeQuestion question;
    question.answer = SceneDocument::Answer::Discard;
    doc.askUnsaved = question.function();
    // A scene file needs no position on the canvas, unlike the picture refused just above for the
    // same nullopt.
    waitForTask(doc.dropFile(dir.filePath("drop/scene.kvscene"), std::nullopt));
    QCOMPARE(question.asked.size(), 1);
    QCOMPARE(s.scene().backgroundColor, Color(0xFF112233));
    QCOMPARE(doc.path(), dir.filePath("drop/scene.kvscene"));
  }

  // Undo after a picture was dropped on a screen gives the screen back as it
  // was; the drop's change must not reach the undo snapshot too.
  void undoAfterDroppingAPicture() {
    writePicture(dir.filePath("drop/undo.png"), Qt::green);
    EffectScreenState s;
    SceneDocument doc(s);
    // Copied before the drop, so the whole record can be compared after the undo and not just the
    // two fields checked by name.
    const ScreenConfig before = s.scene().screens[0];
    waitForTask(doc.dropFile(dir.filePath("drop/undo.png"), surfacePoint(before, 0.5, 0.5)));
    QCOMPARE(s.scene().screens[0].contentType, QStringLiteral("image"));
    const std::optional<int> dropped = s.scene().screens[0].mediaId;
    QVERIFY(dropped);
    s.undo();
    QCOMPARE(s.scene().screens[0].contentType, QStringLiteral("text"));
    QCOMPARE(s.scene().screens[0].mediaId, std::nullopt);
    QVERIFY(s.scene().screens[0] == before);
    s.redo();
    QCOMPARE(s.scene().screens[0].contentType, QStringLiteral("image"));
    // Redo brings back the same id as the drop gave, not a newly allocated one.
    QCOMPARE(s.scene().screens[0].mediaId, dropped);
  }

  // A background picked while a scene opens gets an id of its own: neither
  // picture replaces the other, whichever finishes loading first.
  void pictureLoadedWhileASceneOpensKeepsItsOwnId() {
    writePicture(dir.filePath("race/screen.png"), Qt::yellow);
    writePicture(dir.filePath("race/bg.png"), Qt::blue);
    const QString file = dir.filePath("race/scene.kvscene");
    {
      // The file is made by an editor of its own, gone before the race starts, so only ids of the
      // second editor matter.
      EffectScreenState maker;
      SceneDocument makerDoc(maker);
      maker.setContentType(QStringLiteral("image"));
      waitForTask(maker.loadScreenMedia(dir.filePath("race/screen.png")));
      QVERIFY(makerDoc.saveTo(file));
    }
    EffectScreenState s;
    SceneDocument doc(s);
    // A QCoro task starts running when it is called. Both loads are therefore under way before the
    // first wait, and the order of the waits does not fix which one finishes first.
    QCoro::Task<bool> opening = doc.openPath(file);
    QCoro::Task<> picking = s.loadBackground(dir.filePath("race/bg.png"));
    QVERIFY(waitForTask(std::move(opening)));
    waitForTask(std::move(picking));
    const std::optional<int> shown = s.scene().screens[0].mediaId;
    QVERIFY(shown);
    // The id on the screen must lead to the picture named in the file; a shared id would show
    // bg.png here.
    QCOMPARE(s.resources().value(*shown).path, dir.filePath("race/screen.png"));
    // The background shows when it finished after the open; finished before,
    // the opened scene replaced it and its picture was let go with it.
    QStringList loaded;
    for (const MediaResource& r : s.resources()) loaded << r.path;
    if (const std::optional<int> background = s.scene().backgroundId) {
      QVERIFY(*background != *shown);
      QCOMPARE(s.resources().value(*background).path, dir.filePath("race/bg.png"));
    } else {
      QVERIFY2(!loaded.contains(dir.filePath("race/bg.png")), qPrintable(loaded.join(", ")));
    }
  }

  // While an export runs another scene does not open: a message says why and
  // nothing changes. Once it is over, the scene opens.
  void openingWaitsForTheExport_data() {
    QTest::addColumn<bool>("video");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("video export") << true << QStringLiteral("视频导出中，请稍后再打开场景。");
    QTest::newRow("PNG export") << false << QStringLiteral("图片导出中，请稍后再打开场景。");
  }
  void openingWaitsForTheExport() {
    QFETCH(bool, video);
    QFETCH(QString, refusal);
    // The real ffmpeg runner is installed for the video row; the PNG row gets it too and goes
    // through the same steps.
    plugins::setFfmpegRunner(std::make_shared<ProcessFfmpegRunner>());
    const QString file = dir.filePath("busy.kvscene");
    {
      EffectScreenState other;
      SceneDocument otherDoc(other);
      other.setBackgroundColor(0xFF445566);
      QVERIFY(otherDoc.saveTo(file));
    }
    EffectScreenState s;
    SceneDocument doc(s);
    const Scene before = s.scene();
    QCoro::Task<> exporting = video ? s.exportVideo() : s.exportPng();
    // Checked directly after the call: the export has to be marked as running before control
    // returns, or the opening below would not be refused.
    QVERIFY(video ? s.exporting() : s.exportingPng());
    QVERIFY(!waitForTask(doc.openPath(file)));
    QCOMPARE(message(s), refusal);
    QVERIFY(s.scene() == before);
    QVERIFY(doc.path().isEmpty());
    if (video) s.cancelExport();
    // Cancelling alone does not end the task. It is awaited here, so the second attempt meets an
    // editor that is no longer busy.
    waitForTask(std::move(exporting));
    QVERIFY(waitForTask(doc.openPath(file)));
    QCOMPARE(s.scene().backgroundColor, Color(0xFF445566));
  }
};

// Gives the tests an application object and runs the slots. The .moc file follows because the
// class with Q_OBJECT is declared in this source file.
QTEST_MAIN(TestSceneDocument)
#include "test_scene_document.moc"
