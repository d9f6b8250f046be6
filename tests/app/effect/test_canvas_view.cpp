// The canvas view through its real widgets: wheel zoom about the pointer,
// panning, the screen list's eye and lock, recent scenes and the export
// settings that carry over.
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "app/effect/effect_canvas.h"
#include "app/effect/effect_page.h"
#include "app/effect/export_card.h"
#include "app/effect/scene_file_card.h"
#include "app/effect/screen_list_card.h"
#include "app/widgets/controls.h"
#include "core/effect/editor_session.h"
#include "core/effect/effect_page_state.h"
#include "core/effect/preview_renderer.h"

using namespace korvane;

namespace {

// Sends one wheel event at pos, given in the target's own coordinates. Qt counts the angle in
// eighths of a degree, so 120 is one notch of a common mouse wheel. sendEvent runs the handler
// before it returns, so a check can follow on the next line without waiting.
void wheel(QWidget* target, QPoint pos, QPoint angle, Qt::KeyboardModifiers modifiers) {
  QWheelEvent event(pos, target->mapToGlobal(pos), QPoint(), angle, Qt::NoButton, modifiers, Qt::NoScrollPhase,
                    false);
  QApplication::sendEvent(target, &event);
}

// button is the one that caused the event, buttons are those held after it. A move therefore
// passes NoButton with the held button, and a release passes its button with NoButton.
void mouse(QWidget* target, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
  QMouseEvent event(type, pos, target->mapToGlobal(pos), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

}  // namespace

// Qt Test runs init before and cleanup after each test function and data row, so every test gets a
// fresh page of the same size. Saved settings outlive the page, which is why the recent scenes
// test empties its list first and the export test puts its choices back.
class TestCanvasView : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void cleanup();
  void ctrlWheelZoomsAboutThePointer();
  void wheelScrollsAndShiftWheelScrollsSideways();
  void middleDragAndSpaceDragPanWithoutEditing_data();
  void middleDragAndSpaceDragPanWithoutEditing();
  void eyeAndLockPerScreen();
  void recentScenesInTheFileCard();
  void exportChoicesCarryOver();

 private:
  EffectScreen* page_ = nullptr;
  CanvasArea* area() const { return page_->canvasArea(); }
};

void TestCanvasView::init() {
  page_ = new EffectScreen;
  // The size is part of the expected numbers: at this width the fit scale is 792 / 1920 = 0.4125.
  page_->resize(1400, 900);
  page_->show();
  page_->setActive(true);
  QVERIFY(QTest::qWaitForWindowExposed(page_));
}

void TestCanvasView::cleanup() {
  delete page_;
  page_ = nullptr;
}

void TestCanvasView::ctrlWheelZoomsAboutThePointer() {
  EffectCanvas* canvas = page_->canvas();
  QCOMPARE(page_->zoomPercent()->text(), "41%");
  QVERIFY(page_->zoomPercent()->isVisible());
  // Zoom in until the box is larger than the view, keeping one canvas point under the pointer.
  const QPoint pointer(300, 200);
  // The expected 89 matches a factor of 1.1 per notch, rounded to a whole percentage each time:
  // 41.25, 45, 50, 55, 61, 67, 74, 81, 89. Without the rounding between steps it would come to 88.
  for (int i = 0; i < 8; ++i) wheel(area()->viewport(), pointer, QPoint(0, 120), Qt::ControlModifier);
  QCOMPARE(page_->state()->zoom(), "89");
  QCOMPARE(canvas->scale(), 0.89);
  QCOMPARE(page_->zoomBox()->currentText(), "89%");
  QVERIFY(!page_->zoomPercent()->isVisible());
  // The canvas point under the pointer: viewport position to canvas widget position, then divided
  // by the scale. Taken before the next zoom, to compare with the same point afterwards.
  const QPointF under = QPointF(canvas->mapFrom(area()->viewport(), pointer)) / canvas->scale();
  // Two notches in one event: 89 × 1.1 × 1.1 = 107.7, shown as 108.
  wheel(area()->viewport(), pointer, QPoint(0, 240), Qt::ControlModifier);
  QCOMPARE(page_->state()->zoom(), "108");
  // The point can be held only by scrolling, so the comparison below needs a canvas wider than the
  // view.
  QVERIFY(area()->horizontalScrollBar()->maximum() > 0);
  const QPointF after = QPointF(canvas->mapFrom(area()->viewport(), pointer)) / canvas->scale();
  // Scroll bars hold whole pixels, so the point may shift slightly; less than 2 canvas pixels in x
  // and y together is accepted.
  QVERIFY2((after - under).manhattanLength() < 2, qPrintable(QStringLiteral("%1,%2 → %3,%4")
                                                                  .arg(under.x())
                                                                  .arg(under.y())
                                                                  .arg(after.x())
                                                                  .arg(after.y())));
  // Out again; the fixed choices still work and the wheel's entry goes.
  wheel(area()->viewport(), pointer, QPoint(0, -120), Qt::ControlModifier);
  QCOMPARE(page_->state()->zoom(), "98");
  // Looked up by value while the wheel's own entry is still in the box, so the test doesn't depend
  // on where that entry sits.
  const int hundred = page_->zoomBox()->findData("100");
  // activated is what a user's choice sends. The box's index isn't touched here, so the text
  // checked next shows that the page itself moved it.
  emit page_->zoomBox()->activated(hundred);
  QCOMPARE(page_->zoomBox()->currentText(), "100%");
  QCOMPARE(page_->zoomBox()->count(), 4);
  emit page_->zoomBox()->activated(0);
  QCOMPARE(page_->zoomBox()->currentText(), "适应");
  QCOMPARE(canvas->scale(), 0.4125);
}

void TestCanvasView::wheelScrollsAndShiftWheelScrollsSideways() {
  // At 150% a canvas of 1920 × 1080 takes 2880 × 1620 px, more than the window in both directions,
  // so both bars have a range.
  page_->state()->setZoom("150");
  QScrollBar* h = area()->horizontalScrollBar();
  QScrollBar* v = area()->verticalScrollBar();
  QVERIFY(h->maximum() > 0 && v->maximum() > 0);
  h->setValue(0);
  v->setValue(0);
  wheel(area()->viewport(), QPoint(200, 200), QPoint(0, -120), Qt::NoModifier);
  QVERIFY(v->value() > 0);
  QCOMPARE(h->value(), 0);
  const int down = v->value();
  // The same vertical angle as before; Shift alone must turn it sideways, and the vertical bar has
  // to stay where it was.
  wheel(area()->viewport(), QPoint(200, 200), QPoint(0, -120), Qt::ShiftModifier);
  QVERIFY(h->value() > 0);
  QCOMPARE(v->value(), down);
  QCOMPARE(page_->state()->zoom(), "150");
}

void TestCanvasView::middleDragAndSpaceDragPanWithoutEditing_data() {
  QTest::addColumn<bool>("space");
  QTest::newRow("middle button") << false;
  QTest::newRow("Space + left button") << true;
}

void TestCanvasView::middleDragAndSpaceDragPanWithoutEditing() {
  QFETCH(bool, space);
  page_->state()->setZoom("150");
  EffectCanvas* canvas = page_->canvas();
  QScrollBar* h = area()->horizontalScrollBar();
  QScrollBar* v = area()->verticalScrollBar();
  h->setValue(300);
  v->setValue(300);
  const Scene before = page_->state()->scene();
  // A press right on the selected screen: a pan must not move it.
  const ScreenConfig& s = before.screens[0];
  // Canvas coordinates times the scale give widget coordinates: the middle of the first screen,
  // (935, 510), becomes (1403, 765) at 150%.
  const QPoint start = (QPointF(s.x + s.sw / 2, s.y + s.sh / 2) * canvas->scale()).toPoint();
  const Qt::MouseButton button = space ? Qt::LeftButton : Qt::MiddleButton;
  // Key events act on the focused widget, so the canvas takes the focus before Space is pressed.
  canvas->setFocus();
  if (space) QTest::keyPress(canvas, Qt::Key_Space);
  mouse(canvas, QEvent::MouseButtonPress, start, button, button);
  QVERIFY(canvas->panning());
  mouse(canvas, QEvent::MouseMove, start + QPoint(-100, -60), Qt::NoButton, button);
  // The canvas has scrolled by now, so this local point lies elsewhere on the desktop; the release
  // must still add no scrolling.
  mouse(canvas, QEvent::MouseButtonRelease, start + QPoint(-100, -60), button, Qt::NoButton);
  if (space) QTest::keyRelease(canvas, Qt::Key_Space);
  QVERIFY(!canvas->panning());
  // The content follows the pointer: dragging 100 left and 60 up raises the bars from 300 to 400
  // and 360.
  QCOMPARE(h->value(), 400);
  QCOMPARE(v->value(), 360);
  QCOMPARE(page_->state()->scene(), before);
  // Comparing scenes would miss an undo step that changes nothing, so the stack is checked too.
  QVERIFY(!page_->state()->canUndo());
}

void TestCanvasView::eyeAndLockPerScreen() {
  EffectScreenState* st = page_->state();
  st->addScreen();
  ScreenListCard* list = page_->screenList();
  QCOMPARE(list->eyeButtons().size(), 2);
  QCOMPARE(list->lockButtons().size(), 2);
  // The eye and the lock are each an undo step, so the undos below take back the lock first and
  // then the eye.
  list->eyeButtons()[0]->click();
  QVERIFY(st->scene().screens[0].hidden);
  QVERIFY(list->eyeButtons()[0]->isChecked());
  list->lockButtons()[1]->click();
  QVERIFY(st->scene().screens[1].locked);
  QVERIFY(st->handles().isEmpty());  // the second screen is the selected one
  // Undo puts the buttons back with the scene.
  st->undo();
  QVERIFY(!list->lockButtons()[1]->isChecked());
  st->undo();
  QVERIFY(!list->eyeButtons()[0]->isChecked());
  QVERIFY(!st->scene().screens[0].hidden);
  // Rows follow the list when screens go.
  st->deleteScreen();
  QCOMPARE(list->eyeButtons().size(), 1);
  QCOMPARE(list->screenButtons().size(), 1);
}

void TestCanvasView::recentScenesInTheFileCard() {
  QTemporaryDir dir;
  auto* card = new SceneFileCard(page_);
  // The list may hold entries from an earlier run, and the comparisons below expect exact
  // contents.
  for (const QString& p : card->recentScenes().paths()) card->recentScenes().remove(p);
  QVERIFY(card->document()->saveTo(dir.filePath("a.kvscene")));
  QVERIFY(card->document()->saveTo(dir.filePath("b.kvscene")));
  // Newest first: b was saved last.
  QCOMPARE(card->recentScenes().paths(), (QStringList{dir.filePath("b.kvscene"), dir.filePath("a.kvscene")}));
  QVERIFY(card->recentButton()->isEnabled());
  QList<QAction*> entries = card->recentMenu()->actions();
  QCOMPARE(entries.size(), 2);
  QVERIFY(entries[0]->text().startsWith("b.kvscene"));
  // Picking one opens it.
  entries[1]->trigger();
  // Opening may finish after trigger returns, so this waits. The document's path was b's until
  // then.
  QTRY_COMPARE(card->document()->path(), dir.filePath("a.kvscene"));
  // One that is gone says so and leaves the list.
  QVERIFY(QFile::remove(dir.filePath("b.kvscene")));
  // The menu is read afresh: opening a moved it to the front, so b is now the second entry.
  card->recentMenu()->actions()[1]->trigger();
  QVERIFY(page_->state()->messageIsError());
  QVERIFY(page_->state()->message()->contains("b.kvscene"));
  QCOMPARE(card->recentScenes().paths(), QStringList{dir.filePath("a.kvscene")});
  QCOMPARE(card->recentMenu()->actions().size(), 1);
}

void TestCanvasView::exportChoicesCarryOver() {
  auto* card = page_->findChild<ExportCard*>();
  QVERIFY(card);
  // Chooses by stored value, as a user would. setCurrentIndex doesn't send activated, which
  // QComboBox keeps for user choices, so it is sent by hand.
  auto pick = [](SelectField* field, const QString& value) {
    auto* combo = field->findChild<QComboBox*>();
    const int index = combo->findData(value);
    QVERIFY(index >= 0);
    combo->setCurrentIndex(index);
    emit combo->activated(index);
  };
  pick(card->resolutionSelect(), "2560");
  pick(card->secondsSelect(), "5");
  pick(card->formatSelect(), "webm");
  // The next session's page starts with them.
  EffectScreen next;
  QCOMPARE(next.state()->exportResolution(), "2560");
  QCOMPARE(next.state()->videoSeconds(), "5");
  QCOMPARE(next.state()->videoFormat(), "webm");
  QCOMPARE(next.findChild<ExportCard*>()->formatSelect()->value().toString(), "webm");
  // Back to the defaults for whatever runs next with this settings file.
  pick(card->resolutionSelect(), "1920");
  pick(card->secondsSelect(), "15");
  pick(card->formatSelect(), "mp4");
}

QTEST_MAIN(TestCanvasView)
#include "test_canvas_view.moc"
