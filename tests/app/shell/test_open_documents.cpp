// Documents reaching the main window from outside: `korvane FILE`, files
// dropped on the window, the file card's shortcuts, and the question before
// quitting with unsaved scene changes.
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include "app/drawing/drawing_page.h"
#include "core/drawing/drawing_page_state.h"
#include "app/effect/effect_canvas.h"
#include "app/effect/effect_page.h"
#include "core/effect/effect_page_state.h"
#include "app/effect/scene_file_card.h"
#include "app/shell/led_app.h"
#include "core/services/plugins.h"
#include "support/fake_dialogs.h"
#include "app/shell/theme.h"

using namespace korvane;

namespace {
// Sends the enter event before the drop, as a real drag does; both are handled synchronously, so
// the local mime data lives long enough. A failed QVERIFY leaves only this helper, and the calling
// test runs on.
void drop(QWidget* target, QPoint pos, const QString& file) {
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(file)});
  QDragEnterEvent enter(pos, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  QVERIFY(enter.isAccepted());
  QDropEvent dropped(QPointF(pos), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &dropped);
  QVERIFY(dropped.isAccepted());
}
}  // namespace

// The fake dialogs and the folder are shared by all tests, while the window is new for each.
class TestOpenDocuments : public QObject {
  Q_OBJECT
  std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
  QTemporaryDir dir;
  LedApp* app = nullptr;
  // These accessors go through the current window on each call, so they stay right when a test
  // replaces it.
  EffectScreen* effect() { return static_cast<EffectScreen*>(app->effectScreen()); }
  DrawingScreenState& drawing() { return static_cast<DrawingScreen*>(app->drawingScreen())->state(); }
  SceneFileCard* card() { return effect()->findChild<SceneFileCard*>(); }

 private slots:
  void initTestCase() {
    applyAppTheme();
    // Installed before the first window exists, so no test can open a real file dialog.
    plugins::setFileDialogs(dialogs);
    QImage picture(30, 20, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    QVERIFY(picture.save(dir.filePath("p.png")));
    QFile params(dir.filePath("quote.kvdraw"));
    QVERIFY(params.open(QIODevice::WriteOnly));
    params.write(R"({"cols": "7", "rows": "3", "view": "steel"})");
    params.close();
    QFile scene(dir.filePath("hall.kvscene"));
    QVERIFY(scene.open(QIODevice::WriteOnly));
    // The background is a bare file name, and the picture lies in the same folder as the scene.
    scene.write(R"({"canvasW": 1280, "canvasH": 720, "background": "p.png", "screens": [{"id": 4}, {"id": 9, "name": "B"}]})");
  }
  void init() {
    // The fake outlives each test, so a path or count left by an earlier one has to go.
    dialogs->answer.reset();
    dialogs->forget();
    app = new LedApp;
    app->resize(1400, 900);
    app->show();
    QVERIFY(QTest::qWaitForWindowExposed(app));
  }
  void cleanup() {
    delete app;
    app = nullptr;
  }

  void commandLineFileOpensInItsTool() {
    app->openDocument(dir.filePath("quote.kvdraw"));
    QCOMPARE(app->toolIndex(), 0);
    QCOMPARE(drawing().controllers().value("cols"), QStringLiteral("7"));
    QCOMPARE(drawing().view(), QStringLiteral("steel"));
    QVERIFY(drawing().model());

    app->openDocument(dir.filePath("hall.kvscene"));
    QCOMPARE(app->toolIndex(), 1);
    EffectScreenState* s = effect()->state();
    QTRY_COMPARE(s->scene().canvasW, 1280.0);
    // Waits until the background picture has loaded, since its id is checked right after.
    QTRY_COMPARE(s->loadingCount(), 0);
    QVERIFY(s->scene().backgroundId);
    // The scene holds screens 4 and 9, and the last one ends up selected.
    QCOMPARE(s->selectedId(), 9);
    QVERIFY(!card()->document()->modified());
    QCOMPARE(card()->fileLabel()->text(), QStringLiteral("hall.kvscene · 已保存"));
    QVERIFY(app->windowTitle().startsWith(QStringLiteral("hall.kvscene")));

    // Anything else is refused where the user is.
    QSignalSpy notices(&drawing(), &DrawingScreenState::notice);
    // Back to the drawing tool first, so that the refusal should come as a notice there and leave
    // the tool unchanged.
    app->switchTool(0);
    app->openDocument(dir.filePath("p.png"));
    QCOMPARE(app->toolIndex(), 0);
    QCOMPARE(notices.size(), 1);
    QVERIFY(notices[0][0].toString().startsWith(QStringLiteral("无法打开 p.png")));
  }

  void quitAsksOnlyWithUnsavedChanges() {
    int asked = 0;
    SceneDocument::Answer answer = SceneDocument::Answer::Cancel;
    // Takes the answer by reference and reads it when the question is asked, so changing the
    // variable later changes the reply without setting a new handler.
    card()->document()->askUnsaved = [&](QString) -> QCoro::Task<SceneDocument::Answer> {
      ++asked;
      co_return answer;
    };
    // An edit, then cancel: the window stays.
    effect()->state()->addScreen();
    QVERIFY(card()->fileLabel()->text().endsWith(QStringLiteral("有未保存的修改")));
    app->close();
    QCOMPARE(asked, 1);
    // Staying open cannot be polled for, so a close that came late gets a moment to happen.
    QTest::qWait(10);
    QVERIFY(app->isVisible());
    // Don't save: it closes.
    answer = SceneDocument::Answer::Discard;
    app->close();
    QCOMPARE(asked, 2);
    QTRY_VERIFY(!app->isVisible());

    // Nothing unsaved: closes at once without a question.
    delete app;
    // Stored in the same member, so cleanup() deletes this second window.
    app = new LedApp;
    app->show();
    card()->document()->askUnsaved = [&](QString) -> QCoro::Task<SceneDocument::Answer> {
      ++asked;
      co_return SceneDocument::Answer::Cancel;
    };
    effect()->state()->setShowGrid(true);  // a view option is no change
    QVERIFY(app->close());
    QCOMPARE(asked, 2);
    QVERIFY(!app->isVisible());
  }

  void dropsOnThePage() {
    app->switchTool(1);
    EffectScreen* page = effect();
    EffectScreenState* s = page->state();
    // Until the canvas has a scale, each point would map to its corner.
    QTRY_VERIFY(page->canvas()->scale() > 0);
    // A copy, because the drops below change the scene.
    const ScreenConfig first = s->scene().screens[0];
    // Canvas units become widget pixels, then page coordinates: at scale 0.5 the point (20, 20) is
    // (10, 10) in the canvas, plus the canvas's offset in the page.
    auto widgetPos = [&](QPointF canvasPoint) {
      return page->canvas()->mapTo(page, (canvasPoint * page->canvas()->scale()).toPoint());
    };
    drop(page, widgetPos(surfacePoint(first, 0.5, 0.5)), dir.filePath("p.png"));
    QTRY_COMPARE(s->scene().screens[0].contentType, QStringLiteral("image"));
    QVERIFY(s->scene().screens[0].mediaId);
    QVERIFY(!s->scene().backgroundId);
    // This point lies outside the screen, so the same picture becomes the background instead of
    // the screen's content.
    drop(page, widgetPos(QPointF(20, 20)), dir.filePath("p.png"));
    QTRY_VERIFY(s->scene().backgroundId);

    // A scene file dropped on the window opens after the question.
    card()->document()->askUnsaved = [](QString) -> QCoro::Task<SceneDocument::Answer> {
      co_return SceneDocument::Answer::Discard;
    };
    app->switchTool(0);
    drop(app, QPoint(700, 400), dir.filePath("hall.kvscene"));
    QCOMPARE(app->toolIndex(), 1);
    QTRY_COMPARE(s->scene().canvasW, 1280.0);
  }

  void saveShortcutOnlyOnTheEffectTool() {
    // The path the fake returns when asked where to save; it must be set before the shortcut is
    // pressed.
    dialogs->answer = dir.filePath("keys.kvscene");
    app->switchTool(0);
    app->activateWindow();
    QTest::keyClick(app, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(dialogs->saves, 0);
    app->switchTool(1);
    QTest::keyClick(app, Qt::Key_S, Qt::ControlModifier);
    QTRY_COMPARE(dialogs->saves, 1);
    QTRY_VERIFY(QFile::exists(dir.filePath("keys.kvscene")));
  }
};

QTEST_MAIN(TestOpenDocuments)
#include "test_open_documents.moc"
