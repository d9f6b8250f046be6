/*
 * Drives DrawingScreenState directly: the tests type into fields, switch views and export, then
 * read its public state. Field text lives in controllers, and an edit only marks the state dirty;
 * _generate() turns the text into a model and a drawing, or into an error with neither. An export
 * regenerates from the fields, asks the file dialog plugin for a path and reports through the
 * notice signal. A fake dialog is installed before each test and its answer decides whether saving
 * goes on, while the files are really written to a temporary directory.
 */
#include <QCoroTask>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "drawing/drawing_page_state.h"
#include "services/plugins.h"

using namespace korvane;

namespace {
class FakeDialogs : public FileDialogs {
 public:
  // No value stands for a cancelled dialog. The coroutines below never suspend, so the answer is
  // there as soon as they are called.
  std::optional<QString> answer;
  QString suggested;
  int saves = 0;
  QCoro::Task<std::optional<QString>> saveFile(QString s, QString, FileTypeGroup) override {
    ++saves;
    suggested = s;
    co_return answer;
  }
  QCoro::Task<std::optional<QString>> openFile(FileTypeGroup) override { co_return answer; }
};

QStringList labels(const std::vector<DrawingScreenState::StatRow>& rows) {
  QStringList out;
  for (const auto& r : rows) out << r.label;
  return out;
}
}  // namespace

class TestScreenState : public QObject {
  Q_OBJECT
  std::shared_ptr<FakeDialogs> fake = std::make_shared<FakeDialogs>();
  QTemporaryDir dir;

 private slots:
  // QtTest calls this before each test function and each data row, so a path or a save count
  // cannot leak into the next one. The suggested name is not reset and means something only after
  // a save.
  void init() {
    fake->answer.reset();
    fake->saves = 0;
    plugins::setFileDialogs(fake);
  }

  void opensWithTheDefaultDrawing() {
    DrawingScreenState s;
    QCOMPARE(s.controllers.value(QStringLiteral("cols")), QStringLiteral("22"));
    QCOMPARE(s.controllers.value(QStringLiteral("gap")), QStringLiteral("50.0"));
    QCOMPARE(s.controllers.value(QStringLiteral("vtubes")), QString());
    QCOMPARE(s.controllers.size(), 19);
    QCOMPARE(s._preset, QStringLiteral("2"));
    QVERIFY(s.model && s.doc && !s.dirty && s.error.isEmpty());
    QCOMPARE(s.doc->width, 1600.0);
  }

  void editingFields() {
    DrawingScreenState s;
    // A fractional count is rounded, not refused: 22.5 becomes 23 columns in the model. The column
    // count is not part of a preset, so the preset stays, whereas editing mw below turns it into
    // custom.
    s.fieldEdited(QStringLiteral("cols"), QStringLiteral("22.5"));
    QCOMPARE(s._preset, QStringLiteral("2"));
    QVERIFY(s.dirty);
    QVERIFY(s.model);  // editing does not regenerate
    QVERIFY(s._generate());
    QCOMPARE(s.model->params.cols, 23);
    s.fieldEdited(QStringLiteral("mw"), QStringLiteral("300"));
    QCOMPARE(s._preset, QStringLiteral("custom"));
    s.fieldEdited(QStringLiteral("vtubes"), QStringLiteral("auto"));
    QVERIFY(s._generate());
    QCOMPARE(s.model->verticalTubes, 24);
    s.fieldEdited(QStringLiteral("cols"), QString());
    QVERIFY(!s._generate());
    QCOMPARE(s.error, QStringLiteral("行数、列数和横管数应为 1–200 的整数。"));
    // A failed generation drops the old model and drawing, so nothing outdated stays on show, and
    // the state remains dirty.
    QVERIFY(!s.model && !s.doc && s.dirty);
    s.fieldEdited(QStringLiteral("cols"), QStringLiteral("10"));
    QVERIFY(s.error.isEmpty());  // an edit clears the message
  }

  void presets() {
    DrawingScreenState s;
    s.setVerticalMount(true);
    // The fields keep the preset's landscape size, 600.0 by 337.5, even with vertical mounting;
    // only the generated model has the sides swapped.
    s._selectPreset(QStringLiteral("9"));
    QCOMPARE(s.controllers.value(QStringLiteral("mw")), QStringLiteral("600.0"));
    QCOMPARE(s.controllers.value(QStringLiteral("mh")), QStringLiteral("337.5"));
    QVERIFY(s.dirty);
    QVERIFY(!s.advancedOpen);
    QVERIFY(s._generate());
    QCOMPARE(s.model->moduleWidth, 337.5);  // the swap happens in the model
    s._selectPreset(QStringLiteral("custom"));
    QVERIFY(s.advancedOpen);
    QCOMPARE(s.controllers.value(QStringLiteral("mw")), QStringLiteral("600.0"));
  }

  void zoomSteps() {
    DrawingScreenState s;
    // The numbers fit steps of 25: 100 + 8 × 25 = 300 going up, and 100 − 2 × 25 = 50 going down.
    // At either limit a further step changes nothing.
    for (int i = 0; i < 8; ++i) s.zoomIn();
    QCOMPARE(s.zoom, 300);
    s.zoomIn();
    QCOMPARE(s.zoom, 300);
    s.zoomFit();
    s.zoomOut();
    s.zoomOut();
    QCOMPARE(s.zoom, 50);
    s.zoomOut();
    QCOMPARE(s.zoom, 50);
    s._switchView(QStringLiteral("steel"));
    QCOMPARE(s.zoom, 100);
  }

  void invalidPowerOnlyHurtsThePowerView() {
    DrawingScreenState s;
    s.fieldEdited(QStringLiteral("voltage"), QStringLiteral("0"));
    QVERIFY(s._generate());  // combined view ignores power figures
    s.setPowerOpen(false);
    s._switchView(QStringLiteral("power"));
    QVERIFY(s.powerOpen);
    QVERIFY(!s.model && !s.doc);
    QCOMPARE(s.error, QStringLiteral("电源配置参数须大于 0。"));
    QVERIFY(s._stats().empty());
    s._switchView(QStringLiteral("combined"));
    // The failed power view left no model, so switching back has to generate anew instead of just
    // redrawing. That succeeds because the combined view does not check the voltage.
    QVERIFY(s.doc && s.error.isEmpty());
    QCOMPARE(s.doc->width, 1600.0);
  }

  void switchingWithAModelRedrawsOnly() {
    DrawingScreenState s;
    const auto before = s.doc;
    s._switchView(QStringLiteral("modules"));
    QVERIFY(s.doc != before);
    QCOMPARE(s.doc->width, 820.0);
    s._switchView(QStringLiteral("power"));
    QVERIFY(s.doc->width >= 1080);
  }

  void stats() {
    DrawingScreenState s;
    auto rows = s._stats();
    QCOMPARE(int(rows.size()), 12);
    QCOMPARE(rows[0].value, QStringLiteral("22 列 × 24 行"));
    // Pixels are per-module figures times the counts: 22 × 172 = 3784 and 24 × 86 = 2064.
    QCOMPARE(rows[7].value, QStringLiteral("3784×2064"));
    QCOMPARE(rows[7].unit, QStringLiteral("px"));
    QCOMPARE(rows[8].value, QStringLiteral("93.2"));
    QCOMPARE(rows[10].value, QStringLiteral("102.40"));
    s._switchView(QStringLiteral("power"));
    rows = s._stats();
    // The power view puts 7 rows ahead of the 12 general ones, so general row 7, the pixel size,
    // becomes row 14. For a custom module it shows a text and no unit.
    QCOMPARE(int(rows.size()), 19);
    QCOMPARE(labels(rows).first(), QStringLiteral("电源数量"));
    QCOMPARE(rows[0].value, QStringLiteral("88"));
    QCOMPARE(rows[4].value, QStringLiteral("17.6"));
    QCOMPARE(rows[5].value, QStringLiteral("7920.0"));
    QCOMPARE(rows[6].value, QStringLiteral("5.0"));
    s._selectPreset(QStringLiteral("custom"));
    s._generate();
    rows = s._stats();
    QCOMPARE(rows[14].value, QStringLiteral("自定义尺寸"));
    QCOMPARE(rows[14].unit, QString());
  }

  void exportPng() {
    DrawingScreenState s;
    QSignalSpy notices(&s, &DrawingScreenState::notice);
    const QString path = dir.filePath(QStringLiteral("out.png"));
    fake->answer = path;
    QCoro::waitFor(s._export(QStringLiteral("png")));
    // The size in the name is counts times module size: 22 × 320 = 7040 and 24 × 160 = 3840. The
    // image is three times the drawing's width, 3 × 1600 = 4800.
    QCOMPARE(fake->suggested, QStringLiteral("LED-完整图-横装-22x24-7040x3840mm.png"));
    QCOMPARE(QImage(path).width(), 4800);
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices[0][0].toString(), QStringLiteral("图片已保存：") + path);
    QCOMPARE(notices[0][1].toBool(), false);
    QVERIFY(!s.exporting);
  }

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
    // Without an answer the fake dialog counts as cancelled. The unwritable row points into a
    // directory that does not exist, so opening the file fails after the dialog has succeeded.
    if (!answer.isEmpty()) fake->answer = dir.filePath(answer);
    QCoro::waitFor(s._export(format));
    QCOMPARE(notices.size(), 1);
    QVERIFY2(notices[0][0].toString().startsWith(noticePrefix), qPrintable(notices[0][0].toString()));
    QCOMPARE(notices[0][1].toBool(), isError);
    QVERIFY(!s.exporting);
    QVERIFY(s.doc);  // the drawing stays
  }

  void exportRegeneratesFirst() {
    DrawingScreenState s;
    QSignalSpy notices(&s, &DrawingScreenState::notice);
    fake->answer = dir.filePath(QStringLiteral("x.svg"));
    s.fieldEdited(QStringLiteral("rows"), QStringLiteral("0"));
    QCoro::waitFor(s._export(QStringLiteral("svg")));
    // Invalid fields stop the export before the dialog opens. The problem is reported through
    // error alone, without a notice.
    QCOMPARE(fake->saves, 0);
    QCOMPARE(notices.size(), 0);
    QCOMPARE(s.error, QStringLiteral("行数、列数和横管数应为 1–200 的整数。"));
    s.fieldEdited(QStringLiteral("rows"), QStringLiteral("10"));
    QCoro::waitFor(s._export(QStringLiteral("svg")));
    QCOMPARE(fake->suggested, QStringLiteral("LED-完整图-横装-22x10-7040x1600mm.svg"));
  }

  void oneExportAtATime() {
    DrawingScreenState s;
    s._switchView(QStringLiteral("power"));
    fake->answer = dir.filePath(QStringLiteral("p.png"));
    auto first = s._export(QStringLiteral("png"));  // encodes on a worker; suspended here
    QVERIFY(s.exporting);
    QCoro::waitFor(s._export(QStringLiteral("svg")));  // refused while the first runs
    // The first export must finish before s goes out of scope, since its coroutine still uses it.
    // One save in total shows that the refused call never reached the dialog.
    QCoro::waitFor(std::move(first));
    QCOMPARE(fake->saves, 1);
    QVERIFY(fake->suggested.startsWith(QStringLiteral("LED-LED电源连接图-横装-22x24-")));
    QVERIFY(!s.exporting);
  }

  void restoreDefaults() {
    DrawingScreenState s;
    QSignalSpy notices(&s, &DrawingScreenState::notice);
    s.fieldEdited(QStringLiteral("cols"), QStringLiteral("5"));
    s.setVerticalMount(true);
    s.zoomIn();
    s.restoreDefaults();
    QCOMPARE(s.controllers.value(QStringLiteral("cols")), QStringLiteral("22"));
    QVERIFY(!s.verticalMount);
    QCOMPARE(s.zoom, 100);
    // Restoring also regenerates, so the model matches the fields at once and the state is not
    // left dirty as it is after an edit.
    QVERIFY(!s.dirty && s.model);
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices[0][0].toString(), QStringLiteral("已恢复默认参数"));
  }
};

QTEST_MAIN(TestScreenState)
#include "test_drawing_page_state.moc"
