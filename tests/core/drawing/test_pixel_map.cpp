#include <QGuiApplication>
#include <QImage>
#include <QtTest>

#include "core/drawing/data_plan.h"
#include "core/drawing/model.h"
#include "core/drawing/pixel_map.h"
#include "core/drawing/wall_figures.h"

using namespace korvane;

namespace {

// P2.5 modules of 128 × 64 px, 4 × 3 of them: 512 × 192 px. Cards of 2 × 2
// modules, two cards per port: ports 1 and 2 with two cards each.
DrawModel smallWall() {
  DrawParams p;
  p.preset = QStringLiteral("5");
  p.cols = 4;
  p.rows = 3;
  p.htubes = 2;
  p.cardPixelsX = 256;
  p.cardPixelsY = 128;
  p.portPixels = 65536;
  return computeModel(p);
}

bool near(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) <= 2 && std::abs(qGreen(a) - qGreen(b)) <= 2 &&
         std::abs(qBlue(a) - qBlue(b)) <= 2;
}

// Pixels of `image` in `box` that are as light as the label text.
int labelPixels(const QImage& image, const QRect& box) {
  int n = 0;
  for (int y = box.top(); y <= box.bottom(); ++y)
    for (int x = box.left(); x <= box.right(); ++x)
      if (qGray(image.pixel(x, y)) > 180) ++n;
  return n;
}

}  // namespace

class TestPixelMap : public QObject {
  Q_OBJECT

 private slots:
  void mapsTheWallAtItsOwnPixels() {
    const DrawModel m = smallWall();
    const DataPlan plan = computeDataPlan(m);
    QCOMPARE(plan.cards.size(), size_t(4));
    QCOMPARE(plan.ports, 2);
    const QImage map = renderPixelMap(m);
    QCOMPARE(map.size(), QSize(512, 192));

    // Corner markers flush with every corner.
    for (const QPoint& corner : {QPoint(0, 0), QPoint(511, 0), QPoint(0, 191), QPoint(511, 191)})
      QCOMPARE(map.pixel(corner), kPixelMapCorner);
    // The centre cross runs the whole width and height.
    QCOMPARE(map.pixel(256, 188), kPixelMapCross);
    QCOMPARE(map.pixel(3, 96), kPixelMapCross);
    QCOMPARE(map.pixel(508, 96), kPixelMapCross);
    // A module border between columns 1 and 2, away from labels and cards' edges.
    QCOMPARE(map.pixel(128, 150), kPixelMapModuleLine);
    QCOMPARE(map.pixel(384, 40), kPixelMapModuleLine);

    // Card labels sit at each card's top left in the colour of its port:
    // the first card on port 1 (blue), the card at column 1, row 1 on port 2 (orange).
    QCOMPARE(map.pixel(6, 6), qRgb(0x1f, 0x6f, 0xd1));
    QCOMPARE(map.pixel(256 + 6, 128 + 6), qRgb(0xd1, 0x53, 0x1f));
    // Card tints follow the port too.
    QVERIFY(qBlue(map.pixel(100, 50)) > qRed(map.pixel(100, 50)));
    QVERIFY(qRed(map.pixel(300, 170)) > qBlue(map.pixel(300, 170)));

    // Module numbers at the modules' centres, nothing beside them.
    QVERIFY(labelPixels(map, QRect(64 - 12, 160 - 6, 24, 12)) > 10);   // "1,3"
    QVERIFY(labelPixels(map, QRect(448 - 12, 160 - 6, 24, 12)) > 10);  // "4,3"
    QCOMPARE(labelPixels(map, QRect(100, 140, 20, 12)), 0);
  }

  void resolutionTextIsOnAPlateAboveTheCentre() {
    const QImage map = renderPixelMap(smallWall());
    // Light text right above the cross, where the cards alone are dark.
    QVERIFY(labelPixels(map, QRect(200, 60, 112, 30)) > 40);
  }

  void refusesWallsBeyondAPracticalPng_data() {
    QTest::addColumn<qint64>("w");
    QTest::addColumn<qint64>("h");
    QTest::addColumn<bool>("refused");
    QTest::newRow("largest side") << qint64(16384) << qint64(4096) << false;
    QTest::newRow("side too long") << qint64(16385) << qint64(64) << true;
    QTest::newRow("too many pixels") << qint64(10000) << qint64(10000) << true;
  }
  void refusesWallsBeyondAPracticalPng() {
    QFETCH(qint64, w);
    QFETCH(qint64, h);
    QFETCH(bool, refused);
    QCOMPARE(!pixelMapRefusal(w, h).isEmpty(), refused);
  }

  void aHugeWallThrowsInsteadOfDrawing() {
    DrawParams p;
    p.preset = QStringLiteral("0");  // 256 × 128 px per module
    p.cols = 200;
    p.rows = 10;
    try {
      renderPixelMap(computeModel(p));
      QFAIL("a 51200 px wide map was drawn");
    } catch (const FormatError& e) {
      QVERIFY2(e.message().contains(QStringLiteral("51200 × 1280")), qPrintable(e.message()));
      QVERIFY(e.message().contains(QStringLiteral("16384")));
    }
  }

  void wallFiguresOfPresetAndCustomModules() {
    const WallFigures preset = wallFigures(smallWall());
    QCOMPARE(preset.pixelsX, qint64(512));
    QCOMPARE(preset.pixelsY, qint64(192));
    QCOMPARE(wallSummary(preset), QStringLiteral("P2.5 · 1.28 × 0.48 m · 512 × 192 px"));

    DrawParams p;
    p.preset = QStringLiteral("custom");
    p.mw = 500;
    p.mh = 250;
    p.customPixelCols = 50;
    p.customPixelRows = 25;
    p.verticalMount = true;
    p.cols = 2;
    p.rows = 2;
    const WallFigures custom = wallFigures(computeModel(p));
    // Vertical mounting swaps the module's pixels with its size.
    QCOMPARE(custom.modulePixelsX, 25);
    QCOMPARE(custom.pixelsY, qint64(100));
    QCOMPARE(custom.pitch, 10.0);
  }
};

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  TestPixelMap t;
  return QTest::qExec(&t, argc, argv);
}

#include "test_pixel_map.moc"
