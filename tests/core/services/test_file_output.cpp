// Every writer of the core on a full disk and onto targets that are not
// regular files: the old file stays, nothing else appears, and the reason is
// in words.
#include <QCoroTask>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "core/drawing/params_file.h"
#include "core/effect/scene_file.h"
#include "core/services/desktop.h"
#include "core/services/file_output.h"
#include "core/services/plugins.h"
#include "support/errors.h"
#include "support/fake_dialogs.h"
#include "support/full_disk.h"

using namespace korvane;

namespace {

using Writer = std::function<QString(const QString& path)>;

// The writers as the screens call them, each giving its failure text ("" on success).
Writer writer(const QString& name, const QByteArray& bytes) {
  if (name == QLatin1String("scene")) return [](const QString& path) { return saveSceneFile(path, Scene(), {}); };
  if (name == QLatin1String("params"))
    return [](const QString& path) { return saveParamsFile(path, DrawingInputs::defaults()); };
  if (name == QLatin1String("atomic"))
    return [bytes](const QString& path) { return errorOf([&] { writeFileAtomically(path, bytes); }); };
  return [bytes](const QString& path) {
    auto dialogs = std::make_shared<FakeDialogs>();
    dialogs->answer = path;
    plugins::setFileDialogs(dialogs);
    return errorOf(saveFileDialog(bytes, QStringLiteral("png"), QStringLiteral("x"), false));
  };
}

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

mode_t typeOf(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

void addWriterRows(const char* suffix, const QList<QByteArray>& sizes) {
  QTest::newRow(QByteArray("scene").append(suffix).constData()) << QStringLiteral("scene") << QByteArray();
  QTest::newRow(QByteArray("params").append(suffix).constData()) << QStringLiteral("params") << QByteArray();
  for (const QByteArray& bytes : sizes) {
    const QByteArray size = QByteArray::number(bytes.size());
    QTest::newRow(("writeFileAtomically " + size + suffix).constData()) << QStringLiteral("atomic") << bytes;
    QTest::newRow(("saveFileDialog " + size + suffix).constData()) << QStringLiteral("dialog") << bytes;
  }
}

}  // namespace

class TestFileOutput : public QObject {
  Q_OBJECT
  QTemporaryDir dir;

 private slots:
  void cleanupTestCase() {
    // The system's own devices are never a casualty of these tests.
    QCOMPARE(typeOf(QStringLiteral("/dev/null")), mode_t(S_IFCHR));
    QCOMPARE(typeOf(QStringLiteral("/dev/full")), mode_t(S_IFCHR));
  }

  // Small files sit in the write buffer until the end, where a full disk used
  // to go unnoticed and an empty or cut file replaced the old one.
  void fullDiskKeepsOldFile_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("bytes");
    addWriterRows("", {QByteArray(100, 'a'), QByteArray(64 << 10, 'b')});
  }
  void fullDiskKeepsOldFile() {
    QFETCH(QString, kind);
    QFETCH(QByteArray, bytes);
    FullDisk disk;
    if (!disk.ok()) QSKIP(qPrintable(disk.whyNot()));
    const QByteArray old("the saved work\n");
    QVERIFY(disk.put(QStringLiteral("work.kv"), old));
    QVERIFY(disk.fill());

    const QString error = writer(kind, bytes)(disk.filePath(QStringLiteral("work.kv")));
    QVERIFY2(error.contains(QStringLiteral("磁盘空间不足")), qPrintable(error));
    QCOMPARE(readAll(disk.filePath(QStringLiteral("work.kv"))), old);
    QCOMPARE(disk.files(), QStringList{QStringLiteral("work.kv")});  // no temporary left
  }

  // A device or a FIFO stays what it is; the writer says why it refused.
  void nonRegularTargetRefused_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("bytes");
    addWriterRows(" to a FIFO", {QByteArray(100, 'a')});
    addWriterRows(" to a device", {QByteArray(100, 'a')});
  }
  void nonRegularTargetRefused() {
    QFETCH(QString, kind);
    QFETCH(QByteArray, bytes);
    QTemporaryDir folder;
    const bool fifo = QString::fromLatin1(QTest::currentDataTag()).endsWith(QLatin1String("FIFO"));
    QString target = folder.filePath(QStringLiteral("target"));
    if (fifo) {
      QVERIFY(::mkfifo(QFile::encodeName(target).constData(), 0600) == 0);
    } else if (::mknod(QFile::encodeName(target).constData(), S_IFCHR | 0600, makedev(1, 7)) != 0) {
      // Only root makes device nodes; anybody else cannot replace /dev/full either.
      QVERIFY(::geteuid() != 0);
      target = QStringLiteral("/dev/full");
    }
    const mode_t before = typeOf(target);

    const QString error = writer(kind, bytes)(target);
    QVERIFY2(error.contains(QStringLiteral("不是普通文件")), qPrintable(error));
    QVERIFY2(error.contains(fifo ? QStringLiteral("管道") : QStringLiteral("设备")), qPrintable(error));
    QCOMPARE(typeOf(target), before);
    if (target.startsWith(folder.path()))
      QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
               QStringList{QStringLiteral("target")});
  }

  void refuseNonRegularTarget_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no such file") << "new.png" << QString();
    QTest::newRow("regular file") << "file.png" << QString();
    QTest::newRow("link to a regular file") << "link.png" << QString();
    QTest::newRow("folder") << "folder" << QStringLiteral("这是一个文件夹");
    QTest::newRow("FIFO") << "fifo" << QStringLiteral("这是一个管道，不是普通文件");
    QTest::newRow("link to a device") << "null-link" << QStringLiteral("这是一个设备，不是普通文件");
  }
  void refuseNonRegularTarget() {
    QFETCH(QString, name);
    QFETCH(QString, reason);
    QTemporaryDir folder;
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("folder")));
    QFile file(folder.filePath(QStringLiteral("file.png")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(QFile::link(file.fileName(), folder.filePath(QStringLiteral("link.png"))));
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), folder.filePath(QStringLiteral("null-link"))));
    QVERIFY(::mkfifo(QFile::encodeName(folder.filePath(QStringLiteral("fifo"))).constData(), 0600) == 0);
    QCOMPARE(korvane::refuseNonRegularTarget(folder.filePath(name)), reason);
  }

  // A write that works leaves the bytes and nothing else; a cancelled stage leaves nothing.
  void stagedFile() {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("a.csv"));
    {
      StagedFile file(path);
      QCOMPARE(file.stage("first"), QString());
    }
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    QCOMPARE(writeFileChecked(path, "second"), QString());
    QCOMPARE(readAll(path), QByteArray("second"));
    QCOMPARE(writeFileChecked(folder.filePath(QStringLiteral("no folder/a.csv")), "x"), QStringLiteral("文件夹不存在"));
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("a.csv")});
  }
};

QTEST_GUILESS_MAIN(TestFileOutput)
#include "test_file_output.moc"
