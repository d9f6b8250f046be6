/*
 * Drives an Updater through checking, downloading and installing, against a local HTTP server
 * whose reply is chosen per path and against small shell scripts put first on PATH. A test usually
 * sets routes on TestServer, loads a manifest with checkedManifest(), then runs one operation and
 * looks at three things: the value the coroutine returns, the UpdateResult event caught by a
 * QSignalSpy, and what is left on disk. Events are queued, so a test that expects no further event
 * first calls deliveredSoFar() and then reads the spy's count. init() builds the server before the
 * updater, because the updater needs the port; cleanup() drains the queue, takes both down and
 * removes the download folders that appeared in between.
 */
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <fcntl.h>
#include <unistd.h>

#include "core/services/updater.h"

using namespace korvane;
using namespace std::chrono_literals;

// Lets UpdateStatus travel in a QVariant, as the "status" data column of check() needs. The macro
// has to stand outside any namespace, hence the qualified name.
Q_DECLARE_METATYPE(korvane::UpdateStatus)

namespace {

// A small HTTP/1.1 server on 127.0.0.1 whose answer per path is set by the test.
class TestServer : public QObject {
 public:
  enum class Mode {
    normal,        // status, Content-Length, body, close
    noLength,      // no Content-Length; the body ends when the connection closes
    silent,        // accepts, reads the request and never answers
    closeMidBody,  // announces more than it sends, then closes
    stallMidBody,  // announces more than it sends, then goes quiet
    held,          // sends the first half of the body, the rest on release()
    drip,          // announces the body, then sends it one byte at a time, slowly
    endless,       // no Content-Length, and the body never ends
    badGzip,       // says the body is gzip-compressed; it is not
  };
  // Tests fill this by position, as in {302, "", Mode::normal, "/loop"}, so reordering the fields
  // would silently change what those routes mean. A route given only a status and a body is sent
  // in full with its length.
  struct Route {
    int status = 200;
    QByteArray body;
    Mode mode = Mode::normal;
    QByteArray location;  // for redirects
  };

  // Port 0 lets the system pick a free one, so parallel runs do not collide. One newConnection
  // signal may stand for several waiting connections, hence the loop until none is left. Each
  // socket is moved from server_ to this object, which then decides how long it lives.
  TestServer() {
    QVERIFY(server_.listen(QHostAddress::LocalHost, 0));
    connect(&server_, &QTcpServer::newConnection, this, [this]() {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { onData(socket); });
      }
    });
  }

  // The port reads 0 once stop() has closed the server, so an address must be built before that.
  // init() does so for the manifest, and the "nobody listening" row then gets a refused connection
  // on a port that was real. An empty path gives just the scheme, host and port, which tests use
  // to replace "@".
  QString url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
  }
  // The key is compared byte for byte with the target in the request line. The route is looked up
  // when a request arrives, so a later set() changes the next reply and leaves one already under
  // way alone; request counts are kept.
  void set(const QString& path, Route route) { routes_[path.toUtf8()] = std::move(route); }
  void stop() { server_.close(); }
  // The text stops before the blank line that ends the head, so its last header has no line break
  // after it. Searches should therefore anchor on the break in front of a header, as check() does.
  QByteArray lastRequest() const { return lastRequest_; }
  // Counts a request as soon as its head is complete, before the mode is looked at, so a silent
  // route is counted too. cancelStopsDownload() relies on that to know the request has arrived.
  int requests(const QString& path) const { return requests_.value(path.toUtf8()); }
  // Every held answer has handed its first half to the network.
  bool heldHalvesSent() const {
    // bytesToWrite() is what Qt has not yet passed to the system. With no held request the answer
    // is false, so a test waiting on this cannot go on before the request has even come in.
    for (const auto& socket : held_)
      if (socket && socket->bytesToWrite() > 0) return false;
    return !held_.isEmpty();
  }
  // The rest of the body is one shared value, so all sockets held at the same time must be serving
  // the same route. disconnectFromHost() closes only after the queued bytes are written, and
  // clearing the list makes a second call do nothing.
  void release() {
    for (const auto& socket : held_) {
      if (!socket) continue;
      socket->write(heldRest_);
      socket->disconnectFromHost();
    }
    held_.clear();
  }

 private:
  // A request head may arrive in pieces, so bytes gather per socket until the blank line is seen.
  // The path is the second word of the request line: "GET /a HTTP/1.1" gives "/a". Clearing the
  // buffer also means a new socket that gets the same address in memory starts with an empty one.
  void onData(QTcpSocket* socket) {
    QByteArray& buffer = buffers_[socket];
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) return;
    lastRequest_ = buffer.left(end);
    const QByteArray path = buffer.split(' ').value(1);
    buffer.clear();
    ++requests_[path];
    // A path without a route answers 404, which the "http 404" download row uses. The route is
    // copied, so the modes that go on sending later do not depend on the table staying unchanged.
    const Route route = routes_.value(path, Route{404, "not here", Mode::normal, {}});

    if (route.mode == Mode::silent) return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(route.status) + " Whatever\r\n";
    head += "Content-Type: application/octet-stream\r\nConnection: close\r\n";
    if (!route.location.isEmpty()) head += "Location: " + route.location + "\r\n";
    if (route.mode == Mode::badGzip) head += "Content-Encoding: gzip\r\n";
    // The two partial modes announce ten times the real size: the 19 bytes of {"version":"1.4.0"}
    // go out as Content-Length 190. The client is then still waiting for 171 bytes when the server
    // closes or goes quiet. An empty body would announce 0 and count as complete, so these modes
    // need a body.
    const bool partial = route.mode == Mode::closeMidBody || route.mode == Mode::stallMidBody;
    if (route.mode != Mode::noLength && route.mode != Mode::endless)
      head += "Content-Length: " + QByteArray::number(route.body.size() * (partial ? 10 : 1)) + "\r\n";
    socket->write(head + "\r\n");

    // 20'000 bytes split into 10'000 now and 10'000 on release(). With an odd size the later part
    // is one byte longer.
    if (route.mode == Mode::held) {
      const qsizetype half = route.body.size() / 2;
      socket->write(route.body.left(half));
      heldRest_ = route.body.mid(half);
      held_ << socket;
      return;
    }
    // One byte each 10 ms gives about 100 bytes a second, so the gaps stay far below any silence
    // limit while the whole takes very long. The timer belongs to the socket and so stops when the
    // socket is deleted.
    if (route.mode == Mode::drip) {
      auto* timer = new QTimer(socket);
      connect(timer, &QTimer::timeout, socket, [socket, body = route.body, sent = qsizetype(0)]() mutable {
        if (sent < body.size()) socket->write(body.mid(sent++, 1));
      });
      timer->start(10);
      return;
    }
    // A new block is queued only while less than one block is waiting, so at most just under 128
    // KB sit in memory however slowly the client reads. Each bytesWritten signal asks for more,
    // and the state check ends the chain once the connection is closing.
    if (route.mode == Mode::endless) {
      const QByteArray block(64 * 1024, 'z');
      const auto more = [socket, block]() {
        if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < block.size())
          socket->write(block);
      };
      connect(socket, &QTcpSocket::bytesWritten, socket, more);
      more();
      return;
    }
    // For noLength the close is the only sign that the body is over. For closeMidBody the same
    // close cuts the body short of the announced size, and stallMidBody leaves the connection open
    // instead.
    socket->write(route.body);
    if (route.mode != Mode::stallMidBody) socket->disconnectFromHost();
  }

  QTcpServer server_;
  QHash<QByteArray, Route> routes_;
  QHash<QTcpSocket*, QByteArray> buffers_;
  QList<QPointer<QTcpSocket>> held_;
  QByteArray heldRest_;
  QByteArray lastRequest_;
  QHash<QByteArray, int> requests_;
};

// Latin words left in a message once addresses are taken out; the names of
// protocols and units may stay.
QStringList englishWords(const QString& message) {
  // An address goes together with any text glued to it, since the pattern takes everything up to
  // the next space. Runs of one or two letters such as MB or KB pass without being listed; the
  // listed words match by exact case. "HTTP 404" therefore gives an empty list, and "request
  // timeout" gives both words.
  QString text = message;
  text.remove(QRegularExpression(QStringLiteral("\\S+://\\S*")));
  QStringList words;
  auto it = QRegularExpression(QStringLiteral("[A-Za-z]{3,}")).globalMatch(text);
  while (it.hasNext()) {
    const QString word = it.next().captured();
    if (!QStringList{"HTTP", "https", "JSON", "UTF", "SSL"}.contains(word)) words << word;
  }
  return words;
}

// Collects what the process writes to standard error while it lives.
class StderrCapture {
 public:
  // Works on the file descriptor, so it catches output from anything that writes to descriptor 2,
  // not just from one stream object. The flush comes first so that text buffered earlier still
  // goes to the real stream. dir_ must stay declared before file_, because file_ is built from it.
  StderrCapture() : file_(dir_.filePath(QStringLiteral("stderr"))) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(QFile::encodeName(file_).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  // Puts the stream back even when a failed QVERIFY leaves the test early; after text() it finds
  // nothing more to do.
  ~StderrCapture() { restore(); }
  // Ends the capture before reading, as the flush inside restore() is what brings the last
  // buffered text into the file. Anything written afterwards goes to the real standard error.
  QString text() {
    restore();
    QFile f(file_);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
  }

 private:
  // saved_ doubles as the mark that capturing is still on, so a second call returns at once
  // instead of closing a descriptor twice. Flushing after dup2() would send captured text to the
  // wrong place.
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  QTemporaryDir dir_;
  QString file_;
  int saved_ = -1;
};

// Both values go in with one arg() call, so a "%2" inside the version would not be taken for the
// second placeholder. Nothing is escaped for JSON: a quote or backslash in either value would
// break the document. Only the macos entry is written, which matches the platform set in init().
QByteArray manifest(const QString& version, const QString& downloadUrl) {
  return QStringLiteral(R"({"version":"%1","notes":"说明","publishedAt":"2026-01-01","macos":{"downloadUrl":"%2"}})")
      .arg(version, downloadUrl)
      .toUtf8();
}

// The three addresses differ, so reading the wrong platform's entry shows up in the result.
QJsonObject allPlatformsManifest() {
  return QJsonDocument::fromJson(R"({"version":"1.4.0","macos":{"downloadUrl":"https://x/m.dmg"},)"
                                 R"("linux":{"downloadUrl":"https://x/l.AppImage"},"windows":{"downloadUrl":"https://x/w.exe"}})")
      .object();
}

// Has no macos entry, so a check that reads it must run with the platform already set to linux, or
// the download address comes out empty.
QByteArray linuxManifest(const QString& url) {
  return QStringLiteral(R"({"version":"1.4.0","linux":{"downloadUrl":"%1"}})").arg(url).toUtf8();
}

// The bytes run 0, 31, 62, … 248, 28 and repeat only after 251 steps. As 251 shares no factor with
// usual buffer sizes, a block that is lost, doubled or written at the wrong place shows up when
// the file is compared.
QByteArray installerBytes(int size) {
  QByteArray data(size, Qt::Uninitialized);
  for (int i = 0; i < size; ++i) data[i] = char(i * 31 % 251);
  return data;
}

// True once every result `updater` queued so far has been delivered: results
// are posted to it in order, and this marker is posted after them.
[[nodiscard]] bool deliveredSoFar(Updater* updater) {
  // The flag is shared with the queued call, because after a time-out this function returns while
  // the call may still be waiting; a local variable would be gone by then. The result has to be
  // checked, since false means the marker did not arrive within 5 seconds and a count read now
  // proves nothing.
  auto reached = std::make_shared<bool>(false);
  QMetaObject::invokeMethod(updater, [reached] { *reached = true; }, Qt::QueuedConnection);
  return QTest::qWaitFor([reached] { return *reached; }, 5000);
}

// Takes the event out of the spy, so a later spy.count() of 0 means there was no second one. If
// none comes in 5 seconds, the made-up error carries "<no event>", which makes the caller's
// comparison of status or message fail with a readable text.
UpdateResult onlyEvent(QSignalSpy& spy) {
  if (spy.isEmpty() && !spy.wait(5000)) return {UpdateStatus::error, std::nullopt, QStringLiteral("<no event>")};
  return spy.takeFirst().at(0).value<UpdateResult>();
}

// Manifests of every kind with what check() makes of them. Kept out of the
// test class: moc trips over the raw strings.
void addManifestRows() {
  // The values in the two helpers below are streamed in this column order; a new column has to be
  // added to both.
  QTest::addColumn<QByteArray>("body");
  QTest::addColumn<UpdateStatus>("status");
  QTest::addColumn<QString>("version");
  QTest::addColumn<QString>("downloadUrl");
  QTest::addColumn<QString>("notes");
  QTest::addColumn<QString>("errorPart");

  const auto ok = [](const char* name, const char* json, UpdateStatus status, const char* version,
                     const char* url, const char* notes) {
    QTest::newRow(name) << QByteArray(json) << status << QString::fromUtf8(version) << QString::fromUtf8(url)
                        << QString::fromUtf8(notes) << QString();
  };
  // The version, address and notes columns stay empty because check() compares them only for rows
  // that succeed. errorPart is a piece the message must contain, usually the name of the offending
  // field.
  const auto bad = [](const char* name, const QByteArray& body, const char* errorPart) {
    QTest::newRow(name) << body << UpdateStatus::error << QString() << QString() << QString()
                        << QString::fromUtf8(errorPart);
  };
  using S = UpdateStatus;
  // The expected states follow from init(), which sets the running version to 1.3.1 on macos:
  // 1.3.2 is an update, while 1.3.1 and 1.3.0 are not.
  ok("newer", R"({"version":"1.3.2","notes":"修复","macos":{"downloadUrl":"https://x/a.dmg"}})", S::update, "1.3.2",
     "https://x/a.dmg", "修复");
  ok("equal", R"({"version":"1.3.1"})", S::latest, "1.3.1", "", "");
  ok("older", R"({"version":"1.3.0"})", S::latest, "1.3.0", "", "");
  // The suffix does not count in the comparison, so this equals 1.3.1, yet the reported version
  // keeps its full text.
  ok("hotfix suffix", R"({"version":"1.3.1-hotfix"})", S::latest, "1.3.1-hotfix", "", "");
  // A version that is not there reads as empty, which compares as 0.0.0 and so lies below 1.3.1.
  // The other fields are still taken over.
  ok("missing version", R"({"notes":"n","macos":{"downloadUrl":"https://x/b.dmg"}})", S::latest, "",
     "https://x/b.dmg", "n");
  // The update is announced although there is nothing to download for this platform; only a later
  // download() complains about the empty address.
  ok("missing macos", R"({"version":"2.0.0","windows":{"downloadUrl":"https://x/w.exe"}})", S::update, "2.0.0", "",
     "");
  ok("nulls count as absent",
     R"({"version":"1.4.0","notes":null,"publishedAt":null,"macos":{"downloadUrl":null},"windows":null})", S::update,
     "1.4.0", "", "");
  ok("macos null", R"({"version":"1.4.0","macos":null})", S::update, "1.4.0", "", "");
  ok("unknown keys ignored", R"({"version":"1.4.0","size":5,"freebsd":[1,2],"macos":{"downloadUrl":"https://x/c","sha":1}})",
     S::update, "1.4.0", "https://x/c", "");

  bad("publishedAt number", R"({"version":"1.4.0","publishedAt":5})", "publishedAt");
  // A field that is absent or null is accepted, but one of the wrong type makes the whole manifest
  // an error. That holds for the entries of other platforms too, as the windows and linux rows
  // show while the updater runs as macos.
  bad("version number", R"({"version":1.4})", "version");
  bad("notes boolean", R"({"version":"1.4.0","notes":true})", "notes");
  bad("macos string", R"({"version":"1.4.0","macos":"https://x"})", "macos");
  bad("macos url number", R"({"version":"1.4.0","macos":{"downloadUrl":7}})", "downloadUrl");
  bad("windows array", R"({"version":"1.4.0","windows":[]})", "windows");
  bad("linux string", R"({"version":"1.4.0","linux":"https://x/l"})", "linux");
  bad("windows url object", R"({"version":"1.4.0","windows":{"downloadUrl":{}}})", "downloadUrl");
  bad("malformed JSON", R"({"version":"1.4.0",)", "JSON");
  bad("top level array", R"([{"version":"1.4.0"}])", "对象");
  bad("empty body", "", "JSON");
  // The bytes 0xff and 0xfe cannot occur in UTF-8. The next row ends after two bytes of a
  // three-byte character and is unfinished JSON as well, so it also settles which of the two
  // complaints is given: the encoding.
  bad("malformed UTF-8", QByteArray("{\"version\":\"1.4.0\",\"notes\":\"\xff\xfe\"}"), "UTF-8");
  bad("truncated UTF-8", QByteArray("{\"version\":\"1.4.0\",\"notes\":\"\xe4\xb8"), "UTF-8");
}

}  // namespace

// Qt Test calls init() and cleanup() around each data row, not just around each function, so no
// row sees the server, port or stored manifest of another. The server is a plain pointer because
// cleanup() has to delete it after the updater.
class UpdaterTest : public QObject {
  Q_OBJECT

 private:
  TestServer* server = nullptr;
  std::unique_ptr<Updater> updater;
  QByteArray savedPath;
  QStringList foldersAtStart;  // downloads of other runs are left alone

  // A fresh updater on the test server whose last check found `version`.
  void checkedManifest(const QString& version, const QString& downloadUrl) {
    // Afterwards the route for the manifest is still set, so a test that wants the next check to
    // behave differently must replace it after this call. The spy lives only here; a test makes
    // its own one later and so counts only the events of its own operation.
    server->set(QStringLiteral("/latest.json"), {200, manifest(version, downloadUrl)});
    QSignalSpy spy(updater.get(), &Updater::results);
    QVERIFY(QCoro::waitFor(updater->check()).has_value());
    QVERIFY(!spy.isEmpty() || spy.wait(5000));  // its event is not left for the caller
  }

 private slots:
  void init() {
    server = new TestServer;
    updater = std::make_unique<Updater>(QUrl(server->url(QStringLiteral("/latest.json"))));
    // Version, platform and time limits are fixed so that results do not depend on the machine or
    // the build. The 1500 ms turn up as "1.5 秒" in the messages of checkNetworkFailure(), so both
    // have to change together.
    updater->currentVersion = QStringLiteral("1.3.1");
    updater->platform = QStringLiteral("macos");
    updater->setTimeouts({2s, 2s, 1500ms, 10s});
    savedPath = qgetenv("PATH");
    foldersAtStart = updateFolders();
  }
  void cleanup() {
    // Let queued events of this test drain before its objects go.
    QVERIFY(deliveredSoFar(updater.get()));
    // deleteLater() requests are carried out here, while the updater and the server still exist,
    // instead of at some point in the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The updater goes before the server, so its connections end before the other side disappears.
    // PATH is put back because FakeTools and several tests change it for the whole process.
    updater.reset();
    delete server;
    qputenv("PATH", savedPath);
    for (const QString& folder : updateFolders()) {
      if (!foldersAtStart.contains(folder)) QDir(folder).removeRecursively();
    }
  }

  void compareVersion_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("sign");
    QTest::newRow("newer minor") << "1.4.0" << "1.3.1" << 1;
    QTest::newRow("older patch") << "1.3.0" << "1.3.1" << -1;
    QTest::newRow("build metadata ignored") << "1.3.1+7" << "1.3.1" << 0;
    QTest::newRow("pre-release ignored") << "1.4.0-beta" << "1.4.0" << 0;
    QTest::newRow("hotfix is not newer") << "1.3.1-hotfix" << "1.3.1" << 0;
    QTest::newRow("missing part is 0") << "1.3" << "1.3.0" << 0;
    QTest::newRow("leading v reads as 0") << "v1.3.1" << "0.3.1" << 0;
    QTest::newRow("numeric not textual") << "1.10.0" << "1.9.9" << 1;
    QTest::newRow("major decides") << "2.0.0" << "10.0.0" << -1;
    QTest::newRow("fourth part ignored") << "1.3.1.9" << "1.3.1" << 0;
    QTest::newRow("junk part is 0") << "1.x.5" << "1.0.5" << 0;
    QTest::newRow("empty is 0.0.0") << "" << "0.0.0" << 0;
  }
  void compareVersion() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, sign);
    // The qualifier is needed: inside the class the plain name means this test function, which
    // hides the free one.
    const int forward = korvane::compareVersion(a, b);
    const int backward = korvane::compareVersion(b, a);
    // Reduces any positive or negative result to 1 or -1, since only the sign matters. Swapping
    // the arguments must flip it, and equal versions must give 0 both ways.
    QCOMPARE((forward > 0) - (forward < 0), sign);
    QCOMPARE((backward > 0) - (backward < 0), -sign);
  }

  void parseVersion() {
    QCOMPARE(Updater::parseVersion(QStringLiteral("1.4.0-rc.1+build.5")), (std::array<int, 3>{1, 4, 0}));
    // "034" gives 34, so a leading zero does not switch to octal. Parts that are not there are
    // filled with 0, as "7" shows.
    QCOMPARE(Updater::parseVersion(QStringLiteral("12.034.7")), (std::array<int, 3>{12, 34, 7}));
    QCOMPARE(Updater::parseVersion(QStringLiteral("7")), (std::array<int, 3>{7, 0, 0}));
  }

  void check_data() { addManifestRows(); }
  void check() {
    QFETCH(QByteArray, body);
    QFETCH(UpdateStatus, status);
    QFETCH(QString, version);
    QFETCH(QString, downloadUrl);
    QFETCH(QString, notes);
    QFETCH(QString, errorPart);

    server->set(QStringLiteral("/latest.json"), {200, body});
    QSignalSpy spy(updater.get(), &Updater::results);
    const std::optional<UpdateInfo> info = QCoro::waitFor(updater->check());
    QVERIFY(!updater->busy());
    // The match starts with the line break, so it hits the start of a header line and not text
    // inside another header. It is exact about the lower-case name.
    QVERIFY(server->lastRequest().contains("\r\naccept: application/json"));

    const UpdateResult event = onlyEvent(spy);
    QCOMPARE(event.status, status);
    if (status == UpdateStatus::error) {
      QVERIFY(!info);
      QVERIFY(!event.info);
      QVERIFY2(event.message.startsWith(QStringLiteral("检查更新失败：")), qPrintable(event.message));
      QVERIFY2(event.message.contains(errorPart), qPrintable(event.message));
      // Empty because init() made a new updater, so there is no earlier manifest to keep.
      // checkHttpStatusKeepsPreviousManifest() covers the other case.
      QVERIFY(!updater->latestInfo());
    } else {
      const UpdateInfo expected{version, downloadUrl, notes};
      QVERIFY(info);
      QCOMPARE(*info, expected);
      QCOMPARE(updater->latestInfo(), std::optional(expected));
      QCOMPARE(event.info, std::optional(expected));
      QVERIFY(event.message.isEmpty());
    }
    QVERIFY(deliveredSoFar(updater.get()));
    QCOMPARE(spy.count(), 0);  // exactly one event per check
  }

  void checkHttpStatusKeepsPreviousManifest() {
    checkedManifest(QStringLiteral("1.4.0"), QStringLiteral("https://x/a.dmg"));
    server->set(QStringLiteral("/latest.json"), {404, "missing"});
    QSignalSpy spy(updater.get(), &Updater::results);
    // Starts after checkedManifest(), so the file can hold only what the failing check prints. The
    // comparison below is for the whole text, which means exactly one line.
    StderrCapture err;
    QVERIFY(!QCoro::waitFor(updater->check()));
    const UpdateResult event = onlyEvent(spy);
    QCOMPARE(event.status, UpdateStatus::error);
    QCOMPARE(event.message, QStringLiteral("检查更新失败：升级接口返回 404"));
    QCOMPARE(err.text(), QStringLiteral("[updater] check failed: 升级接口返回 404\n"));
    QCOMPARE(updater->latestInfo()->version, QStringLiteral("1.4.0"));
    QVERIFY(!updater->busy());
  }

  void checkNetworkFailure_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("errorPart");
    QTest::newRow("accepts, never answers") << 0 << QStringLiteral("服务器超过 1.5 秒没有响应");
    QTest::newRow("stalls mid-body") << 1 << QStringLiteral("服务器超过 1.5 秒没有响应");
    QTest::newRow("closes mid-body") << 2 << QStringLiteral("服务器提前关闭了连接");
    QTest::newRow("nobody listening") << 3 << QStringLiteral("服务器拒绝连接");
    QTest::newRow("manifest over 1 MB") << 4 << QStringLiteral("更新清单超过 1 MB");
    QTest::newRow("endless body without a length") << 5 << QStringLiteral("更新清单超过 1 MB");
    QTest::newRow("trickles past the deadline") << 6 << QStringLiteral("超过 0.4 秒仍未完成");
    QTest::newRow("body that does not decompress") << 7 << QStringLiteral("无法解压");
    QTest::newRow("redirect loop") << 8 << QStringLiteral("重定向循环");
    QTest::newRow("redirect to ftp") << 9 << QStringLiteral("不支持的地址");
  }
  void checkNetworkFailure() {
    QFETCH(int, kind);
    QFETCH(QString, errorPart);
    const QByteArray body = R"({"version":"1.4.0"})";
    if (kind == 0) server->set(QStringLiteral("/latest.json"), {200, body, TestServer::Mode::silent});
    if (kind == 1) server->set(QStringLiteral("/latest.json"), {200, body, TestServer::Mode::stallMidBody});
    if (kind == 2) server->set(QStringLiteral("/latest.json"), {200, body, TestServer::Mode::closeMidBody});
    // The updater already holds the address with the old port, so it connects to a port nobody
    // listens on any more.
    if (kind == 3) server->stop();
    // The filler alone is 1'572'864 bytes, above the limit of 1'048'576. It is served once with
    // its length and once without, so the limit must hold both for an announced size and for bytes
    // that simply keep coming.
    const QByteArray huge = "{\"notes\":\"" + QByteArray(1536 * 1024, 'x') + "\"}";
    if (kind == 4) server->set(QStringLiteral("/latest.json"), {200, huge});
    if (kind == 5) server->set(QStringLiteral("/latest.json"), {200, huge, TestServer::Mode::noLength});
    if (kind == 6) {
      // Half now, the rest never: only the overall deadline ends it before the read time-out.
      server->set(QStringLiteral("/latest.json"), {200, body, TestServer::Mode::held});
      // The fifth value limits the whole check. At 400 ms it runs out before the 1500 ms silence
      // limit, which is what makes the expected text "0.4 秒" and not "1.5 秒".
      updater->setTimeouts({2s, 2s, 1500ms, 10s, 400ms});
    }
    if (kind == 7) server->set(QStringLiteral("/latest.json"), {200, body, TestServer::Mode::badGzip});
    if (kind == 9)
      server->set(QStringLiteral("/latest.json"), {302, "", TestServer::Mode::normal, "ftp://127.0.0.1/latest.json"});
    // The manifest address redirects to itself, so following it can never reach a body.
    if (kind == 8)
      server->set(QStringLiteral("/latest.json"),
                  {302, "", TestServer::Mode::normal, server->url(QStringLiteral("/latest.json")).toUtf8()});

    QSignalSpy spy(updater.get(), &Updater::results);
    QVERIFY(!QCoro::waitFor(updater->check()));
    const UpdateResult event = onlyEvent(spy);
    QCOMPARE(event.status, UpdateStatus::error);
    QVERIFY2(event.message.startsWith(QStringLiteral("检查更新失败：")), qPrintable(event.message));
    QVERIFY2(event.message.contains(errorPart), qPrintable(event.message));
    QVERIFY(event.message.size() > QStringLiteral("检查更新失败：").size());
    QVERIFY2(englishWords(event.message).isEmpty(), qPrintable(event.message));
    QVERIFY(!updater->busy());
    QVERIFY(!updater->latestInfo());
  }

  // Qt follows a same-origin redirect of the manifest itself; the check
  // judges the reply it ends with, in every run, not the redirect it passed.
  void checkFollowsRedirects_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("location");  // "@" stands for the test server
    QTest::newRow("same-origin 302") << 302 << QByteArray("@/v2/latest.json");
    QTest::newRow("relative 301") << 301 << QByteArray("/v2/latest.json");
    QTest::newRow("relative 307") << 307 << QByteArray("v2/latest.json");
  }
  void checkFollowsRedirects() {
    QFETCH(int, status);
    QFETCH(QByteArray, location);
    // url() with an empty path yields the server's address without a trailing slash, so
    // "@/v2/latest.json" becomes a full address. The row without a leading slash resolves against
    // the folder of /latest.json and ends at the same place.
    location.replace("@", server->url(QString()).toUtf8());
    server->set(QStringLiteral("/latest.json"), {status, "moved", TestServer::Mode::normal, location});
    server->set(QStringLiteral("/v2/latest.json"), {200, manifest(QStringLiteral("1.4.0"), QStringLiteral("https://x/a.dmg"))});
    // Repeated because a wrong choice between the redirect and the final reply could depend on
    // timing and pass once by luck. The count of 10 at the end shows that each check fetched the
    // target itself.
    for (int run = 1; run <= 10; ++run) {
      QSignalSpy spy(updater.get(), &Updater::results);
      const std::optional<UpdateInfo> info = QCoro::waitFor(updater->check());
      const UpdateResult event = onlyEvent(spy);
      QVERIFY2(info, qPrintable(QStringLiteral("run %1: %2").arg(run).arg(event.message)));
      QCOMPARE(event.status, UpdateStatus::update);
      QCOMPARE(info->version, QStringLiteral("1.4.0"));
    }
    QCOMPARE(server->requests(QStringLiteral("/v2/latest.json")), 10);
  }

  // The caller of an operation resumes before any listener sees its event.
  void resultComesBeforeEvent_data() {
    QTest::addColumn<QString>("operation");
    QTest::newRow("check") << "check";
    QTest::newRow("check failing") << "check failing";
    QTest::newRow("download") << "download";
    QTest::newRow("install failing") << "install failing";
  }
  void resultComesBeforeEvent() {
    QFETCH(QString, operation);
    server->set(QStringLiteral("/setup.dmg"), {200, installerBytes(1000)});
    checkedManifest(QStringLiteral("1.4.0"), server->url(QStringLiteral("/setup.dmg")));
    // Replaced only after checkedManifest() has succeeded, so just the check under test meets the
    // 500.
    if (operation == "check failing") server->set(QStringLiteral("/latest.json"), {500, "oops"});
    // With no usable folder on PATH, install() cannot find its tools and fails; cleanup() restores
    // the variable.
    qputenv("PATH", "/nonexistent-korvane-dir");

    QStringList order;
    // Declared after the list it writes to, so it is destroyed first and takes the connection with
    // it.
    QObject context;
    connect(updater.get(), &Updater::results, &context, [&](const UpdateResult&) { order << "event"; });
    // The captures of a coroutine lambda live in the lambda object, not in the coroutine. Keeping
    // it in the named variable `run` is what keeps them valid while the task is suspended.
    auto run = [&]() -> QCoro::Task<void> {
      if (operation.startsWith("check")) co_await updater->check();
      if (operation == "download") co_await updater->download();
      if (operation == "install failing") co_await updater->install(QStringLiteral("/tmp/x.dmg"));
      order << "result";
    };
    auto task = run();
    QTRY_COMPARE(order.size(), 2);
    QCOMPARE(order, QStringList({"result", "event"}));
  }

  void downloadWritesInstallerAndReportsProgress() {
    const QByteArray data = installerBytes(300'000);
    server->set(QStringLiteral("/setup.dmg"), {200, data});
    checkedManifest(QStringLiteral("1.4.0"), server->url(QStringLiteral("/setup.dmg")));
    QList<double> progress;
    updater->onProgress = [&](double p) { progress << p; };

    QSignalSpy spy(updater.get(), &Updater::results);
    const std::optional<QString> path = QCoro::waitFor(updater->download());
    QVERIFY(path);
    const QFileInfo file(*path);
    QCOMPARE(file.fileName(), QStringLiteral("Korvane-Setup-1.4.0.dmg"));
    QVERIFY(file.dir().dirName().startsWith(QStringLiteral("led-update-")));
    // Both sides are resolved first, because the temporary folder may be reached through a
    // symbolic link and the plain texts would then differ.
    QCOMPARE(QDir(file.dir().absolutePath() + QStringLiteral("/..")).canonicalPath(),
             QDir(QDir::tempPath()).canonicalPath());
    QFile f(*path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), data);
    // Hidden files are listed too, so a leftover partial file under another name would show.
    QCOMPARE(file.dir().entryList(QDir::Files | QDir::Hidden), QStringList({file.fileName()}));

    QVERIFY(!progress.isEmpty());
    // Reports may repeat a value but not fall back. They begin above 0 and end at exactly 1.0, so
    // a progress bar can rely on reaching its end.
    QVERIFY(std::is_sorted(progress.begin(), progress.end()));
    QVERIFY(progress.first() > 0);
    QCOMPARE(progress.last(), 1.0);

    const UpdateResult event = onlyEvent(spy);
    QCOMPARE(event.status, UpdateStatus::downloaded);
    QCOMPARE(event.message, *path);
    QCOMPARE(event.info, updater->latestInfo());
    QVERIFY(!updater->busy());
    QDir(file.dir()).removeRecursively();
  }

  void downloadWithoutLengthHasNoProgress() {
    const QByteArray data = installerBytes(50'000);
    // Without a length there is no total to divide by, so onProgress is not called at all, not
    // even with 1.0 at the end. The body is taken as complete when the server closes the
    // connection.
    server->set(QStringLiteral("/setup.dmg"), {200, data, TestServer::Mode::noLength});
    checkedManifest(QStringLiteral("1.4.0"), server->url(QStringLiteral("/setup.dmg")));
    int progressCalls = 0;
    updater->onProgress = [&](double) { ++progressCalls; };

    QSignalSpy spy(updater.get(), &Updater::results);
    const std::optional<QString> path = QCoro::waitFor(updater->download());
    QVERIFY(path);
    QFile f(*path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), data);
    QCOMPARE(progressCalls, 0);
    QCOMPARE(onlyEvent(spy).status, UpdateStatus::downloaded);
    QFileInfo(*path).dir().removeRecursively();
  }

  void downloadFollowsLoopbackRedirects_data() {
    QTest::addColumn<QByteArray>("location");
    QTest::newRow("relative") << QByteArray("/files/setup.dmg");
    QTest::newRow("absolute") << QByteArray("@/files/setup.dmg");
    QTest::newRow("two hops") << QByteArray("/hop/setup.dmg");
  }
  void downloadFollowsLoopbackRedirects() {
    QFETCH(QByteArray, location);
    location.replace("@", server->url(QString()).toUtf8());
    const QByteArray data = installerBytes(4000);
    server->set(QStringLiteral("/files/setup.dmg"), {200, data});
    // The "two hops" row goes from /latest to /hop to /files; the other two rows skip this route.
    // Plain http is accepted for these because they stay on this machine, unlike the outside
    // address in downloadFails_data().
    server->set(QStringLiteral("/hop/setup.dmg"), {301, "", TestServer::Mode::normal, "/files/setup.dmg"});
    server->set(QStringLiteral("/latest/setup.dmg"), {302, "", TestServer::Mode::normal, location});
    checkedManifest(QStringLiteral("1.4.0"), server->url(QStringLiteral("/latest/setup.dmg")));
    const std::optional<QString> path = QCoro::waitFor(updater->download());
    QVERIFY(path);
    QFile f(*path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), data);
    QFileInfo(*path).dir().removeRecursively();
  }

  // The version comes from the server; it must not steer the file out of its folder.
  void downloadFileNameIsSanitised_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("fileName");
    QTest::newRow("parent escape") << "../../x" << "Korvane-Setup-.._.._x.dmg";
    QTest::newRow("absolute path") << "/etc/passwd" << "Korvane-Setup-_etc_passwd.dmg";
    // Each character outside the allowed set becomes one underscore: the space, the two Chinese
    // characters and the colon give four. Dots are kept, so "../../x" turns into ".._.._x", which
    // is harmless as a name because the slashes are gone.
    QTest::newRow("spaces and unicode") << "2.0 测试:b" << "Korvane-Setup-2.0____b.dmg";
    QTest::newRow("allowed kept") << "2.0.0-rc_1" << "Korvane-Setup-2.0.0-rc_1.dmg";
  }
  void downloadFileNameIsSanitised() {
    QFETCH(QString, version);
    QFETCH(QString, fileName);
    server->set(QStringLiteral("/setup.dmg"), {200, "dmg"});
    checkedManifest(version, server->url(QStringLiteral("/setup.dmg")));
    const std::optional<QString> path = QCoro::waitFor(updater->download());
    QVERIFY(path);
    const QFileInfo file(*path);
    QCOMPARE(file.fileName(), fileName);
    QVERIFY(file.exists());
    QVERIFY(file.absoluteDir().dirName().startsWith(QStringLiteral("led-update-")));
    file.absoluteDir().removeRecursively();
  }

  void downloadFails_data() {
    QTest::addColumn<QString>("downloadUrl");  // "@" stands for the test server
    QTest::addColumn<QString>("errorPart");
    QTest::newRow("missing macos") << "" << "安装包地址为空";
    QTest::newRow("http 404") << "@/nothing.dmg" << "下载失败：HTTP 404";
    QTest::newRow("http 500") << "@/broken" << "下载失败：HTTP 500";
    QTest::newRow("plain http off this machine") << "http://example.invalid/a.dmg" << "https";
    QTest::newRow("ftp") << "ftp://127.0.0.1/a.dmg" << "https";
    // An empty part is contained in any message, so rows like this check only the prefix, the
    // absence of English words and that nothing is left behind.
    QTest::newRow("file") << "file:///etc/passwd" << "";
    QTest::newRow("not a url") << "::::" << "";
    // The host name is made of Latin letters, so the row also passes the englishWords() check only
    // if the message gives it as a full address with its scheme.
    QTest::newRow("redirect off this machine") << "@/redirect-out" << "example.invalid";
    QTest::newRow("redirect to ftp") << "@/redirect-ftp" << "";
    QTest::newRow("server goes quiet") << "@/stall" << "没有响应";
    QTest::newRow("connection dropped") << "@/drop" << "服务器提前关闭了连接";
    QTest::newRow("redirect loop") << "@/loop" << "重定向循环";
    QTest::newRow("body that does not decompress") << "@/gzip" << "无法解压";
  }
  void downloadFails() {
    QFETCH(QString, downloadUrl);
    QFETCH(QString, errorPart);
    downloadUrl.replace(QLatin1Char('@'), server->url(QString()));
    server->set(QStringLiteral("/broken"), {500, "x"});
    server->set(QStringLiteral("/redirect-out"), {302, "", TestServer::Mode::normal, "http://example.invalid/a.dmg"});
    server->set(QStringLiteral("/redirect-ftp"), {302, "", TestServer::Mode::normal, "ftp://127.0.0.1/a.dmg"});
    server->set(QStringLiteral("/stall"), {200, installerBytes(5000), TestServer::Mode::stallMidBody});
    server->set(QStringLiteral("/drop"), {200, installerBytes(5000), TestServer::Mode::closeMidBody});
    // Two paths that point at each other, so noticing a redirect to the very same address would
    // not be enough to find this loop.
    server->set(QStringLiteral("/loop"), {302, "", TestServer::Mode::normal, "/loop-b"});
    server->set(QStringLiteral("/loop-b"), {302, "", TestServer::Mode::normal, "/loop"});
    server->set(QStringLiteral("/gzip"), {200, installerBytes(5000), TestServer::Mode::badGzip});
    checkedManifest(QStringLiteral("1.4.0"), downloadUrl);
    const std::optional<UpdateInfo> before = updater->latestInfo();
    const QStringList foldersBefore = updateFolders();

    QSignalSpy spy(updater.get(), &Updater::results);
    StderrCapture err;
    QVERIFY(!QCoro::waitFor(updater->download()));
    const UpdateResult event = onlyEvent(spy);
    const QString stderrText = err.text();
    QCOMPARE(event.status, UpdateStatus::error);
    QVERIFY(!event.info);
    QVERIFY2(event.message.startsWith(QStringLiteral("下载安装包失败：")), qPrintable(event.message));
    QVERIFY2(event.message.contains(errorPart), qPrintable(event.message));
    QVERIFY2(englishWords(event.message).isEmpty(), qPrintable(event.message));
    // Takes off the part meant for the user. What remains must be the text of the log line, so the
    // window and the log give the same reason.
    const QString text = event.message.mid(QStringLiteral("下载安装包失败：").size());
    QCOMPARE(stderrText, QStringLiteral("[updater] download failed: ") + text + QLatin1Char('\n'));
    QVERIFY(!updater->busy());
    QCOMPARE(updater->latestInfo(), before);

    // Nothing is left behind, not even an empty folder.
    QCOMPARE(updateFolders(), foldersBefore);
  }

  // The time a download may take: a floor, plus its size at 50 KB/s.
  void downloadDeadlineRule_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("seconds");
    QTest::newRow("nothing known") << qint64(0) << qint64(300);
    // 3'145'728 bytes at 51'200 a second are 61.44 seconds, and the cast to whole seconds drops
    // the fraction. For the cap it is 2'147'483'648 / 51'200 = 41'943.04, giving 41'943. The first
    // factor there is a qint64 because the product does not fit in an int.
    QTest::newRow("3 MB") << qint64(3 * 1024 * 1024) << qint64(300 + 61);
    QTest::newRow("the 2 GB cap") << qint64(2) * 1024 * 1024 * 1024 << qint64(300 + 41'943);
  }
  void downloadDeadlineRule() {
    QFETCH(qint64, bytes);
    QFETCH(qint64, seconds);
    const DownloadLimits limits;
    QCOMPARE(qint64(std::chrono::duration_cast<std::chrono::seconds>(limits.deadline(bytes)).count()), seconds);
    QCOMPARE(limits.maxBytes, qint64(2) * 1024 * 1024 * 1024);
  }

  // A server that never stops, fast or slow, ends in a download failure and
  // leaves nothing behind. Silence alone never ends these.
  void downloadLimits_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("floorMs");
    QTest::addColumn<QString>("errorPart");
    // The drip would need about 1000 seconds for 100'000 bytes, so the 300 ms floor decides. The
    // other two rows have a floor of 60 seconds, which leaves the size cap as the only limit they
    // can reach: one announces 300'000 bytes against 262'144, the other passes the cap while
    // sending.
    QTest::newRow("drips under the silence limit") << int(TestServer::Mode::drip) << 100'000 << 300 << "仍未完成";
    QTest::newRow("endless without a length") << int(TestServer::Mode::endless) << 0 << 60'000 << "超过 256 KB 上限";
    QTest::newRow("announces more than the cap") << int(TestServer::Mode::normal) << 300'000 << 60'000
                                                 << "超过 256 KB 上限";
  }
  void downloadLimits() {
    QFETCH(int, mode);
    QFETCH(int, size);
    QFETCH(int, floorMs);
    QFETCH(QString, errorPart);
    // The silence limit goes up from 1.5 to 60 seconds, so a failure within the test must come
    // from the limits set on the next line.
    updater->setTimeouts({2s, 2s, 60s, 10s});
    updater->setDownloadLimits({std::chrono::milliseconds(floorMs), 1024 * 1024, 256 * 1024});
    server->set(QStringLiteral("/setup.dmg"), {200, installerBytes(size), TestServer::Mode(mode)});
    checkedManifest(QStringLiteral("1.4.0"), server->url(QStringLiteral("/setup.dmg")));
    const QStringList foldersBefore = updateFolders();

    QSignalSpy spy(updater.get(), &Updater::results);
    QVERIFY(!QCoro::waitFor(updater->download()));
    const UpdateResult event = onlyEvent(spy);
    QCOMPARE(event.status, UpdateStatus::error);
    QVERIFY2(event.message.startsWith(QStringLiteral("下载安装包失败：")), qPrintable(event.message));
    QVERIFY2(event.message.contains(errorPart), qPrintable(event.message));
    QVERIFY(!updater->busy());
    QCOMPARE(updateFolders(), foldersBefore);
  }

  // Cancelling stops the download wherever it is, leaves nothing behind and
  // frees the updater for the next check.
  void cancelStopsDownload_data() {
    QTest::addColumn<bool>("midBody");
    QTest::newRow("before the answer") << false;
    QTest::newRow("half way through the body") << true;
  }
  void cancelStopsDownload() {
    QFETCH(bool, midBody);
    server->set(QStringLiteral("/setup.dmg"),
                {200, installerBytes(20'000), midBody ? TestServer::Mode::held : TestServer::Mode::silent});
    checkedManifest(QStringLiteral("1.4.0"), server->url(QStringLiteral("/setup.dmg")));
    const QStringList foldersBefore = updateFolders();
    // False tells the caller that there was nothing to cancel; the same is expected again once the
    // cancelled download is over.
    QVERIFY(!updater->cancelDownload());  // nothing runs yet
    bool halfIn = false;
    updater->onProgress = [&halfIn](double) { halfIn = true; };

    QSignalSpy spy(updater.get(), &Updater::results);
    auto download = updater->download();
    QTRY_COMPARE(server->requests(QStringLiteral("/setup.dmg")), 1);
    // Waits for the client's own progress report, which proves that bytes were received. The
    // server's view would only show that they were sent.
    if (midBody) QTRY_VERIFY_WITH_TIMEOUT(halfIn, 10000);
    QVERIFY(updater->cancelDownload());
    QVERIFY(!QCoro::waitFor(download));
    const UpdateResult event = onlyEvent(spy);
    QCOMPARE(event.status, UpdateStatus::cancelled);
    QCOMPARE(event.message, QStringLiteral("已取消下载"));
    QVERIFY(!event.info);
    QVERIFY(!updater->busy());
    QVERIFY(!updater->cancelDownload());
    QCOMPARE(updateFolders(), foldersBefore);

    // Shows that the cancelled download left nothing locked: a new check goes out and brings a
    // different version. The empty address does not matter, since check() does not use it.
    server->set(QStringLiteral("/latest.json"), {200, manifest(QStringLiteral("1.5.0"), QString())});
    const std::optional<UpdateInfo> later = QCoro::waitFor(updater->check());
    QVERIFY(later);
    QCOMPARE(later->version, QStringLiteral("1.5.0"));
  }

  // A full disk is named as such, and no part of the package stays behind.
  void fullDiskLeavesNothing_data() {
    QTest::addColumn<bool>("announced");
    QTest::newRow("with a length") << true;
    QTest::newRow("without a length") << false;
  }
  void fullDiskLeavesNothing() {
    QFETCH(bool, announced);
    if (::geteuid() != 0) QSKIP("mounting a small file system needs root");
    QTemporaryDir mountPoint;
    QVERIFY(mountPoint.isValid());
    QProcess mount;
    // 16 KB against a package of 200'000 bytes, so the space must run out during the download
    // whatever the system's block size.
    mount.start(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=16k", "tmpfs", mountPoint.path()});
    if (!mount.waitForFinished(10000) || mount.exitStatus() != QProcess::NormalExit || mount.exitCode() != 0)
      QSKIP("cannot mount a small file system here");
    // Declared after the mount point, so it goes first.
    struct Unmount {
      // Restores the variable and unmounts on every way out, including a failed QVERIFY. The old
      // value is read when the object is made, which has to happen before TMPDIR is changed below.
      QString path;
      QByteArray savedTmp = qgetenv("TMPDIR");
      ~Unmount() {
        qputenv("TMPDIR", savedTmp);
        QProcess::execute(QStringLiteral("umount"), {path});
      }
    } unmount{mountPoint.path()};
    // QDir::tempPath() follows TMPDIR, and downloads are put in a folder below it, so this moves
    // the download onto the small file system.
    qputenv("TMPDIR", QFile::encodeName(mountPoint.path()));

    server->set(QStringLiteral("/setup.dmg"),
                {200, installerBytes(200'000), announced ? TestServer::Mode::normal : TestServer::Mode::noLength});
    checkedManifest(QStringLiteral("1.4.0"), server->url(QStringLiteral("/setup.dmg")));
    QSignalSpy spy(updater.get(), &Updater::results);
    QVERIFY(!QCoro::waitFor(updater->download()));
    const UpdateResult event = onlyEvent(spy);
    QCOMPARE(event.status, UpdateStatus::error);
    QVERIFY2(event.message.startsWith(QStringLiteral("下载安装包失败：")), qPrintable(event.message));
    QVERIFY2(event.message.contains(QStringLiteral("磁盘空间不足")), qPrintable(event.message));
    QVERIFY2(englishWords(event.message).isEmpty(), qPrintable(event.message));
    QCOMPARE(QDir(mountPoint.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    QVERIFY(!updater->busy());
  }

  // The download address is the entry of the platform the updater runs for.
  void platformEntry_data() {
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("downloadUrl");
    QTest::newRow("macos") << "macos" << "https://x/m.dmg";
    QTest::newRow("linux") << "linux" << "https://x/l.AppImage";
    QTest::newRow("windows") << "windows" << "https://x/w.exe";
    QTest::newRow("no entry for this platform") << "haiku" << "";
  }
  void platformEntry() {
    QFETCH(QString, platform);
    QFETCH(QString, downloadUrl);
    // Needs no server, because the entry is chosen while the object is parsed. An unknown platform
    // gives an empty address and is not an error.
    QCOMPARE(UpdateInfo::fromJson(allPlatformsManifest(), platform).downloadUrl, downloadUrl);
  }

  // Without a manifest address nothing is requested and nothing reported.
  void noChannelMakesNoRequest() {
    // The braces matter: with round ones the line could be read as the declaration of a function.
    Updater idle{QUrl()};
    QVERIFY(!idle.hasChannel());
    QSignalSpy spy(&idle, &Updater::results);
    QVERIFY(!QCoro::waitFor(idle.check()));
    QVERIFY(deliveredSoFar(&idle));
    QCOMPARE(spy.count(), 0);
    QVERIFY(!idle.busy());
  }

  // A Linux package keeps the type the server gave it.
  void linuxPackageName_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("fileName");
    QTest::newRow("AppImage") << "/Korvane-1.4.0-x86_64.AppImage" << "Korvane-Setup-1.4.0.AppImage";
    QTest::newRow("tarball") << "/k.tar.gz" << "Korvane-Setup-1.4.0.tar.gz";
    QTest::newRow("no suffix") << "/download" << "Korvane-Setup-1.4.0";
  }
  void linuxPackageName() {
    QFETCH(QString, path);
    QFETCH(QString, fileName);
    // Has to be set before check(), which picks the platform's entry as it reads the manifest.
    // checkedManifest() is of no use here, since it writes only a macos entry.
    updater->platform = QStringLiteral("linux");
    server->set(path, {200, "pkg"});
    server->set(QStringLiteral("/latest.json"),
                {200, linuxManifest(server->url(path))});
    QSignalSpy spy(updater.get(), &Updater::results);
    QVERIFY(QCoro::waitFor(updater->check()));
    const std::optional<QString> saved = QCoro::waitFor(updater->download());
    QVERIFY(saved);
    QCOMPARE(QFileInfo(*saved).fileName(), fileName);
  }

  void busyBlocksSecondOperation() {
    server->set(QStringLiteral("/setup.dmg"), {200, installerBytes(20'000), TestServer::Mode::held});
    checkedManifest(QStringLiteral("1.4.0"), server->url(QStringLiteral("/setup.dmg")));
    // Bait: had the refused check gone to the server, 9.9.9 would turn up as the stored version,
    // here or at the end of the test.
    server->set(QStringLiteral("/latest.json"), {200, manifest(QStringLiteral("9.9.9"), QString())});
    QSignalSpy spy(updater.get(), &Updater::results);

    auto download = updater->download();
    QVERIFY(updater->busy());
    // While a download runs, check() is finished at once and hands back the manifest already
    // stored, whereas a second download() hands back nothing. isReady() proves that neither of
    // them waits for the network.
    auto check = updater->check();
    QVERIFY(check.isReady());
    const std::optional<UpdateInfo> stored = QCoro::waitFor(check);
    QCOMPARE(stored->version, QStringLiteral("1.4.0"));
    auto second = updater->download();
    QVERIFY(second.isReady());
    QVERIFY(!QCoro::waitFor(second));

    QTRY_VERIFY_WITH_TIMEOUT(server->heldHalvesSent(), 10000);  // release() has something to release
    QVERIFY(deliveredSoFar(updater.get()));
    QCOMPARE(spy.count(), 0);  // the refused operations report nothing
    server->release();
    const std::optional<QString> path = QCoro::waitFor(download);
    QVERIFY(path);
    QCOMPARE(onlyEvent(spy).status, UpdateStatus::downloaded);
    QVERIFY(deliveredSoFar(updater.get()));
    QCOMPARE(spy.count(), 0);
    QCOMPARE(updater->latestInfo()->version, QStringLiteral("1.4.0"));
    QFileInfo(*path).dir().removeRecursively();
  }

  // An updater destroyed while its request runs is not touched when the
  // request ends: not even a new updater that took its place in memory.
  void destroyedMidRequestIsLeftAlone_data() {
    QTest::addColumn<bool>("download");
    QTest::newRow("check") << false;
    QTest::newRow("download") << true;
  }
  void destroyedMidRequestIsLeftAlone() {
    QFETCH(bool, download);
    // Both updaters are built in this one buffer, so the second has exactly the address of the
    // first. A late write through an old pointer would then land in the second one, where it shows
    // as an event, a busy state or a stored manifest. Normal allocation would make that a matter
    // of luck.
    alignas(Updater) unsigned char storage[sizeof(Updater)];
    const auto make = [&] {
      auto* u = new (storage) Updater(QUrl(server->url(QStringLiteral("/latest.json"))));
      u->currentVersion = QStringLiteral("1.3.1");
      u->platform = QStringLiteral("macos");
      u->setTimeouts({2s, 2s, 1500ms, 10s});
      return u;
    };
    Updater* first = make();
    // Just one of the two is filled, depending on the row. They are kept outside the branch so
    // that the running coroutine outlives the updater that started it.
    std::optional<QCoro::Task<std::optional<UpdateInfo>>> checking;
    std::optional<QCoro::Task<std::optional<QString>>> downloading;
    if (download) {
      server->set(QStringLiteral("/latest.json"),
                  {200, manifest(QStringLiteral("1.4.0"), server->url(QStringLiteral("/setup.dmg")))});
      QVERIFY(QCoro::waitFor(first->check()));
      // The event of this preparing check is delivered before the object is destroyed, so it
      // cannot be mixed up with one from the request under test.
      QVERIFY(deliveredSoFar(first));
      server->set(QStringLiteral("/setup.dmg"), {200, installerBytes(20'000), TestServer::Mode::held});
      bool halfIn = false;
      first->onProgress = [&halfIn](double) { halfIn = true; };
      downloading.emplace(first->download());
      QTRY_VERIFY(server->lastRequest().contains("/setup.dmg"));
      QTRY_VERIFY_WITH_TIMEOUT(halfIn, 10000);  // the first half of the body is in
    } else {
      server->set(QStringLiteral("/latest.json"),
                  {200, manifest(QStringLiteral("1.4.0"), {}), TestServer::Mode::held});
      checking.emplace(first->check());
      QTRY_VERIFY(!server->lastRequest().isEmpty());
      QTRY_VERIFY_WITH_TIMEOUT(server->heldHalvesSent(), 10000);  // the first half of the body is out
    }
    QVERIFY(first->busy());
    // Called by hand because placement new has no matching delete; the buffer itself stays and is
    // used again.
    first->~Updater();

    Updater* second = make();
    QSignalSpy spy(second, &Updater::results);
    server->release();
    // The request ends and its coroutine returns; whatever it reported has
    // been posted by then.
    QTRY_VERIFY_WITH_TIMEOUT(download ? downloading->isReady() : checking->isReady(), 10000);
    QVERIFY(deliveredSoFar(second));
    QCOMPARE(spy.count(), 0);
    QVERIFY(!second->busy());
    QVERIFY(!second->latestInfo());
    second->~Updater();
  }

  void downloadWithoutManifestDoesNothing() {
    QSignalSpy spy(updater.get(), &Updater::results);
    // With no check done there is no manifest, so the call ends quietly. That differs from a
    // manifest with an empty address, which downloadFails() expects to be reported as an error.
    QVERIFY(!QCoro::waitFor(updater->download()));
    QVERIFY(deliveredSoFar(updater.get()));
    QCOMPARE(spy.count(), 0);
    QVERIFY(!updater->busy());
  }

  void mountedVolumePath_data() {
    QTest::addColumn<QString>("plist");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("imagePath");
    QTest::addColumn<QString>("expected");  // "-" for nothing
    // Two attached images, with a different kind of white space between key and value in several
    // places, since the reader must not depend on the layout.
    const QString two = QStringLiteral(
        "<plist><dict><key>images</key><array>\n"
        "<dict><key>image-path</key>\n\t<string>/Users/a/Other.dmg</string>"
        "<key>system-entities</key><array><dict><key>mount-point</key><string>/Volumes/Other</string></dict></array></dict>\n"
        "<dict><key>image-path</key> <string>/var/folders/T/led-update-1/Korvane-Setup-1.4.0.dmg</string>"
        "<key>system-entities</key><array><dict><key>mount-point</key>\n<string>/Volumes/Korvane 1.4.0</string></dict></array></dict>\n"
        "</array></dict></plist>");
    QTest::newRow("downloaded image second") << two << 0 << "/var/folders/T/led-update-1/Korvane-Setup-1.4.0.dmg"
                                             << "/Volumes/Korvane 1.4.0";
    QTest::newRow("first image matches") << two << 0 << "/Users/a/Other.dmg" << "/Volumes/Other";
    // The image path does not occur in the list in this form, so no entry matches and the last
    // mount point is taken.
    QTest::newRow("path through a symlink: last mount")
        << two << 0 << "/private/var/folders/T/led-update-1/Korvane-Setup-1.4.0.dmg" << "/Volumes/Korvane 1.4.0";
    QTest::newRow("no mount points") << QStringLiteral("<plist><key>image-path</key><string>/a.dmg</string></plist>") << 0
                                     << "/a.dmg" << "-";
    QTest::newRow("nothing attached") << QStringLiteral("<plist><dict/></plist>") << 0 << "/a.dmg" << "-";
    // The path is compared as it stands in the list, with "&amp;" left undecoded. The match must
    // also win over the last mount point, which would be /Volumes/C.
    QTest::newRow("entities kept verbatim")
        << QStringLiteral("<key>image-path</key><string>/t/a&amp;b.dmg</string><key>mount-point</key><string>/Volumes/A</string>"
                          "<key>image-path</key><string>/t/c.dmg</string><key>mount-point</key><string>/Volumes/C</string>")
        << 0 << "/t/a&amp;b.dmg" << "/Volumes/A";
    QTest::newRow("keys are case-sensitive")
        << QStringLiteral("<key>Mount-Point</key><string>/Volumes/X</string>") << 0 << "/a.dmg" << "-";
    // The list itself is good and would match, so this row shows that a failing exit code alone
    // makes the answer empty.
    QTest::newRow("hdiutil fails") << two << 1 << "/Users/a/Other.dmg" << "-";
  }
  void mountedVolumePath() {
    QFETCH(QString, plist);
    QFETCH(int, exitCode);
    QFETCH(QString, imagePath);
    QFETCH(QString, expected);
    FakeTools tools;
    tools.setPlist(plist, exitCode);
    const std::optional<QString> volume = QCoro::waitFor(updater->mountedVolumePath(imagePath));
    QCOMPARE(volume.value_or(QStringLiteral("-")), expected);
    QCOMPARE(tools.log(), QStringList({"hdiutil [info] [-plist]"}));
  }

  void install_data() {
    QTest::addColumn<QStringList>("volumeEntries");  // entries of the mounted volume; "-" = no volume found
    QTest::addColumn<QString>("opened");             // what "open" receives, relative to the volume
    QTest::newRow("opens the app") << QStringList({"Applications", ".background", "Korvane.app"}) << "/Korvane.app";
    // An empty value means that the volume itself is opened, while "-" means that "open" is not
    // called at all.
    QTest::newRow("no app: shows the volume") << QStringList({"Applications", "README.txt"}) << "";
    QTest::newRow("nothing mounted: opens nothing") << QStringList({"-"}) << "-";
  }
  void install() {
    QFETCH(QStringList, volumeEntries);
    QFETCH(QString, opened);
    checkedManifest(QStringLiteral("1.4.0"), QStringLiteral("https://x/a.dmg"));
    FakeTools tools;
    QTemporaryDir volume;
    // Spaces, quotes and a command substitution, to show that the path reaches the tools as one
    // argument. If a shell took it apart, "touch x" would leave a file named x, which the last
    // line of the test looks for.
    const QString image = volume.path() + QStringLiteral("/in dir/Korvane $(touch x); 'q'.dmg");
    if (volumeEntries != QStringList({"-"})) {
      for (const QString& entry : volumeEntries) QDir(volume.path()).mkpath(entry);
      // Another image is listed first with a mount point that does not exist, so the right volume
      // is found only by matching the image path.
      tools.setPlist(QStringLiteral("<key>image-path</key><string>/other.dmg</string>"
                                    "<key>mount-point</key><string>/nonexistent-volume</string>"
                                    "<key>image-path</key><string>%1</string>"
                                    "<key>mount-point</key><string>%2</string>")
                         .arg(image, volume.path()),
                     0);
    } else {
      tools.setPlist(QStringLiteral("<plist/>"), 0);
    }

    QSignalSpy spy(updater.get(), &Updater::results);
    QVERIFY(QCoro::waitFor(updater->install(image)));
    const UpdateResult event = onlyEvent(spy);
    QCOMPARE(event.status, UpdateStatus::started);
    QCOMPARE(event.info, updater->latestInfo());
    QVERIFY(event.message.isEmpty());

    // The order of calls is part of the check. Attach and one info come first; with the app found,
    // "open" follows directly. Without an app the list is asked for a second time and the volume
    // is opened, and with nothing mounted the second info is the last call. install() reports
    // success in all three cases.
    QStringList expected = {QStringLiteral("hdiutil [attach] [%1]").arg(image), "hdiutil [info] [-plist]"};
    if (opened == "-") {
      expected << "hdiutil [info] [-plist]";
    } else {
      if (opened.isEmpty()) expected << "hdiutil [info] [-plist]";
      expected << QStringLiteral("open [%1%2]").arg(volume.path(), opened);
    }
    QCOMPARE(tools.log(), expected);
    QVERIFY(!QFileInfo::exists(QStringLiteral("x")));
  }

  void installFailsWithoutTools_data() {
    QTest::addColumn<QString>("missing");
    QTest::newRow("no hdiutil") << "hdiutil";
    QTest::newRow("no open") << "open";
  }
  void installFailsWithoutTools() {
    QFETCH(QString, missing);
    checkedManifest(QStringLiteral("1.4.0"), QStringLiteral("https://x/a.dmg"));
    FakeTools tools;
    QTemporaryDir volume;
    QDir(volume.path()).mkpath(QStringLiteral("Korvane.app"));
    tools.setPlist(QStringLiteral("<key>mount-point</key><string>%1</string>").arg(volume.path()), 0);
    tools.remove(missing);
    // Drops the system folders that FakeTools had added, so a real tool of the same name cannot
    // take the place of the removed one. The scripts still work, because they call cat by its full
    // path.
    qputenv("PATH", QFile::encodeName(tools.path()));

    QSignalSpy spy(updater.get(), &Updater::results);
    StderrCapture err;
    QVERIFY(!QCoro::waitFor(updater->install(QStringLiteral("/tmp/a.dmg"))));
    const UpdateResult event = onlyEvent(spy);
    QCOMPARE(event.status, UpdateStatus::error);
    QVERIFY(!event.info);
    QVERIFY2(event.message.startsWith(QStringLiteral("启动安装程序失败：")), qPrintable(event.message));
    QVERIFY2(event.message.contains(missing), qPrintable(event.message));
    const QString text = event.message.mid(QStringLiteral("启动安装程序失败：").size());
    QCOMPARE(err.text(), QStringLiteral("[updater] launch installer failed: ") + text + QLatin1Char('\n'));
  }

  void disposeEndsStreamAfterPendingEvents() {
    server->set(QStringLiteral("/latest.json"), {200, R"({"version":"1.4.0"})"});
    QStringList seen;
    QObject context;
    connect(updater.get(), &Updater::results, &context, [&](const UpdateResult& r) {
      seen << (r.status == UpdateStatus::update ? "update" : "other");
    });
    connect(updater.get(), &Updater::resultsClosed, &context, [&]() { seen << "closed"; });
    QVERIFY(QCoro::waitFor(updater->check()));
    // The event of the check above is still queued here and must arrive before the closing signal.
    // The check after it returns its result, but adds nothing to the list.
    updater->dispose();
    QVERIFY(updater->isDisposed());
    QVERIFY(QCoro::waitFor(updater->check()));  // still works, but reports nothing
    QVERIFY(deliveredSoFar(updater.get()));
    QCOMPARE(seen, QStringList({"update", "closed"}));
  }

 private:
  // Reads the temporary folder anew on each call, so while a test has TMPDIR redirected it lists
  // that place instead. QDir sorts by name by default, which lets two of these lists be compared
  // directly.
  static QStringList updateFolders() {
    QStringList out;
    for (const QString& name : QDir(QDir::tempPath()).entryList({QStringLiteral("led-update-*")}, QDir::Dirs))
      out << QDir::tempPath() + QLatin1Char('/') + name;
    return out;
  }

  // Stand-ins for "hdiutil" and "open" that log their arguments, first on PATH.
  class FakeTools {
   public:
    // Called with "info", the hdiutil script prints the saved list and exits with the saved code;
    // with anything else it just succeeds. setPlist() must therefore run before a test asks for
    // the list. PATH is changed for the whole process and put back by cleanup().
    FakeTools() {
      write(QStringLiteral("hdiutil"),
            "if [ \"$1\" = info ]; then /bin/cat '%3/plist'; exit $(/bin/cat '%3/exit'); fi\nexit 0\n");
      write(QStringLiteral("open"), "exit 0\n");
      qputenv("PATH", QFile::encodeName(dir_.path()) + ":/usr/bin:/bin");
    }
    QString path() const { return dir_.path(); }
    void setPlist(const QString& plist, int exitCode) {
      save(QStringLiteral("plist"), plist.toUtf8());
      save(QStringLiteral("exit"), QByteArray::number(exitCode));
    }
    void remove(const QString& tool) { QFile::remove(dir_.filePath(tool)); }
    // One line per call in the order made, such as "hdiutil [info] [-plist]". With no call yet
    // there is no file, and the list is empty.
    QStringList log() const {
      QFile f(dir_.filePath(QStringLiteral("log")));
      if (!f.open(QIODevice::ReadOnly)) return {};
      return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

   private:
    // Each argument is logged in its own brackets, and the quoted "$@" keeps one with spaces
    // whole, so a path that had been split would show as several pairs. The folder's path stands
    // between single quotes in the script and must not contain one. "%3" in the body is replaced
    // separately, because arg() is applied only to the common first part.
    void write(const QString& name, const char* body) {
      const QString script =
          QStringLiteral("#!/bin/sh\nprintf '%2' >> '%1/log'\nfor a in \"$@\"; do printf ' [%s]' \"$a\" >> '%1/log'; done\n"
                         "printf '\\n' >> '%1/log'\n")
              .arg(dir_.path(), name) +
          QString::fromLatin1(body).replace(QLatin1String("%3"), dir_.path());
      save(name, script.toUtf8());
      QFile::setPermissions(dir_.filePath(name), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Truncates, so a file can be saved again with shorter content. The data is on disk when the
    // function returns, as the QFile closes there, before a script can read it.
    void save(const QString& name, const QByteArray& data) {
      QFile f(dir_.filePath(name));
      QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(data);
    }
    QTemporaryDir dir_;
  };
};

// Needs an event loop but no display, so it runs on machines without a screen. The moc output is
// included at the end because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(UpdaterTest)
#include "test_updater.moc"
