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
#include "core/services/plugins.h"
#include "support/errors.h"
#include "support/fake_ffmpeg.h"

using namespace korvane;

namespace {

// The first bytes of a PNG whose header claims width × height; nothing after
// the header is a picture, so only a reader that decodes anyway gets further.
QByteArray pngHeader(quint32 width, quint32 height) {
  auto crc32 = [](const QByteArray& data) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : data) {
      crc ^= static_cast<quint8>(c);
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
  };
  auto be32 = [](quint32 v) {
    QByteArray b(4, 0);
    qToBigEndian(v, b.data());
    return b;
  };
  auto chunk = [&](const QByteArray& type, const QByteArray& data) {
    return be32(static_cast<quint32>(data.size())) + type + data + be32(crc32(type + data));
  };
  return QByteArray("\x89PNG\r\n\x1a\n", 8) +
         chunk("IHDR", be32(width) + be32(height) + QByteArray("\x08\x02\x00\x00\x00", 5)) +
         chunk("IDAT", QByteArray(64, '\0')) + chunk("IEND", {});
}

QStringList videoFolders() {
  return QDir(QDir::tempPath()).entryList({QStringLiteral("led_video_*")}, QDir::Dirs | QDir::Hidden);
}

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
  QTemporaryDir tempRoot_;

 private slots:
  void initTestCase() {
    haveFfmpeg_ = !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty();
    // Frame folders go to a folder of our own, where leftovers can be seen.
    QVERIFY(tempRoot_.isValid());
    qputenv("TMPDIR", QFile::encodeName(tempRoot_.path()));
    QCOMPARE(QDir(QDir::tempPath()).canonicalPath(), QDir(tempRoot_.path()).canonicalPath());
  }

  void frameAtOfAPicture() {
    MediaResource r(1, QStringLiteral("image"), QStringLiteral("a.png"), QStringLiteral("/x/a.png"));
    QVERIFY(r.frameAt(0).isNull());
    r.image = QImage(4, 4, QImage::Format_RGB32);
    for (double t : {0.0, 0.4, 1e9, -3.0, std::numeric_limits<double>::quiet_NaN()})
      QCOMPARE(r.frameAt(t).cacheKey(), r.image.cacheKey());
  }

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
      image.fill(qRgb(i, 0, 0));
      r.frames << image;
    }
    r.fps = 10;
    QCOMPARE(qRed(r.frameAt(time).pixel(0, 0)), frame);
  }

  void previewStep_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("step");
    QTest::newRow("none") << 0 << 1;
    QTest::newRow("10 s") << 300 << 1;
    QTest::newRow("one over") << 301 << 2;
    QTest::newRow("30 s") << 900 << 3;
    QTest::newRow("5 min") << 9000 << 30;
  }
  void previewStep() {
    QFETCH(int, count);
    QFETCH(int, step);
    QCOMPARE(korvane::previewStep(count), step);
  }

  void quotePathForDisplay() {
    QCOMPARE(quotePath(QStringLiteral("/tmp/a b/x.mp4")), QStringLiteral("\"/tmp/a b/x.mp4\""));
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
    QVERIFY(std::abs(qRed(r.image.pixel(size.width() / 2, size.height() / 2)) - 200) < 12);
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
    if (exists) {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(bytes);
    }
    const QString message = errorOf([&] { waitForTask(decodeImageFile(path)); });
    QVERIFY2(message.contains(path), qPrintable(message));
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
      path = kind;
    }
    // A reader stuck on the FIFO gets its end of file after a while instead
    // of hanging the test.
    QTimer unblock;
    unblock.setSingleShot(true);
    connect(&unblock, &QTimer::timeout, [&] {
      const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    });
    if (kind == QLatin1String("fifo")) unblock.start(10000);
    const QString message = errorOf([&] { waitForTask(decodeImageFile(path)); });
    QVERIFY2(message.contains(path) && message.contains(reason), qPrintable(message));
    QVERIFY(unblock.isActive() || kind != QLatin1String("fifo"));
    if (kind == QLatin1String("huge header")) {
      QFile file(path);
      QVERIFY(file.open(QIODevice::ReadOnly));
      const QString fromBytes = errorOf([&] { decodeImageBytesNow(file.readAll()); });
      QVERIFY2(fromBytes.contains(reason), qPrintable(fromBytes));
    }
  }

  // A real clip through the real runner, stored under a name with spaces and
  // both kinds of quotes: FFmpeg must receive the path unchanged.
  void preparesARealVideo() {
    if (!haveFfmpeg_) QSKIP("ffmpeg is not installed");
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("site 'north' \"B\""));
    QVERIFY(QDir().mkpath(folder));
    const QString clip = folder + QStringLiteral("/my clip's \"take\" 1.mp4");
    makeClip(clip, QStringLiteral("testsrc=size=160x120:rate=30:duration=2"));
    QVERIFY(QFileInfo::exists(clip));

    auto runner = FakeFfmpeg::passingTo(std::make_shared<ProcessFfmpegRunner>());
    plugins::setFfmpegRunner(runner);
    MediaResource r(9, QStringLiteral("video"), QStringLiteral("clip.mp4"), clip);
    QList<std::array<int, 3>> reports;
    r = waitForTask(prepareVideo(r, [&](int extracted, int decoded, int toDecode) {
      reports.append({extracted, decoded, toDecode});
    }));
    // Decoding starts from all 60 files and ends with every preview frame done.
    QVERIFY(!reports.isEmpty());
    QVERIFY(reports.contains(std::array<int, 3>{60, 0, 60}));
    QCOMPARE(reports.last(), (std::array<int, 3>{60, 60, 60}));

    QCOMPARE(runner->calls.size(), 1);
    const QStringList args = runner->calls.first();
    QCOMPARE(args.mid(0, 2), (QStringList{QStringLiteral("-y"), QStringLiteral("-i")}));
    QCOMPARE(args.at(2), clip);
    QCOMPARE(args.mid(3, 6), (QStringList{QStringLiteral("-vf"), QStringLiteral("fps=30"),
                                          QStringLiteral("-vsync"), QStringLiteral("0"),
                                          QStringLiteral("-q:v"), QStringLiteral("3")}));
    QVERIFY(args.at(9).endsWith(QStringLiteral("/frame_%05d.png")));

    QCOMPARE(r.framePaths.size(), 60);
    QStringList sorted = r.framePaths;
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(r.framePaths, sorted);
    QVERIFY(r.framePaths.first().endsWith(QStringLiteral("frame_00001.png")));
    QDir frameDir = QFileInfo(r.framePaths.first()).dir();
    QVERIFY(frameDir.dirName().startsWith(QStringLiteral("led_video_")));
    QCOMPARE(QFileInfo(frameDir.path()).path(), QDir(QDir::tempPath()).path());
    QCOMPARE(r.frames.size(), 60);
    QCOMPARE(r.fps, 30.0);
    QCOMPARE(r.sourceFps, 30.0);
    QCOMPARE(r.frames.first().size(), QSize(160, 120));
    QCOMPARE(r.frameAt(1.0).cacheKey(), r.frames.at(30).cacheKey());
    QVERIFY(frameDir.removeRecursively());
  }

  // Preview frames fit the preview box without an alpha byte; the frame
  // files keep the full size for the exports.
  void previewFramesFitThePreviewBox() {
    if (!haveFfmpeg_) QSKIP("ffmpeg is not installed");
    QTemporaryDir dir;
    const QString clip = dir.filePath(QStringLiteral("big.mp4"));
    makeClip(clip, QStringLiteral("testsrc=size=2560x1600:rate=30:duration=0.1"));
    MediaResource r(1, QStringLiteral("video"), QStringLiteral("big.mp4"), clip);
    r = waitForTask(prepareVideo(r));
    QVERIFY(!r.frames.isEmpty());
    QCOMPARE(r.frames.first().size(), QSize(921, 576));
    QCOMPARE(r.frames.first().format(), QImage::Format_RGB888);
    QCOMPARE(QImage(r.framePaths.first()).size(), QSize(2560, 1600));
    QVERIFY(QFileInfo(r.framePaths.first()).dir().removeRecursively());
  }

  void rejectedVideoReportsFfmpegsLastLine() {
    if (!haveFfmpeg_) QSKIP("ffmpeg is not installed");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("not a video.mp4"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("this is text, not a video");
    file.close();
    auto runner = FakeFfmpeg::passingTo(std::make_shared<ProcessFfmpegRunner>());
    plugins::setFfmpegRunner(runner);
    MediaResource r(1, QStringLiteral("video"), QStringLiteral("not a video.mp4"), path);
    const QString message = errorOf([&] { waitForTask(prepareVideo(r)); });
    QCOMPARE(runner->logs.size(), 1);
    QVERIFY(!runner->logs.first().isEmpty());
    QCOMPARE(message, runner->logs.first().last().trimmed());
    QVERIFY2(message.contains(QStringLiteral("Invalid data")), qPrintable(message));
    QCOMPARE(videoFolders(), QStringList());
  }

  // FFmpeg reads "%" in an image sequence's name as a placeholder.
  void percentInTheTemporaryPath() {
    if (!haveFfmpeg_) QSKIP("ffmpeg is not installed");
    QTemporaryDir dir;
    const QString clip = dir.filePath(QStringLiteral("clip.mp4"));
    makeClip(clip, QStringLiteral("testsrc=size=64x48:rate=30:duration=0.5"));
    const QString odd = tempRoot_.filePath(QStringLiteral("100% %d %05d"));
    QVERIFY(QDir().mkpath(odd));
    qputenv("TMPDIR", QFile::encodeName(odd));
    MediaResource r(1, QStringLiteral("video"), QStringLiteral("clip.mp4"), clip);
    const QString message = errorOf([&] { r = waitForTask(prepareVideo(r)); });
    qputenv("TMPDIR", QFile::encodeName(tempRoot_.path()));
    QVERIFY2(message.isEmpty(), qPrintable(message));
    QCOMPARE(r.framePaths.size(), 15);
    QVERIFY(r.framePaths.first().startsWith(odd + QStringLiteral("/led_video_")));
    QVERIFY(QDir(odd).removeRecursively());
  }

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
    QCOMPARE(errorOf([&] { waitForTask(prepareVideo(r)); }), message);
    QCOMPARE(videoFolders(), QStringList());
  }

  // 301 frame files: every second one is decoded, in order, at 15 per second.
  void longVideoKeepsEveryStepThFrameInOrder() {
    plugins::setFfmpegRunner(std::make_shared<FakeFfmpeg>([](const QStringList& args) {
      const QString pattern = args.last();
      for (int i = 1; i <= 301; ++i) {
        QImage frame(4, 4, QImage::Format_RGB32);
        frame.fill(qRgb(i % 256, i / 256, 0));
        frame.save(QString(pattern).replace(QStringLiteral("%05d"), QStringLiteral("%1").arg(i, 5, 10, QLatin1Char('0'))));
      }
      return FfmpegRun{0, {}};
    }));
    MediaResource r(1, QStringLiteral("video"), QStringLiteral("v.mp4"), QStringLiteral("/tmp/v.mp4"));
    r = waitForTask(prepareVideo(r));
    QCOMPARE(r.framePaths.size(), 301);
    QCOMPARE(r.frames.size(), 151);
    QCOMPARE(r.fps, 15.0);
    for (int k = 0; k < r.frames.size(); ++k) {
      const int file = 2 * k + 1;
      const QRgb c = r.frames.at(k).pixel(0, 0);
      QCOMPARE(qRed(c) + 256 * qGreen(c), file);
    }
    QVERIFY(QFileInfo(r.framePaths.first()).dir().removeRecursively());
  }

  void videoWithoutFrames() {
    plugins::setFfmpegRunner(std::make_shared<FakeFfmpeg>([](const QStringList&) {
      return FfmpegRun{0, {QStringLiteral("Output file is empty, nothing was encoded")}};
    }));
    MediaResource r(1, QStringLiteral("video"), QStringLiteral("v.mp4"), QStringLiteral("/tmp/v.mp4"));
    r = waitForTask(prepareVideo(r));
    QVERIFY(r.framePaths.isEmpty());
    QVERIFY(r.frames.isEmpty());
    QCOMPARE(r.fps, 30.0);
    QVERIFY(r.frameAt(0).isNull());
    QCOMPARE(videoFolders(), QStringList());
  }

  void corruptFrameFileFails() {
    plugins::setFfmpegRunner(std::make_shared<FakeFfmpeg>([](const QStringList& args) {
      QFile file(QString(args.last()).replace(QStringLiteral("%05d"), QStringLiteral("00001")));
      if (file.open(QIODevice::WriteOnly)) file.write("broken");
      return FfmpegRun{0, {}};
    }));
    MediaResource r(1, QStringLiteral("video"), QStringLiteral("v.mp4"), QStringLiteral("/tmp/v.mp4"));
    const QString message = errorOf([&] { waitForTask(prepareVideo(r)); });
    QVERIFY2(message.contains(QStringLiteral("frame_00001.png")), qPrintable(message));
    QCOMPARE(videoFolders(), QStringList());
  }

  void cancelStopsARunningExecution() {
    if (!haveFfmpeg_) QSKIP("ffmpeg is not installed");
    ProcessFfmpegRunner runner;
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
    QCOMPARE(run.returnCode, -1);
    QCOMPARE(run.logs.size(), 1);
  }
};

QTEST_MAIN(TestResources)
#include "test_resources.moc"
