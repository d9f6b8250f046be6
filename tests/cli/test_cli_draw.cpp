/*
 * Runs the draw command, and the argument handling of render, from the outside: each test passes
 * arguments through cli() and judges the exit status, the two output streams and the files left on
 * disk. The expected status is 0 for success, 2 when a field value, a parameter file or an output
 * cannot be used, and 64 when the command line itself is wrong. A slot whose name ends in _data
 * fills a table, and Qt Test runs the slot with the same base name once per row. The temporary
 * directory is shared by the whole class, so a file written by one test or row is still there for
 * the next.
 */
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "support/cli.h"

using namespace korvane;

namespace {
// Fixes the second and third arguments of runCli for the whole file, so a test supplies the
// command line alone and reads status, out and err from the result.
CliRun cli(const QStringList& args) { return runCli(args, {}, 60000); }
}  // namespace

// No slot reads a file that another slot wrote, so each can be run singly. A new test should pick
// its own file names in dir to keep it that way.
class TestCliDraw : public QObject {
  Q_OBJECT
  QTemporaryDir dir;
  // Only joins the name to the directory; nothing is created, so it also serves for files that are
  // expected to be absent. Names must be Latin-1, because fromLatin1 would garble UTF-8 bytes.
  QString path(const char* name) { return dir.filePath(QString::fromLatin1(name)); }

 private slots:
  // All three outputs come from one run, which shows that they can be combined and that the PNG
  // size does not affect the SVG.
  void writesAllThreeFormats() {
    const CliRun r = cli({QStringLiteral("draw"), QStringLiteral("--svg"), path("d.svg"), QStringLiteral("--png"),
                       path("d.png"), QStringLiteral("--long-side"), QStringLiteral("2400"), QStringLiteral("--pdf"),
                       path("d.pdf")});
    QCOMPARE(r.status, 0);
    // Standard error must be empty as well: a plain successful drawing gives no notes.
    QCOMPARE(r.err, QByteArray());
    QFile svg(path("d.svg"));
    QVERIFY(svg.open(QIODevice::ReadOnly));
    // The prefix pins the root element and its attribute order, not just the size, so reordering
    // the attributes in the writer fails here.
    QVERIFY(svg.readAll().startsWith("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1600\" height=\"606\""));
    // The PNG keeps the proportions of the SVG: 2400 / 1600 = 1.5, and 606 × 1.5 = 909. An image
    // that fails to load has size 0 × 0 and fails the same comparison.
    QCOMPARE(QImage(path("d.png")).size(), QSize(2400, 909));
    QFile pdf(path("d.pdf"));
    QVERIFY(pdf.open(QIODevice::ReadOnly));
    QVERIFY(pdf.read(5) == "%PDF-");
  }

  // Checks the effect of --vertical through the numbers: 430 / 5 columns gives 86 pixels across a
  // module and 344 / 2 rows gives 172 down, so the turned module is taller than wide.
  void jsonModelAndPower() {
    const CliRun r = cli({QStringLiteral("draw"), QStringLiteral("--view"), QStringLiteral("power"), QStringLiteral("--vertical"),
                       QStringLiteral("--set"), QStringLiteral("cols=5"), QStringLiteral("--set"), QStringLiteral("rows=2"),
                       QStringLiteral("--set"), QStringLiteral("modulesPerSupply=4"), QStringLiteral("--set"),
                       QStringLiteral("vtubes=2"), QStringLiteral("--json")});
    QCOMPARE(r.status, 0);
    const QJsonObject o = QJsonDocument::fromJson(r.out).object();
    QCOMPARE(o.value(QStringLiteral("moduleWidth")).toDouble(), 160.0);
    QCOMPARE(o.value(QStringLiteral("resolution")).toString(), QStringLiteral("430×344"));
    QCOMPARE(o.value(QStringLiteral("verticalTubes")).toInt(), 2);
    const QJsonObject power = o.value(QStringLiteral("power")).toObject();
    // Modules are numbered row by row from 0, so with 5 columns index 7 is the third module of the
    // second row, right below index 2. The group of four is therefore connected although it is not
    // a rectangle. The parentheses around the array keep the macro from splitting it at its
    // commas.
    QCOMPARE(power.value(QStringLiteral("groups")).toArray().first().toArray(), (QJsonArray{0, 1, 2, 7}));
    QCOMPARE(power.value(QStringLiteral("regions")).toInt(), 2);
    // The power section belongs to the power view; the default view must leave it out of the JSON.
    QVERIFY(!cli({QStringLiteral("draw"), QStringLiteral("--json")}).out.contains("\"power\""));
  }

  void presetAndCustomSizes() {
    CliRun r = cli({QStringLiteral("draw"), QStringLiteral("--preset"), QStringLiteral("9"), QStringLiteral("--set"),
                 QStringLiteral("cols=4"), QStringLiteral("--set"), QStringLiteral("rows=3"), QStringLiteral("--json")});
    QCOMPARE(r.status, 0);
    QJsonObject o = QJsonDocument::fromJson(r.out).object();
    // 4 columns make 2400, so a preset 9 module is 600 wide. In the next check 2560 / 4 = 640 and
    // 1080 / 3 = 360 pixels per module.
    QCOMPARE(o.value(QStringLiteral("width")).toDouble(), 2400.0);
    QCOMPARE(o.value(QStringLiteral("resolution")).toString(), QStringLiteral("2560×1080"));
    // Typing a module size makes the record custom, as in the form.
    r = cli({QStringLiteral("draw"), QStringLiteral("--set"), QStringLiteral("mw=300"), QStringLiteral("--json")});
    o = QJsonDocument::fromJson(r.out).object();
    // A custom module has no pixel counts until they are given, so the resolution is reported as
    // 0×0 instead of keeping the preset's pixels with a changed size.
    QCOMPARE(o.value(QStringLiteral("resolution")).toString(), QStringLiteral("0×0"));
  }

  // Each row breaks one field. The voltage and card rows also select the view that uses the field,
  // while the cols and gap rows fail in the default view.
  void failuresWriteNothing_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty cols") << QStringList{QStringLiteral("--set"), QStringLiteral("cols=")}
                                << QStringLiteral("行数、列数和横管数应为 1–200 的整数。");
    QTest::newRow("power only in power view")
        << QStringList{QStringLiteral("--set"), QStringLiteral("voltage=0"), QStringLiteral("--view"), QStringLiteral("power")}
        << QStringLiteral("电源配置参数须大于 0。");
    // 1e400 is beyond the range of a double, so it must end in the ordinary range message and not
    // reach the drawing as infinity.
    QTest::newRow("huge gap") << QStringList{QStringLiteral("--set"), QStringLiteral("gap=1e400")}
                              << QStringLiteral("包边尺寸应为 0–2000mm。");
    QTest::newRow("data view with letters for the card")
        << QStringList{QStringLiteral("--set"), QStringLiteral("cardPixelsX=abc"), QStringLiteral("--view"), QStringLiteral("data")}
        << QStringLiteral("接收卡带载像素应为 1–8192 的整数。");
  }
  void failuresWriteNothing() {
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const QString out = path("fail.svg");
    const CliRun r = cli(QStringList{QStringLiteral("draw")} + args + QStringList{QStringLiteral("--svg"), out});
    QCOMPARE(r.status, 2);
    // Only the last line is compared, so notes printed before the error do not matter. Trimming
    // first removes the final newline, which would otherwise make the last piece of the split
    // empty.
    QCOMPARE(QString::fromUtf8(r.err).trimmed().split(QLatin1Char('\n')).last(), message);
    QVERIFY(!QFile::exists(out));
    QVERIFY(!QFile::exists(path("fail.csv")));
  }

  // Asks for every planning output in one run at the default grid, with a module weight added. The
  // view is data, yet mains, rigging and the material list are expected in the JSON too, since
  // those sections do not depend on the view.
  void planningOutputs() {
    const CliRun r = cli({QStringLiteral("draw"), QStringLiteral("--view"), QStringLiteral("data"), QStringLiteral("--svg"),
                       path("data.svg"), QStringLiteral("--dxf"), path("s.dxf"), QStringLiteral("--bom-csv"), path("b.csv"),
                       QStringLiteral("--bom-pdf"), path("b.pdf"), QStringLiteral("--set"), QStringLiteral("moduleWeight=0.5"),
                       QStringLiteral("--json")});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.err, QByteArray());
    // Returns an empty array when the file cannot be opened, so a missing output fails the content
    // check that follows. QVERIFY could not be used inside, as it returns without a value.
    auto bytes = [&](const char* name) {
      QFile f(path(name));
      return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    QVERIFY(bytes("data.svg").contains("LED 数据连接图"));
    // AC1015 is the version tag that a DXF header carries.
    QVERIFY(bytes("s.dxf").contains("AC1015"));
    // The CSV begins with the UTF-8 byte order mark, which spreadsheet programs use to recognise
    // the encoding of the Chinese text.
    QVERIFY(bytes("b.csv").startsWith("\xEF\xBB\xBF"));
    QVERIFY(bytes("b.pdf").startsWith("%PDF-"));
    const QJsonObject o = QJsonDocument::fromJson(r.out).object();
    QCOMPARE(o.value(QStringLiteral("moduleWeight")).toDouble(), 0.5);
    // The counts fit together: the price test implies 528 modules in the default grid, so 264
    // cards serve 2 modules each, 88 supplies serve 6 each, and 12 ports carry 22 cards each on
    // average.
    QCOMPARE(o.value(QStringLiteral("data")).toObject().value(QStringLiteral("cardCount")).toInt(), 264);
    QCOMPARE(o.value(QStringLiteral("data")).toObject().value(QStringLiteral("ports")).toInt(), 12);
    const QJsonObject mains = o.value(QStringLiteral("mains")).toObject();
    QCOMPARE(mains.value(QStringLiteral("supplies")).toArray().size(), 88);
    QCOMPARE(mains.value(QStringLiteral("phaseAmps")).toArray().size(), 3);
    QVERIFY(!o.value(QStringLiteral("bom")).toArray().isEmpty());
    QCOMPARE(o.value(QStringLiteral("data")).toObject().value(QStringLiteral("processors")).toInt(), 3);
    QCOMPARE(o.value(QStringLiteral("rigging")).toObject().value(QStringLiteral("points")).toInt(), 4);
  }

  // Missing pixel counts are not fatal. The run ends with 0, names the empty fields on standard
  // error, puts an error in the data section and still writes a material list that mentions the
  // gap.
  void customModuleWithoutPixels() {
    QFile file(path("custom.kvdraw"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Numbers are written as JSON strings because the reader rejects bare numbers, as the
    // malformed row of paramsFileProblems shows.
    file.write(R"({"preset": "custom", "mw": "250", "mh": "250", "cols": "8", "rows": "6"})");
    file.close();
    const CliRun r = cli({QStringLiteral("draw"), QStringLiteral("--params"), path("custom.kvdraw"), QStringLiteral("--bom-csv"),
                          path("custom.csv"), QStringLiteral("--json")});
    QCOMPARE(r.status, 0);
    QVERIFY(QString::fromUtf8(r.err).contains(QStringLiteral("模组像素（横）、模组像素（纵）")));
    const QJsonObject o = QJsonDocument::fromJson(r.out).object();
    QVERIFY(o.value(QStringLiteral("data")).toObject().value(QStringLiteral("error")).toString().contains(QStringLiteral("未填写像素")));
    QVERIFY(!o.value(QStringLiteral("bom")).toArray().isEmpty());
    QFile csv(path("custom.csv"));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(csv.readAll()).contains(QStringLiteral("模组像素未填写")));
  }

  // A cabinet preset plans at its defaults; a broken section is named while the others stand.
  void planningSectionsStandAlone_data() {
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QString>("failed");  // the section named in "errors", or empty
    QTest::addColumn<int>("cards");       // 0: no data section
    QTest::newRow("preset 9") << QStringList{"--preset", "9"} << QString() << 528;
    QTest::newRow("preset 12 vertical") << QStringList{"--preset", "12", "--vertical"} << QString() << 528;
    // A default module is 172 pixels wide when not turned (see jsonModelAndPower), so a card
    // limited to 100 across cannot hold even one.
    QTest::newRow("card smaller than a module") << QStringList{"--set", "cardPixelsX=100"} << "data" << 0;
    QTest::newRow("two phases") << QStringList{"--set", "phases=2"} << "mains" << 264;
    QTest::newRow("no hanging points") << QStringList{"--set", "hangingPoints=0"} << "rigging" << 264;
  }
  void planningSectionsStandAlone() {
    QFETCH(QStringList, extra);
    QFETCH(QString, failed);
    QFETCH(int, cards);
    const QString csv = path("sections.csv");
    // The rows share this file name, so a CSV from the previous row must go first or it could pass
    // for the output of this one.
    QFile::remove(csv);
    const CliRun r = cli(QStringList{QStringLiteral("draw"), QStringLiteral("--json"), QStringLiteral("--bom-csv"), csv} + extra);
    // A section that cannot be planned does not change the exit status; the failure shows in the
    // JSON, the CSV and standard error.
    QCOMPARE(r.status, 0);
    const QJsonObject o = QJsonDocument::fromJson(r.out).object();
    const QJsonObject errors = o.value(QStringLiteral("errors")).toObject();
    // With no failure the errors key may be absent altogether: the missing value becomes an empty
    // object with no keys. With a failure exactly one section may be named.
    QCOMPARE(errors.keys(), failed.isEmpty() ? QStringList() : QStringList{failed});
    // A data plan that cannot be made says why in its own place as well as in "errors".
    const QJsonObject data = o.value(QStringLiteral("data")).toObject();
    if (cards) QCOMPARE(data.value(QStringLiteral("cardCount")).toInt(), cards);
    else QCOMPARE(data.value(QStringLiteral("error")).toString(), errors.value(QStringLiteral("data")).toString());
    // Ties the error key to the failing row. Without this, the comparison above would also pass if
    // both texts were missing, as two empty strings are equal.
    QCOMPARE(data.contains(QStringLiteral("error")), cards == 0);
    // Unlike data, which stays and holds its error, mains and rigging disappear from the JSON when
    // they fail.
    QCOMPARE(o.contains(QStringLiteral("mains")), failed != QLatin1String("mains"));
    QCOMPARE(o.contains(QStringLiteral("rigging")), failed != QLatin1String("rigging"));
    QStringList names;
    for (const QJsonValue& row : o.value(QStringLiteral("bom")).toArray()) names << row.toObject().value(QStringLiteral("名称")).toString();
    QVERIFY(names.contains(QStringLiteral("竖管")) && names.contains(QStringLiteral("LED 模组")));
    // The circuit lines of the material list come from the mains plan, so they vanish with it
    // while tubes and modules stay.
    QCOMPARE(names.contains(QStringLiteral("回路 1 · L1")), failed != QLatin1String("mains"));
    QFile f(csv);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    QVERIFY(text.contains(QStringLiteral("竖管")));
    QCOMPARE(text.contains(QStringLiteral("未能计算")), !failed.isEmpty());
    QCOMPARE(r.errText().contains(QStringLiteral("材料清单中未能计算")), !failed.isEmpty());
  }

  // The line voltage: an unusual one is pointed out; prices make a quotation.
  void mainsVoltageAndPrices() {
    CliRun r = cli({QStringLiteral("draw"), QStringLiteral("--set"), QStringLiteral("mainsVoltage=220"), QStringLiteral("--json")});
    QCOMPARE(r.status, 0);
    QJsonObject o = QJsonDocument::fromJson(r.out).object();
    // The field is the line voltage, and the phase voltage is that divided by the square root of
    // 3: 220 / 1.732 = 127.017, within 0.01 of 127.02.
    QVERIFY(std::abs(o.value(QStringLiteral("mains")).toObject().value(QStringLiteral("phaseVoltage")).toDouble() - 127.02) < 0.01);
    QCOMPARE(o.value(QStringLiteral("warnings")).toArray().size(), 1);
    QVERIFY(r.errText().contains(QStringLiteral("提示：三相市电 220V 不常见")));
    const QString csv = path("priced.csv");
    r = cli({QStringLiteral("draw"), QStringLiteral("--price"), QStringLiteral("module=1000"), QStringLiteral("--bom-csv"), csv});
    QCOMPARE(r.status, 0);
    QFile f(csv);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    // At 1000 per module the amount 528000.00 stands for 528 modules.
    QVERIFY(text.contains(QStringLiteral("单价 / 元")) && text.contains(QStringLiteral("528000.00")));
    r = cli({QStringLiteral("draw"), QStringLiteral("--price"), QStringLiteral("module=abc"), QStringLiteral("--json")});
    // A price that is not a number counts as wrong usage (64), whereas a bad --set value is a
    // failed drawing (2).
    QCOMPARE(r.status, 64);
    QVERIFY(r.errText().contains(QStringLiteral("单价应为")));
  }

  // Messages are matched as fragments, so a row can pin just the part that names the culprit; the
  // lists of fields and views may continue after the quoted text.
  void badUsage_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");  // names the culprit and why
    QTest::newRow("no command") << QStringList{} << QStringLiteral("korvane-cli：缺少命令");
    QTest::newRow("unknown command") << QStringList{QStringLiteral("paint")} << QStringLiteral("未知命令 paint");
    QTest::newRow("unknown option") << QStringList{QStringLiteral("draw"), QStringLiteral("--bogus")}
                                    << QStringLiteral("korvane-cli draw：未知选项 --bogus");
    QTest::newRow("unknown field") << QStringList{QStringLiteral("draw"), QStringLiteral("--set"), QStringLiteral("depth=3")}
                                   << QStringLiteral("--set 的值“depth=3”无效：没有字段“depth”；字段有 cols rows");
    QTest::newRow("set without =") << QStringList{QStringLiteral("draw"), QStringLiteral("--set"), QStringLiteral("cols")}
                                   << QStringLiteral("--set 的值“cols”无效：应为 字段=文本");
    QTest::newRow("unknown view") << QStringList{QStringLiteral("draw"), QStringLiteral("--view"), QStringLiteral("side")}
                                  << QStringLiteral("--view 的值“side”无效：应为 combined、modules、steel、power");
    // 16 is the first number past the valid presets, so this row guards the upper edge of the
    // range.
    QTest::newRow("bad preset") << QStringList{QStringLiteral("draw"), QStringLiteral("--preset"), QStringLiteral("16")}
                                << QStringLiteral("--preset 的值“16”无效：应为 0–15 或 custom");
    QTest::newRow("bad long side") << QStringList{QStringLiteral("draw"), QStringLiteral("--long-side"), QStringLiteral("0")}
                                   << QStringLiteral("--long-side 的值“0”无效：应为 1–16384 的整数");
    QTest::newRow("missing value") << QStringList{QStringLiteral("draw"), QStringLiteral("--svg")}
                                   << QStringLiteral("选项 --svg 缺少值");
    QTest::newRow("value on a flag") << QStringList{QStringLiteral("draw"), QStringLiteral("--json=yes")}
                                     << QStringLiteral("选项 --json 不带值");
    QTest::newRow("stray argument") << QStringList{QStringLiteral("draw"), QStringLiteral("steel")}
                                    << QStringLiteral("多余的参数 steel");
    QTest::newRow("render without scene") << QStringList{QStringLiteral("render"), QStringLiteral("--png"), path("r.png")}
                                          << QStringLiteral("korvane-cli render：缺少参数 SCENE.json");
    QTest::newRow("render without output") << QStringList{QStringLiteral("render"), QStringLiteral("s.json")}
                                           << QStringLiteral("--png FILE");
    // No test creates s.json, so expecting the --time complaint with status 64 means the arguments
    // are judged before the scene is opened.
    QTest::newRow("render bad time")
        << QStringList{QStringLiteral("render"), QStringLiteral("s.json"), QStringLiteral("--png"), path("r.png"),
                       QStringLiteral("--time"), QStringLiteral("soon")}
        << QStringLiteral("--time 的值“soon”无效");
  }
  void badUsage() {
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const CliRun r = cli(args);
    QCOMPARE(r.status, 64);
    // Standard output stays empty on a usage error, so a script reading it never takes an error
    // text for a result.
    QVERIFY(r.out.isEmpty());
    const QString err = QString::fromUtf8(r.err);
    QVERIFY2(err.contains(message), qPrintable(err));
    QVERIFY2(err.contains(QLatin1String("--help")), qPrintable(err));  // says where the usage is
  }

  void helpAndVersion_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("shows");
    const QStringList draw = {QStringLiteral("korvane-cli draw"), QStringLiteral("--long-side N"),
                              QStringLiteral("15  压铸铝箱体 — 640×480mm"), QStringLiteral("custom"),
                              QStringLiteral("power"), QStringLiteral("powerGroupColumns"), QStringLiteral("vtubes")};
    QTest::newRow("program") << QStringList{QStringLiteral("--help")} << QStringList{QStringLiteral("draw"), QStringLiteral("render")};
    QTest::newRow("program -h") << QStringList{QStringLiteral("-h")} << QStringList{QStringLiteral("draw"), QStringLiteral("render")};
    QTest::newRow("draw") << QStringList{QStringLiteral("draw"), QStringLiteral("--help")} << draw;
    // The same unknown option without -h gives 64 in badUsage; asking for help anywhere on the
    // line wins and gives 0.
    QTest::newRow("help beats errors") << QStringList{QStringLiteral("draw"), QStringLiteral("--bogus"), QStringLiteral("-h")} << draw;
    QTest::newRow("help draw") << QStringList{QStringLiteral("help"), QStringLiteral("draw")} << draw;
    QTest::newRow("render") << QStringList{QStringLiteral("render"), QStringLiteral("-h")}
                            << QStringList{QStringLiteral("SCENE.json"), QStringLiteral("--time SECONDS")};
    // The version number is written out here, so this row has to change together with the
    // program's version.
    QTest::newRow("version") << QStringList{QStringLiteral("--version")} << QStringList{QStringLiteral("korvane-cli 1.3.1")};
  }
  void helpAndVersion() {
    QFETCH(QStringList, args);
    QFETCH(QStringList, shows);
    const CliRun r = cli(args);
    QCOMPARE(r.status, 0);
    QCOMPARE(r.err, QByteArray());
    const QString out = QString::fromUtf8(r.out);
    for (const QString& text : shows) QVERIFY2(out.contains(text), qPrintable(text));
  }

  // One failing output leaves none of the run's files behind.
  void failedOutputLeavesNothing_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    // With the 1600 × 606 drawing a long side of 1 gives a height of 0.38, which rounds to 0; a
    // long side of 2 gives 0.76, which rounds to 1. Hence the minimum of 2 in the message.
    QTest::newRow("png too small")
        << QStringList{QStringLiteral("--png"), QStringLiteral("p.png"), QStringLiteral("--long-side"), QStringLiteral("1")}
        << QStringLiteral("PNG 生成失败：长边 1 像素时图片只有 1 × 0 像素，这张图纸的长边至少要 2 像素");
    QTest::newRow("unwritable png")
        << QStringList{QStringLiteral("--png"), QStringLiteral("missing-folder/p.png")} << QStringLiteral("无法写入文件：");
  }
  void failedOutputLeavesNothing() {
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    // A directory of its own is needed because the final check lists every file in it, and the
    // shared one holds the output of other tests.
    QTemporaryDir out;
    for (QString& a : args)
      if (a.contains(QLatin1Char('.'))) a = out.filePath(a);
    // The SVG and PDF are valid requests in both rows, so an empty directory shows that they were
    // withheld or removed because of the PNG.
    const CliRun r = cli(QStringList{QStringLiteral("draw"), QStringLiteral("--svg"), out.filePath(QStringLiteral("p.svg")),
                                  QStringLiteral("--pdf"), out.filePath(QStringLiteral("p.pdf"))} + args);
    QCOMPARE(r.status, 2);
    QVERIFY2(QString::fromUtf8(r.err).startsWith(message), r.err.constData());
    QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList());  // temporaries gone too
  }

  void unwritablePath() {
    const CliRun r = cli({QStringLiteral("draw"), QStringLiteral("--svg"), path("missing-folder/d.svg")});
    QCOMPARE(r.status, 2);
    QVERIFY(!r.err.isEmpty());
  }
  // The fixture is a saved quote: 12 × " 8 " custom 250 × 250 modules, vertical, power view.
  void paramsFileWithOverrides() {
    // KORVANE_DRAWING_DATA must expand to a string literal, as it is joined to the file name at
    // compile time.
    const QString quote = QStringLiteral(KORVANE_DRAWING_DATA "/quote-p25.kvdraw");
    CliRun r = cli({QStringLiteral("draw"), QStringLiteral("--params"), quote, QStringLiteral("--json")});
    QCOMPARE(r.status, 0);
    QJsonObject o = QJsonDocument::fromJson(r.out).object();
    // 12 columns × 250 = 3000. The height below is 8 × 250 = 2000, which requires the spaces
    // around the saved \" 8 \" to be ignored.
    QCOMPARE(o.value(QStringLiteral("width")).toDouble(), 3000.0);
    QCOMPARE(o.value(QStringLiteral("height")).toDouble(), 2000.0);
    QVERIFY(o.contains(QStringLiteral("power")));  // the file's view
    // A custom module saved before pixel counts existed: said once, not made up.
    QCOMPARE(QString::fromUtf8(r.err).trimmed(),
             QStringLiteral("参数文件未填写 模组像素（横）、模组像素（纵），数据连接与材料清单的像素项无法计算"));

    // Options after the file win over it: a field, the view and a preset (which brings its module size).
    r = cli({QStringLiteral("draw"), QStringLiteral("--params"), quote, QStringLiteral("--set"), QStringLiteral("cols=10"),
             QStringLiteral("--view"), QStringLiteral("steel"), QStringLiteral("--preset"), QStringLiteral("2"),
             QStringLiteral("--json")});
    QCOMPARE(r.status, 0);
    o = QJsonDocument::fromJson(r.out).object();
    QVERIFY(!o.contains(QStringLiteral("power")));
    QCOMPARE(o.value(QStringLiteral("moduleWidth")).toDouble(), 160.0);  // still vertical from the file
    // 10 columns from the option × 160 = 1600. The rows still come from the file: 8 × 320 = 2560,
    // with the preset's module standing upright.
    QCOMPARE(o.value(QStringLiteral("width")).toDouble(), 1600.0);
    QCOMPARE(o.value(QStringLiteral("height")).toDouble(), 2560.0);
  }

  void paramsFileProblems_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown keys are noted") << QByteArray(R"({"cols": "3", "rows": "2", "client": "x"})") << 0
                                            << QStringLiteral("参数文件中的未知项已忽略：client");
    QTest::newRow("malformed") << QByteArray(R"({"cols": 3})") << 2 << QStringLiteral("参数 cols 应为文字。");
    QTest::newRow("not JSON") << QByteArray("cols=3") << 2 << QStringLiteral("不是有效的 JSON");
    // Empty content is the marker for not creating the file at all, so this row tests a missing
    // file and not an empty one.
    QTest::newRow("no file") << QByteArray() << 2 << QStringLiteral("无法读取文件");
  }
  void paramsFileProblems() {
    QFETCH(QByteArray, content);
    QFETCH(int, status);
    QFETCH(QString, message);
    const QString file = path("p.kvdraw");
    QFile::remove(file);
    // The inner block closes the file before the program starts; otherwise the content could still
    // sit in the buffer of QFile.
    if (!content.isEmpty()) {
      QFile f(file);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(content);
    }
    const QString out = path("p.svg");
    // The first row succeeds and leaves p.svg behind, which would break the check for its absence
    // in the failing rows.
    QFile::remove(out);
    const CliRun r = cli({QStringLiteral("draw"), QStringLiteral("--params"), file, QStringLiteral("--svg"), out});
    QCOMPARE(r.status, status);
    QVERIFY2(QString::fromUtf8(r.err).contains(message), r.err.constData());
    // The drawing must exist exactly when the run succeeded: an unknown key is only noted, while
    // an unreadable file stops the output.
    QCOMPARE(QFile::exists(out), status == 0);
  }
};

// The guiless main creates a QCoreApplication, so the tests need no display; loading a QImage
// works without one.
QTEST_GUILESS_MAIN(TestCliDraw)
#include "test_cli_draw.moc"
