// korvane-cli render --video as a user runs it: the files it writes, what
// ffprobe reads back, its exit statuses, and an interrupted run.
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <csignal>

#include "support/cli.h"
#include "support/ffprobe.h"

using namespace korvane;

namespace {

// Blocks until ffmpeg ends. A program that cannot start or crashes gives a negative result, so it
// counts as a failure just like a non-zero exit. The -y matters because rows of one test reuse
// file names: without it, ffmpeg would ask about or refuse the second frame-45.png.
bool ffmpeg(const QStringList& args) {
  return QProcess::execute(QStringLiteral("ffmpeg"),
                           QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} + args) == 0;
}

// Mean difference per channel, 0–255, of both pictures averaged over 4 × 4
// pixel cells: what the codec loses at sharp edges (chroma at half size,
// blocks) mostly averages out, while a different moment does not.
double meanDifference(const QImage& a, const QImage& b) {
  // Both pictures are scaled to the grid taken from a, so one pair of loops can index both. A 320
  // × 190 frame gives 80 × 48 cells, as QSize rounds 47.5 up. Callers compare the sizes first: a
  // null b would have no scan lines to read, and a null a would end in a division by zero.
  const QSize cells = a.size() / 4;
  // The conversion comes first so that the loops can read each pixel as a 32-bit QRgb, whatever
  // depth the PNG was loaded with. The smooth scaling then does the averaging over the cells.
  const QImage x = a.convertToFormat(QImage::Format_RGB32).scaled(cells, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  const QImage y = b.convertToFormat(QImage::Format_RGB32).scaled(cells, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  double sum = 0;
  for (int row = 0; row < x.height(); ++row) {
    const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
    const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
    for (int col = 0; col < x.width(); ++col)
      sum += std::abs(qRed(p[col]) - qRed(q[col])) + std::abs(qGreen(p[col]) - qGreen(q[col])) +
             std::abs(qBlue(p[col]) - qBlue(q[col]));
  }
  // Three channels per cell: pictures that differ by 12 in red alone, in every cell, score 4.
  return sum / (3.0 * x.width() * x.height());
}

// Temporary folders of video exports and video loads left in `tmp`.
QStringList leftovers(const QString& tmp) {
  // Only folders directly inside tmp are matched. Callers pass the folder from freshTmp that the
  // run was given, so exports of other processes on the machine cannot show up here.
  return QDir(tmp).entryList({QStringLiteral("led_export_*"), QStringLiteral("led_video_*")},
                             QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Running ffmpeg processes whose parent is `parent`.
QList<qint64> ffmpegChildren(qint64 parent) {
  // Reads the process table from /proc, so this works on Linux only. The result is a snapshot: a
  // process started after the listing is not in it.
  QList<qint64> pids;
  for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool number = false;
    const qint64 pid = name.toLongLong(&number);
    if (!number) continue;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // A process may end between the listing and this open; it is then simply no longer a child to
    // report.
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray line = stat.readAll();
    // The process name stands in parentheses and may itself hold spaces or a ')', so fields are
    // split only after the last one. From "4242 (ffmpeg) S 4200 …" this leaves "S" as field 0 and
    // the parent 4200 as field 1.
    const qsizetype close = line.lastIndexOf(')');
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');  // state, ppid, …
    // Zombies are left out because they have already ended and only wait to be reaped.
    if (line.mid(line.indexOf('(') + 1, close - line.indexOf('(') - 1) == "ffmpeg" && fields.size() > 1 &&
        fields.at(1).toLongLong() == parent && fields.at(0) != "Z")
      pids << pid;
  }
  return pids;
}

// Still there and not a zombie.
bool alive(qint64 pid) {
  // No stat file means the process has ended and been reaped. A child whose parent has gone can
  // stay a zombie until its new parent reaps it, so the state letter after the last ')' is looked
  // at too.
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  const QByteArray line = stat.readAll();
  return line.mid(line.lastIndexOf(')') + 2, 1) != "Z";
}

}  // namespace

// The tests share the inputs that initTestCase puts into dir_. Tests that list the files of a run
// write into a QTemporaryDir of their own, where those inputs cannot be mistaken for output. If
// initTestCase skips or fails, Qt Test runs none of the other tests.
class TestCliRender : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QString scene_;  // 1000 × 595 canvas: photo, a video screen, scrolling text, bars

  QString path(const QString& name) const { return dir_.filePath(name); }
  // A fresh private temporary folder for one run of the program.
  QString freshTmp(const QString& name) const {
    // Rows of one test ask for the same name, so what an earlier row left must go first, or
    // leftovers() would blame the wrong run.
    const QString tmp = path(QStringLiteral("tmp-") + name);
    QDir(tmp).removeRecursively();
    QDir().mkpath(tmp);
    return tmp;
  }
  // Scenes are put in dir_ beside the media they name by bare file name. The file is flushed and
  // closed when f goes out of scope, so a run started with the returned path reads it whole. An
  // empty result means it could not be opened; an existing file of that name is replaced.
  QString writeScene(const QString& name, const QByteArray& json) const {
    QFile f(path(name));
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(json);
    return f.fileName();
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    if (!haveFfmpegAndFfprobe()) QSKIP("ffmpeg is not installed");
    // A 2 s clip whose picture moves every frame, and a photo.
    QVERIFY(ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("testsrc2=size=320x180:rate=30"), QStringLiteral("-t"), QStringLiteral("2"),
                    QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), path(QStringLiteral("clip.mp4"))}));
    // Halving keeps the gradient inside a channel's range: x / 2 reaches 249 and y / 2 reaches
    // 149.
    QImage photo(500, 300, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y)
      for (int x = 0; x < photo.width(); ++x) photo.setPixel(x, y, qRgb(x / 2, y / 2, 90));
    QVERIFY(photo.save(path(QStringLiteral("photo.png"))));
    // The clip and the scrolling text change with time while the photo and the bars stand still.
    // That movement is what lets framesMatchStillsOfTheirMoment tell one moment from another.
    scene_ = writeScene(QStringLiteral("scene.json"), R"({"canvasW": 1000, "canvasH": 595, "background": "photo.png",
      "screens": [
        {"id": 1, "x": 40, "y": 40, "sw": 560, "sh": 400, "shadow": false, "contentType": "video",
         "media": "clip.mp4", "fit": "stretch"},
        {"id": 2, "x": 660, "y": 60, "sw": 300, "sh": 200, "shape": "curve", "contentType": "text",
         "text": "欢迎光临 LED", "scrollMode": "forward"},
        {"id": 3, "x": 660, "y": 330, "sw": 300, "sh": 200, "contentType": "bars"}]})");
    QVERIFY(!scene_.isEmpty());
  }

  // ffprobe reads back the codec, the size by the export's rule (scaled,
  // rounded, made even), 30 fps and seconds × 30 frames; a pipe gets plain
  // percentage lines; nothing temporary stays.
  void writesVideos_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("probed");
    // Long side 200 scales 1000 × 595 to 200 × 119, and the odd height drops to 118. One second at
    // 30 fps gives the 30 frames.
    QTest::newRow("mp4, 119 made even")
        << "out.mp4" << QStringList{"--seconds", "1", "--long-side", "200"} << "h264,200,118,30/1,30";
    // Here rounding and evening both act: 321 × 190.995 becomes 321 × 191, then 320 × 190.
    QTest::newRow("webm, 190.995 rounded")
        << "out.webm" << QStringList{"--seconds", "2", "--long-side", "321"} << "vp8,320,190,30/1,60";
    // The height of 59.5 rounds up to 60, which is even already. OUT.MP4 must select H.264 just as
    // the lower-case name does.
    QTest::newRow("upper-case extension") << "OUT.MP4" << QStringList{"--seconds", "1", "--long-side", "100"}
                                          << "h264,100,60,30/1,30";
  }
  void writesVideos() {
    QFETCH(QString, name);
    QFETCH(QStringList, options);
    QFETCH(QString, probed);
    QTemporaryDir out;
    const QString tmp = freshTmp(QStringLiteral("ok"));
    const QString video = out.filePath(name);
    const CliRun r = runCli(QStringList{"render", scene_, "--video", video} + options, tmp);
    QVERIFY2(r.status == 0, qPrintable(r.errText()));
    QCOMPARE(probe(video), probed);
    // The folder belongs to this row alone, so a partial or helper file left beside the video
    // would show as a second entry.
    QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList{name});
    QCOMPARE(leftovers(tmp), QStringList());

    const QStringList lines = r.errText().split('\n', Qt::SkipEmptyParts);
    QVERIFY2(!lines.isEmpty() && lines.last() == "100%", qPrintable(r.errText()));
    // Starting at -1 lets a first line of 0% pass. From then on each percentage must be larger
    // than the one before, so a repeated line fails as well as a step back.
    int last = -1;
    for (const QString& line : lines) {
      static const QRegularExpression percent(QStringLiteral("^(\\d{1,3})%$"));
      const auto m = percent.match(line);
      QVERIFY2(m.hasMatch(), qPrintable(line));
      QVERIFY(m.captured(1).toInt() > last);
      last = m.captured(1).toInt();
    }
  }

  // A frame taken out of the video matches the still of its moment within
  // what the codec loses, and clearly differs from the still of another one.
  void framesMatchStillsOfTheirMoment_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("mp4") << "match.mp4";
    QTest::newRow("webm") << "match.webm";
  }
  void framesMatchStillsOfTheirMoment() {
    QFETCH(QString, name);
    const QString tmp = freshTmp(QStringLiteral("match"));
    const QString video = path(name);
    // Two seconds make frames 0 to 59, which covers both frames picked below. Long side 320 gives
    // 320 × 190.4, rounded to 320 × 190.
    CliRun r = runCli({"render", scene_, "--video", video, "--seconds", "2", "--long-side", "320"}, tmp);
    QVERIFY2(r.status == 0, qPrintable(r.errText()));
    // Renders one moment as a PNG at the video's size. A failed run gives a null image, which the
    // size comparison below turns into a test failure before any pixel is read.
    auto still = [&](const QString& time) {
      const QString png = path(QStringLiteral("still-%1.png").arg(time));
      const CliRun s = runCli({"render", scene_, "--png", png, "--time", time, "--long-side", "320"}, tmp);
      return s.status == 0 ? QImage(png) : QImage();
    };
    struct Moment {
      int frame;
      QString time;
    };
    // At 30 fps frame 45 is shown at 45 / 30 = 1.5 s and frame 10 at 10 / 30 = 0.333… s. The
    // stills they must differ from lie at 0.5 s and 1.0 s, frames 15 and 30.
    for (const Moment& m : {Moment{45, "1.5"}, Moment{10, "0.333333333333"}}) {
      const QString extracted = path(QStringLiteral("frame-%1.png").arg(m.frame));
      // The filter counts frames from 0. Its comma is escaped because a bare one would end the
      // select filter and start another.
      QVERIFY(ffmpeg({"-i", video, "-vf", QStringLiteral("select=eq(n\\,%1)").arg(m.frame), "-frames:v", "1",
                      extracted}));
      const QImage frame(extracted);
      const QImage same = still(m.time), other = still(m.frame == 45 ? "0.5" : "1.0");
      QCOMPARE(frame.size(), QSize(320, 190));
      QCOMPARE(same.size(), frame.size());
      const double match = meanDifference(frame, same), mismatch = meanDifference(frame, other);
      QVERIFY2(match < 3.5, qPrintable(QStringLiteral("frame %1: %2").arg(m.frame).arg(match)));
      // The bound grows with the codec's loss: a match of 3 asks for a mismatch above 8. The added
      // 2 still demands a visible difference when the match is close to 0.
      QVERIFY2(mismatch > 2 * match + 2, qPrintable(QStringLiteral("frame %1: %2 against another moment, %3")
                                                         .arg(m.frame)
                                                         .arg(mismatch)
                                                         .arg(match)));
    }
    QCOMPARE(leftovers(tmp), QStringList());
  }

  // A moment far beyond the clip still shows one of its frames, the one the
  // full-rate frames of an export would show (the 60 frames loop; frame
  // numbers stop at 9e15, a multiple of 60): not a black screen.
  void farOffMomentShowsAFrame() {
    // The clip fills the whole canvas with no border or shadow, so nothing else in the picture can
    // hide a missing frame.
    const QString scene = writeScene(
        QStringLiteral("video-only.json"),
        R"({"canvasW": 640, "canvasH": 360, "screens": [{"id": 1, "x": 0, "y": 0, "sw": 640, "sh": 360,)"
        R"( "shadow": false, "border": 0, "contentType": "video", "media": "clip.mp4", "fit": "stretch"}]})");
    const QString tmp = freshTmp(QStringLiteral("far"));
    // Comparing QImages also compares their formats, so both stills are brought to the format of
    // the black picture below.
    auto still = [&](const QString& time) {
      const QString png = path(QStringLiteral("far-%1.png").arg(time));
      const CliRun r = runCli({"render", scene, "--png", png, "--time", time}, tmp);
      return r.status == 0 ? QImage(png).convertToFormat(QImage::Format_RGB32) : QImage();
    };
    // 1e18 s × 30 fps is 3e19 frames, more than a signed 64-bit integer holds. The capped number
    // 9e15 leaves remainder 0 when divided by 60, so the far still must equal the one at time 0.
    const QImage far = still(QStringLiteral("1e18")), first = still(QStringLiteral("0"));
    QVERIFY(!first.isNull() && !far.isNull());
    QImage black(first.size(), QImage::Format_RGB32);
    black.fill(Qt::black);
    // Without this check, a clip that came out black at both moments would pass the comparison
    // below.
    QVERIFY(first != black);
    QCOMPARE(far, first);
    QCOMPARE(leftovers(tmp), QStringList());
  }

  void badUsage_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");  // names the option and why
    QTest::newRow("unknown option") << QStringList{"--video", "OUT.mp4", "--fps", "60"}
                                    << QStringLiteral("未知选项 --fps");
    QTest::newRow("seconds 0") << QStringList{"--video", "OUT.mp4", "--seconds", "0"}
                               << QStringLiteral("选项 --seconds 的值“0”无效");
    QTest::newRow("seconds not a number") << QStringList{"--video", "OUT.mp4", "--seconds", "1.5"}
                                          << QStringLiteral("选项 --seconds 的值“1.5”无效");
    QTest::newRow("seconds too many") << QStringList{"--video", "OUT.mp4", "--seconds", "3601"}
                                      << QStringLiteral("选项 --seconds 的值“3601”无效");
    QTest::newRow("negative long side") << QStringList{"--video", "OUT.mp4", "--long-side", "-2"}
                                        << QStringLiteral("选项 --long-side 的值“-2”无效");
    QTest::newRow("unknown extension") << QStringList{"--video", "OUT.avi"}
                                       << QStringLiteral("--video 的扩展名须为 .mp4 或 .webm");
    QTest::newRow("no extension") << QStringList{"--video", "OUT"}
                                  << QStringLiteral("--video 的扩展名须为 .mp4 或 .webm");
    QTest::newRow("video without a file") << QStringList{"--video"} << QStringLiteral("选项 --video 缺少值");
  }
  void badUsage() {
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QTemporaryDir out;
    // Only the letters OUT are replaced, so each row keeps its own extension, or none.
    for (QString& a : args) a.replace("OUT", out.filePath("out"));
    const QString tmp = freshTmp(QStringLiteral("usage"));
    const CliRun r = runCli(QStringList{"render", scene_} + args, tmp);
    // A command line that is wrong in itself ends with 64; failures() covers requests that parse
    // but cannot be carried out, which end with 2.
    QCOMPARE(r.status, 64);
    QVERIFY2(r.errText().contains(message), qPrintable(r.errText()));
    QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList());
    QCOMPARE(leftovers(tmp), QStringList());
  }

  // Bad input: status 2, a message, no output and no temporary folder.
  void failures_data() {
    QTest::addColumn<QByteArray>("scene");  // empty: the test scene
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("message");
    QTest::newRow("scene is not JSON") << QByteArray("{\"screens\": [") << QStringList{"--video", "OUT.mp4"}
                                       << QString();
    QTest::newRow("missing clip")
        << QByteArray(R"({"screens": [{"id": 1, "contentType": "video", "media": "gone.mp4"}]})")
        << QStringList{"--video", "OUT.mp4"} << QStringLiteral("gone.mp4");
    QTest::newRow("folder of the output missing")
        << QByteArray() << QStringList{"--video", "NODIR/out.mp4"} << QStringLiteral("无法写入文件：");
    QTest::newRow("output is a folder") << QByteArray() << QStringList{"--video", "DIR.mp4"}
                                        << QStringLiteral("无法写入文件：");
    // Unlike -2 in badUsage, 1 is accepted as an option value. The size rule then takes 1 × 0.595
    // to 1 × 1 and, made even, to 0 × 0, so the export itself refuses.
    QTest::newRow("long side 1") << QByteArray() << QStringList{"--video", "OUT.mp4", "--long-side", "1"}
                                 << QStringLiteral("视频导出失败：导出尺寸无效。");
    // The scene has no screens, so there is no media to fail on and the picture size alone is the
    // cause: 4112 × 2313 before it is made even.
    QTest::newRow("mp4 too large")
        << QByteArray(R"({"canvasW": 3840, "canvasH": 2160, "screens": []})")
        << QStringList{"--video", "OUT.mp4", "--long-side", "4112"}
        << QStringLiteral("视频导出失败：MP4 画面过大，请将导出分辨率设为长边 2560 或更小。");
  }
  void failures() {
    QFETCH(QByteArray, scene);
    QFETCH(QStringList, options);
    QFETCH(QString, message);
    QTemporaryDir out;
    // This is the folder that DIR.mp4 names. The final listing asks for files only, so it does not
    // count as output.
    QVERIFY(QDir(out.path()).mkdir("dir.mp4"));
    for (QString& a : options) {
      a.replace("OUT", out.filePath("out"));
      // NODIR has to be replaced before DIR, which it contains; the other way round,
      // "NODIR/out.mp4" would become "NO" followed by the path of the existing folder.
      a.replace("NODIR", out.filePath("no folder"));
      a.replace("DIR", out.filePath("dir"));
    }
    const QString file = scene.isEmpty() ? scene_ : writeScene(QStringLiteral("bad.json"), scene);
    const QString tmp = freshTmp(QStringLiteral("fail"));
    const CliRun r = runCli(QStringList{"render", file} + options, tmp);
    QCOMPARE(r.status, 2);
    // The row with broken JSON expects no particular wording, but even there the program must say
    // something.
    QVERIFY(!r.errText().trimmed().isEmpty());
    if (!message.isEmpty()) QVERIFY2(r.errText().contains(message), qPrintable(r.errText()));
    QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList());
    QCOMPARE(leftovers(tmp), QStringList());
  }

  // Ctrl+C or a TERM while frames are decoded and encoded: every FFmpeg
  // stopped (the clip's decoder and the encoder), no output, no temporary
  // file or folder, status 130.
  void interrupted_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("longClip");
    QTest::newRow("SIGINT while frames are encoded") << int(SIGINT) << false;
    QTest::newRow("SIGTERM while frames are encoded") << int(SIGTERM) << false;
    QTest::newRow("SIGINT while a long clip is decoded") << int(SIGINT) << true;
  }
  void interrupted() {
    QFETCH(int, signal);
    QFETCH(bool, longClip);
    QString scene = scene_;
    if (longClip) {
      // Long enough that decoding it takes seconds.
      const QString clip = path(QStringLiteral("long.mp4"));
      // The clip stays in dir_, so it is encoded at most once however many rows ask for it.
      if (!QFile::exists(clip))
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30", "-t", "60", "-preset", "ultrafast",
                        "-pix_fmt", "yuv420p", clip}));
      scene = writeScene(QStringLiteral("long.json"),
                         R"({"screens": [{"id": 1, "contentType": "video", "media": "long.mp4"}]})");
    }
    QTemporaryDir out;
    const QString video = out.filePath(QStringLiteral("out.mp4"));
    const QString tmp = freshTmp(QStringLiteral("interrupted"));
    // Started directly and not through runCli, since the test needs the process id and has to act
    // while the program is still running.
    QProcess p;
    p.setProcessEnvironment(cliEnvironment(tmp));
    p.start(QStringLiteral(KORVANE_CLI), {"render", scene, "--video", video, "--seconds", "60", "--long-side", "640"});
    QVERIFY(p.waitForStarted());

    // Wait for the phase: encoding under way.
    QElapsedTimer waited;
    waited.start();
    // Output is collected across reads because a progress line can arrive in pieces. The pattern
    // takes 1% to 99% only: 0% would be too early, and at 100% there may be nothing left to
    // interrupt.
    QByteArray err;
    auto reached = [&] {
      err += p.readAllStandardError();
      static const QRegularExpression started(QStringLiteral("(^|\\n)[1-9]\\d?%\\n"));
      return started.match(QString::fromUtf8(err)).hasMatch();
    };
    while (!reached()) {
      // A run that ends by itself fails here at once instead of using up the two minutes.
      QVERIFY2(p.state() == QProcess::Running, p.readAllStandardError().constData());
      QVERIFY2(waited.elapsed() < 120000, "the run never reached the phase");
      p.waitForReadyRead(20);
    }
    // The children must be listed before the signal: once the program has gone they get another
    // parent and could not be found. An empty list would leave the check after the exit with
    // nothing to test.
    const QList<qint64> children = ffmpegChildren(p.processId());
    QVERIFY(!children.isEmpty());
    ::kill(static_cast<pid_t>(p.processId()), signal);
    QVERIFY(p.waitForFinished(30000));
    // QProcess reports death by a signal as CrashExit, so the program has to catch the signal and
    // exit by itself. The status is 130, that is 128 + 2, for SIGTERM as well as for SIGINT.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 130);
    // Checked right after the exit with no grace period, so the program has to stop its children
    // before it ends.
    for (const qint64 child : children) QVERIFY(!alive(child));
    QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    QCOMPARE(leftovers(tmp), QStringList());
  }
};

// No GUI application is needed: pictures are rendered in the child process, and this side only
// loads and compares QImages.
QTEST_GUILESS_MAIN(TestCliRender)
#include "test_cli_render.moc"
