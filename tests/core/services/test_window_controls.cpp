// The macOS binding of the window controls, driven through a fake Objective-C
// runtime: objects are tokens, every message is recorded.
#include <QtTest>
#include <map>
#include <stdexcept>
#include <string>

#include "core/services/window_controls.h"

using namespace korvane;

namespace {

struct Message {
  void* receiver;
  QByteArray selector;
  std::intptr_t argument;
};

// The fake AppKit. One at a time: the runtime functions are plain function
// pointers and reach it through `current`.
struct FakeAppKit {
  // The constructor sets this and the destructor clears it, without keeping an earlier value. A
  // second fake alive at the same time would take over the first one's calls, and a runtime call
  // after destruction would dereference null.
  static inline FakeAppKit* current = nullptr;

  // Objects.
  char appClass = 0, app = 0, keyWindow = 0, mainWindow = 0, listedWindow = 0, windowList = 0, event = 0;
  char buttons[3] = {0, 0, 0};

  // What exists.
  bool hasAppKit = true;
  bool hasKey = false, hasMain = false;
  int listed = 0;  // entries of app.windows
  bool hasZoomButton = true;
  bool hasEvent = true;
  QByteArray throwOn;  // a selector whose message fails

  // Window state.
  std::intptr_t styleMask = 0x7;
  bool zoomed = false;

  // Records.
  QList<Message> messages;
  QList<QByteArray> registered;
  int allocations = 0;
  std::map<std::string, std::string> selectors;  // name → stable storage
  QList<QByteArray*> heap;

  FakeAppKit() { current = this; }
  ~FakeAppKit() {
    current = nullptr;
    qDeleteAll(heap);
  }

  // The one window that answers messages right now, worked out from the flags on each call, so a
  // test can make a window appear halfway through. Messages to a different window token are still
  // recorded but get 0 back.
  void* window() const {
    if (hasKey) return const_cast<char*>(&keyWindow);
    if (hasMain) return const_cast<char*>(&mainWindow);
    if (listed) return const_cast<char*>(&listedWindow);
    return nullptr;
  }
  QList<QByteArray> selectorsSentTo(const void* receiver) const {
    QList<QByteArray> out;
    for (const auto& m : messages)
      if (m.receiver == receiver) out << m.selector;
    return out;
  }
  int count(const QByteArray& selector) const {
    int n = 0;
    for (const auto& m : messages) n += m.selector == selector;
    return n;
  }

  static void* getClass(const char* name) {
    return current->hasAppKit && QByteArray(name) == "NSApplication" ? &current->appClass : nullptr;
  }
  // The selector is the address of the name's characters, which msgSend reads back as a C string.
  // std::map nodes do not move, so the pointer stays valid as names are added, and the same name
  // yields the same pointer.
  static void* registerName(const char* name) {
    current->registered << QByteArray(name);
    return const_cast<char*>(current->selectors.try_emplace(name, name).first->second.c_str());
  }
  // Blocks are filled with 0xCD instead of zeros, so that a copy without its terminating NUL is
  // noticed in namesAreRegisteredAndCopiedOnce. The list holds pointers, which keeps the data in
  // place while it grows; the fake's destructor frees the blocks.
  static void* allocate(std::size_t size) {
    auto* block = new QByteArray(static_cast<qsizetype>(size), '\xCD');
    current->heap << block;
    ++current->allocations;
    return block->data();
  }
  // Replies are chosen by receiver first and selector second. Whatever is not matched falls
  // through to 0, which the caller sees as nil or NO; setters also end there after changing the
  // state.
  static std::intptr_t msgSend(void* receiver, void* selector, std::intptr_t argument) {
    FakeAppKit& k = *current;
    const QByteArray sel(static_cast<const char*>(selector));
    k.messages << Message{receiver, sel, argument};
    // The message is recorded before the throw, so a failing selector still shows up in messages,
    // but the state changes below do not happen: a failing zoom: leaves zoomed as it was.
    if (sel == k.throwOn) throw std::runtime_error("fake failure in " + sel.toStdString());
    auto ptr = [](const void* p) { return reinterpret_cast<std::intptr_t>(p); };
    if (receiver == &k.appClass && sel == "sharedApplication") return ptr(&k.app);
    if (receiver == &k.app) {
      if (sel == "keyWindow") return k.hasKey ? ptr(&k.keyWindow) : 0;
      if (sel == "mainWindow") return k.hasMain ? ptr(&k.mainWindow) : 0;
      if (sel == "windows") return ptr(&k.windowList);
      if (sel == "currentEvent") return k.hasEvent ? ptr(&k.event) : 0;
    }
    if (receiver == &k.windowList) {
      if (sel == "count") return k.listed;
      if (sel == "objectAtIndex:") return argument == 0 && k.listed ? ptr(&k.listedWindow) : 0;
    }
    if (receiver == k.window()) {
      if (sel == "styleMask") return k.styleMask;
      if (sel == "setStyleMask:") k.styleMask = argument;
      if (sel == "standardWindowButton:") {
        // The argument indexes buttons directly and must be 0 to 2. The address returned is the
        // button's token, and setHidden: later stores its argument in that same char.
        if (argument == 2 && !k.hasZoomButton) return 0;
        return ptr(&k.buttons[argument]);
      }
      if (sel == "zoom:") k.zoomed = !k.zoomed;
      if (sel == "isZoomed") return k.zoomed ? 1 : 0;
    }
    for (char& b : k.buttons)
      if (receiver == &b && sel == "setHidden:") b = static_cast<char>(argument);
    return 0;
  }
};

// Symbol lookups of the fake process; `missing` names fail.
struct Resolver {
  QStringList missing;            // "objc_getClass", or "libSystem:malloc" for the library
  QStringList lookups;
  // The returned function captures this, so the Resolver must outlive it and stay where it is. The
  // missing list is read at each lookup, which lets a test fill it in after building the Rig but
  // before initialize().
  ObjcWindowSystem::SymbolResolver fn() {
    return [this](const QString& library, const char* symbol) -> void* {
      // Any non-empty library name gives the libSystem: prefix. It keeps the two malloc lookups
      // apart, so that each can be made to fail alone.
      const QString key = library.isEmpty() ? QString::fromLatin1(symbol)
                                            : QStringLiteral("libSystem:") + QString::fromLatin1(symbol);
      lookups << key;
      if (missing.contains(key)) return nullptr;
      const QByteArray s(symbol);
      if (s == "objc_getClass") return reinterpret_cast<void*>(&FakeAppKit::getClass);
      if (s == "sel_registerName") return reinterpret_cast<void*>(&FakeAppKit::registerName);
      if (s == "objc_msgSend") return reinterpret_cast<void*>(&FakeAppKit::msgSend);
      if (s == "malloc") return reinterpret_cast<void*>(&FakeAppKit::allocate);
      return nullptr;
    };
  }
};

// Everything a WindowControls under test talks to.
struct Rig {
  // Declared first so that it is destroyed last: controls goes before the resolver and the fake,
  // and FakeAppKit::current stays set while the objects under test are torn down.
  FakeAppKit appKit;
  Resolver resolver;
  QStringList lines;
  // Delays and tasks in scheduling order. Nothing here runs by itself; tests step through with
  // runNext(), so no real time passes and the delays can be added up.
  QList<std::pair<int, std::function<void()>>> pending;
  bool harness = false;
  ObjcWindowSystem* system = nullptr;
  std::unique_ptr<WindowControls> controls;

  Rig() {
    auto sys = std::make_unique<ObjcWindowSystem>(resolver.fn());
    system = sys.get();
    WindowControls::Hooks hooks;
    // The hooks capture the Rig, so it must not be copied or moved. The flag is read when the hook
    // is called, so a test can set it after construction.
    hooks.underTestHarness = [this] { return harness; };
    hooks.log = [this](const QString& line) { lines << line; };
    hooks.schedule = [this](int delay, std::function<void()> task) { pending.append({delay, std::move(task)}); };
    controls = std::make_unique<WindowControls>(std::move(sys), hooks);
  }
  // Runs the oldest scheduled task; returns its delay.
  int runNext() {
    // The task leaves the queue before it runs, because it may append its own successor. The list
    // must not be empty.
    auto [delay, task] = pending.takeFirst();
    task();
    return delay;
  }
};

const QString kBound = QStringLiteral("[titlebar] window controls bound");
const QString kHidden = QStringLiteral("[titlebar] native chrome hidden");

}  // namespace

class WindowControlsTest : public QObject {
  Q_OBJECT

 private slots:
  // Under a harness, initialize() ends before the first symbol lookup and later operations send
  // nothing. A key window exists, so the silence comes from the harness check and not from the
  // lack of a window.
  void testHarnessDisablesSilently() {
    Rig rig;
    rig.harness = true;
    rig.appKit.hasKey = true;
    rig.controls->initialize();
    QVERIFY(rig.controls->disabled());
    QVERIFY(!rig.controls->bound());
    QVERIFY(rig.lines.isEmpty());
    QVERIFY(rig.resolver.lookups.isEmpty());
    rig.controls->toggleMaximize();
    rig.controls->minimize();
    rig.controls->close();
    rig.controls->startDrag();
    QVERIFY(!rig.controls->isMaximized());
    QVERIFY(rig.appKit.messages.isEmpty());
  }

  // Each row breaks one requirement of the binding. For malloc both the plain and the libSystem
  // lookup have to fail, since the second covers for the first; the reported reason names the
  // symbol without the library.
  void bindingFailure_data() {
    QTest::addColumn<QStringList>("missing");
    QTest::addColumn<bool>("appKit");
    QTest::addColumn<QString>("reason");
    QTest::newRow("objc_getClass") << QStringList{"objc_getClass"} << true << "symbol not found: objc_getClass";
    QTest::newRow("sel_registerName") << QStringList{"sel_registerName"} << true
                                      << "symbol not found: sel_registerName";
    QTest::newRow("objc_msgSend") << QStringList{"objc_msgSend"} << true << "symbol not found: objc_msgSend";
    QTest::newRow("malloc nowhere") << QStringList{"malloc", "libSystem:malloc"} << true
                                    << "symbol not found: malloc";
    QTest::newRow("no AppKit") << QStringList{} << false << "AppKit is not available";
  }
  void bindingFailure() {
    QFETCH(QStringList, missing);
    QFETCH(bool, appKit);
    QFETCH(QString, reason);
    Rig rig;
    rig.resolver.missing = missing;
    rig.appKit.hasAppKit = appKit;
    rig.appKit.hasKey = true;
    rig.controls->initialize();
    QCOMPARE(rig.lines, QStringList{QStringLiteral("[titlebar] binding failed: ") + reason});
    QVERIFY(rig.controls->disabled());
    QVERIFY(!rig.controls->bound());
    QVERIFY(rig.pending.isEmpty());

    // Inert from now on, and silent.
    const auto lookups = rig.resolver.lookups.size();
    // A failed binding is final: a second initialize() neither looks up a symbol again nor logs
    // another line.
    rig.controls->initialize();
    rig.controls->toggleMaximize();
    rig.controls->close();
    rig.controls->startDrag();
    QVERIFY(!rig.controls->isMaximized());
    QCOMPARE(rig.resolver.lookups.size(), lookups);
    QCOMPARE(rig.lines.size(), 1);
    QVERIFY(rig.appKit.messages.isEmpty());
  }

  void mallocFallsBackToLibSystem() {
    Rig rig;
    rig.resolver.missing = {"malloc"};
    rig.appKit.hasKey = true;
    rig.controls->initialize();
    QVERIFY(rig.controls->bound());
    QVERIFY(rig.resolver.lookups.contains("libSystem:malloc"));
    QCOMPARE(rig.lines, (QStringList{kBound, kHidden}));
  }

  void initializeTwiceBindsOnce() {
    Rig rig;
    rig.appKit.hasKey = true;
    rig.controls->initialize();
    const QStringList lookups = rig.resolver.lookups;
    QCOMPARE(lookups, (QStringList{"objc_getClass", "sel_registerName", "objc_msgSend", "malloc"}));
    rig.controls->initialize();
    QCOMPARE(rig.resolver.lookups, lookups);
    QCOMPARE(rig.lines, (QStringList{kBound, kHidden}));
  }

  void hidesTheNativeTitleBar() {
    Rig rig;
    rig.appKit.hasKey = true;
    // Differs from the fake's default so that the check below can tell adding a bit from
    // overwriting the mask: 0xF | 0x8000 gives 0x800F, with the earlier bits kept.
    rig.appKit.styleMask = 0xF;
    rig.controls->initialize();
    QVERIFY(rig.controls->titleBarConfigured());
    // The lists are compared in order. The mask is read before it is written because the new value
    // is built on the old one.
    const QList<QByteArray> expected = {
        "styleMask", "setStyleMask:", "setTitlebarAppearsTransparent:", "setTitleVisibility:",
        "setMovableByWindowBackground:", "standardWindowButton:", "standardWindowButton:", "standardWindowButton:"};
    QCOMPARE(rig.appKit.selectorsSentTo(&rig.appKit.keyWindow), expected);
    QCOMPARE(rig.appKit.styleMask, std::intptr_t(0xF | 0x8000));
    for (const auto& m : rig.appKit.messages) {
      if (m.selector.startsWith("setTitle") || m.selector.startsWith("setMovable")) QCOMPARE(m.argument, 1);
    }
    for (char b : rig.appKit.buttons) QCOMPARE(int(b), 1);
  }

  // A missing button is skipped and is not an error: the other two are hidden, the title bar
  // counts as configured and the log is the usual pair. The third flag stays 0 because its token
  // is never handed out.
  void windowWithoutZoomButton() {
    Rig rig;
    rig.appKit.hasKey = true;
    rig.appKit.hasZoomButton = false;
    rig.controls->initialize();
    QVERIFY(rig.controls->titleBarConfigured());
    QCOMPARE(int(rig.appKit.buttons[0]), 1);
    QCOMPARE(int(rig.appKit.buttons[1]), 1);
    QCOMPARE(int(rig.appKit.buttons[2]), 0);
    QCOMPARE(rig.lines, (QStringList{kBound, kHidden}));
  }

  // Which window the controls act on: key, then main, then the first listed.
  void findsTheWindow_data() {
    QTest::addColumn<bool>("key");
    QTest::addColumn<bool>("main");
    QTest::addColumn<int>("listed");
    QTest::addColumn<QString>("found");
    QTest::newRow("main before a focused dialog") << true << true << 1 << "main";
    QTest::newRow("key without a main window") << true << false << 1 << "key";
    QTest::newRow("first of the list") << false << false << 2 << "listed";
    QTest::newRow("empty list") << false << false << 0 << "none";
  }
  void findsTheWindow() {
    QFETCH(bool, key);
    QFETCH(bool, main);
    QFETCH(int, listed);
    QFETCH(QString, found);
    Rig rig;
    rig.appKit.hasKey = key;
    rig.appKit.hasMain = main;
    rig.appKit.listed = listed;
    rig.controls->initialize();
    void* expected = found == "key"      ? static_cast<void*>(&rig.appKit.keyWindow)
                     : found == "main"   ? static_cast<void*>(&rig.appKit.mainWindow)
                     : found == "listed" ? static_cast<void*>(&rig.appKit.listedWindow)
                                         : nullptr;
    QCOMPARE(rig.controls->titleBarConfigured(), expected != nullptr);
    // Configuration begins by sending styleMask to its window, so that selector at the head of a
    // token's record identifies the window chosen. For a token that received nothing, value(0)
    // gives an empty array and the comparison fails cleanly.
    if (expected) QCOMPARE(rig.appKit.selectorsSentTo(expected).value(0), QByteArray("styleMask"));
  }

  // Run 1 happens inside initialize(), and each run without a window schedules the next. Four
  // waits of 250 ms lead to run 5, so waited ends at 1000. The attempt counter stays at 4 because
  // the successful run is not counted.
  void windowAppearsOnTheFifthRun() {
    Rig rig;
    rig.controls->initialize();  // run 1
    int waited = 0;
    for (int run = 2; run <= 4; ++run) waited += rig.runNext();
    QVERIFY(!rig.controls->titleBarConfigured());
    rig.appKit.hasKey = true;
    waited += rig.runNext();  // run 5
    QCOMPARE(waited, 4 * 250);
    QVERIFY(rig.controls->titleBarConfigured());
    QCOMPARE(rig.controls->configureAttempts(), 4);
    QVERIFY(rig.pending.isEmpty());
    QCOMPARE(rig.lines, (QStringList{kBound, kHidden}));
    rig.controls->configureTitleBar();  // configured once only
    QCOMPARE(rig.lines.count(kHidden), 1);
  }

  // One run inside initialize() plus 20 scheduled retries make 21. The last run schedules nothing,
  // which ends the loop below, and giving up adds no log line.
  void noWindowGivesUpAfterTwentyOneRuns() {
    Rig rig;
    rig.controls->initialize();
    int runs = 1;
    while (!rig.pending.isEmpty()) {
      QCOMPARE(rig.runNext(), WindowControls::kRetryDelayMs);
      ++runs;
    }
    QCOMPARE(runs, 21);
    QCOMPARE(rig.appKit.count("keyWindow"), 21);
    QCOMPARE(rig.controls->configureAttempts(), 21);
    QVERIFY(!rig.controls->titleBarConfigured());
    QCOMPARE(rig.lines, QStringList{kBound});
    // A window that turns up later is still driven by the buttons.
    rig.appKit.hasKey = true;
    // Operations look for the window again on each call, so they work even though the title bar
    // was never configured.
    rig.controls->toggleMaximize();
    QVERIFY(rig.controls->isMaximized());
  }

  // The throw comes partway through, after the style mask has been changed. It ends the
  // configuration but not the binding, so bound() stays true.
  void configurationErrorIsReportedOnce() {
    Rig rig;
    rig.appKit.hasKey = true;
    rig.appKit.throwOn = "setTitleVisibility:";
    rig.controls->initialize();
    QVERIFY(rig.controls->bound());
    QVERIFY(!rig.controls->titleBarConfigured());
    QCOMPARE(rig.lines, (QStringList{kBound, QStringLiteral("[titlebar] configuration failed: fake failure in "
                                                            "setTitleVisibility:")}));
    QVERIFY(rig.pending.isEmpty());  // no retry after an error
  }

  void windowOperations() {
    Rig rig;
    rig.appKit.hasKey = true;
    rig.controls->initialize();
    rig.appKit.messages.clear();

    QVERIFY(!rig.controls->isMaximized());
    rig.controls->toggleMaximize();
    QVERIFY(rig.controls->isMaximized());
    rig.controls->toggleMaximize();
    QVERIFY(!rig.controls->isMaximized());
    rig.controls->minimize();
    rig.controls->close();
    QList<QByteArray> sent = rig.appKit.selectorsSentTo(&rig.appKit.keyWindow);
    // The three isZoomed entries come from the three isMaximized() calls; toggleMaximize() sends
    // zoom: without asking for the state first.
    QCOMPARE(sent, (QList<QByteArray>{"isZoomed", "zoom:", "isZoomed", "zoom:", "isZoomed", "miniaturize:",
                                      "close"}));
    for (const auto& m : rig.appKit.messages)
      if (m.selector == "zoom:" || m.selector == "miniaturize:") QCOMPARE(m.argument, 0);  // nil sender

    // Failures inside an operation stay inside.
    rig.appKit.throwOn = "zoom:";
    rig.controls->toggleMaximize();
    rig.appKit.throwOn = "isZoomed";
    QVERIFY(!rig.controls->isMaximized());
    // Both lines date from initialize(). A failing zoom: or isZoomed is swallowed without a log
    // entry, and isMaximized() then answers false.
    QCOMPARE(rig.lines.size(), 2);
  }

  // The event is retained at once because the scheduled task uses it only later, when the current
  // event may have changed. The task releases it after the drag call, so retain and release
  // balance.
  void dragRunsOnTheNextTurnWithARetainedEvent() {
    Rig rig;
    rig.appKit.hasKey = true;
    rig.controls->initialize();
    rig.appKit.messages.clear();

    rig.controls->startDrag();
    QCOMPARE(rig.appKit.selectorsSentTo(&rig.appKit.event), QList<QByteArray>{"retain"});
    QCOMPARE(rig.appKit.count("performWindowDragWithEvent:"), 0);
    QCOMPARE(rig.pending.size(), 1);
    QCOMPARE(rig.runNext(), 0);
    QCOMPARE(rig.appKit.selectorsSentTo(&rig.appKit.event), (QList<QByteArray>{"retain", "release"}));
    // The release is the last message, so the one before it must be the drag; this pins the order
    // in which the event is used and let go.
    const Message drag = rig.appKit.messages.at(rig.appKit.messages.size() - 2);
    QCOMPARE(drag.selector, QByteArray("performWindowDragWithEvent:"));
    QCOMPARE(drag.receiver, static_cast<void*>(&rig.appKit.keyWindow));
    QCOMPARE(drag.argument, reinterpret_cast<std::intptr_t>(&rig.appKit.event));

    rig.appKit.hasEvent = false;  // no mouse event being handled: nothing to drag
    rig.controls->startDrag();
    QVERIFY(rig.pending.isEmpty());
  }

  void namesAreRegisteredAndCopiedOnce() {
    Rig rig;
    rig.appKit.hasKey = true;
    rig.controls->initialize();
    // Repeating the operations would expose a missing cache as extra registrations or allocations.
    // The scheduled drags are run too, which brings in the selector that only the task sends.
    for (int i = 0; i < 3; ++i) {
      rig.controls->toggleMaximize();
      (void)rig.controls->isMaximized();
      rig.controls->startDrag();
      while (!rig.pending.isEmpty()) rig.runNext();
    }
    QSet<QByteArray> distinct(rig.appKit.registered.begin(), rig.appKit.registered.end());
    // The list keeps repeats and the set does not, so equal sizes mean that no name was registered
    // twice.
    QCOMPARE(rig.appKit.registered.size(), distinct.size());
    QCOMPARE(rig.system->selectorCacheSize(), distinct.size());
    // Every selector plus the class name, each copied once.
    QCOMPARE(rig.appKit.allocations, distinct.size() + 1);
    QCOMPARE(rig.system->cStringCacheSize(), distinct.size() + 1);
    QVERIFY(distinct.contains("performWindowDragWithEvent:"));
    // The copies are NUL-terminated (the fake's blocks start out as garbage).
    QCOMPARE(QByteArray(static_cast<const char*>(rig.system->cString("NSApplication"))),
             QByteArray("NSApplication"));
  }
};

QTEST_GUILESS_MAIN(WindowControlsTest)
#include "test_window_controls.moc"
