/*
 * Checks how pictures and video clips become frames that can be shown, and how bad input and
 * FFmpeg failures are reported. Tests build a resource, load or prepare it, wait for the task,
 * then ask it for the frame at a time. The FFmpeg runner is shared state set through
 * plugins::setFfmpegRunner, so each test that prepares a video first installs the runner it needs,
 * real or fake. Tests that need the real program skip without it. Frame folders are looked for in
 * a private temporary root, set up before the other tests run.
 */
#include <QCoroTask>
#include <QEventLoop>
#include <exception>
#include <optional>
#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QSignalSpy>
#include <QtConcurrent>
#include <QtTest>
#include <QtEndian>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/task_wait.h"
#include <cmath>
#include <functional>
#include <limits>

#include "core/services/ffmpeg_runner.h"
#include "core/effect/resources.h"
#include "core/effect/prepare_video.h"
#include "core/effect/video_decoder.h"
#include "core/services/plugins.h"
#include "support/errors.h"
#include "support/fake_ffmpeg.h"

using namespace korvane;

namespace {

// The first bytes of a PNG whose header claims width × height; nothing after
// the header is a picture, so only a reader that decodes anyway gets further.
QByteArray pngHeader(quint32 width, quint32 height) {
  // Bitwise CRC-32 as PNG uses it. Subtracting the low bit from zero gives a mask of all ones or
  // all zeros, so the polynomial is mixed in just when that bit was set.
  auto crc32 = [](const QByteArray& data) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : data) {
      crc ^= static_cast<quint8>(c);
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
  };
  // PNG stores its integers with the highest byte first, whatever the byte order of the machine.
  auto be32 = [](quint32 v) {
    QByteArray b(4, 0);
    qToBigEndian(v, b.data());
    return b;
  };
  // The length counts the data alone, while the checksum covers type and data. A wrong checksum
  // could get the file rejected as corrupt before its claimed size is looked at.
  auto chunk = [&](const QByteArray& type, const QByteArray& data) {
    return be32(static_cast<quint32>(data.size())) + type + data + be32(crc32(type + data));
  };
  // The lengths are passed explicitly because the literal for the header holds zero bytes, at
  // which a plain C string would end.
  return QByteArray("\x89PNG\r\n\x1a\n", 8) +
         chunk("IHDR", be32(width) + be32(height) + QByteArray("\x08\x02\x00\x00\x00", 5)) +
         chunk("IDAT", QByteArray(64, '\0')) + chunk("IEND", {});
}

// QDir::tempPath() follows TMPDIR, so this sees the private root set in initTestCase and not
// folders left by other programs. Tests expect an empty list.
QStringList videoFolders() {
  return QDir(QDir::tempPath()).entryList({QStringLiteral("led_video_*")}, QDir::Dirs | QDir::Hidden);
}

// FFmpeg processes of this program that read `clip`.
int runningDecoders(const QString& clip) {
  int count = 0;
  const QByteArray wanted = QFile::encodeName(clip);
  // Folders under /proc that are no process, and processes that end during the loop, fail to open
  // and are passed over.
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
    if (!stat.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly)) continue;
    const QByteArray line = stat.readAll();
    // The program name stands in parentheses and may itself hold spaces or parentheses, so
    // splitting starts after the last one. From "123 (ffmpeg) S 45 …" this leaves "S" and "45":
    // the state and the parent's process id.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // A zombie has already stopped and just waits to be collected, so it does not count as a
    // running decoder.
    if (fields.size() < 2 || fields[0] == "Z" || fields[1].toLongLong() != QCoreApplication::applicationPid()) continue;
    // Arguments in cmdline are separated by zero bytes. Comparing whole arguments keeps a path
    // that merely contains the clip's name from matching.
    if (cmdline.readAll().split('\0').contains(wanted)) ++count;
  }
  return count;
}

// Renders an FFmpeg test source into a file. It leaves a real runner installed: a test that wants
// to record calls must install its own afterwards, and others go on using this one.
void makeClip(const QString& path, const QString& source) {
  plugins::setFfmpegRunner(std::make_shared<ProcessFfmpegRunner>());
  waitForTask(runFfmpeg({QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                            QStringLiteral("-i"), source, QStringLiteral("-pix_fmt"),
                            QStringLiteral("yuv420p"), path}));
}

}  // namespace

class TestResources : public QObject {
  Q_OBJECT

  bool haveFfmpeg_ = false;
  // Lives as long as the test object, so the folder outlasts every test that writes into it.
  QTemporaryDir tempRoot_;

 private slots:
  void initTestCase() {
    haveFfmpeg_ = !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty();
    // Frame folders go to a folder of our own, where leftovers can be seen.
    QVERIFY(tempRoot_.isValid());
    // Must happen before a test makes a temporary folder, since the variable is read when the path
    // is asked for.
    qputenv("TMPDIR", QFile::encodeName(tempRoot_.path()));
    // Compared in canonical form because the temporary path may run through a symbolic link.
    QCOMPARE(QDir(QDir::tempPath()).canonicalPath(), QDir(tempRoot_.path()).canonicalPath());
  }

  void frameAtOfAPicture() {
    MediaResource r(1, QStringLiteral("image"), QStringLiteral("a.png"), QStringLiteral("/x/a.png"));
    QVERIFY(r.frameAt(0).isNull());
    r.image = QImage(4, 4, QImage::Format_RGB32);
    // A picture has no timeline, so huge, negative and undefined times all give it. Equal cache
    // keys show that the very same image data comes back, not a copy or a converted version.
    for (double t : {0.0, 0.4, 1e9, -3.0, std::numeric_limits<double>::quiet_NaN()})
      QCOMPARE(r.frameAt(t).cacheKey(), r.image.cacheKey());
  }

  // Four frames at 10 per second loop every 0.4 s. The expected index is floor(time × 10) modulo
  // 4: 0.25 gives 2, 0.45 gives 4 and so 0, 1.39 gives 13 and so 1. For -0.05 the floor is -1,
  // which must wrap to 3 and not stay negative.
  void frameAtOfAVideo_data() {
    QTest::addColumn<double>("time");
    QTest::addColumn<int>("frame");
    QTest::newRow("0") << 0.0 << 0;
    QTest::newRow("0.25") << 0.25 << 2;
    QTest::newRow("0.45 loops") << 0.45 << 0;
    QTest::newRow("1.39 loops many times") << 1.39 << 1;
    QTest::newRow("negative wraps from the end") << -0.05 << 3;
    QTest::newRow("not a number shows the first") << std::numeric_limits<double>::quiet_NaN() << 0;
  }
  void frameAtOfAVideo() {
    QFETCH(double, time);
    QFETCH(int, frame);
    MediaResource r(1, QStringLiteral("video"), QStringLiteral("v.mp4"), QString());
    QVERIFY(r.frameAt(0).isNull());  // no frames
    for (int i = 0; i < 4; ++i) {
      QImage image(2, 2, QImage::Format_RGB32);
      // The red channel carries the frame's index, so one pixel tells which frame was returned.
      image.fill(qRgb(i, 0, 0));
      r.frames << image;
    }
    r.fps = 10;
    QCOMPARE(qRed(r.frameAt(time).pixel(0, 0)), frame);
  }

  void quotePathForDisplay() {
    QCOMPARE(quotePath(QStringLiteral("/tmp/a b/x.mp4")), QStringLiteral("\"/tmp/a b/x.mp4\""));
    // Backslashes are expected to come out as slashes on this platform too, where they are no
    // separators.
    QCOMPARE(quotePath(QStringLiteral("C:\\clips\\x.mp4")), QStringLiteral("\"C:/clips/x.mp4\""));
  }

  void decodesPictureFormats_data() {
    QTest::addColumn<QString>("format");
    for (const char* f : {"png", "jpg", "jpeg", "gif", "bmp", "webp"}) QTest::newRow(f) << QString::fromLatin1(f);
  }
  void decodesPictureFormats() {
    QFETCH(QString, format);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("picture.") + format);
    QSize size(64, 48);
    if (format == QLatin1String("gif")) {
      // Qt reads GIF but cannot write it: one red pixel, made by hand.
      static const char gif[] =
          "GIF89a\x01\x00\x01\x00\x80\x00\x00\xc8\x28\x28\x00\x00\x00"
          ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;";
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      // Leaves out the zero byte that the compiler adds to the literal; the zeros inside the GIF
      // are kept.
      file.write(gif, sizeof gif - 1);
      size = QSize(1, 1);
    } else {
      QImage source(size, QImage::Format_RGB32);
      source.fill(qRgb(200, 40, 40));
      QImageWriter writer(path);
      QVERIFY2(writer.write(source), qPrintable(writer.errorString()));
    }
    MediaResource r(5, QStringLiteral("image"), QStringLiteral("picture.") + format, path);
    r = waitForTask(loadImageResource(r));
    QCOMPARE(r.image.size(), size);
    // Lossy formats such as JPEG shift colours slightly, hence the tolerance of 12 around the red
    // value 200. The pixel is taken from the middle, which for the one-pixel GIF is (0, 0).
    QVERIFY(std::abs(qRed(r.image.pixel(size.width() / 2, size.height() / 2)) - 200) < 12);
    // The loader returns a new resource value, which must still carry the id of the one passed in.
    QCOMPARE(r.id, 5);
  }

  void unreadablePicturesFailClearly_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("exists");
    QTest::newRow("corrupt") << QByteArray("\x89PNG\r\n\x1a\n garbage that is no picture", 36) << true;
    QTest::newRow("empty") << QByteArray() << true;
    QTest::newRow("missing") << QByteArray() << false;
  }
  void unreadablePicturesFailClearly() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, exists);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bad picture.png"));
    // The file object ends with this block, which flushes and closes it before the decoder opens
    // the path.
    if (exists) {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(bytes);
    }
    const QString message = errorOf([&] { waitForTask(decodeImageFile(path)); });
    QVERIFY2(message.contains(path), qPrintable(message));
    // Bytes in memory have no path to name, so just the start of the message is fixed. The
    // "missing" row passes empty bytes here, the same as "empty".
    const QString fromBytes = errorOf([&] { waitForTask(decodeImageBytes(bytes)); });
    QVERIFY(fromBytes.startsWith(QStringLiteral("无法解码图片")));
  }

  // Refused before reading or decoding: a reader would block on a FIFO, read
  // a device until memory runs out, or decode a picture of gigabytes.
  void oversizedOrSpecialFilesAreRefused_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("FIFO") << "fifo" << "不是普通文件";
    QTest::newRow("device") << "/dev/zero" << "不是普通文件";
    QTest::newRow("folder") << "folder" << "这是一个文件夹";
    // The sizes sit just past the limits: 512 × 2^20 + 1 bytes here, and 20000 × 10001 =
    // 200,020,000 pixels below, one row more than 200 million.
    QTest::newRow("file above 512 MB") << "sparse" << "文件过大";
    QTest::newRow("picture above 200 megapixels") << "huge header" << "图片过大（20000 × 10001 像素";
  }
  void oversizedOrSpecialFilesAreRefused() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("picture.png"));
    if (kind == QLatin1String("fifo")) {
      QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("folder")) {
      QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("sparse")) {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      QVERIFY(file.resize((qint64(512) << 20) + 1));  // sparse: no disk space taken
    } else if (kind == QLatin1String("huge header")) {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(pngHeader(20000, 10001));
    } else {
      // For the device row the kind is itself the path, so nothing is created in the temporary
      // folder.
      path = kind;
    }
    // A reader stuck on the FIFO gets its end of file after a while instead
    // of hanging the test.
    QTimer unblock;
    unblock.setSingleShot(true);
    connect(&unblock, &QTimer::timeout, [&] {
      // Opening for writing without blocking succeeds only while someone has the FIFO open for
      // reading. Closing it again is what gives that reader its end of file.
      const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    });
    if (kind == QLatin1String("fifo")) unblock.start(10000);
    const QString message = errorOf([&] { waitForTask(decodeImageFile(path)); });
    QVERIFY2(message.contains(path) && message.contains(reason), qPrintable(message));
    // A timer still pending shows that the refusal came by itself within 10 seconds. Without this
    // check, a reader freed by the timer could pass as a refusal.
    QVERIFY(unblock.isActive() || kind != QLatin1String("fifo"));
    if (kind == QLatin1String("huge header")) {
      QFile file(path);
      QVERIFY(file.open(QIODevice::ReadOnly));
      // The pixel limit must hold for bytes already in memory as well, where no file check comes
      // first.
      const QString fromBytes = errorOf([&] { decodeImageBytesNow(file.readAll()); });
      QVERIFY2(fromBytes.contains(reason), qPrintable(fromBytes));
    }
  }

  // A real clip through the real runner, stored under a name with spaces and
  // both kinds of quotes: FFmpeg must receive the path unchanged. Nothing is
  // written to disk, and the preview shows frames as they are decoded.
  void preparesARealVideo() {
    if (!haveFfmpeg_) QSKIP("ffmpeg is not installed");
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("site 'north' \"B\" 100% %d"));
    QVERIFY(QDir().mkpath(folder));
    const QString clip = folder + QStringLiteral("/my clip's \"take\" 1.mp4");
    // Two seconds at 30 frames per second give the loop length of 60 expected below.
    makeClip(clip, QStringLiteral("testsrc=size=160x120:rate=30:duration=2"));
    QVERIFY(QFileInfo::exists(clip));

    // The fake hands the work on to the real runner and records it: calls for finished runs, reads
    // for decoders that stream frames. It is installed after makeClip, which would otherwise
    // replace it.
    auto runner = FakeFfmpeg::passingTo(std::make_shared<ProcessFfmpegRunner>());
    plugins::setFfmpegRunner(runner);
    MediaResource r(9, QStringLiteral("video"), QStringLiteral("clip.mp4"), clip);
    r = waitForTask(prepareVideo(r));
    QCOMPARE(runner->calls.size(), 1);
    QCOMPARE(runner->calls.first(), videoProbeArguments(clip));
    QVERIFY(runner->calls.first().contains(clip));
    QVERIFY(r.clip);
    QCOMPARE(r.clip->decodedSize(), QSize(160, 120));
    QCOMPARE(r.clip->loopLength(), 60);
    QVERIFY(runner->reads.isEmpty());  // nothing decoded yet

    // Asked for once: nothing yet, and word when it is in.
    QSignalSpy arrived(r.clip->notifier(), &ClipNotifier::frameArrived);
    QVERIFY(r.frameAt(1.0).isNull());
    QVERIFY(arrived.wait(10000));
    // The first arrival may be an earlier frame standing in for the one at 1.0 s, so size and
    // format are checked but not which frame it is.
    QCOMPARE(r.frameAt(1.0).size(), QSize(160, 120));
    QCOMPARE(r.frameAt(1.0).format(), QImage::Format_RGB32);
    // Asking again for the same moment must not start a second FFmpeg.
    QCOMPARE(runner->reads.size(), 1);
    const QStringList& args = runner->reads.first();
    QCOMPARE(args.at(args.indexOf(QStringLiteral("-i")) + 1), clip);
    QCOMPARE(args.last(), QStringLiteral("pipe:1"));
    // A clip's first reader starts at its first frame (shown at once) and
    // reads on to the moment asked for.
    QVERIFY(args.join(' ').contains(QStringLiteral("fps=30,scale=")));
    QCOMPARE(videoFolders(), QStringList());
  }

  // Preview frames fit the preview box, in the format painting takes; the exports get
  // the clip at its own size, capped at 1920 × 1080.
  void previewFramesFitThePreviewBox() {
    if (!haveFfmpeg_) QSKIP("ffmpeg is not installed");
    QTemporaryDir dir;
    const QString clip = dir.filePath(QStringLiteral("big.mp4"));
    makeClip(clip, QStringLiteral("testsrc=size=2560x1600:rate=30:duration=0.1"));
    MediaResource r(1, QStringLiteral("video"), QStringLiteral("big.mp4"), clip);
    r = waitForTask(prepareVideo(r));
    QCOMPARE(r.clip->decodedSize(), QSize(2560, 1600));
    // The height is the tighter limit: 1080 / 1600 = 0.675, and 2560 × 0.675 = 1728. For the
    // preview 576 / 1600 = 0.36 gives a width of 921.6, expected as 921.
    QCOMPARE(r.clip->frameSize(), QSize(1728, 1080));
    QCOMPARE(r.clip->previewSize(), QSize(921, 576));
    // The first call asks for the frame and returns null; the macro keeps polling and runs the
    // event loop in between, so the decoded frame can arrive.
    QTRY_VERIFY_WITH_TIMEOUT(!r.frameAt(0).isNull(), 10000);
    QCOMPARE(r.frameAt(0).size(), QSize(921, 576));
    QCOMPARE(r.frameAt(0).format(), QImage::Format_RGB32);
  }

  void rejectedVideoReportsFfmpegsLastLine() {
    if (!haveFfmpeg_) QSKIP("ffmpeg is not installed");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("not a video.mp4"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("this is text, not a video");
    // Without closing, the text could still sit in the write buffer and FFmpeg would find an empty
    // file, failing with another message.
    file.close();
    auto runner = FakeFfmpeg::passingTo(std::make_shared<ProcessFfmpegRunner>());
    plugins::setFfmpegRunner(runner);
    MediaResource r(1, QStringLiteral("video"), QStringLiteral("not a video.mp4"), path);
    const QString message = errorOf([&] { waitForTask(prepareVideo(r)); });
    QCOMPARE(runner->logs.size(), 1);
    QVERIFY(!runner->logs.first().isEmpty());
    // The message must be the last line FFmpeg really logged, so it is compared with the recorded
    // log and not just with a fixed text.
    QCOMPARE(message, runner->logs.first().last().trimmed());
    QVERIFY2(message.contains(QStringLiteral("Invalid data")), qPrintable(message));
    QCOMPARE(videoFolders(), QStringList());
  }

  // The message is the last log line that is not blank, trimmed; with no log at all a general text
  // takes its place. The code -1 stands for a program that could not be started, whose log line is
  // passed on in the same way.
  void failedRunMessage_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("logs");
    QTest::addColumn<QString>("message");
    QTest::newRow("no log") << 1 << QStringList() << QStringLiteral("视频处理失败");
    QTest::newRow("last line, blank ones skipped")
        << 1 << QStringList{QStringLiteral("first"), QStringLiteral("  disk full "), QStringLiteral("   ")}
        << QStringLiteral("disk full");
    QTest::newRow("not started") << -1 << QStringList{QStringLiteral("无法启动 ffmpeg：No such file")}
                                 << QStringLiteral("无法启动 ffmpeg：No such file");
  }
  void failedRunMessage() {
    QFETCH(int, code);
    QFETCH(QStringList, logs);
    QFETCH(QString, message);
    plugins::setFfmpegRunner(std::make_shared<FakeFfmpeg>([&](const QStringList&) {
      return FfmpegRun{code, logs};
    }));
    QCOMPARE(errorOf([] { waitForTask(runFfmpeg({QStringLiteral("-version")})); }), message);
    MediaResource r(1, QStringLiteral("video"), QStringLiteral("v.mp4"), QStringLiteral("/tmp/v.mp4"));
    // Preparing a video must pass the failure on unchanged, without wrapping it in a message of
    // its own.
    QCOMPARE(errorOf([&] { waitForTask(prepareVideo(r)); }), message);
    QCOMPARE(videoFolders(), QStringList());
  }

  // The preview shows full-rate frame floor(t × 30) modulo the clip's length,
  // forwards, backwards (paused scrubbing) and past the end; also when the
  // length FFmpeg announced was wrong, once a reader found the real end.
  void previewFollowsTheFullRateRule_data() {
    QTest::addColumn<double>("announced");  // seconds in the probe's log
    QTest::addColumn<QList<double>>("times");
    QTest::addColumn<QList<int>>("frames");
    QTest::newRow("forwards") << 3.0 << QList<double>{0, 1 / 30.0, 1.5, 89 / 30.0} << QList<int>{0, 1, 45, 89};
    QTest::newRow("loops") << 3.0 << QList<double>{2.9, 3.0, 4.5, 100.0} << QList<int>{87, 0, 45, 30};
    QTest::newRow("scrubbed backwards") << 3.0 << QList<double>{2.0, 0.5, 0.0} << QList<int>{60, 15, 0};
    QTest::newRow("announced too long") << 5.0 << QList<double>{4.0, 1.0} << QList<int>{30, 30};
  }
  void previewFollowsTheFullRateRule() {
    QFETCH(double, announced);
    QFETCH(QList<double>, times);
    QFETCH(QList<int>, frames);
    auto runner = std::make_shared<FakeFfmpeg>();
    QList<QImage> clip;
    for (int k = 0; k < 90; ++k) {
      QImage frame(8, 6, QImage::Format_RGB32);
      // Red holds the index and green its complement, so a damaged or mixed-up frame shows as -2
      // below and is not mistaken for another index.
      frame.fill(qRgb(k, 255 - k, 7));
      clip << frame;
    }
    runner->serveClip(clip);
    // Takes the probe answer that serveClip set up and swaps just its first log line, so the other
    // stream details still match the served frames. The duration is padded to five characters: 3.0
    // becomes "03.00".
    const FfmpegRun probe = runner->answer({});
    // Captured by value, because the runner stays installed after this function has returned.
    runner->answer = [probe, announced](const QStringList&) {
      FfmpegRun run = probe;
      run.logs[0] = QStringLiteral("  Duration: 00:00:%1, start: 0.000000").arg(announced, 5, 'f', 2, QLatin1Char('0'));
      return run;
    };
    plugins::setFfmpegRunner(runner);
    MediaResource r = waitForTask(prepareVideo(MediaResource(1, QStringLiteral("video"), QStringLiteral("v.mp4"), QStringLiteral("/clips/v.mp4"))));
    // All times of a row go to the same resource, so a jump backwards meets a clip whose reader
    // has already moved on.
    for (qsizetype i = 0; i < times.size(); ++i) {
      const double t = times.at(i);
      const int want = frames.at(i);
      // The frame shown, by its colour; -1 while none is decoded.
      auto shown = [&] {
        const QImage frame = r.frameAt(t);
        if (frame.isNull()) return -1;
        const QRgb c = frame.pixel(0, 0);
        return qGreen(c) == 255 - qRed(c) ? qRed(c) : -2;
      };
      // Polled, because another frame may be shown while the wanted one is still being decoded.
      QTRY_COMPARE_WITH_TIMEOUT(shown(), want, 10000);
    }
  }

  // A clip made on a worker (a loader that resumed there) still starts its
  // preview reader: the reader starts on the application's thread.
  void clipMadeOnAWorkerStillPlays() {
    auto runner = std::make_shared<FakeFfmpeg>();
    QImage frame(8, 6, QImage::Format_RGB32);
    frame.fill(Qt::green);
    runner->serveClip({frame, frame, frame});
    plugins::setFfmpegRunner(runner);
    // Builds the clip directly, without prepareVideo, so that its constructor runs on a pool
    // thread. Size and length match the three frames served.
    QFuture<std::shared_ptr<VideoClip>> making = QtConcurrent::run(
        [] { return std::make_shared<VideoClip>(QStringLiteral("/clips/v.mp4"), QSize(8, 6), 3); });
    // Blocks the application's thread without running its events, so the clip is complete before
    // anything there can help it along.
    making.waitForFinished();
    MediaResource r(1, QStringLiteral("video"), QStringLiteral("v.mp4"), QStringLiteral("/clips/v.mp4"));
    r.clip = making.result();
    QTRY_VERIFY_WITH_TIMEOUT(!r.frameAt(0).isNull(), 10000);
    QCOMPARE(r.frameAt(0).pixel(0, 0), qRgb(0, 255, 0));
  }

  void videoWithoutFrames() {
    plugins::setFfmpegRunner(std::make_shared<FakeFfmpeg>([](const QStringList&) {
      // FFmpeg reports success here but names no duration. That is no error: the result is a clip
      // of zero frames, for which frameAt must return null and not take a frame number modulo
      // zero.
      return FfmpegRun{0, {QStringLiteral("Output file is empty, nothing was encoded")}};
    }));
    MediaResource r(1, QStringLiteral("video"), QStringLiteral("v.mp4"), QStringLiteral("/tmp/v.mp4"));
    r = waitForTask(prepareVideo(r));
    QVERIFY(r.clip);
    QCOMPARE(r.clip->frameCount(), 0);
    QVERIFY(r.frames.isEmpty());
    QCOMPARE(r.fps, 30.0);
    QVERIFY(r.frameAt(0).isNull());
    QVERIFY(r.frameAt(2.5).isNull());
    QCOMPARE(videoFolders(), QStringList());
  }

  // The clip's decoder goes with the last copy of its resource, even while
  // FFmpeg waits for its frames to be taken.
  void lettingGoOfAClipStopsItsDecoder() {
    if (!haveFfmpeg_) QSKIP("ffmpeg is not installed");
    QTemporaryDir dir;
    const QString clip = dir.filePath(QStringLiteral("long.mp4"));
    // 600 frames of 320 × 240 are far more than a pipe can hold, so FFmpeg is still running,
    // blocked on its output, when the test counts processes.
    makeClip(clip, QStringLiteral("testsrc=size=320x240:rate=30:duration=20"));
    // Held in an optional so that this copy can be dropped at a chosen moment, before the end of
    // the function.
    auto r = std::make_optional(waitForTask(prepareVideo(
        MediaResource(1, QStringLiteral("video"), QStringLiteral("long.mp4"), clip))));
    QTRY_VERIFY_WITH_TIMEOUT(!r->frameAt(0).isNull(), 10000);
    QCOMPARE(runningDecoders(clip), 1);
    MediaMap copy;
    copy.insert(1, *r);
    r.reset();
    QCOMPARE(runningDecoders(clip), 1);  // the copy still shows it
    copy.clear();
    // Stopping the process takes a moment, so the count is polled until it reaches zero.
    QTRY_COMPARE_WITH_TIMEOUT(runningDecoders(clip), 0, 10000);
  }

  void cancelStopsARunningExecution() {
    if (!haveFfmpeg_) QSKIP("ffmpeg is not installed");
    ProcessFfmpegRunner runner;
    // Fires while the wait below runs, so waiting for a task must keep the event loop going. The
    // source is 600 s long, leaving plenty of work at 300 ms; a run that went to its end would
    // return 0.
    QTimer::singleShot(300, [&runner] { runner.cancelAll(); });
    const FfmpegRun run = waitForTask(runner.execute(
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("testsrc=size=1280x720:rate=30:duration=600"), QStringLiteral("-f"),
         QStringLiteral("null"), QStringLiteral("-")}));
    QVERIFY(run.returnCode != 0);
  }

  void missingProgramFailsWithoutHanging() {
    ProcessFfmpegRunner runner(QStringLiteral("/nonexistent/ffmpeg"));
    const FfmpegRun run = waitForTask(runner.execute({QStringLiteral("-version")}));
    // A program that cannot start has no exit code of its own, so -1 stands in, with a single log
    // line for the reason. This is the shape the "not started" row of failedRunMessage relies on.
    QCOMPARE(run.returnCode, -1);
    QCOMPARE(run.logs.size(), 1);
  }
};

// Starts the Qt application that the event loops, timers and images need, then runs the slots. The
// moc output is included after it because the Q_OBJECT class is declared in a source file, not a
// header.
QTEST_MAIN(TestResources)
#include "test_resources.moc"
