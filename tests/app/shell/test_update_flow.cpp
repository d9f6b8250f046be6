// The update flow of the main window against a real HTTP server on
// 127.0.0.1: the update button and its busy state, the start-up check, and
// the dialogs of every outcome, answered by clicking their buttons.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QTextLayout>
#include <QGlyphRun>
#include <QFontDatabase>
#include <QRawFont>
#include <QtTest>
#include <memory>

#include "core/assets.h"
#include "app/shell/led_app.h"
#include "app/shell/theme.h"

using namespace korvane;
using namespace std::chrono_literals;

namespace {

// A small HTTP/1.1 server whose answer per path is set by the test. A held
// route sends its head and the first `sendFirst` bytes, the rest on release().
class FlowServer : public QObject {
 public:
  struct Route {
    int status = 200;
    QByteArray body;
    qsizetype sendFirst = -1;  // -1: the whole body at once
  };

  FlowServer() {
    QVERIFY(server_.listen(QHostAddress::LocalHost, 0));
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
      }
    });
  }

  QString url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
  }
  void set(const QString& path, Route route) { routes_[path.toUtf8()] = std::move(route); }
  int requests(const QString& path) const { return requests_.value(path.toUtf8()); }
  void release() {
    for (const auto& [socket, rest] : std::as_const(held_)) {
      if (!socket) continue;
      socket->write(rest);
      socket->disconnectFromHost();
    }
    held_.clear();
  }

 private:
  void onData(QTcpSocket* socket) {
    QByteArray& buffer = buffers_[socket];
    buffer += socket->readAll();
    if (!buffer.contains("\r\n\r\n")) return;
    const QByteArray path = buffer.split(' ').value(1);
    buffer.clear();
    ++requests_[path];
    const Route route = routes_.value(path, Route{404, "not here"});
    QByteArray head = "HTTP/1.1 " + QByteArray::number(route.status) + " X\r\nConnection: close\r\n";
    head += "Content-Length: " + QByteArray::number(route.body.size()) + "\r\n\r\n";
    socket->write(head);
    if (route.sendFirst >= 0) {
      socket->write(route.body.left(route.sendFirst));
      held_.append({QPointer<QTcpSocket>(socket), route.body.mid(route.sendFirst)});
      return;
    }
    socket->write(route.body);
    socket->disconnectFromHost();
  }

  QTcpServer server_;
  QHash<QByteArray, Route> routes_;
  QHash<QByteArray, int> requests_;
  QHash<QTcpSocket*, QByteArray> buffers_;
  QList<std::pair<QPointer<QTcpSocket>, QByteArray>> held_;
};

QByteArray manifest(const QString& version, const QString& downloadUrl, const QString& notes = QStringLiteral("修复若干问题")) {
  return QStringLiteral(R"({"version":"%1","notes":"%2","publishedAt":"2026-12-01","macos":{"downloadUrl":"%3"}})")
      .arg(version, notes, downloadUrl)
      .toUtf8();
}

QByteArray twoPlatformManifest(const QString& macosUrl, const QString& linuxUrl) {
  return QStringLiteral(R"({"version":"1.4.0","notes":"n","macos":{"downloadUrl":"%1"},"linux":{"downloadUrl":"%2"}})")
      .arg(macosUrl, linuxUrl)
      .toUtf8();
}

// One window on its own updater and server.
struct Flow {
  explicit Flow(std::chrono::milliseconds startupDelay = 1h, const QString& platform = QStringLiteral("macos"),
                bool channel = true)
      : updater(channel ? QUrl(server.url("/latest.json")) : QUrl()) {
    updater.currentVersion = QStringLiteral("1.3.1");
    updater.platform = platform;
    app = std::make_unique<LedApp>(WindowControls::instance(), updater, startupDelay);
    app->resize(1400, 900);
    app->show();
  }
  ~Flow() { app.reset(); }

  TitleButton* button() const { return app->findChild<TitleButton*>(QStringLiteral("updateButton")); }
  void click() const { QTest::mouseClick(button(), Qt::LeftButton); }

  // The open dialogs, bottom to top.
  QList<QDialog*> dialogs() const {
    QList<QDialog*> open;
    for (QDialog* d : app->findChildren<QDialog*>(Qt::FindDirectChildrenOnly))
      if (d->isVisible()) open << d;
    return open;
  }
  QDialog* top() const { return dialogs().isEmpty() ? nullptr : dialogs().last(); }
  QString topName() const { return top() ? top()->objectName() : QString(); }
  QDialog* named(const QString& name) const {
    for (QDialog* d : dialogs())
      if (d->objectName() == name) return d;
    return nullptr;
  }

  FlowServer server;
  Updater updater;
  std::unique_ptr<LedApp> app;
};

QString heading(QDialog* d) { return d->findChild<QLabel*>(QStringLiteral("dialogHeading"))->text(); }
QString body(QDialog* d) { return d->findChild<QLabel*>(QStringLiteral("dialogBody"))->text(); }
QPushButton* action(QDialog* d, const QString& text) {
  for (QPushButton* b : d->findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}
void answer(QDialog* d, const QString& text) {
  QPushButton* b = action(d, text);
  QVERIFY2(b, qPrintable(text));
  QTest::mouseClick(b, Qt::LeftButton);
}

// True once everything already queued has run: posted events (updater
// results, dialog answers) and timers due now. A dialog, a download or a
// message that a step would start synchronously or through such an event has
// shown up by then.
[[nodiscard]] bool settled() {
  auto posted = std::make_shared<bool>(false);
  auto timed = std::make_shared<bool>(false);
  QMetaObject::invokeMethod(qApp, [posted] { *posted = true; }, Qt::QueuedConnection);
  QTimer::singleShot(0, qApp, [timed] { *timed = true; });
  return QTest::qWaitFor([posted, timed] { return *posted && *timed; }, 5000);
}

// Records when `watched` first gets an event of `type`.
class FirstEvent : public QObject {
 public:
  FirstEvent(QObject* watched, QEvent::Type type, const QElapsedTimer& clock) : type_(type), clock_(clock) {
    watched->installEventFilter(this);
  }
  qint64 at() const { return at_; }  // ms on the clock; -1 until it came

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == type_ && at_ < 0) at_ = clock_.elapsed();
    return false;
  }

 private:
  QEvent::Type type_;
  const QElapsedTimer& clock_;
  qint64 at_ = -1;
};

QByteArray installerBytes(int size) {
  QByteArray data(size, Qt::Uninitialized);
  for (int i = 0; i < size; ++i) data[i] = char(i * 31 % 251);
  return data;
}

}  // namespace

class UpdateFlowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    applyAppTheme();
    // Downloads land in led-update-* folders of the temporary folder: keep them here.
    QVERIFY(tmp_.isValid());
    qputenv("TMPDIR", QFile::encodeName(tmp_.path()));
    toolsPath_ = qgetenv("PATH");
  }
  void cleanup() { qputenv("PATH", toolsPath_); }

  // A build without a manifest address makes no start-up check and no request;
  // the button says so.
  void buildWithoutChannel() {
    Flow f(0ms, QStringLiteral("macos"), false);
    QVERIFY(!f.app->startupCheckPending());
    QVERIFY(settled());
    QVERIFY(f.dialogs().isEmpty());
    QCOMPARE(f.button()->toolTip(), QStringLiteral("此版本没有更新渠道"));
    f.click();
    QTRY_COMPARE(f.dialogs().size(), 1);
    QVERIFY(body(f.top()).startsWith(QStringLiteral("此版本没有更新渠道")));
    QVERIFY(!f.app->updateBusy());
    QCOMPARE(f.server.requests(QStringLiteral("/latest.json")), 0);
  }

  // Enter answers a dialog that only informs; it never starts a download.
  void enterClosesOnlyInformingDialogs() {
    Flow f;
    QDialog* message = f.app->showMessage(QStringLiteral("更新失败"), QStringLiteral("检查更新失败：超时"));
    QVERIFY(QTest::qWaitForWindowExposed(message));
    QPointer<QDialog> gone(message);
    QTest::keyClick(message, Qt::Key_Return);
    QTRY_VERIFY(!gone || !gone->isVisible());

    UpdateInfo info{QStringLiteral("1.4.0"), f.server.url("/setup.dmg"), QStringLiteral("修复")};
    QDialog* offer = f.app->showUpdateDialog(info);
    QVERIFY(QTest::qWaitForWindowExposed(offer));
    QSignalSpy answered(offer, &QDialog::finished);
    QTest::keyClick(offer, Qt::Key_Return);
    QVERIFY(settled());
    QVERIFY(offer->isVisible());
    QCOMPARE(answered.count(), 0);
    QVERIFY(!f.app->updateBusy());
    QCOMPARE(f.server.requests(QStringLiteral("/setup.dmg")), 0);
  }

  // On Linux the manifest's "linux" entry is downloaded and the last step
  // says where it is and opens its folder; without an entry for this
  // platform the notes come without a download.
  void linuxPackageOpensItsFolder() {
    Flow f(1h, QStringLiteral("linux"));
    QUrl opened;
    f.app->openFolder = [&](const QUrl& url) {
      opened = url;
      return true;
    };
    const QByteArray package = installerBytes(300);
    f.server.set(QStringLiteral("/latest.json"),
                 {200, twoPlatformManifest(f.server.url("/setup.dmg"), f.server.url("/Korvane-1.4.0.AppImage"))});
    f.server.set(QStringLiteral("/Korvane-1.4.0.AppImage"), {200, package});
    f.click();
    QTRY_COMPARE(f.dialogs().size(), 1);
    answer(f.top(), QStringLiteral("下载并更新"));
    QTRY_COMPARE(f.topName(), QStringLiteral("downloadedDialog"));
    QCOMPARE(f.dialogs().size(), 1);
    QDialog* ready = f.top();
    QCOMPARE(f.server.requests(QStringLiteral("/setup.dmg")), 0);
    const QString path = body(ready).section(QLatin1Char('\n'), 1);
    QVERIFY2(path.endsWith(QStringLiteral("Korvane-Setup-1.4.0.AppImage")), qPrintable(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), package);
    answer(ready, QStringLiteral("打开所在文件夹"));
    QTRY_COMPARE(opened, QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
    QTRY_VERIFY(f.dialogs().isEmpty());

    f.server.set(QStringLiteral("/latest.json"), {200, manifest(QStringLiteral("1.5.0"), f.server.url("/setup.dmg"))});
    f.click();
    QTRY_COMPARE(f.dialogs().size(), 1);
    QVERIFY(!action(f.top(), QStringLiteral("下载并更新")));
    QVERIFY(action(f.top(), QStringLiteral("知道了")));
    QVERIFY(body(f.top()).contains(QStringLiteral("暂无可下载的安装包")));
  }

  // Long release notes scroll inside a dialog that stays within the screen.
  void longNotesScrollInsideTheScreen() {
    Flow f;
    QStringList lines;
    for (int i = 1; i <= 60; ++i) lines << QStringLiteral("第 %1 行：修复若干问题").arg(i);
    UpdateInfo info{QStringLiteral("1.4.0"), f.server.url("/setup.dmg"), lines.join(QLatin1Char('\n'))};
    QDialog* offer = f.app->showUpdateDialog(info);
    QVERIFY(QTest::qWaitForWindowExposed(offer));
    const QRect screen = offer->screen()->availableGeometry();
    QVERIFY2(offer->height() <= screen.height(), qPrintable(QString::number(offer->height())));
    auto* area = offer->findChild<QScrollArea*>(QStringLiteral("dialogNotesArea"));
    QVERIFY(area);
    QVERIFY(area->verticalScrollBar()->maximum() > 0);
    QCOMPARE(offer->findChild<QLabel*>(QStringLiteral("dialogNotes"))->text(), info.notes);
    QPushButton* download = action(offer, QStringLiteral("下载并更新"));
    QVERIFY(offer->rect().contains(QRect(download->mapTo(offer, QPoint(0, 0)), download->size())));
  }

  // Characters the bundled font lacks (its subset has no 龘) are drawn by a
  // system font that has them, not as boxes.
  void outsideTextFallsBackToSystemFonts() {
    const QString rare = QStringLiteral("龘");
    QString system;
    for (const QString& family : QFontDatabase::families()) {
      if (family == QLatin1String(kAppFontFamily)) continue;
      if (QRawFont::fromFont(QFont(family)).supportsCharacter(rare.at(0))) {
        system = family;
        break;
      }
    }
    if (system.isEmpty()) QSKIP("no system font on this machine has the character");
    QVERIFY(!QRawFont::fromFont(QFont(QString::fromLatin1(kAppFontFamily))).supportsCharacter(rare.at(0)));

    Flow f;
    UpdateInfo info{QStringLiteral("1.4.0"), f.server.url("/setup.dmg"), QStringLiteral("新增 ") + rare};
    QDialog* offer = f.app->showUpdateDialog(info);
    auto* notes = offer->findChild<QLabel*>(QStringLiteral("dialogNotes"));
    QVERIFY(notes);
    QTextLayout layout(notes->text(), notes->font());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    int glyphs = 0;
    for (const QGlyphRun& run : layout.glyphRuns()) {
      for (quint32 index : run.glyphIndexes()) {
        QVERIFY2(index != 0, qPrintable(run.rawFont().familyName()));
        ++glyphs;
      }
    }
    QCOMPARE(glyphs, 4);  // 新 增 space 龘
  }

  void idleButton() {
    Flow f;
    QVERIFY(f.button());
    QCOMPARE(f.app->updateButton(), f.button());
    QCOMPARE(f.button()->glyph(), TitleIcon::Update);
    QCOMPARE(f.button()->toolTip(), QStringLiteral("检查更新"));
    QVERIFY(!f.app->updateBusy());
  }

  // A second click while a check runs starts nothing; the button shows the
  // busy state until the check ends.
  void busyBlocksSecondClick() {
    Flow f;
    const QByteArray m = manifest(QStringLiteral("1.3.1"), {});
    f.server.set(QStringLiteral("/latest.json"), {200, m, 10});
    f.click();
    QVERIFY(f.app->updateBusy());
    QCOMPARE(f.button()->glyph(), TitleIcon::Updating);
    QCOMPARE(f.button()->toolTip(), QStringLiteral("正在检查更新（0%）"));
    QTRY_COMPARE(f.server.requests(QStringLiteral("/latest.json")), 1);
    QSignalSpy events(&f.updater, &Updater::results);
    f.click();
    f.click();
    QVERIFY(settled());
    QCOMPARE(f.server.requests(QStringLiteral("/latest.json")), 1);
    QCOMPARE(events.count(), 0);
    QVERIFY(f.app->updateBusy());  // still the first check's
    QCOMPARE(f.button()->toolTip(), QStringLiteral("正在检查更新（0%）"));
    QVERIFY(f.dialogs().isEmpty());

    f.server.release();
    QTRY_VERIFY(!f.app->updateBusy());
    QCOMPARE(f.button()->glyph(), TitleIcon::Update);
    QCOMPARE(f.button()->toolTip(), QStringLiteral("检查更新"));
    QTRY_COMPARE(f.dialogs().size(), 1);  // the one "已是最新版本"
    QCOMPARE(heading(f.top()), QStringLiteral("已是最新版本"));
    QTRY_COMPARE(events.count(), 1);
    QVERIFY(settled());
    QCOMPARE(events.count(), 1);  // one check ran
    QCOMPARE(f.dialogs().size(), 1);
    QCOMPARE(f.server.requests(QStringLiteral("/latest.json")), 1);
  }

  // The first silent check comes 2 s after the window opens, not before:
  // the button turns busy (its tooltip changes) when the check starts.
  void startupCheckWaitsTwoSeconds() {
    QElapsedTimer clock;
    clock.start();
    Flow f(LedApp::kStartupCheckDelay);
    f.server.set(QStringLiteral("/latest.json"), {200, manifest(QStringLiteral("1.3.1"), {})});
    FirstEvent started(f.button(), QEvent::ToolTipChange, clock);
    QVERIFY(f.app->startupCheckPending());
    QTRY_COMPARE_WITH_TIMEOUT(f.server.requests(QStringLiteral("/latest.json")), 1, 15000);
    QVERIFY(started.at() >= 0);
    QVERIFY2(started.at() >= 2000, qPrintable(QString::number(started.at())));
    QVERIFY(!f.app->startupCheckPending());
    QTRY_VERIFY(!f.app->updateBusy());
  }

  // What the user sees after a start-up (silent) or a manual check.
  void checkOutcomes_data() {
    QTest::addColumn<bool>("silent");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("notes");
    QTest::addColumn<QString>("dialogName");  // empty: none
    QTest::addColumn<QString>("heading");
    QTest::addColumn<QString>("bodyStart");

    const QString none, current = QStringLiteral("当前版本：v1.3.1");
    QTest::newRow("start-up, newer") << true << 200 << "1.4.0" << "修复若干问题" << "updateDialog"
                                     << "发现新版本 v1.4.0" << current;
    QTest::newRow("start-up, equal") << true << 200 << "1.3.1" << "" << none << none << none;
    QTest::newRow("start-up, hotfix of the same") << true << 200 << "1.3.1-hotfix" << "" << none << none << none;
    QTest::newRow("start-up, fails") << true << 404 << "" << "" << "messageDialog" << "更新失败"
                                     << "检查更新失败：升级接口返回 404";
    QTest::newRow("manual, newer") << false << 200 << "1.3.2" << "修复若干问题" << "updateDialog"
                                   << "发现新版本 v1.3.2" << current;
    QTest::newRow("manual, newer, no notes") << false << 200 << "2.0.0" << "" << "updateDialog"
                                             << "发现新版本 v2.0.0" << current;
    QTest::newRow("manual, equal") << false << 200 << "1.3.1" << "" << "messageDialog" << "已是最新版本"
                                   << "当前 v1.3.1 已是最新，无需更新。";
    QTest::newRow("manual, older") << false << 200 << "1.2.9" << "" << "messageDialog" << "已是最新版本"
                                   << "当前 v1.3.1 已是最新，无需更新。";
    QTest::newRow("manual, fails") << false << 500 << "" << "" << "messageDialog" << "更新失败"
                                   << "检查更新失败：升级接口返回 500";
  }
  void checkOutcomes() {
    QFETCH(bool, silent);
    QFETCH(int, status);
    QFETCH(QString, version);
    QFETCH(QString, notes);
    QFETCH(QString, dialogName);
    QFETCH(QString, heading);
    QFETCH(QString, bodyStart);

    Flow f(silent ? 50ms : 1h);
    f.server.set(QStringLiteral("/latest.json"),
                 {status, status == 200 ? manifest(version, f.server.url("/setup.dmg"), notes) : "oops"});
    QSignalSpy events(&f.updater, &Updater::results);
    if (!silent) f.click();
    QTRY_COMPARE_WITH_TIMEOUT(events.size(), 1, 5000);
    QVERIFY(settled());  // anything the event leads to
    QCOMPARE(events.size(), 1);
    QVERIFY(!f.app->updateBusy());

    if (dialogName.isEmpty()) {
      QVERIFY(f.dialogs().isEmpty());
      return;
    }
    QCOMPARE(f.dialogs().size(), 1);
    QDialog* d = f.top();
    QCOMPARE(d->objectName(), dialogName);
    QVERIFY(d->isModal());
    QCOMPARE(::heading(d), heading);
    QVERIFY2(body(d).startsWith(bodyStart), qPrintable(body(d)));
    auto* notesLabel = d->findChild<QLabel*>(QStringLiteral("dialogNotes"));
    if (dialogName == QLatin1String("updateDialog")) {
      QCOMPARE(notesLabel != nullptr, !notes.isEmpty());
      if (notesLabel) QCOMPARE(notesLabel->text(), notes);
      QVERIFY(action(d, QStringLiteral("下载并更新")));
      answer(d, QStringLiteral("暂不更新"));
      QVERIFY(settled());
      QVERIFY(!f.app->updateBusy());  // not now: no download
      QCOMPARE(f.server.requests(QStringLiteral("/setup.dmg")), 0);
    } else {
      answer(d, QStringLiteral("知道了"));
    }
    QTRY_VERIFY(f.dialogs().isEmpty());
  }

  // Newer version → download with its progress in the tooltip → "安装包已就绪".
  void downloadToInstallDialog() {
    Flow f;
    const QByteArray installer = installerBytes(1000);
    f.server.set(QStringLiteral("/latest.json"), {200, manifest(QStringLiteral("1.4.0"), f.server.url("/setup.dmg"))});
    f.server.set(QStringLiteral("/setup.dmg"), {200, installer, 387});
    f.click();
    QTRY_COMPARE(f.dialogs().size(), 1);
    answer(f.top(), QStringLiteral("下载并更新"));
    QVERIFY(f.app->updateBusy());
    QCOMPARE(f.button()->glyph(), TitleIcon::Updating);

    // 387 of 1000 bytes: the rounded percentage, not a truncated one.
    QTRY_COMPARE(f.button()->toolTip(), QStringLiteral("正在检查更新（39%）"));
    QCOMPARE(f.app->downloadProgress(), 0.387);
    QCOMPARE(f.dialogs().size(), 1);  // the download's own, not modal
    QDialog* progress = f.top();
    QCOMPARE(progress->objectName(), QStringLiteral("downloadDialog"));
    QVERIFY(!progress->isModal());
    QCOMPARE(body(progress), QStringLiteral("已下载 39%"));
    f.click();  // a click during the download does nothing
    QVERIFY(settled());
    QCOMPARE(f.server.requests(QStringLiteral("/latest.json")), 1);
    QCOMPARE(f.button()->toolTip(), QStringLiteral("正在检查更新（39%）"));
    QCOMPARE(f.dialogs(), QList<QDialog*>({progress}));

    f.server.release();
    QTRY_COMPARE(f.topName(), QStringLiteral("installDialog"));
    QCOMPARE(f.dialogs().size(), 1);
    QVERIFY(!f.app->updateBusy());
    QDialog* ready = f.top();
    QCOMPARE(heading(ready), QStringLiteral("安装包已就绪"));
    QCOMPARE(body(ready),
             QStringLiteral("安装包已下载完成，即将打开磁盘映像。\n\n请将应用图标拖入「应用程序」文件夹完成更新。"));
    QVERIFY(action(ready, QStringLiteral("稍后再说")));

    // Later: nothing is opened, the file stays.
    const QStringList folders = QDir(tmp_.path()).entryList({QStringLiteral("led-update-*")}, QDir::Dirs);
    answer(ready, QStringLiteral("稍后再说"));
    QTRY_VERIFY(f.dialogs().isEmpty());
    bool found = false;
    for (const QString& folder : folders) {
      QFile file(tmp_.filePath(folder + QStringLiteral("/Korvane-Setup-1.4.0.dmg")));
      if (file.open(QIODevice::ReadOnly) && file.readAll() == installer) found = true;
    }
    QVERIFY(found);

    // A later check shows the last download's percentage until it ends.
    f.server.set(QStringLiteral("/latest.json"), {200, manifest(QStringLiteral("1.3.1"), {}), 5});
    f.click();
    QCOMPARE(f.button()->toolTip(), QStringLiteral("正在检查更新（100%）"));
    QTRY_COMPARE(f.server.requests(QStringLiteral("/latest.json")), 2);
    f.server.release();
    QTRY_VERIFY(!f.app->updateBusy());
  }

  // A failed download: "下载失败", and on top of it the updater's "更新失败".
  void failedDownloadStacksMessages() {
    Flow f;
    f.server.set(QStringLiteral("/latest.json"), {200, manifest(QStringLiteral("1.4.0"), f.server.url("/gone.dmg"))});
    f.click();
    QTRY_COMPARE(f.dialogs().size(), 1);
    answer(f.top(), QStringLiteral("下载并更新"));
    QTRY_COMPARE(f.dialogs().size(), 2);
    QVERIFY(!f.updater.busy());  // the download is over and has reported
    QVERIFY(settled());
    QCOMPARE(f.dialogs().size(), 2);
    QVERIFY(!f.app->updateBusy());
    QCOMPARE(f.button()->toolTip(), QStringLiteral("检查更新"));

    QDialog* below = f.dialogs().at(0);
    QDialog* above = f.dialogs().at(1);
    QCOMPARE(heading(below), QStringLiteral("下载失败"));
    QCOMPARE(body(below), QStringLiteral("安装包下载失败，请稍后重试或前往官网手动下载。"));
    QCOMPARE(heading(above), QStringLiteral("更新失败"));
    QVERIFY2(body(above).startsWith(QStringLiteral("下载安装包失败：下载失败：HTTP 404")), qPrintable(body(above)));

    answer(above, QStringLiteral("知道了"));
    QTRY_COMPARE(f.dialogs().size(), 1);
    QCOMPARE(f.top(), below);
    answer(below, QStringLiteral("知道了"));
    QTRY_VERIFY(f.dialogs().isEmpty());
  }

  // Two update dialogs (a manual check, then the start-up check): taking the
  // offer in both runs one download and reports no failure.
  void secondOfferDuringDownload() {
    Flow f;
    f.server.set(QStringLiteral("/latest.json"), {200, manifest(QStringLiteral("1.4.0"), f.server.url("/setup.dmg"))});
    f.server.set(QStringLiteral("/setup.dmg"), {200, installerBytes(500), 100});
    f.click();
    QTRY_COMPARE(f.dialogs().size(), 1);
    f.app->checkUpdate(true);
    QTRY_COMPARE(f.dialogs().size(), 2);
    answer(f.top(), QStringLiteral("下载并更新"));
    QTRY_COMPARE(f.topName(), QStringLiteral("downloadDialog"));
    QTRY_COMPARE(f.server.requests(QStringLiteral("/setup.dmg")), 1);
    // The request arriving is not the first 100 bytes arriving: wait for them.
    QTRY_COMPARE(f.button()->toolTip(), QStringLiteral("正在检查更新（20%）"));
    answer(f.named(QStringLiteral("updateDialog")), QStringLiteral("下载并更新"));
    QVERIFY(settled());
    QCOMPARE(f.dialogs().size(), 1);
    QCOMPARE(f.topName(), QStringLiteral("downloadDialog"));
    QVERIFY(f.app->updateBusy());
    QCOMPARE(f.button()->toolTip(), QStringLiteral("正在检查更新（20%）"));
    f.server.release();
    QTRY_COMPARE(f.topName(), QStringLiteral("installDialog"));
    QCOMPARE(f.dialogs().size(), 1);
    QCOMPARE(heading(f.top()), QStringLiteral("安装包已就绪"));
    QCOMPARE(f.server.requests(QStringLiteral("/setup.dmg")), 1);
  }

  // The answer to "安装包已就绪": only "打开磁盘映像" runs the installer.
  void confirmInstall_data() {
    QTest::addColumn<QString>("how");       // the button pressed, or "Escape"
    QTest::addColumn<bool>("tools");        // fake hdiutil and open on PATH
    QTest::addColumn<QString>("heading");   // of the message that follows; empty: none
    QTest::addColumn<QString>("bodyStart");
    QTest::newRow("open, installed") << "打开磁盘映像" << true << "正在安装"
                                     << "磁盘映像已打开，请将应用拖入「应用程序」文件夹完成更新。";
    QTest::newRow("open, no hdiutil") << "打开磁盘映像" << false << "更新失败" << "启动安装程序失败：";
    QTest::newRow("later") << "稍后再说" << true << "" << "";
    QTest::newRow("closed with Escape") << "Escape" << true << "" << "";
  }
  void confirmInstall() {
    QFETCH(QString, how);
    QFETCH(bool, tools);
    QFETCH(QString, heading);
    QFETCH(QString, bodyStart);

    QTemporaryDir bin;
    const QString log = bin.filePath(QStringLiteral("ran"));
    if (tools) {
      for (const char* name : {"hdiutil", "open"}) {
        QFile script(bin.filePath(QString::fromLatin1(name)));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\necho \"%1 $*\" >> '%2'\n[ \"$1\" = info ] && exit 1\nexit 0\n")
                         .arg(QLatin1String(name), log)
                         .toUtf8());
        script.close();
        script.setPermissions(script.permissions() | QFile::ExeOwner);
      }
      qputenv("PATH", QFile::encodeName(bin.path()) + ":/usr/bin:/bin");
    } else {
      qputenv("PATH", QFile::encodeName(bin.path()));
    }

    Flow f;
    QSignalSpy events(&f.updater, &Updater::results);
    const QString path = tmp_.filePath(QStringLiteral("Korvane-Setup-9.9.9.dmg"));
    QCoro::Task<> confirming = f.app->confirmInstall(path);
    QTRY_COMPARE(f.dialogs().size(), 1);
    QDialog* ready = f.top();
    if (how == QLatin1String("Escape"))
      QTest::keyClick(ready, Qt::Key_Escape);
    else
      answer(ready, how);

    // The answer is handled, and any installer run is over, once the flow ends.
    QTRY_VERIFY_WITH_TIMEOUT(confirming.isReady(), 15000);
    if (heading.isEmpty()) {
      QTRY_VERIFY(f.dialogs().isEmpty());
      QVERIFY(settled());
      QVERIFY(f.dialogs().isEmpty());
      QCOMPARE(events.count(), 0);
      QVERIFY(!QFile::exists(log));  // nothing was attached or opened
      return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(f.dialogs().size(), 1, 5000);
    QTRY_COMPARE(::heading(f.top()), heading);
    QVERIFY2(body(f.top()).startsWith(bodyStart), qPrintable(body(f.top())));
    if (tools) {
      QFile ran(log);
      QVERIFY(ran.open(QIODevice::ReadOnly));
      QVERIFY(ran.readAll().startsWith("hdiutil attach " + QFile::encodeName(tmp_.path())));
    }
    QTRY_COMPARE(events.count(), 1);  // "started" or the failure
    QVERIFY(settled());
    QCOMPARE(events.count(), 1);
    QCOMPARE(f.dialogs().size(), 1);  // one message, no second one from the event
  }

  // "取消下载" in the download's dialog stops it: the flow says so, nothing
  // is left behind, and a later check runs.
  void cancelFromProgressDialog() {
    Flow f;
    f.server.set(QStringLiteral("/latest.json"), {200, manifest(QStringLiteral("1.4.0"), f.server.url("/setup.dmg"))});
    f.server.set(QStringLiteral("/setup.dmg"), {200, installerBytes(1000), 400});
    const auto folders = [this] { return QDir(tmp_.path()).entryList({QStringLiteral("led-update-*")}, QDir::Dirs); };
    const QStringList before = folders();
    f.click();
    QTRY_COMPARE(f.dialogs().size(), 1);
    answer(f.top(), QStringLiteral("下载并更新"));
    QTRY_COMPARE(f.topName(), QStringLiteral("downloadDialog"));
    QTRY_COMPARE(body(f.top()), QStringLiteral("已下载 40%"));
    QSignalSpy events(&f.updater, &Updater::results);
    answer(f.top(), QStringLiteral("取消下载"));

    QTRY_COMPARE(f.topName(), QStringLiteral("messageDialog"));
    QCOMPARE(heading(f.top()), QStringLiteral("已取消下载"));
    QVERIFY(!f.app->updateBusy());
    QVERIFY(!f.updater.busy());
    QCOMPARE(f.button()->toolTip(), QStringLiteral("检查更新"));
    QTRY_COMPARE(events.count(), 1);
    QCOMPARE(events.first().at(0).value<UpdateResult>().status, UpdateStatus::cancelled);
    QVERIFY(settled());
    QCOMPARE(f.dialogs().size(), 1);  // no failure message on top
    QCOMPARE(folders(), before);

    answer(f.top(), QStringLiteral("知道了"));
    QTRY_VERIFY(f.dialogs().isEmpty());
    f.server.set(QStringLiteral("/latest.json"), {200, manifest(QStringLiteral("1.3.1"), {})});
    f.click();
    QTRY_COMPARE(f.topName(), QStringLiteral("messageDialog"));
    QCOMPARE(heading(f.top()), QStringLiteral("已是最新版本"));
  }

  // The window going away mid-download leaves nothing that reaches it later.
  void windowClosedDuringDownload() {
    auto f = std::make_unique<Flow>();
    f->server.set(QStringLiteral("/latest.json"), {200, manifest(QStringLiteral("1.4.0"), f->server.url("/setup.dmg"))});
    f->server.set(QStringLiteral("/setup.dmg"), {200, installerBytes(400), 100});
    f->click();
    QTRY_COMPARE(f->dialogs().size(), 1);
    answer(f->top(), QStringLiteral("下载并更新"));
    QTRY_VERIFY(f->app->downloadProgress() > 0);
    QSignalSpy closed(&f->updater, &Updater::resultsClosed);
    f->app.reset();
    QVERIFY(f->updater.isDisposed());
    f->server.release();
    QTRY_VERIFY(!f->updater.busy());
    QVERIFY(closed.count() == 1 || closed.wait(5000));
    QVERIFY(settled());
    for (QWidget* w : QApplication::topLevelWidgets()) QVERIFY(!qobject_cast<QDialog*>(w) || !w->isVisible());
  }

 private:
  QTemporaryDir tmp_;
  QByteArray toolsPath_;
};

QTEST_MAIN(UpdateFlowTest)
#include "test_update_flow.moc"
