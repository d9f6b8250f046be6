// What the effect editor keeps between sessions: recent scenes, export
// settings, and the autosave offered back after a crash.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "core/effect/editor_session.h"
#include "core/effect/effect_page_state.h"
#include "core/effect/scene_document.h"
#include "core/effect/scene_file.h"
#include "core/task_wait.h"

using namespace korvane;

namespace {

// The copy a session that crashed left behind: one screen named "崩溃前".
void leaveCopy(const QString& folder) {
  // The folder has to exist before the scene is saved, since no autosave object has run here yet
  // to make it.
  QDir().mkpath(folder);
  Scene scene;
  scene.screens[0].name = QStringLiteral("崩溃前");
  // saveSceneFile() returns the error text, so empty means success. The file name has to be the
  // one SceneAutosave looks for, and a failing QVERIFY leaves only this helper, not the test that
  // called it.
  QVERIFY(saveSceneFile(folder + "/unsaved-scene.kvscene", scene, {}).isEmpty());
}

}  // namespace

// Each test works in a temporary folder of its own, and a later session is played by building new
// objects on the same files. State, document and autosave are created in that order because each
// refers to the ones before; destruction runs backwards, so the autosave can still read the scene
// as it goes.
class TestEditorSession : public QObject {
  Q_OBJECT
 private slots:
  void recentScenesKeepEightNewestFirst();
  void exportSettingsComeBack_data();
  void exportSettingsComeBack();
  void autosaveWritesOnlyUnsavedChanges();
  void copyAtTheEndOfASession_data();
  void copyAtTheEndOfASession();
  void copyOfACrashIsOfferedBack_data();
  void copyOfACrashIsOfferedBack();
  void secondProgramLeavesTheFolderAlone();
};

void TestEditorSession::recentScenesKeepEightNewestFirst() {
  QTemporaryDir dir;
  const QString ini = dir.filePath("settings.ini");
  RecentScenes recent(ini);
  QVERIFY(recent.paths().isEmpty());
  // Ten are added and eight kept, which drops numbers 1 and 2. None of these files exists, so the
  // list doesn't depend on the scenes being there.
  for (int i = 1; i <= 10; ++i) recent.add(dir.filePath(QStringLiteral("场景%1.kvscene").arg(i)));
  QStringList paths = recent.paths();
  QCOMPARE(paths.size(), 8);
  QCOMPARE(paths.first(), dir.filePath("场景10.kvscene"));
  QCOMPARE(paths.last(), dir.filePath("场景3.kvscene"));
  // Opening one again moves it up rather than listing it twice.
  recent.add(dir.filePath("场景5.kvscene"));
  // A second object on the same settings file sees the new order, which shows that add() stored it
  // and didn't just change the first object.
  paths = RecentScenes(ini).paths();
  QCOMPARE(paths.size(), 8);
  QCOMPARE(paths.first(), dir.filePath("场景5.kvscene"));
  QCOMPARE(paths.count(dir.filePath("场景5.kvscene")), 1);
  recent.remove(dir.filePath("场景5.kvscene"));
  QCOMPARE(recent.paths().size(), 7);
  QVERIFY(!recent.paths().contains(dir.filePath("场景5.kvscene")));
}

void TestEditorSession::exportSettingsComeBack_data() {
  QTest::addColumn<QString>("resolution");
  QTest::addColumn<QString>("seconds");
  QTest::addColumn<QString>("format");
  QTest::addColumn<QStringList>("expected");
  QTest::newRow("all three") << "scene" << "30" << "webm" << QStringList{"scene", "30", "webm"};
  // None of the three values is on offer, so each setting ends at its default: 1920, 15 and mp4.
  QTest::newRow("values never offered keep the defaults") << "9999" << "7" << "avi"
                                                           << QStringList{"1920", "15", "mp4"};
}

void TestEditorSession::exportSettingsComeBack() {
  QFETCH(QString, resolution);
  QFETCH(QString, seconds);
  QFETCH(QString, format);
  QFETCH(QStringList, expected);
  QTemporaryDir dir;
  const QString ini = dir.filePath("settings.ini");
  {
    // The first state is gone before the next one is made, so the values can only come back
    // through the settings file.
    EffectScreenState first;
    first.setExportResolution(resolution);
    first.setVideoSeconds(seconds);
    first.setVideoFormat(format);
    rememberExportSettings(ini, first);
  }
  EffectScreenState next;
  restoreExportSettings(ini, next);
  QCOMPARE((QStringList{next.exportResolution(), next.videoSeconds(), next.videoFormat()}), expected);
}

void TestEditorSession::autosaveWritesOnlyUnsavedChanges() {
  QTemporaryDir dir;
  EffectScreenState st;
  SceneDocument doc(st);
  SceneAutosave autosave(st, doc, dir.filePath("autosave"));
  QVERIFY(autosave.active());
  QVERIFY(autosave.timerRunning());
  // 120000 ms are two minutes, which bounds how much work a crash can cost between two rounds.
  QCOMPARE(autosave.intervalMs(), 120000);
  QVERIFY(!autosave.hasRecovery());
  // Nothing changed: nothing to keep.
  QVERIFY(!autosave.saveNow());
  // The return value alone would not show a stray file, so the disk is checked as well.
  QVERIFY(!QFile::exists(autosave.filePath()));
  st.edit("改名", [](Scene& s) { s.screens[0].name = QStringLiteral("未保存"); });
  // saveNow() returns true only when it has written a copy; the test calls it directly instead of
  // waiting for the timer.
  QVERIFY(autosave.saveNow());
  const SceneFile copy = loadSceneFile(autosave.filePath());
  QVERIFY2(copy.ok(), qPrintable(copy.error));
  QCOMPARE(copy.scene.screens[0].name, QStringLiteral("未保存"));
  // The same state again is not written twice; a further change is.
  QVERIFY(!autosave.saveNow());
  st.edit("改名", [](Scene& s) { s.screens[0].name = QStringLiteral("再改"); });
  QVERIFY(autosave.saveNow());
  QCOMPARE(loadSceneFile(autosave.filePath()).scene.screens[0].name, QStringLiteral("再改"));
}

void TestEditorSession::copyAtTheEndOfASession_data() {
  QTest::addColumn<QString>("ending");
  QTest::addColumn<bool>("offeredNext");
  QTest::newRow("saved") << "save" << false;
  QTest::newRow("changes dropped (不保存)") << "drop" << false;
  // A session that ends without a decision about its changes has to be treated like a crash: the
  // copy stays and is offered next time.
  QTest::newRow("ended with changes undecided") << "end" << true;
}

void TestEditorSession::copyAtTheEndOfASession() {
  QFETCH(QString, ending);
  QFETCH(bool, offeredNext);
  QTemporaryDir dir;
  const QString folder = dir.filePath("autosave");
  {
    // The inner scope is the first session. Its autosave has to be destroyed before the next one
    // is built, because a folder in use by one autosave isn't open to a second.
    EffectScreenState st;
    SceneDocument doc(st);
    SceneAutosave autosave(st, doc, folder);
    st.edit("改名", [](Scene& s) { s.screens[0].name = QStringLiteral("x"); });
    QVERIFY(autosave.saveNow());
    // Changed again after the last round of the timer.
    st.edit("改名", [](Scene& s) { s.screens[0].name = QStringLiteral("最后"); });
    if (ending == "save") {
      // Saving the document is enough to remove the copy: the autosave learns of it without a call
      // from here.
      QVERIFY(doc.saveTo(dir.filePath("saved.kvscene")));
      QVERIFY(!QFile::exists(autosave.filePath()));
    }
    if (ending == "drop") {
      // Dropping the changes deletes the copy and also stops later rounds from writing the same
      // dropped state again, although the scene still differs from the saved one.
      autosave.changesDropped();
      QVERIFY(!QFile::exists(autosave.filePath()));
      QVERIFY(!autosave.saveNow());
    }
  }
  EffectScreenState st;
  SceneDocument doc(st);
  SceneAutosave next(st, doc, folder);
  QCOMPARE(next.hasRecovery(), offeredNext);
  // The name is the one from the second edit, made after the last saveNow(), so the ending session
  // itself wrote the copy once more.
  if (offeredNext) QCOMPARE(loadSceneFile(next.filePath()).scene.screens[0].name, QStringLiteral("最后"));
}

void TestEditorSession::copyOfACrashIsOfferedBack_data() {
  QTest::addColumn<bool>("restore");
  QTest::newRow("恢复") << true;
  QTest::newRow("不恢复") << false;
}

void TestEditorSession::copyOfACrashIsOfferedBack() {
  QFETCH(bool, restore);
  QTemporaryDir dir;
  const QString folder = dir.filePath("autosave");
  // The copy has to be in place before the autosave is built, which then finds it and reports a
  // recovery.
  leaveCopy(folder);
  EffectScreenState st;
  SceneDocument doc(st);
  SceneAutosave autosave(st, doc, folder);
  QVERIFY(autosave.hasRecovery());
  // The copy waits for the answer: no round of the timer overwrites it meanwhile.
  st.edit("改名", [](Scene& s) { s.screens[0].name = QStringLiteral("新的"); });
  // Writing now would replace the only copy of the crashed session before the user has decided
  // about it.
  QVERIFY(!autosave.saveNow());
  QString asked;
  // The captures belong to the lambda object, not to the coroutine, so the lambda has to stay in
  // askRecover until the task is done. The question is taken by value for the same reason.
  autosave.askRecover = [&asked, restore](QString question) -> QCoro::Task<bool> {
    asked = question;
    co_return restore;
  };
  // offerRecovery() is a coroutine; waitForTask() runs it to its end and hands over its result,
  // which is the user's answer.
  QCOMPARE(waitForTask(autosave.offerRecovery()), restore);
  QVERIFY(asked.startsWith(QStringLiteral("恢复未保存的场景？")));
  QVERIFY(!autosave.hasRecovery());
  if (restore) {
    // Restoring replaces the whole scene, including the edit made while the question was open.
    QCOMPARE(st.scene().screens[0].name, QStringLiteral("崩溃前"));
    // Back as what it was: changes not saved anywhere, under no file name.
    QVERIFY(doc.modified());
    QVERIFY(doc.path().isEmpty());
    // The copy stays after a restore because the scene still isn't saved elsewhere; a second crash
    // would otherwise lose it.
    QVERIFY(QFile::exists(autosave.filePath()));
  } else {
    QCOMPARE(st.scene().screens[0].name, QStringLiteral("新的"));
    // Declining deletes the copy and leaves the current scene as it is.
    QVERIFY(!QFile::exists(autosave.filePath()));
  }
  // Asked once only.
  asked.clear();
  // This holds after a restore too, where the file is still on disk: an answered question isn't
  // put again in the same session.
  QVERIFY(!waitForTask(autosave.offerRecovery()));
  QVERIFY(asked.isEmpty());
}

void TestEditorSession::secondProgramLeavesTheFolderAlone() {
  QTemporaryDir dir;
  const QString folder = dir.filePath("autosave");
  EffectScreenState st;
  SceneDocument doc(st);
  SceneAutosave first(st, doc, folder);
  st.edit("改名", [](Scene& s) { s.screens[0].name = QStringLiteral("第一个"); });
  QVERIFY(first.saveNow());
  // Another running program: the first one's copy is neither offered nor overwritten.
  EffectScreenState other;
  SceneDocument otherDoc(other);
  // Both objects live in this one process, so the claim on the folder has to tell two autosaves
  // apart, not just two processes.
  SceneAutosave second(other, otherDoc, folder);
  QVERIFY(!second.active());
  QVERIFY(!second.hasRecovery());
  other.edit("改名", [](Scene& s) { s.screens[0].name = QStringLiteral("第二个"); });
  // There is a real unsaved change here, so only the missing claim on the folder can be the reason
  // for writing nothing.
  QVERIFY(!second.saveNow());
  QCOMPARE(loadSceneFile(first.filePath()).scene.screens[0].name, QStringLiteral("第一个"));
}

// Unlike the pure arithmetic tests, these need an application object, as the autosave timer and
// the awaited tasks depend on an event loop.
QTEST_MAIN(TestEditorSession)
#include "test_editor_session.moc"
