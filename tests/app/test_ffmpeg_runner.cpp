// The FFmpeg plug-in against the real ffmpeg program.
#include <QCoroTask>
#include <QTemporaryDir>
#include <QtTest>

#include "ffmpeg_runner.h"

using namespace korvane;

// Most slots hand the coroutine from execute() to QCoro::waitFor, which spins an event loop until
// the run ends, so the test reads top to bottom although ffmpeg works in its own process. The
// checks keep the endings apart by return code: 0 for success, a positive code from a failing
// ffmpeg, 255 after cancelAll(), and -1 when the program cannot start or exceeds its time limit.
class FfmpegRunnerTest : public QObject {
  Q_OBJECT

 private slots:
  void tinyRunSucceeds() {
    ProcessFfmpegRunner runner;
    // d=0.2 makes the generated source end by itself, and the null output writes no file.
    const FfmpegRun run = QCoro::waitFor(runner.execute(
        {"-hide_banner", "-f", "lavfi", "-i", "color=c=red:s=16x16:d=0.2", "-f", "null", "-"}));
    QCOMPARE(run.returnCode, 0);
    QVERIFY(!run.logs.isEmpty());
    QVERIFY(run.logs.join('\n').contains("Output #0"));
    // ffmpeg redraws its progress line with a bare carriage return, so splitting at newlines alone
    // would leave several updates glued into one entry.
    for (const QString& line : run.logs) QVERIFY(!line.contains('\r') && !line.contains('\n') && !line.isEmpty());
    QCOMPARE(runner.runningCount(), 0);
  }

  void failingRunReportsItsCodeAndLog() {
    ProcessFfmpegRunner runner;
    const FfmpegRun run =
        QCoro::waitFor(runner.execute({"-hide_banner", "-i", "/nonexistent/clip.mp4", "-f", "null", "-"}));
    QVERIFY(run.returnCode > 0);
    QVERIFY(!run.logs.isEmpty());
    QVERIFY2(run.logs.last().contains("No such file"), qPrintable(run.logs.last()));
  }

  void argumentsAreNotResplit() {
    // A path with spaces and shell characters travels as one argument.
    QTemporaryDir dir;
    const QString out = dir.filePath("a b; $(x) 'c'.png");
    ProcessFfmpegRunner runner;
    // If the list were joined and split again, the path would break at its spaces and the exact
    // file name checked below would not exist.
    const FfmpegRun run = QCoro::waitFor(runner.execute(
        {"-hide_banner", "-f", "lavfi", "-i", "color=c=blue:s=8x8", "-frames:v", "1", out}));
    QCOMPARE(run.returnCode, 0);
    QVERIFY(QFileInfo::exists(out));
  }

  void existingOutputDoesNotHangOnThePrompt() {
    QTemporaryDir dir;
    const QString out = dir.filePath("frame.png");
    QFile f(out);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("keep");
    f.close();
    // Stuck on "Overwrite? [y/N]" the run would end by the timeout with -1.
    ProcessFfmpegRunner runner(QStringLiteral("ffmpeg"), std::chrono::seconds(20));
    const FfmpegRun run = QCoro::waitFor(
        runner.execute({"-hide_banner", "-f", "lavfi", "-i", "color=s=8x8", "-frames:v", "1", out}));
    QVERIFY2(run.returnCode > 0, qPrintable(run.logs.join('\n')));
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The old content must survive: a positive code alone would not show that ffmpeg left the file
    // untouched.
    QCOMPARE(f.readAll(), QByteArray("keep"));
  }

  void missingProgramFailsClearly() {
    ProcessFfmpegRunner runner(QStringLiteral("/nonexistent/bin/ffmpeg"));
    const FfmpegRun run = QCoro::waitFor(runner.execute({"-version"}));
    QCOMPARE(run.returnCode, -1);
    // No process started, so the single line comes from the runner and has to name the path it
    // tried.
    QCOMPARE(run.logs.size(), 1);
    QVERIFY2(run.logs.first().contains("/nonexistent/bin/ffmpeg"), qPrintable(run.logs.first()));
    QCOMPARE(runner.runningCount(), 0);
  }

  void cancelAllStopsEveryRun() {
    ProcessFfmpegRunner runner;
    // Endless real-time sources: they only end when cancelled.
    const QStringList endless = {"-hide_banner", "-re", "-f", "lavfi", "-i", "testsrc=s=32x32:r=5", "-f", "null", "-"};
    std::optional<FfmpegRun> first, second;
    // then() lets the slot go on while both runs are alive; waitFor would never return for an
    // endless source. The callbacks write to first and second by reference, so the slot must not
    // end before both have fired.
    runner.execute(endless).then([&](FfmpegRun r) { first = r; });
    runner.execute(endless).then([&](FfmpegRun r) { second = r; });
    // Cancelling before both runs are counted could miss one of them.
    QTRY_COMPARE(runner.runningCount(), 2);
    runner.cancelAll();
    QTRY_VERIFY(first && second);
    QCOMPARE(first->returnCode, 255);
    QCOMPARE(second->returnCode, 255);
    QCOMPARE(first->logs.last(), QStringLiteral("FFmpeg 已被中止"));
    QCOMPARE(runner.runningCount(), 0);

    // The runner still works afterwards.
    const FfmpegRun again = QCoro::waitFor(
        runner.execute({"-hide_banner", "-f", "lavfi", "-i", "color=s=8x8:d=0.04", "-f", "null", "-"}));
    QCOMPARE(again.returnCode, 0);
  }

  void tooLongRunIsStopped() {
    ProcessFfmpegRunner runner(QStringLiteral("ffmpeg"), std::chrono::milliseconds(300));
    const FfmpegRun run = QCoro::waitFor(
        runner.execute({"-hide_banner", "-re", "-f", "lavfi", "-i", "testsrc=s=32x32:r=5", "-f", "null", "-"}));
    QCOMPARE(run.returnCode, -1);
    QVERIFY(run.logs.last().startsWith(QStringLiteral("FFmpeg 运行超过")));
    QCOMPARE(runner.runningCount(), 0);
  }

  void logLinesSplitOnBothBreaks() {
    // The \r\n pair and the trailing \n\n leave no empty entries, so the six breaks and letters
    // around them come down to three lines.
    QCOMPARE(splitLogLines("a\r\nb\rc\n\n"), (QStringList{"a", "b", "c"}));
    QCOMPARE(splitLogLines(""), QStringList{});
  }
};

QTEST_GUILESS_MAIN(FfmpegRunnerTest)
#include "test_ffmpeg_runner.moc"
