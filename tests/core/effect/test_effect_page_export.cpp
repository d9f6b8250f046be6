// The editor's exports on its state: suggested names, PNG sizes and content,
// refusals while media load, save failures, and video export with the real
// FFmpeg runner (cancelled while rendering) and a fake one (cancelled after
// the export's last look at the flag).
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/effect/effect_page_state.h"
#include "core/effect/video_decoder.h"
#include "core/effect/render.h"
#include "core/services/ffmpeg_runner.h"
#include "core/services/plugins.h"
#include "support/fake_dialogs.h"
#include "support/fake_ffmpeg.h"
#include "core/task_wait.h"

using namespace korvane;
using namespace std::chrono;

namespace {

// Encodes nothing: writes a few bytes as the output file and, as it ends,
// lets `atFinish` run (the user pressing cancel at that very moment).
class InstantRunner : public FfmpegRunner {
 public:
  std::function<void()> atFinish;
  QByteArray encoded = "encoded";
  // The identity (device, inode) of the last file written.
  std::pair<dev_t, ino_t> written{};

  QCoro::Task<FfmpegRun> execute(QStringList, std::shared_ptr<FfmpegCancel> = {}) override {
    co_return FfmpegRun{0, {}};
  }
  QCoro::Task<std::unique_ptr<FfmpegStream>> start(QStringList arguments, std::shared_ptr<FfmpegCancel> = {}) override {
    co_return std::make_unique<Stream>(this, arguments.last());
  }
  std::unique_ptr<FfmpegSource> read(QStringList, std::shared_ptr<FfmpegCancel> = {}) override {
    return std::make_unique<FakeFfmpegSource>(QByteArray(), FfmpegRun{0, {}}, std::make_shared<std::atomic<bool>>(false));
  }
  void cancelAll() override {}

 private:
  class Stream : public FfmpegStream {
   public:
    Stream(InstantRunner* runner, QString output) : runner_(runner), output_(std::move(output)) {}
    QCoro::Task<bool> write(QByteArray) override { co_return true; }
    QCoro::Task<FfmpegRun> finish() override {
      if (runner_->atFinish) runner_->atFinish();
      QFile f(output_);
      f.open(QIODevice::WriteOnly);
      f.write(runner_->encoded);
      f.close();
      struct stat info {};
      ::stat(QFile::encodeName(output_).constData(), &info);
      runner_->written = {info.st_dev, info.st_ino};
      co_return FfmpegRun{0, {}};
    }
    void cancel() override {}

   private:
    InstantRunner* runner_;
    QString output_;
  };
};

// A small file system of its own at `path` for as long as this lives; only
// root can make one.
class TmpfsMount {
 public:
  TmpfsMount(const QString& path, const QByteArray& size) : path_(QFile::encodeName(path)) {
    QDir().mkpath(path);
    mounted_ = ::geteuid() == 0 && ::mount("tmpfs", path_.constData(), "tmpfs", 0, ("size=" + size).constData()) == 0;
  }
  ~TmpfsMount() {
    if (mounted_) ::umount2(path_.constData(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  QByteArray path_;
  bool mounted_ = false;
};

// The default scene on a canvas of w × h.
Scene canvasOf(double w, double h) {
  Scene scene;
  scene.canvasW = w;
  scene.canvasH = h;
  return scene;
}

// The frame FFmpeg decodes at `seconds` into the video (negative: before its end).
QImage videoFrame(const QString& video, double seconds) {
  const QString png = video + QStringLiteral(".frame.png");
  QFile::remove(png);
  QProcess ffmpeg;
  ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"),
                                          seconds < 0 ? QStringLiteral("-sseof") : QStringLiteral("-ss"),
                                          QString::number(seconds), QStringLiteral("-i"), video,
                                          QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-y"), png});
  ffmpeg.waitForFinished(60000);
  return QImage(png);
}

QStringList exportFolders() {
  return QDir(QDir::tempPath()).entryList({QStringLiteral("led_export_*")}, QDir::Dirs);
}

}  // namespace

class TestEffectPageExport : public QObject {
  Q_OBJECT
  std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
  QTemporaryDir dir;
  QByteArray oldTmp = qgetenv("TMPDIR");

 private slots:
  void initTestCase() {
    // Temporary folders of the exports land here, where the tests can count them.
    QDir(dir.path()).mkpath(QStringLiteral("tmp"));
    qputenv("TMPDIR", dir.filePath(QStringLiteral("tmp")).toUtf8());
    qputenv("HOME", dir.path().toUtf8());
  }
  void cleanupTestCase() { qputenv("TMPDIR", oldTmp); }
  void init() {
    dialogs->answer.reset();
    dialogs->forget();
    plugins::setFileDialogs(dialogs);
    plugins::setFfmpegRunner(std::make_shared<ProcessFfmpegRunner>());
  }

  void exportName_data() {
    QTest::addColumn<qint64>("micros");  // since 2025-03-04T05:06:07Z
    QTest::addColumn<double>("w");
    QTest::addColumn<double>("h");
    QTest::addColumn<QString>("expected");
    QTest::newRow("microseconds") << qint64(123456) << 1920.0 << 1080.0 << "LED效果-1920x1080-2025-03-04T05-06-07-123456Z";
    QTest::newRow("whole milliseconds") << qint64(123000) << 1920.0 << 1080.0 << "LED效果-1920x1080-2025-03-04T05-06-07-123Z";
    QTest::newRow("no fraction") << qint64(0) << 1920.0 << 1080.0 << "LED效果-1920x1080-2025-03-04T05-06-07-000Z";
    QTest::newRow("microseconds only") << qint64(456) << 1920.0 << 1080.0 << "LED效果-1920x1080-2025-03-04T05-06-07-000456Z";
    QTest::newRow("fractions of the canvas cut off") << qint64(0) << 1280.9 << 719.5 << "LED效果-1280x719-2025-03-04T05-06-07-000Z";
  }
  void exportName() {
    QFETCH(qint64, micros);
    QFETCH(double, w);
    QFETCH(double, h);
    QFETCH(QString, expected);
    const auto base = sys_seconds(seconds(1741064767));  // 2025-03-04T05:06:07Z
    QCOMPARE(korvane::exportName(w, h, base + microseconds(micros)), expected);
  }

  // The PNG has the size rule's pixels and shows the preview at its current
  // time (here a scrolling text part-way through).
  void pngSizeAndContent_data() {
    QTest::addColumn<double>("w");
    QTest::addColumn<double>("h");
    QTest::addColumn<QString>("resolution");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("canvas size of 1921 x 1081") << 1921.0 << 1081.0 << "scene" << QSize(1920, 1080);
    QTest::newRow("1280 of 1920 x 1080") << 1920.0 << 1080.0 << "1280" << QSize(1280, 720);
    QTest::newRow("2560 of 1000 x 3000") << 1000.0 << 3000.0 << "2560" << QSize(852, 2560);
  }
  void pngSizeAndContent() {
    QFETCH(double, w);
    QFETCH(double, h);
    QFETCH(QString, resolution);
    QFETCH(QSize, expected);
    EffectScreenState st;
    Scene scene;
    scene.canvasW = w;
    scene.canvasH = h;
    ScreenConfig& s = scene.screens[0];
    s.x = 10;
    s.y = 10;
    s.scrollMode = QStringLiteral("forward");
    s.text = QStringLiteral("滚动文字 LED");
    st.replaceScene(scene);
    st.seekPreview(1.7);
    st.setExportResolution(resolution);
    const QString target = dir.filePath(QStringLiteral("still.png"));
    dialogs->answer = target;
    QSignalSpy changes(&st, &EffectScreenState::exportChanged);
    waitForTask(st.exportPng());
    QCOMPARE(*st.message(), QStringLiteral("已保存：") + target);
    QVERIFY(!st.messageIsError());
    QVERIFY(!st.exportingPng());
    QCOMPARE(changes.count(), 2);  // busy, then idle
    QVERIFY(dialogs->suggested.startsWith(QStringLiteral("LED效果-%1x%2-").arg(int(w)).arg(int(h))));
    QVERIFY(dialogs->suggested.endsWith(QStringLiteral("Z.png")));
    QCOMPARE(dialogs->group.caption, QStringLiteral("PNG 图片"));  // a picture, not a drawing
    QCOMPARE(dialogs->startDirectory, QDir(dir.path()).filePath(QStringLiteral("Pictures")));
    QImage png;
    QVERIFY(png.load(target, "PNG"));
    QCOMPARE(png.size(), expected);
    RenderContext context;
    const QImage preview = renderSceneImage(context, st.scene(), st.resources(), 1.7, expected);
    QCOMPARE(png.convertToFormat(QImage::Format_RGB32), preview);
    QVERIFY(png.convertToFormat(QImage::Format_RGB32) != renderSceneImage(context, st.scene(), st.resources(), 0, expected));
  }

  void refusedWhileMediaLoad() {
    const QString clip = dir.filePath(QStringLiteral("loading.mp4"));
    QFile file(clip);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a video");
    file.close();
    EffectScreenState st;
    // Read by FFmpeg: loading at least until the event loop hears from it.
    QCoro::Task<MediaResource> loading = st.loadResource(clip, QStringLiteral("video"));
    QCOMPARE(st.loadingCount(), 1);
    dialogs->answer = dir.filePath(QStringLiteral("never"));
    QSignalSpy changes(&st, &EffectScreenState::exportChanged);
    QSignalSpy messages(&st, &EffectScreenState::messageChanged);
    waitForTask(st.exportPng());
    QCOMPARE(*st.message(), QStringLiteral("素材正在读取，请稍后导出。"));
    QVERIFY(!st.messageIsError());
    waitForTask(st.exportVideo());
    QCOMPARE(*st.message(), QStringLiteral("素材正在读取，请稍后导出。"));
    QCOMPARE(messages.count(), 2);
    QCOMPARE(changes.count(), 0);
    QCOMPARE(dialogs->saves, 0);
    QVERIFY(!st.exporting() && !st.exportingPng());
    QVERIFY_THROWS_EXCEPTION(MediaError, waitForTask(std::move(loading)));
  }

  void saveOutcomes_data() {
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("error");
    QTest::newRow("cancelled dialog") << true << "已取消保存" << false;
    QTest::newRow("unwritable folder") << false << "导出失败：" << true;
  }
  void saveOutcomes() {
    QFETCH(bool, cancel);
    QFETCH(QString, message);
    QFETCH(bool, error);
    EffectScreenState st;
    st.setExportResolution(QStringLiteral("1280"));
    if (!cancel) dialogs->answer = dir.filePath(QStringLiteral("no such folder/x.png"));
    waitForTask(st.exportPng());
    QVERIFY2(st.message()->startsWith(message), qPrintable(*st.message()));
    if (error) QVERIFY(st.message()->size() > message.size());  // with the reason
    QCOMPARE(st.messageIsError(), error);
    QVERIFY(!st.exportingPng());
  }

  // Cancelled while frames render: the error form of the message, no save
  // dialog, clock and play state as before, no temporary folder left.
  void videoCancelledWhileRendering() {
    EffectScreenState st;
    st.replaceScene(canvasOf(640, 360));
    st.setExportResolution(QStringLiteral("scene"));
    st.setVideoSeconds(QStringLiteral("5"));
    st.seekPreview(3.25);
    st.togglePlaying();
    dialogs->answer = dir.filePath(QStringLiteral("never.mp4"));
    double seen = 0;
    connect(&st, &EffectScreenState::exportProgressChanged, &st, [&] {
      seen = std::max(seen, st.exportProgress());
      if (st.exporting() && st.exportProgress() >= 0.2 && !st.cancelRequested()) st.cancelExport();
    });
    QCoro::Task<> exporting = st.exportVideo();
    QVERIFY(st.exporting());
    st.seekPreview(8);  // a tick would be ignored; make sure the value comes back anyway
    waitForTask(std::move(exporting));
    QCOMPARE(*st.message(), QStringLiteral("视频导出失败：已取消视频导出"));
    QVERIFY(st.messageIsError());
    QCOMPARE(dialogs->saves, 0);
    QVERIFY(seen >= 0.2 && seen < 1);
    QCOMPARE(st.previewTime(), 3.25);
    QVERIFY(!st.playing());
    QVERIFY(!st.exporting());
    QVERIFY(exportFolders().isEmpty());
  }

  // Cancelling the export stops its encoder only: a video that started
  // loading into the editor while the export ran still arrives.
  void cancellingTheExportLeavesAVideoLoadRunning() {
    auto fake = std::make_shared<FakeFfmpeg>();
    QImage frame(16, 9, QImage::Format_RGB32);
    frame.fill(Qt::red);
    fake->serveClip({frame, frame, frame});
    fake->holdRuns = true;
    plugins::setFfmpegRunner(fake);
    EffectScreenState st;
    st.replaceScene(canvasOf(320, 240));
    st.setExportResolution(QStringLiteral("scene"));
    st.setVideoSeconds(QStringLiteral("5"));
    std::optional<QCoro::Task<MediaResource>> loading;
    connect(&st, &EffectScreenState::exportProgressChanged, &st, [&] {
      if (loading) return;
      loading.emplace(st.loadResource(dir.filePath(QStringLiteral("clip.mp4")), QStringLiteral("video")));
      st.cancelExport();
    });
    waitForTask(st.exportVideo());
    QCOMPARE(*st.message(), QStringLiteral("视频导出失败：已取消视频导出"));
    QVERIFY(fake->encoding->stopped);
    QVERIFY(loading);
    QCOMPARE(fake->heldCount(), 1);
    fake->release();
    const MediaResource video = waitForTask(std::move(*loading));
    QVERIFY(video.clip);
    QCOMPARE(video.clip->loopLength(), 3);
    QCOMPARE(st.loadingCount(), 0);
    // No "视频读取失败" after the export's own message.
    QCOMPARE(*st.message(), QStringLiteral("视频导出失败：已取消视频导出"));
  }

  // Cancelled after the export's last check: the information form, and the
  // result is dropped without a dialog.
  void videoCancelledAfterItCompleted() {
    auto runner = std::make_shared<InstantRunner>();
    plugins::setFfmpegRunner(runner);
    EffectScreenState st;
    st.replaceScene(canvasOf(320, 240));
    st.setExportResolution(QStringLiteral("scene"));
    st.setVideoSeconds(QStringLiteral("5"));
    runner->atFinish = [&st] { st.cancelExport(); };
    waitForTask(st.exportVideo());
    QCOMPARE(*st.message(), QStringLiteral("已取消视频导出"));
    QVERIFY(!st.messageIsError());
    QCOMPARE(dialogs->saves, 0);
    QVERIFY(!st.exporting());
  }

  void videoSavedWithItsFormat() {
    EffectScreenState st;
    st.replaceScene(canvasOf(320, 240));
    st.setExportResolution(QStringLiteral("scene"));
    st.setVideoSeconds(QStringLiteral("5"));
    st.setVideoFormat(QStringLiteral("webm"));
    const QString target = dir.filePath(QStringLiteral("clip.webm"));
    dialogs->answer = target;
    QCoro::Task<> exporting = st.exportVideo();
    st.setVideoFormat(QStringLiteral("mp4"));  // changed while it runs: the file is still WebM
    waitForTask(std::move(exporting));
    QCOMPARE(*st.message(), QStringLiteral("已保存：") + target);
    QVERIFY(dialogs->suggested.endsWith(QStringLiteral(".webm")));
    QCOMPARE(dialogs->startDirectory, QDir(dir.path()).filePath(QStringLiteral("Movies")));
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.read(4), QByteArray("\x1a\x45\xdf\xa3"));  // Matroska/WebM
    QCOMPARE(st.exportProgress(), 1.0);
    QVERIFY(exportFolders().isEmpty());
  }

  // The finished video is moved where the user chose, not read and written
  // again: renamed on the same file system, copied and checked across file
  // systems. A failure says why and leaves nothing half-written; the
  // export's folder goes in every case.
  void videoMovedIntoPlace_data() {
    QTest::addColumn<QString>("filesystem");  // empty: the one the export folder is on
    QTest::addColumn<int>("kilobytes");       // of the encoded file
    QTest::addColumn<QString>("inTheWay");    // "file", "folder" or nothing at the target
    QTest::addColumn<QString>("error");       // empty: saved
    QTest::newRow("renamed") << "" << 64 << "" << "";
    QTest::newRow("renamed over an older file") << "" << 64 << "file" << "";
    QTest::newRow("a folder in the way") << "" << 64 << "folder" << "这是一个文件夹";
    QTest::newRow("copied to another file system") << "1m" << 300 << "file" << "";
    QTest::newRow("another file system too small") << "16k" << 300 << "file" << "磁盘空间不足";
  }
  void videoMovedIntoPlace() {
    QFETCH(QString, filesystem);
    QFETCH(int, kilobytes);
    QFETCH(QString, inTheWay);
    QFETCH(QString, error);
    QTemporaryDir targets(dir.filePath(QStringLiteral("targets-XXXXXX")));
    std::optional<TmpfsMount> mount;
    if (!filesystem.isEmpty()) {
      mount.emplace(targets.path(), filesystem.toLatin1());
      if (!mount->mounted()) QSKIP("mounting a tmpfs needs root");
    }
    const QString target = targets.filePath(QStringLiteral("site.mp4"));
    if (inTheWay == QLatin1String("folder")) QVERIFY(QDir().mkpath(target + QStringLiteral("/inside")));
    if (inTheWay == QLatin1String("file")) {
      QFile old(target);
      QVERIFY(old.open(QIODevice::WriteOnly));
      old.write("old");
    }
    auto runner = std::make_shared<InstantRunner>();
    for (int i = 0; i < kilobytes * 1024; ++i) runner->encoded += char('a' + i % 26);
    plugins::setFfmpegRunner(runner);
    EffectScreenState st;
    st.replaceScene(canvasOf(320, 240));
    st.setExportResolution(QStringLiteral("scene"));
    st.setVideoSeconds(QStringLiteral("1"));
    dialogs->answer = target;
    waitForTask(st.exportVideo());

    if (error.isEmpty()) {
      QCOMPARE(*st.message(), QStringLiteral("已保存：") + target);
      QFile saved(target);
      QVERIFY(saved.open(QIODevice::ReadOnly));
      QVERIFY(saved.readAll() == runner->encoded);
      struct stat info {};
      QCOMPARE(::stat(QFile::encodeName(target).constData(), &info), 0);
      // The very file the encoder wrote, when a rename could take it there.
      if (filesystem.isEmpty()) QVERIFY(runner->written == std::make_pair(info.st_dev, info.st_ino));
    } else {
      QCOMPARE(*st.message(), QStringLiteral("视频导出失败：") + error);
      QVERIFY(st.messageIsError());
      if (inTheWay == QLatin1String("folder")) QVERIFY(QFileInfo::exists(target + QStringLiteral("/inside")));
      if (inTheWay == QLatin1String("file")) {
        QFile old(target);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("old"));
      }
    }
    // Nothing else beside the target: no temporary copy left behind.
    QCOMPARE(QDir(targets.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             inTheWay.isEmpty() && !error.isEmpty() ? QStringList() : QStringList{QStringLiteral("site.mp4")});
    QVERIFY(exportFolders().isEmpty());
  }

  // The program quits in the middle of an export: its event loop ends while
  // the export waits, the editor goes, then the application object. Run as
  // a child of this test, which looks for what it left behind.
  void quittingMidExportLeavesNoFolder() {
    const QString childTmp = qEnvironmentVariable("KORVANE_QUIT_MID_EXPORT");
    if (!childTmp.isEmpty()) {
      qputenv("TMPDIR", childTmp.toUtf8());
      auto* st = new EffectScreenState;
      st->replaceScene(canvasOf(320, 240));
      st->setExportResolution(QStringLiteral("scene"));
      st->setVideoSeconds(QStringLiteral("120"));
      st->exportVideo();
      QTRY_VERIFY_WITH_TIMEOUT(st->exportProgress() > 0, 60000);
      QCOMPARE(exportFolders().size(), 1);
      delete st;
      return;
    }
    QTemporaryDir tmp;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KORVANE_QUIT_MID_EXPORT"), tmp.path());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("quittingMidExportLeavesNoFolder")});
    QVERIFY(child.waitForFinished(120000));
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(QDir(tmp.path()).entryList({QStringLiteral("led_export_*")}, QDir::Dirs), QStringList());
  }

  // A picture uploaded into a screen while the video exports shows in the
  // frames rendered after it is in: every frame reads the scene and the media
  // through one live view.
  void pictureUploadedDuringAnExportReachesTheVideo() {
    const QString picture = dir.filePath(QStringLiteral("uploaded.png"));
    QImage green(32, 24, QImage::Format_RGB32);
    green.fill(QColor(0, 255, 0));
    QVERIFY(green.save(picture));
    EffectScreenState st;
    Scene scene = canvasOf(320, 240);
    ScreenConfig& s = scene.screens[0];
    s.x = 0, s.y = 0, s.sw = 320, s.sh = 240, s.border = 0, s.shadow = false;
    s.contentType = QStringLiteral("image");
    s.fit = QStringLiteral("stretch");
    s.backgroundColor = 0xFF000000;
    st.replaceScene(scene);
    st.setExportResolution(QStringLiteral("scene"));
    st.setVideoSeconds(QStringLiteral("5"));
    const QString target = dir.filePath(QStringLiteral("uploaded.mp4"));
    dialogs->answer = target;
    bool uploaded = false;
    connect(&st, &EffectScreenState::exportProgressChanged, &st, [&] {
      if (uploaded || st.exportProgress() < 0.2) return;
      uploaded = true;
      // The export waits here until the picture is in, however slow the machine.
      waitForTask(st.loadScreenMedia(picture));
      QVERIFY(st.scene().screens[0].mediaId);
    });
    waitForTask(st.exportVideo());
    QVERIFY(uploaded);
    QCOMPARE(*st.message(), QStringLiteral("已保存：") + target);
    // Away from the "missing" label in the middle of an empty screen.
    const QPoint at(40, 40);
    const QImage first = videoFrame(target, 0);
    const QImage last = videoFrame(target, -0.5);
    QCOMPARE(last.size(), QSize(320, 240));
    QVERIFY2(qGreen(first.pixel(at)) < 60, "the picture was there before it was uploaded");
    QVERIFY2(qGreen(last.pixel(at)) > 180 && qRed(last.pixel(at)) < 80,
             qPrintable(QStringLiteral("the last frame shows %1").arg(last.pixel(at), 8, 16)));
  }
};

QTEST_MAIN(TestEffectPageExport)
#include "test_effect_page_export.moc"
