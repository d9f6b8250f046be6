/*
 * Drives DrawingScreenState without a window: fields are edited as text, generate turns them into
 * a model and a drawing, and the tests read back the document, statistics tiles, bill of materials
 * and notices. A fault in what the current view needs empties model and drawing, whereas a
 * planning fault leaves them standing and shows in planError or the bill. Exports regenerate
 * first, ask the fake dialog for a path and report through the notice signal, whose arguments are
 * the text and an error flag.
 */
#include <QCoroTask>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "core/drawing/drawing_page_state.h"
#include "core/drawing/dxf_export.h"
#include "core/drawing/form.h"
#include "core/services/plugins.h"
#include "support/fake_dialogs.h"

using namespace korvane;

namespace {
QStringList labels(const std::vector<DrawingScreenState::StatRow>& rows) {
  QStringList out;
  for (const auto& r : rows) out << r.label;
  return out;
}

// "value unit" of a statistics tile, or nothing when there is no such tile.
std::optional<QString> tile(const DrawingScreenState& s, const QString& label) {
  // An absent tile gives nullopt instead of an empty text, so tests can tell "not shown" from
  // "shown without a value".
  for (const auto& r : s.stats())
    if (r.label == label) return r.unit.isEmpty() ? r.value : r.value + QLatin1Char(' ') + r.unit;
  return std::nullopt;
}

// "quantity unit" or "weight kg" of the bill of materials row with this name.
QString bomCell(const Bom& bom, const QString& name) {
  // A row with a weight is read as its weight, any other as quantity and unit. An unknown name
  // gives a readable text, so a failed comparison says which row was not found.
  for (const BomRow& r : bom.rows) {
    if (r.name != name) continue;
    return r.weight.isEmpty() ? r.quantity + QLatin1Char(' ') + r.unit : r.weight + QStringLiteral(" kg");
  }
  return QStringLiteral("(no row %1)").arg(name);
}

// A file that can't be opened reads as empty, so comparing it with the expected bytes fails.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
}  // namespace

class TestScreenState : public QObject {
  Q_OBJECT
  std::shared_ptr<FakeDialogs> fake = std::make_shared<FakeDialogs>();
  // One directory serves the whole class, so files from earlier tests stay in it until the object
  // is destroyed. Tests that reuse a name overwrite the file.
  QTemporaryDir dir;

 private slots:
  // Runs before every test function and data row. Without an answer the fake dialog counts as
  // cancelled, so a test that wants a file must set one; the count of saves starts at 0 again.
  void init() {
    fake->answer.reset();
    fake->saves = 0;
    plugins::setFileDialogs(fake);
  }

  // The constructor already generates, so model and drawing exist and nothing is dirty. An empty
  // vtubes text means the number is worked out, and the empty moduleWeight means the weight isn't
  // counted.
  void opensWithTheDefaultDrawing() {
    DrawingScreenState s;
    QCOMPARE(s.controllers().value(QStringLiteral("cols")), QStringLiteral("22"));
    QCOMPARE(s.controllers().value(QStringLiteral("gap")), QStringLiteral("50.0"));
    QCOMPARE(s.controllers().value(QStringLiteral("vtubes")), QString());
    QCOMPARE(s.controllers().size(), 19 + planningFormKeys().size());
    QCOMPARE(s.controllers().value(QStringLiteral("moduleWeight")), QString());
    QCOMPARE(s.controllers().value(QStringLiteral("phases")), QStringLiteral("3"));
    QCOMPARE(s.controllers().value(QStringLiteral("portPixels")), QStringLiteral("655360"));
    QCOMPARE(s.preset(), QStringLiteral("2"));
    QVERIFY(s.model() && s.doc() && !s.dirty() && s.error().isEmpty());
    QCOMPARE(s.doc()->width, 1600.0);
  }

  void editingFields() {
    DrawingScreenState s;
    // An integer field accepts a fraction and rounds it, so 22.5 becomes 23 columns once
    // generated.
    s.fieldEdited(QStringLiteral("cols"), QStringLiteral("22.5"));
    QCOMPARE(s.preset(), QStringLiteral("2"));
    QVERIFY(s.dirty());
    QVERIFY(s.model());  // editing does not regenerate
    QVERIFY(s.generate());
    QCOMPARE(s.model()->params.cols, 23);
    // Changing the module's size means it no longer matches the preset, so the choice turns to
    // custom. Changing the columns above didn't do that.
    s.fieldEdited(QStringLiteral("mw"), QStringLiteral("300"));
    QCOMPARE(s.preset(), QStringLiteral("custom"));
    // A text that isn't a number counts as automatic for this field: 23 columns need 24 vertical
    // tubes.
    s.fieldEdited(QStringLiteral("vtubes"), QStringLiteral("auto"));
    QVERIFY(s.generate());
    QCOMPARE(s.model()->verticalTubes, 24);
    s.fieldEdited(QStringLiteral("cols"), QString());
    QVERIFY(!s.generate());
    QCOMPARE(s.error(), QStringLiteral("行数、列数和横管数应为 1–200 的整数。"));
    // A failed generation drops the old model and drawing, so nothing outdated stays on show, and
    // the state remains dirty.
    QVERIFY(!s.model() && !s.doc() && s.dirty());
    s.fieldEdited(QStringLiteral("cols"), QStringLiteral("10"));
    QVERIFY(s.error().isEmpty());  // an edit clears the message
  }

  void presets() {
    DrawingScreenState s;
    s.setVerticalMount(true);
    s.selectPreset(QStringLiteral("9"));
    // The texts hold the preset's own width and height even with vertical mounting switched on.
    // Swapping them here too would turn the module twice.
    QCOMPARE(s.controllers().value(QStringLiteral("mw")), QStringLiteral("600.0"));
    QCOMPARE(s.controllers().value(QStringLiteral("mh")), QStringLiteral("337.5"));
    QVERIFY(s.dirty());
    QVERIFY(!s.advancedOpen());
    QVERIFY(s.generate());
    QCOMPARE(s.model()->moduleWidth, 337.5);  // the swap happens in the model
    // Going to custom opens the advanced fields and leaves the sizes as they were, as a starting
    // point for editing.
    s.selectPreset(QStringLiteral("custom"));
    QVERIFY(s.advancedOpen());
    QCOMPARE(s.controllers().value(QStringLiteral("mw")), QStringLiteral("600.0"));
  }

  // A cabinet carries its own card and supply: choosing one keeps every planning section standing,
  // turning it turns its card, and going back to a module brings the module figures back.
  void cabinetPresetBringsItsCard() {
    DrawingScreenState s;
    s.selectPreset(QStringLiteral("9"));
    QVERIFY(s.generate());
    QVERIFY2(s.planError().isEmpty(), qPrintable(s.planError()));
    QVERIFY(s.planning()->bom->problems.isEmpty());
    QCOMPARE(s.controllers().value(QStringLiteral("cardPixelsX")), QStringLiteral("640"));
    QCOMPARE(s.controllers().value(QStringLiteral("modulesPerSupply")), QStringLiteral("1"));
    // One card per cabinet: 22 × 24 = 528.
    QCOMPARE(*tile(s, QStringLiteral("接收卡数量")), QStringLiteral("528 张"));
    s.setVerticalMount(true);
    // Turning the cabinet swaps the two sides of its card, so the width field now shows 360.
    QCOMPARE(s.controllers().value(QStringLiteral("cardPixelsX")), QStringLiteral("360"));
    QVERIFY(s.generate());
    QVERIFY2(s.planError().isEmpty(), qPrintable(s.planError()));
    s.setVerticalMount(false);
    s.fieldEdited(QStringLiteral("cardPixelsX"), QStringLiteral("1280"));  // a card of the user's own stays
    s.setVerticalMount(true);
    QCOMPARE(s.controllers().value(QStringLiteral("cardPixelsX")), QStringLiteral("1280"));
    s.selectPreset(QStringLiteral("2"));
    // Choosing a module preset replaces even the typed 1280 and restores the module's own wattage
    // and supply figures.
    QCOMPARE(s.controllers().value(QStringLiteral("cardPixelsX")), QStringLiteral("256"));
    QCOMPARE(s.controllers().value(QStringLiteral("moduleWatts")), QStringLiteral("15.0"));
    QCOMPARE(s.controllers().value(QStringLiteral("modulesPerSupply")), QStringLiteral("6"));
  }

  // A unit price typed into the bill prices it at once and travels with the parameters; the drawing stays.
  void unitPricesFollowTheBill() {
    DrawingScreenState s;
    // Holding the old pointer lets the test prove that pricing doesn't redraw: the same object
    // must still be there afterwards.
    const auto doc = s.doc();
    QSignalSpy changed(&s, &DrawingScreenState::changed);
    QVERIFY(!s.planning()->bom->priced);
    s.setUnitPrice(QStringLiteral("module"), QStringLiteral("1000"));
    QVERIFY(changed.count() >= 1);
    QVERIFY(s.planning()->bom->priced);
    const auto total = std::find_if(s.planning()->bom->rows.begin(), s.planning()->bom->rows.end(),
                                    [](const BomRow& r) { return r.name == QStringLiteral("总金额"); });
    // 528 modules at 1000 apiece.
    QCOMPARE(total->amount, QStringLiteral("528000.00"));
    QCOMPARE(s.doc(), doc);
    QVERIFY(!s.dirty());
    // A price that isn't a number is reported as a problem; the module's price stays in force.
    s.setUnitPrice(QStringLiteral("supply"), QStringLiteral("lots"));
    QCOMPARE(s.planning()->priceProblems.size(), 1);
    // Saved and opened with the parameters; a regeneration keeps them.
    const DrawingInputs in = s.inputs();
    QCOMPARE(in.unitPrices.value(QStringLiteral("module")), QStringLiteral("1000"));
    DrawingScreenState other;
    // The prices go out through the file writer and back through the reader into a second state,
    // which then has to price its bill without further input.
    other.applyInputs(readParamsFile(writeParamsFile(in)).inputs);
    QVERIFY(other.planning()->bom->priced);
    QVERIFY(other.generate());
    QVERIFY(other.planning()->bom->priced);
    // An empty text removes a price. Both have to go before the bill counts as unpriced.
    s.setUnitPrice(QStringLiteral("module"), QString());
    s.setUnitPrice(QStringLiteral("supply"), QString());
    QVERIFY(!s.planning()->bom->priced);
  }

  // Zoom stops at 300 and at 50, and further steps are ignored. Fitting and changing the view both
  // go back to 100.
  void zoomSteps() {
    DrawingScreenState s;
    for (int i = 0; i < 8; ++i) s.zoomIn();
    QCOMPARE(s.zoom(), 300);
    s.zoomIn();
    QCOMPARE(s.zoom(), 300);
    s.zoomFit();
    s.zoomOut();
    s.zoomOut();
    QCOMPARE(s.zoom(), 50);
    s.zoomOut();
    QCOMPARE(s.zoom(), 50);
    s.switchView(QStringLiteral("steel"));
    QCOMPARE(s.zoom(), 100);
  }

  void invalidPowerOnlyHurtsThePowerView() {
    DrawingScreenState s;
    s.fieldEdited(QStringLiteral("voltage"), QStringLiteral("0"));
    QVERIFY(s.generate());  // combined view ignores power figures
    // Closing the section first makes it visible that switching to the power view opens it.
    s.setPowerOpen(false);
    s.switchView(QStringLiteral("power"));
    QVERIFY(s.powerOpen());
    QVERIFY(!s.model() && !s.doc());
    QCOMPARE(s.error(), QStringLiteral("电源配置参数须大于 0。"));
    QVERIFY(s.stats().empty());
    // No model is left at this point, so the switch has to generate again. This view doesn't use
    // the voltage, so it succeeds with the same bad text.
    s.switchView(QStringLiteral("combined"));
    QVERIFY(s.doc() && s.error().isEmpty());
    QCOMPARE(s.doc()->width, 1600.0);
  }

  // With a model at hand a switch renders a new document from it, so the pointer changes.
  void switchingWithAModelRedrawsOnly() {
    DrawingScreenState s;
    const auto before = s.doc();
    s.switchView(QStringLiteral("modules"));
    QVERIFY(s.doc() != before);
    QCOMPARE(s.doc()->width, 820.0);
    s.switchView(QStringLiteral("power"));
    QVERIFY(s.doc()->width >= 1080);
  }

  // The power view puts seven tiles in front of the structure tiles, so each of those moves from
  // index n to n + 7: the last from 11 to 18, the resolution from 7 to 14.
  void stats() {
    DrawingScreenState s;
    auto rows = s.stats();
    QCOMPARE(labels(rows).indexOf(QStringLiteral("包边框总长")), 11);  // the planning tiles follow
    QCOMPARE(rows[0].value, QStringLiteral("22 列 × 24 行"));
    QCOMPARE(rows[7].value, QStringLiteral("3784×2064"));
    QCOMPARE(rows[7].unit, QStringLiteral("px"));
    QCOMPARE(rows[8].value, QStringLiteral("93.2"));
    QCOMPARE(rows[10].value, QStringLiteral("102.40"));
    s.switchView(QStringLiteral("power"));
    rows = s.stats();
    QCOMPARE(labels(rows).indexOf(QStringLiteral("包边框总长")), 18);
    QCOMPARE(labels(rows).first(), QStringLiteral("电源数量"));
    // 528 modules at 6 per supply make 88 supplies, and at 15 W each they draw 7920 W.
    QCOMPARE(rows[0].value, QStringLiteral("88"));
    QCOMPARE(rows[4].value, QStringLiteral("17.6"));
    QCOMPARE(rows[5].value, QStringLiteral("7920.0"));
    QCOMPARE(rows[6].value, QStringLiteral("5.0"));
    s.selectPreset(QStringLiteral("custom"));
    s.generate();
    rows = s.stats();
    // A custom module without pixel figures has no resolution, so the tile shows a label and
    // carries no unit.
    QCOMPARE(rows[14].value, QStringLiteral("自定义尺寸"));
    QCOMPARE(rows[14].unit, QString());
  }

  void exportPng() {
    DrawingScreenState s;
    QSignalSpy notices(&s, &DrawingScreenState::notice);
    const QString path = dir.filePath(QStringLiteral("out.png"));
    fake->answer = path;
    // waitFor runs the event loop until the coroutine has finished, so the file and the notice can
    // be checked straight after it.
    QCoro::waitFor(s.exportDrawing(QStringLiteral("png")));
    // The suggested name is built from view, mounting, columns x rows and the screen size in
    // millimetres.
    QCOMPARE(fake->suggested, QStringLiteral("LED-完整图-横装-22x24-7040x3840mm.png"));
    QCOMPARE(QImage(path).width(), 4800);
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices[0][0].toString(), QStringLiteral("图片已保存：") + path);
    QCOMPARE(notices[0][1].toBool(), false);
    QVERIFY(!s.exporting());
  }

  // Each outcome must give exactly one notice. Cancelling is reported but isn't an error, whereas
  // a path in a directory that doesn't exist is.
  void exportOutcomes_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("answer");  // "" cancels
    QTest::addColumn<QString>("noticePrefix");
    QTest::addColumn<bool>("isError");
    QTest::newRow("cancel") << "svg" << "" << "已取消保存" << false;
    QTest::newRow("pdf saved") << "pdf" << "ok.pdf" << "图片已保存：" << false;
    QTest::newRow("unwritable") << "svg" << "missing/dir/x.svg" << "导出失败：" << true;
  }
  void exportOutcomes() {
    QFETCH(QString, format);
    QFETCH(QString, answer);
    QFETCH(QString, noticePrefix);
    QFETCH(bool, isError);
    DrawingScreenState s;
    QSignalSpy notices(&s, &DrawingScreenState::notice);
    if (!answer.isEmpty()) fake->answer = dir.filePath(answer);
    QCoro::waitFor(s.exportDrawing(format));
    QCOMPARE(notices.size(), 1);
    QVERIFY2(notices[0][0].toString().startsWith(noticePrefix), qPrintable(notices[0][0].toString()));
    QCOMPARE(notices[0][1].toBool(), isError);
    QVERIFY(!s.exporting());
    QVERIFY(s.doc());  // the drawing stays
  }

  void exportRegeneratesFirst() {
    DrawingScreenState s;
    QSignalSpy notices(&s, &DrawingScreenState::notice);
    fake->answer = dir.filePath(QStringLiteral("x.svg"));
    // No generate call follows the edit, so the export itself has to notice the bad row count. It
    // then stops before the dialog and leaves the message in error, not in a notice.
    s.fieldEdited(QStringLiteral("rows"), QStringLiteral("0"));
    QCoro::waitFor(s.exportDrawing(QStringLiteral("svg")));
    QCOMPARE(fake->saves, 0);
    QCOMPARE(notices.size(), 0);
    QCOMPARE(s.error(), QStringLiteral("行数、列数和横管数应为 1–200 的整数。"));
    s.fieldEdited(QStringLiteral("rows"), QStringLiteral("10"));
    QCoro::waitFor(s.exportDrawing(QStringLiteral("svg")));
    // Ten rows of 160 mm are 1600 mm, so the name shows that the export used the new parameters.
    QCOMPARE(fake->suggested, QStringLiteral("LED-完整图-横装-22x10-7040x1600mm.svg"));
  }

  void oneExportAtATime() {
    DrawingScreenState s;
    s.switchView(QStringLiteral("power"));
    fake->answer = dir.filePath(QStringLiteral("p.png"));
    // The coroutine runs at once up to its first suspension, so exporting is already true when the
    // call returns. The task is kept and awaited below so that it ends before the state is
    // destroyed.
    auto first = s.exportDrawing(QStringLiteral("png"));  // encodes on a worker; suspended here
    QVERIFY(s.exporting());
    QCoro::waitFor(s.exportDrawing(QStringLiteral("svg")));  // refused while the first runs
    QCoro::waitFor(std::move(first));
    // The refused export never reached the dialog, so a single save is counted.
    QCOMPARE(fake->saves, 1);
    QVERIFY(fake->suggested.startsWith(QStringLiteral("LED-LED电源连接图-横装-22x24-")));
    QVERIFY(!s.exporting());
  }

  void viewsIncludeTheDataView() {
    DrawingScreenState s;
    QCOMPARE(DrawingScreenState::viewKeys(),
             (QStringList{"combined", "modules", "steel", "power", "data"}));
    QCOMPARE(DrawingScreenState::viewButtonText(QStringLiteral("data")), QStringLiteral("数据连接图"));
    s.switchView(QStringLiteral("data"));
    QVERIFY(s.dataOpen());  // its fields open, as the power view opens its own
    QVERIFY(s.doc() && s.error().isEmpty());
    // Comparing the SVG bytes shows that the view adds nothing to what renderData draws from the
    // same model.
    QCOMPARE(toSvgUtf8(*s.doc()), toSvgUtf8(*renderData(*s.model())));
    fake->answer = dir.filePath(QStringLiteral("data.svg"));
    QCoro::waitFor(s.exportDrawing(QStringLiteral("svg")));
    QCOMPARE(fake->suggested, QStringLiteral("LED-数据连接图-横装-22x24-7040x3840mm.svg"));
    QCOMPARE(readAll(dir.filePath(QStringLiteral("data.svg"))), toSvgUtf8(*s.doc()));

    // A data field the plan cannot use empties this view like a power field the power view.
    s.fieldEdited(QStringLiteral("cardPixelsY"), QStringLiteral("80"));
    QVERIFY(!s.generate());
    QCOMPARE(s.error(), QStringLiteral("接收卡带载像素不能小于一块模组的像素（172×86）。"));
    QVERIFY(!s.doc() && !s.model());
    // The steel view doesn't need the data plan, so the same fault now leaves the drawing standing
    // and moves from error to planError.
    s.switchView(QStringLiteral("steel"));
    QVERIFY(s.doc() && s.error().isEmpty());
    QCOMPARE(s.planError(), QStringLiteral("接收卡带载像素不能小于一块模组的像素（172×86）。"));
  }

  // The DXF is the structure, whatever view is shown, exactly as the engine writes it.
  void dxfExportWritesTheEngineFile_data() {
    QTest::addColumn<QString>("view");
    QTest::addColumn<bool>("vertical");
    QTest::newRow("combined") << "combined" << false;
    QTest::newRow("power view, vertical") << "power" << true;
  }
  void dxfExportWritesTheEngineFile() {
    QFETCH(QString, view);
    QFETCH(bool, vertical);
    DrawingScreenState s;
    QSignalSpy notices(&s, &DrawingScreenState::notice);
    // Nothing is generated by hand after this; the export has to bring the model up to date.
    // Vertical mounting then shows in the name as 3520x7680.
    s.setVerticalMount(vertical);
    s.switchView(view);
    const QString path = dir.filePath(QStringLiteral("steel.dxf"));
    fake->answer = path;
    QCoro::waitFor(s.exportDrawing(QStringLiteral("dxf")));
    QCOMPARE(fake->suggested, QStringLiteral("LED-钢结构图-%1-22x24-%2mm.dxf")
                                  .arg(vertical ? QStringLiteral("竖装") : QStringLiteral("横装"),
                                       vertical ? QStringLiteral("3520x7680") : QStringLiteral("7040x3840")));
    // The file must match what writeDxf produces from the state's model, byte for byte. The shown
    // view affects neither the content nor the name.
    QCOMPARE(readAll(path), writeDxf(*s.model()));
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices[0][0].toString(), QStringLiteral("图纸已保存：") + path);
    QVERIFY(!s.exporting());
  }

  // Each planning tile equals the engine's figure and the bill of materials' cell.
  void planningTiles_data() {
    QTest::addColumn<QStringList>("edits");  // key=text
    QTest::addColumn<QStringList>("expected");  // label=value unit ("-" for no tile)
    // 7.14 m of top tube carry 223.5 kg, or 31.3 kg/m, and four points 55.9 kg each. A card takes
    // two modules, 264 in all, and at 29584 pixels a card 22 fit on a port of 655360, giving 12
    // ports. The phase difference is 15.24 - 14.73.
    QTest::newRow("default") << QStringList{}
                             << QStringList{"模组重量=不计", "总重量=223.5 kg", "顶管线荷载=31.3 kg/m", "每吊点（4 点）=55.9 kg",
                                            "处理器=3 台", "满载交流功率=9.32 kW",
                                            "L1 相电流=15.24 A", "L2 相电流=14.73 A", "L3 相电流=14.73 A",
                                            "最大相差=0.51 A", "配电回路=9 路", "接收卡数量=264 张", "网口数量=12 个"};
    // 60 modules of 7.5 kg make 450 kg. A single phase has no L2 and nothing to compare, so those
    // two tiles must be absent. Cards take 2 × 2 modules of 128 pixels, so 5 × 3 of them are
    // needed.
    QTest::newRow("custom module, weight, single phase")
        << QStringList{"mw=500", "mh=500", "customPixelCols=128", "customPixelRows=128", "moduleWeight=7.5",
                       "phases=1", "mainsVoltage=220", "breakerAmps=32", "cols=10", "rows=6"}
        << QStringList{"模组重量=450.0 kg", "总重量=534.3 kg", "满载交流功率=1.06 kW", "L1 相电流=5.07 A",
                       "L2 相电流=-", "最大相差=-", "配电回路=1 路", "接收卡数量=15 张", "网口数量=2 个"};
    // The largest grid allowed, with a supply for each of its 40000 modules: the weight is 40000 ×
    // 0.35 = 14000 kg.
    QTest::newRow("200 x 200, one module per supply")
        << QStringList{"cols=200", "rows=200", "modulesPerSupply=1", "moduleWeight=0.35"}
        << QStringList{"模组重量=14000.0 kg", "总重量=46420.1 kg", "满载交流功率=705.88 kW", "L1 相电流=1128.98 A",
                       "L3 相电流=1128.90 A", "配电回路=4002 路", "接收卡数量=20000 张", "网口数量=950 个"};
  }
  void planningTiles() {
    QFETCH(QStringList, edits);
    QFETCH(QStringList, expected);
    DrawingScreenState s;
    // The key is the part before the first equals sign and the value everything after it.
    for (const QString& e : edits) s.fieldEdited(e.section(QLatin1Char('='), 0, 0), e.section(QLatin1Char('='), 1));
    QVERIFY(s.generate());
    QVERIFY2(s.planError().isEmpty(), qPrintable(s.planError()));
    for (const QString& e : expected) {
      const QString label = e.section(QLatin1Char('='), 0, 0), value = e.section(QLatin1Char('='), 1);
      const auto shown = tile(s, label);
      if (value == QLatin1String("-")) QVERIFY2(!shown, qPrintable(label));
      else QCOMPARE(shown.value_or(QStringLiteral("(no tile)")), value);
    }
    // The engine's own figures and the bill of materials say the same.
    const DrawModel& m = *s.model();
    const MainsPlan mains = computeMains(m, computePower(m));
    const DataPlan data = computeDataPlan(m);
    const Bom& bom = *s.planning()->bom;
    QCOMPARE(*tile(s, QStringLiteral("满载交流功率")), fixed(mains.acWatts / 1000, 2) + QStringLiteral(" kW"));
    QCOMPARE(*tile(s, QStringLiteral("满载交流功率")), bomCell(bom, QStringLiteral("满载交流功率")));
    // The plan holds one current per phase, so the loop checks one tile or three, and each must
    // agree with the engine and with the bill.
    for (size_t i = 0; i < mains.phaseAmps.size(); ++i) {
      const QString label = QStringLiteral("L%1 相电流").arg(i + 1);
      QCOMPARE(*tile(s, label), QString::number(mains.phaseAmps[i], 'f', 2) + QStringLiteral(" A"));
      QCOMPARE(*tile(s, label), bomCell(bom, label));
    }
    if (mains.phaseAmps.size() > 1) QCOMPARE(*tile(s, QStringLiteral("最大相差")), bomCell(bom, QStringLiteral("最大相差")));
    QCOMPARE(*tile(s, QStringLiteral("配电回路")), QStringLiteral("%1 路").arg(mains.circuits.size()));
    // Just the numbers are compared, since the tile counts circuits and the bill counts breakers,
    // one for each circuit.
    QCOMPARE(tile(s, QStringLiteral("配电回路"))->section(QLatin1Char(' '), 0, 0),
             bomCell(bom, QStringLiteral("断路器")).section(QLatin1Char(' '), 0, 0));
    QCOMPARE(*tile(s, QStringLiteral("接收卡数量")), QStringLiteral("%1 张").arg(data.cards.size()));
    QCOMPARE(*tile(s, QStringLiteral("接收卡数量")), bomCell(bom, QStringLiteral("接收卡")));
    QCOMPARE(*tile(s, QStringLiteral("网口数量")), bomCell(bom, QStringLiteral("发送卡网口")));
    QCOMPARE(*tile(s, QStringLiteral("总重量")), bomCell(bom, QStringLiteral("总重量")));
    // Without a module weight the tile says it isn't counted, so there is no figure to compare.
    if (m.params.moduleWeight) QCOMPARE(*tile(s, QStringLiteral("模组重量")), bomCell(bom, QStringLiteral("模组重量")));
    // The structure tiles and the steel rows agree too.
    QCOMPARE(*tile(s, QStringLiteral("结构管重量")), bomCell(bom, QStringLiteral("结构管合计")));
    // The frame tile keeps the outline figure; the bill lists the tubes as cut.
    QCOMPARE(*tile(s, QStringLiteral("包边框重量")), fixed(m.frameWeight, 1) + QStringLiteral(" kg"));
    QCOMPARE(bomCell(bom, QStringLiteral("包边框合计")), fixed(frameCut(m).weight, 1) + QStringLiteral(" kg"));
  }

  // A planning field the engine refuses: its message shows, the drawing stands, only its figures go.
  void badPlanningFieldKeepsTheDrawing_data() {
    QTest::addColumn<QStringList>("edits");  // key=text
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("goneTile");
    QTest::addColumn<bool>("cardRowSays");  // a data fault: the bill's card row gives the reason
    QTest::newRow("letters in the mains voltage") << QStringList{"mainsVoltage=abc"} << "三相市电线电压应为 175–830V。" << "满载交流功率" << false;
    QTest::newRow("two phases") << QStringList{"phases=2"} << "相数应为 1 或 3。" << "L1 相电流" << false;
    QTest::newRow("efficiency 0") << QStringList{"supplyEfficiency=0"} << "电源效率应大于 0 且不超过 1。" << "配电回路" << false;
    // NaN makes every comparison false, so a check that merely asks whether the value is too small
    // or too large would let it through.
    QTest::newRow("power factor NaN") << QStringList{"powerFactor=nan"} << "功率因数应大于 0 且不超过 1。" << "配电回路" << false;
    QTest::newRow("huge breaker") << QStringList{"breakerAmps=1e300"} << "断路器额定电流应为 1–1000A。" << "配电回路" << false;
    // A supply feeding 6 modules of 15 W draws 1.11 A at 100 V, more than 80 % of a 1 A breaker,
    // so even a circuit with one supply is impossible.
    QTest::newRow("breaker too small for one supply")
        << QStringList{"phases=1", "mainsVoltage=100", "breakerAmps=1"}
        << "单台电源输入电流 1.11A 超过断路器额定电流的 80%（0.8A），请提高断路器额定电流。" << "配电回路" << false;
    QTest::newRow("empty card width") << QStringList{"cardPixelsX="} << "接收卡带载像素应为 1–8192 的整数。" << "接收卡数量" << true;
    // 29584 is 172 × 172, the pixels of the two stacked modules on one card; a port has to carry
    // at least that.
    QTest::newRow("port below a card") << QStringList{"portPixels=100"}
                                       << "网口带载像素不能小于一张接收卡的像素（29584）。" << "网口数量" << true;
    QTest::newRow("custom pixels zero") << QStringList{"mw=300", "customPixelCols=0", "customPixelRows=64"} << "模组像素应为 1–10000 的整数。"
                                        << "接收卡数量" << true;
    // Editing the width turns the preset to custom, and a custom module has no pixels until they
    // are typed in.
    QTest::newRow("custom pixels missing") << QStringList{"mw=300"}
                                           << "自定义模组未填写像素（模组像素横、纵），无法规划数据连接。" << "接收卡数量" << true;
    // The tile's label contains the number of points, so the one to look for is the label with 0.
    QTest::newRow("hanging points zero") << QStringList{"hangingPoints=0"} << "吊点数应为 1–200 的整数。" << "每吊点（0 点）"
                                         << false;
    QTest::newRow("module weight in letters") << QStringList{"moduleWeight=heavy"}
                                              << "模组重量应大于 0 且不超过 1000kg，或留空不计。" << "总重量" << false;
  }
  void badPlanningFieldKeepsTheDrawing() {
    QFETCH(QStringList, edits);
    QFETCH(QString, message);
    QFETCH(QString, goneTile);
    QFETCH(bool, cardRowSays);
    DrawingScreenState s;
    QSignalSpy notices(&s, &DrawingScreenState::notice);
    // Takes the reference drawing before the faults go in. A changed module width does alter the
    // drawing, so that edit alone is applied first; the other edits must leave the bytes
    // unchanged.
    const QByteArray drawing = [&] {  // the good drawing of the same module size
      for (const QString& e : edits)
        if (e.startsWith(QLatin1String("mw="))) s.fieldEdited(QStringLiteral("mw"), e.mid(3));
      s.generate();
      return toSvgUtf8(*s.doc());
    }();
    for (const QString& e : edits) s.fieldEdited(e.section(QLatin1Char('='), 0, 0), e.section(QLatin1Char('='), 1));
    // Generation counts as successful despite the fault: it returns true, error stays empty and
    // the state is clean.
    QVERIFY(s.generate());
    QVERIFY(s.error().isEmpty() && !s.dirty());
    QCOMPARE(s.planError(), message);
    QVERIFY(s.model() && s.doc());
    QCOMPARE(toSvgUtf8(*s.doc()), drawing);
    QVERIFY(tile(s, QStringLiteral("结构管重量")));
    QVERIFY2(!tile(s, goneTile), qPrintable(goneTile));
    // The bill keeps the sections that stand and names the ones that do not (the hanging load
    // also waits for a usable module weight).
    const Bom& bom = *s.planning()->bom;
    QVERIFY(s.planning()->bomMessage.contains(message));
    // The bill's problem ends with the engine's message, because the name of the section that
    // failed is put in front.
    QVERIFY(bom.problems.first().endsWith(message));
    QVERIFY(std::any_of(bom.rows.begin(), bom.rows.end(), [](const BomRow& r) { return r.name == QStringLiteral("竖管"); }));
    if (cardRowSays)
      QVERIFY(std::any_of(bom.rows.begin(), bom.rows.end(),
                          [&](const BomRow& r) { return r.name == QStringLiteral("接收卡") && r.size.contains(message); }));
    // The bill can still be exported; the sections that couldn't be computed are marked as such in
    // the file.
    const QString csv = dir.filePath(QStringLiteral("bom.csv"));
    fake->answer = csv;
    QCoro::waitFor(s.exportBom(QStringLiteral("csv")));
    QCOMPARE(fake->saves, 1);
    QVERIFY(readAll(csv).contains(QStringLiteral("未能计算 · ").toUtf8()));
    fake->answer = dir.filePath(QStringLiteral("ok.svg"));
    QCoro::waitFor(s.exportDrawing(QStringLiteral("svg")));
    QCOMPARE(fake->saves, 2);
    // Editing clears the message until the next generation.
    s.fieldEdited(QStringLiteral("gap"), QStringLiteral("50"));
    QVERIFY(s.planError().isEmpty());
  }

  // Power figures the drawing views ignore still keep the bill of materials and the mains tiles away.
  void invalidPowerLeavesTheDrawingViewsQuiet() {
    DrawingScreenState s;
    s.fieldEdited(QStringLiteral("voltage"), QStringLiteral("0"));
    QVERIFY(s.generate());
    // Nothing shows on the drawing page itself. The fault appears in the bill's message, under the
    // name of its section.
    QVERIFY(s.error().isEmpty() && s.planError().isEmpty());
    QVERIFY(s.planning()->bomMessage.startsWith(QStringLiteral("电源配置：电源配置参数须大于 0。")));
    QVERIFY(!tile(s, QStringLiteral("配电回路")));
    // Cards are planned from pixels alone, so a bad voltage doesn't touch them.
    QCOMPARE(*tile(s, QStringLiteral("接收卡数量")), QStringLiteral("264 张"));
  }

  void bomExport_data() {
    QTest::addColumn<QString>("format");
    QTest::newRow("csv") << "csv";
    QTest::newRow("pdf") << "pdf";
  }
  void bomExport() {
    QFETCH(QString, format);
    DrawingScreenState s;
    QSignalSpy notices(&s, &DrawingScreenState::notice);
    // The weight is edited and not generated, so finding 6.5 in the file shows that the export
    // took in the pending text.
    s.fieldEdited(QStringLiteral("moduleWeight"), QStringLiteral("6.5"));  // exports regenerate first
    const QString path = dir.filePath(QStringLiteral("bom.") + format);
    fake->answer = path;
    QCoro::waitFor(s.exportBom(format));
    QCOMPARE(fake->suggested, QStringLiteral("LED-材料清单-横装-22x24-7040x3840mm.") + format);
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices[0][0].toString(), QStringLiteral("材料清单已保存：") + path);
    const QByteArray bytes = readAll(path);
    if (format == QLatin1String("csv")) {
      // The CSV can be compared byte for byte with bomCsv; for the PDF just the file signature is
      // checked.
      QCOMPARE(bytes, bomCsv(*s.planning()->bom));
      QVERIFY(bytes.contains(QStringLiteral("模组重量,6.5kg / 块").toUtf8()));
    } else {
      QVERIFY(bytes.startsWith("%PDF"));
    }
    QVERIFY(!s.exporting());
  }

  // Restoring resets texts, mounting and zoom, then generates by itself: the state isn't dirty and
  // has a model without a call to generate.
  void restoreDefaults() {
    DrawingScreenState s;
    QSignalSpy notices(&s, &DrawingScreenState::notice);
    s.fieldEdited(QStringLiteral("cols"), QStringLiteral("5"));
    s.setVerticalMount(true);
    s.zoomIn();
    s.restoreDefaults();
    QCOMPARE(s.controllers().value(QStringLiteral("cols")), QStringLiteral("22"));
    QVERIFY(!s.verticalMount());
    QCOMPARE(s.zoom(), 100);
    QVERIFY(!s.dirty() && s.model());
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices[0][0].toString(), QStringLiteral("已恢复默认参数"));
  }
};

// Exports render text and run through the event loop, so a full application object is needed.
QTEST_MAIN(TestScreenState)
#include "test_drawing_page_state.moc"
