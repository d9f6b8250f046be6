// The video export and the full-rate still, against a fake encoder and the
// real ffmpeg program.
#include <QCoroTask>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <optional>
#include <cmath>
#include <functional>
#include <memory>

#include "core/effect/model.h"
#include "core/effect/prepare_video.h"
#include "core/effect/render.h"
#include "core/effect/video_decoder.h"
#include "core/effect/video_export.h"
#include "core/services/ffmpeg_runner.h"
#include "core/services/plugins.h"
#include "core/task_wait.h"
#include "support/errors.h"
#include "support/fake_ffmpeg.h"
#include "support/ffprobe.h"
#include "support/image_compare.h"

using namespace korvane;

namespace {

// One flat screen over the whole 1920 × 1080 canvas showing media 1.
Scene fullScreenScene(const QString& contentType) {
  Scene scene;
  ScreenConfig& s = scene.screens.first();
  s.x = 0;
  s.y = 0;
  s.sw = 1920;
  s.sh = 1080;
  s.border = 0;
  s.shadow = false;
  s.fit = QStringLiteral("stretch");
  s.contentType = contentType;
  s.mediaId = 1;
  return scene;
}

QRgb frameColour(int k) { return qRgb(10 + 2 * k, 250 - 2 * k, (k * 37) % 256); }

QList<QImage> colourFrames(int count) {
  QList<QImage> frames;
  for (int k = 0; k < count; ++k) {
    QImage frame(16, 9, QImage::Format_RGB32);
    frame.fill(frameColour(k));
    frames << frame;
  }
  return frames;
}

// A video resource whose clip `runner` serves as `count` 16 × 9 frames of
// distinct colours; its length is not known until a reader reaches the end.
MediaResource fakeVideo(FakeFfmpeg& runner, int count) {
  runner.serveClip(colourFrames(count));
  MediaResource r(1, QStringLiteral("video"), QStringLiteral("clip.mp4"), QStringLiteral("/clips/clip.mp4"));
  r.clip = std::make_shared<VideoClip>(r.path, QSize(16, 9), -1);
  return r;
}

QRgb pixelOf(const QByteArray& frame, QSize size, QPoint at) {
  const auto* p = reinterpret_cast<const QRgb*>(frame.constData());
  return p[at.y() * size.width() + at.x()];
}

bool near(QRgb a, QRgb b, int tolerance = 3) { return channelDiff(a, b) <= tolerance; }

QStringList exportFolders() {
  return QDir(QDir::tempPath()).entryList({QStringLiteral("led_export_*")}, QDir::Dirs | QDir::Hidden);
}

ExportSettings settingsOf(int longSide, int seconds, const QString& format) {
  ExportSettings s;
  s.longSide = longSide;
  s.seconds = seconds;
  s.format = format;
  return s;
}

}  // namespace

class TestVideoExport : public QObject {
  Q_OBJECT

  QTemporaryDir tempRoot_;
  bool haveFfmpeg_ = false;
  std::shared_ptr<FakeFfmpeg> encoder_;

 private slots:
  void initTestCase() {
    QVERIFY(tempRoot_.isValid());
    // Export folders are looked for in a temporary folder of our own.
    qputenv("TMPDIR", QFile::encodeName(tempRoot_.path()));
    haveFfmpeg_ = haveFfmpegAndFfprobe();
  }

  void init() {
    encoder_ = std::make_shared<FakeFfmpeg>();
    plugins::setFfmpegRunner(encoder_);
  }

  void cleanup() { QCOMPARE(exportFolders(), QStringList()); }

  void outputSize_data() {
    QTest::addColumn<double>("canvasW");
    QTest::addColumn<double>("canvasH");
    QTest::addColumn<int>("longSide");
    QTest::addColumn<QSize>("size");
    QTest::newRow("long side 1280") << 1920.0 << 1080.0 << 1280 << QSize(1280, 720);
    QTest::newRow("canvas size") << 1920.0 << 1080.0 << 0 << QSize(1920, 1080);
    QTest::newRow("odd canvas rounds down to even") << 1921.0 << 1081.0 << 0 << QSize(1920, 1080);
    QTest::newRow("portrait, 853 made even") << 1000.0 << 3000.0 << 2560 << QSize(852, 2560);
    QTest::newRow("halves round away from zero") << 1000.0 << 301.0 << 500 << QSize(500, 150);
    QTest::newRow("tiny canvas") << 1.0 << 1.0 << 0 << QSize(0, 0);
  }
  void outputSize() {
    QFETCH(double, canvasW);
    QFETCH(double, canvasH);
    QFETCH(int, longSide);
    QFETCH(QSize, size);
    Scene scene;
    scene.canvasW = canvasW;
    scene.canvasH = canvasH;
    QCOMPARE(videoExportSize(scene, longSide), size);
  }

  // The size checks come before any folder or FFmpeg; sizes that pass reach
  // FFmpeg as they are (the cancel stops them after it started).
  void sizeChecks_data() {
    QTest::addColumn<double>("canvasW");
    QTest::addColumn<double>("canvasH");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("message");
    const QString invalid = QStringLiteral("导出尺寸无效。");
    const QString tooLarge = QStringLiteral("MP4 画面过大，请将导出分辨率设为长边 2560 或更小。");
    const QString cancelled = QStringLiteral("已取消视频导出");
    QTest::newRow("1 x 1") << 1.0 << 1.0 << "mp4" << invalid;
    QTest::newRow("3 x 1 (1 made even is 0)") << 3.0 << 1.0 << "webm" << invalid;
    QTest::newRow("mp4 at exactly 36864 macroblocks") << 4096.0 << 2304.0 << "mp4" << cancelled;
    QTest::newRow("mp4 at 37008 macroblocks") << 4112.0 << 2304.0 << "mp4" << tooLarge;
    QTest::newRow("webm at 37008 macroblocks") << 4112.0 << 2304.0 << "webm" << cancelled;
    QTest::newRow("beyond what an encoder takes") << 40000.0 << 100.0 << "webm" << invalid;
  }
  void sizeChecks() {
    QFETCH(double, canvasW);
    QFETCH(double, canvasH);
    QFETCH(QString, format);
    QFETCH(QString, message);
    Scene scene;
    scene.canvasW = canvasW;
    scene.canvasH = canvasH;
    const QString error = errorOf([&] {
      waitForTask(exportVideo([] { return true; }, {}, {}, scene, settingsOf(0, 1, format)));
    });
    QCOMPARE(error, message);
    const bool started = message == QStringLiteral("已取消视频导出");
    QCOMPARE(bool(encoder_->encoding), started);
    if (started) {
      QVERIFY(encoder_->encoding->arguments.contains(
          QStringLiteral("%1x%2").arg(int(canvasW)).arg(int(canvasH))));
      QVERIFY(encoder_->encoding->frames.isEmpty());
    }
  }

  // One second: 30 raw frames of W × H × 4 bytes, progress 1/30 … 1, the
  // encoder's output file as the result, FFmpeg told what it gets.
  void framesProgressAndResult_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("codec");
    QTest::newRow("mp4") << "mp4"
                         << QStringList{"-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt",
                                        "yuv420p"};
    QTest::newRow("webm") << "webm"
                          << QStringList{"-c:v", "libvpx", "-b:v", "8M", "-pix_fmt", "yuv420p", "-deadline",
                                         "realtime", "-cpu-used", "8", "-threads"};
  }
  void framesProgressAndResult() {
    QFETCH(QString, format);
    QFETCH(QStringList, codec);
    QList<double> progress;
    std::optional<VideoExportResult> result = waitForTask(exportVideo(
        [] { return false; }, [&](double p) { progress << p; }, {}, Scene(), settingsOf(64, 1, format)));
    QCOMPARE(progress.size(), 30);
    for (int i = 0; i < 30; ++i) QCOMPARE(progress.at(i), (i + 1) / 30.0);
    const FakeEncoding& e = *encoder_->encoding;
    QCOMPARE(e.frames.size(), 30);
    for (const QByteArray& f : e.frames) QCOMPARE(f.size(), 64 * 36 * 4);
    // The result names the encoded file in the export's folder; nothing read it.
    QFile encoded(result->file);
    QVERIFY(encoded.open(QIODevice::ReadOnly));
    QCOMPARE(encoded.readAll(), QByteArray("encoded 30"));
    QCOMPARE(result->file, e.arguments.last());
    QCOMPARE(QFileInfo(result->file).path(), result->folder->path());
    QCOMPARE(exportFolders().size(), 1);
    result.reset();  // the folder goes with the result
    QCOMPARE(exportFolders(), QStringList());

    const QStringList& args = e.arguments;
    const QString input = "-f rawvideo -pix_fmt bgra -s 64x36 -framerate 30 -i -";
    QVERIFY2(args.join(' ').contains(input), qPrintable(args.join(' ')));
    QVERIFY2(args.join(' ').contains(codec.join(' ')), qPrintable(args.join(' ')));
    QCOMPARE(args.mid(args.size() - 4, 3), (QStringList{"-an", "-r", "30"}));
    // libvpx's threads spin while they wait: never one per core, since a core renders.
    const qsizetype threads = args.indexOf("-threads");
    if (threads >= 0) {
      const int n = args.value(threads + 1).toInt();
      QVERIFY(n >= 1);
      QVERIFY2(n == 1 || n < QThread::idealThreadCount() / 2 + 1, qPrintable(QString::number(n)));
    }
    const QFileInfo out(args.last());
    QCOMPARE(out.fileName(), "out." + format);
    QVERIFY(out.dir().dirName().startsWith("led_export_"));
    QCOMPARE(QFileInfo(out.path()).path(), QDir::tempPath());
  }

  // Export frame i shows full-rate frame floor(i / 30 × 30) modulo the count;
  // a video of 90 frames starts again at frame 90. The clip is read once
  // through per loop, never a process per frame.
  void fullRateFramesFeedVideoScreens() {
    MediaMap resources;
    resources.insert(1, fakeVideo(*encoder_, 90));
    const VideoExportResult result = waitForTask(exportVideo(
        {}, {}, resources, fullScreenScene(QStringLiteral("video")), settingsOf(32, 4, QStringLiteral("mp4"))));
    const FakeEncoding& e = *encoder_->encoding;
    QCOMPARE(e.frames.size(), 120);
    const QSize size(32, 18);
    for (const int i : {0, 1, 29, 45, 89, 90, 91, 119}) {
      const QRgb got = pixelOf(e.frames.at(i), size, QPoint(16, 9));
      QVERIFY2(near(got, frameColour(i % 90)), qPrintable(QStringLiteral("frame %1: %2").arg(i).arg(got, 0, 16)));
    }
    QCOMPARE(encoder_->reads.size(), 2);
    for (const QStringList& args : std::as_const(encoder_->reads)) {
      QCOMPARE(args.value(args.indexOf(QStringLiteral("-vf")) + 1), QStringLiteral("fps=30"));
      QVERIFY(!args.contains(QStringLiteral("-frames:v")));
    }
    QCOMPARE(resources.value(1).clip->frameCount(), 90);
  }

  void frameIndexOfTime() {
    for (int i = 0; i < 9000; ++i) QCOMPARE(fullRateFrameIndex(i / 30.0, 100000), i);
    QCOMPARE(fullRateFrameIndex(3.0, 90), 0);
    QCOMPARE(fullRateFrameIndex(2.99, 90), 89);
    QCOMPARE(fullRateFrameIndex(-1 / 30.0, 90), 89);
    QCOMPARE(fullRateFrameIndex(std::nan(""), 90), 0);
    QCOMPARE(fullRateFrameIndex(1.0, 0), 0);
  }

  // A video without frames (its file is gone, or its clip decodes to no
  // frame) shows the screen's background colour, with the missing-file
  // placeholder at its centre.
  void videoWithoutFramesShowsItsBackground_data() {
    QTest::addColumn<bool>("clip");
    QTest::newRow("no clip") << false;
    QTest::newRow("a clip of no frames") << true;
  }
  void videoWithoutFramesShowsItsBackground() {
    QFETCH(bool, clip);
    MediaMap resources;
    MediaResource video = clip ? fakeVideo(*encoder_, 0)
                               : MediaResource(1, QStringLiteral("video"), QStringLiteral("v.mp4"), QString());
    resources.insert(1, video);
    Scene scene = fullScreenScene(QStringLiteral("video"));
    scene.screens.first().backgroundColor = 0xFF2060A0;
    waitForTask(exportVideo({}, {}, resources, scene, settingsOf(32, 1, QStringLiteral("webm"))));
    QCOMPARE(encoder_->encoding->frames.size(), 30);
    QVERIFY(near(pixelOf(encoder_->encoding->frames.at(10), QSize(32, 18), QPoint(4, 4)), 0xFF2060A0));
    if (clip) QCOMPARE(video.clip->frameCount(), 0);
  }

  // The scene is asked for before every frame: a change shows from then on.
  void sceneIsReadAfreshForEveryFrame() {
    Scene scene = fullScreenScene(QStringLiteral("bars"));
    scene.screens.first().contentType = QStringLiteral("video");
    scene.screens.first().mediaId.reset();
    scene.screens.first().backgroundColor = 0xFF000000;
    int asked = 0;
    auto source = [&] {
      ++asked;
      ExportView view{scene, {}};
      if (asked > 10) view.scene.screens.first().backgroundColor = 0xFFFFFFFF;
      return view;
    };
    waitForTask(exportVideo({}, {}, source, settingsOf(32, 1, QStringLiteral("mp4"))));
    const auto& frames = encoder_->encoding->frames;
    QVERIFY(near(pixelOf(frames.first(), QSize(32, 18), QPoint(16, 9)), 0xFF000000));
    QVERIFY(near(pixelOf(frames.last(), QSize(32, 18), QPoint(16, 9)), 0xFFFFFFFF));
  }

  // Every way an export stops early: its message, and no folder left (cleanup()).
  void stopsEarly_data() {
    QTest::addColumn<int>("cancelAfter");   // isCancelled answers yes once this many frames are done
    QTest::addColumn<int>("encoderAfter");  // the export's cancel token fires once this many frames are done
    QTest::addColumn<int>("failAt");        // the encoder refuses this frame
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("frames");  // frames the encoder got
    const QString cancelled = QStringLiteral("已取消视频导出");
    QTest::newRow("cancel before the first frame") << 0 << -1 << -1 << cancelled << 0;
    QTest::newRow("cancel in the middle") << 12 << -1 << -1 << cancelled << 12;
    QTest::newRow("cancel after the last frame") << 30 << -1 << -1 << cancelled << 30;
    QTest::newRow("encoder stopped while frames are written") << -1 << 12 << -1 << cancelled << 12;
    QTest::newRow("both, as the editor does") << 7 << 7 << -1 << cancelled << 7;
    QTest::newRow("encoder fails mid-stream") << -1 << -1 << 5 << "Conversion failed!" << 5;
  }
  void stopsEarly() {
    QFETCH(int, cancelAfter);
    QFETCH(int, encoderAfter);
    QFETCH(int, failAt);
    QFETCH(QString, message);
    QFETCH(int, frames);
    encoder_->failAt = failAt;
    if (failAt >= 0) encoder_->result = FfmpegRun{1, {"[libx264] error", "Conversion failed!", "  "}};
    int done = 0;
    bool cancel = false;
    const auto token = std::make_shared<FfmpegCancel>();
    auto progress = [&](double) {
      ++done;
      if (done == cancelAfter) cancel = true;
      if (done == encoderAfter) token->cancel();
    };
    if (cancelAfter == 0) cancel = true;
    const QString error = errorOf([&] {
      waitForTask(exportVideo([&] { return cancel; }, progress, {}, Scene(), settingsOf(32, 1, "mp4"), token));
    });
    QCOMPARE(error, message);
    QCOMPARE(encoder_->encoding->frames.size(), frames);
  }

  // Cancelled while FFmpeg finishes the file: FFmpeg's own last line.
  void cancelWhileFinishing() {
    if (!haveFfmpeg_) QSKIP("ffmpeg is not installed");
    plugins::setFfmpegRunner(std::make_shared<ProcessFfmpegRunner>());
    int done = 0;
    const auto token = std::make_shared<FfmpegCancel>();
    const QString error = errorOf([&] {
      waitForTask(exportVideo({}, [&](double) {
        // libvpx's look-ahead keeps it busy after the input ends.
        if (++done == 30) QTimer::singleShot(0, [token] { token->cancel(); });
      }, {}, Scene(), settingsOf(1280, 1, "webm"), token));
    });
    QVERIFY2(error == QStringLiteral("已取消视频导出") || error == QStringLiteral("FFmpeg 已被中止"), qPrintable(error));
  }

  void missingFfmpeg() {
    plugins::setFfmpegRunner(std::make_shared<ProcessFfmpegRunner>(QStringLiteral("/nonexistent/bin/ffmpeg")));
    const QString error =
        errorOf([&] { waitForTask(exportVideo({}, {}, {}, Scene(), settingsOf(64, 1, "mp4"))); });
    QVERIFY2(error.startsWith(QStringLiteral("无法启动 FFmpeg")), qPrintable(error));
    plugins::setFfmpegRunner(nullptr);
    QVERIFY(!errorOf([&] { waitForTask(exportVideo({}, {}, {}, Scene(), settingsOf(64, 1, "mp4"))); }).isEmpty());
  }

  // A clip FFmpeg stops decoding part-way fails the export with its reason,
  // not with a clip that seems to end there.
  void clipThatFailsWhileDecoding() {
    MediaMap resources;
    resources.insert(1, fakeVideo(*encoder_, 90));
    const auto serve = encoder_->output;
    encoder_->output = [serve](const QStringList& args) {
      auto out = serve(args);
      out.first.truncate(16 * 9 * 4 * 3 + 100);
      out.second = FfmpegRun{1, {QStringLiteral("[h264 @ 0x1] corrupt macroblock"), QStringLiteral("Error while decoding stream #0:0"), QStringLiteral(" ")}};
      return out;
    };
    int done = 0;
    const QString error = errorOf([&] {
      waitForTask(exportVideo({}, [&](double) { ++done; }, resources, fullScreenScene("video"), settingsOf(32, 1, "mp4")));
    });
    QCOMPARE(error, QStringLiteral("Error while decoding stream #0:0"));
    // Frames 0 and 1 written; frame 3 is asked for while 2 is written.
    QCOMPARE(done, 2);
    QCOMPARE(resources.value(1).clip->frameCount(), -1);
  }

  // The still of a moment shows the full-rate frame of that moment.
  void stillShowsTheFullRateFrame_data() {
    QTest::addColumn<double>("time");
    QTest::addColumn<int>("frame");
    QTest::newRow("0") << 0.0 << 0;
    QTest::newRow("1.5 s") << 1.5 << 45;
    QTest::newRow("3 s loops") << 3.0 << 0;
    QTest::newRow("just before the loop") << 89 / 30.0 << 89;
  }
  void stillShowsTheFullRateFrame() {
    QFETCH(double, time);
    QFETCH(int, frame);
    MediaMap resources;
    resources.insert(1, fakeVideo(*encoder_, 90));
    const QByteArray png = waitForTask(exportScenePng(fullScreenScene("video"), resources, time, 64));
    const QImage image = QImage::fromData(png, "PNG");
    QCOMPARE(image.size(), QSize(64, 36));
    QVERIFY(near(image.pixel(32, 18), frameColour(frame)));
    // One frame asked for, from the moment itself; past the end the clip is
    // read through once to learn its length.
    const QStringList& first = encoder_->reads.first();
    QVERIFY(first.contains(QStringLiteral("-frames:v")));
    QCOMPARE(encoder_->reads.size(), time >= 3 ? 3 : 1);
  }

  // Decoding while exporting changes no pixel: the frames at three moments
  // (one after the clip looped) and the stills of those moments equal what
  // the clip's frame files, extracted as before, give.
  void matchesTheFrameFilesItReplaced() {
    if (!haveFfmpeg_) QSKIP("ffmpeg is not installed");
    QTemporaryDir dir;
    const QString clip = dir.filePath("clip.mp4");
    // 25 per second: the 30 per second frames repeat some of them.
    QProcess make;
    make.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=3",
                          "-pix_fmt", "yuv420p", clip});
    QVERIFY(make.waitForFinished(60000) && make.exitCode() == 0);
    QVERIFY(QDir(dir.path()).mkdir("frames"));
    QProcess extract;
    extract.start("ffmpeg", {"-y", "-i", clip, "-vf", "fps=30", "-vsync", "0", "-q:v", "3",
                             dir.filePath("frames/frame_%05d.png")});
    QVERIFY(extract.waitForFinished(60000) && extract.exitCode() == 0);
    const QStringList files = QDir(dir.filePath("frames")).entryList({"*.png"}, QDir::Files, QDir::Name);
    QVERIFY(files.size() >= 80);

    const auto real = std::make_shared<ProcessFfmpegRunner>();
    plugins::setFfmpegRunner(real);
    MediaMap resources;
    resources.insert(1, waitForTask(prepareVideo(MediaResource(1, "video", "clip.mp4", clip))));
    encoder_->realReads = real;
    plugins::setFfmpegRunner(encoder_);
    Scene scene = fullScreenScene("video");
    scene.canvasW = 1280;
    scene.canvasH = 720;
    ScreenConfig& screen = scene.screens.first();
    screen.x = 100;
    screen.y = 50;
    screen.sw = 1000;  // the frames are scaled on the way
    screen.sh = 600;
    waitForTask(exportVideo({}, {}, resources, scene, settingsOf(0, 4, "mp4")));
    const QList<QByteArray> exported = encoder_->encoding->frames;
    QCOMPARE(exported.size(), 120);
    QCOMPARE(resources.value(1).clip->frameCount(), files.size());

    for (const int i : {0, 47, 110}) {
      MediaMap fromFile;
      MediaResource still(1, "image", "clip.mp4", clip);
      still.image = decodeImageFileNow(dir.filePath("frames/" + files.at(i % files.size())));
      fromFile.insert(1, still);
      waitForTask(exportVideo({}, {}, fromFile, scene, settingsOf(0, 1, "mp4")));
      QVERIFY2(exported.at(i) == encoder_->encoding->frames.first(), qPrintable(QString::number(i)));
      QVERIFY2(waitForTask(exportScenePng(scene, resources, i / 30.0, 0)) ==
                   waitForTask(exportScenePng(scene, fromFile, i / 30.0, 0)),
               qPrintable(QString::number(i)));
    }
  }

  // An export decodes a clip no larger than a screen draws it (in the clip's
  // proportions), and at its own size when a screen needs that much.
  void clipDrawSizeFollowsTheScreens_data() {
    QTest::addColumn<QList<QSizeF>>("screens");  // sw × sh of screens showing the clip
    QTest::addColumn<QString>("fit");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QSize>("output");
    QTest::addColumn<QSize>("expected");
    const QSize hd(1920, 1080);
    QTest::newRow("as large as the clip") << QList<QSizeF>{{1920, 1080}} << "stretch" << 1.0 << hd << hd;
    QTest::newRow("half the size") << QList<QSizeF>{{960, 540}} << "stretch" << 1.0 << hd << QSize(960, 540);
    QTest::newRow("half-size export") << QList<QSizeF>{{1920, 1080}} << "stretch" << 1.0 << QSize(960, 540)
                                      << QSize(960, 540);
    QTest::newRow("zoomed out") << QList<QSizeF>{{960, 540}} << "stretch" << 0.5 << hd << QSize(480, 270);
    QTest::newRow("stretched tall: the taller side") << QList<QSizeF>{{960, 1080}} << "stretch" << 1.0 << hd << hd;
    QTest::newRow("cover on a tall screen") << QList<QSizeF>{{540, 1080}} << "cover" << 1.0 << hd << hd;
    QTest::newRow("contain on a tall screen") << QList<QSizeF>{{540, 1080}} << "contain" << 1.0 << hd
                                              << QSize(540, 304);
    QTest::newRow("two screens: the larger") << QList<QSizeF>{{480, 270}, {960, 540}} << "stretch" << 1.0 << hd
                                             << QSize(960, 540);
    QTest::newRow("not shown") << QList<QSizeF>{} << "stretch" << 1.0 << hd << QSize();
  }
  void clipDrawSizeFollowsTheScreens() {
    QFETCH(QList<QSizeF>, screens);
    QFETCH(QString, fit);
    QFETCH(double, zoom);
    QFETCH(QSize, output);
    QFETCH(QSize, expected);
    Scene scene = fullScreenScene("video");
    scene.screens.first().mediaId = 2;  // another clip
    for (qsizetype i = 0; i < screens.size(); ++i) {
      ScreenConfig s = fullScreenScene("video").screens.first();
      s.id = int(i) + 2;
      s.sw = screens[i].width();
      s.sh = screens[i].height();
      s.fit = fit;
      s.contentZoom = zoom;
      scene.screens << s;
    }
    QCOMPARE(clipDrawSize(scene, 1, QSize(1920, 1080), output), expected);
  }

  // A clip drawn smaller than it is: the exported frames are the stills of
  // their moments, both decoded at the size drawn.
  void scaledClipsMatchTheirStills() {
    if (!haveFfmpeg_) QSKIP("ffmpeg is not installed");
    QTemporaryDir dir;
    const QString clip = dir.filePath("clip.mp4");
    QProcess make;
    make.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=2",
                          "-pix_fmt", "yuv420p", clip});
    QVERIFY(make.waitForFinished(60000) && make.exitCode() == 0);
    const auto real = std::make_shared<ProcessFfmpegRunner>();
    plugins::setFfmpegRunner(real);
    MediaMap resources;
    resources.insert(1, waitForTask(prepareVideo(MediaResource(1, "video", "clip.mp4", clip))));
    encoder_->realReads = real;
    plugins::setFfmpegRunner(encoder_);
    Scene scene = fullScreenScene("video");
    scene.canvasW = 1280;
    scene.canvasH = 720;
    ScreenConfig& screen = scene.screens.first();
    screen.x = 100;
    screen.y = 50;
    screen.sw = 300;
    screen.sh = 170;
    QCOMPARE(clipDrawSize(scene, 1, QSize(640, 360), QSize(1280, 720)), QSize(304, 170));
    waitForTask(exportVideo({}, {}, resources, scene, settingsOf(0, 2, "mp4")));
    const QList<QByteArray> exported = encoder_->encoding->frames;
    QCOMPARE(exported.size(), 60);
    for (const int i : {0, 31, 59}) {
      const QImage still = QImage::fromData(waitForTask(exportScenePng(scene, resources, i / 30.0, 0)), "PNG")
                               .convertToFormat(QImage::Format_RGB32);
      const QImage frame(reinterpret_cast<const uchar*>(exported.at(i).constData()), 1280, 720,
                         QImage::Format_RGB32);
      QVERIFY2(frame == still, qPrintable(QString::number(i)));
    }
  }

  // A reader that starts far into a clip seeks there and still gives the very
  // frames a reader from the start gives: clips not shot at 30 per second,
  // and one whose picture starts after its sound (its frames are counted
  // from a later point of the timeline).
  void seekingReadersGiveTheFramesFromTheStart_data() {
    QTest::addColumn<QStringList>("make");
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("origin");
    const QString source = "testsrc2=size=160x90:rate=%1:duration=7";
    QTest::newRow("25 per second") << QStringList{"-f", "lavfi", "-i", source.arg("25"), "-g", "50"} << "c.mp4"
                                   << qint64(0);
    QTest::newRow("23.976 per second") << QStringList{"-f", "lavfi", "-i", source.arg("24000/1001")} << "c.mp4"
                                       << qint64(0);
    QTest::newRow("picture after sound")
        << QStringList{"-f", "lavfi", "-i", "sine=d=7", "-itsoffset", "0.523", "-f", "lavfi", "-i",
                       source.arg("25"), "-map", "0:a", "-map", "1:v", "-g", "50", "-c:a", "libvorbis"}
        << "c.mkv" << qint64(16);
  }
  void seekingReadersGiveTheFramesFromTheStart() {
    QFETCH(QStringList, make);
    QFETCH(QString, name);
    QFETCH(qint64, origin);
    if (!haveFfmpeg_) QSKIP("ffmpeg is not installed");
    QTemporaryDir dir;
    const QString clip = dir.filePath(name);
    QProcess maker;
    maker.start("ffmpeg", QStringList{"-v", "error", "-y"} + make + QStringList{"-pix_fmt", "yuv420p", clip});
    QVERIFY(maker.waitForFinished(60000) && maker.exitCode() == 0);
    plugins::setFfmpegRunner(std::make_shared<ProcessFfmpegRunner>());
    const MediaResource video = waitForTask(prepareVideo(MediaResource(1, "video", name, clip)));
    QCOMPARE(video.clip->origin(), origin);

    FrameReaderOptions options;
    options.path = clip;
    options.origin = origin;
    options.decodedSize = video.clip->decodedSize();
    auto frameOf = [](FrameReader& reader, qint64 index) {
      reader.dropBefore(index);
      QFuture<void> ready = reader.whenReady(index);
      ready.waitForFinished();
      return reader.frame(index).value_or(QImage());
    };
    QList<QImage> fromStart;
    {
      FrameReader reader(options);
      for (qint64 k = 0; k < 190; ++k) fromStart << frameOf(reader, k);
    }
    QVERIFY(!fromStart.last().isNull());
    for (const qint64 first : {61, 100, 151}) {
      options.first = first;
      QVERIFY(frameReaderArguments(options).contains("-ss"));
      FrameReader reader(options);
      for (qint64 k = first; k < first + 3; ++k)
        QVERIFY2(frameOf(reader, k) == fromStart.at(k), qPrintable(QStringLiteral("frame %1").arg(k)));
    }
  }

  // Real encoders: what ffprobe reads back, and a frame that matches the
  // still of the same moment.
  void realVideosMatchTheirStills_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("codec");
    QTest::newRow("mp4") << "mp4" << "h264";
    QTest::newRow("webm") << "webm" << "vp8";
  }
  void realVideosMatchTheirStills() {
    QFETCH(QString, format);
    QFETCH(QString, codec);
    if (!haveFfmpeg_) QSKIP("ffmpeg is not installed");
    auto runner = FakeFfmpeg::passingTo(std::make_shared<ProcessFfmpegRunner>());
    plugins::setFfmpegRunner(runner);
    MediaMap resources;
    resources.insert(1, fakeVideo(*runner, 90));
    Scene scene = fullScreenScene("video");
    scene.screens.first().sw = 1400;  // the canvas colour shows beside it
    const VideoExportResult result =
        waitForTask(exportVideo({}, {}, resources, scene, settingsOf(320, 2, format)));
    QTemporaryDir dir;
    const QString video = result.file;
    QCOMPARE(probe(video), QStringLiteral("%1,320,180,30/1,60").arg(codec));

    // Frame 45 (1.5 s) taken out of the video against the still at 1.5 s.
    const QString extracted = dir.filePath("f45.png");
    QProcess ff;
    ff.start("ffmpeg", {"-v", "error", "-i", video, "-vf", "select=eq(n\\,45)", "-frames:v", "1", extracted});
    QVERIFY(ff.waitForFinished(60000));
    const QImage fromVideo = QImage(extracted).convertToFormat(QImage::Format_RGB32);
    const QImage still =
        QImage::fromData(waitForTask(exportScenePng(scene, resources, 1.5, 320)), "PNG").convertToFormat(QImage::Format_RGB32);
    QCOMPARE(fromVideo.size(), still.size());
    double diff = 0;
    for (int y = 0; y < still.height(); ++y) {
      for (int x = 0; x < still.width(); ++x) {
        const QRgb a = fromVideo.pixel(x, y), b = still.pixel(x, y);
        diff += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
      }
    }
    diff /= 3.0 * still.width() * still.height();
    QVERIFY2(diff < 4, qPrintable(QString::number(diff)));
    QVERIFY(near(fromVideo.pixel(100, 90), frameColour(45), 8));
  }
};

QTEST_MAIN(TestVideoExport)
#include "test_video_export.moc"
