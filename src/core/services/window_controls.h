#pragma once
// Control of the real window from the application's own title bar: hiding the
// native title bar, moving, zooming, minimising and closing.
//
// WindowControls holds the platform-neutral rules (binding once, the test
// harness switch, the retry while no window exists, swallowing every error);
// a WindowSystem does the platform's work. On macOS that is ObjcWindowSystem,
// which reaches AppKit through the Objective-C runtime bound at run time;
// elsewhere QtWindowSystem serves the same calls with Qt's window API on the
// frameless main window.
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace korvane {

// The platform work behind WindowControls. Window handles are opaque. Any
// method may throw std::exception; WindowControls catches everything.
class WindowSystem {
 public:
  using Handle = void*;
  // Runs a task on the UI thread after `delayMs` (0 = next turn of the loop).
  using Scheduler = std::function<void(int delayMs, std::function<void()> task)>;

  virtual ~WindowSystem() = default;
  // Prepares every later call; throws with the reason when that is impossible.
  virtual void bind() = 0;
  // The application's window, or null when there is none (yet).
  virtual Handle findWindow() = 0;
  // Removes the native title bar and its buttons from `window`.
  virtual void hideChrome(Handle window) = 0;
  // Hands the pointer press that is being handled to the system's window move.
  virtual void startDrag(Handle window, const Scheduler& schedule) = 0;
  virtual void toggleZoom(Handle window) = 0;
  virtual void minimize(Handle window) = 0;
  virtual void close(Handle window) = 0;
  virtual bool isZoomed(Handle window) = 0;
};

class WindowControls {
 public:
  // Injection points; an unset hook uses the real thing.
  struct Hooks {
    std::function<bool()> underTestHarness;       // default: KORVANE_TEST is "true"
    std::function<void(const QString&)> log;      // default: one line on stderr
    WindowSystem::Scheduler schedule;             // default: a QTimer on the UI thread
  };

  static constexpr int kRetryDelayMs = 250;  // between runs that find no window
  static constexpr int kMaxRetries = 20;     // so at most 21 runs find no window

  // The process-wide instance, created on first use with the platform's system.
  static WindowControls& instance();
  static std::unique_ptr<WindowSystem> platformSystem();

  explicit WindowControls(std::unique_ptr<WindowSystem> system, Hooks hooks = {});
  ~WindowControls();
  WindowControls(const WindowControls&) = delete;
  WindowControls& operator=(const WindowControls&) = delete;

  // Binds the platform once and starts hiding the native title bar; does not
  // wait for the window. Disabled (and silent) under the test harness.
  void initialize();
  // Hides the native title bar; retries every 250 ms while there is no window.
  void configureTitleBar();

  // Window operations: no-ops unless bound and a window exists; never throw.
  void startDrag();
  void toggleMaximize();
  void minimize();
  void close();
  bool isMaximized() const;

  bool bound() const { return bound_; }
  bool disabled() const { return disabled_; }
  bool titleBarConfigured() const { return titleBarConfigured_; }
  int configureAttempts() const { return configureAttempts_; }

 private:
  void log(const QString& line) const;
  void schedule(int delayMs, std::function<void()> task);
  template <typename Op>
  void withWindow(Op op);

  std::unique_ptr<WindowSystem> system_;
  Hooks hooks_;
  QObject timerContext_;  // default timers die with this object
  bool bound_ = false;
  bool disabled_ = false;
  bool titleBarConfigured_ = false;
  int configureAttempts_ = 0;
};

// macOS: AppKit through the Objective-C runtime, bound at run time.
//
// Every message goes through one typed view of objc_msgSend,
// (receiver, selector, word) → word: all messages sent here take at most one
// pointer-sized integer or pointer argument and return a pointer, an integer
// or nothing, which that one shape carries on both macOS ABIs (an unused
// argument register is ignored by the method).
class ObjcWindowSystem : public WindowSystem {
 public:
  // Finds `symbol` in `library`, or in the running process when `library` is
  // empty; null when it is not there.
  using SymbolResolver = std::function<void*(const QString& library, const char* symbol)>;
  using GetClassFn = void* (*)(const char* name);
  using SelRegisterFn = void* (*)(const char* name);
  using MsgSendFn = std::intptr_t (*)(void* receiver, void* selector, std::intptr_t argument);
  using MallocFn = void* (*)(std::size_t size);

  static constexpr const char* kSystemLibrary = "/usr/lib/libSystem.B.dylib";

  explicit ObjcWindowSystem(SymbolResolver resolver);
  // dlsym over the running process, and dlopen for kSystemLibrary (macOS only;
  // elsewhere it finds nothing, so binding fails cleanly).
  static SymbolResolver processResolver();

  void bind() override;
  Handle findWindow() override;
  void hideChrome(Handle window) override;
  void startDrag(Handle window, const Scheduler& schedule) override;
  void toggleZoom(Handle window) override;
  void minimize(Handle window) override;
  void close(Handle window) override;
  bool isZoomed(Handle window) override;

  // Cached native copies of names: one allocation and one registration each.
  void* sel(const QByteArray& name);
  void* cString(const QByteArray& text);
  void* app();
  int selectorCacheSize() const { return static_cast<int>(selectorCache_.size()); }
  int cStringCacheSize() const { return static_cast<int>(cStringCache_.size()); }

 private:
  void* send(void* receiver, const char* selector, std::intptr_t argument = 0);
  std::intptr_t sendInt(void* receiver, const char* selector, std::intptr_t argument = 0);
  void* lookup(const QString& library, const char* symbol);

  SymbolResolver resolver_;
  GetClassFn objcGetClass_ = nullptr;
  SelRegisterFn selRegisterName_ = nullptr;
  MsgSendFn msgSend_ = nullptr;
  MallocFn malloc_ = nullptr;
  QHash<QByteArray, void*> selectorCache_;
  QHash<QByteArray, void*> cStringCache_;
};

// Linux and Windows: Qt's window API on the application's frameless window.
class QtWindowSystem : public WindowSystem {
 public:
  void bind() override;
  Handle findWindow() override;
  void hideChrome(Handle window) override;
  void startDrag(Handle window, const Scheduler& schedule) override;
  void toggleZoom(Handle window) override;
  void minimize(Handle window) override;
  void close(Handle window) override;
  bool isZoomed(Handle window) override;
};

}  // namespace korvane
