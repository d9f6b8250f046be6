/*
 * Checks how drawing inputs are written to and read from a JSON parameter file. Bytes go through
 * readParamsFile, or from disk through loadParamsFile, and come back as a result holding inputs,
 * an error, and lists of ignored and missing keys; paramsFromForm then shows what the form makes
 * of the texts. Fixtures cover older and newer files, inline JSON covers faults, and temporary
 * folders cover unreadable paths and failed saves. The reader keeps field texts as typed and
 * leaves judging them to the form.
 */
#include "core/drawing/params_file.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/drawing/form.h"

using namespace korvane;

namespace {
// Gives an empty array when the file cannot be opened, so a caller comparing two reads must first
// check that one is not empty.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
// The data folder is a string literal from the build, joined to the slash at compile time.
QString fixture(const char* name) { return QStringLiteral(KORVANE_TEST_DATA "/") + QLatin1String(name); }
}  // namespace

class TestParamsFile : public QObject {
  Q_OBJECT
 private slots:
  void fixtureWithEveryKey();
  void fixtureWithUnknownAndMissingKeys();
  void fixtureWithPlanningFields();
  void roundTripKeepsTextsAsTyped();
  void olderFilesKeepTheirMainsVoltage_data();
  void olderFilesKeepTheirMainsVoltage();
  void unitPricesRoundTrip();
  void customModuleWithoutPixelsIsNamed_data();
  void customModuleWithoutPixelsIsNamed();
  void malformed_data();
  void malformed();
  void jsonErrorsInWords_data();
  void jsonErrorsInWords();
  void unreadableFiles_data();
  void unreadableFiles();
  void failedWriteKeepsOldFile_data();
  void failedWriteKeepsOldFile();
};

void TestParamsFile::fixtureWithEveryKey() {
  const ParamsFile file = loadParamsFile(fixture("quote-p25.kvdraw"));
  QVERIFY2(file.ok(), qPrintable(file.error));
  QVERIFY(file.ignoredKeys.isEmpty());
  QVERIFY(file.missingKeys.isEmpty());  // written before the planning fields, yet complete
  // 19 drawing fields plus the planning fields. The file lacks the latter, so the reader has
  // filled them in from the defaults.
  QCOMPARE(file.inputs.texts.size(), 19 + planningFormKeys().size());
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
  // The text " 8 " reads as 8: spaces are dropped by the form, not by the file reader.
  QCOMPARE(p.rows, 8);
  QCOMPARE(p.wt, 1.5);
  QVERIFY(!p.vtubes);
  // The planning fields it predates keep their defaults.
  const DrawParams defaults;
  // Compared with a fresh DrawParams instead of literals, so changing a default does not break
  // this test.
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
  // The fallback of -1 turns an empty optional into a plain mismatch instead of reading a value
  // that is not there.
  QCOMPARE(p.moduleWeight.value_or(-1), 0.45);
  QCOMPARE(p.customPixelCols.value_or(-1), 64);
  QCOMPARE(p.customPixelRows.value_or(-1), 64);
  // One phase: the voltage stays as it stands in the file.
  QCOMPARE(p.mainsVoltage, 230.0);
  QCOMPARE(p.phases, 1);
  QCOMPARE(p.supplyEfficiency, 0.9);
  QCOMPARE(p.powerFactor, 0.98);
  QCOMPARE(p.breakerAmps, 32.0);
  QCOMPARE(p.cardPixelsX, 512);
  QCOMPARE(p.cardPixelsY, 256);
  QCOMPARE(p.portPixels, 655360);
}

// Files from before the line voltage held the voltage per phase: a three-phase one is read
// as the line voltage it means, and the reader says so once.
void TestParamsFile::olderFilesKeepTheirMainsVoltage_data() {
  QTest::addColumn<QByteArray>("json");
  QTest::addColumn<QString>("volts");
  QTest::addColumn<int>("notes");
  // 220 × √3 = 381.05, written with two decimals, and one note about the change.
  QTest::newRow("older, three phases") << QByteArray(R"({"cols": "4", "mainsVoltage": "220.0", "phases": "3"})")
                                       << QStringLiteral("381.05") << 1;
  // The file gives no phase count, so the base's three phases decide: 230 × √3 = 398.37.
  QTest::newRow("older, phases from the base") << QByteArray(R"({"mainsVoltage": "230"})") << QStringLiteral("398.37") << 1;
  // With one phase there is nothing to convert, and the text keeps its own form, "230.0".
  QTest::newRow("older, one phase") << QByteArray(R"({"mainsVoltage": "230.0", "phases": "1"})") << QStringLiteral("230.0") << 0;
  // Text that is no number cannot be converted; it passes through without a note for the form to
  // refuse.
  QTest::newRow("older, unreadable text stays") << QByteArray(R"({"mainsVoltage": "abc", "phases": "3"})")
                                                << QStringLiteral("abc") << 0;
  // The mainsVoltageKind key marks a voltage that is already between lines, so it is not
  // multiplied again.
  QTest::newRow("newer: already the line voltage")
      << QByteArray(R"({"mainsVoltage": "380.0", "phases": "3", "mainsVoltageKind": "line"})") << QStringLiteral("380.0") << 0;
  // The voltage comes from the base here, which already holds a line voltage, so it must not be
  // converted.
  QTest::newRow("older without mains fields") << QByteArray(R"({"cols": "4"})") << QStringLiteral("380.0") << 0;
}

void TestParamsFile::olderFilesKeepTheirMainsVoltage() {
  QFETCH(QByteArray, json);
  QFETCH(QString, volts);
  QFETCH(int, notes);
  const ParamsFile file = readParamsFile(json);
  QVERIFY2(file.ok(), qPrintable(file.error));
  QCOMPARE(file.inputs.texts.value("mainsVoltage"), volts);
  QCOMPARE(file.notes.size(), notes);
  // The note has to quote the converted voltage, not the one found in the file.
  if (notes) QVERIFY2(file.notes.first().contains(QStringLiteral("线电压 ") + volts), qPrintable(file.notes.first()));
  // The kind marker counts as a known key and must not be reported as ignored.
  QVERIFY(file.ignoredKeys.isEmpty());
  // Written again, it reads back unchanged and without a note.
  const ParamsFile again = readParamsFile(writeParamsFile(file.inputs));
  QCOMPARE(again.inputs.texts.value("mainsVoltage"), volts);
  QVERIFY(again.notes.isEmpty());
}

void TestParamsFile::unitPricesRoundTrip() {
  DrawingInputs in = DrawingInputs::defaults();
  QVERIFY(in.unitPrices.isEmpty());
  // With no prices the key is left out altogether instead of being written as an empty object.
  QVERIFY(!writeParamsFile(in).contains("unitPrices"));  // empty by default
  in.unitPrices = {{QStringLiteral("module"), QStringLiteral(" 1200 ")}, {QStringLiteral("supply"), QStringLiteral("八十")}};
  const ParamsFile back = readParamsFile(writeParamsFile(in));
  QVERIFY2(back.ok(), qPrintable(back.error));
  QCOMPARE(back.inputs.unitPrices, in.unitPrices);  // as typed; the bill names a bad one
  // A price must be text and unitPrices an object, or the whole file is refused. The cols key is
  // present so that the refusal cannot come from a file without known keys.
  QVERIFY(!readParamsFile(R"({"cols": "3", "unitPrices": {"module": 5}})").ok());
  QVERIFY(!readParamsFile(R"({"cols": "3", "unitPrices": "5"})").ok());
}

void TestParamsFile::fixtureWithUnknownAndMissingKeys() {
  DrawingInputs base = DrawingInputs::defaults();
  base.texts["gap"] = QStringLiteral("75");  // what the form held before opening
  // The second argument is the base: keys missing from the file keep its values, so gap stays 75
  // instead of falling back to the default.
  const ParamsFile file = loadParamsFile(fixture("older-partial.kvdraw"), base);
  QVERIFY2(file.ok(), qPrintable(file.error));
  QCOMPARE(file.inputs.texts.value("cols"), QStringLiteral("30"));
  QCOMPARE(file.inputs.texts.value("rows"), QStringLiteral("abc"));  // typed nonsense is the form's business
  QCOMPARE(file.inputs.texts.value("gap"), QStringLiteral("75"));
  QCOMPARE(file.inputs.preset, QStringLiteral("5"));
  QCOMPARE(file.inputs.view, QStringLiteral("combined"));
  // Sorted first, so the test does not depend on the order in which unknown keys are reported.
  QStringList ignored = file.ignoredKeys;
  ignored.sort();
  QCOMPARE(ignored, (QStringList{"colour", "note"}));
  // The 19 fields plus preset, verticalMount and view make 22 keys; the file has cols, rows and
  // preset, which leaves 19. Missing planning fields are not counted.
  QCOMPARE(file.missingKeys.size(), 19);  // 17 fields, verticalMount and view
  QVERIFY(file.missingKeys.contains("gap") && file.missingKeys.contains("view"));
  QVERIFY(!file.missingKeys.contains("cols") && !file.missingKeys.contains("preset"));
}

void TestParamsFile::customModuleWithoutPixelsIsNamed_data() {
  QTest::addColumn<QByteArray>("json");
  QTest::addColumn<QStringList>("missing");
  const QStringList both = {QStringLiteral("模组像素（横）"), QStringLiteral("模组像素（纵）")};
  QTest::newRow("custom, written before the pixel fields")
      << QByteArray(R"({"preset": "custom", "mw": "250", "mh": "250"})") << both;
  // A lone space counts as empty, so the columns are named as missing while the given rows are
  // not.
  QTest::newRow("custom, pixels left empty")
      << QByteArray(R"({"preset": "custom", "mw": "250", "customPixelCols": " ", "customPixelRows": "64"})")
      << QStringList{QStringLiteral("模组像素（横）")};
  QTest::newRow("custom with pixels")
      << QByteArray(R"({"preset": "custom", "customPixelCols": "64", "customPixelRows": "64"})") << QStringList{};
  QTest::newRow("a preset brings its pixels") << QByteArray(R"({"preset": "6"})") << QStringList{};
}

void TestParamsFile::customModuleWithoutPixelsIsNamed() {
  QFETCH(QByteArray, json);
  QFETCH(QStringList, missing);
  const ParamsFile file = readParamsFile(json);
  QVERIFY2(file.ok(), qPrintable(file.error));
  // Missing pixels do not make the file fail: ok() holds, and the labels are listed separately,
  // columns before rows.
  QCOMPARE(file.missingPlanning, missing);
  const DrawParams p = paramsFromForm(file.inputs.texts, file.inputs.preset, false);
  // No other module's pixels stand in for the missing ones.
  if (missing.contains(QStringLiteral("模组像素（横）"))) QVERIFY(!p.customPixelCols);
}

void TestParamsFile::roundTripKeepsTextsAsTyped() {
  DrawingInputs in = DrawingInputs::defaults();
  in.texts["cols"] = QStringLiteral("22.5");
  // Quotes, a backslash, a line break and non-ASCII text together exercise the JSON escaping in
  // both directions.
  in.texts["gap"] = QStringLiteral("  “五十” \"mm\"\\\n");
  in.texts["vtubes"] = QStringLiteral("auto");
  in.texts["moduleWeight"] = QStringLiteral(" 12,5 ");  // kept as typed; the form names the fault
  in.texts["phases"] = QStringLiteral("1");
  in.texts["portPixels"] = QString();
  in.preset = QStringLiteral("15");
  in.verticalMount = true;
  in.view = QStringLiteral("data");
  const QByteArray bytes = writeParamsFile(in);
  // The base is an empty DrawingInputs, so a key dropped by the writer cannot be hidden by a
  // matching default.
  const ParamsFile back = readParamsFile(bytes, DrawingInputs());
  QVERIFY2(back.ok(), qPrintable(back.error));
  QVERIFY(back.inputs == in);
  QVERIFY(back.missingKeys.isEmpty());
  // Keys in the form's order, so files diff well.
  QVERIFY(bytes.indexOf("\"cols\"") < bytes.indexOf("\"rows\""));
  // The drawing fields come first, then the planning fields, then the preset.
  QVERIFY(bytes.indexOf("\"wtFrame\"") < bytes.indexOf("\"moduleWeight\""));
  QVERIFY(bytes.indexOf("\"portPixels\"") < bytes.indexOf("\"preset\""));
  // Writing what was read gives the same bytes, so opening and saving a file does not change it.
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
  // 16 is the first number past the allowed range.
  QTest::newRow("preset out of range") << QByteArray(R"({"preset": "16"})") << "参数 preset 应为 0–15 的预设编号或 custom。";
  QTest::newRow("preset as number") << QByteArray(R"({"preset": 2})") << "参数 preset 应为 0–15 的预设编号或 custom。";
  QTest::newRow("mounting as text") << QByteArray(R"({"verticalMount": "true"})") << "参数 verticalMount 应为 true 或 false。";
  QTest::newRow("unknown view") << QByteArray(R"({"view": "front"})") << "参数 view 应为 combined、modules、steel、power 或 data。";
  // A valid JSON object that belongs to something else must be refused, not read as a file with
  // everything missing.
  QTest::newRow("no known key") << QByteArray(R"({"canvasW": 1920, "screens": []})") << "文件中没有任何绘图参数。";
  QTest::newRow("nothing at all") << QByteArray("{}") << "文件中没有任何绘图参数。";
}

void TestParamsFile::malformed() {
  QFETCH(QByteArray, json);
  QFETCH(QString, message);
  const ParamsFile file = readParamsFile(json);
  QVERIFY(!file.ok());
  // Compared by its beginning, because JSON faults go on with the position and the parser's
  // reason.
  QVERIFY2(file.error.startsWith(message), qPrintable(file.error));
  // A refused file hands back a default-constructed DrawingInputs, even when some of its keys were
  // fine.
  QVERIFY(file.inputs == DrawingInputs());  // nothing half-applied
}

void TestParamsFile::jsonErrorsInWords_data() {
  QTest::addColumn<QByteArray>("json");
  QTest::addColumn<QString>("reason");
  QTest::newRow("unterminated string") << QByteArray(R"({"cols": "2)") << "文本缺少结尾的引号";
  // 2000 open brackets go past the nesting limit of Qt's JSON parser.
  QTest::newRow("too deeply nested") << QByteArray(2000, '[') << "嵌套过深";
  QTest::newRow("missing colon") << QByteArray(R"({"cols" "2"})") << "键后缺少冒号";
  QTest::newRow("garbage at end") << QByteArray(R"({"cols": "2"} x)") << "结尾有多余的内容";
}

// The parser's reason in words, with no English left in the sentence.
void TestParamsFile::jsonErrorsInWords() {
  QFETCH(QByteArray, json);
  QFETCH(QString, reason);
  const QString error = readParamsFile(json).error;
  QVERIFY2(error.startsWith(QStringLiteral("不是有效的 JSON（第 ")), qPrintable(error));
  QVERIFY2(error.contains(reason), qPrintable(error));
  // The word JSON is taken out first, being the one Latin word the sentence may hold.
  QVERIFY2(!QString(error).remove(QStringLiteral("JSON")).contains(QRegularExpression(QStringLiteral("[A-Za-z]"))),
           qPrintable(error));
}

void TestParamsFile::unreadableFiles_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("reason");
  QTest::newRow("FIFO") << "fifo.kvdraw" << "这是一个管道，不是普通文件";
  QTest::newRow("device") << "/dev/zero" << "这是一个设备，不是普通文件";
  // The test makes this file 2 × 1024 × 1024 bytes long, which is 2048 KB, twice the limit.
  QTest::newRow("larger than any saved form") << "big.kvdraw" << "文件过大（2048 KB，参数文件最多 1024 KB）";
  QTest::newRow("folder") << "folder.kvdraw" << "这是一个文件夹";
  QTest::newRow("missing") << "gone.kvdraw" << "文件不存在";
}

// Refused with the reason before any byte is read: a FIFO used to block the
// reader, a device to fill the memory.
void TestParamsFile::unreadableFiles() {
  QFETCH(QString, name);
  QFETCH(QString, reason);
  QTemporaryDir dir;
  const QString fifo = dir.filePath("fifo.kvdraw");
  // The pipe has no writer, so a plain open for reading would block on it.
  QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
  QVERIFY(QDir(dir.path()).mkdir("folder.kvdraw"));
  QFile big(dir.filePath("big.kvdraw"));
  // Only the length matters here, so the file is stretched without writing content.
  QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(qint64(2) << 20));
  big.close();
  // A name with a leading slash is taken as it stands; the others lie in the temporary folder,
  // where gone.kvdraw is not created.
  const QString path = name.startsWith(QLatin1Char('/')) ? name : dir.filePath(name);

  // Loading runs on another thread, so a reader that blocks shows up as a timeout instead of
  // hanging the test.
  QFuture<ParamsFile> reading = QtConcurrent::run([path] { return loadParamsFile(path); });
  // A reader stuck on the FIFO is let go when the test ends, whatever its outcome.
  const auto release = qScopeGuard([&] {
    if (!reading.isFinished()) {
      const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    reading.waitForFinished();
  });
  QTRY_VERIFY_WITH_TIMEOUT(reading.isFinished(), 10000);
  const ParamsFile file = reading.result();
  QCOMPARE(file.error, QStringLiteral("无法读取文件 %1：%2").arg(path, reason));
  QVERIFY(file.inputs == DrawingInputs());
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
  // 245 letters and 7 for the suffix make 252 bytes. That fits the usual limit of 255, so the file
  // itself can exist, but a temporary name more than three bytes longer cannot.
  const QString path = readOnlyFolder ? dir.filePath("报价.kvdraw") : dir.filePath(QString(245, QLatin1Char('p')) + ".kvdraw");
  DrawingInputs old = DrawingInputs::defaults();
  old.texts["cols"] = QStringLiteral("7");
  {
    QFile first(path);  // written directly: a save cannot even start under that name
    QVERIFY(first.open(QIODevice::WriteOnly));
    first.write(writeParamsFile(old));
  }
  const QByteArray before = readAll(path);
  // Two failed reads would both be empty and compare equal further down, so the first must have
  // found something.
  QVERIFY(!before.isEmpty());

  // Taken before the change, so the folder can be given back its own permissions.
  QFile::Permissions saved = QFile(dir.path()).permissions();
  // The execute bit has to stay, or the file inside could no longer be reached.
  if (readOnlyFolder) QFile(dir.path()).setPermissions(QFile::ReadOwner | QFile::ExeOwner);
  QFile probe(dir.filePath("probe"));
  // Root writes in spite of the permissions, so the real effect is tried out. The probe is removed
  // at once, or it would be counted as a leftover.
  const bool folderWritable = probe.open(QIODevice::WriteOnly);
  probe.remove();
  DrawingInputs changed = old;
  changed.texts["cols"] = QStringLiteral("8");
  const QString reason = saveParamsFile(path, changed);
  // Restored before the checks, since a failing check or the skip returns at once and the
  // temporary folder could then not be deleted.
  QFile(dir.path()).setPermissions(saved);
  if (readOnlyFolder && folderWritable) QSKIP("this user writes into read-only folders");

  QVERIFY(!reason.isEmpty());
  QCOMPARE(readAll(path), before);
  QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 1);  // no temporary file left behind
}

// No drawing takes place, so a core application without a display is enough.
QTEST_GUILESS_MAIN(TestParamsFile)
#include "test_params_file.moc"
