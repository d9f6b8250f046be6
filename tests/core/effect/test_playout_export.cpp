/*
 * Checks what is sent to the LED wall itself, as opposed to the picture of the wall on a photo. A
 * screen is given placement effects and a pixel resolution, then exported as a still, a video or a
 * PNG sequence, and the result is read back for size, colours and frame count. Refusals are
 * checked by their message, and the sequence also by what remains on disk. The exports are
 * coroutine tasks, which the tests run to their end with waitForTask.
 */
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include "core/effect/playout_export.h"
#include "core/services/ffmpeg_runner.h"
#include "core/services/plugins.h"
#include "core/task_wait.h"
#include "support/ffprobe.h"

using namespace korvane;

namespace {

// Colour bars on a screen whose box on the photo is nothing like its wall.
ScreenConfig barsScreen(int pixelW, int pixelH) {
  ScreenConfig s = ScreenConfig::create(1);
  s.contentType = QStringLiteral("bars");
  // Rotation, the pulled corner and the halved brightness are there to be ignored: any of them
  // reaching the output would change the corner pixels the still test reads.
  s.rotation = 12;
  s.corners[2] = QPointF(0.1, 0.2);
  s.brightness = 0.5;
  s.pixelW = pixelW;
  s.pixelH = pixelH;
  return s;
}

// Runs the task and returns the message of its MediaError, or an empty string if it succeeds.
// Other exceptions pass through and fail the test.
QString errorOf(QCoro::Task<QByteArray> task) {
  try {
    waitForTask(std::move(task));
  } catch (const MediaError& e) {
    return e.message();
  }
  return {};
}

}  // namespace

class TestPlayoutExport : public QObject {
  Q_OBJECT
  QTemporaryDir dir;

 private slots:
  void stillIsTheContentAtTheWallsPixels_data() {
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::newRow("even") << 192 << 108;
    QTest::newRow("odd sides") << 191 << 107;
  }
  void stillIsTheContentAtTheWallsPixels() {
    QFETCH(int, w);
    QFETCH(int, h);
    const QByteArray png = waitForTask(playoutPng(barsScreen(w, h), {}, 0));
    QImage image;
    QVERIFY(image.loadFromData(png, "png"));
    QCOMPARE(image.size(), QSize(w, h));
    // Unwarped, unrotated and at full brightness: the first bar is white to
    // the corner, the last one ends at the right edge.
    QCOMPARE(image.pixel(0, 0), qRgb(255, 255, 255));
    QCOMPARE(image.pixel(0, h - 1), qRgb(255, 255, 255));
    const QRgb last = image.pixel(w - 1, h - 1);
    // One step of rounding per channel is allowed. A blended edge or a bar ending early would be
    // much further off.
    QVERIFY(std::abs(qRed(last) - 0x3d) <= 1 && std::abs(qGreen(last) - 0x61) <= 1 && std::abs(qBlue(last) - 0xe9) <= 1);
  }

  void aScreenWithoutPixelsIsRefused() {
    // A resolution of 0 × 0 means the wall's pixels are not known, so there is no size to export
    // at.
    QVERIFY(errorOf(playoutPng(barsScreen(0, 0), {}, 0)).contains(QStringLiteral("像素分辨率")));
  }

  void scrollingTextKeepsItsPaceOnTheWall() {
    ScreenConfig s = ScreenConfig::create(1);
    s.sw = 400;
    s.sh = 200;
    s.textSpeed = 60;
    s.pixelW = 800;
    s.pixelH = 400;
    const Scene scene = playoutScene(s, QSize(800, 400));
    QCOMPARE(scene.screens.size(), qsizetype(1));
    // The wall has 800 pixels across a box 400 wide, so 60 becomes 120 and the text still takes
    // the same time to cross.
    QCOMPARE(scene.screens[0].textSpeed, 120.0);
  }

  void videoSizesBeyondTheCodecAreRefusedWithTheLimit_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("names");  // empty: allowed
    // H.264 is limited by its count of 16 × 16 blocks: 4096 × 2304 is 256 × 144 = 36864, exactly
    // the limit. One more column gives 257 × 144 = 37008 and is refused, while 7040 × 960 has only
    // 440 × 60 = 26400.
    QTest::newRow("largest H.264") << QSize(4096, 2304) << QStringLiteral("mp4") << QString();
    QTest::newRow("beyond H.264") << QSize(4112, 2304) << QStringLiteral("mp4") << QStringLiteral("36864");
    QTest::newRow("wide, few blocks") << QSize(7040, 960) << QStringLiteral("mp4") << QString();
    QTest::newRow("wide VP8") << QSize(7040, 960) << QStringLiteral("webm") << QString();
    // VP8 is limited by the length of a side and not by the area, so a strip only 64 high is still
    // refused.
    QTest::newRow("beyond VP8") << QSize(16400, 64) << QStringLiteral("webm") << QStringLiteral("16382");
    QTest::newRow("odd side") << QSize(191, 108) << QStringLiteral("mp4") << QStringLiteral("偶数");
  }
  void videoSizesBeyondTheCodecAreRefusedWithTheLimit() {
    QFETCH(QSize, size);
    QFETCH(QString, format);
    QFETCH(QString, names);
    const QString refused = playoutVideoRefusal(size, format);
    if (names.isEmpty()) {
      QCOMPARE(refused, QString());
    } else {
      QVERIFY2(refused.contains(names), qPrintable(refused));
      // A refusal also has to name the way out, the PNG sequence.
      QVERIFY(refused.contains(QStringLiteral("PNG 序列")));
    }
  }

  void videoHasTheWallsPixelsAndEveryFrame_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("probed");
    // Codec, width, height, frame rate and frame count: 2 seconds at 30 frames per second make 60.
    QTest::newRow("mp4") << QStringLiteral("mp4") << QStringLiteral("h264,160,96,30/1,60");
    QTest::newRow("webm") << QStringLiteral("webm") << QStringLiteral("vp8,160,96,30/1,60");
  }
  void videoHasTheWallsPixelsAndEveryFrame() {
    if (!haveFfmpegAndFfprobe()) QSKIP("ffmpeg and ffprobe are needed");
    QFETCH(QString, format);
    QFETCH(QString, probed);
    // The runner has to be registered before the export that encodes through it.
    plugins::setFfmpegRunner(std::make_shared<ProcessFfmpegRunner>());
    ScreenConfig s = barsScreen(160, 96);
    s.contentType = QStringLiteral("text");
    s.scrollMode = QStringLiteral("forward");
    const VideoExportResult result = waitForTask(playoutVideo({}, {}, s, {}, 2, format));
    QCOMPARE(probe(result.file), probed);
    plugins::setFfmpegRunner(nullptr);
  }

  void pngSequenceIsWholeOrNothing() {
    const QString folder = dir.filePath(QStringLiteral("frames"));
    waitForTask(playoutPngSequence({}, {}, barsScreen(31, 17), {}, 1, folder));
    const QStringList frames = QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    // One second at 30 frames per second. Numbers start at 1 and are padded with zeros, so sorting
    // by name is also the order of the frames.
    QCOMPARE(frames.size(), 30);
    QCOMPARE(frames.first(), QStringLiteral("frame_00001.png"));
    QCOMPARE(QImage(QDir(folder).filePath(frames.last())).size(), QSize(31, 17));

    // An existing folder is not written into; a cancelled run leaves nothing.
    auto failed = [&](std::function<bool()> cancel, const QString& target) {
      try {
        waitForTask(playoutPngSequence(cancel, {}, barsScreen(31, 17), {}, 1, target));
      } catch (const MediaError& e) {
        return e.message();
      }
      return QString();
    };
    QVERIFY(failed({}, folder).contains(QStringLiteral("已存在")));
    int asked = 0;
    // The first five questions are answered with no, so the export is already under way when the
    // cancel comes.
    QVERIFY(!failed([&] { return ++asked > 5; }, dir.filePath(QStringLiteral("cut"))).isEmpty());
    // Hidden entries are listed too, so a leftover working folder would show up. The comparison
    // needs dir to hold nothing but this test's output.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("frames")});
  }
};

int main(int argc, char** argv) {
  // The application object comes first because Qt's fonts and text drawing depend on it.
  QGuiApplication app(argc, argv);
  TestPlayoutExport t;
  return QTest::qExec(&t, argc, argv);
}

#include "test_playout_export.moc"
