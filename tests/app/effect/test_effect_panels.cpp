// The right panel's cards on a live state: rows shown per content type, the
// cards of a selected screen, typing into fields, the scroll speed field,
// the annotation direction buttons and the export card and progress box.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSlider>
#include <QWheelEvent>
#include <QtTest>

#include "app/effect/annotation_card.h"
#include "core/effect/effect_page_state.h"
#include "app/effect/export_card.h"
#include "app/effect/screen_properties.h"
#include "app/effect/side_panel.h"
#include "app/widgets/controls.h"
#include "core/services/ffmpeg_runner.h"
#include "core/services/plugins.h"
#include "core/task_wait.h"

using namespace korvane;

// Each test that needs a state makes its own and builds the cards on it. The state is declared
// first because locals are destroyed in reverse order, so the cards that were given its address go
// before it. The FFmpeg runner is set for the whole program, so each test that exports sets it
// itself.
class TestEffectPanels : public QObject {
  Q_OBJECT

 private slots:
  void rowsFollowTheContentType_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("hidden");
    // Listed once and used on both sides: shown for text, hidden for the other types. Bars have no
    // row of their own, so theirs is the union of everything hidden.
    const QStringList textRows{"text", "textAlign", "verticalAlign", "scrollMode", "textSpeed", "fontSize",
                               "fontSizePercent", "fontHint", "textAngle", "textWarp"};
    QTest::newRow("image") << "image" << QStringList{"media", "fit"} << textRows;
    QTest::newRow("video") << "video" << QStringList{"media", "fit"} << textRows;
    QTest::newRow("text") << "text" << textRows << QStringList{"media", "fit"};
    QTest::newRow("bars") << "bars" << QStringList{} << (textRows + QStringList{"media", "fit"});
  }
  void rowsFollowTheContentType() {
    QFETCH(QString, type);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, hidden);
    EffectScreenState st;
    ScreenProperties panel(&st);
    // isVisible is false for a child whose window isn't shown, so without this the hidden rows
    // would pass for the wrong reason.
    panel.show();
    // Set after the panel is up, so the rows must follow a change and not only the state they were
    // built from.
    st.setContentType(type);
    for (const QString& key : shown) QVERIFY2(panel.contentRow(key)->isVisible(), qPrintable(key));
    for (const QString& key : hidden) QVERIFY2(!panel.contentRow(key)->isVisible(), qPrintable(key));
    // Always there: zoom, opacity, brightness; the type button of the type is lit.
    for (const char* key : {"contentZoom", "opacity", "brightness"}) QVERIFY(panel.slider(key)->isVisible());
    // Adds up booleans: 1 means exactly one type button is lit.
    int lit = 0;
    for (ChoiceButton* b : panel.typeButtons()) lit += b->isSelected();
    QCOMPARE(lit, 1);
  }

  void cardsOfTheSelectedScreenOnly() {
    EffectScreenState st;
    SidePanel right(false);
    auto* props = new ScreenProperties(&st);
    auto* annotations = new AnnotationCard(&st);
    auto* exports = new ExportCard(&st);
    right.addWidget(props);
    right.addWidget(annotations);
    right.addWidget(exports);
    right.show();
    QVERIFY(props->isVisible());
    // Id 0 selects no screen; the default scene's screen has id 1.
    st.selectScreen(0);
    QVERIFY(!props->isVisible());
    QVERIFY(annotations->isVisible() && exports->isVisible());
    st.selectScreen(1);
    QVERIFY(props->isVisible());
  }

  // Typing goes through the field handler: one undo step for the run, the
  // text stays as typed, cols refused below 1 without touching the text.
  void typingIntoFields() {
    EffectScreenState st;
    ScreenProperties panel(&st);
    panel.show();
    QLineEdit* cols = panel.numberField("cols")->lineEdit();
    cols->selectAll();
    // Two keystrokes, so cols passes through 4 on its way to 40, yet both belong to one undo step.
    QTest::keyClicks(cols, "40");
    QCOMPARE(st.scene().screens[0].cols, 40);
    QCOMPARE(st.undoStack().size(), 1);
    cols->selectAll();
    QTest::keyClick(cols, Qt::Key_0);
    // The refused 0 stays as typed while the scene keeps 40. Correcting the text at once would get
    // in the way of someone still typing.
    QCOMPARE(cols->text(), "0");
    QCOMPARE(st.scene().screens[0].cols, 40);

    QTest::keyClicks(panel.nameField(), "X");
    QCOMPARE(st.scene().screens[0].name, "屏体 1X");
    QTest::keyClick(panel.nameField(), Qt::Key_Return);
    // Enter ends the run of typing, so a later edit starts a new undo step.
    QVERIFY(!st.editingKey());
    // One step for cols and one for the name; the refused 0 added none.
    QCOMPARE(st.undoStack().size(), 2);

    st.setContentType("text");
    // Sets the text in one go, as a paste would. Both the scene and the field must be cut to 2000
    // characters, or they would show different texts.
    panel.textField()->setPlainText(QString(2100, QChar(u'字')));
    QCOMPARE(st.scene().screens[0].text.size(), 2000);
    QCOMPARE(panel.textField()->toPlainText().size(), 2000);
  }

  // A refused value stays in the field while typing, with a message; leaving
  // the field (Enter) shows what the screen still holds.
  void refusedWidthGoesWhenLeavingTheField() {
    EffectScreenState st;
    ScreenProperties panel(&st);
    panel.show();
    QLineEdit* sw = panel.numberField("sw")->lineEdit();
    sw->selectAll();
    QTest::keyClicks(sw, "-200");
    // Every prefix of -200 is refused as well, so the width is still 1050 when Enter is pressed.
    QCOMPARE(sw->text(), "-200");
    QCOMPARE(st.scene().screens[0].sw, 1050.0);
    QCOMPARE(st.message().value_or(QString()), "宽 / px 应大于 0，且不超过 100000");
    QTest::keyClick(sw, Qt::Key_Return);
    QCOMPARE(sw->text(), "1050");
  }

  // The position fields show the screen after a drag and after undo, not
  // what was typed before.
  void positionFieldsFollowDragAndUndo() {
    EffectScreenState st;
    ScreenProperties panel(&st);
    panel.show();
    QLineEdit* x = panel.numberField("x")->lineEdit();
    x->selectAll();
    QTest::keyClicks(x, "500");
    // The press lies inside the screen, which now starts at x = 500. Moving by (50, 20) takes it
    // to x = 550 and from y = 340 to 360.
    st.pointerDown({600, 500}, 1);
    st.pointerMove({650, 520});
    st.pointerUp();
    QCOMPARE(x->text(), "550");
    QCOMPARE(panel.numberField("y")->text(), "360");
    // The drag and the typing are separate steps: the first undo returns to the typed 500, the
    // second to the original 410.
    st.undo();
    QCOMPARE(x->text(), "500");
    st.undo();
    QCOMPARE(x->text(), "410");
  }

  // A file the scene names but that is gone: the card says so and offers to relink.
  void missingFileOffersRelink() {
    EffectScreenState st;
    MediaMap media;
    // The map key and the screen's mediaId must agree; that link is how the card finds the name of
    // the missing file.
    media.insert(1, MediaResource(1, "video", "clip.mp4", "/gone/clip.mp4"));
    Scene scene;
    scene.screens[0].contentType = "video";
    scene.screens[0].mediaId = 1;
    // Done before the panel exists, so the panel must read the missing file from the state when it
    // is built.
    st.replaceScene(scene, media);
    ScreenProperties panel(&st);
    panel.show();
    QCOMPARE(panel.mediaHint()->text(), "文件缺失：clip.mp4");
    QVERIFY(panel.relinkButton()->isVisible());
    QCOMPARE(panel.relinkButton()->text(), "重新定位…");
    st.setContentType("image");
    // The lost file is a video and doesn't count for an image, so the card asks for an upload and
    // has nothing to relink.
    QCOMPARE(panel.mediaHint()->text(), "尚未上传");
    QVERIFY(!panel.relinkButton()->isVisible());
  }

  void scrollSpeedOnlyWhileScrolling() {
    EffectScreenState st;
    ScreenProperties panel(&st);
    NumberField* speed = panel.numberField("textSpeed");
    QVERIFY(!speed->isEnabled());
    // The stored speed stays readable while the field is disabled, and turning scrolling off again
    // doesn't reset it.
    QCOMPARE(speed->text(), "60");
    st.editSelected("修改滚动特效", [](ScreenConfig& s) { s.scrollMode = "backward"; });
    QVERIFY(speed->isEnabled());
    st.editSelected("修改滚动特效", [](ScreenConfig& s) { s.scrollMode = "fixed"; });
    QVERIFY(!speed->isEnabled());
    QCOMPARE(speed->text(), "60");
    QCOMPARE(speed->placeholder(), NumberField::placeholderFor(0, 600));
  }

  void fontButtonsAndLabel() {
    EffectScreenState st;
    ScreenProperties panel(&st);
    // One below the limit: the first click reaches 200, the second has to stay there.
    st.editSelected("修改字号", [](ScreenConfig& s) { s.fontSizePercent = 199; });
    QTest::mouseClick(panel.fontPlus(), Qt::LeftButton);
    QCOMPARE(panel.fontSizeLabel()->text(), "200%");
    QTest::mouseClick(panel.fontPlus(), Qt::LeftButton);
    QCOMPARE(st.scene().screens[0].fontSizePercent, 200.0);
    // The edit to 199 and the two clicks; the click at the limit counts as a step too.
    QCOMPARE(st.undoStack().size(), 3);
    plugins::setFfmpegRunner(std::make_shared<ProcessFfmpegRunner>());
    // A QCoro task starts running when it is called, so exporting() is already true on the next
    // line.
    QCoro::Task<> exporting = st.exportVideo();
    QVERIFY(st.exporting());
    QVERIFY(!panel.fontMinus()->isEnabled() && !panel.fontPlus()->isEnabled());
    st.cancelExport();
    // The export works on st, so it must have ended before st goes out of scope. A task can't be
    // copied, hence the move.
    waitForTask(std::move(exporting));
    QVERIFY(panel.fontMinus()->isEnabled());
  }

  // Scrolling the panel over a slider leaves its value alone.
  void wheelOverASliderScrollsThePanel() {
    EffectScreenState st;
    ScreenProperties panel(&st);
    panel.show();
    QSlider* angle = panel.slider("textAngle")->slider();
    const QPointF at(angle->width() / 2.0, angle->height() / 2.0);
    // A plain QSlider changes its value on the wheel. The event goes straight to the slider, so
    // the result doesn't depend on what lies under the real pointer.
    QWheelEvent wheel(at, angle->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(angle, &wheel);
    QCOMPARE(st.scene().screens[0].textAngle, 0.0);
    QVERIFY(st.undoStack().isEmpty());
  }

  void annotationDirections() {
    EffectScreenState st;
    AnnotationCard card(&st);
    QCOMPARE(card.hint()->text(), "选择方向后，在画布按住并拖到终点。");
    QCOMPARE(card.textField()->text(), "尺寸标注");
    QCOMPARE(card.textField()->maxLength(), 80);
    QTest::mouseClick(card.directionButtons()[1], Qt::LeftButton);
    QCOMPARE(st.annotationMode(), std::optional<QString>("vertical"));
    QVERIFY(card.directionButtons()[1]->isSelected() && !card.directionButtons()[0]->isSelected());
    QCOMPARE(card.hint()->text(), "标注模式：在画布拖动绘制，Esc 取消。");
    // Choosing a direction only sets a mode and leaves the scene alone, so there is nothing to
    // undo.
    QVERIFY(st.undoStack().isEmpty());
    QTest::keyClicks(card.textField(), "A");
    QCOMPARE(st.controller("annotationText"), "尺寸标注A");
    QTest::mouseClick(card.clearButton(), Qt::LeftButton);
    QCOMPARE(st.undoStack().size(), 1);
  }

  void recordingText_data() {
    QTest::addColumn<double>("progress");
    QTest::addColumn<QString>("seconds");
    QTest::addColumn<QString>("expected");
    QTest::newRow("start") << 0.0 << "15" << "正在录制 0.0 / 15 秒";
    // The elapsed time is progress times duration with one decimal, 0.3 × 15 = 4.5; the total is
    // shown as given.
    QTest::newRow("part-way") << 0.3 << "15" << "正在录制 4.5 / 15 秒";
    QTest::newRow("done") << 1.0 << "5" << "正在录制 5.0 / 5 秒";
  }
  void recordingText() {
    QFETCH(double, progress);
    QFETCH(QString, seconds);
    QFETCH(QString, expected);
    // Qualified because the test function has the same name and would be found first.
    QCOMPARE(korvane::recordingText(progress, seconds), expected);
  }

  void exportEnabling() {
    plugins::setFfmpegRunner(std::make_shared<ProcessFfmpegRunner>());
    EffectScreenState st;
    ExportCard card(&st);
    QWidget column;
    // The column owns the box and deletes it; the reference only lets it be used like the locals
    // around it.
    auto& box = *new ExportProgressBox(&st, &column);
    column.show();
    QCOMPARE(card.resolutionSelect()->value().toString(), "1920");
    QVERIFY(card.pngButton()->isEnabled() && card.videoButton()->isEnabled());
    QVERIFY(!box.isVisible());
    // A small canvas at its own size: the real encoder is quick about it.
    Scene small;
    small.canvasW = 320;
    small.canvasH = 240;
    st.replaceScene(small);
    st.setExportResolution("scene");

    QCoro::Task<> png = st.exportPng();
    QVERIFY(st.exportingPng());
    // A PNG export blocks only its own button, while a video export blocks both, as checked
    // further down.
    QVERIFY(!card.pngButton()->isEnabled() && card.videoButton()->isEnabled());
    waitForTask(std::move(png));
    QVERIFY(card.pngButton()->isEnabled());

    // 15 s: 450 frames, so 0.3 and 0.5 are reported exactly.
    struct Seen {
      bool pngEnabled = true, videoEnabled = true, boxVisible = false;
      QString text;
      int bar = -1;
    };
    // Filled in while the export runs, because the widgets are idle again once waitForTask
    // returns.
    std::optional<Seen> at30, at50;
    // Connected after the card and the box are built. Qt calls slots in the order they were
    // connected, so widgets listening to the same signal have updated before look reads them.
    connect(&st, &EffectScreenState::exportProgressChanged, this, [&] {
      const auto look = [&] {
        return Seen{card.pngButton()->isEnabled(), card.videoButton()->isEnabled(), box.isVisible(),
                    box.progressText(), box.bar()->value()};
      };
      if (!at30 && st.exportProgress() >= 0.3) {
        at30 = look();
        // A duration chosen while recording does not change the running count.
        st.setVideoSeconds("30");
      } else if (!at50 && st.exportProgress() >= 0.5) {
        at50 = look();
        // Half the recording is enough; stopping here also tests that the card and the box recover
        // from a cancelled export.
        st.cancelExport();
      }
    });
    waitForTask(st.exportVideo());
    // Both must be set: an export that failed early would leave one empty, and the lines below
    // read them.
    QVERIFY(at30 && at50);
    QVERIFY(!at30->pngEnabled && !at30->videoEnabled);
    QVERIFY(at30->boxVisible);
    QCOMPARE(at30->text, "正在录制 4.5 / 15 秒");
    // The bar counts in thousandths, so 0.3 is 300.
    QCOMPARE(at30->bar, 300);
    // Still out of 15: with the 30 chosen at 0.3 it would read 15.0 / 30.
    QCOMPARE(at50->text, "正在录制 7.5 / 15 秒");
    QCOMPARE(at50->bar, 500);
    QVERIFY(!box.isVisible());
    QVERIFY(card.pngButton()->isEnabled() && card.videoButton()->isEnabled());
  }
};

QTEST_MAIN(TestEffectPanels)
#include "test_effect_panels.moc"
