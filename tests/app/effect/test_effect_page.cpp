// The effect page driven through its real widgets: mouse and keys on the
// canvas, the scene panel and the screen list.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "app/effect/effect_canvas.h"
#include "app/effect/effect_page.h"
#include "core/effect/effect_page_state.h"
#include "core/effect/preview_renderer.h"
#include "app/effect/scene_file_card.h"
#include "app/effect/scene_panel.h"
#include "app/effect/screen_list_card.h"
#include "app/effect/side_panel.h"
#include "app/shell/theme.h"
#include "app/widgets/controls.h"
#include "app/widgets/message_box.h"

using namespace korvane;

class TestEffectPage : public QObject {
  Q_OBJECT
 private slots:
  // Closing the page with changes nobody decided about leaves them for the
  // next start: the autosave still reads the scene as the page goes.
  void closingThePageKeepsUndecidedChanges() {
    const QString path = defaultEditorPlaces().autosaveFolder + QStringLiteral("/unsaved-scene.kvscene");
    QFile::remove(path);
    {
      EffectScreen screen;
      auto* files = new SceneFileCard(&screen);
      QVERIFY(files->autosave()->active());
      QCOMPARE(files->autosave()->filePath(), path);
      screen.state()->edit(QStringLiteral("改名"), [](Scene& s) { s.screens[0].name = QStringLiteral("离场前"); });
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(file.readAll()).contains(QStringLiteral("离场前")));
    file.remove();
  }

  void init();
  void cleanup();
  void previewFramesFitTheCanvasBox();
  void idleRendererLeavesTheEventLoopQuiet();
  void dragMoveCornerWarpAndUndoWithTheMouse();
  void keysReachTheSceneButNotFromTextFields();
  void canvasSizeFromThePanel();
  void screenListButtons();

 private:
  // Widget position of a canvas point.
  QPoint at(QPointF canvasPoint) const {
    return (canvasPoint * page_->canvas()->scale()).toPoint();
  }
  EffectScreen* page_ = nullptr;
};

void TestEffectPage::init() {
  page_ = new EffectScreen;
  page_->resize(1400, 900);
  page_->show();
  page_->setActive(true);
  QVERIFY(QTest::qWaitForWindowExposed(page_));
  QTRY_VERIFY(page_->canvas()->renderer()->rendered() >= 1);
}

void TestEffectPage::cleanup() {
  delete page_;
  page_ = nullptr;
}

void TestEffectPage::previewFramesFitTheCanvasBox() {
  EffectCanvas* canvas = page_->canvas();
  // Fit zoom: (1400 − 608) / 1920 of the canvas.
  QCOMPARE(canvas->scale(), 0.4125);
  QCOMPARE(canvas->size(), QSize(792, 446));
  QCOMPARE(canvas->renderer()->frame().size(), canvas->size() * canvas->devicePixelRatio());
  QCOMPARE(page_->sizeLabel()->text(), "1920 × 1080");

  page_->zoomBox()->setCurrentIndex(1);
  emit page_->zoomBox()->activated(1);  // "50%"
  QCOMPARE(page_->state()->zoom(), "50");
  QCOMPARE(canvas->size(), QSize(960, 540));
  QTRY_COMPARE(canvas->renderer()->frame().size(), QSize(960, 540));

  // The ticker repaints the canvas while the page is active.
  const int painted = canvas->paintCount();
  QTRY_VERIFY(canvas->paintCount() > painted + 2);
}

namespace {

// Counts the completions of futures delivered anywhere in the program.
class FutureEventCounter : public QObject {
 public:
  int count = 0;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::FutureCallOut) ++count;
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

// Once the last frame is in and nothing asks for another, the renderer
// leaves the event loop alone (it once re-armed its watcher with an empty
// future, which finished at once, for ever, and kept a core busy).
void TestEffectPage::idleRendererLeavesTheEventLoopQuiet() {
  page_->setActive(false);
  EffectCanvas* canvas = page_->canvas();
  PreviewRenderer* renderer = canvas->renderer();
  // The last tick may have queued one more request (delivered before the
  // marker); idle means that one is drawn too.
  bool sent = false;
  QMetaObject::invokeMethod(qApp, [&sent] { sent = true; }, Qt::QueuedConnection);
  QTRY_VERIFY(sent);
  QTRY_VERIFY(!renderer->busy() && renderer->frameId() == canvas->requestedFrameId());
  // Everything queued now is delivered before the marker; a renderer that
  // re-arms itself always has a completion among them.
  FutureEventCounter counter;
  qApp->installEventFilter(&counter);
  bool marked = false;
  QMetaObject::invokeMethod(qApp, [&marked] { marked = true; }, Qt::QueuedConnection);
  QTRY_VERIFY(marked);
  qApp->removeEventFilter(&counter);
  QCOMPARE(counter.count, 0);
  QVERIFY(!renderer->frame().isNull());
}

void TestEffectPage::dragMoveCornerWarpAndUndoWithTheMouse() {
  EffectScreenState* st = page_->state();
  EffectCanvas* canvas = page_->canvas();
  const ScreenConfig start = st->scene().screens[0];  // 410, 340, 1050 × 340

  QTest::mousePress(canvas, Qt::LeftButton, {}, at({800, 500}));
  QTest::mouseMove(canvas, at({900, 550}));
  QTest::mouseRelease(canvas, Qt::LeftButton, {}, at({900, 550}));
  const ScreenConfig moved = st->scene().screens[0];
  QVERIFY(qAbs(moved.x - (start.x + 100)) <= 3 && qAbs(moved.y - (start.y + 50)) <= 3);
  QCOMPARE(moved.x, std::round(moved.x));
  QCOMPARE(moved.corners, start.corners);
  QVERIFY(page_->undoButton()->isEnabled());

  // The top-right corner, grabbed within a few screen pixels of it.
  const QPointF corner = surfacePoint(moved, 1, 0);
  QTest::mousePress(canvas, Qt::LeftButton, {}, at(corner) + QPoint(-3, 2));
  QTest::mouseMove(canvas, at(corner) + QPoint(37, 2));
  QTest::mouseRelease(canvas, Qt::LeftButton, {}, at(corner) + QPoint(37, 2));
  const ScreenConfig warped = st->scene().screens[0];
  QVERIFY(warped.corners[1].x() > 0.05);
  QCOMPARE(warped.x, moved.x);
  QCOMPARE(st->undoStack().size(), 2);
  // The buttons name the step they would take back or do again, and their keys.
  QCOMPARE(page_->undoButton()->toolTip(), "撤销：调整形状 (Ctrl+Z)");
  QCOMPARE(page_->redoButton()->toolTip(), "重做 (Ctrl+Y)");

  canvas->setFocus();
  QTest::keyClick(canvas, Qt::Key_Z, Qt::ControlModifier);
  QTest::keyClick(canvas, Qt::Key_Z, Qt::ControlModifier);
  QCOMPARE(st->scene().screens[0], start);
  QVERIFY(!page_->undoButton()->isEnabled());
  QCOMPARE(page_->undoButton()->toolTip(), "撤销 (Ctrl+Z)");
  QCOMPARE(page_->redoButton()->toolTip(), "重做：移动屏体 (Ctrl+Y)");
  QTest::mouseClick(page_->redoButton(), Qt::LeftButton);
  QCOMPARE(st->scene().screens[0].x, moved.x);
  QCOMPARE(page_->undoButton()->toolTip(), "撤销：移动屏体 (Ctrl+Z)");
  QCOMPARE(page_->redoButton()->toolTip(), "重做：调整形状 (Ctrl+Y)");
  QCOMPARE(page_->undoButton()->text(), "↶ 撤销");
}

void TestEffectPage::keysReachTheSceneButNotFromTextFields() {
  EffectScreenState* st = page_->state();
  EffectCanvas* canvas = page_->canvas();
  QTest::mouseClick(canvas, Qt::LeftButton, {}, at({800, 500}));  // select and focus
  QTest::keyClick(canvas, Qt::Key_Right, Qt::ShiftModifier);
  QCOMPARE(st->scene().screens[0].x, 420.0);

  // In a text field Backspace edits the text and Ctrl+Z its own text, not the scene.
  QLineEdit* width = page_->scenePanel()->widthField()->lineEdit();
  width->setFocus();
  width->setCursorPosition(4);
  QTest::keyClick(width, Qt::Key_Backspace);
  QTest::keyClick(width, Qt::Key_Z, Qt::ControlModifier);
  QTest::keyClick(width, Qt::Key_Left);
  QCOMPARE(st->scene().screens.size(), 1);
  QCOMPARE(st->scene().screens[0].x, 420.0);
  QCOMPARE(st->undoStack().size(), 1);  // the nudge; the click only selected

  canvas->setFocus();
  QTest::keyClick(canvas, Qt::Key_Delete);
  QVERIFY(st->scene().screens.isEmpty());
  QCOMPARE(page_->statusLabel()->text(), "暂无屏体，点击右侧添加");
}

void TestEffectPage::canvasSizeFromThePanel() {
  EffectScreenState* st = page_->state();
  ScenePanel* panel = page_->scenePanel();
  QLineEdit* width = panel->widthField()->lineEdit();
  QLineEdit* height = panel->heightField()->lineEdit();
  width->selectAll();
  QTest::keyClicks(width, "100");
  QTest::mouseClick(panel->applySizeButton(), Qt::LeftButton);
  QCOMPARE(st->scene().canvasW, 1920.0);
  QVERIFY(page_->messageBox()->isVisible());
  QCOMPARE(page_->messageBox()->text(), "画布宽度应为 320–3840，高度为 240–3840 的整数。");
  QVERIFY(page_->messageBox()->isError());
  // One line, centred above the bottom edge, within 700 px.
  MessageBox* box = page_->messageBox();
  QVERIFY2(box->height() < 2 * box->fontMetrics().lineSpacing() + 22, qPrintable(QString::number(box->height())));
  QVERIFY(box->width() <= 700);
  QVERIFY(qAbs(box->geometry().center().x() - page_->width() / 2) <= 1);
  QCOMPARE(box->geometry().bottom() + 1, page_->height() - 30);

  width->selectAll();
  QTest::keyClicks(width, "960");
  height->selectAll();
  QTest::keyClicks(height, "540");
  QTest::mouseClick(panel->applySizeButton(), Qt::LeftButton);
  QCOMPARE(st->scene().canvasW, 960.0);
  QCOMPARE(st->scene().screens[0].sw, 525.0);
  QCOMPARE(page_->sizeLabel()->text(), "960 × 540");
  // The canvas box follows: the fit scale doubles for a canvas half as large.
  QCOMPARE(page_->canvas()->scale(), 0.825);
  QTRY_COMPARE(page_->canvas()->renderer()->frame().size(), page_->canvas()->size());
}

void TestEffectPage::screenListButtons() {
  EffectScreenState* st = page_->state();
  ScreenListCard* list = page_->screenList();
  QCOMPARE(list->countText(), "1 / 8");
  QCOMPARE(list->deleteButton()->toolTip(), "删除所选屏体 (Del)");
  const QPoint addAt = list->addButton()->mapTo(page_, QPoint());
  for (int i = 0; i < 7; ++i) QTest::mouseClick(list->addButton(), Qt::LeftButton);
  // The list wrapped onto more lines beneath the buttons; "＋ 添加屏体" stayed
  // under the pointer that clicked it.
  // Each name sits in an entry with its eye and lock: compare places in the card.
  const auto top = [list](QWidget* w) { return w->mapTo(list, QPoint()).y(); };
  QTRY_VERIFY(list->screenButtons().last()->isVisible() &&
              top(list->screenButtons().last()) > top(list->screenButtons().first()));
  QCOMPARE(list->addButton()->mapTo(page_, QPoint()), addAt);
  QCOMPARE(list->countText(), "8 / 8");
  QVERIFY(!list->addButton()->isEnabled());
  QCOMPARE(list->screenButtons().size(), 8);
  QVERIFY(list->screenButtons().last()->isSelected());

  QTest::mouseClick(list->screenButtons()[0], Qt::LeftButton);
  QCOMPARE(st->selectedId(), 1);
  QVERIFY(list->screenButtons()[0]->isSelected() && !list->screenButtons()[7]->isSelected());

  st->editSelected("修改名称", [](ScreenConfig& s) { s.name = "一个名字很长很长很长很长很长很长的屏体"; });
  QVERIFY(list->screenButtons()[0]->shownText().endsWith(QChar(0x2026)));

  QTest::mouseClick(list->deleteButton(), Qt::LeftButton);
  QCOMPARE(list->countText(), "7 / 8");
  QVERIFY(list->addButton()->isEnabled());
  QCOMPARE(st->selectedId(), 8);
  st->selectScreen(0);
  QVERIFY(!list->duplicateButton()->isEnabled() && !list->deleteButton()->isEnabled());
  QVERIFY(!page_->scenePanel()->resetShapeButton()->isEnabled());
}

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  applyAppTheme();
  TestEffectPage test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_effect_page.moc"
