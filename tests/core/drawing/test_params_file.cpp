#include "core/drawing/params_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "core/drawing/form.h"

using namespace korvane;

namespace {
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
QString fixture(const char* name) { return QStringLiteral(KORVANE_TEST_DATA "/") + QLatin1String(name); }
}  // namespace

class TestParamsFile : public QObject {
  Q_OBJECT
 private slots:
  void fixtureWithEveryKey();
  void fixtureWithUnknownAndMissingKeys();
  void fixtureWithPlanningFields();
  void roundTripKeepsTextsAsTyped();
  void malformed_data();
  void malformed();
  void failedWriteKeepsOldFile_data();
  void failedWriteKeepsOldFile();
};

void TestParamsFile::fixtureWithEveryKey() {
  const ParamsFile file = loadParamsFile(fixture("quote-p25.kvdraw"));
  QVERIFY2(file.ok(), qPrintable(file.error));
  QVERIFY(file.ignoredKeys.isEmpty());
  QVERIFY(file.missingKeys.isEmpty());  // written before the planning fields, yet complete
  QCOMPARE(file.inputs.texts.size(), 19 + 11);
  // Texts stay exactly as typed, spaces and exponent included.
  QCOMPARE(file.inputs.texts.value("rows"), QStringLiteral(" 8 "));
  QCOMPARE(file.inputs.texts.value("wtFrame"), QStringLiteral("1e0"));
  QCOMPARE(file.inputs.texts.value("vtubes"), QString());
  QCOMPARE(file.inputs.texts.value("mw"), QStringLiteral("250.0"));
  QCOMPARE(file.inputs.preset, QStringLiteral("custom"));
  QVERIFY(file.inputs.verticalMount);
  QCOMPARE(file.inputs.view, QStringLiteral("power"));
  // What the form makes of them.
  const DrawParams p = paramsFromForm(file.inputs.texts, file.inputs.preset, file.inputs.verticalMount);
  QCOMPARE(p.rows, 8);
  QCOMPARE(p.wt, 1.5);
  QVERIFY(!p.vtubes);
  // The planning fields it predates keep their defaults.
  const DrawParams defaults;
  QVERIFY(!p.moduleWeight);
  QCOMPARE(p.mainsVoltage, defaults.mainsVoltage);
  QCOMPARE(p.phases, defaults.phases);
  QCOMPARE(p.breakerAmps, defaults.breakerAmps);
  QCOMPARE(p.cardPixelsX, defaults.cardPixelsX);
  QCOMPARE(p.portPixels, defaults.portPixels);
  QCOMPARE(p.customPixelCols, defaults.customPixelCols);
}

void TestParamsFile::fixtureWithPlanningFields() {
  const ParamsFile file = loadParamsFile(fixture("quote-planning.kvdraw"));
  QVERIFY2(file.ok(), qPrintable(file.error));
  QVERIFY(file.ignoredKeys.isEmpty() && file.missingKeys.isEmpty());
  QCOMPARE(file.inputs.view, QStringLiteral("data"));
  QCOMPARE(file.inputs.texts.value("cardPixelsX"), QStringLiteral(" 512 "));
  const DrawParams p = paramsFromForm(file.inputs.texts, file.inputs.preset, file.inputs.verticalMount);
  QCOMPARE(p.moduleWeight.value_or(-1), 0.45);
  QCOMPARE(p.customPixelCols, 64);
  QCOMPARE(p.customPixelRows, 64);
  QCOMPARE(p.mainsVoltage, 230.0);
  QCOMPARE(p.phases, 1);
  QCOMPARE(p.supplyEfficiency, 0.9);
  QCOMPARE(p.powerFactor, 0.98);
  QCOMPARE(p.breakerAmps, 32.0);
  QCOMPARE(p.cardPixelsX, 512);
  QCOMPARE(p.cardPixelsY, 256);
  QCOMPARE(p.portPixels, 655360);
}

void TestParamsFile::fixtureWithUnknownAndMissingKeys() {
  DrawingInputs base = DrawingInputs::defaults();
  base.texts["gap"] = QStringLiteral("75");  // what the form held before opening
  const ParamsFile file = loadParamsFile(fixture("older-partial.kvdraw"), base);
  QVERIFY2(file.ok(), qPrintable(file.error));
  QCOMPARE(file.inputs.texts.value("cols"), QStringLiteral("30"));
  QCOMPARE(file.inputs.texts.value("rows"), QStringLiteral("abc"));  // typed nonsense is the form's business
  QCOMPARE(file.inputs.texts.value("gap"), QStringLiteral("75"));
  QCOMPARE(file.inputs.preset, QStringLiteral("5"));
  QCOMPARE(file.inputs.view, QStringLiteral("combined"));
  QStringList ignored = file.ignoredKeys;
  ignored.sort();
  QCOMPARE(ignored, (QStringList{"colour", "note"}));
  QCOMPARE(file.missingKeys.size(), 19);  // 17 fields, verticalMount and view
  QVERIFY(file.missingKeys.contains("gap") && file.missingKeys.contains("view"));
  QVERIFY(!file.missingKeys.contains("cols") && !file.missingKeys.contains("preset"));
}

void TestParamsFile::roundTripKeepsTextsAsTyped() {
  DrawingInputs in = DrawingInputs::defaults();
  in.texts["cols"] = QStringLiteral("22.5");
  in.texts["gap"] = QStringLiteral("  “五十” \"mm\"\\\n");
  in.texts["vtubes"] = QStringLiteral("auto");
  in.texts["moduleWeight"] = QStringLiteral(" 12,5 ");  // kept as typed; the form names the fault
  in.texts["phases"] = QStringLiteral("1");
  in.texts["portPixels"] = QString();
  in.preset = QStringLiteral("15");
  in.verticalMount = true;
  in.view = QStringLiteral("data");
  const QByteArray bytes = writeParamsFile(in);
  const ParamsFile back = readParamsFile(bytes, DrawingInputs());
  QVERIFY2(back.ok(), qPrintable(back.error));
  QVERIFY(back.inputs == in);
  QVERIFY(back.missingKeys.isEmpty());
  // Keys in the form's order, so files diff well.
  QVERIFY(bytes.indexOf("\"cols\"") < bytes.indexOf("\"rows\""));
  QVERIFY(bytes.indexOf("\"wtFrame\"") < bytes.indexOf("\"moduleWeight\""));
  QVERIFY(bytes.indexOf("\"portPixels\"") < bytes.indexOf("\"preset\""));
  QCOMPARE(writeParamsFile(back.inputs), bytes);
}

void TestParamsFile::malformed_data() {
  QTest::addColumn<QByteArray>("json");
  QTest::addColumn<QString>("message");
  QTest::newRow("empty") << QByteArray() << "不是有效的 JSON";
  QTest::newRow("cut off") << QByteArray(R"({"cols": "2)") << "不是有效的 JSON";
  QTest::newRow("list") << QByteArray(R"(["cols", "22"])") << "参数文件应为一个 JSON 对象。";
  QTest::newRow("number field") << QByteArray(R"({"cols": 22})") << "参数 cols 应为文字。";
  QTest::newRow("null field") << QByteArray(R"({"mw": null})") << "参数 mw 应为文字。";
  QTest::newRow("number planning field") << QByteArray(R"({"phases": 3})") << "参数 phases 应为文字。";
  QTest::newRow("preset out of range") << QByteArray(R"({"preset": "16"})") << "参数 preset 应为 0–15 的预设编号或 custom。";
  QTest::newRow("preset as number") << QByteArray(R"({"preset": 2})") << "参数 preset 应为 0–15 的预设编号或 custom。";
  QTest::newRow("mounting as text") << QByteArray(R"({"verticalMount": "true"})") << "参数 verticalMount 应为 true 或 false。";
  QTest::newRow("unknown view") << QByteArray(R"({"view": "front"})") << "参数 view 应为 combined、modules、steel、power 或 data。";
  QTest::newRow("no known key") << QByteArray(R"({"canvasW": 1920, "screens": []})") << "文件中没有任何绘图参数。";
  QTest::newRow("nothing at all") << QByteArray("{}") << "文件中没有任何绘图参数。";
}

void TestParamsFile::malformed() {
  QFETCH(QByteArray, json);
  QFETCH(QString, message);
  const ParamsFile file = readParamsFile(json);
  QVERIFY(!file.ok());
  QVERIFY2(file.error.startsWith(message), qPrintable(file.error));
  QVERIFY(file.inputs == DrawingInputs());  // nothing half-applied
}

void TestParamsFile::failedWriteKeepsOldFile_data() {
  QTest::addColumn<bool>("readOnlyFolder");
  QTest::newRow("read-only folder") << true;
  // The temporary name is longer than the file system allows: fails for every user.
  QTest::newRow("no room for a temporary name") << false;
}

void TestParamsFile::failedWriteKeepsOldFile() {
  QFETCH(bool, readOnlyFolder);
  QTemporaryDir dir;
  const QString path = readOnlyFolder ? dir.filePath("报价.kvdraw") : dir.filePath(QString(245, QLatin1Char('p')) + ".kvdraw");
  DrawingInputs old = DrawingInputs::defaults();
  old.texts["cols"] = QStringLiteral("7");
  {
    QFile first(path);  // written directly: a save cannot even start under that name
    QVERIFY(first.open(QIODevice::WriteOnly));
    first.write(writeParamsFile(old));
  }
  const QByteArray before = readAll(path);
  QVERIFY(!before.isEmpty());

  QFile::Permissions saved = QFile(dir.path()).permissions();
  if (readOnlyFolder) QFile(dir.path()).setPermissions(QFile::ReadOwner | QFile::ExeOwner);
  QFile probe(dir.filePath("probe"));
  const bool folderWritable = probe.open(QIODevice::WriteOnly);
  probe.remove();
  DrawingInputs changed = old;
  changed.texts["cols"] = QStringLiteral("8");
  const QString reason = saveParamsFile(path, changed);
  QFile(dir.path()).setPermissions(saved);
  if (readOnlyFolder && folderWritable) QSKIP("this user writes into read-only folders");

  QVERIFY(!reason.isEmpty());
  QCOMPARE(readAll(path), before);
  QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 1);  // no temporary file left behind
}

QTEST_GUILESS_MAIN(TestParamsFile)
#include "test_params_file.moc"
