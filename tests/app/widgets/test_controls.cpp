/*
 * Drives the form controls with key, mouse and wheel events and checks what each one shows and
 * reports. The number, slider, check and select controls follow one rule: a value set from code
 * changes the display silently, while a user's edit emits changed, so a refresh from state cannot
 * echo back as an edit. The colour field works through a dialog instead: the picker inside it
 * changes at once, but the field takes the result only on OK. Slots ending in _data fill a table,
 * and the slot of the same name runs once per row.
 */
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtTest>
#include <QtTest/qtestspontaneevent.h>
#include <optional>

#include "app/shell/theme.h"
#include "app/widgets/controls.h"

using namespace korvane;

using OptDouble = std::optional<double>;

class ControlsTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls this once before the first test, so the widgets below are built with the theme
  // already in place.
  void initTestCase() { applyAppTheme(); }

  // A range is shown only when both ends are set. Each number keeps its shortest form but has at
  // least one decimal and no thousands separator: 1 becomes 1.0, 12.25 stays as it is, 3840
  // becomes 3840.0.
  void numberFieldPlaceholder_data() {
    QTest::addColumn<OptDouble>("min");
    QTest::addColumn<OptDouble>("max");
    QTest::addColumn<QString>("placeholder");
    QTest::newRow("no range") << OptDouble() << OptDouble() << QString();
    QTest::newRow("min only") << OptDouble(1) << OptDouble() << QString();
    QTest::newRow("max only") << OptDouble() << OptDouble(9) << QString();
    QTest::newRow("whole numbers") << OptDouble(1) << OptDouble(200) << QStringLiteral("1.0 – 200.0");
    // Zero is a real bound, not a missing one, so presence has to be tested on the optional and
    // not on its value.
    QTest::newRow("zero") << OptDouble(0) << OptDouble(600) << QStringLiteral("0.0 – 600.0");
    QTest::newRow("thousands") << OptDouble(320) << OptDouble(3840) << QStringLiteral("320.0 – 3840.0");
    QTest::newRow("fractions") << OptDouble(0.2) << OptDouble(3) << QStringLiteral("0.2 – 3.0");
    QTest::newRow("shortest") << OptDouble(0.1) << OptDouble(12.25) << QStringLiteral("0.1 – 12.25");
    QTest::newRow("negative") << OptDouble(-5) << OptDouble(5) << QStringLiteral("-5.0 – 5.0");
  }
  void numberFieldPlaceholder() {
    QFETCH(OptDouble, min);
    QFETCH(OptDouble, max);
    QFETCH(QString, placeholder);
    NumberField field(QStringLiteral("宽度"), {.min = min, .max = max});
    QCOMPARE(field.lineEdit()->placeholderText(), placeholder);
  }

  void numberFieldPassesEveryEditUnchanged() {
    NumberField field(QStringLiteral("模组宽度"), {.hint = QStringLiteral("提示"), .unit = QStringLiteral("mm")});
    // The unit is part of the label text, two spaces after the name.
    QCOMPARE(field.labelText(), QStringLiteral("模组宽度  mm"));
    QCOMPARE(field.fieldLabel()->hint(), QStringLiteral("提示"));
    QSignalSpy spy(&field, &NumberField::changed);
    field.show();
    // The field does not filter: each key gives one signal carrying the whole text so far, even
    // when that text is not a number. Whoever receives changed has to cope with input such as
    // "1a-".
    QTest::keyClicks(field.lineEdit(), QStringLiteral("1a-"));
    QCOMPARE(spy.count(), 3);
    QCOMPARE(spy.last().at(0).toString(), QStringLiteral("1a-"));
    QCOMPARE(field.text(), QStringLiteral("1a-"));

    // A refresh from the state is silent and leaves an equal text (and the
    // user's cursor) alone.
    field.lineEdit()->setCursorPosition(1);
    // QLineEdit::setText would move the cursor to the end, position 3, so a cursor still at 1
    // shows that the equal text was skipped.
    field.setText(QStringLiteral("1a-"));
    QCOMPARE(field.lineEdit()->cursorPosition(), 1);
    field.setText(QStringLiteral("480"));
    QCOMPARE(field.text(), QStringLiteral("480"));
    // Still the three signals from typing; neither setText call added one.
    QCOMPARE(spy.count(), 3);
  }

  void disabledNumberFieldTakesNoInput() {
    NumberField field(QStringLiteral("宽度"), {.enabled = false});
    field.show();
    QSignalSpy spy(&field, &NumberField::changed);
    // The keys are sent straight to the line edit whether or not it has the focus, so it is the
    // disabled state that has to drop them.
    QTest::keyClicks(field.lineEdit(), QStringLiteral("12"));
    QCOMPARE(field.text(), QString());
    QCOMPARE(spy.count(), 0);
  }

  // The count is the range divided by the step, rounded to the nearest whole number and never
  // below 1. For 0.2 to 3 by 0.01 that is 2.8 / 0.01 = 280; rounding matters because such a
  // quotient can land just under the whole number in floating point.
  void sliderDivisions_data() {
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<double>("step");
    QTest::addColumn<int>("divisions");
    QTest::newRow("0.2..3 by 0.01") << 0.2 << 3.0 << 0.01 << 280;
    QTest::newRow("0..100 by 1") << 0.0 << 100.0 << 1.0 << 100;
    // 1 / 0.3 is about 3.33, which gives 3 divisions, so the real step becomes a third and the
    // last position still falls on the maximum.
    QTest::newRow("rounded count") << 0.0 << 1.0 << 0.3 << 3;
    // 1 / 5 = 0.2 would round to 0. With no divisions the slider could not move, and turning a
    // position into a value would divide by zero.
    QTest::newRow("step wider than range") << 0.0 << 1.0 << 5.0 << 1;
  }
  void sliderDivisions() {
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(double, step);
    QFETCH(int, divisions);
    SliderRow row(QStringLiteral("亮度"), min, max, step);
    QCOMPARE(row.divisions(), divisions);
    // The inner slider counts divisions, not values: position 0 is the minimum and position
    // divisions() the maximum.
    QCOMPARE(row.slider()->maximum(), divisions);
  }

  void sliderClampsShownValueSilently() {
    SliderRow row(QStringLiteral("缩放"), 0.2, 3, 0.01);
    QSignalSpy spy(&row, &SliderRow::changed);
    // 5 lies above the range and is held at 3.0; -1 below it is held at 0.2. value() returns the
    // held number, not the one passed in.
    row.setValue(5);
    QCOMPARE(row.slider()->value(), row.slider()->maximum());
    QCOMPARE(row.value(), 3.0);
    row.setValue(-1);
    QCOMPARE(row.slider()->value(), 0);
    QCOMPARE(row.value(), 0.2);
    QCOMPARE(spy.count(), 0);
  }

  void sliderReportsSnappedValues() {
    SliderRow row(QStringLiteral("缩放"), 0.2, 3, 0.01);
    row.setValue(1.004);  // between two divisions: shown at the nearer one
    // (1.004 - 0.2) / 0.01 = 80.4, so the slider stands at 80, which means 1.00.
    QCOMPARE(row.slider()->value(), 80);
    row.show();
    QSignalSpy spy(&row, &SliderRow::changed);
    row.slider()->setFocus();
    QTest::keyClick(row.slider(), Qt::Key_Right);
    QCOMPARE(spy.count(), 1);
    // The report is computed from the new position: 0.2 + 81 * 2.8 / 280 = 1.01. The 0.004 lost in
    // display is not carried along, or this would be 1.014.
    QCOMPARE(spy.last().at(0).toDouble(), 0.2 + 81 * (3 - 0.2) / 280);
    QTest::keyClick(row.slider(), Qt::Key_End);
    QCOMPARE(spy.last().at(0).toDouble(), 3.0);  // exactly max, not a sum of steps
  }

  // A wheel turn over a control in a scrolling panel scrolls the panel unless
  // the control has the focus; the wheel never gives it the focus.
  void wheelChangesAControlOnlyWithFocus_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("focused");
    // The names double as keys: the test compares them to choose its target, so a renamed entry
    // must be changed there too. Three controls with two focus states give six runs.
    for (const char* control : {"slider row", "select field", "colour picker channel"}) {
      QTest::newRow(qPrintable(QStringLiteral("%1, pointer passing").arg(QLatin1String(control))))
          << QString::fromLatin1(control) << false;
      QTest::newRow(qPrintable(QStringLiteral("%1, focused").arg(QLatin1String(control))))
          << QString::fromLatin1(control) << true;
    }
  }
  void wheelChangesAControlOnlyWithFocus() {
    QFETCH(QString, control);
    QFETCH(bool, focused);
    QScrollArea panel;
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    auto* typing = new QLineEdit;  // where the focus is while the pointer passes
    auto* row = new SliderRow(QStringLiteral("亮度"), 0, 1, 0.01);
    // All three controls start away from their ends (0.5, the middle entry, channel value 128), so
    // a wheel step has room to change them. At an end, a handled turn would look like an ignored
    // one.
    row->setValue(0.5);
    auto* select = new SelectField(QStringLiteral("形状"), {{QStringLiteral("plane"), QStringLiteral("平面")},
                                                          {QStringLiteral("curve"), QStringLiteral("弧形")},
                                                          {QStringLiteral("fold"), QStringLiteral("折角")}});
    select->setValue(QStringLiteral("curve"));
    auto* picker = new ColorPicker(0xFF808080);
    column->addWidget(typing);
    column->addWidget(row);
    column->addWidget(select);
    column->addWidget(picker);
    column->addSpacing(2000);  // taller than the panel: it can scroll
    // The scroll area takes ownership of content and so of every control in it. The layout is
    // filled first, so the content already has its full height when handed over.
    panel.setWidget(content);
    panel.resize(320, 300);
    panel.show();
    panel.activateWindow();
    // A widget only gets the keyboard focus in the active window, so hasFocus() below means
    // nothing before this.
    QVERIFY(QTest::qWaitForWindowActive(&panel));
    QSignalSpy rowChanges(row, &SliderRow::changed);
    QSignalSpy selectChanges(select, &SelectField::changed);

    QWidget* target = control == QLatin1String("slider row")     ? static_cast<QWidget*>(row->slider())
                      : control == QLatin1String("select field") ? static_cast<QWidget*>(select->comboBox())
                                                                 : static_cast<QWidget*>(picker->channelSlider(0));
    // StrongFocus accepts Tab and clicks but not the wheel; WheelFocus would let a passing turn
    // take the focus.
    QCOMPARE(target->focusPolicy(), Qt::StrongFocus);
    (focused ? target : typing)->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(target->hasFocus(), focused);
    const int before = control == QLatin1String("slider row")     ? row->slider()->value()
                       : control == QLatin1String("select field") ? select->comboBox()->currentIndex()
                                                                  : picker->channelSlider(0)->value();
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    // One notch is 120, and the negative sign scrolls down. The panel starts at the top, so down
    // is the only direction in which it can visibly move.
    QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // As from the window system: only such turns go on to the parents
    // (sendEvent would clear the flag).
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    qApp->notify(target, &wheel);
    const int after = control == QLatin1String("slider row")     ? row->slider()->value()
                      : control == QLatin1String("select field") ? select->comboBox()->currentIndex()
                                                                 : picker->channelSlider(0)->value();

    // Exactly one side reacts to the turn: the control when focused, otherwise the panel. Checking
    // both catches a control that changes and still passes the event on.
    QCOMPARE(after != before, focused);
    QCOMPARE(panel.verticalScrollBar()->value() > 0, !focused);
    QCOMPARE(target->hasFocus(), focused);
    if (control == QLatin1String("slider row")) QCOMPARE(rowChanges.count(), focused ? 1 : 0);
    if (control == QLatin1String("select field")) QCOMPARE(selectChanges.count(), focused ? 1 : 0);
    // No signal is watched for the picker, so its colour is compared with the starting grey
    // instead.
    if (control == QLatin1String("colour picker channel")) QCOMPARE(picker->argb() != 0xFF808080u, focused);
  }

  void checkRowTogglesFromAnywhereOnTheRow_data() {
    QTest::addColumn<bool>("value");
    QTest::addColumn<bool>("onLabel");
    QTest::newRow("box, off") << false << false;
    QTest::newRow("label, on") << true << true;
    QTest::newRow("label, off") << false << true;
  }
  void checkRowTogglesFromAnywhereOnTheRow() {
    QFETCH(bool, value);
    QFETCH(bool, onLabel);
    CheckRow row(QStringLiteral("显示尺寸标注"));
    row.resize(300, 30);
    row.setValue(value);
    row.show();
    QSignalSpy spy(&row, &CheckRow::changed);
    // Both points are in the row's own coordinates and sit at half of its 30 px height: x = 9 hits
    // the box and x = 200 the label.
    const QPoint at = onLabel ? QPoint(200, 15) : QPoint(9, 15);
    QTest::mouseClick(&row, Qt::LeftButton, {}, at);
    QCOMPARE(spy.count(), 1);
    // The signal carries the new state, not the one before the click.
    QCOMPARE(spy.at(0).at(0).toBool(), !value);
  }

  void checkRowSetterIsSilent() {
    CheckRow row(QStringLiteral("锁定比例"));
    QSignalSpy spy(&row, &CheckRow::changed);
    row.setValue(true);
    QVERIFY(row.value());
    QCOMPARE(spy.count(), 0);
  }

  void selectFieldShowsAndReportsValues() {
    SelectField field(QStringLiteral("曲面"), {{QStringLiteral("plane"), QStringLiteral("平面")},
                                              {QStringLiteral("curve"), QStringLiteral("弧面")},
                                              {QStringLiteral("fold"), QStringLiteral("折面")}});
    QSignalSpy spy(&field, &SelectField::changed);
    field.setValue(QStringLiteral("curve"));
    QCOMPARE(field.comboBox()->currentText(), QStringLiteral("弧面"));
    QCOMPARE(spy.count(), 0);

    field.show();
    field.comboBox()->setFocus();
    // Down moves from the second entry to the third. The signal must carry the stored value
    // "fold", not the translated text shown in the box.
    QTest::keyClick(field.comboBox(), Qt::Key_Down);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("fold"));
    QCOMPARE(field.valueAs<QString>(), QStringLiteral("fold"));

    // An unknown value clears the selection rather than leaving "fold" on show, and value() is
    // then an invalid QVariant.
    field.setValue(QStringLiteral("cylinder"));  // no such entry
    QCOMPARE(field.comboBox()->currentIndex(), -1);
    QVERIFY(!field.value().isValid());
  }

  void sideButtonWithoutActionIsInert() {
    // Only the foreground is given, so the fill has to come from the default. Both colours are
    // read before the button is disabled.
    SideButton button(QStringLiteral("删除"), {.foreground = palette::error});
    QCOMPARE(button.fillColor(), palette::field);
    QCOMPARE(button.textColor(), palette::error);
    button.setEnabled(false);
    button.show();
    QSignalSpy spy(&button, &QAbstractButton::clicked);
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(spy.count(), 0);
  }

  void colorFieldShowsRgbOnly() {
    ColorField field(QStringLiteral("边框颜色"), 0x80FF0000);
    // The alpha byte 0x80 is left out of the text but stays in the colour, as the dialog test
    // below relies on.
    QCOMPARE(field.colorText(), QStringLiteral("#FF0000"));
    field.setColor(0xFF0a0b0c);
    // Digits are upper case and every channel keeps its leading zero: 0a 0b 0c becomes 0A0B0C.
    QCOMPARE(field.colorText(), QStringLiteral("#0A0B0C"));
  }

  // How the picker's dialog ends → what the field reports.
  void colorFieldDialog_data() {
    QTest::addColumn<QRgb>("initial");
    QTest::addColumn<int>("swatch");  // -1: none clicked
    QTest::addColumn<QString>("ending");
    QTest::addColumn<bool>("reported");
    QTest::addColumn<QRgb>("result");
    // OK without an edit must hand back the half-transparent alpha 0x80, although the picker has
    // no slider for it in these tests.
    QTest::newRow("OK unchanged keeps alpha") << QRgb(0x80FF0000) << -1 << "ok" << true << QRgb(0x80FF0000);
    QTest::newRow("white swatch") << QRgb(0x80FF0000) << 0 << "ok" << true << QRgb(0xFFFFFFFF);
    // The swatch has already turned the picker white when Escape comes, so this shows that the
    // field ignores an unconfirmed change.
    QTest::newRow("escape") << QRgb(0x80FF0000) << 0 << "escape" << false << QRgb(0x80FF0000);
    QTest::newRow("closed") << QRgb(0xFF123456) << 2 << "close" << false << QRgb(0xFF123456);
  }
  void colorFieldDialog() {
    QFETCH(QRgb, initial);
    QFETCH(int, swatch);
    QFETCH(QString, ending);
    QFETCH(bool, reported);
    QFETCH(QRgb, result);

    QWidget host;
    host.resize(800, 600);
    auto* field = new ColorField(QStringLiteral("文字颜色"), initial, &host);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QSignalSpy spy(field, &ColorField::changed);

    // openPicker() has to return with the dialog open rather than wait for it to finish; otherwise
    // the clicks below would never be sent.
    QDialog* dialog = field->openPicker();
    QVERIFY(dialog && dialog->isVisible());
    // The dialog may be deleted once it closes. The QPointer turns null then, while the raw
    // pointer would dangle.
    QPointer<QDialog> alive(dialog);
    auto* picker = dialog->findChild<ColorPicker*>();
    QVERIFY(picker);
    QCOMPARE(picker->argb(), initial);
    if (swatch >= 0) {
      QTest::mouseClick(picker->swatches(), Qt::LeftButton, {}, picker->swatchRect(swatch).center());
      // The picker follows the swatch at once, before any confirmation; only the field waits for
      // OK.
      QCOMPARE(picker->argb(), ColorPicker::swatchColors().at(swatch));
    }
    if (ending == QLatin1String("ok")) QTest::mouseClick(picker->okButton(), Qt::LeftButton);
    else if (ending == QLatin1String("escape")) QTest::keyClick(dialog, Qt::Key_Escape);
    else dialog->close();

    // Hidden or already deleted both count as ended, since deletion may come in a later pass of
    // the event loop.
    QTRY_VERIFY(!alive || !alive->isVisible());
    QCOMPARE(spy.count(), reported ? 1 : 0);
    if (reported) QCOMPARE(spy.at(0).at(0).value<QRgb>(), result);
    // Checked for every ending: after a cancel, result equals initial, so the field must not have
    // moved.
    QCOMPARE(field->color(), result);
    // The field has to let go of the finished dialog as well, and this may happen a little later
    // than the closing.
    QTRY_VERIFY(!field->pickerDialog());
  }

  // Channels 0, 1 and 2 are red, green and blue. A move replaces that byte alone: blue set to 171,
  // which is 0xAB, turns 0x00102030 into 0x001020AB, with alpha 0 kept.
  void pickerSlidersChangeOneByte_data() {
    QTest::addColumn<QRgb>("initial");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("value");
    QTest::addColumn<QRgb>("expected");
    QTest::newRow("red keeps alpha") << QRgb(0x80102030) << 0 << 255 << QRgb(0x80FF2030);
    QTest::newRow("green") << QRgb(0xFF102030) << 1 << 0 << QRgb(0xFF100030);
    QTest::newRow("blue") << QRgb(0x00102030) << 2 << 171 << QRgb(0x001020AB);
  }
  void pickerSlidersChangeOneByte() {
    QFETCH(QRgb, initial);
    QFETCH(int, channel);
    QFETCH(int, value);
    QFETCH(QRgb, expected);
    ColorPicker picker(initial);
    QCOMPARE(picker.channelSlider(0)->value(), int(qRed(initial)));
    QCOMPARE(picker.channelSlider(1)->value(), int(qGreen(initial)));
    QCOMPARE(picker.channelSlider(2)->value(), int(qBlue(initial)));
    // A plain QSlider emits valueChanged even when set from code, so this reaches the picker just
    // as a drag would.
    picker.channelSlider(channel)->setValue(value);
    QCOMPARE(picker.argb(), expected);
    // Attached after the slider move, so the one signal counted comes from the OK click.
    QSignalSpy spy(&picker, &ColorPicker::picked);
    QTest::mouseClick(picker.okButton(), Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).value<QRgb>(), expected);
  }

  void pickerSwatchSetsSlidersAndFullAlpha() {
    // The starting alpha 0x40 must give way to 0xFF once a swatch is picked, unlike with the
    // sliders, which keep it.
    ColorPicker picker(0x40000000);
    picker.resize(320, 320);
    picker.show();
    const int red = 2;  // 0xFFFF3B3B
    QTest::mouseClick(picker.swatches(), Qt::LeftButton, {}, picker.swatchRect(red).center());
    QCOMPARE(picker.argb(), QRgb(0xFFFF3B3B));
    QCOMPARE(picker.channelSlider(0)->value(), 0xFF);
    QCOMPARE(picker.channelSlider(1)->value(), 0x3B);
    QCOMPARE(picker.channelSlider(2)->value(), 0x3B);
    // Swatches wrap in rows, 8 px apart, all inside the picker's width.
    const QRect last = picker.swatchRect(ColorPicker::swatchColors().size() - 1);
    QVERIFY(last.right() < picker.swatches()->width());
    // In a single row the last swatch would have its top at 0, so a larger value proves the wrap.
    QVERIFY(last.top() > 0);
    // QRect::right() is the last pixel inside the rectangle, hence the extra 1: edges at 9 and 18
    // leave 18 - 9 - 1 = 8 free pixels.
    QCOMPARE(picker.swatchRect(1).left() - picker.swatchRect(0).right() - 1, 8);
    // A click between swatches picks nothing.
    QTest::mouseClick(picker.swatches(), Qt::LeftButton, {}, QPoint(38, 17));
    QCOMPARE(picker.argb(), QRgb(0xFFFF3B3B));
  }

  void panelCardHoldsTitleTrailingAndChildren() {
    PanelCard card(QStringLiteral("屏幕列表"));
    auto* trailing = new QLabel(QStringLiteral("3 块"));
    card.setTrailing(trailing);
    card.addWidget(new CheckRow(QStringLiteral("显示网格")));
    card.addWidget(new SideButton(QStringLiteral("添加屏幕")));
    // The card gets just the height it asks for, so the bottom check below tests its own size hint
    // and not spare room.
    card.resize(300, card.sizeHint().height());
    card.show();
    QCOMPARE(card.title(), QStringLiteral("屏幕列表"));
    QCOMPARE(trailing->parentWidget(), &card);
    // geometry() is relative to the parent, so this comparison with the card's width holds only
    // because the card is the label's direct parent, as checked just above.
    QVERIFY(trailing->geometry().right() <= card.width() - 15);
    auto* button = card.findChild<SideButton*>();
    // 15 px stay free on each side: 300 - 30 = 270.
    QCOMPARE(button->width(), card.width() - 30);  // stretches to the card's inner width
    // The last child must end at least 13 + 15 = 28 px above the card's lower edge.
    QVERIFY(button->geometry().bottom() <= card.height() - 13 - 15);
  }
};

// Widgets need a QApplication, which this macro creates before it runs the slots.
QTEST_MAIN(ControlsTest)
#include "test_controls.moc"
