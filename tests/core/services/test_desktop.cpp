/*
 * Checks the default folders and the save and open dialogs without showing a window. A fake dialog
 * service returns a prepared answer and records the suggested name, filter group and start folder
 * it was given, which the tests then inspect. The fake is shared by all tests and keeps its fields
 * between them, so a test that depends on the answer sets it first.
 */
#include <QCoroTask>
#include <QTemporaryDir>
#include <QtTest>

#include "core/services/desktop.h"
#include "core/services/plugins.h"
#include "support/errors.h"
#include "support/fake_dialogs.h"

using namespace korvane;

namespace {
// Turns a coroutine into a plain call by waiting until it finishes; this relies on the application
// object that the main macro creates.
template <typename T>
T await(QCoro::Task<T>&& task) {
  return QCoro::waitFor(std::move(task));
}

// Puts an environment variable back when the scope ends, also when a failed check returns early.
// `had_` is needed because qgetenv gives an empty array for both unset and empty variables. Only
// the name's pointer is kept, so pass a literal.
class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name), had_(qEnvironmentVariableIsSet(name)), value_(qgetenv(name)) {}
  ~EnvGuard() {
    if (had_) qputenv(name_, value_);
    else qunsetenv(name_);
  }

 private:
  const char* name_;
  bool had_;
  QByteArray value_;
};
}  // namespace

class TestDesktop : public QObject {
  Q_OBJECT
  std::shared_ptr<FakeDialogs> fake = std::make_shared<FakeDialogs>();
  QTemporaryDir dir;

 private slots:
  // Runs before every test, which also undoes the null service that one test installs.
  void init() { plugins::setFileDialogs(fake); }

  void defaultFolders() {
    EnvGuard home("HOME"), profile("USERPROFILE");
    qputenv("HOME", "/Users/a");
    QCOMPARE(defaultDirectory(true), QStringLiteral("/Users/a/Movies"));
    QCOMPARE(defaultDirectory(false), QStringLiteral("/Users/a/Pictures"));
    // With HOME gone, USERPROFILE is used; with both gone, the folders become relative to the
    // current one.
    qunsetenv("HOME");
    qputenv("USERPROFILE", "C:/Users/b");
    QCOMPARE(homeDirectory(), QStringLiteral("C:/Users/b"));
    qunsetenv("USERPROFILE");
    QCOMPARE(defaultDirectory(false), QStringLiteral("./Pictures"));
    QCOMPARE(defaultDirectory(true), QStringLiteral("./Movies"));
  }

  void savesExactBytesToExactPath_data() {
    QTest::addColumn<QString>("extension");
    QTest::addColumn<bool>("video");
    QTest::addColumn<QString>("caption");
    QTest::newRow("svg") << "svg" << false << "SVG 图纸";
    QTest::newRow("png") << "png" << false << "PNG 图纸";
    QTest::newRow("webm") << "webm" << true << "WEBM 视频";
    QTest::newRow("csv") << "csv" << false << "CSV 表格";
    QTest::newRow("dxf") << "dxf" << false << "DXF 图纸";
  }
  void savesExactBytesToExactPath() {
    QFETCH(QString, extension);
    QFETCH(bool, video);
    QFETCH(QString, caption);
    const QString path = dir.filePath(QStringLiteral("名字 with space.bin"));  // no extension is added
    fake->answer = path;
    // The length is explicit because the data starts with a zero byte, where a plain C string
    // would end. The 11 bytes are 2 + 7 + 1 plus the literal's closing zero.
    const QByteArray bytes("\x00\x01payload\xff", 11);
    const auto result = await(saveFileDialog(bytes, extension, QStringLiteral("LED-完整图"), video));
    QCOMPARE(result, std::optional<QString>(path));
    QCOMPARE(fake->suggested, QStringLiteral("LED-完整图.") + extension);
    QCOMPARE(fake->group.caption, caption);
    QCOMPARE(fake->group.extensions, QStringList{extension});
    QVERIFY(fake->startDirectory.endsWith(video ? QStringLiteral("Movies") : QStringLiteral("Pictures")));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), bytes);
  }

  void cancelTouchesNothing() {
    const QString path = dir.filePath(QStringLiteral("keep.png"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("old");
    // Closing flushes "old" to disk and lets the same QFile be opened again for reading.
    f.close();
    fake->answer.reset();
    QVERIFY(!await(saveFileDialog("new", QStringLiteral("png"), QStringLiteral("keep"), false)).has_value());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("old"));
  }

  void unwritablePathIsAnError() {
    // The parent folders do not exist, so the file cannot be created.
    fake->answer = dir.filePath(QStringLiteral("no/such/folder/x.svg"));
    QVERIFY(!errorOf(saveFileDialog("x", QStringLiteral("svg"), QStringLiteral("x"), false)).isEmpty());
  }

  void missingDialogsIsAnError() {
    plugins::setFileDialogs(nullptr);
    QCOMPARE(errorOf(openMediaDialog(false)), QStringLiteral("文件对话框不可用"));
  }

  void mediaGroups() {
    fake->answer = QStringLiteral("/x/y.mov");
    QCOMPARE(await(openMediaDialog(true)), std::optional<QString>(QStringLiteral("/x/y.mov")));
    QCOMPARE(fake->group.caption, QStringLiteral("视频"));
    QVERIFY(!fake->group.extensions.contains(QStringLiteral("png")));
    QVERIFY(fake->group.extensions.contains(QStringLiteral("mkv")));
    await(openMediaDialog(false));
    QCOMPARE(fake->group.caption, QStringLiteral("图片"));
    // Pins the number of image extensions; adding a format means changing this count.
    QCOMPARE(fake->group.extensions.size(), 6);
    QVERIFY(!fake->group.extensions.contains(QStringLiteral("mp4")));
  }
};

QTEST_GUILESS_MAIN(TestDesktop)
#include "test_desktop.moc"
