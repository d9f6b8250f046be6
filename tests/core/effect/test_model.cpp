/*
 * Checks the scene model's values and geometry against figures that can be worked out by hand.
 * Tests start from a default screen or scene, change a few fields and compare what the model
 * functions return. The geometry tests lean on one another: surfacePoint is pinned to fixed
 * coordinates first, then serves as the reference for the outline, the drag conversion and the hit
 * test. The remaining tests cover colour parsing, copying and the ordered store of grid offsets.
 * No test keeps state for the next one, so they can run singly.
 */
#include "core/effect/model.h"

#include <QTest>
#include <cmath>

using namespace korvane;

namespace {
// Compares per axis, not by distance: each coordinate may be off by up to tol, the limit itself
// included.
bool near(QPointF a, QPointF b, double tol) {
  return std::abs(a.x() - b.x()) <= tol && std::abs(a.y() - b.y()) <= tol;
}
}  // namespace

// Qt Test calls the private slots itself. A slot ending in _data fills a table, and the slot with
// the same name without that ending then runs once per row.
class TestModel : public QObject {
  Q_OBJECT
 private slots:
  void defaults();
  void surfacePointFigures_data();
  void surfacePointFigures();
  void cylinderKeepsSideEdges();
  void boundaryOrder();
  void localDeltaInvertsRotation_data();
  void localDeltaInvertsRotation();
  void containsEvenOdd();
  void colorFromHexCases_data();
  void colorFromHexCases();
  void copiesAreDeep();
  void gridOffsetsKeepOrder();
};

void TestModel::defaults() {
  const ScreenConfig s = ScreenConfig::create(3);
  QCOMPARE(s.id, 3);
  QCOMPARE(s.name, QStringLiteral("屏体 3"));
  // New screens are staggered so that they do not cover each other: with create(1) at (410, 340),
  // number 3 lies two steps of (50, 35) further on, at (510, 410).
  QCOMPARE(s.x, 510.0);
  QCOMPARE(s.y, 410.0);
  // Everything but id, name and position is the same for any n.
  ScreenConfig moved = s;
  moved.id = 1;
  moved.name = QStringLiteral("屏体 1");
  moved.x = 410;
  moved.y = 340;
  QVERIFY(moved == ScreenConfig::create(1));
  // A default-constructed screen has to equal number 1, because a new Scene starts with one such
  // screen and the geometry tests below count on its position.
  QVERIFY(ScreenConfig() == ScreenConfig::create(1));
  QCOMPARE(ScreenConfig::create(12).name, QStringLiteral("屏体 12"));

  const Scene scene;
  QCOMPARE(scene.canvasW, 1920.0);
  QCOMPARE(scene.canvasH, 1080.0);
  QVERIFY(!scene.backgroundId);
  QCOMPARE(scene.backgroundColor, Color(0xFF253248));
  QCOMPARE(scene.backgroundFit, QStringLiteral("cover"));
  QCOMPARE(scene.screens.size(), 1);
  QCOMPARE(scene.screens[0].id, 1);
  QCOMPARE(scene.screens[0].x, 410.0);
  QVERIFY(scene.annotations.isEmpty());
  QCOMPARE(s.textColor, Color(0xFFFF3B3B));
  QCOMPARE(s.text, QStringLiteral("欢迎光临"));
  QCOMPARE(s.cols, 4);
  QCOMPARE(s.rows, 2);
  QVERIFY(s.textWarp);
  QVERIFY(!s.mediaId);
}

// The expected points follow from the default box: 1050 wide and 340 high with its top left at
// (410, 340), so the right edge is 1460, the bottom 680 and the centre (935, 510).
void TestModel::surfacePointFigures_data() {
  QTest::addColumn<QString>("shape");
  QTest::addColumn<double>("rotation");
  QTest::addColumn<QPointF>("corner0");
  QTest::addColumn<QPointF>("node21");  // offset of grid node (2, 1); (0, 0) means no entry
  QTest::addColumn<double>("u");
  QTest::addColumn<double>("v");
  QTest::addColumn<QPointF>("expected");
  QTest::addColumn<double>("tolerance");

  const QPointF none(0, 0);
  QTest::newRow("plane top-left") << "plane" << 0.0 << none << none << 0.0 << 0.0 << QPointF(410, 340) << 1e-9;
  QTest::newRow("plane bottom-right") << "plane" << 0.0 << none << none << 1.0 << 1.0 << QPointF(1460, 680) << 1e-9;
  QTest::newRow("plane centre") << "plane" << 0.0 << none << none << 0.5 << 0.5 << QPointF(935, 510) << 1e-9;
  // The bend lowers the top middle by 47.6, which is 0.14 of the height 340, while the corners
  // stay where they are. The fold rows work the other way round: the corner drops by 61.2, or 0.18
  // of the height, and the middle stays.
  QTest::newRow("curve top middle") << "curve" << 0.0 << none << none << 0.5 << 0.0 << QPointF(935, 387.6) << 1e-9;
  QTest::newRow("curve corner stays") << "curve" << 0.0 << none << none << 0.0 << 0.0 << QPointF(410, 340) << 1e-9;
  QTest::newRow("curve far corner stays") << "curve" << 0.0 << none << none << 1.0 << 1.0 << QPointF(1460, 680) << 1e-9;
  QTest::newRow("fold corner") << "fold" << 0.0 << none << none << 0.0 << 0.0 << QPointF(410, 401.2) << 1e-9;
  QTest::newRow("fold top middle") << "fold" << 0.0 << none << none << 0.5 << 0.0 << QPointF(935, 340) << 1e-9;
  QTest::newRow("cylinder corner") << "cylinder" << 0.0 << none << none << 0.0 << 0.0 << QPointF(410, 360.68) << 0.01;
  QTest::newRow("cylinder quarter") << "cylinder" << 0.0 << none << none << 0.25 << 0.0 << QPointF(649.94, 345.38) << 0.01;
  QTest::newRow("cylinder centre") << "cylinder" << 0.0 << none << none << 0.5 << 0.5 << QPointF(935, 510) << 1e-9;
  QTest::newRow("free is plain") << "free" << 0.0 << none << none << 1.0 << 1.0 << QPointF(1460, 680) << 1e-9;
  // An unrecognised shape name falls back to the flat surface instead of failing.
  QTest::newRow("unknown is plain") << "wave" << 0.0 << none << none << 0.5 << 0.0 << QPointF(935, 340) << 1e-9;
  // Rotation is about the centre. The top left lies at (-525, -170) from it; a quarter turn makes
  // that (170, -525), which gives (1105, -15).
  QTest::newRow("rotated top-left") << "plane" << 90.0 << none << none << 0.0 << 0.0 << QPointF(1105, -15) << 1e-9;
  QTest::newRow("rotated top-right") << "plane" << 90.0 << none << none << 1.0 << 0.0 << QPointF(1105, 1035) << 1e-9;
  // Corner offsets are fractions of the screen's size: 0.1 of 1050 is 105, so 410 becomes 515. The
  // centre feels a quarter of it, 26.25, as the next row shows.
  QTest::newRow("corner moves its point") << "plane" << 0.0 << QPointF(0.1, 0) << none << 0.0 << 0.0 << QPointF(515, 340) << 1e-9;
  QTest::newRow("corner moves centre") << "plane" << 0.0 << QPointF(0.1, 0) << none << 0.5 << 0.5 << QPointF(961.25, 510) << 1e-9;
  // On the default grid of 4 by 2 cells node (2, 1) is the centre, and 0.1 of the height 340 moves
  // it by 34. The two rows after this one check that the influence has faded to nothing at the
  // neighbouring nodes.
  QTest::newRow("grid node moves centre") << "plane" << 0.0 << none << QPointF(0, 0.1) << 0.5 << 0.5 << QPointF(935, 544) << 1e-9;
  QTest::newRow("grid node, left neighbour") << "plane" << 0.0 << none << QPointF(0, 0.1) << 0.25 << 0.5 << QPointF(672.5, 510) << 1e-9;
  QTest::newRow("grid node, top neighbour") << "plane" << 0.0 << none << QPointF(0, 0.1) << 0.5 << 0.0 << QPointF(935, 340) << 1e-9;
}

void TestModel::surfacePointFigures() {
  QFETCH(QString, shape);
  QFETCH(double, rotation);
  QFETCH(QPointF, corner0);
  QFETCH(QPointF, node21);
  QFETCH(double, u);
  QFETCH(double, v);
  QFETCH(QPointF, expected);
  QFETCH(double, tolerance);

  ScreenConfig s = ScreenConfig::create(1);
  s.shape = shape;
  s.rotation = rotation;
  s.corners[0] = corner0;
  // A null offset stands for no entry, so those rows run with an empty grid store and not with a
  // stored zero.
  if (!node21.isNull()) s.gridOffsets.set(QStringLiteral("2,1"), node21);
  const QPointF p = surfacePoint(s, u, v);
  QVERIFY2(near(p, expected, tolerance),
           qPrintable(QStringLiteral("got (%1, %2)").arg(p.x(), 0, 'f', 6).arg(p.y(), 0, 'f', 6)));
}

void TestModel::cylinderKeepsSideEdges() {
  ScreenConfig s = ScreenConfig::create(1);
  s.shape = QStringLiteral("cylinder");
  // The side edges keep their x at no bend, a middle value and full bend, so changing the bend
  // never makes the screen wider or narrower.
  for (double bend : {0.0, 0.4, 1.0}) {
    s.bend = bend;
    for (double v : {0.0, 0.3, 1.0}) {
      QVERIFY(std::abs(surfacePoint(s, 0, v).x() - 410) < 1e-9);
      QVERIFY(std::abs(surfacePoint(s, 1, v).x() - 1460) < 1e-9);
    }
  }
  // The sides are shorter than the middle column.
  s.bend = 0.4;
  const double side = surfacePoint(s, 0, 1).y() - surfacePoint(s, 0, 0).y();
  const double middle = surfacePoint(s, 0.5, 1).y() - surfacePoint(s, 0.5, 0).y();
  QVERIFY(side < middle);
  // The middle column keeps the full height of 340; the curvature shortens only what lies towards
  // the sides.
  QCOMPARE(middle, 340.0);
}

// Fixes the layout callers may index into: 24 steps along the top, 12 down the right side, 24 back
// along the bottom and 12 up the left, 72 points in all. The corners therefore sit at 0, 24, 36
// and 60.
void TestModel::boundaryOrder() {
  for (const char* shape : {"plane", "curve", "cylinder"}) {
    ScreenConfig s = ScreenConfig::create(2);
    s.shape = QString::fromLatin1(shape);
    s.rotation = 17;
    s.corners[2] = QPointF(0.05, -0.1);
    s.gridOffsets.set(QStringLiteral("1,1"), QPointF(0.02, 0.03));
    const QPolygonF b = boundary(s);
    QCOMPARE(b.size(), 72);
    QCOMPARE(b[0], surfacePoint(s, 0, 0));
    QCOMPARE(b[24], surfacePoint(s, 1, 0));
    QCOMPARE(b[36], surfacePoint(s, 1, 1));
    QCOMPARE(b[60], surfacePoint(s, 0, 1));
    // The last point stops one step short of the start, at v = 1/12 on the left edge.
    QCOMPARE(b[71], surfacePoint(s, 0, 1.0 / 12));
    QVERIFY(b.first() != b.last());  // closed implicitly, not by repetition
  }
}

void TestModel::localDeltaInvertsRotation_data() {
  QTest::addColumn<double>("rotation");
  QTest::newRow("0") << 0.0;
  QTest::newRow("90") << 90.0;
  QTest::newRow("37") << 37.0;
  QTest::newRow("-150") << -150.0;
}

// At 90 degrees, for example, the displacement (13, -7) is (-7, -13) along the screen's own axes,
// so the offset has to be (-7/1050, -13/340).
void TestModel::localDeltaInvertsRotation() {
  // Adding localDelta to the top-left corner moves that corner by exactly the
  // canvas displacement, whatever the rotation: the way the editor drags.
  QFETCH(double, rotation);
  ScreenConfig s = ScreenConfig::create(1);
  s.rotation = rotation;
  const QPointF before = surfacePoint(s, 0, 0);
  const QPointF d = localDelta(s, 13, -7);
  s.corners[0] += d;
  const QPointF after = surfacePoint(s, 0, 0);
  QVERIFY(near(after - before, QPointF(13, -7), 1e-9));

  // Without rotation only the scaling is left: each component divided by the screen's width or
  // height.
  if (rotation == 0) QVERIFY(near(d, QPointF(13.0 / 1050, -7.0 / 340), 1e-15));
}

void TestModel::containsEvenOdd() {
  const QPolygonF square{QPointF(0, 0), QPointF(10, 0), QPointF(10, 10), QPointF(0, 10)};
  QVERIFY(contains(square, QPointF(5, 5)));
  QVERIFY(!contains(square, QPointF(15, 5)));
  QVERIFY(!contains(square, QPointF(-1, 5)));
  QVERIFY(!contains(square, QPointF(5, 10.5)));
  QVERIFY(!contains(QPolygonF(), QPointF(0, 0)));

  // A U shape: the notch is outside.
  const QPolygonF u{QPointF(0, 0), QPointF(3, 0), QPointF(3, 8), QPointF(7, 8),
                    QPointF(7, 0), QPointF(10, 0), QPointF(10, 10), QPointF(0, 10)};
  // A ray to the right from (1, 5) crosses the sides at x = 3, 7 and 10, an odd number, so the
  // point is inside. From (5, 5) it crosses two and the point is outside.
  QVERIFY(contains(u, QPointF(1, 5)));
  QVERIFY(!contains(u, QPointF(5, 5)));
  QVERIFY(contains(u, QPointF(5, 9)));

  ScreenConfig s = ScreenConfig::create(1);
  s.shape = QStringLiteral("curve");
  s.rotation = 30;
  const QPolygonF outline = boundary(s);
  QVERIFY(contains(outline, surfacePoint(s, 0.5, 0.5)));
  QVERIFY(contains(outline, surfacePoint(s, 0.9, 0.05)));
  QVERIFY(!contains(outline, QPointF(0, 0)));
}

// Six digits get full alpha, eight carry their alpha in the first two, and the hash is optional.
// Unreadable text gives 0, which is fully transparent black.
void TestModel::colorFromHexCases_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<quint32>("expected");
  QTest::newRow("hash white") << "#ffffff" << 0xFFFFFFFFu;
  QTest::newRow("bare white") << "ffffff" << 0xFFFFFFFFu;
  QTest::newRow("canvas") << "#253248" << 0xFF253248u;
  QTest::newRow("with alpha") << "#80112233" << 0x80112233u;
  QTest::newRow("upper case") << "#FF3B3B" << 0xFFFF3B3Bu;
  QTest::newRow("not hex") << "#zzzzzz" << 0u;
}

void TestModel::colorFromHexCases() {
  QFETCH(QString, text);
  QFETCH(quint32, expected);
  QCOMPARE(colorFromHex(text), Color(expected));
}

void TestModel::copiesAreDeep() {
  Scene scene;
  scene.screens.append(ScreenConfig::create(2));
  scene.screens[0].gridOffsets.set(QStringLiteral("1,0"), QPointF(0.1, 0.2));
  scene.annotations.append(SceneAnnotation{QPointF(1, 2), QPointF(3, 4), QStringLiteral("尺寸标注"),
                                           0xFF00FF00, 18});
  const Scene original = scene;

  Scene copy = scene.copy();
  QVERIFY(copy == scene);
  copy.screens[0].corners[1] = QPointF(0.3, 0.3);
  copy.screens[0].gridOffsets.set(QStringLiteral("1,0"), QPointF(-1, -1));
  copy.screens[1].gridOffsets.set(QStringLiteral("0,0"), QPointF(0.5, 0));
  copy.annotations[0].end = QPointF(9, 9);
  copy.screens.removeLast();

  QVERIFY(scene == original);
  // The literal values are checked as well as the equality, because original was itself copied
  // from scene and might share storage with it; a write through the copy could then change both
  // alike.
  QCOMPARE(scene.screens[0].corners[1], QPointF(0, 0));
  QCOMPARE(scene.screens[0].gridOffsets.value(QStringLiteral("1,0")), QPointF(0.1, 0.2));
  QVERIFY(scene.screens[1].gridOffsets.isEmpty());
  QCOMPARE(scene.annotations[0].end, QPointF(3, 4));
}

// Entries keep the order in which their keys were first set. Setting an existing key changes its
// offset but not its place, so the size stays 3 after four calls.
void TestModel::gridOffsetsKeepOrder() {
  GridOffsets g;
  g.set(GridOffsets::nodeKey(2, 1), QPointF(1, 1));
  g.set(GridOffsets::nodeKey(0, 0), QPointF(2, 2));
  g.set(GridOffsets::nodeKey(4, 2), QPointF(3, 3));
  g.set(QStringLiteral("2,1"), QPointF(9, 9));  // replaced in place
  QCOMPARE(g.size(), 3);
  QCOMPARE(g.entries()[0].key, QStringLiteral("2,1"));
  QCOMPARE(g.entries()[0].offset, QPointF(9, 9));
  QVERIFY(g.remove(QStringLiteral("0,0")));
  QVERIFY(!g.remove(QStringLiteral("0,0")));
  // The index follows the shifted entries.
  QCOMPARE(g.value(QStringLiteral("4,2")), QPointF(3, 3));
  // value() gives a zero offset for an absent key, the same as for a stored zero; find() is the
  // way to tell the two apart.
  QCOMPARE(g.value(QStringLiteral("0,0")), QPointF(0, 0));
  QVERIFY(!g.find(QStringLiteral("0,0")));
}

// The model needs no window system, so a core application without a GUI is enough here.
QTEST_GUILESS_MAIN(TestModel)
#include "test_model.moc"
