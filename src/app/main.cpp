/*
 * Puts together the application's main window and runs it: a self-drawn title bar above a stack of
 * two tool screens, and the update flow. State such as the chosen tool, the zoom state and the
 * download progress sits in LedApp, and refresh() and refreshUpdateButton() carry it into the
 * widgets. Title bar presses pass through an event filter that tells clicks from window drags.
 * Update steps are coroutines that wait for the updater or a dialog, while further outcomes arrive
 * through _onUpdateResult(). Each of them checks after waiting that the window still exists.
 * appMain() prepares the application, theme, window controls and updater before it creates the
 * window.
 */
#include "main.h"

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QHBoxLayout>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWindow>
#include <QtMath>
#include <cmath>
#include <coroutine>
#include <memory>
#include <optional>

#include "assets.h"
#include "drawing/screen.h"
#include "theme.h"
#include "widgets/text_label.h"

namespace korvane {

namespace {

// The form with the "v" is for display; the bare one below goes to the updater and into version
// comparisons.
const QString kVersionText = QStringLiteral("v" KORVANE_VERSION);
const QString kRunningVersion = QStringLiteral(KORVANE_VERSION);

QString toolName(int index) {
  return index == 0 ? QStringLiteral("钢结构绘图工具") : QStringLiteral("效果图视频工具");
}

QString toolSubtitle(int index) {
  return index == 0 ? QStringLiteral("参数化绘图 · 本地图片导出") : QStringLiteral("场景合成 · 多屏编辑 · 本地导出");
}

// The title bar's background and bottom line.
class TitleBarFrame : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(palette::windowBackground));
    // The line takes up the bottom pixel row and has to come after the fill, which would cover it.
    p.fillRect(QRect(0, height() - 1, width(), 1), QColor::fromRgba(palette::line));
  }
};

// The application icon at 34 × 34, sharp on high-density screens.
class AppIcon : public QWidget {
 public:
  AppIcon() : image_(QString::fromLatin1(kAppIconPath)) { setFixedSize(34, 34); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(rect(), image_);
  }

 private:
  // Kept at its full resolution and scaled at paint time; an image shrunk to 34 px beforehand
  // would have no detail left for a high-density screen.
  QImage image_;
};

// One text button of the tool switch.
class SwitchButton : public QAbstractButton {
 public:
  explicit SwitchButton(const QString& text) {
    setText(text);
    setFont(appFont(12, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint the button when the pointer enters or leaves, which the underMouse() test
    // in paintEvent() relies on.
    setAttribute(Qt::WA_Hover);
  }
  void setSelected(bool selected) {
    selected_ = selected;
    update();
  }
  bool selected() const { return selected_; }
  // 14 px of room on each side of the caption. The minimum is the same, so a layout that honours
  // it doesn't squeeze the text.
  QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text()) + 28, 30}; }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (selected_) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor::fromRgba(palette::selection));
      p.drawRoundedRect(QRectF(rect()), 7, 7);
    } else if (underMouse()) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(255, 255, 255, 14));
      p.drawRoundedRect(QRectF(rect()), 7, 7);
    }
    p.setPen(QColor::fromRgba(selected_ ? palette::selectionText : palette::mutedText));
    p.drawText(rect(), Qt::AlignCenter, text());
  }

 private:
  bool selected_ = false;
};

// The rounded box in the field colour around the two switch buttons.
class SwitchBox : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgba(palette::line), 1));
    p.setBrush(QColor::fromRgba(palette::field));
    // With a 1 px pen the outline is centred on the rectangle's edge; the half-pixel inset makes
    // it fill whole pixels and keeps it inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  }
};

// The green status dot.
class StatusDot : public QWidget {
 public:
  StatusDot() { setFixedSize(8, 8); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(palette::success));
    p.drawEllipse(QRectF(rect()));
  }
};

// Stand-in for a tool screen that is not built yet: a plain themed page.
class PlaceholderScreen : public QWidget {
 public:
  explicit PlaceholderScreen(const QString& name) {
    auto* col = new QVBoxLayout(this);
    auto* label = textLabel(name, 13, palette::dimText);
    label->setAlignment(Qt::AlignCenter);
    col->addWidget(label);
  }
  void setActive(bool active) { active_ = active; }
  bool active() const { return active_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), QColor::fromRgba(palette::windowBackground));
  }

 private:
  bool active_ = false;
};

// A frameless window has no frame to resize it by: this gives its outer
// 5 px the resize cursors and hands presses there to the system's resize.
class EdgeResizer : public QObject {
 public:
  // The window is also the parent, so the filter is deleted along with it and widget_ stays valid
  // as long as the filter is in use.
  EdgeResizer(QWidget* widget) : QObject(widget), widget_(widget) {}

 protected:
  // Installed on the native window, so it sees mouse events before they are handed to the child
  // widgets, and positions are in window coordinates. Moves always pass on to the widgets; only a
  // press that starts a resize is consumed.
  bool eventFilter(QObject*, QEvent* event) override {
    const auto type = event->type();
    if (type != QEvent::MouseMove && type != QEvent::MouseButtonPress) return false;
    auto* me = static_cast<QMouseEvent*>(event);
    QWindow* window = widget_->windowHandle();
    // A maximised or full-screen window has no edges to pull, so its border pixels keep working as
    // ordinary content.
    if (!window || (window->windowStates() & (Qt::WindowMaximized | Qt::WindowFullScreen))) return false;
    const Qt::Edges edges = edgesAt(me->position().toPoint());
    if (type == QEvent::MouseMove && me->buttons() == Qt::NoButton) {
      if (edges) {
        window->setCursor(cursorFor(edges));
        onEdge_ = true;
      } else if (onEdge_) {
        // Leaving the border puts back the cursor of the widget now under the pointer. This
        // happens once per exit, so moves inside the window don't override the widgets' own
        // cursors.
        onEdge_ = false;
        QWidget* under = widget_->childAt(me->position().toPoint());
        window->setCursor(under ? under->cursor() : widget_->cursor());
      }
      return false;
    }
    if (type == QEvent::MouseButtonPress && me->button() == Qt::LeftButton && edges)
      return window->startSystemResize(edges);
    return false;
  }

 private:
  static constexpr int kBorder = 5;
  // Near a corner two edges are returned together. In a 1400 × 900 window the point (2, 897) is
  // below 5 and at or past 895, which gives left and bottom; a point in the middle gives none.
  Qt::Edges edgesAt(QPoint p) const {
    Qt::Edges e;
    if (p.x() < kBorder) e |= Qt::LeftEdge;
    if (p.x() >= widget_->width() - kBorder) e |= Qt::RightEdge;
    if (p.y() < kBorder) e |= Qt::TopEdge;
    if (p.y() >= widget_->height() - kBorder) e |= Qt::BottomEdge;
    return e;
  }
  static Qt::CursorShape cursorFor(Qt::Edges e) {
    const bool h = e & (Qt::LeftEdge | Qt::RightEdge), v = e & (Qt::TopEdge | Qt::BottomEdge);
    if (h && v) {
      // Top-left and bottom-right share the "\" diagonal, the other two corners the "/" one. Left
      // with bottom fails the top test and so gets SizeBDiagCursor.
      const bool mainDiagonal = (e & Qt::LeftEdge) ? bool(e & Qt::TopEdge) : bool(e & Qt::BottomEdge);
      return mainDiagonal ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
    }
    return h ? Qt::SizeHorCursor : Qt::SizeVerCursor;
  }

  QWidget* widget_;
  // True while the window shows a resize cursor set here that must be undone.
  bool onEdge_ = false;
};

// Suspends until a dialog is answered: its result code, or Rejected when it
// goes away unanswered. Resumes from the event loop, never from inside the
// dialog's own signals.
class DialogAnswer {
 public:
  explicit DialogAnswer(QDialog* dialog) : dialog_(dialog) {}
  // With no dialog there is nothing to wait for, and the result stays Rejected.
  bool await_ready() const noexcept { return !dialog_; }
  void await_suspend(std::coroutine_handle<> handle) {
    // Shared by the copies of the handler below, because closing a dialog that deletes itself
    // fires both signals. The second call must return before it touches this object or the handle:
    // the coroutine may have moved on and freed them by then.
    auto answered = std::make_shared<bool>(false);
    const auto finish = [this, handle, answered](int result) {
      if (*answered) return;
      *answered = true;
      result_ = result;
      // The queued call lets the signal handler return first, so the coroutine may open or destroy
      // dialogs without doing so beneath the dialog's own code.
      QMetaObject::invokeMethod(qApp, [handle] { handle.resume(); }, Qt::QueuedConnection);
    };
    QObject::connect(dialog_, &QDialog::finished, qApp, finish);
    // Covers a dialog deleted without finishing, for example together with its parent window;
    // otherwise the coroutine would stay suspended for good.
    QObject::connect(dialog_, &QObject::destroyed, qApp, [finish] { finish(QDialog::Rejected); });
  }
  int await_resume() const noexcept { return result_; }

 private:
  QPointer<QDialog> dialog_;
  int result_ = QDialog::Rejected;
};

}  // namespace

// ------------------------------------------------------------ TitleButton

TitleButton::TitleButton(TitleIcon icon, QWidget* parent) : QAbstractButton(parent), icon_(icon) {
  setFixedSize(46, 32);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::NoFocus);
}

// Lets one button change its meaning, as maximise and restore do, without touching its click
// connection.
void TitleButton::setGlyph(TitleIcon icon) {
  icon_ = icon;
  update();
}

void TitleButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (underMouse() || isDown()) {
    const QColor hover = icon_ == TitleIcon::Close ? QColor::fromRgba(palette::error) : QColor(255, 255, 255, 20);
    p.fillRect(rect(), hover);
  }
  QColor ink = QColor::fromRgba(palette::mutedText);
  // The close button turns to the error colour under the pointer, so its glyph switches to white
  // there.
  if (icon_ == TitleIcon::Close && (underMouse() || isDown())) ink = Qt::white;
  // The glyph lives in a 15 × 15 box at the centre.
  const QRectF box(width() / 2.0 - 7.5, height() / 2.0 - 7.5, 15, 15);
  QPen pen(ink, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // Glyph coordinates are offsets from this box: in the 46 × 32 button it starts at (15.5, 8.5).
  const qreal l = box.left(), t = box.top(), r = box.right(), b = box.bottom();
  switch (icon_) {
    case TitleIcon::Minimize:
      p.drawLine(QPointF(l + 2.5, box.center().y()), QPointF(r - 2.5, box.center().y()));
      break;
    case TitleIcon::Maximize:
      p.drawRect(QRectF(l + 2.5, t + 2.5, 10, 10));
      break;
    case TitleIcon::Restore: {
      p.drawRect(QRectF(l + 2, t + 4.5, 8.5, 8.5));
      // The back window is an open path that draws only what sticks out past the front square. It
      // stops at the front's right side, so nothing has to be erased.
      QPainterPath back;
      back.moveTo(l + 4.5, t + 4.5);
      back.lineTo(l + 4.5, t + 2);
      back.lineTo(r - 2, t + 2);
      back.lineTo(r - 2, t + 10.5);
      back.lineTo(l + 10.5, t + 10.5);
      p.drawPath(back);
      break;
    }
    case TitleIcon::Close:
      p.drawLine(QPointF(l + 3, t + 3), QPointF(r - 3, b - 3));
      p.drawLine(QPointF(r - 3, t + 3), QPointF(l + 3, b - 3));
      break;
    case TitleIcon::Update: {
      const qreal cx = box.center().x();
      p.drawLine(QPointF(cx, t + 1.5), QPointF(cx, t + 9));
      p.drawLine(QPointF(cx - 3, t + 6), QPointF(cx, t + 9));
      p.drawLine(QPointF(cx + 3, t + 6), QPointF(cx, t + 9));
      QPainterPath tray;
      tray.moveTo(l + 1.5, t + 9);
      tray.lineTo(l + 1.5, b - 1.5);
      tray.lineTo(r - 1.5, b - 1.5);
      tray.lineTo(r - 1.5, t + 9);
      p.drawPath(tray);
      break;
    }
    case TitleIcon::Updating: {
      const QRectF ring = box.adjusted(2, 2, -2, -2);
      // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. The arcs
      // run from 20° to 160° and from 200° to 340°, which leaves two gaps of 40° for the arrow
      // heads.
      p.drawArc(ring, 20 * 16, 140 * 16);
      p.drawArc(ring, 200 * 16, 140 * 16);
      // Arrow heads at the ends of the two arcs.
      const QPointF c = ring.center();
      const qreal rad = ring.width() / 2;
      for (qreal deg : {20.0, 200.0}) {
        const qreal a = qDegreesToRadians(deg);
        // The sine is subtracted because y grows downwards on screen. The ring's radius is 5.5, so
        // the head at 20° sits about 5.2 px right of the centre and 1.9 px above it.
        const QPointF tip(c.x() + rad * std::cos(a), c.y() - rad * std::sin(a));
        // The second head is the first turned by half a circle, so its offsets just change sign.
        const qreal s = deg < 100 ? 1 : -1;
        p.drawLine(tip, tip + QPointF(-2.6 * s, -0.4 * s));
        p.drawLine(tip, tip + QPointF(0.4 * s, -2.6 * s));
      }
      break;
    }
  }
}

// ----------------------------------------------------------------- LedApp

LedApp::LedApp(WindowControls& controls, QWidget* parent)
    : LedApp(controls, Updater::instance(), kStartupCheckDelay, parent) {}

LedApp::LedApp(WindowControls& controls, Updater& updater, std::chrono::milliseconds startupCheckDelay,
               QWidget* parent)
    : QWidget(parent), controls_(controls), updater_(updater) {
#if !defined(Q_OS_MACOS)
  // macOS keeps its frame and loses only the title bar (WindowControls);
  // elsewhere the window draws all of its chrome itself.
  setWindowFlag(Qt::FramelessWindowHint, true);
#endif
  setWindowTitle(QStringLiteral("LED 屏工作台"));
  setWindowIcon(QIcon(QString::fromLatin1(kAppIconPath)));
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor::fromRgba(palette::windowBackground));
  setPalette(pal);
  setMinimumSize(720, 480);

  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  // The title bar comes first: it creates the labels, buttons and row that setCompact(), refresh()
  // and setUpdateButton() use further down. The screens likewise have to be in the stack before
  // refresh() picks one.
  titleBar_ = buildTitleBar();
  col->addWidget(titleBar_);
  stack_ = new QStackedWidget;
  stack_->setObjectName(QStringLiteral("toolStack"));
  col->addWidget(stack_, 1);
  createToolScreens();

  // The window's zoom state is read at intervals, so a change that didn't come from the title
  // bar's button still reaches the icon and tooltip.
  maximizeWatchTimer_ = new QTimer(this);
  maximizeWatchTimer_->setInterval(kZoomPollMs);
  connect(maximizeWatchTimer_, &QTimer::timeout, this, &LedApp::pollZoomState);
  maximizeWatchTimer_->start();

  auto* update = windowButton(TitleIcon::Update, QStringLiteral("检查更新"), [this] { _checkUpdate(false); });
  update->setObjectName(QStringLiteral("updateButton"));
  updateTitleButton_ = update;
  setUpdateButton(update);

  // Connected before the first check can start, so no result of it is missed. The handle is kept
  // for the destructor.
  resultsSubscription_ = connect(&updater_, &Updater::results, this, &LedApp::_onUpdateResult);
  startupCheckTimer_ = new QTimer(this);
  startupCheckTimer_->setSingleShot(true);
  startupCheckTimer_->setTimerType(Qt::PreciseTimer);
  // The start-up check is silent: it doesn't announce that the version is up to date, while a
  // click on the button does.
  connect(startupCheckTimer_, &QTimer::timeout, this, [this] { _checkUpdate(true); });
  startupCheckTimer_->start(startupCheckDelay);

  // Sets the layout for the current width now, before the first resize event, and refresh() then
  // fills the empty labels.
  setCompact(width() < kCompactBelow);
  refresh();
}

LedApp::~LedApp() {
  // The timers are children and would go with the window; stopping them
  // first keeps a tick from reaching a half-destroyed window.
  if (maximizeWatchTimer_) maximizeWatchTimer_->stop();
  if (startupCheckTimer_) startupCheckTimer_->stop();
  // Cut before dispose(), so whatever the updater still reports while shutting down can't open a
  // dialog on a window being destroyed.
  disconnect(resultsSubscription_);
  updater_.dispose();
}

// ---- The tool screens: each is created here, once, and lives as long as the
// window. To put the real screen in place, change the marked line.
void LedApp::createToolScreens() {
  {
    auto* screen = new DrawingScreen;
    drawingScreen_ = screen;
  }
  {
    auto* screen = new PlaceholderScreen(toolName(1));  // effect screen: new EffectScreen; needs setActive(bool)
    effectScreen_ = screen;
    // The callback remembers the screen's concrete type, so the rest of the window needs only a
    // plain widget pointer and this function.
    setEffectActive_ = [screen](bool active) { screen->setActive(active); };
  }
  setEffectActive_(effectActive_);  // starts hidden, so inactive
  drawingScreen_->setObjectName(QStringLiteral("drawingScreen"));
  effectScreen_->setObjectName(QStringLiteral("effectScreen"));
  // The stack position is the tool index that switchTool() and refresh() use, so the two screens
  // must be added in this order.
  stack_->addWidget(drawingScreen_);  // position 0
  stack_->addWidget(effectScreen_);   // position 1
}

// Builds the row from left to right: icon, gap, titles, stretch, tool switch, stretch, status,
// update slot, gap, window buttons. setCompact() finds the two gaps by their position in it, so an
// item added or moved here may need a change there too.
QWidget* LedApp::buildTitleBar() {
  auto* bar = new TitleBarFrame;
  bar->setObjectName(QStringLiteral("titleBar"));
  bar->setFixedHeight(kTitleBarHeight);
  titleRow_ = new QHBoxLayout(bar);
  titleRow_->setSpacing(0);

  auto* icon = new AppIcon;
  icon->setObjectName(QStringLiteral("appIcon"));
  titleRow_->addWidget(icon);
  titleRow_->addSpacing(12);  // index 1: gap after the icon (compact: narrower)

  auto* block = new QWidget;
  auto* blockCol = new QVBoxLayout(block);
  blockCol->setContentsMargins(0, 0, 0, 0);
  blockCol->setSpacing(1);
  blockCol->addStretch(1);
  title_ = textLabel(QString(), 17, palette::text, QFont::Bold);
  title_->setObjectName(QStringLiteral("titleLabel"));
  // refresh() writes the title as coloured spans, which would show up as raw tags in a plain text
  // label.
  title_->setTextFormat(Qt::RichText);
  subtitle_ = textLabel(QString(), 10.5, palette::dimText);
  subtitle_->setObjectName(QStringLiteral("subtitleLabel"));
  blockCol->addWidget(title_);
  blockCol->addWidget(subtitle_);
  blockCol->addStretch(1);
  titleRow_->addWidget(block);

  titleRow_->addStretch(1);
  auto* box = new SwitchBox;
  box->setObjectName(QStringLiteral("toolSwitch"));
  auto* boxRow = new QHBoxLayout(box);
  boxRow->setContentsMargins(3, 3, 3, 3);
  boxRow->setSpacing(2);
  const QString captions[2] = {QStringLiteral("绘图工具"), QStringLiteral("效果图视频工具")};
  const char* names[2] = {"switchDrawing", "switchEffect"};
  for (int i = 0; i < 2; ++i) {
    auto* b = new SwitchButton(captions[i]);
    b->setObjectName(QString::fromLatin1(names[i]));
    // The index is captured by value; a reference to the loop variable would be dangling by the
    // time of a click.
    connect(b, &QAbstractButton::clicked, this, [this, i] { switchTool(i); });
    boxRow->addWidget(b);
    switchButtons_[i] = b;
  }
  titleRow_->addWidget(box, 0, Qt::AlignVCenter);
  titleRow_->addStretch(1);

  status_ = new QWidget;
  status_->setObjectName(QStringLiteral("statusGroup"));
  auto* statusRow = new QHBoxLayout(status_);
  statusRow->setContentsMargins(0, 0, 14, 0);
  statusRow->setSpacing(0);
  statusRow->addWidget(new StatusDot, 0, Qt::AlignVCenter);
  statusRow->addSpacing(7);
  statusRow->addWidget(textLabel(QStringLiteral("离线工作台 "), 11, palette::mutedText));
  statusRow->addWidget(textLabel(kVersionText, 11, palette::dimText));
  titleRow_->addWidget(status_);

  // A nested layout of its own keeps the update button's place in the row, so the button can be
  // added later or replaced without shifting the other items' positions.
  updateSlot_ = new QHBoxLayout;
  updateSlot_->setContentsMargins(0, 0, 0, 0);
  updateSlot_->setSpacing(0);
  titleRow_->addLayout(updateSlot_);
  titleRow_->addSpacing(20);  // after the update button (compact: 4)

  // The button actions refer straight to the window controls passed to the constructor, so that
  // object has to outlive this window.
  auto& wc = controls_;
  auto* minimize = windowButton(TitleIcon::Minimize, QStringLiteral("最小化"), [&wc] { wc.minimize(); });
  minimize->setObjectName(QStringLiteral("minimizeButton"));
  maximizeButton_ = windowButton(TitleIcon::Maximize, QStringLiteral("最大化"), [&wc] { wc.toggleMaximize(); });
  maximizeButton_->setObjectName(QStringLiteral("maximizeButton"));
  auto* close = windowButton(TitleIcon::Close, QStringLiteral("关闭"), [&wc] { wc.close(); });
  close->setObjectName(QStringLiteral("closeButton"));
  for (auto* b : {minimize, maximizeButton_, close}) titleRow_->addWidget(b, 0, Qt::AlignVCenter);

  // Done last because only children that exist at this point are found. The update button comes
  // later and is watched by setUpdateButton().
  watchGestures(bar);
  return bar;
}

TitleButton* LedApp::windowButton(TitleIcon icon, const QString& tooltip, std::function<void()> action) {
  auto* b = new TitleButton(icon);
  b->setToolTip(tooltip);
  connect(b, &QAbstractButton::clicked, this, [action = std::move(action)] {
    if (action) action();
  });
  return b;
}

// Swaps the widget in the update slot. A null button leaves the slot empty. The old one goes by
// deleteLater(), so it may be replaced even from inside its own click.
void LedApp::setUpdateButton(QWidget* button) {
  if (updateButton_ == button) return;
  if (updateButton_) updateButton_->deleteLater();
  updateButton_ = button;
  if (button) {
    updateSlot_->addWidget(button, 0, Qt::AlignVCenter);
    watchGestures(button);
  }
}

// The whole title bar is a drag and double-click area; its buttons keep
// their clicks. Watching each widget (instead of the bar alone) is what lets
// a drag start on the title text or on a button.
void LedApp::watchGestures(QWidget* widget) {
  widget->installEventFilter(this);
  for (QWidget* child : widget->findChildren<QWidget*>()) child->installEventFilter(this);
}

// A left press arms a possible drag, enough movement turns it into a window move, and the release
// ends either case. Returning true keeps the event from the watched widget; everything else goes
// on to it, so ordinary clicks work as usual.
bool LedApp::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* me = static_cast<QMouseEvent*>(event);
      swallowPress_ = false;
      dragArmed_ = me->button() == Qt::LeftButton;
      pressPos_ = me->globalPosition().toPoint();
      break;
    }
    case QEvent::MouseMove: {
      auto* me = static_cast<QMouseEvent*>(event);
      // Small jitter during a click stays below the limit. With a drag distance of 10, a move of 6
      // right and 4 down adds up to 10 and starts the drag.
      if (dragArmed_ && (me->buttons() & Qt::LeftButton) &&
          (me->globalPosition().toPoint() - pressPos_).manhattanLength() >= QApplication::startDragDistance()) {
        dragArmed_ = false;
        // A drag that began on a button is a move, not a click: the button
        // sees nothing more of this press.
        if (auto* button = qobject_cast<QAbstractButton*>(watched)) {
          // Popping the button up here, and hiding the rest of the press from it, keeps the
          // release from counting as a click.
          button->setDown(false);
          swallowPress_ = true;
        }
        // Disarmed above before this call, so later moves of the same press can't start a second
        // drag.
        controls_.startDrag();
        return swallowPress_;
      }
      if (swallowPress_) return true;
      break;
    }
    case QEvent::MouseButtonRelease:
      dragArmed_ = false;
      // The release that belongs to a drag from a button is swallowed once; the flag is then
      // cleared so that the next press works normally.
      if (swallowPress_) {
        swallowPress_ = false;
        return true;
      }
      break;
    case QEvent::MouseButtonDblClick:
      // Double clicks reach the bar itself from everything but the buttons,
      // which take them as clicks: zooming on top of a click on minimise
      // would surprise.
      if (watched == titleBar_ && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        controls_.toggleMaximize();
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

// Other indices are ignored, since the caption arrays and the stack hold exactly two tools.
// Choosing the current tool again is harmless: refresh() just writes the same state.
void LedApp::switchTool(int index) {
  if (index != 0 && index != 1) return;
  toolIndex_ = index;
  refresh();
}

void LedApp::pollZoomState() {
  const bool now = controls_.isMaximized();
  // Most ticks end here, so the widgets are touched only when the state has really changed.
  if (now == maximized_) return;
  maximized_ = now;
  refresh();
}

void LedApp::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
#if !defined(Q_OS_MACOS)
  // The native window may not exist before the first showing, so the filter can't be installed in
  // the constructor. The flag keeps later showings from adding a second one.
  if (!edgeResizeInstalled_ && windowHandle() && (windowFlags() & Qt::FramelessWindowHint)) {
    windowHandle()->installEventFilter(new EdgeResizer(this));
    edgeResizeInstalled_ = true;
  }
#endif
}

void LedApp::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  setCompact(width() < kCompactBelow);
}

// Below the width limit the subtitle and status group are hidden and margins and gaps shrink,
// which leaves room for the switch and the window buttons.
void LedApp::setCompact(bool compact) {
  compact_ = compact;
  subtitle_->setVisible(!compact);
  status_->setVisible(!compact);
  titleRow_->setContentsMargins(compact ? 10 : 18, 0, compact ? 4 : 8, 0);
  // The fixed gaps of the row: after the icon, and after the update slot.
  if (auto* gap = titleRow_->itemAt(1)->spacerItem())
    gap->changeSize(compact ? 8 : 12, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
  // Counted back from the maximise button, past minimise: with maximise at index 10, minimise is 9
  // and the gap is 8.
  const int afterUpdate = titleRow_->indexOf(maximizeButton_) - 2;
  if (auto* gap = titleRow_->itemAt(afterUpdate)->spacerItem())
    gap->changeSize(compact ? 4 : 20, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
  // Changing a spacer's size doesn't tell its layout, so without this the old gaps would stay
  // until something else forced a new layout.
  titleRow_->invalidate();
}

// Writes the whole window state into the widgets and can be called at any time after construction.
// Callers change the fields first and then call this, so the title, switch, stack and window
// button stay in step.
void LedApp::refresh() {
  title_->setText(QStringLiteral("<span style=\"color:%1\">LED </span><span style=\"color:%2\">%3</span>")
                      .arg(cssColor(palette::accent), cssColor(palette::text), toolName(toolIndex_)));
  subtitle_->setText(toolSubtitle(toolIndex_));
  for (int i = 0; i < 2; ++i) static_cast<SwitchButton*>(switchButtons_[i])->setSelected(i == toolIndex_);
  maximizeButton_->setGlyph(maximized_ ? TitleIcon::Restore : TitleIcon::Maximize);
  maximizeButton_->setToolTip(maximized_ ? QStringLiteral("向下还原") : QStringLiteral("最大化"));
  stack_->setCurrentIndex(toolIndex_);
  const bool active = toolIndex_ == 1;
  // The effect screen hears only about real changes, not about each refresh; a zoom change, for
  // instance, doesn't activate it again.
  if (active != effectActive_) {
    effectActive_ = active;
    if (setEffectActive_) setEffectActive_(active);
  }
  refreshUpdateButton();
}

// ------------------------------------------------------------ update flow

bool LedApp::startupCheckPending() const { return startupCheckTimer_ && startupCheckTimer_->isActive(); }

void LedApp::refreshUpdateButton() {
  TitleButton* b = updateTitleButton_;
  if (!b) return;
  b->setGlyph(updateBusy_ ? TitleIcon::Updating : TitleIcon::Update);
  // The progress is a fraction: 0.456 shows as 46%. A check is busy too, and shows whatever value
  // downloadProgress_ holds at the time.
  const QString tip = updateBusy_
                          ? QStringLiteral("正在检查更新（%1%）").arg(std::lround(downloadProgress_ * 100))
                          : QStringLiteral("检查更新");
  // Progress can come in more often than the whole percentage changes, so an unchanged text ends
  // here.
  if (b->toolTip() == tip) return;
  b->setToolTip(tip);
  // A tooltip already open follows the download instead of freezing at the
  // percentage it was opened with.
  if (QToolTip::isVisible() && b->underMouse()) QToolTip::showText(QCursor::pos(), tip, b);
}

QCoro::Task<> LedApp::_checkUpdate(bool silent) {
  // Checks and downloads share this flag, so a second one started by a click or by the timer
  // returns at once.
  if (updateBusy_) co_return;
  // The window may be closed while the check is running. This guard lives in the coroutine's own
  // frame, so it can still be read afterwards when the members can't.
  QPointer<LedApp> self(this);
  updateBusy_ = true;
  refreshUpdateButton();
  auto checking = updater_.check();
  const std::optional<UpdateInfo> info = co_await std::move(checking);
  if (!self) co_return;
  updateBusy_ = false;
  refreshUpdateButton();
  // A newer version and a failure arrive as events, after this point.
  if (!silent && info && updater_.latestInfo() && !_isUpdateAvailable(*info))
    _showMessage(QStringLiteral("已是最新版本"), QStringLiteral("当前 v" KORVANE_VERSION " 已是最新，无需更新。"));
}

// Turns the updater's events into the next step for the user: a new version is offered, a finished
// download leads to the install question, and a failure is shown.
void LedApp::_onUpdateResult(const UpdateResult& result) {
  switch (result.status) {
    case UpdateStatus::update:
      if (result.info) _showUpdateDialog(*result.info);
      break;
    case UpdateStatus::downloaded:
      // For a finished download the message holds the path of the file, not a text to show.
      _confirmInstall(result.message);
      break;
    case UpdateStatus::error:
      // While a check or download runs its own outcome is still to come.
      if (!updateBusy_) _showMessage(QStringLiteral("更新失败"), result.message);
      break;
    // Neither opens anything: being up to date is reported by _checkUpdate() after a manual check,
    // and a start needs no answer.
    case UpdateStatus::latest:
    case UpdateStatus::started:
      break;
  }
}

// An equal version doesn't count as newer, so the running one is never offered to itself.
bool LedApp::_isUpdateAvailable(const UpdateInfo& info) { return compareVersion(info.version, kRunningVersion) > 0; }

// Builds a framed dialog without showing it, so the caller can connect its signals first. The main
// button accepts and the secondary one rejects; an empty secondary caption leaves that button out.
QDialog* LedApp::makeDialog(const char* name, const QString& heading, qreal headingSize, QList<QWidget*> body,
                            const QString& mainAction, const QString& secondaryAction) {
  auto* dlg = new QDialog(this, Qt::Dialog | Qt::FramelessWindowHint);
  // Set before the style sheet, whose first rule picks out the dialog by this name.
  dlg->setObjectName(QString::fromLatin1(name));
  // The dialog deletes itself once closed, so a pointer to it must not be used after that without
  // a guard.
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  // Application-wide, so a dialog opened on top of another blocks it too.
  dlg->setWindowModality(Qt::ApplicationModal);
  dlg->setWindowTitle(heading);
  dlg->setStyleSheet(QStringLiteral("QDialog#%1 { background: %2; border: 1px solid %3; }"
                                    "QPushButton { background: transparent; border: none; border-radius: 7px;"
                                    " padding: 8px 14px; font-size: 13px; font-weight: 500; }"
                                    "QPushButton:hover, QPushButton:focus { background: rgba(255,255,255,15); }"
                                    "QPushButton#mainAction { color: %4; }"
                                    "QPushButton#secondaryAction { color: %5; }")
                         .arg(dlg->objectName(), cssColor(palette::dialog), cssColor(palette::panelBorder),
                              cssColor(palette::accent), cssColor(palette::mutedText)));

  auto* col = new QVBoxLayout(dlg);
  // The dialog follows its content's size, so long notes make it taller and the user can't resize
  // it.
  col->setSizeConstraint(QLayout::SetFixedSize);
  col->setContentsMargins(24, 22, 24, 16);
  col->setSpacing(0);
  auto* title = textLabel(heading, headingSize, palette::text, QFont::DemiBold);
  title->setObjectName(QStringLiteral("dialogHeading"));
  body.prepend(title);
  for (QWidget* w : body) {
    if (auto* label = qobject_cast<QLabel*>(w)) {
      // Versions, notes and error texts come from outside: shown as written, never as markup.
      label->setTextFormat(Qt::PlainText);
      label->setWordWrap(true);
      // Word wrap needs a definite width to work out its height; this one also keeps all the
      // dialogs equally wide.
      label->setFixedWidth(360);
      label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    col->addWidget(w);
    if (w == title) col->addSpacing(14);
  }
  col->addSpacing(18);

  auto* actions = new QHBoxLayout;
  actions->setSpacing(6);
  actions->addStretch(1);
  const auto addAction = [&](const QString& text, const char* objectName, void (QDialog::*answer)()) {
    auto* b = new QPushButton(text);
    b->setObjectName(QString::fromLatin1(objectName));
    b->setFont(appFont(13, QFont::Medium));
    b->setCursor(Qt::PointingHandCursor);
    b->setAutoDefault(false);  // Enter must not open a disk image by accident
    connect(b, &QPushButton::clicked, dlg, answer);
    actions->addWidget(b);
  };
  if (!secondaryAction.isEmpty()) addAction(secondaryAction, "secondaryAction", &QDialog::reject);
  addAction(mainAction, "mainAction", &QDialog::accept);
  col->addLayout(actions);
  return dlg;
}

QDialog* LedApp::_showMessage(const QString& title, const QString& text) {
  auto* body = textLabel(text, 13, palette::softText);
  body->setObjectName(QStringLiteral("dialogBody"));
  QDialog* dlg = makeDialog("messageDialog", title, 16, {body}, QStringLiteral("知道了"));
  dlg->show();
  return dlg;
}

// Release notes are optional, and without them the dialog shows just the heading with the new
// version and the line with the current one.
QDialog* LedApp::_showUpdateDialog(const UpdateInfo& info) {
  QList<QWidget*> body;
  if (!info.notes.isEmpty()) {
    auto* notes = textLabel(info.notes, 13, palette::softText);
    notes->setObjectName(QStringLiteral("dialogNotes"));
    notes->setContentsMargins(0, 0, 0, 8);
    body << notes;
  }
  auto* current = textLabel(QStringLiteral("当前版本：v" KORVANE_VERSION), 12, palette::dimText);
  current->setObjectName(QStringLiteral("dialogBody"));
  body << current;
  QDialog* dlg = makeDialog("updateDialog", QStringLiteral("发现新版本 v") + info.version, 17, body,
                            QStringLiteral("下载并更新"), QStringLiteral("暂不更新"));
  // Only the main button leads on to the download; refusing or closing the dialog leaves
  // everything as it was.
  connect(dlg, &QDialog::accepted, this, [this] { _startDownload(); });
  dlg->show();
  return dlg;
}

QCoro::Task<> LedApp::_startDownload() {
  // Two update dialogs can be open at once (a manual check and the start-up
  // check); a second "下载并更新" must not report the running download as failed.
  if (updateBusy_) co_return;
  QPointer<LedApp> self(this);
  updateBusy_ = true;
  // Reset before the button is refreshed, so its tooltip doesn't start with the percentage of an
  // earlier download.
  downloadProgress_ = 0;
  refreshUpdateButton();
  // The callback stays with the updater after this coroutine has ended, so it holds a guarded
  // pointer and does nothing once the window is gone.
  updater_.onProgress = [self](double fraction) {
    if (!self) return;
    self->downloadProgress_ = fraction;
    self->refreshUpdateButton();
  };
  auto downloading = updater_.download();
  const std::optional<QString> path = co_await std::move(downloading);
  if (!self) co_return;
  // Cleared on success and failure alike, otherwise no further check or download could start.
  updateBusy_ = false;
  refreshUpdateButton();
  // A finished download goes on through the `downloaded` event.
  if (!path)
    _showMessage(QStringLiteral("下载失败"), QStringLiteral("安装包下载失败，请稍后重试或前往官网手动下载。"));
}

// The path is taken by value, because the coroutine uses it after the wait for an answer, when the
// event it came from no longer exists.
QCoro::Task<> LedApp::_confirmInstall(QString path) {
  QPointer<LedApp> self(this);
  auto* body = textLabel(QStringLiteral("安装包已下载完成，即将打开磁盘映像。\n\n请将应用图标拖入「应用程序」文件夹完成更新。"),
                         13, palette::softText);
  body->setObjectName(QStringLiteral("dialogBody"));
  QDialog* dlg = makeDialog("installDialog", QStringLiteral("安装包已就绪"), 17, {body},
                            QStringLiteral("打开磁盘映像"), QStringLiteral("稍后再说"));
  dlg->show();
  DialogAnswer answer(dlg);
  // Suspends without blocking, so the window keeps repainting and timers keep running while the
  // question is open.
  const int result = co_await answer;
  // Anything but the main action, closing included, leaves the file alone.
  if (!self || result != QDialog::Accepted) co_return;
  auto installing = updater_.install(path);
  const bool ok = co_await std::move(installing);
  if (!self || !ok) co_return;  // a failure arrives as an `error` event
  _showMessage(QStringLiteral("正在安装"), QStringLiteral("磁盘映像已打开，请将应用拖入「应用程序」文件夹完成更新。"));
}

// ------------------------------------------------------------------- entry

int appMain(int argc, char** argv) {
  // 1. The toolkit: the host normally made the application object already.
  std::optional<QApplication> ownApp;
  // Only one application object may exist. It is declared ahead of everything else here, so it is
  // also destroyed last, after the window and the translator.
  if (!qApp) ownApp.emplace(argc, argv);
  QApplication::setApplicationName(QStringLiteral("korvane"));
  QApplication::setApplicationDisplayName(QStringLiteral("LED 屏工作台"));
  QApplication::setApplicationVersion(QStringLiteral(KORVANE_VERSION));
  QApplication::setWindowIcon(QIcon(QString::fromLatin1(kAppIconPath)));
  applyAppTheme();
  // Qt's own texts (file dialogs, context menus) in Chinese like the rest of
  // the interface, when the system has Qt's translations.
  QTranslator qtTexts;
  if (qtTexts.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                   QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QApplication::installTranslator(&qtTexts);

  // 2. Starts hiding the native title bar; retries on its own until the
  // window below exists.
  WindowControls::instance().initialize();

  // 3. The updater compares against the running version from its first use.
  Updater::instance().currentVersion = kRunningVersion;

  // 4. The main window, at its usual size or what the screen allows.
  LedApp window;
  QSize size(1400, 900);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect avail = screen->availableGeometry();
    // Each dimension is limited on its own: 1280 × 760 of free space gives just that size. With
    // 1920 × 1040 the full 1400 × 900 fits and is centred at (260, 70).
    size = size.boundedTo(avail.size());
    QRect frame(QPoint(), size);
    frame.moveCenter(avail.center());
    window.setGeometry(frame);
  } else {
    // With no primary screen there is nothing to centre on, so only the size is set.
    window.resize(size);
  }
  window.show();
  // The translator and the window are locals of this function, so they stay alive while the event
  // loop runs and are destroyed after it returns.
  return QApplication::exec();
}

}  // namespace korvane
