// The workbench ended by a signal (logout, kill, Ctrl+C) still cleans up:
// it leaves through its event loop, and no video frame folder stays behind.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

class HostExitTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;

  QStringList frameFolders(const QString& tmp) const {
    return QDir(tmp).entryList({QStringLiteral("led_video_*")}, QDir::Dirs | QDir::NoDotAndDotDot);
  }

  // Processes started by `pid` that still run (FFmpeg, while it extracts).
  static int runningChildren(qint64 pid) {
    int count = 0;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
      if (!stat.open(QIODevice::ReadOnly)) continue;
      // "pid (name) state ppid …"; the name may hold spaces and parentheses.
      const QByteArray line = stat.readAll();
      const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
      if (fields.size() > 1 && fields[1].toLongLong() == pid && fields[0] != "Z") ++count;
    }
    return count;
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
    QTest::addColumn<bool>("waitForFrames");
    QTest::newRow("SIGTERM while the video loads") << int(SIGTERM) << false;
    QTest::newRow("SIGTERM with the video loaded") << int(SIGTERM) << true;
    QTest::newRow("SIGINT with the video loaded") << int(SIGINT) << true;
    QTest::newRow("SIGHUP with the video loaded") << int(SIGHUP) << true;
  }
  void signalEndsTheProgramCleanly() {
    QFETCH(int, signal);
    QFETCH(bool, waitForFrames);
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

    // The folder appears when the extraction starts; its frames once it is done.
    QTRY_VERIFY_WITH_TIMEOUT(!frameFolders(tmp.path()).isEmpty(), 30000);
    if (waitForFrames) {
      const QString folder = tmp.filePath(frameFolders(tmp.path()).first());
      QTRY_VERIFY_WITH_TIMEOUT(QDir(folder).entryList({QStringLiteral("*.png")}).size() >= 90, 30000);
      // FFmpeg has ended: the extraction is over and the frames are the program's.
      QTRY_COMPARE_WITH_TIMEOUT(runningChildren(app.processId()), 0, 30000);
    }

    ::kill(static_cast<pid_t>(app.processId()), signal);
    QVERIFY(app.waitForFinished(15000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    QCOMPARE(frameFolders(tmp.path()), QStringList());
  }
};

QTEST_GUILESS_MAIN(HostExitTest)
#include "test_host_exit.moc"
