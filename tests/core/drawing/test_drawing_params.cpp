/*
 * Exercises saving and opening of drawing parameter files through DrawingScreenState. Each test
 * builds its own state and drives it by field edits, saves or opens. It then checks the resulting
 * form, model and planning data, and the text and error flag of the last notice. A fake file
 * dialog supplies the path and records what was suggested to the user, while tests for particular
 * file contents write the JSON themselves and call openParamsFile directly.
 */
#include <QCoroTask>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "core/drawing/drawing_page_state.h"
#include "core/services/plugins.h"
#include "support/fake_dialogs.h"
#include "core/task_wait.h"

using namespace korvane;

namespace {
// Argument 0 of the notice signal is its text and argument 1 its error flag. With no notice
// recorded this gives an empty string, so a comparison fails instead of reading past the end of
// the spy.
QString lastNotice(const QSignalSpy& spy) { return spy.isEmpty() ? QString() : spy.last().at(0).toString(); }
bool lastIsError(const QSignalSpy& spy) { return !spy.isEmpty() && spy.last().at(1).toBool(); }
}  // namespace

class TestDrawingParams : public QObject {
  Q_OBJECT
  std::shared_ptr<FakeDialogs> fake = std::make_shared<FakeDialogs>();
  // One directory serves all tests of the run, so files outlive the test that wrote them and each
  // test uses its own file names.
  QTemporaryDir dir;

 private slots:
  void init() {
    // The fake is shared too, so an answer left by the previous test has to be cleared. With no
    // answer set, a dialog counts as cancelled.
    fake->answer.reset();
    plugins::setFileDialogs(fake);
  }

  // Save a form with odd texts, change everything, open it again: the form is back as typed and generated.
  void saveThenOpenRestoresTheForm() {
    DrawingScreenState s;
    QSignalSpy notices(&s, &DrawingScreenState::notice);
    s.fieldEdited(QStringLiteral("cols"), QStringLiteral(" 12 "));
    s.fieldEdited(QStringLiteral("mw"), QStringLiteral("250.0"));  // makes the preset custom
    s.fieldEdited(QStringLiteral("customPixelCols"), QStringLiteral("64"));  // the data view needs them
    s.fieldEdited(QStringLiteral("customPixelRows"), QStringLiteral("32"));
    s.setVerticalMount(true);
    s.fieldEdited(QStringLiteral("phases"), QStringLiteral("1"));
    s.fieldEdited(QStringLiteral("moduleWeight"), QStringLiteral("8.25"));
    s.switchView(QStringLiteral("data"));
    const DrawingInputs saved = s.inputs();
    QCOMPARE(saved.preset, QStringLiteral("custom"));

    fake->answer = dir.filePath(QStringLiteral("东区报价"));  // no extension typed
    waitForTask(s.saveParams());
    // The name carries the parsed columns and rows: " 12 " gives 12, and 24 is the starting row
    // count, which this test never edits.
    QCOMPARE(fake->suggested, QStringLiteral("LED-参数-12x24.kvdraw"));
    QCOMPARE(fake->group.extensions, QStringList{QStringLiteral("kvdraw")});
    const QString file = dir.filePath(QStringLiteral("东区报价.kvdraw"));
    QCOMPARE(lastNotice(notices), QStringLiteral("参数已保存：") + file);
    QVERIFY(QFile::exists(file));

    s.restoreDefaults();
    s.switchView(QStringLiteral("modules"));
    // Guards the test itself: if the form still equalled the saved one, the comparison after
    // opening would prove nothing.
    QVERIFY(s.inputs() != saved);
    fake->answer = file;
    waitForTask(s.openParams());
    QVERIFY(s.inputs() == saved);
    // The field keeps the spaces as typed, while the model below holds the number 12.
    QCOMPARE(s.controllers().value(QStringLiteral("cols")), QStringLiteral(" 12 "));
    QVERIFY(s.advancedOpen());
    QVERIFY(!s.dirty());
    QVERIFY(s.model() && s.doc());
    QCOMPARE(s.model()->params.cols, 12);
    QCOMPARE(s.model()->params.phases, 1);
    QCOMPARE(s.model()->params.moduleWeight.value_or(0), 8.25);
    QVERIFY(s.dataOpen());
    QVERIFY(s.planning() && s.planning()->bom);
    QCOMPARE(lastNotice(notices), QStringLiteral("已打开参数：东区报价.kvdraw"));
    QVERIFY(!lastIsError(notices));

    // The next save suggests the same file in its folder.
    fake->answer.reset();
    waitForTask(s.saveParams());
    QCOMPARE(fake->suggested, QStringLiteral("东区报价.kvdraw"));
    QCOMPARE(fake->startDirectory, dir.path());
    QCOMPARE(lastNotice(notices), QStringLiteral("已取消保存"));
  }

  void unknownAndMissingKeysAreNamed() {
    const QString file = dir.filePath(QStringLiteral("old.kvdraw"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(R"({"cols": "8", "rows": "4", "gap": "0", "moduleWatts": "15.0", "supplyWatts": "200.0",
      "voltage": "5.0", "loadPercent": "80.0", "modulesPerSupply": "6", "powerGroupColumns": "3",
      "mw": "320.0", "mh": "160.0", "tubeW": "40.0", "tubeH": "20.0", "wt": "1.0", "htubes": "2",
      "vtubes": "", "frameW": "50.0", "frameH": "100.0", "wtFrame": "1.0", "preset": "2",
      "verticalMount": false, "customer": "x"})");
    // Closing flushes the buffered text, so the state reads the complete file.
    f.close();
    DrawingScreenState s;
    QSignalSpy notices(&s, &DrawingScreenState::notice);
    QVERIFY(s.openParamsFile(file));
    QCOMPARE(s.view(), QStringLiteral("combined"));
    QCOMPARE(s.model()->params.cols, 8);
    // From before the planning fields: they take their defaults and are not reported missing.
    QCOMPARE(s.controllers().value(QStringLiteral("mainsVoltage")), QStringLiteral("380.0"));
    QCOMPARE(s.controllers().value(QStringLiteral("moduleWeight")), QString());
    QVERIFY(s.planning() && s.planning()->bom && s.planError().isEmpty());
    // An empty value still counts as present: vtubes is "" and is not reported, whereas view is
    // absent and is named.
    QCOMPARE(lastNotice(notices), QStringLiteral("已打开参数：old.kvdraw；已忽略未知项：customer；缺少的项用默认值：view"));
  }

  // An older parameter file's three-phase voltage keeps its meaning, and opening it says so.
  void olderFileVoltageIsNoted() {
    const QString file = dir.filePath(QStringLiteral("older.kvdraw"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(R"({"cols": "8", "rows": "4", "mainsVoltage": "220.0", "phases": "3"})");
    f.close();
    DrawingScreenState s;
    QSignalSpy notices(&s, &DrawingScreenState::notice);
    QVERIFY(s.openParamsFile(file));
    // The file's 220 is read as phase voltage: 220 × √3 ≈ 381.05 line voltage. Dividing the
    // rounded figure back gives about 219.999, hence the tolerance below.
    QCOMPARE(s.controllers().value(QStringLiteral("mainsVoltage")), QStringLiteral("381.05"));
    QVERIFY2(lastNotice(notices).contains(QStringLiteral("已按三相线电压 381.05V 读入")), qPrintable(lastNotice(notices)));
    QVERIFY(std::abs(s.planning()->mains->phaseVoltage - 220) < 0.01);
  }

  void refusedFileLeavesTheForm_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");
    // The number 8 is refused because values are stored as text, as in "8". The next row is valid
    // JSON but has no key the form knows.
    QTest::newRow("malformed") << QByteArray(R"({"cols": 8})") << QStringLiteral("无法打开参数文件：参数 cols 应为文字。");
    QTest::newRow("a scene file") << QByteArray(R"({"canvasW": 1920})") << QStringLiteral("无法打开参数文件：文件中没有任何绘图参数。");
  }
  void refusedFileLeavesTheForm() {
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    const QString file = dir.filePath(QStringLiteral("bad.kvdraw"));
    QFile f(file);
    // Both data rows write to the same file name, so the earlier content must go.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
    f.close();
    DrawingScreenState s;
    // Moves the form off its defaults, so a refused file that reset it would be noticed as well as
    // one that partly loaded.
    s.fieldEdited(QStringLiteral("rows"), QStringLiteral("9"));
    const DrawingInputs before = s.inputs();
    QSignalSpy notices(&s, &DrawingScreenState::notice);
    QVERIFY(!s.openParamsFile(file));
    QVERIFY(s.inputs() == before);
    QCOMPARE(lastNotice(notices), message);
    QVERIFY(lastIsError(notices));
  }

  void failedSaveSaysWhy() {
    DrawingScreenState s;
    QSignalSpy notices(&s, &DrawingScreenState::notice);
    // The parent folders do not exist, so the file cannot be created there.
    fake->answer = dir.filePath(QStringLiteral("no/such/folder/p.kvdraw"));
    waitForTask(s.saveParams());
    QVERIFY2(lastNotice(notices).startsWith(QStringLiteral("保存失败：")), qPrintable(lastNotice(notices)));
    QVERIFY(lastIsError(notices));
    // A failed save must not be remembered as the current file.
    QVERIFY(s.paramsPath().isEmpty());
  }
};

QTEST_MAIN(TestDrawingParams)
#include "test_drawing_params.moc"
