// The workbench ended by a signal (logout, kill, Ctrl+C) still cleans up:
// it leaves through its event loop, no FFmpeg it started (a clip's decoder)
// outlives it, and no temporary folder stays behind.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

class HostExitTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;

  QStringList leftovers(const QString& tmp) const {
    return QDir(tmp).entryList({QStringLiteral("led_*")}, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  }

  // Processes started by `pid` that still run (FFmpeg, while it decodes).
  static QList<qint64> runningChildren(qint64 pid) {
    QList<qint64> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
      if (!stat.open(QIODevice::ReadOnly)) continue;
      // "pid (name) state ppid …"; the name may hold spaces and parentheses.
      const QByteArray line = stat.readAll();
      const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
      if (fields.size() > 1 && fields[1].toLongLong() == pid && fields[0] != "Z") children << entry.toLongLong();
    }
    return children;
  }

  static bool alive(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2, 1) != "Z";
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i",
                                            "testsrc=size=320x180:rate=30:duration=3", dir_.filePath("clip.mp4")});
    QVERIFY(ffmpeg.waitForFinished(60000));
    QCOMPARE(ffmpeg.exitCode(), 0);
    QFile scene(dir_.filePath(QStringLiteral("site.kvscene")));
    QVERIFY(scene.open(QIODevice::WriteOnly));
    scene.write(R"({"canvasW": 640, "canvasH": 360, "screens": [
      {"id": 1, "name": "视频屏", "x": 40, "y": 40, "sw": 400, "sh": 225, "contentType": "video", "media": "clip.mp4"}]})");
  }

  void signalEndsTheProgramCleanly_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM while the clip decodes") << int(SIGTERM);
    QTest::newRow("SIGINT while the clip decodes") << int(SIGINT);
    QTest::newRow("SIGHUP while the clip decodes") << int(SIGHUP);
  }
  void signalEndsTheProgramCleanly() {
    QFETCH(int, signal);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), tmp.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), tmp.path());
    app.setProcessEnvironment(env);
    app.start(QStringLiteral(KORVANE_HOST), {dir_.filePath(QStringLiteral("site.kvscene"))});
    QVERIFY(app.waitForStarted());

    // The preview's decoder runs for as long as the clip is shown: it waits
    // for its frames to be taken, and never ends by itself.
    QTRY_VERIFY_WITH_TIMEOUT(!runningChildren(app.processId()).isEmpty(), 30000);
    const QList<qint64> children = runningChildren(app.processId());

    ::kill(static_cast<pid_t>(app.processId()), signal);
    QVERIFY(app.waitForFinished(15000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    for (const qint64 child : children) QTRY_VERIFY_WITH_TIMEOUT(!alive(child), 10000);
    QCOMPARE(leftovers(tmp.path()), QStringList());
  }
};

QTEST_GUILESS_MAIN(HostExitTest)
#include "test_host_exit.moc"
