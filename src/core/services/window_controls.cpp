/*
 * Carries the title bar's actions to the native window in two layers. initialize() has to succeed
 * first: until the platform is bound, the window operations return without doing anything. After
 * that an operation looks the window up afresh and passes its opaque handle to the platform layer,
 * whose exceptions stop in WindowControls. Hiding the native chrome follows binding and is
 * repeated on a timer, since the window may not exist that early. The macOS layer builds its calls
 * from cached selectors and a single message function; the Qt layer casts the handle back to a
 * QWindow.
 */
#include "core/services/window_controls.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#if defined(Q_OS_MACOS)
#include <dlfcn.h>
#endif

namespace korvane {

namespace {

QString errorText(const std::exception& e) { return QString::fromUtf8(e.what()); }

}  // namespace

// ------------------------------------------------------------ WindowControls

WindowControls& WindowControls::instance() {
  static WindowControls controls(platformSystem());
  return controls;
}

std::unique_ptr<WindowSystem> WindowControls::platformSystem() {
#if defined(Q_OS_MACOS)
  return std::make_unique<ObjcWindowSystem>(ObjcWindowSystem::processResolver());
#else
  return std::make_unique<QtWindowSystem>();
#endif
}

// `system` must not be null: it is dereferenced without a check from initialize() on.
WindowControls::WindowControls(std::unique_ptr<WindowSystem> system, Hooks hooks)
    : system_(std::move(system)), hooks_(std::move(hooks)) {}

WindowControls::~WindowControls() = default;

void WindowControls::log(const QString& line) const {
  if (hooks_.log) {
    hooks_.log(line);
    return;
  }
  std::fprintf(stderr, "%s\n", line.toUtf8().constData());
  std::fflush(stderr);
}

// The default timer uses timerContext_ as its context, so a pending task that captured `this` is
// dropped once this object is gone. A hook that replaces it has to give the same guarantee itself.
void WindowControls::schedule(int delayMs, std::function<void()> task) {
  if (hooks_.schedule) {
    hooks_.schedule(delayMs, std::move(task));
    return;
  }
  QTimer::singleShot(delayMs, &timerContext_, std::move(task));
}

void WindowControls::initialize() {
  // Both outcomes are final: after a failed bind, disabled_ keeps later calls from trying again.
  if (bound_ || disabled_) return;
  const bool underTest = hooks_.underTestHarness
                             ? hooks_.underTestHarness()
                             : qEnvironmentVariable("KORVANE_TEST") == QLatin1String("true");
  // Decided before bind(), so a test run never touches the platform layer.
  if (underTest) {
    disabled_ = true;
    return;
  }
  try {
    system_->bind();
  } catch (const std::exception& e) {
    disabled_ = true;
    log(QStringLiteral("[titlebar] binding failed: ") + errorText(e));
    return;
  } catch (...) {
    disabled_ = true;
    log(QStringLiteral("[titlebar] binding failed: unknown error"));
    return;
  }
  // Must be set before configureTitleBar(), which returns at once while it is false.
  bound_ = true;
  log(QStringLiteral("[titlebar] window controls bound"));
  configureTitleBar();
}

void WindowControls::configureTitleBar() {
  if (!bound_ || titleBarConfigured_) return;
  try {
    WindowSystem::Handle window = system_->findWindow();
    if (!window) {
      // The post-increment compares the old count: runs 1 to 20 see 0 to 19 and schedule another,
      // run 21 sees 20 and stops, about 5 seconds (20 × 250 ms) after the first. The counter is
      // not reset, so a later direct call gets one try without retries.
      if (configureAttempts_++ < kMaxRetries) schedule(kRetryDelayMs, [this] { configureTitleBar(); });
      return;
    }
    system_->hideChrome(window);
    // Set only after hideChrome() returns. If that throws, the flag stays false and no retry is
    // scheduled, but another call may still try again.
    titleBarConfigured_ = true;
    log(QStringLiteral("[titlebar] native chrome hidden"));
  } catch (const std::exception& e) {
    log(QStringLiteral("[titlebar] configuration failed: ") + errorText(e));
  } catch (...) {
    log(QStringLiteral("[titlebar] configuration failed: unknown error"));
  }
}

// Runs `op` with a handle fetched for this one call, so no handle is kept between operations and
// `op` never sees null.
template <typename Op>
void WindowControls::withWindow(Op op) {
  if (!bound_) return;
  try {
    if (WindowSystem::Handle window = system_->findWindow()) op(window);
  } catch (...) {
    // The title bar's buttons have nothing to show for a failed window call.
  }
}

void WindowControls::startDrag() {
  withWindow([this](WindowSystem::Handle w) {
    system_->startDrag(w, [this](int delayMs, std::function<void()> task) {
      // The task runs in a later turn, when withWindow()'s try block has long been left, so it
      // needs its own; otherwise an exception would escape into the event loop.
      schedule(delayMs, [task = std::move(task)] {
        try {
          task();
        } catch (...) {
        }
      });
    });
  });
}

void WindowControls::toggleMaximize() {
  withWindow([this](WindowSystem::Handle w) { system_->toggleZoom(w); });
}

void WindowControls::minimize() {
  withWindow([this](WindowSystem::Handle w) { system_->minimize(w); });
}

void WindowControls::close() {
  withWindow([this](WindowSystem::Handle w) { system_->close(w); });
}

// False also stands for unbound, no window and a failed query.
bool WindowControls::isMaximized() const {
  if (!bound_) return false;
  try {
    WindowSystem::Handle w = system_->findWindow();
    return w && system_->isZoomed(w);
  } catch (...) {
    return false;
  }
}

// ----------------------------------------------------------- ObjcWindowSystem

ObjcWindowSystem::ObjcWindowSystem(SymbolResolver resolver) : resolver_(std::move(resolver)) {}

ObjcWindowSystem::SymbolResolver ObjcWindowSystem::processResolver() {
  return [](const QString& library, const char* symbol) -> void* {
#if defined(Q_OS_MACOS)
    if (library.isEmpty()) return dlsym(RTLD_DEFAULT, symbol);
    // The library handle is not closed, because a function pointer from it is valid only while the
    // library stays loaded.
    void* handle = dlopen(library.toUtf8().constData(), RTLD_LAZY | RTLD_LOCAL);
    return handle ? dlsym(handle, symbol) : nullptr;
#else
    Q_UNUSED(library);
    Q_UNUSED(symbol);
    return nullptr;
#endif
  };
}

// Turns a missing symbol into an exception naming it, which ends bind() and reaches the log
// through initialize().
void* ObjcWindowSystem::lookup(const QString& library, const char* symbol) {
  void* p = resolver_ ? resolver_(library, symbol) : nullptr;
  if (!p) throw std::runtime_error(std::string("symbol not found: ") + symbol);
  return p;
}

void ObjcWindowSystem::bind() {
  objcGetClass_ = reinterpret_cast<GetClassFn>(lookup({}, "objc_getClass"));
  selRegisterName_ = reinterpret_cast<SelRegisterFn>(lookup({}, "sel_registerName"));
  msgSend_ = reinterpret_cast<MsgSendFn>(lookup({}, "objc_msgSend"));
  // Asks the resolver directly, since lookup() would throw before the system library could be
  // tried.
  void* m = resolver_ ? resolver_({}, "malloc") : nullptr;
  if (!m) m = lookup(QString::fromLatin1(kSystemLibrary), "malloc");
  malloc_ = reinterpret_cast<MallocFn>(m);
  // Has to come last: cString() allocates through malloc_, and the class lookup needs
  // objcGetClass_.
  if (!objcGetClass_(static_cast<const char*>(cString("NSApplication"))))
    throw std::runtime_error("AppKit is not available");
}

void* ObjcWindowSystem::cString(const QByteArray& text) {
  if (void* cached = cStringCache_.value(text))
    return cached;
  // One byte more than the text for the terminator: "close" takes 6 bytes. The buffer belongs to
  // the cache and is not freed here, so the returned pointer stays usable.
  auto* p = static_cast<char*>(malloc_(static_cast<std::size_t>(text.size()) + 1));
  if (!p) throw std::runtime_error("out of memory");
  std::memcpy(p, text.constData(), static_cast<std::size_t>(text.size()));
  p[text.size()] = '\0';
  cStringCache_.insert(text, p);
  return p;
}

// A new name also adds an entry to the C string cache, as the runtime is given the cached copy.
void* ObjcWindowSystem::sel(const QByteArray& name) {
  if (void* cached = selectorCache_.value(name)) return cached;
  void* s = selRegisterName_(static_cast<const char*>(cString(name)));
  selectorCache_.insert(name, s);
  return s;
}

// Differs from sendInt() only in reading the returned word as a pointer. A message to a null
// receiver yields 0.
void* ObjcWindowSystem::send(void* receiver, const char* selector, std::intptr_t argument) {
  return reinterpret_cast<void*>(msgSend_(receiver, sel(selector), argument));
}

std::intptr_t ObjcWindowSystem::sendInt(void* receiver, const char* selector, std::intptr_t argument) {
  return msgSend_(receiver, sel(selector), argument);
}

void* ObjcWindowSystem::app() {
  void* cls = objcGetClass_(static_cast<const char*>(cString("NSApplication")));
  return cls ? send(cls, "sharedApplication") : nullptr;
}

WindowSystem::Handle ObjcWindowSystem::findWindow() {
  void* a = app();
  if (!a) return nullptr;
  // The main window before the key one: while a dialog has the focus it is
  // key, but the title bar's state and buttons belong to the main window.
  if (void* w = send(a, "mainWindow")) return w;
  if (void* w = send(a, "keyWindow")) return w;
  if (void* windows = send(a, "windows")) {
    // The count is checked first because objectAtIndex: raises an Objective-C exception on an
    // empty array.
    if (sendInt(windows, "count") != 0) return send(windows, "objectAtIndex:", 0);
  }
  return nullptr;
}

void ObjcWindowSystem::hideChrome(Handle window) {
  constexpr std::intptr_t kFullSizeContentView = 0x8000;
  const std::intptr_t mask = sendInt(window, "styleMask");
  // Or-ed into the current mask so the window keeps its other style bits: 0xF becomes 0x800F.
  send(window, "setStyleMask:", mask | kFullSizeContentView);
  send(window, "setTitlebarAppearsTransparent:", 1);
  send(window, "setTitleVisibility:", 1);  // hidden
  send(window, "setMovableByWindowBackground:", 1);
  for (std::intptr_t kind : {0, 1, 2}) {  // close, miniaturise, zoom
    // A window whose style lacks one of these buttons returns null for it, which is skipped.
    if (void* button = send(window, "standardWindowButton:", kind)) send(button, "setHidden:", 1);
  }
}

void ObjcWindowSystem::startDrag(Handle window, const Scheduler& schedule) {
  void* a = app();
  if (!a) return;
  // Read now rather than in the scheduled task, where the current event could already be another
  // one.
  void* event = send(a, "currentEvent");
  if (!event) return;
  // The event must outlive this turn of the loop: AppKit runs the drag from
  // the next one.
  send(event, "retain");
  schedule(0, [this, window, event] {
    send(window, "performWindowDragWithEvent:", reinterpret_cast<std::intptr_t>(event));
    send(event, "release");
  });
}

void ObjcWindowSystem::toggleZoom(Handle window) { send(window, "zoom:", 0); }
void ObjcWindowSystem::minimize(Handle window) { send(window, "miniaturize:", 0); }
void ObjcWindowSystem::close(Handle window) { send(window, "close"); }
bool ObjcWindowSystem::isZoomed(Handle window) { return sendInt(window, "isZoomed") != 0; }

// ------------------------------------------------------------- QtWindowSystem

namespace {

// Compares the whole type, because popups, tools and tooltips contain the Qt::Window bit too and
// would pass a bit test.
bool isMainWindowType(const QWindow* w) {
  const Qt::WindowType type = w->type();
  return type == Qt::Window || type == Qt::Dialog;
}

// Moves a window with the pointer until the button is released: the fallback
// when the window manager offers no system move (bare X servers).
class PointerMove : public QObject {
 public:
  // The window is the parent, so a move still in progress is destroyed together with it.
  PointerMove(QWindow* window) : QObject(window), window_(window) {
    startCursor_ = QCursor::pos();
    startFrame_ = window->framePosition();
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseMove) {
      auto* me = static_cast<QMouseEvent*>(event);
      if (me->buttons() & Qt::LeftButton) {
        // Measured from the start, not from the previous event, so errors don't add up. With the
        // frame at (100, 50) and the press at (300, 200), a pointer at (310, 195) puts the frame
        // at (110, 45).
        window_->setFramePosition(startFrame_ + (me->globalPosition().toPoint() - startCursor_));
      } else {
        // A move without the left button means the release went unseen. Deletion is deferred
        // because this object is still running its own filter.
        deleteLater();
      }
    } else if (event->type() == QEvent::MouseButtonRelease) {
      deleteLater();
    }
    // The window still receives the events; this filter only watches.
    return false;
  }

 private:
  QWindow* window_;
  QPoint startCursor_;
  QPoint startFrame_;
};

}  // namespace

// As a failed bind is final, the QGuiApplication must exist before WindowControls::initialize()
// runs.
void QtWindowSystem::bind() {
  if (!qGuiApp) throw std::runtime_error("no GUI application");
}

WindowSystem::Handle QtWindowSystem::findWindow() {
  // The application's own window, also while one of its dialogs has the
  // focus: the title bar's buttons and state belong to it. A dialog is only
  // taken when no such window is there.
  const auto isMain = [](const QWindow* w) { return w->type() == Qt::Window && !w->transientParent(); };
  // Returned as a plain QWindow pointer, the exact type the other methods cast the handle back to.
  if (QWindow* focus = QGuiApplication::focusWindow(); focus && isMain(focus)) return focus;
  for (QWindow* w : QGuiApplication::topLevelWindows()) {
    if (w->isVisible() && isMain(w)) return w;
  }
  if (QWindow* focus = QGuiApplication::focusWindow(); focus && isMainWindowType(focus)) return focus;
  for (QWindow* w : QGuiApplication::topLevelWindows()) {
    if (w->isVisible() && isMainWindowType(w)) return w;
  }
  return nullptr;
}

void QtWindowSystem::hideChrome(Handle window) {
  auto* w = static_cast<QWindow*>(window);
  if (!(w->flags() & Qt::FramelessWindowHint)) w->setFlag(Qt::FramelessWindowHint, true);
}

// The move begins within this call, while the press is still being handled, so the scheduler is
// not needed.
void QtWindowSystem::startDrag(Handle window, const Scheduler&) {
  auto* w = static_cast<QWindow*>(window);
  if (w->startSystemMove()) return;
  // Without the window manager's move a zoomed window stays where it is.
  if (!(w->windowStates() & (Qt::WindowMaximized | Qt::WindowFullScreen))) new PointerMove(w);
}

void QtWindowSystem::toggleZoom(Handle window) {
  auto* w = static_cast<QWindow*>(window);
  if (w->windowStates() & Qt::WindowMaximized)
    w->showNormal();
  else
    w->showMaximized();
}

void QtWindowSystem::minimize(Handle window) {
  // Added to the states, so that a zoomed window comes back zoomed.
  auto* w = static_cast<QWindow*>(window);
  w->setWindowStates(w->windowStates() | Qt::WindowMinimized);
}
// Qt sends the window a close event first, and a handler that ignores it keeps the window open.
void QtWindowSystem::close(Handle window) { static_cast<QWindow*>(window)->close(); }

bool QtWindowSystem::isZoomed(Handle window) {
  // Tests one bit, so a window minimised while zoomed still counts as zoomed.
  return static_cast<QWindow*>(window)->windowStates() & Qt::WindowMaximized;
}

}  // namespace korvane
