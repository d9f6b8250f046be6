// Scene files rendered as the PNG export does, against pictures the current
// renderer made (data/golden, README there). A change of the drawing shows
// here even when every measured point elsewhere still holds.
#include <QDir>
#include <QImage>
#include <QtTest>

#include "core/effect/render.h"
#include "core/effect/scene_loader.h"
#include "core/effect/video_export.h"
#include "core/task_wait.h"
#include "support/image_compare.h"

using namespace korvane;

namespace {

constexpr int kLongSide = 480;
// Antialiasing may move an edge pixel by a step; anything drawn elsewhere,
// bigger or in another colour moves far more pixels than this.
constexpr int kTolerance = 3;
constexpr double kMinShareWithin = 0.995;
constexpr double kMaxMean = 1.0;

QString golden(const QString& name) { return QStringLiteral(KORVANE_GOLDEN_DATA "/") + name; }

// The scene file's picture at t = 0, as korvane-cli render --png makes it.
QImage renderFile(const QString& path, const std::function<void(Scene&)>& change = {}) {
  LoadedScene loaded = waitForTask(loadScene(path));
  if (!loaded.ok() || !loaded.missing.isEmpty()) return {};
  if (change) change(loaded.scene);
  waitForTask(ensureTextAreas(loaded.scene));
  const QByteArray png = waitForTask(exportScenePng(loaded.scene, loaded.resources, 0, kLongSide));
  return QImage::fromData(png, "PNG");
}

bool matches(const ImageDifference& d) {
  return d.sameSize && d.withinShare >= kMinShareWithin && d.mean <= kMaxMean;
}

}  // namespace

class TestGoldenScenes : public QObject {
  Q_OBJECT

 private slots:
  void matchesItsPicture_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("plane, colour bars, coloured background") << QStringLiteral("plane_bars");
    QTest::newRow("curve, picture") << QStringLiteral("curve_picture");
    QTest::newRow("distorted corners, flat Chinese text, annotation") << QStringLiteral("corner_pinned_text");
    QTest::newRow("cylinder, moved grid nodes") << QStringLiteral("cylinder_grid");
  }
  void matchesItsPicture() {
    QFETCH(QString, name);
    const QImage expected(golden(name + QStringLiteral(".png")));
    QVERIFY2(!expected.isNull(), qPrintable(golden(name + QStringLiteral(".png"))));
    const QImage actual = renderFile(golden(name + QStringLiteral(".kvscene")));
    QVERIFY2(!actual.isNull(), "the scene file did not load or render");
    QCOMPARE(actual.size(), expected.size());
    const ImageDifference d = compareImages(actual, expected, kTolerance);
    qInfo("%s: %s", qPrintable(name), qPrintable(d.describe()));
    QVERIFY2(matches(d), qPrintable(d.describe()));
  }

  // The tolerance still sees a small change: the screen two output pixels
  // lower, or a slightly darker background.
  void aSmallChangeIsSeen_data() {
    QTest::addColumn<int>("change");
    QTest::newRow("screen moved by 4 canvas pixels") << 0;
    QTest::newRow("background 6 steps darker") << 1;
  }
  void aSmallChangeIsSeen() {
    QFETCH(int, change);
    const QImage expected(golden(QStringLiteral("plane_bars.png")));
    const QImage actual = renderFile(golden(QStringLiteral("plane_bars.kvscene")), [change](Scene& scene) {
      if (change == 0) scene.screens[0].y += 4;
      else scene.backgroundColor = 0xFF186546;
    });
    QVERIFY(!actual.isNull());
    const ImageDifference d = compareImages(actual, expected, kTolerance);
    qInfo("%s", qPrintable(d.describe()));
    QVERIFY2(!matches(d), qPrintable(d.describe()));
  }
};

QTEST_MAIN(TestGoldenScenes)
#include "test_golden_scenes.moc"
