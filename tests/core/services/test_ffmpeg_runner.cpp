// The FFmpeg plug-in against the real ffmpeg program.
#include <QCoroFuture>
#include <QCoroTask>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <QtTest>

#include "core/services/ffmpeg_runner.h"
#include "core/task_wait.h"

using namespace korvane;

namespace {
// Raw BGRA input of w × h frames at 30 per second from standard input.
QStringList rawInput(int w, int h) {
  return {"-hide_banner", "-nostats", "-f", "rawvideo", "-pix_fmt", "bgra", "-s",
          QStringLiteral("%1x%2").arg(w).arg(h), "-framerate", "30", "-i", "-"};
}

QByteArray solidFrame(int w, int h, char blue, char green, char red) {
  QByteArray frame;
  frame.reserve(w * h * 4);
  for (int i = 0; i < w * h; ++i) frame.append(blue).append(green).append(red).append(char(255));
  return frame;
}

QCoro::Task<FfmpegRun> streamFrames(FfmpegRunner& runner, QStringList arguments, QList<QByteArray> frames,
                                    int* accepted) {
  // Awaited tasks are named: g++ 12 destroys temporaries of a co_await twice.
  QCoro::Task<std::unique_ptr<FfmpegStream>> starting = runner.start(std::move(arguments));
  std::unique_ptr<FfmpegStream> stream = co_await std::move(starting);
  *accepted = 0;
  for (const QByteArray& frame : frames) {
    QCoro::Task<bool> writing = stream->write(frame);
    if (!co_await std::move(writing)) break;
    ++*accepted;
  }
  QCoro::Task<FfmpegRun> ending = stream->finish();
  co_return co_await std::move(ending);
}
struct ReadBack {
  QByteArray bytes;
  FfmpegRun run;
};

// What a source writes, read on a worker as a decoder reads it (at most
// `limit` bytes), then its result; this thread's event loop runs meanwhile.
ReadBack readAll(FfmpegSource& source, qint64 limit = -1) {
  QFuture<ReadBack> reading = QtConcurrent::run([&source, limit] {
    ReadBack back;
    QByteArray chunk(4096, Qt::Uninitialized);
    while (limit < 0 || back.bytes.size() < limit) {
      const qint64 want = limit < 0 ? chunk.size() : std::min<qint64>(chunk.size(), limit - back.bytes.size());
      const qint64 n = source.read(chunk.data(), want);
      if (n <= 0) break;
      back.bytes.append(chunk.constData(), n);
    }
    if (limit < 0) back.run = source.result();
    return back;
  });
  while (!reading.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return reading.result();
}

// An FFmpeg that writes raw frames for ever, unless nobody reads them.
QStringList endlessFrames() {
  return {"-hide_banner", "-nostats", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30", "-f", "rawvideo",
          "-pix_fmt", "bgra", "pipe:1"};
}
}  // namespace

class FfmpegRunnerTest : public QObject {
  Q_OBJECT

 private slots:
  void tinyRunSucceeds() {
    ProcessFfmpegRunner runner;
    const FfmpegRun run = QCoro::waitFor(runner.execute(
        {"-hide_banner", "-f", "lavfi", "-i", "color=c=red:s=16x16:d=0.2", "-f", "null", "-"}));
    QCOMPARE(run.returnCode, 0);
    QVERIFY(!run.logs.isEmpty());
    QVERIFY(run.logs.join('\n').contains("Output #0"));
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
    QCOMPARE(f.readAll(), QByteArray("keep"));
  }

  void missingProgramFailsClearly() {
    ProcessFfmpegRunner runner(QStringLiteral("/nonexistent/bin/ffmpeg"));
    const FfmpegRun run = QCoro::waitFor(runner.execute({"-version"}));
    QCOMPARE(run.returnCode, -1);
    QCOMPARE(run.logs.size(), 1);
    QVERIFY2(run.logs.first().contains("/nonexistent/bin/ffmpeg"), qPrintable(run.logs.first()));
    QCOMPARE(runner.runningCount(), 0);
  }

  void cancelAllStopsEveryRun() {
    ProcessFfmpegRunner runner;
    // Endless real-time sources: they only end when cancelled.
    const QStringList endless = {"-hide_banner", "-re", "-f", "lavfi", "-i", "testsrc=s=32x32:r=5", "-f", "null", "-"};
    std::optional<FfmpegRun> first, second;
    runner.execute(endless).then([&](FfmpegRun r) { first = r; });
    runner.execute(endless).then([&](FfmpegRun r) { second = r; });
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

  // A token stops the runs and streams started with it, and leaves the rest running.
  void cancelTokenStopsOnlyItsRuns() {
    ProcessFfmpegRunner runner;
    const QStringList endless = {"-hide_banner", "-re", "-f", "lavfi", "-i", "testsrc=s=32x32:r=5", "-f", "null", "-"};
    const auto token = std::make_shared<FfmpegCancel>();
    std::optional<FfmpegRun> mine, other;
    runner.execute(endless, token).then([&](FfmpegRun r) { mine = r; });
    runner.execute(endless).then([&](FfmpegRun r) { other = r; });
    std::unique_ptr<FfmpegStream> stream =
        waitForTask(runner.start(rawInput(32, 32) << "-f" << "null" << "-", token));
    QTRY_COMPARE(runner.runningCount(), 3);
    token->cancel();
    QTRY_VERIFY(mine);
    QCOMPARE(mine->returnCode, 255);
    QCOMPARE(mine->logs.last(), QStringLiteral("FFmpeg 已被中止"));
    const FfmpegRun streamed = waitForTask(stream->finish());
    QCOMPARE(streamed.returnCode, 255);
    QTRY_COMPARE(runner.runningCount(), 1);
    QVERIFY(!other);

    // Started under a cancelled token: nothing starts.
    const FfmpegRun late = waitForTask(runner.execute(endless, token));
    QVERIFY(late.returnCode != 0);
    std::unique_ptr<FfmpegStream> lateStream = waitForTask(runner.start(rawInput(32, 32) << "-f" << "null" << "-", token));
    QVERIFY(!waitForTask(lateStream->write(solidFrame(32, 32, 0, 0, 0))));
    QVERIFY(waitForTask(lateStream->finish()).returnCode != 0);
    QCOMPARE(runner.runningCount(), 1);

    runner.cancelAll();
    QTRY_VERIFY(other);
    QCOMPARE(other->returnCode, 255);
  }

  void tooLongRunIsStopped() {
    ProcessFfmpegRunner runner(QStringLiteral("ffmpeg"), std::chrono::milliseconds(300));
    const FfmpegRun run = QCoro::waitFor(
        runner.execute({"-hide_banner", "-re", "-f", "lavfi", "-i", "testsrc=s=32x32:r=5", "-f", "null", "-"}));
    QCOMPARE(run.returnCode, -1);
    QVERIFY(run.logs.last().startsWith(QStringLiteral("FFmpeg 运行超过")));
    QCOMPARE(runner.runningCount(), 0);
  }

  // Frames written into the pipe come out of FFmpeg as they went in, in order.
  void streamedFramesAreEncoded() {
    QTemporaryDir dir;
    const QString out = dir.filePath("out %.png");  // one picture per frame
    ProcessFfmpegRunner runner;
    QStringList args = rawInput(64, 48);
    args << "-y" << "-start_number" << "0" << dir.filePath("f%02d.png");
    QList<QByteArray> frames;
    for (int i = 0; i < 12; ++i) frames << solidFrame(64, 48, char(i * 20), 0, char(200 - i * 10));
    int accepted = -1;
    const FfmpegRun run = waitForTask(streamFrames(runner, args, frames, &accepted));
    QVERIFY2(run.returnCode == 0, qPrintable(run.logs.join('\n')));
    QCOMPARE(accepted, 12);
    for (int i = 0; i < 12; ++i) {
      const QImage frame(dir.filePath(QStringLiteral("f%1.png").arg(i, 2, 10, QLatin1Char('0'))));
      QCOMPARE(frame.size(), QSize(64, 48));
      QCOMPARE(qBlue(frame.pixel(10, 10)), i * 20);
      QCOMPARE(qRed(frame.pixel(10, 10)), 200 - i * 10);
    }
    QVERIFY(!QFileInfo::exists(out));
    QCOMPARE(runner.runningCount(), 0);
  }

  // FFmpeg stops reading after one frame: later writes answer false instead
  // of raising SIGPIPE, and the result is FFmpeg's own.
  void writesAfterFfmpegStoppedReadingFail() {
    ProcessFfmpegRunner runner;
    QStringList args = rawInput(640, 480);
    args << "-frames:v" << "1" << "-f" << "null" << "-";
    QList<QByteArray> frames;
    for (int i = 0; i < 40; ++i) frames << solidFrame(640, 480, 1, 2, 3);
    int accepted = -1;
    const FfmpegRun run = waitForTask(streamFrames(runner, args, frames, &accepted));
    QVERIFY2(accepted < 40, qPrintable(QString::number(accepted)));
    QCOMPARE(run.returnCode, 0);
  }

  void encoderErrorMidStreamGivesItsLog() {
    // Odd sizes cannot be encoded as yuv420p by libx264: FFmpeg fails on the first frame.
    QTemporaryDir dir;
    ProcessFfmpegRunner runner;
    QStringList args = rawInput(33, 17);
    args << "-c:v" << "libx264" << "-pix_fmt" << "yuv420p" << dir.filePath("out.mp4");
    int accepted = -1;
    const FfmpegRun run =
        waitForTask(streamFrames(runner, args, QList<QByteArray>(30, solidFrame(33, 17, 0, 0, 0)), &accepted));
    QVERIFY(run.returnCode != 0);
    QVERIFY(!run.logs.isEmpty());
  }

  void cancelStopsAStreamAtAnyMoment() {
    ProcessFfmpegRunner runner;
    std::unique_ptr<FfmpegStream> stream = waitForTask(runner.start(rawInput(320, 240) << "-f" << "null" << "-"));
    QVERIFY(waitForTask(stream->write(solidFrame(320, 240, 0, 0, 0))));
    QCOMPARE(runner.runningCount(), 1);
    runner.cancelAll();
    QTRY_COMPARE(runner.runningCount(), 0);
    QVERIFY(!waitForTask(stream->write(solidFrame(320, 240, 0, 0, 0))));
    const FfmpegRun run = waitForTask(stream->finish());
    QCOMPARE(run.returnCode, 255);
    QCOMPARE(run.logs.last(), QStringLiteral("FFmpeg 已被中止"));
  }

  void streamOfAMissingProgram() {
    ProcessFfmpegRunner runner(QStringLiteral("/nonexistent/bin/ffmpeg"));
    std::unique_ptr<FfmpegStream> stream = waitForTask(runner.start(rawInput(8, 8)));
    QVERIFY(stream);
    QVERIFY(!waitForTask(stream->write(solidFrame(8, 8, 0, 0, 0))));
    const FfmpegRun run = waitForTask(stream->finish());
    QCOMPARE(run.returnCode, -1);
    QCOMPARE(run.logs.size(), 1);
    QVERIFY(run.logs.first().contains("/nonexistent/bin/ffmpeg"));
  }

  // Standard output comes whole and in order; the log stays apart from it.
  void readsRawFramesInFull() {
    ProcessFfmpegRunner runner;
    std::unique_ptr<FfmpegSource> source = runner.read(
        {"-hide_banner", "-f", "lavfi", "-i", "color=c=red:s=16x8:r=30:d=0.5", "-f", "rawvideo", "-pix_fmt", "bgra",
         "pipe:1"});
    const ReadBack back = readAll(*source);
    QCOMPARE(back.run.returnCode, 0);
    QCOMPARE(back.bytes.size(), 15 * 16 * 8 * 4);
    // Red in B, G, R, A order (FFmpeg's colour conversion leaves it near 255).
    QCOMPARE(back.bytes.left(2), QByteArray(2, '\0'));
    QVERIFY(quint8(back.bytes.at(2)) > 0xf0);
    QCOMPARE(quint8(back.bytes.at(3)), quint8(0xff));
    QVERIFY(back.run.logs.join('\n').contains("Output #0"));
    source.reset();
    QCOMPARE(runner.runningCount(), 0);
  }

  // The thread that asked for a source need not run its event loop (the UI
  // thread may be busy): the process starts and ends elsewhere.
  void sourceNeedsNoEventLoopOfItsCaller() {
    ProcessFfmpegRunner runner;
    std::unique_ptr<FfmpegSource> source = runner.read(
        {"-hide_banner", "-f", "lavfi", "-i", "color=c=blue:s=16x8:r=30:d=0.2", "-f", "rawvideo", "-pix_fmt", "bgra",
         "pipe:1"});
    QFuture<std::pair<qint64, int>> reading = QtConcurrent::run([&source] {
      QByteArray chunk(1 << 16, Qt::Uninitialized);
      qint64 total = 0;
      for (qint64 n; (n = source->read(chunk.data(), chunk.size())) > 0;) total += n;
      return std::pair<qint64, int>{total, source->result().returnCode};
    });
    QElapsedTimer waited;
    waited.start();
    while (!reading.isFinished() && waited.elapsed() < 20000) QThread::msleep(10);
    if (!reading.isFinished()) source->cancel();
    reading.waitForFinished();
    QCOMPARE(reading.result(), (std::pair<qint64, int>{6 * 16 * 8 * 4, 0}));
  }

  // A clip FFmpeg cannot open: nothing to read, and its reason.
  void readOfABadInputGivesItsLog() {
    ProcessFfmpegRunner runner;
    std::unique_ptr<FfmpegSource> source =
        runner.read({"-hide_banner", "-i", "/nonexistent/clip.mp4", "-f", "rawvideo", "pipe:1"});
    const ReadBack back = readAll(*source);
    QVERIFY(back.bytes.isEmpty());
    QVERIFY(back.run.returnCode > 0);
    QVERIFY2(back.run.logs.last().contains("No such file"), qPrintable(back.run.logs.join('\n')));
  }

  // FFmpeg waits while nobody reads (it never runs ahead into memory), and
  // every way of stopping it ends it there: its own cancel, its token, the
  // program quitting, or letting go of the source.
  void stoppingASourceThatWaitsForItsReader_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("cancel") << "cancel";
    QTest::newRow("token") << "token";
    QTest::newRow("cancelAll") << "cancelAll";
    QTest::newRow("let go") << "let go";
  }
  void stoppingASourceThatWaitsForItsReader() {
    QFETCH(QString, how);
    ProcessFfmpegRunner runner;
    const auto token = std::make_shared<FfmpegCancel>();
    std::unique_ptr<FfmpegSource> source = runner.read(endlessFrames(), token);
    QCOMPARE(readAll(*source, 320 * 240 * 4).bytes.size(), 320 * 240 * 4);
    QCOMPARE(runner.runningCount(), 1);
    if (how == "cancel") source->cancel();
    if (how == "token") token->cancel();
    if (how == "cancelAll") runner.cancelAll();
    if (how == "let go") source.reset();
    QTRY_COMPARE_WITH_TIMEOUT(runner.runningCount(), 0, 10000);
    if (!source) return;
    const ReadBack rest = readAll(*source);
    QVERIFY(rest.bytes.size() < 4 << 20);  // what the pipe held, at most
    QCOMPARE(rest.run.returnCode, 255);
    QCOMPARE(rest.run.logs.last(), QStringLiteral("FFmpeg 已被中止"));
  }

  void readOfAMissingProgram() {
    ProcessFfmpegRunner runner(QStringLiteral("/nonexistent/bin/ffmpeg"));
    std::unique_ptr<FfmpegSource> source = runner.read(endlessFrames());
    QVERIFY(source);
    const ReadBack back = readAll(*source);
    QVERIFY(back.bytes.isEmpty());
    QCOMPARE(back.run.returnCode, -1);
    QCOMPARE(back.run.logs.size(), 1);
    QVERIFY(back.run.logs.first().contains("/nonexistent/bin/ffmpeg"));
  }

  void logLinesSplitOnBothBreaks() {
    QCOMPARE(splitLogLines("a\r\nb\rc\n\n"), (QStringList{"a", "b", "c"}));
    QCOMPARE(splitLogLines(""), QStringList{});
  }
};

QTEST_GUILESS_MAIN(FfmpegRunnerTest)
#include "test_ffmpeg_runner.moc"
