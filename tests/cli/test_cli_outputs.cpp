// korvane-cli's output files and parameter files at the edges of the file
// system: a full disk, targets that are devices or FIFOs, parameter files that
// never end.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "support/cli.h"
#include "support/full_disk.h"

using namespace korvane;

namespace {

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

mode_t typeOf(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// "OUT" in the arguments becomes `out`, "SCENE" the scene file.
QStringList arguments(QStringList args, const QString& out, const QString& scene) {
  for (QString& a : args) {
    if (a == QLatin1String("OUT")) a = out;
    if (a == QLatin1String("SCENE")) a = scene;
  }
  return args;
}

// One row per kind of output: each has a small file, which the write buffer
// used to hide a full disk from.
void addOutputRows() {
  QTest::addColumn<QStringList>("args");
  QTest::newRow("draw --svg") << QStringList{"draw", "--svg", "OUT"};
  QTest::newRow("draw --png") << QStringList{"draw", "--png", "OUT", "--long-side", "200"};
  QTest::newRow("draw --pdf") << QStringList{"draw", "--pdf", "OUT"};
  QTest::newRow("draw --dxf") << QStringList{"draw", "--dxf", "OUT"};
  QTest::newRow("draw --bom-csv") << QStringList{"draw", "--bom-csv", "OUT"};
  QTest::newRow("draw --bom-pdf") << QStringList{"draw", "--bom-pdf", "OUT"};
  QTest::newRow("render --png") << QStringList{"render", "SCENE", "--png", "OUT"};
}

}  // namespace

class TestCliOutputs : public QObject {
  Q_OBJECT
  QTemporaryDir dir_;
  QString scene_;

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    scene_ = dir_.filePath(QStringLiteral("scene.json"));
    QFile f(scene_);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(R"({"canvasW": 320, "canvasH": 240, "screens": [{"id": 1, "x": 20, "y": 20, "sw": 200, "sh": 120}]})");
  }
  void cleanupTestCase() {
    // The system's own devices are never a casualty of these tests.
    QCOMPARE(typeOf(QStringLiteral("/dev/null")), mode_t(S_IFCHR));
    QCOMPARE(typeOf(QStringLiteral("/dev/full")), mode_t(S_IFCHR));
  }

  // The run fails with the reason and the old file stays whole.
  void fullDisk_data() { addOutputRows(); }
  void fullDisk() {
    QFETCH(QStringList, args);
    FullDisk disk;
    if (!disk.ok()) QSKIP(qPrintable(disk.whyNot()));
    const QByteArray old("the delivered file\n");
    QVERIFY(disk.put(QStringLiteral("out"), old));
    QVERIFY(disk.fill());
    const QString out = disk.filePath(QStringLiteral("out"));

    const CliRun r = runCli(arguments(args, out, scene_), {}, 60000);
    QCOMPARE(r.status, 2);
    QCOMPARE(r.errText(), QStringLiteral("无法写入文件：%1（磁盘空间不足）\n").arg(out));
    QCOMPARE(readAll(out), old);
    QCOMPARE(disk.files(), QStringList{QStringLiteral("out")});
  }

  // Two files of one run on a disk with room for neither: both old ones stay.
  void fullDiskKeepsEveryFileOfTheRun() {
    FullDisk disk;
    if (!disk.ok()) QSKIP(qPrintable(disk.whyNot()));
    QVERIFY(disk.put(QStringLiteral("a.svg"), "old svg"));
    QVERIFY(disk.put(QStringLiteral("a.csv"), "old csv"));
    QVERIFY(disk.fill());
    const CliRun r = runCli({QStringLiteral("draw"), QStringLiteral("--svg"), disk.filePath(QStringLiteral("a.svg")),
                             QStringLiteral("--bom-csv"), disk.filePath(QStringLiteral("a.csv"))},
                            {}, 60000);
    QCOMPARE(r.status, 2);
    QVERIFY2(r.errText().contains(QStringLiteral("磁盘空间不足")), qPrintable(r.errText()));
    QCOMPARE(readAll(disk.filePath(QStringLiteral("a.svg"))), QByteArray("old svg"));
    QCOMPARE(readAll(disk.filePath(QStringLiteral("a.csv"))), QByteArray("old csv"));
    QCOMPARE(disk.files(), (QStringList{QStringLiteral("a.csv"), QStringLiteral("a.svg")}));
  }

  // A device or FIFO among the outputs: refused, left as it is, and no other
  // file of the run is written.
  void nonRegularTarget_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("fifo");
    for (const bool fifo : {true, false}) {
      const char* kind = fifo ? " to a FIFO" : " to a device";
      QTest::newRow(QByteArray("draw --svg").append(kind).constData())
          << QStringList{"draw", "--pdf", "OTHER", "--svg", "OUT"} << fifo;
      QTest::newRow(QByteArray("draw --bom-csv").append(kind).constData())
          << QStringList{"draw", "--bom-csv", "OUT", "--pdf", "OTHER"} << fifo;
      QTest::newRow(QByteArray("render --png").append(kind).constData())
          << QStringList{"render", "SCENE", "--png", "OUT"} << fifo;
      QTest::newRow(QByteArray("render --video").append(kind).constData())
          << QStringList{"render", "SCENE", "--video", "OUT"} << fifo;
    }
  }
  void nonRegularTarget() {
    QFETCH(QStringList, args);
    QFETCH(bool, fifo);
    QTemporaryDir folder;
    QString target = folder.filePath(QStringLiteral("target.mp4"));  // a name --video accepts
    if (fifo) {
      QVERIFY(::mkfifo(QFile::encodeName(target).constData(), 0600) == 0);
    } else if (::mknod(QFile::encodeName(target).constData(), S_IFCHR | 0600, makedev(1, 7)) != 0) {
      // Only root makes device nodes; anybody else cannot replace /dev/full either.
      QVERIFY(::geteuid() != 0);
      target = QStringLiteral("/dev/full");
    }
    const mode_t before = typeOf(target);
    args = arguments(args, target, scene_);
    args.replaceInStrings(QStringLiteral("OTHER"), folder.filePath(QStringLiteral("other.pdf")));

    const CliRun r = runCli(args, {}, 60000);
    QCOMPARE(r.status, 2);
    QCOMPARE(r.errText(), QStringLiteral("无法写入文件：%1（这是一个%2，不是普通文件）\n")
                              .arg(target, fifo ? QStringLiteral("管道") : QStringLiteral("设备")));
    QCOMPARE(typeOf(target), before);
    if (target.startsWith(folder.path()))
      QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
               QStringList{QStringLiteral("target.mp4")});
  }

  // Parameter files that would block or never end are refused at once; the
  // time-out only ends a run that hangs.
  void paramsFileNotRegular_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("FIFO") << "fifo.kvdraw" << "这是一个管道，不是普通文件";
    QTest::newRow("/dev/zero") << "/dev/zero" << "这是一个设备，不是普通文件";
    QTest::newRow("oversize") << "big.kvdraw" << "文件过大（4096 KB，参数文件最多 1024 KB）";
  }
  void paramsFileNotRegular() {
    QFETCH(QString, name);
    QFETCH(QString, reason);
    QTemporaryDir folder;
    QVERIFY(::mkfifo(QFile::encodeName(folder.filePath(QStringLiteral("fifo.kvdraw"))).constData(), 0600) == 0);
    QFile big(folder.filePath(QStringLiteral("big.kvdraw")));
    QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(qint64(4) << 20));
    big.close();
    const QString path = name.startsWith(QLatin1Char('/')) ? name : folder.filePath(name);
    const QString out = folder.filePath(QStringLiteral("d.svg"));

    const CliRun r = runCli({QStringLiteral("draw"), QStringLiteral("--params"), path, QStringLiteral("--svg"), out}, {},
                            10000);
    QCOMPARE(r.status, 2);
    QCOMPARE(r.errText(), QStringLiteral("参数文件 %1 无法使用：无法读取文件 %1：%2\n").arg(path, reason));
    QVERIFY(!QFile::exists(out));
  }

  // --json onto a full disk: the cut model is not reported as printed.
  void jsonOntoFullOutput() {
    QProcess p;
    p.setProcessEnvironment(cliEnvironment());
    p.setStandardOutputFile(QStringLiteral("/dev/full"));
    p.start(QStringLiteral(KORVANE_CLI), {QStringLiteral("draw"), QStringLiteral("--json")});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 2);
    QCOMPARE(QString::fromUtf8(p.readAllStandardError()), QStringLiteral("无法写出 JSON 到标准输出（磁盘空间不足）\n"));
  }
};

QTEST_GUILESS_MAIN(TestCliOutputs)
#include "test_cli_outputs.moc"
