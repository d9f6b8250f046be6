/*
 * Runs the command-line program on a drawing preset or a two-screen scene and checks its exit
 * status, its message and the files it leaves. It covers pixel maps, the content of a single
 * screen as picture or video, and a PDF proposal. The tests share one temporary folder but use
 * different output names, and scene() writes the scene anew on each call, so they can run in any
 * order. Results are measured from outside, with QImage, ffprobe and pdfinfo; where a tool is
 * missing, the part that needs it is skipped.
 */
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "support/cli.h"
#include "support/ffprobe.h"

using namespace korvane;

class TestCliWall : public QObject {
  Q_OBJECT
  QTemporaryDir dir;
  QString path(const char* name) { return dir.filePath(QString::fromLatin1(name)); }

  // One scene: screen 1 shows colour bars on a 192 × 108 px wall, screen 2 has no pixels.
  QString scene() {
    const QString p = path("bars.kvscene");
    QFile f(p);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // Screen 2 leaves out pixelW and pixelH on purpose: contentNeedsAScreenWithPixels relies on
    // it.
    f.write(R"({"screens": [{"id": 1, "contentType": "bars", "pixelW": 192, "pixelH": 108, "rotation": 8},
                            {"id": 2, "contentType": "text"}]})");
    return p;
  }

 private slots:
  void pixelMapAtTheWallsPixels() {
    const CliRun ok = runCli({QStringLiteral("draw"), QStringLiteral("--preset"), QStringLiteral("5"), QStringLiteral("--set"),
                              QStringLiteral("cols=4"), QStringLiteral("--set"), QStringLiteral("rows=3"),
                              QStringLiteral("--pixel-map"), path("map.png")});
    QCOMPARE(ok.status, 0);
    // The map is one picture of the whole wall: 4 columns of 128 px by 3 rows of 64 px.
    QCOMPARE(QImage(path("map.png")).size(), QSize(512, 192));

    // 200 columns of 256 px: refused, and nothing written, not even the other outputs.
    const CliRun refused = runCli({QStringLiteral("draw"), QStringLiteral("--preset"), QStringLiteral("0"),
                                   QStringLiteral("--set"), QStringLiteral("cols=200"), QStringLiteral("--svg"),
                                   path("big.svg"), QStringLiteral("--pixel-map"), path("big.png")});
    // 200 × 256 is 51200 px, far above the 16384 that the message must name. The SVG has no such
    // limit of its own here, so its absence shows that the run is refused before its first file is
    // written.
    QCOMPARE(refused.status, 2);
    QVERIFY2(refused.errText().contains(QStringLiteral("16384")), qPrintable(refused.errText()));
    QVERIFY(!QFile::exists(path("big.png")));
    QVERIFY(!QFile::exists(path("big.svg")));
  }

  void contentOfAScreenAtItsPixels() {
    const CliRun png = runCli({QStringLiteral("render"), scene(), QStringLiteral("--screen"), QStringLiteral("1"),
                               QStringLiteral("--content-png"), path("content.png")});
    QCOMPARE(png.status, 0);
    const QImage image(path("content.png"));
    // The size is that of the wall's pixels. The screen's rotation of 8 in the scene must not tilt
    // or enlarge the content.
    QCOMPARE(image.size(), QSize(192, 108));
    QCOMPARE(image.pixel(0, 0), qRgb(255, 255, 255));

    // The skip comes only after the picture checks, so those still run on a machine without
    // ffmpeg.
    if (!haveFfmpegAndFfprobe()) QSKIP("ffmpeg and ffprobe are needed");
    const CliRun video = runCli({QStringLiteral("render"), scene(), QStringLiteral("--screen"), QStringLiteral("1"),
                                 QStringLiteral("--content-video"), path("content.mp4"), QStringLiteral("--seconds"),
                                 QStringLiteral("2")});
    QCOMPARE(video.status, 0);
    // 192 × 108 is even already and stays as it is; 2 s at 30 fps make 60 frames.
    QCOMPARE(probe(path("content.mp4")), QStringLiteral("h264,192,108,30/1,60"));
  }

  void contentNeedsAScreenWithPixels_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("says");
    // Leaving out --screen is a usage error, status 64. The other two rows are well-formed and
    // fail only against what the scene holds, hence status 2.
    QTest::newRow("no screen") << QStringList{QStringLiteral("--content-png"), QStringLiteral("x.png")} << 64
                               << QStringLiteral("--screen");
    QTest::newRow("no such screen") << QStringList{QStringLiteral("--screen"), QStringLiteral("3"),
                                                   QStringLiteral("--content-png"), QStringLiteral("x.png")}
                                    << 2 << QStringLiteral("没有第 3 个");
    QTest::newRow("no pixels") << QStringList{QStringLiteral("--screen"), QStringLiteral("2"),
                                              QStringLiteral("--content-png"), QStringLiteral("x.png")}
                               << 2 << QStringLiteral("没有像素分辨率");
  }
  void contentNeedsAScreenWithPixels() {
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, says);
    const CliRun r = runCli(QStringList{QStringLiteral("render"), scene()} + args);
    QCOMPARE(r.status, status);
    QVERIFY2(r.errText().contains(says), qPrintable(r.errText()));
    // The rows give a bare file name, so this looks in the test's own working directory; an x.png
    // already lying there would fail the test.
    QVERIFY(!QFile::exists(QStringLiteral("x.png")));
  }

  void proposalOfASceneWithoutWalls() {
    if (QStandardPaths::findExecutable(QStringLiteral("pdfinfo")).isEmpty()) QSKIP("pdfinfo is needed");
    const CliRun r = runCli({QStringLiteral("proposal"), scene(), QStringLiteral("--pdf"), path("p.pdf")});
    QCOMPARE(r.status, 0);
    QVERIFY(r.errText().contains(QStringLiteral("只含效果图")));
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {path("p.pdf")});
    QVERIFY(info.waitForFinished(60000));
    // The word boundary keeps a count such as 12 from passing as 1.
    QVERIFY(QString::fromUtf8(info.readAllStandardOutput()).contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\b"))));
  }
};

QTEST_MAIN(TestCliWall)
#include "test_cli_wall.moc"
