// The main window offscreen: tool switching, the compact title bar, the
// window buttons and the title bar's gestures.
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QWindow>
#include <QtTest>

#include "app/effect/effect_page.h"
#include "core/effect/effect_page_state.h"
#include "app/shell/led_app.h"
#include "app/shell/theme.h"

using namespace korvane;

namespace {

// A window system that records what the title bar asks of it.
struct Recorder {
  // Requests in the order they came, so one comparison checks both which calls were made and their
  // sequence.
  QStringList ops;
  // A test may also set this directly, as if the system had changed the window without a button
  // being used.
  bool zoomed = false;
};

// WindowControls takes ownership of this object, so the results live in a separate Recorder held
// by reference. Each test declares its Recorder first, which makes it outlive the controls.
class RecordingSystem : public WindowSystem {
 public:
  explicit RecordingSystem(Recorder& r) : r_(r) {}
  void bind() override {}
  // Any non-null address serves as the handle, since the methods here ignore the handle they are
  // given.
  Handle findWindow() override { return &window_; }
  void hideChrome(Handle) override { r_.ops << "hideChrome"; }
  void startDrag(Handle, const Scheduler&) override { r_.ops << "startDrag"; }
  // Flips the flag as well as logging, so that isZoomed() answers the next poll consistently with
  // the click.
  void toggleZoom(Handle) override {
    r_.ops << "toggleZoom";
    r_.zoomed = !r_.zoomed;
  }
  void minimize(Handle) override { r_.ops << "minimize"; }
  void close(Handle) override { r_.ops << "close"; }
  bool isZoomed(Handle) override { return r_.zoomed; }

 private:
  Recorder& r_;
  int window_ = 0;
};

// With harness true the controls end up disabled after initialize(), and with false they pass
// requests on to the window system. The lines list is optional, but it must outlive the hooks when
// given.
WindowControls::Hooks quietHooks(bool harness, QStringList* lines = nullptr) {
  WindowControls::Hooks h;
  h.underTestHarness = [harness] { return harness; };
  h.log = [lines](const QString& line) {
    if (lines) *lines << line;
  };
  // Scheduled work is dropped, not delayed: nothing handed to this hook will ever run in these
  // tests.
  h.schedule = [](int, std::function<void()>) {};
  return h;
}

// Aborts the run when the name or the type does not match, so callers can use the result without a
// null check.
template <typename T = QWidget>
T* child(const QWidget& root, const char* name) {
  auto* w = root.findChild<T*>(QString::fromLatin1(name));
  if (!w) qFatal("no child %s", name);
  return w;
}

// Maps into the root's coordinates, which makes widgets with different parents comparable.
QRect rectIn(const QWidget& root, const QWidget* w) { return QRect(w->mapTo(&root, QPoint()), w->size()); }

// A move is caused by no button, so the first button argument is NoButton while the held ones go
// in the second. The event goes straight to the given widget and has been handled when this
// returns.
void sendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons) {
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent e(type, pos, w->mapToGlobal(pos), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

// Press, move by 30 px, release: a drag as the title bar sees it.
void drag(QWidget* w, QPoint from) {
  // Two moves are sent within one press, yet the tests expect a single startDrag for the whole
  // gesture.
  sendMouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton);
  sendMouse(w, QEvent::MouseMove, from + QPoint(15, 0), Qt::LeftButton);
  sendMouse(w, QEvent::MouseMove, from + QPoint(30, 0), Qt::LeftButton);
  sendMouse(w, QEvent::MouseButtonRelease, from + QPoint(30, 0), Qt::NoButton);
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Applied once, before any window is built, so that all tests measure the same look.
  void initTestCase() { applyAppTheme(); }

  void switchingKeepsBothScreens() {
    Recorder rec;
    WindowControls controls(std::make_unique<RecordingSystem>(rec), quietHooks(true));
    controls.initialize();
    LedApp app(controls);
    app.resize(1400, 900);
    app.show();
    QCOMPARE(app.toolIndex(), 0);
    QCOMPARE(app.toolStack()->currentWidget(), app.drawingScreen());
    QVERIFY(!app.effectActive());
    auto* title = child<QLabel>(app, "titleLabel");
    auto* subtitle = child<QLabel>(app, "subtitleLabel");
    QVERIFY(title->text().contains(QStringLiteral("钢结构绘图工具")));
    QCOMPARE(subtitle->text(), QStringLiteral("参数化绘图 · 本地图片导出"));

    // Something the user typed on the drawing screen.
    auto* typed = new QLineEdit(app.drawingScreen());
    typed->setText(QStringLiteral("480"));
    // Turns null if the line edit is destroyed, which shows at the end whether the screen was kept
    // or rebuilt.
    QPointer<QLineEdit> alive(typed);
    QWidget* drawing = app.drawingScreen();
    QWidget* effect = app.effectScreen();

    QWidget* toolSwitch = child(app, "toolSwitch");
    // Forces the pending layout to run; otherwise the x position taken next could be one from
    // before the widgets were placed.
    app.layout()->activate();
    const int switchX = toolSwitch->mapTo(&app, QPoint(0, 0)).x();
    QTest::mouseClick(child(app, "switchEffect"), Qt::LeftButton);
    app.layout()->activate();
    // Whatever the switch queued (layout requests of the new titles) has run.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(toolSwitch->mapTo(&app, QPoint(0, 0)).x(), switchX);  // the switch stays where it was clicked
    QCOMPARE(app.toolIndex(), 1);
    QCOMPARE(app.toolStack()->currentWidget(), effect);
    QVERIFY(app.effectActive());
    auto* editor = qobject_cast<EffectScreen*>(effect);
    QVERIFY(editor);
    // The ticker follows the visible tool: it runs while the effect screen is shown and must have
    // stopped after switching back.
    QVERIFY(editor->state()->tickerRunning());
    QVERIFY(title->text().contains(QStringLiteral("效果图视频工具")));
    QCOMPARE(subtitle->text(), QStringLiteral("场景合成 · 多屏编辑 · 本地导出"));

    QTest::mouseClick(child(app, "switchDrawing"), Qt::LeftButton);
    QCOMPARE(app.toolIndex(), 0);
    QVERIFY(!app.effectActive());
    QVERIFY(!editor->state()->tickerRunning());
    // Comparing the stack's pages with the pointers saved earlier proves that switching neither
    // adds nor replaces a screen.
    QCOMPARE(app.toolStack()->count(), 2);
    QCOMPARE(app.toolStack()->widget(0), drawing);
    QCOMPARE(app.toolStack()->widget(1), effect);
    QVERIFY(alive);
    QCOMPARE(alive->text(), QStringLiteral("480"));
  }

  void compactTitleBar_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("compact");
    // 1149 and 1150 sit on either side of the limit, so a change by a single pixel fails one of
    // these rows.
    QTest::newRow("1149") << 1149 << true;
    QTest::newRow("1150") << 1150 << false;
    QTest::newRow("1400") << 1400 << false;
    QTest::newRow("800") << 800 << true;
  }
  void compactTitleBar() {
    QFETCH(int, width);
    QFETCH(bool, compact);
    Recorder rec;
    WindowControls controls(std::make_unique<RecordingSystem>(rec), quietHooks(true));
    LedApp app(controls);
    app.resize(width, 900);
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app));
    app.layout()->activate();
    // Guards the rest of the test: if a minimum size had widened the window, the row would be
    // testing another width.
    QCOMPARE(app.width(), width);
    QCOMPARE(app.isCompact(), compact);
    // isHidden() asks whether the widget itself was hidden, which does not depend on its parents
    // being visible.
    QCOMPARE(child(app, "subtitleLabel")->isHidden(), compact);
    QCOMPARE(child(app, "statusGroup")->isHidden(), compact);
    QCOMPARE(child(app, "titleBar")->height(), 64);

    // Left to right without overlaps, and all inside the window.
    QList<QWidget*> order = {child(app, "appIcon"), child(app, "titleLabel"), child(app, "toolSwitch")};
    if (!compact) order << child(app, "statusGroup");
    order << child(app, "minimizeButton") << child(app, "maximizeButton") << child(app, "closeButton");
    for (int i = 1; i < order.size(); ++i) {
      // QRect::right() is the last column inside the rectangle. A widget ending at 99 and the next
      // starting at 100 touch without overlapping, so the strict comparison accepts them.
      QVERIFY2(rectIn(app, order[i - 1]).right() < rectIn(app, order[i]).left(),
               qPrintable(order[i]->objectName()));
    }
    QVERIFY(rectIn(app, order.last()).right() < width);
    const QRect title = rectIn(app, child(app, "titleLabel"));
    QVERIFY(title.width() >= child(app, "titleLabel")->sizeHint().width());  // not clipped

    // The switch sits midway between the title block and the right-hand group.
    const QRect sw = rectIn(app, child(app, "toolSwitch"));
    // Because right() is inclusive, both gaps come out one pixel too large, and the difference
    // cancels that. With the title ending at 299 and the switch starting at 340 this gives 41 for
    // 40 free columns.
    const int leftGap = sw.left() - title.right();
    // The right-hand group begins with the status group, or in the compact
    // layout with the update button.
    const int groupLeft = compact ? rectIn(app, child(app, "updateButton")).left()
                                  : rectIn(app, child(app, "statusGroup")).left();
    const int rightGap = groupLeft - sw.right();
    // Two pixels of tolerance leave room for an odd remainder that cannot be split evenly.
    QVERIFY2(std::abs(leftGap - rightGap) <= 2, qPrintable(QStringLiteral("%1 vs %2").arg(leftGap).arg(rightGap)));
  }

  void windowButtonsAndZoomPoll() {
    Recorder rec;
    WindowControls controls(std::make_unique<RecordingSystem>(rec), quietHooks(false));
    controls.initialize();
    LedApp app(controls);
    app.resize(1400, 900);
    app.show();
    auto* minimize = child<TitleButton>(app, "minimizeButton");
    auto* maximize = child<TitleButton>(app, "maximizeButton");
    auto* close = child<TitleButton>(app, "closeButton");
    QCOMPARE(minimize->toolTip(), QStringLiteral("最小化"));
    QCOMPARE(maximize->toolTip(), QStringLiteral("最大化"));
    QCOMPARE(close->toolTip(), QStringLiteral("关闭"));
    QCOMPARE(maximize->glyph(), TitleIcon::Maximize);
    QCOMPARE(minimize->size(), QSize(46, 32));

    // Drops whatever initialize() and showing the window recorded, so that only the three clicks
    // are compared.
    rec.ops.clear();
    QTest::mouseClick(minimize, Qt::LeftButton);
    QTest::mouseClick(maximize, Qt::LeftButton);
    QTest::mouseClick(close, Qt::LeftButton);
    QCOMPARE(rec.ops, (QStringList{"minimize", "toggleZoom", "close"}));

    // Zoomed by the button above (or by the system): the next poll follows.
    app.pollZoomState();
    QVERIFY(app.maximized());
    QCOMPARE(maximize->toolTip(), QStringLiteral("向下还原"));
    QCOMPARE(maximize->glyph(), TitleIcon::Restore);
    // Changed without a click or a direct poll call, so only the window's own timer can bring the
    // tooltip back. Two seconds leave room for several polls.
    rec.zoomed = false;
    QTRY_COMPARE_WITH_TIMEOUT(maximize->toolTip(), QStringLiteral("最大化"), 2000);  // the 400 ms poll
  }

  void titleBarGestures() {
    Recorder rec;
    WindowControls controls(std::make_unique<RecordingSystem>(rec), quietHooks(false));
    controls.initialize();
    LedApp app(controls);
    app.resize(1400, 900);
    app.show();
    rec.ops.clear();
    auto* title = child(app, "titleLabel");
    auto* bar = child(app, "titleBar");

    QTest::mouseDClick(title, Qt::LeftButton);
    QTest::mouseDClick(bar, Qt::LeftButton, {}, QPoint(400, 10));
    // One zoom per double-click: the one on the label has to reach the bar's handling exactly
    // once, not be taken by the label or counted twice.
    QCOMPARE(rec.ops, (QStringList{"toggleZoom", "toggleZoom"}));

    rec.ops.clear();
    QTest::mouseDClick(child(app, "minimizeButton"), Qt::LeftButton);
    QVERIFY(!rec.ops.contains("toggleZoom"));  // a button's clicks act, no zoom on top

    rec.ops.clear();
    drag(title, QPoint(5, 5));
    drag(bar, QPoint(400, 30));
    QCOMPARE(rec.ops, (QStringList{"startDrag", "startDrag"}));

    // A drag that starts on the tool switch moves the window and does not switch.
    rec.ops.clear();
    // The release is still delivered to the button, so the drag has to keep it from counting as a
    // click.
    drag(child(app, "switchEffect"), QPoint(10, 10));
    QCOMPARE(rec.ops, QStringList{"startDrag"});
    QCOMPARE(app.toolIndex(), 0);

    // A small jitter is still a click.
    rec.ops.clear();
    auto* sw = child(app, "switchEffect");
    // The same press, move and release as in drag(), but moving by only 1 px, which must stay
    // below the distance that starts a drag.
    sendMouse(sw, QEvent::MouseButtonPress, QPoint(10, 10), Qt::LeftButton);
    sendMouse(sw, QEvent::MouseMove, QPoint(11, 10), Qt::LeftButton);
    sendMouse(sw, QEvent::MouseButtonRelease, QPoint(11, 10), Qt::NoButton);
    QVERIFY(rec.ops.isEmpty());
    QCOMPARE(app.toolIndex(), 1);
  }

  // The harness hook reports true, which disables the controls. The recorder is not cleared before
  // the final check, so it also shows that initialize() asked nothing of the window system.
  void inertWithoutWindowControls() {
    Recorder rec;
    WindowControls controls(std::make_unique<RecordingSystem>(rec), quietHooks(true));
    controls.initialize();
    QVERIFY(controls.disabled());
    LedApp app(controls);
    app.resize(1400, 900);
    app.show();
    for (const char* name : {"minimizeButton", "maximizeButton", "closeButton"})
      QTest::mouseClick(child(app, name), Qt::LeftButton);
    QTest::mouseDClick(child(app, "titleLabel"), Qt::LeftButton);
    drag(child(app, "titleLabel"), QPoint(5, 5));
    app.pollZoomState();
    QVERIFY(rec.ops.isEmpty());
    // The close button was clicked too, so a window still visible means that click had no effect.
    QVERIFY(app.isVisible());
    QVERIFY(!app.maximized());
    QCOMPARE(child(app, "maximizeButton")->toolTip(), QStringLiteral("最大化"));
  }

  void updateButtonSlot() {
    Recorder rec;
    WindowControls controls(std::make_unique<RecordingSystem>(rec), quietHooks(false));
    controls.initialize();
    LedApp app(controls);
    app.resize(1400, 900);
    app.show();
    // Captured by reference in the button's callback, so it has to live as long as the button can
    // be clicked.
    int clicks = 0;
    TitleButton* update = app.windowButton(TitleIcon::Update, QStringLiteral("检查更新"), [&] { ++clicks; });
    app.setUpdateButton(update);
    QTRY_VERIFY(update->isVisible());
    // The button was added after the bar was laid out; without this the positions below could be
    // stale.
    child(app, "titleBar")->layout()->activate();
    QCOMPARE(app.updateButton(), update);
    QCOMPARE(update->toolTip(), QStringLiteral("检查更新"));
    const int x = rectIn(app, update).left();
    QVERIFY2(rectIn(app, child(app, "statusGroup")).right() < x,
             qPrintable(QStringLiteral("%1 %2").arg(rectIn(app, child(app, "statusGroup")).right()).arg(x)));
    // With the update button ending at column 1200, the minimize button may start at 1220 at the
    // earliest.
    QVERIFY(rectIn(app, update).right() + 20 <= rectIn(app, child(app, "minimizeButton")).left());
    QTest::mouseClick(update, Qt::LeftButton);
    QCOMPARE(clicks, 1);
    rec.ops.clear();
    drag(update, QPoint(5, 5));  // part of the drag area like the rest of the bar
    QCOMPARE(rec.ops, QStringList{"startDrag"});

    // Replacing the button must also destroy the old one. The check polls because the deletion
    // need not happen inside the call.
    QPointer<TitleButton> old(update);
    app.setUpdateButton(app.windowButton(TitleIcon::Updating, QStringLiteral("正在检查更新（0%）"), {}));
    QTRY_VERIFY(!old);
  }

  void qtWindowSystemZoomsTheWindow() {
    QStringList lines;
    WindowControls controls(std::make_unique<QtWindowSystem>(), quietHooks(false, &lines));
    LedApp app(controls);
    app.resize(1000, 700);
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app));
    // Called after the window is exposed, unlike in the tests with the recorder: the real system
    // has to find an existing native window.
    controls.initialize();
    // Comparing the full list also rules out further messages, such as a failure or a second
    // attempt.
    QCOMPARE(lines, (QStringList{"[titlebar] window controls bound", "[titlebar] native chrome hidden"}));
    QVERIFY(app.windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(!controls.isMaximized());
    QTest::mouseClick(child(app, "maximizeButton"), Qt::LeftButton);
    // The platform may apply a window state some time after the request, so the result is polled.
    QTRY_VERIFY(controls.isMaximized());
    app.pollZoomState();
    QCOMPARE(child(app, "maximizeButton")->toolTip(), QStringLiteral("向下还原"));
    controls.toggleMaximize();
    QTRY_VERIFY(!controls.isMaximized());
  }

  // While one of its dialogs has the focus the poll still reads the main
  // window, and minimising a zoomed window keeps the zoom for its return.
  void qtWindowSystemKeepsTheMainWindowAndItsZoom() {
    QWidget main;
    main.resize(400, 300);
    main.showMaximized();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    QWidget dialog(&main, Qt::Dialog);
    dialog.resize(200, 100);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.windowHandle()->requestActivate();
    // Sets up the case under test: a lookup that simply took the focused window would now return
    // the dialog.
    QTRY_COMPARE(QGuiApplication::focusWindow(), dialog.windowHandle());

    QtWindowSystem system;
    QCOMPARE(system.findWindow(), static_cast<WindowSystem::Handle>(main.windowHandle()));
    QVERIFY(system.isZoomed(main.windowHandle()));
    system.minimize(main.windowHandle());
    // Window states are flags that can be set together. Minimizing has to add its flag and leave
    // the maximized one, or the window would come back at its normal size.
    QVERIFY(main.windowHandle()->windowStates() & Qt::WindowMinimized);
    QVERIFY(main.windowHandle()->windowStates() & Qt::WindowMaximized);
  }
};

QTEST_MAIN(MainWindowTest)
#include "test_main_window.moc"
