/*
 * Drives DrawingScreen through its real widgets, found by object name, and checks both what the
 * page shows and what its state() holds. Each test function builds its own screen, so edits made
 * in one do not reach the next; the fake file dialog and the temporary folder are shared. Input
 * goes in either as clicks and keys or straight through the state, and the widgets must follow in
 * both cases. Rendering and exporting finish later in the event loop, so tests wait for them
 * before looking at a picture, a toast or a file.
 */
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include "app/drawing/drawing_page.h"
#include "core/services/plugins.h"
#include "support/fake_dialogs.h"
#include "app/shell/theme.h"
#include "app/widgets/collapsible_section.h"
#include "app/widgets/controls.h"

using namespace korvane;

namespace {
// Saves a picture of the screen when KORVANE_SHOT_DIR is set (for looking at it).
void shot(QWidget& w, const char* name) {
  // The wait runs even when no picture is wanted, so the timing of a test does not depend on the
  // environment variable.
  QTest::qWait(50);  // let pending layout requests run first
  const QString dir = qEnvironmentVariable("KORVANE_SHOT_DIR");
  if (!dir.isEmpty()) w.grab().save(dir + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".png"));
}

// Runs the event loop for up to 10 seconds until no rendering is going on and there is an image.
// Both conditions count: an idle preview may still be empty, and an image may be an earlier one
// while the next is being rendered. A timeout gives false, so callers wrap the call in QVERIFY.
bool waitRendered(DrawingScreen& screen) {
  return QTest::qWaitFor([&] { return !screen.preview()->rendering() && !screen.preview()->image().isNull(); }, 10000);
}
}  // namespace

// Qt Test runs the private slots as tests in the order they are declared. A slot ending in _data
// is not a test itself but supplies the rows for the slot of the same name.
class TestScreenWidget : public QObject {
  Q_OBJECT
  std::shared_ptr<FakeDialogs> fake = std::make_shared<FakeDialogs>();
  // Deleted with its contents when the test object goes, so exported files need no clean-up.
  QTemporaryDir dir;

 private slots:
  // Qt Test calls this once, before the first test. The test object keeps its own pointer to the
  // fake, which lets a later test set the answer after the fake has been handed over.
  void initTestCase() {
    applyAppTheme();
    plugins::setFileDialogs(fake);
  }

  void showsTheDefaultDrawing() {
    DrawingScreen screen;
    screen.resize(1400, 836);
    screen.show();
    QVERIFY(waitRendered(screen));
    const QImage& img = screen.preview()->image();
    QVERIFY(img.width() > 600);
    // Setting the alpha bits first leaves only the colour to compare: 0x00FFFFFF and 0xFFFFFFFF
    // both pass as white. The pixel lies near the corner, where the paper is blank.
    QCOMPARE(img.pixel(2, 2) | 0xFF000000u, 0xFFFFFFFFu);
    QCOMPARE(screen.findChild<QLabel*>(QString(), Qt::FindChildrenRecursively) != nullptr, true);
    shot(screen, "drawing-default");
  }

  void buttonsDriveTheState() {
    DrawingScreen screen;
    screen.resize(1400, 836);
    screen.show();
    auto* steel = screen.findChild<QPushButton*>(QStringLiteral("view-steel"));
    QTest::mouseClick(steel, Qt::LeftButton);
    QCOMPARE(screen.state().view(), QStringLiteral("steel"));
    auto* in = screen.findChild<QPushButton*>(QStringLiteral("zoomIn"));
    // Eight clicks are enough to reach the upper limit whatever the exact steps are; once the
    // button is disabled, further clicks do nothing.
    for (int i = 0; i < 8; ++i) QTest::mouseClick(in, Qt::LeftButton);
    QCOMPARE(screen.state().zoom(), 300);
    QVERIFY(!in->isEnabled());
    QVERIFY(waitRendered(screen));
    QVERIFY(screen.preview()->width() > 2000);  // the box is three times the area
    shot(screen, "drawing-steel-zoom300");
    QTest::mouseClick(screen.findChild<QPushButton*>(QStringLiteral("view-power")), Qt::LeftButton);
    // Changing the view drops the 300 set above and goes back to 100; the power view also opens
    // its own section.
    QCOMPARE(screen.state().zoom(), 100);
    QVERIFY(screen.state().powerOpen());
    QVERIFY(waitRendered(screen));
    shot(screen, "drawing-power");
  }

  void typingAModuleSizeMeansCustom() {
    DrawingScreen screen;
    screen.show();
    auto* mw = screen.findChild<NumberField*>(QStringLiteral("mw"));
    QVERIFY(mw);
    mw->lineEdit()->setFocus();
    // One Backspace at the end of a text such as 320.0 leaves "320.". The state must hold exactly
    // that text: parsing and reformatting it would change the field under the user's cursor.
    QTest::keyClick(mw->lineEdit(), Qt::Key_Backspace);
    QCOMPARE(screen.state().preset(), QStringLiteral("custom"));
    QCOMPARE(screen.state().controllers().value(QStringLiteral("mw")), QStringLiteral("320."));
    QVERIFY(screen.state().dirty());
    QCOMPARE(mw->text(), QStringLiteral("320."));  // the typed text is kept while typing
  }

  void validationErrorShowsInFormAndPreview() {
    DrawingScreen screen;
    screen.resize(1400, 1000);
    screen.show();
    auto* cols = screen.findChild<NumberField*>(QStringLiteral("cols"));
    // With everything selected, the typed 0 replaces the old number instead of being added to it.
    // 0 is just below the allowed range of 1 to 200.
    cols->lineEdit()->selectAll();
    QTest::keyClicks(cols->lineEdit(), QStringLiteral("0"));
    QTest::mouseClick(screen.findChild<QPushButton*>(QStringLiteral("generateButton")), Qt::LeftButton);
    QCOMPARE(screen.state().error(), QStringLiteral("行数、列数和横管数应为 1–200 的整数。"));
    // A bad layout value leaves no drawing at all, unlike a bad planning value, which keeps it
    // (see badPlanningValueShowsItsMessage).
    QVERIFY(!screen.state().doc());
    shot(screen, "drawing-error");
  }

  void exportShowsANotice() {
    DrawingScreen screen;
    screen.resize(1400, 836);
    screen.show();
    // The answer has to be in place before the click, because the export asks the fake for a path
    // instead of showing a dialog.
    fake->answer = dir.filePath(QStringLiteral("x.svg"));
    QTest::mouseClick(screen.findChild<QWidget*>(QStringLiteral("export-svg")), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return screen.window()->findChild<QLabel*>(QStringLiteral("toast")) != nullptr; }));
    QCOMPARE(screen.window()->findChild<QLabel*>(QStringLiteral("toast"))->text(),
             QStringLiteral("图片已保存：") + dir.filePath(QStringLiteral("x.svg")));
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("x.svg"))));
  }

  // A hint under one field of a row must not push the other fields' boxes down.
  void fieldsOfARowLineUpByTheirBoxes_data() {
    // The column name and type must match the QFETCH in the test, which runs once for each row
    // added here.
    QTest::addColumn<QStringList>("keys");
    QTest::newRow("tubes, one with a hint") << QStringList{"htubes", "vtubes"};
    QTest::newRow("columns and rows") << QStringList{"cols", "rows"};
    QTest::newRow("three in a row") << QStringList{"tubeW", "tubeH", "wt"};
  }
  void fieldsOfARowLineUpByTheirBoxes() {
    QFETCH(QStringList, keys);
    DrawingScreen screen;
    screen.resize(1400, 1400);
    screen.show();
    // Some of these fields sit in the advanced section and have to be shown to get a real
    // position.
    screen.state().setAdvancedOpen(true);
    QVERIFY(QTest::qWaitForWindowExposed(&screen));
    QTest::qWait(20);
    // The boxes have different parents, so their tops are comparable only after mapping them to
    // the screen widget.
    const auto top = [&](const QString& key) {
      QLineEdit* edit = screen.findChild<NumberField*>(key)->lineEdit();
      return edit->mapTo(&screen, QPoint(0, 0)).y();
    };
    for (const QString& key : keys) QCOMPARE(top(key), top(keys.first()));
  }

  // Every control of the page can be reached, whole, at any window width the
  // window allows.
  void everyControlIsReachableWhenNarrow_data() {
    QTest::addColumn<int>("width");
    QTest::newRow("1400") << 1400;
    QTest::newRow("1000") << 1000;
    QTest::newRow("900") << 900;
    QTest::newRow("720 (the window's minimum)") << 720;
  }
  void everyControlIsReachableWhenNarrow() {
    QFETCH(int, width);
    DrawingScreen screen;
    screen.resize(width, 800);
    screen.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen));
    QTest::qWait(20);
    auto* scroll = screen.findChild<QScrollArea*>();
    // One control or more from the cards of the page; a failure prints the name, as the loop would
    // otherwise hide which one it was.
    for (const char* name : {"drawingStatus", "zoomFit", "unitLabel", "pngSize", "export-pdf", "export-dxf",
                             "view-data", "generateButton", "statsHeader", "bom-pdf"}) {
      auto* w = screen.findChild<QWidget*>(QString::fromLatin1(name));
      QVERIFY2(w, name);
      // Zero margins scroll no further than needed to bring the control itself into view.
      scroll->ensureWidgetVisible(w, 0, 0);
      QTest::qWait(1);
      // The whole card around the control, outline included, is in view.
      QWidget* card = w;
      while (card && !qobject_cast<PanelCard*>(card)) card = card->parentWidget();
      // The climb ends at null when the control is in no card, so this must come before the card
      // is used below.
      QVERIFY2(card, name);
      const QRect r(card->mapTo(scroll->viewport(), QPoint(0, 0)), card->size());
      // Only the sides are checked, as a card may be taller than the view. QRect::right() is left
      // + width - 1, so a card 700 wide at 0 ends at 699 and just fits a viewport of 700.
      QVERIFY2(r.left() >= 0 && r.right() < scroll->viewport()->width(), name);
      // Being in view is not enough: a control squeezed below its minimum hint would cut off its
      // content.
      QVERIFY2(w->width() >= w->minimumSizeHint().width(), name);
    }
    // Gives one picture per width, such as drawing-720. The temporary byte array lives until the
    // call returns, so the pointer into it stays valid.
    shot(screen, QStringLiteral("drawing-%1").arg(width).toLatin1().constData());
  }

  void planningFieldsInTheForm() {
    DrawingScreen screen;
    screen.resize(1400, 1400);
    screen.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen));
    auto* voltage = screen.findChild<NumberField*>(QStringLiteral("mainsVoltage"));
    // findChild also finds hidden widgets, so the field exists while its section is still closed.
    QVERIFY(voltage && !voltage->isVisible());
    auto* mains = screen.findChild<CollapsibleSection*>(QStringLiteral("mainsSection"));
    QCOMPARE(mains->header()->text(), QStringLiteral("▸  配电    市电 / 相数 / 断路器"));
    QTest::mouseClick(mains->header(), Qt::LeftButton);
    QVERIFY(screen.state().mainsOpen());
    QVERIFY(voltage->isVisible());
    // Three phases take the line voltage; the label says which voltage is meant.
    QCOMPARE(voltage->labelText(), QStringLiteral("线电压 / V（三相）"));
    QCOMPARE(voltage->text(), QStringLiteral("380.0"));
    auto* warning = screen.findChild<QLabel*>(QStringLiteral("mainsVoltageWarning"));
    QVERIFY(!warning->isVisible());
    voltage->lineEdit()->selectAll();
    QTest::keyClicks(voltage->lineEdit(), QStringLiteral("220"));
    QVERIFY(warning->isVisible());
    QVERIFY2(warning->text().contains(QStringLiteral("380V")), qPrintable(warning->text()));
    // Edits the state directly, without typing; the warning must follow that path too.
    screen.state().fieldEdited(QStringLiteral("mainsVoltage"), QStringLiteral("380.0"));
    QVERIFY(!warning->isVisible());
    QVERIFY(screen.findChild<NumberField*>(QStringLiteral("suppliesPerCircuit"))->isVisible());
    QCOMPARE(screen.findChild<NumberField*>(QStringLiteral("breakerAmps"))->text(), QStringLiteral("16.0"));

    // Phases are a choice, stored as the text the engine reads.
    auto* phases = screen.findChild<SelectField*>(QStringLiteral("phases"));
    QCOMPARE(phases->value().toString(), QStringLiteral("3"));
    // Looked up by the stored value, not by the shown text or a fixed position.
    const int single = phases->comboBox()->findData(QStringLiteral("1"));
    QCOMPARE(phases->comboBox()->itemText(single), QStringLiteral("单相"));
    phases->comboBox()->setCurrentIndex(single);
    // A combo box emits activated only for a user's choice, not for setCurrentIndex, so the test
    // emits it by hand.
    emit phases->comboBox()->activated(single);
    QCOMPARE(screen.state().controllers().value(QStringLiteral("phases")), QStringLiteral("1"));
    QVERIFY(screen.state().dirty());
    QCOMPARE(voltage->labelText(), QStringLiteral("相电压 / V（单相）"));
    QVERIFY(warning->isVisible());  // 380 V is a line voltage, not a single-phase one
    screen.state().fieldEdited(QStringLiteral("phases"), QStringLiteral(" 3.0"));  // as a parameter file may hold it
    QCOMPARE(phases->value().toString(), QStringLiteral("3"));
    screen.state().fieldEdited(QStringLiteral("phases"), QStringLiteral("2"));
    QCOMPARE(phases->comboBox()->currentIndex(), -1);  // no such choice; generating names the rule

    // Pixel counts belong to a custom module only.
    auto* pixels = screen.findChild<NumberField*>(QStringLiteral("customPixelCols"));
    // The section is opened while a standard module is still selected, which shows that the
    // preset, not a closed section, hides the pixel field.
    screen.state().setAdvancedOpen(true);
    QVERIFY(screen.findChild<NumberField*>(QStringLiteral("moduleWeight"))->isVisible());
    QVERIFY(!pixels->isVisible());
    screen.state().selectPreset(QStringLiteral("custom"));
    QVERIFY(pixels->isVisible());
    QCOMPARE(pixels->text(), QString());  // no other module's pixels stand in
    shot(screen, "drawing-planning-fields");
  }

  void badPlanningValueShowsItsMessage() {
    DrawingScreen screen;
    screen.resize(1400, 1000);
    screen.show();
    QVERIFY(waitRendered(screen));
    screen.state().setMainsOpen(true);
    auto* breaker = screen.findChild<NumberField*>(QStringLiteral("breakerAmps"));
    breaker->lineEdit()->selectAll();
    QTest::keyClicks(breaker->lineEdit(), QStringLiteral("abc"));
    QTest::mouseClick(screen.findChild<QPushButton*>(QStringLiteral("generateButton")), Qt::LeftButton);
    const QString message = QStringLiteral("断路器额定电流应为 1–1000A。");
    QCOMPARE(screen.state().planError(), message);
    QVERIFY(screen.state().doc());  // the drawing stands
    QVERIFY(waitRendered(screen));
    const auto labels = screen.findChildren<QLabel*>();
    // The same message also appears in the statistics, so the label must be visible and lie inside
    // the form panel to count.
    const bool shownInForm = std::any_of(labels.begin(), labels.end(), [&](QLabel* l) {
      return l->text() == message && l->isVisible() && screen.formPanel()->isAncestorOf(l);
    });
    QVERIFY(shownInForm);
    auto* inStats = screen.findChild<QLabel*>(QStringLiteral("statsMessage"));
    QVERIFY(inStats->isVisible());
    QCOMPARE(inStats->text(), message);
    // The bill stands without its mains rows and names what is missing.
    QVERIFY(screen.findChild<QLabel*>(QStringLiteral("bomSummary"))->text().contains(QStringLiteral("未能计算 · 配电：") + message));
    shot(screen, "drawing-planning-error");
  }

  void dataViewFromItsButton() {
    DrawingScreen screen;
    screen.resize(1400, 900);
    screen.show();
    auto* button = screen.findChild<QPushButton*>(QStringLiteral("view-data"));
    QCOMPARE(button->text(), QStringLiteral("数据连接图"));
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(screen.state().view(), QStringLiteral("data"));
    // Choosing the view opens its section too, as the power view does.
    QVERIFY(screen.state().dataOpen());
    QVERIFY(waitRendered(screen));
    QVERIFY(screen.findChild<SideButton*>(QStringLiteral("export-dxf")));
    shot(screen, "drawing-data-view");
  }

  // The card's table is the engine's bill of materials, cell for cell, and agrees with the tiles.
  void bomCardShowsTheTable() {
    DrawingScreen screen;
    screen.resize(1400, 1600);
    screen.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen));
    // This weight feeds the total checked below: 528 × 6.5 = 3432 of the 3655.5.
    screen.state().fieldEdited(QStringLiteral("moduleWeight"), QStringLiteral("6.5"));
    screen.state().generate();
    auto* section = screen.findChild<CollapsibleSection*>(QStringLiteral("bomSection"));
    auto* table = screen.findChild<QTableView*>(QStringLiteral("bomTable"));
    QVERIFY(!table->isVisible());
    QTest::mouseClick(section->header(), Qt::LeftButton);
    QVERIFY(screen.state().bomOpen());
    QVERIFY(table->isVisible());
    const Bom& bom = *screen.state().planning()->bom;
    QCOMPARE(table->model()->rowCount(), int(bom.rows.size()));
    for (int r = 0; r < table->model()->rowCount(); ++r) {
      const BomRow& b = bom.rows[size_t(r)];
      // Listed in the order of table columns 0 to 7; price and amount follow in columns 8 and 9
      // and are not compared here.
      const QStringList cells = {b.category, b.name, b.size, b.quantity, b.unit, b.unitLength, b.totalLength, b.weight};
      for (int c = 0; c < 8; ++c) QCOMPARE(table->model()->index(r, c).data().toString(), cells[c]);
      // 144.3 steel as cut + 528 × 6.5 modules + 88 × 0.6 supplies + 264 × 0.1 cards
      if (b.name == QStringLiteral("总重量")) QCOMPARE(b.weight, QStringLiteral("3655.5"));
    }
    shot(screen, "drawing-bom-open");

    const QString path = dir.filePath(QStringLiteral("清单.csv"));
    fake->answer = path;
    QTest::mouseClick(screen.findChild<QWidget*>(QStringLiteral("bom-csv")), Qt::LeftButton);
    // The file can exist while it is still being written, so the end of the export is awaited as
    // well.
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(path) && !screen.state().exporting(); }));
    QVERIFY(QTest::qWaitFor([&] { return screen.window()->findChild<QLabel*>(QStringLiteral("toast")) != nullptr; }));
    QCOMPARE(screen.window()->findChild<QLabel*>(QStringLiteral("toast"))->text(), QStringLiteral("材料清单已保存：") + path);
  }

  // At 1000 × 800 the size column keeps its texts readable and the table scrolls sideways;
  // a price typed into the table prices the bill.
  void bomTableKeepsReadableColumns() {
    DrawingScreen screen;
    screen.resize(1000, 800);
    screen.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen));
    screen.state().setBomOpen(true);
    auto* table = screen.findChild<QTableView*>(QStringLiteral("bomTable"));
    QVERIFY(QTest::qWaitFor([&] { return table->isVisible(); }, 5000));
    const QFontMetrics metrics(table->font());
    int longest = 0;
    for (const BomRow& r : screen.state().planning()->bom->rows) longest = std::max(longest, metrics.horizontalAdvance(r.size));
    // Column 2 holds the sizes. Its width must fit the longest text, but 180 is enough: a text 120
    // wide needs 120, one 240 wide needs only 180.
    QVERIFY2(table->columnWidth(2) >= std::min(longest, 180), qPrintable(QString::number(table->columnWidth(2))));
    int total = 0;
    for (int c = 0; c < table->model()->columnCount(); ++c) total += table->columnWidth(c);
    // Scrolling is required only when the columns really are wider than the view, which depends on
    // the font.
    if (total > table->viewport()->width()) QVERIFY(table->horizontalScrollBar()->maximum() > 0);
    shot(screen, "drawing-bom-narrow");

    auto* header = screen.findChild<QLabel*>(QStringLiteral("bomHeader"));
    QCOMPARE(header->text(), QStringLiteral("03 / 清单"));
    int moduleRow = -1;
    for (int r = 0; r < table->model()->rowCount(); ++r)
      if (table->model()->index(r, 1).data().toString() == QStringLiteral("LED 模组")) moduleRow = r;
    // Stops here if no row matched, before -1 is used as a row index.
    QVERIFY(moduleRow >= 0);
    const QModelIndex price = table->model()->index(moduleRow, 8);
    QVERIFY(table->model()->flags(price) & Qt::ItemIsEditable);
    QVERIFY(!(table->model()->flags(table->model()->index(moduleRow, 3)) & Qt::ItemIsEditable));
    QVERIFY(table->model()->setData(price, QStringLiteral("1200")));
    // The bill is read afresh on each try, so one that replaces the old bill after the edit is
    // noticed.
    QTRY_VERIFY_WITH_TIMEOUT(screen.state().planning()->bom->priced, 5000);
    // 528 modules × 1200 = 633600, shown with two decimals. The heading changes from list to
    // quotation once a price is present.
    QCOMPARE(table->model()->index(moduleRow, 9).data().toString(), QStringLiteral("633600.00"));
    QCOMPARE(header->text(), QStringLiteral("03 / 报价"));
    // Prices are kept as typed, under a key of their own rather than the row's displayed name.
    QCOMPARE(screen.state().unitPrices().value(QStringLiteral("module")), QStringLiteral("1200"));
  }

  void customPresetWithAdvancedOpen() {
    DrawingScreen screen;
    screen.resize(1400, 1400);
    screen.show();
    screen.state().selectPreset(QStringLiteral("custom"));
    // Selecting the custom module opens the advanced section by itself; the test never asks for
    // it.
    QVERIFY(screen.state().advancedOpen());
    QVERIFY(screen.findChild<NumberField*>(QStringLiteral("tubeW"))->isVisible());
    shot(screen, "drawing-custom-advanced");
  }
};

// Supplies main() with the application object the widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestScreenWidget)
#include "test_drawing_page.moc"
