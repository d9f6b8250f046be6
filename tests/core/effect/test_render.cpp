/*
 * Draws small scenes through the renderer and the editor overlay and judges the pictures by
 * probing pixels, counting pixels near a colour, or comparing two renders. Many cases start from
 * plainScene, change a few settings of its first screen, pass it to render and check points with
 * QCOMPARE_RGB. Qt Test runs a slot once per row of the slot named like it plus _data. Probe
 * coordinates rest on the default screen box, x 410 to 1460 and y 340 to 680 on a 1920 x 1080
 * canvas, so changing those defaults breaks many tests together. Some cases run korvane-cli and
 * read its PNG.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <QDeadlineTimer>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <new>

#include "core/effect/model.h"
#include "core/effect/render.h"
#include "core/effect/render_internal.h"
#include "core/effect/resources.h"
#include "core/effect/scene_file.h"
#include "core/effect/text_layout.h"
#include "core/task_wait.h"
#include "support/cli.h"
#include "support/image_compare.h"

using namespace korvane;

namespace {

// Colour the canvas of a default Scene is expected to have. Probes outside a screen compare
// against it, mostly with tolerance 0, so it has to change together with that default.
constexpr QRgb kSceneBg = 0xFF253248;

// A single plain screen without shadow or frame, so probes see only content.
Scene plainScene(const QString& contentType = QStringLiteral("text")) {
  Scene scene;
  ScreenConfig& s = scene.screens[0];
  s.shadow = false;
  s.border = 0;
  s.contentType = contentType;
  // With no text, a "text" screen shows nothing but its backgroundColor, so a probe inside the box
  // must read exactly 0xFF20C040. Tests that need glyphs set the text themselves.
  s.text = QString();
  s.backgroundColor = 0xFF20C040;
  return scene;
}

QImage render(const Scene& scene, const MediaMap& resources = {}, QSize size = {1920, 1080},
              double time = 0) {
  // Each call gets a context of its own, so nothing kept in a context by one render can reach the
  // next; tests of reuse hold a RenderContext themselves. copy() gives the result its own pixels,
  // which stay valid once this local context is destroyed.
  RenderContext context;
  return renderSceneImage(context, scene, resources, time, size).copy();
}

// Mixes each channel linearly and rounds to the nearest integer; alpha 0 gives `under`, alpha 1
// gives `over`. For example red 0x20 (32) under white at 0.55 is 32 * 0.45 + 255 * 0.55 = 154.65,
// so 155. qRgb makes the result opaque whatever alpha the inputs carry.
QRgb blend(QRgb under, QRgb over, double alpha) {
  auto mix = [alpha](int u, int o) { return static_cast<int>(std::lround(u * (1 - alpha) + o * alpha)); };
  return qRgb(mix(qRed(under), qRed(over)), mix(qGreen(under), qGreen(over)),
              mix(qBlue(under), qBlue(over)));
}

// A macro rather than a function, so that a failure is reported at the line of the probe and the
// `return` inside QVERIFY2 leaves the test itself. It therefore fits only functions returning
// void. `actual` is expanded more than once, so pass expressions without side effects. The message
// prints the colours without their alpha byte.
#define QCOMPARE_RGB(actual, expected, tolerance)                                          \
  QVERIFY2(channelDiff((actual), (expected)) <= (tolerance),                               \
           qPrintable(QStringLiteral("got #%1, expected #%2")                               \
                          .arg((actual) & 0xFFFFFF, 6, 16, QLatin1Char('0'))               \
                          .arg((expected) & 0xFFFFFF, 6, 16, QLatin1Char('0'))))

// Format_RGB32 stores no transparency, so the picture is opaque whatever alpha `color` has.
QImage solidImage(QSize size, QRgb color) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(color);
  return image;
}

using SceneEdit = std::function<void(Scene&)>;

// Waits, within a bound, until `flag` is set; false when it never was.
bool waitFor(const std::atomic<bool>& flag, int boundMs = 10000) {
  // The deadline keeps a test from hanging when the other thread never shows up. The flag is read
  // before the deadline is checked, so a flag already set returns true even with a bound of 0.
  const QDeadlineTimer deadline(boundMs);
  while (!flag.load()) {
    if (deadline.hasExpired()) return false;
    QThread::yieldCurrentThread();
  }
  return true;
}

}  // namespace

// Lets QTest::addColumn and QFETCH carry an edit function in a data table. It specialises a Qt
// template, so it has to stand outside the unnamed namespace and ahead of the first use of
// SceneEdit as a column.
Q_DECLARE_METATYPE(SceneEdit)

class TestRender : public QObject {
  Q_OBJECT

 private slots:
  void colourBarsAtKnownPoints_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("full size") << QSize(1920, 1080);
    QTest::newRow("half-size preview") << QSize(960, 540);
  }
  void colourBarsAtKnownPoints() {
    QFETCH(QSize, size);
    const Scene scene = plainScene(QStringLiteral("bars"));
    const QImage image = render(scene, {}, size);
    // Probes are written in canvas pixels and scaled by k: the centre of bar 0 is x 410 + 0.5 *
    // 150 = 485, which is pixel 485 at full size and int(242.5) = 242 in the half-size preview.
    const double k = size.width() / 1920.0;
    const QRgb bars[] = {0xFFFFFFFF, 0xFFFFE636, 0xFF36E5ED, 0xFF4CDE72,
                         0xFFEF4BCA, 0xFFED4856, 0xFF3D61E9};
    for (int i = 0; i < 7; ++i) {
      const double x = 410 + (i + 0.5) * 1050 / 7.0;
      QCOMPARE_RGB(image.pixel(int(x * k), int(510 * k)), bars[i], 0);
      // A second row only 5 canvas pixels below the top edge at y 340: the bars must fill the full
      // height of the box, not just its middle.
      QCOMPARE_RGB(image.pixel(int(x * k), int(345 * k)), bars[i], 0);
    }
    // Outside the box: the canvas colour.
    QCOMPARE_RGB(image.pixel(int(400 * k), int(510 * k)), kSceneBg, 0);
  }

  // The content picture is capped at 1920 and at least 64 wide, and always
  // covers the whole box: the seven bars span the screen at any width.
  void barsSpanScreensOfAnyWidth_data() {
    QTest::addColumn<double>("sw");
    QTest::addColumn<QString>("shape");
    QTest::newRow("3000 wide, flat") << 3000.0 << "plane";
    QTest::newRow("3000 wide, curve with bend 0") << 3000.0 << "curve";
    QTest::newRow("70 wide, squeezed") << 70.0 << "plane";
  }
  void barsSpanScreensOfAnyWidth() {
    QFETCH(double, sw);
    QFETCH(QString, shape);
    Scene scene = plainScene(QStringLiteral("bars"));
    // The canvas and the output are both 3200 wide, so canvas and image pixels coincide and a
    // screen of 3000 starting at x 100 still ends inside the picture, at 3100.
    scene.canvasW = 3200;
    ScreenConfig& s = scene.screens[0];
    s.x = 100;
    s.sw = sw;
    s.shape = shape;
    s.bend = 0;
    const QImage image = render(scene, {}, QSize(3200, 1080));
    const QRgb bars[] = {0xFFFFFFFF, 0xFFFFE636, 0xFF36E5ED, 0xFF4CDE72,
                         0xFFEF4BCA, 0xFFED4856, 0xFF3D61E9};
    for (int i = 0; i < 7; ++i) {
      // Middle of bar i. For the 70 wide screen each bar covers 10 px, giving probes at 105, 115
      // and so on up to 165; for 3000 it covers about 428.6 px and the first probe falls at 314.
      const double x = 100 + (i + 0.5) * sw / 7;
      // The wide tolerance leaves room for colours mixed when the content picture is scaled to the
      // box; the seven bars still differ from their neighbours by far more than 40 in some
      // channel.
      QCOMPARE_RGB(image.pixel(int(x), 510), bars[i], 40);
    }
    // Two pixels right of the box the canvas must show again, so content stretched past its screen
    // is caught as well as content that falls short.
    QCOMPARE_RGB(image.pixel(int(100 + sw + 2), 510), kSceneBg, 0);
  }

  // A square picture shown "contain" stays square on screens beyond the
  // content picture's 1920 × 1080 limit, flat or warped.
  void contentKeepsItsProportions_data() {
    QTest::addColumn<double>("sw");
    QTest::addColumn<double>("sh");
    QTest::addColumn<QString>("shape");
    QTest::newRow("3200 wide, flat") << 3200.0 << 340.0 << "plane";
    QTest::newRow("3200 wide, curve with bend 0") << 3200.0 << 340.0 << "curve";
    QTest::newRow("2000 tall, flat") << 300.0 << 2000.0 << "plane";
    QTest::newRow("3600 x 1800, flat") << 3600.0 << 1800.0 << "plane";
  }
  void contentKeepsItsProportions() {
    QFETCH(double, sw);
    QFETCH(double, sh);
    QFETCH(QString, shape);
    Scene scene = plainScene(QStringLiteral("image"));
    scene.canvasW = 3840;
    scene.canvasH = 2160;
    ScreenConfig& s = scene.screens[0];
    s.x = 100;
    s.y = 100;
    s.sw = sw;
    s.sh = sh;
    s.shape = shape;
    s.bend = 0;
    s.fit = QStringLiteral("contain");
    s.backgroundColor = 0xFF000000;
    s.mediaId = 1;
    MediaResource picture(1, QStringLiteral("image"), QStringLiteral("square.png"), QString());
    picture.image = solidImage(QSize(100, 100), 0xFFFF0000);
    // Output size equals canvas size, so lengths counted in the image are canvas lengths and can
    // be compared with sw and sh directly.
    const QImage image = render(scene, {{1, picture}}, QSize(3840, 2160));
    const int cx = static_cast<int>(s.x + sw / 2), cy = static_cast<int>(s.y + sh / 2);
    int across = 0, down = 0;
    // Counts red pixels along one row and one column through the middle of the screen. The black
    // screen background has red 0 and the canvas colour has red 0x25, both under 128, so the
    // counts measure the picture alone.
    for (int x = 0; x < image.width(); ++x) across += qRed(image.pixel(x, cy)) > 128;
    for (int y = 0; y < image.height(); ++y) down += qRed(image.pixel(cx, y)) > 128;
    // "contain" fits the square to the shorter side of the screen: a 3200 x 340 box must show it
    // 340 x 340, a 300 x 2000 box 300 x 300. Two pixels of slack allow for the smoothed edges.
    const double side = std::min(sw, sh);
    QVERIFY2(std::abs(across - side) <= 2 && std::abs(down - side) <= 2,
             qPrintable(QStringLiteral("%1 x %2, expected %3 square").arg(across).arg(down).arg(side)));
  }

  // Content is rasterised at the size it covers: in a 2× export an edge
  // between two bars is as sharp as at 1×, not a scaled-up blur.
  void exportsLargerThanTheCanvasStaySharp_data() {
    QTest::addColumn<QString>("shape");
    QTest::addColumn<int>("factor");
    QTest::newRow("flat, 2x") << "plane" << 2;
    QTest::newRow("warped, 2x") << "curve" << 2;
    QTest::newRow("flat, 1x") << "plane" << 1;
  }
  void exportsLargerThanTheCanvasStaySharp() {
    QFETCH(QString, shape);
    QFETCH(int, factor);
    Scene scene = plainScene(QStringLiteral("bars"));
    scene.screens[0].shape = shape;
    scene.screens[0].bend = 0;
    const QImage image = render(scene, {}, QSize(1920 * factor, 1080 * factor));
    // The first two bars meet at x = 410 + 150 on the canvas.
    const int edge = (410 + 150) * factor;
    const int y = 510 * factor;
    int blurred = 0;
    for (int x = edge - 20; x < edge + 20; ++x) {
      const QRgb p = image.pixel(x, y);
      // A pixel counts as blurred when it is near neither of the two bar colours. Over the 40
      // pixels around the edge there may be none; content drawn at canvas size and enlarged to 2x
      // would leave mixed ones here.
      blurred += channelDiff(p, 0xFFFFFFFF) > 8 && channelDiff(p, 0xFFFFE636) > 8;
    }
    QCOMPARE(blurred, 0);
    // The change must also fall at the right place: at 2x the edge is 560 * 2 = 1120, so pixel
    // 1119 is still white and pixel 1120 already yellow.
    QCOMPARE_RGB(image.pixel(edge - 1, y), 0xFFFFFFFF, 8);
    QCOMPARE_RGB(image.pixel(edge, y), 0xFFFFE636, 8);
  }

  void curvedScreenFollowsItsOutline_data() {
    QTest::addColumn<QString>("shape");
    QTest::newRow("curve, default 4 x 2 grid") << QStringLiteral("curve");
    QTest::newRow("fold") << QStringLiteral("fold");
  }
  void curvedScreenFollowsItsOutline() {
    QFETCH(QString, shape);
    Scene scene = plainScene();
    ScreenConfig& s = scene.screens[0];
    s.shape = shape;
    const QImage image = render(scene);
    const QPolygonF outline = boundary(s);
    // Every probe on a coarse lattice agrees with the outline, away from its edge.
    int inside = 0;
    for (int y = 300; y < 900; y += 7) {
      for (int x = 380; x < 1500; x += 7) {
        // A pixel is judged by its centre, hence the half pixel added before it is compared with
        // the outline.
        const QPointF c(x + 0.5, y + 0.5);
        bool nearEdge = false;
        for (const QPointF& d : {QPointF(-1.5, 0), QPointF(1.5, 0), QPointF(0, -1.5), QPointF(0, 1.5)})
          nearEdge |= contains(outline, c + d) != contains(outline, c);
        // Smoothed edge pixels mix two colours and would fail the exact comparison below, so a
        // point is left out when moving it 1.5 px in one of four directions changes whether it is
        // inside.
        if (nearEdge) continue;
        const bool in = contains(outline, c);
        inside += in;
        QCOMPARE_RGB(image.pixel(x, y), in ? 0xFF20C040 : kSceneBg, 0);
      }
    }
    // Guards against passing on nothing: with an empty outline every probe would simply expect the
    // canvas colour. An unwarped box of 1050 x 340 holds roughly 7000 points of this 7 px lattice,
    // so 1000 is a low bar.
    QVERIFY(inside > 1000);
    if (shape == QLatin1String("curve")) {
      // The middle of the top edge sags to y 387.6; the corners stay.
      QCOMPARE_RGB(image.pixel(935, 380), kSceneBg, 0);
      QCOMPARE_RGB(image.pixel(935, 395), 0xFF20C040, 0);
      QCOMPARE_RGB(image.pixel(412, 342), 0xFF20C040, 0);
    }
  }

  // Shared triangle edges must split exactly: a one-colour screen shows no
  // lighter or darker line anywhere inside its outline.
  void warpedScreenHasNoSeams_data() {
    QTest::addColumn<QString>("shape");
    QTest::addColumn<int>("cols");
    QTest::addColumn<int>("rows");
    QTest::addColumn<double>("rotation");
    QTest::addColumn<bool>("offsets");
    QTest::addColumn<QSize>("size");
    QTest::newRow("curve 4x2") << "curve" << 4 << 2 << 0.0 << false << QSize(1920, 1080);
    QTest::newRow("curve 10x5 rotated") << "curve" << 10 << 5 << 17.0 << false << QSize(1920, 1080);
    QTest::newRow("cylinder half size") << "cylinder" << 4 << 2 << 0.0 << false << QSize(960, 540);
    QTest::newRow("free with corners and grid") << "free" << 4 << 2 << -8.0 << true << QSize(1920, 1080);
    QTest::newRow("fold odd size") << "fold" << 3 << 3 << 33.0 << false << QSize(1279, 719);
  }
  void warpedScreenHasNoSeams() {
    QFETCH(QString, shape);
    QFETCH(int, cols);
    QFETCH(int, rows);
    QFETCH(double, rotation);
    QFETCH(bool, offsets);
    QFETCH(QSize, size);
    Scene scene = plainScene();
    ScreenConfig& s = scene.screens[0];
    s.shape = shape;
    s.cols = cols;
    s.rows = rows;
    s.rotation = rotation;
    s.backgroundColor = 0xFFC83C1E;
    // Moves two corners and one grid node, so that neighbouring triangles differ in size and
    // slope. boundary(s) is taken after these edits, so the outline checked below includes them.
    if (offsets) {
      s.corners[0] = QPointF(0.08, 0.1);
      s.corners[2] = QPointF(-0.05, 0.2);
      s.gridOffsets.set(GridOffsets::nodeKey(2, 1), QPointF(0.03, -0.15));
    }
    const QImage image = render(scene, {}, size);
    // Separate factors for the two axes, because 1279 x 719 is not exactly 16:9: kx is about
    // 0.6661 and ky about 0.6657. A single factor would shift the scaled outline against the
    // picture.
    const double kx = size.width() / 1920.0, ky = size.height() / 1080.0;
    QPolygonF outline = boundary(s);
    for (QPointF& p : outline) p = QPointF(p.x() * kx, p.y() * ky);
    // A rotated screen can reach past the picture; cutting the box to the image keeps pixel() from
    // being asked for coordinates outside it.
    const QRect box = outline.boundingRect().toAlignedRect().intersected(image.rect());
    int checked = 0;
    for (int y = box.top(); y <= box.bottom(); ++y) {
      for (int x = box.left(); x <= box.right(); ++x) {
        const QPointF c(x + 0.5, y + 0.5);
        // Only pixels whose centre and four diagonal neighbours at 1.5 px are all inside count,
        // which leaves out the smoothed rim. What remains must be pure background colour.
        bool deep = true;
        for (const QPointF& d : {QPointF(-1.5, -1.5), QPointF(1.5, -1.5), QPointF(-1.5, 1.5),
                                 QPointF(1.5, 1.5), QPointF(0, 0)})
          deep &= contains(outline, c + d);
        if (!deep) continue;
        ++checked;
        // Exact comparison on purpose: a seam between triangles may be off by only a few levels,
        // which a tolerance would hide. It fails at the first such pixel and names its position.
        if (image.pixel(x, y) != 0xFFC83C1E) {
          QFAIL(qPrintable(QStringLiteral("seam at %1,%2: #%3").arg(x).arg(y).arg(
              image.pixel(x, y) & 0xFFFFFF, 6, 16, QLatin1Char('0'))));
        }
      }
    }
    // The least number of pixels shrinks with the output area: 10000 at full size, 2500 at 960 x
    // 540. Without it an outline lying outside the picture would pass unchecked.
    QVERIFY(checked > 10000 * kx * ky);
  }

  // A curve of bend 0 goes through the mesh but is geometrically the plain
  // box, so it must look like the flat drawing of the same picture.
  void meshMatchesFlatDrawing() {
    QImage picture(640, 360, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
      for (int x = 0; x < picture.width(); ++x)
        picture.setPixel(x, y, qRgb((x * 255) / 639, (y * 255) / 359, ((x / 40 + y / 40) % 2) * 255));
    MediaMap resources;
    MediaResource r(7, QStringLiteral("image"), QStringLiteral("p.png"), QString());
    r.image = picture;
    resources.insert(7, r);
    Scene flat = plainScene(QStringLiteral("image"));
    flat.screens[0].mediaId = 7;
    Scene meshed = flat;
    meshed.screens[0].shape = QStringLiteral("curve");
    meshed.screens[0].bend = 0;
    const QImage a = render(flat, resources);
    const QImage b = render(meshed, resources);
    double total = 0;
    int count = 0, worst = 0;
    // Stays 5 px inside the box on every side, so differences in how the two drawings smooth the
    // outer edge are not counted.
    for (int y = 345; y < 676; ++y) {
      for (int x = 415; x < 1456; ++x) {
        const int d = channelDiff(a.pixel(x, y), b.pixel(x, y));
        total += d;
        worst = std::max(worst, d);
        ++count;
      }
    }
    // Two limits with different jobs: the mean catches a small error spread over the whole
    // picture, the worst value a large local one. A half-pixel shift across a blue step from 0 to
    // 255 is worth about 128, which is why the second limit is 140.
    QVERIFY2(total / count < 1.0, qPrintable(QString::number(total / count)));
    // Only the chessboard's hard edges may differ by a sub-pixel shift.
    QVERIFY2(worst < 140, qPrintable(QString::number(worst)));
  }

  void brightnessOverlay_data() {
    QTest::addColumn<double>("brightness");
    QTest::addColumn<double>("rotation");
    QTest::addColumn<QRgb>("overColor");
    QTest::addColumn<double>("alpha");
    // The expected opacities fit 0.55 * (brightness - 1) above 1 and 0.85 * (1 - brightness)
    // below: 0.85 * 0.9 = 0.765 for brightness 0.1. Brightness 5 would give 4 * 0.55 = 2.2, which
    // the cap turns into 0.75.
    QTest::newRow("2 brightens by white 0.55") << 2.0 << 0.0 << QRgb(0xFFFFFFFF) << 0.55;
    QTest::newRow("0.1 darkens by black 0.765") << 0.1 << 0.0 << QRgb(0xFF000000) << 0.765;
    QTest::newRow("1 changes nothing") << 1.0 << 0.0 << QRgb(0xFFFFFFFF) << 0.0;
    QTest::newRow("5 is capped at 0.75") << 5.0 << 0.0 << QRgb(0xFFFFFFFF) << 0.75;
    QTest::newRow("rotated 45, darkened everywhere") << 0.1 << 45.0 << QRgb(0xFF000000) << 0.765;
  }
  void brightnessOverlay() {
    QFETCH(double, brightness);
    QFETCH(double, rotation);
    QFETCH(QRgb, overColor);
    QFETCH(double, alpha);
    Scene scene = plainScene();
    ScreenConfig& s = scene.screens[0];
    s.brightness = brightness;
    s.rotation = rotation;
    s.sh = 500;
    const QImage image = render(scene);
    // For brightness 0.1 the green channel goes from 192 to 192 * 0.235 = 45.12, so 45. The height
    // of 500 set above puts the centre of the box at y 340 + 250 = 590, the first probe.
    const QRgb expected = blend(0xFF20C040, overColor, alpha);
    // The centre and a point near the far corner of the (rotated) box.
    QCOMPARE_RGB(image.pixel(935, 590), expected, 2);
    // surfacePoint turns fractions of the screen into canvas coordinates, so the probe follows the
    // rotation. Unrotated, (0.95, 0.8) is x 410 + 997.5 = 1407.5 and y 340 + 400 = 740; a fixed
    // pixel would miss the box turned by 45 degrees.
    const QPointF corner = surfacePoint(s, 0.95, 0.8);
    QCOMPARE_RGB(image.pixel(int(corner.x()), int(corner.y())), expected, 2);
    // Outside the outline the canvas is untouched.
    const QPointF outside = surfacePoint(s, 1.05, 0.5);
    QCOMPARE_RGB(image.pixel(int(outside.x()), int(outside.y())), kSceneBg, 0);
  }

  void missingMediaShowsLabel_data() {
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<bool>("hasResource");
    QTest::addColumn<bool>("label");
    QTest::addColumn<bool>("named");  // the missing file's name under the label
    QTest::newRow("video without media") << "video" << false << true << false;
    QTest::newRow("image without media") << "image" << false << true << false;
    QTest::newRow("video file missing") << "video" << true << true << true;
    QTest::newRow("bars never") << "bars" << false << false << false;
  }
  void missingMediaShowsLabel() {
    QFETCH(QString, contentType);
    QFETCH(bool, hasResource);
    QFETCH(bool, label);
    QFETCH(bool, named);
    Scene scene = plainScene(contentType);
    scene.screens[0].backgroundColor = 0xFF000000;
    MediaMap resources;
    if (hasResource) {
      // The resource is known by name but is given no picture, which is the case of a file that
      // cannot be shown. In the rows without a resource, the screen has no medium at all and there
      // is no name to print.
      resources.insert(3, MediaResource(3, QStringLiteral("video"), QStringLiteral("v.mp4"), QString()));
      scene.screens[0].mediaId = 3;
    }
    const QImage image = render(scene, resources);
    // Label pixels: close to the label colour, only around the centre, and
    // the file's name on the line below.
    int near = 0, nameLine = 0, far = 0;
    for (int y = 340; y < 680; ++y) {
      for (int x = 410; x < 1460; ++x) {
        if (channelDiff(image.pixel(x, y), 0xFF8EABC7) > 24) continue;
        // Sorts the label-coloured pixels by place: the label within 110 px of the centre at y 471
        // to 519, the file name within 150 px at y 520 to 559, and anything else as stray ink.
        if (std::abs(x - 935) < 110 && y > 470 && y < 520) ++near;
        else if (std::abs(x - 935) < 150 && y >= 520 && y < 560) ++nameLine;
        else ++far;
      }
    }
    if (label) {
      QVERIFY2(near > 200, qPrintable(QString::number(near)));
      QCOMPARE(far, 0);
      // Checks both directions: the name must appear when the file is missing, and the line must
      // stay all but empty when no medium was chosen.
      QCOMPARE(nameLine > 100, named);
      QCOMPARE_RGB(image.pixel(600, 400), 0xFF000000, 0);
    } else {
      QCOMPARE(near, 0);
    }
  }

  void annotationArrowheads_data() {
    QTest::addColumn<QPointF>("start");
    QTest::addColumn<QPointF>("end");
    QTest::addColumn<QList<QPoint>>("inked");
    QTest::addColumn<QList<QPoint>>("blank");
    // Arrowheads open towards the other end: 10 px from a tip they are 8 px wide.
    QTest::newRow("horizontal") << QPointF(100, 100) << QPointF(300, 100)
                                << QList<QPoint>{{110, 103}, {110, 96}, {290, 103}, {290, 96}}
                                << QList<QPoint>{{150, 104}, {95, 100}, {305, 100}, {90, 103}};
    // With both ends at one point there is no direction to take from the line. The heads must then
    // lie along the horizontal, inked left and right of the point, with nothing above or below it.
    QTest::newRow("zero length opens both ways")
        << QPointF(200, 200) << QPointF(200, 200)
        << QList<QPoint>{{209, 202}, {190, 202}, {209, 197}, {190, 197}}
        << QList<QPoint>{{200, 209}, {200, 191}, {220, 200}, {180, 200}};
  }
  void annotationArrowheads() {
    QFETCH(QPointF, start);
    QFETCH(QPointF, end);
    QFETCH(QList<QPoint>, inked);
    QFETCH(QList<QPoint>, blank);
    QImage image(400, 400, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
      QPainter p(&image);
      // The block ends the painter before the pixels are read; the empty label leaves nothing in
      // the image but the line and its heads.
      drawAnnotation(p, start, end, QString(), 0xFFFF0000, 24);
    }
    // Inked probes lie inside the heads but close to their smoothed sides, hence the tolerance of
    // 60. At (110, 103) the pixel centre is 3.5 px off the axis, where the half width is 4. Blank
    // probes must be untouched white.
    for (const QPoint& pt : inked) QCOMPARE_RGB(image.pixel(pt), 0xFFFF0000, 60);
    for (const QPoint& pt : blank) QCOMPARE_RGB(image.pixel(pt), 0xFFFFFFFF, 0);
  }

  void annotationLabelIsLiftedAndUnderlaid() {
    QImage image(600, 300, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
      QPainter p(&image);
      drawAnnotation(p, QPointF(100, 200), QPointF(500, 200), QStringLiteral("3000 mm"), 0xFFFF0000, 40);
    }
    // Text is drawn between y 148 (200 - 12 - 40) and the line, centred on x 300.
    int inkAbove = 0, inkLeft = 0;
    // The scan ends at y 194, short of the line at y 200, so only the label's own ink is counted.
    for (int y = 140; y < 195; ++y) {
      for (int x = 100; x < 500; ++x) {
        if (channelDiff(image.pixel(x, y), 0xFFFFFFFF) < 60) continue;
        ++inkAbove;
        if (x < 300) ++inkLeft;
      }
    }
    QVERIFY(inkAbove > 300);
    // Centring is checked by balance: the ink left of x 300 has to be between 40 and 60 percent of
    // the total. The margin is needed because the glyphs of "3000 mm" are not mirror images.
    QVERIFY(std::abs(inkLeft * 2 - inkAbove) < inkAbove / 5);
    for (int x = 100; x < 500; x += 5) QCOMPARE_RGB(image.pixel(x, 140), 0xFFFFFFFF, 0);
  }

  // Dimension lines are read above every screen, a later one included.
  void dimensionLinesAboveLaterScreens() {
    Scene scene = plainScene();
    scene.screens[0].showDimensions = true;
    scene.screens[0].annotationColor = 0xFF0000FF;
    ScreenConfig cover = ScreenConfig::create(2);
    // The second screen spans y 280 to 330 and so covers y 305, where the first screen's width
    // line runs, 35 above its top edge. If dimension lines were drawn together with their own
    // screen, the bars would hide it.
    cover.x = 400, cover.y = 280, cover.sw = 1100, cover.sh = 50;
    cover.contentType = QStringLiteral("bars");
    cover.shadow = false;
    cover.border = 0;
    scene.screens << cover;
    const QImage image = render(scene);
    QCOMPARE_RGB(image.pixel(700, 305), 0xFF0000FF, 40);
  }

  void dimensionLinesAndShadow() {
    Scene scene = plainScene();
    ScreenConfig& s = scene.screens[0];
    s.showDimensions = true;
    s.physicalW = 12.7;
    s.annotationColor = 0xFF0000FF;
    s.shadow = true;
    // Copied after the other settings are made, so the two scenes differ in the shadow alone and
    // any difference in the pixels below comes from it.
    Scene noShadow = scene;
    noShadow.screens[0].shadow = false;
    const QImage image = render(scene);
    const QImage flat = render(noShadow);
    // The width line runs 35 above the top edge, the height line 40 right of it.
    QCOMPARE_RGB(image.pixel(700, 305), 0xFF0000FF, 40);
    QCOMPARE_RGB(image.pixel(1500, 600), 0xFF0000FF, 40);
    // The shadow darkens the canvas under the screen's lower edge.
    const QRgb under = image.pixel(935, 700), plain = flat.pixel(935, 700);
    QCOMPARE_RGB(plain, kSceneBg, 0);
    // y 700 is 20 px below the box. The probe at y 800 lies 110 px below the shadow's moved edge
    // at 690, more than 4.5 sigmas of 24, where less than one colour level remains.
    QVERIFY(qGray(under) + 5 < qGray(plain));
    // ...softly: far below it the canvas is untouched.
    QCOMPARE_RGB(image.pixel(935, 800), kSceneBg, 1);
  }

  // The shadow is the outline moved down by 10 under a Gaussian of sigma 24
  // scene pixels: below a long straight edge its opacity falls as the normal
  // distribution's tail, at every output size.
  void shadowProfile_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("full size") << QSize(1920, 1080);
    QTest::newRow("half size") << QSize(960, 540);
  }
  void shadowProfile() {
    QFETCH(QSize, size);
    Scene scene = plainScene();
    scene.backgroundColor = 0xFFFFFFFF;
    ScreenConfig& s = scene.screens[0];
    // The screen is made 1800 wide so that its ends are 900 px from the probe at x 960, and it is
    // 340 high, about 14 sigmas. Only the lower edge then affects the profile, which the
    // one-dimensional tail assumes.
    s.x = 60;
    s.sw = 1800;
    s.shadow = true;
    const QImage image = render(scene, {}, size);
    const double k = size.width() / 1920.0;
    const double peak = 0xA0 / 255.0;
    // Distance below the moved edge (y 690) in sigmas, and the tail beyond it.
    const QList<QPair<double, double>> profile = {{0, 0.5}, {1, 0.1587}, {2, 0.0228}};
    for (const auto& [sigmas, tail] : profile) {
      // Picks the pixel whose centre is nearest to the wanted distance. One sigma is y 690 + 24 =
      // 714 at full size and 357 at half size, where the blur must have shrunk along with the
      // scene.
      const int y = static_cast<int>(std::lround((690 + sigmas * 24) * k - 0.5));
      // On a white canvas a black shadow of opacity a leaves 255 * (1 - a), so the opacity can be
      // read back from one channel. At the moved edge it should be 0xA0 / 255 * 0.5, about 0.314,
      // which is a green value near 175.
      const double alpha = 1 - qGreen(image.pixel(static_cast<int>(960 * k), y)) / 255.0;
      QVERIFY2(std::abs(alpha - peak * tail) < 0.03,
               qPrintable(QStringLiteral("%1 sigma: %2").arg(sigmas).arg(alpha)));
    }
  }

  void frameAroundTheOutline() {
    Scene scene = plainScene();
    ScreenConfig& s = scene.screens[0];
    s.border = 12;
    s.borderColor = 0xFFFFFF00;
    const QImage image = render(scene);
    // Half of the 24 px stroke lies outside the outline.
    QCOMPARE_RGB(image.pixel(935, 333), 0xFFFFFF00, 0);
    QCOMPARE_RGB(image.pixel(935, 326), kSceneBg, 0);
    QCOMPARE_RGB(image.pixel(935, 345), 0xFF20C040, 0);

    // Without a frame the outline is still filled with its colour under the
    // content, which shows through transparent content, warped or not.
    s.border = 0;
    // Alpha 0 makes the screen's own background fully transparent, so the colour seen inside is
    // what was filled beneath it: the frame colour, although the frame itself has width 0.
    s.backgroundColor = 0x00000000;
    for (const QString shape : {QStringLiteral("plane"), QStringLiteral("curve")}) {
      s.shape = shape;
      const QImage bare = render(scene);
      QCOMPARE_RGB(bare.pixel(935, 560), 0xFFFFFF00, 0);
      QCOMPARE_RGB(bare.pixel(935, 333), kSceneBg, 0);
    }
  }

  // The content fades into the screen's background colour; frame, shadow,
  // dimension lines and brightness do not fade with it.
  void contentOpacity_data() {
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QString>("shape");
    QTest::addColumn<bool>("textWarp");
    QTest::newRow("bars, flat") << "bars" << "plane" << true;
    QTest::newRow("picture, curved") << "image" << "curve" << true;
    QTest::newRow("warped text") << "text" << "fold" << true;
    QTest::newRow("flat text on a curve") << "text" << "curve" << false;
  }
  void contentOpacity() {
    QFETCH(QString, contentType);
    QFETCH(QString, shape);
    QFETCH(bool, textWarp);
    MediaMap resources;
    MediaResource picture(2, QStringLiteral("image"), QStringLiteral("p.png"), QString());
    picture.image = solidImage(QSize(64, 64), 0xFFFF2000);
    resources.insert(2, picture);
    Scene scene = plainScene(contentType);
    ScreenConfig& s = scene.screens[0];
    s.shape = shape;
    s.textWarp = textWarp;
    s.mediaId = 2;
    s.text = QStringLiteral("HHHH");
    s.textColor = 0xFFFFFFFF;
    s.fontSizePercent = 80;
    s.border = 12;
    s.borderColor = 0xFFFFFF00;
    s.shadow = true;
    s.showDimensions = true;
    s.brightness = 0.5;
    QImage images[3];
    const double opacities[] = {0, 0.5, 1};
    for (int i = 0; i < 3; ++i) {
      s.opacity = opacities[i];
      images[i] = render(scene, resources);
    }
    // Reference picture with no content at all. It is drawn at opacity 1, so its equality with the
    // opacity 0 picture shows that frame, shadow, dimension lines and brightness did not fade.
    s.contentType = QStringLiteral("none");
    const QImage empty = render(scene, resources);
    // Opacity 0 shows only the background colour (still darkened); 0.5 lies
    // halfway between that and full content at every pixel.
    int content = 0;
    // The area reaches past the box on every side, so it takes in the frame, the shadow and the
    // dimension lines, not just the content.
    for (int y = 250; y < 800; y += 2) {
      for (int x = 350; x < 1560; x += 2) {
        const QRgb none = images[0].pixel(x, y), half = images[1].pixel(x, y), full = images[2].pixel(x, y);
        QCOMPARE_RGB(none, empty.pixel(x, y), 1);
        QCOMPARE_RGB(half, blend(none, full, 0.5), 3);
        content += channelDiff(none, full) > 40;
      }
    }
    // The two comparisons above would also hold if no content were ever drawn. This makes sure
    // that full content differs clearly from none at enough points.
    QVERIFY2(content > 1000, qPrintable(QString::number(content)));
    // NaN draws the content as if opaque.
    s.contentType = contentType;
    s.opacity = std::numeric_limits<double>::quiet_NaN();
    QCOMPARE(render(scene, resources), images[2]);
  }

  void flatTextIsDrawnOverTheMappedContent() {
    Scene scene = plainScene();
    ScreenConfig& s = scene.screens[0];
    s.shape = QStringLiteral("curve");
    s.bend = 1;
    s.text = QStringLiteral("HHHHHHHHHHHH");
    s.textColor = 0xFFFFFFFF;
    s.backgroundColor = 0xFF000000;
    s.textWarp = false;
    const QImage flatText = render(scene);
    s.textWarp = true;
    const QImage warped = render(scene);
    int differ = 0, white = 0;
    // Goes down to y 800, past the flat box's lower edge at 680, to take in text that sags with
    // the curve.
    for (int y = 340; y < 800; ++y)
      for (int x = 410; x < 1460; ++x) {
        differ += flatText.pixel(x, y) != warped.pixel(x, y);
        white += channelDiff(flatText.pixel(x, y), 0xFFFFFFFF) < 10;
      }
    // The flat text keeps straight lines where the warped one follows the sag.
    QVERIFY(white > 5000);
    // Relates the differing pixels to the amount of text, so the check does not depend on the
    // font: text merely shifted a little at its smoothed edges would not reach half of the white
    // area.
    QVERIFY2(differ > white / 2, qPrintable(QStringLiteral("%1 of %2").arg(differ).arg(white)));
  }

  // Only screens that draw flat text need an area; afterwards every one has it.
  void ensureTextAreasCoversFlatText() {
    Scene scene;
    scene.screens.clear();
    auto add = [&](int id, const char* type, bool warp, const char* shape) {
      ScreenConfig s = ScreenConfig::create(id);
      s.contentType = QLatin1String(type);
      s.textWarp = warp;
      s.shape = QLatin1String(shape);
      s.bend = 0.3 + id * 0.001;  // a geometry no other test has cached
      scene.screens.append(s);
    };
    add(801, "text", false, "curve");
    add(802, "text", false, "plane");
    add(803, "text", true, "curve");
    add(804, "bars", false, "fold");
    // Waits for the returned task to finish; asking for cached areas earlier could find none yet.
    waitForTask(ensureTextAreas(scene));
    QVERIFY(cachedTextArea(scene.screens[0]));
    QVERIFY(cachedTextArea(scene.screens[1]));
    // Warped text and bars have no use for an area, so nothing may have been stored for them. This
    // relies on the unusual bends above: an area kept from another test with the same geometry
    // would be found here.
    QVERIFY(!cachedTextArea(scene.screens[2]));
    QVERIFY(!cachedTextArea(scene.screens[3]));
  }

  // korvane-cli draws flat text on a curve inside the outline's text area,
  // as the editor does, not into the whole box (which cuts the bottom line).
  void cliKeepsFlatTextInsideACurve() {
    QTemporaryDir dir;
    const QString scenePath = dir.filePath(QStringLiteral("curve.json"));
    QFile file(scenePath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QJsonObject screen{{"id", 7}, {"shape", "curve"}, {"bend", 1}, {"shadow", false}, {"border", 0},
                       {"contentType", "text"}, {"textWarp", false}, {"text", "HHHHHH\nHHHHHH"},
                       {"textColor", "#FFFFFF"}, {"backgroundColor", "#000000"},
                       {"verticalAlign", "bottom"}, {"textAlign", "left"}, {"fontSizePercent", 60}};
    file.write(QJsonDocument(QJsonObject{{"screens", QJsonArray{screen}}}).toJson());
    // Closing writes out the buffered text before another process opens the file.
    file.close();
    const QString out = dir.filePath(QStringLiteral("out.png"));
    const CliRun run = runCli({QStringLiteral("render"), scenePath, QStringLiteral("--png"), out},
                              dir.filePath(QStringLiteral("tmp")));
    QVERIFY2(run.status == 0, qPrintable(run.errText()));
    // The PNG is brought to the pixel format that render's pictures are compared in; the size
    // check further down comes before the loop reads both images at the same coordinates.
    const QImage cli = QImage(out).convertToFormat(QImage::Format_RGB32);

    const SceneFile loaded = loadSceneFile(scenePath);
    QVERIFY2(loaded.ok(), qPrintable(loaded.error));
    const Scene& scene = loaded.scene;
    const ScreenConfig& s = scene.screens[0];
    // The areas have to be in the cache before render is called, since the picture is meant to
    // show the text laid out inside its area, as the command line tool should draw it.
    waitForTask(ensureTextAreas(scene));
    const QRectF area = cachedTextArea(s).value();
    // Makes sure the case can tell the two layouts apart: the usable area must be under 0.8 * 340
    // = 272 high. If it were nearly the whole box, drawing into the box would look almost the
    // same.
    QVERIFY(area.height() < 0.8 * s.sh);
    const QImage expected = render(scene);
    QCOMPARE(cli.size(), expected.size());
    int differ = 0, white = 0;
    for (int y = 0; y < cli.height(); ++y)
      for (int x = 0; x < cli.width(); ++x) {
        differ += channelDiff(cli.pixel(x, y), expected.pixel(x, y)) > 8;
        white += channelDiff(cli.pixel(x, y), 0xFFFFFFFF) < 10;
      }
    QVERIFY(white > 2000);
    QVERIFY2(differ == 0, qPrintable(QStringLiteral("%1 pixels differ").arg(differ)));
  }

  void backgroundFitZoomAndBrightness() {
    Scene scene = plainScene();
    scene.screens.clear();
    MediaMap resources;
    MediaResource r(1, QStringLiteral("image"), QStringLiteral("bg.png"), QString());
    r.image = solidImage(QSize(400, 400), 0xFF808080);
    resources.insert(1, r);
    scene.backgroundId = 1;
    // A square in a 1920 x 1080 canvas becomes 1080 wide, from x 420 to 1500, which leaves canvas
    // colour at x 200. "cover" must fill that same point.
    scene.backgroundFit = QStringLiteral("contain");
    const QImage contain = render(scene, resources);
    QCOMPARE_RGB(contain.pixel(960, 540), 0xFF808080, 0);
    QCOMPARE_RGB(contain.pixel(200, 540), kSceneBg, 0);  // pillar box
    scene.backgroundFit = QStringLiteral("cover");
    scene.backgroundBrightness = 0.5;
    const QImage cover = render(scene, resources);
    // Darkening follows the same numbers as a screen's brightness: 0.85 * (1 - 0.5) = 0.425, so
    // the grey 128 becomes 128 * 0.575 = 73.6, or 74.
    QCOMPARE_RGB(cover.pixel(200, 540), blend(0xFF808080, 0xFF000000, 0.425), 2);
    scene.backgroundFit = QStringLiteral("stretch");
    // Stretched to the canvas and halved about its centre, the picture covers x 480 to 1440 and y
    // 270 to 810, so (400, 200) is outside it. Brightness is put back to 1 to allow an exact
    // comparison.
    scene.backgroundZoom = 0.5;
    scene.backgroundBrightness = 1;
    const QImage stretch = render(scene, resources);
    QCOMPARE_RGB(stretch.pixel(960, 540), 0xFF808080, 0);
    QCOMPARE_RGB(stretch.pixel(400, 200), kSceneBg, 0);
  }

  // Numbers that are not finite skip that screen only; nothing crashes.
  void nonFiniteGeometrySkipsTheScreen() {
    Scene scene = plainScene(QStringLiteral("bars"));
    ScreenConfig broken = scene.screens[0];
    broken.id = 2;
    broken.shape = QStringLiteral("curve");
    broken.bend = std::numeric_limits<double>::quiet_NaN();
    ScreenConfig huge = scene.screens[0];
    huge.id = 3;
    huge.corners[1] = QPointF(1e300, 0);
    // The two odd screens come after the sound one, so the first screen's bars must survive
    // whatever happens while the later ones are handled.
    scene.screens << broken << huge;
    const QImage image = render(scene);
    QCOMPARE_RGB(image.pixel(int(410 + 0.5 * 150), 345), 0xFFFFFFFF, 0);
  }

  // Whatever numbers a caller passes, a frame is drawn (a sanitizer build
  // reports any overflow on the way) and the painter is handed back.
  void outOfRangeValuesRenderSafely_data() {
    QTest::addColumn<SceneEdit>("edit");
    constexpr double huge = 1e300, inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Wraps an edit of one screen as an edit of the scene. `f` is captured by value because the
    // row keeps the function long after this data slot has returned.
    auto screen = [](std::function<void(ScreenConfig&)> f) {
      return SceneEdit([f](Scene& scene) { f(scene.screens[0]); });
    };
    QTest::newRow("border 1e308") << screen([](ScreenConfig& s) { s.border = 1e308; });
    QTest::newRow("border -1e308") << screen([](ScreenConfig& s) { s.border = -1e308; });
    QTest::newRow("border infinite") << screen([=](ScreenConfig& s) { s.border = inf; });
    QTest::newRow("border NaN") << screen([=](ScreenConfig& s) { s.border = nan; });
    QTest::newRow("far away") << screen([=](ScreenConfig& s) { s.x = huge, s.y = -huge; });
    QTest::newRow("huge box") << screen([=](ScreenConfig& s) { s.sw = huge, s.sh = huge; });
    QTest::newRow("tiny box") << screen([](ScreenConfig& s) { s.sw = 1e-300, s.sh = 1e-300; });
    QTest::newRow("huge rotation") << screen([=](ScreenConfig& s) { s.rotation = huge; });
    QTest::newRow("curve bent far") << screen([=](ScreenConfig& s) { s.shape = "curve", s.bend = huge; });
    QTest::newRow("cylinder bent far") << screen([=](ScreenConfig& s) { s.shape = "cylinder", s.bend = huge; });
    QTest::newRow("grid of INT_MAX") << screen([](ScreenConfig& s) {
      s.shape = "fold", s.cols = INT_MAX, s.rows = INT_MAX;
      s.gridOffsets.set(QStringLiteral("1,1"), QPointF(0.1, 0.1));
    });
    QTest::newRow("corner far off") << screen([=](ScreenConfig& s) { s.corners[2] = QPointF(huge, -huge); });
    QTest::newRow("sliver") << screen([](ScreenConfig& s) { s.corners[1] = QPointF(-1, 1e-9); });
    QTest::newRow("huge font, fast scroll") << screen([=](ScreenConfig& s) {
      s.text = "LED", s.fontSizePercent = huge, s.scrollMode = "forward", s.textSpeed = huge;
    });
    QTest::newRow("flat text, huge angle and zoom") << screen([=](ScreenConfig& s) {
      s.text = "LED", s.textWarp = false, s.textAngle = huge, s.contentZoom = huge;
    });
    QTest::newRow("missing media, huge zoom") << screen([=](ScreenConfig& s) {
      s.contentType = "image", s.mediaId = 1, s.contentZoom = huge, s.opacity = -huge, s.brightness = huge;
    });
    QTest::newRow("huge dimensions") << screen([=](ScreenConfig& s) {
      s.showDimensions = true, s.physicalW = 1e308, s.physicalH = -inf, s.annotationSize = huge;
    });
    QTest::newRow("annotation far off") << SceneEdit([=](Scene& scene) {
      scene.annotations.append({QPointF(1e308, -1e308), QPointF(-1e308, 5), QStringLiteral("远"), 0xFFFFFFFF, huge});
    });
    QTest::newRow("tiny canvas") << SceneEdit([](Scene& scene) { scene.canvasW = 1e-300, scene.canvasH = 1e-300; });
    QTest::newRow("background zoom") << SceneEdit([=](Scene& scene) {
      scene.backgroundId = 1, scene.backgroundZoom = huge, scene.backgroundBrightness = -huge;
    });
  }
  void outOfRangeValuesRenderSafely() {
    QFETCH(SceneEdit, edit);
    Scene scene;
    edit(scene);
    MediaMap resources;
    MediaResource picture(1, QStringLiteral("image"), QStringLiteral("p.png"), QString());
    picture.image = solidImage(QSize(40, 30), 0xFF3366CC);
    // Id 1 is the medium that the rows with a mediaId or a backgroundId refer to, so their huge
    // zooms act on a real picture.
    resources.insert(1, picture);
    QImage image(480, 270, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter p(&image);
    // The time is far out of range too, at 1e18. Note the order of the last two arguments: height
    // first, then width.
    renderScene(p, scene, resources, 1e18, 270, 480);
    // Read while the painter is still active, since end() resets its state. A transform or clip
    // left behind would displace whatever the caller draws next.
    QCOMPARE(p.transform(), QTransform());
    QVERIFY(!p.hasClipping());
    p.end();

    // The same edited scene goes through the editor's overlay with its grid switched on. No pixel
    // is checked here: the point is that painting comes to an end.
    OverlayPainter overlay;
    overlay.scene = scene;
    overlay.selectedId = scene.screens[0].id;
    overlay.showGrid = true;
    QImage view(480, 270, QImage::Format_RGB32);
    view.fill(Qt::black);
    QPainter v(&view);
    overlay.paint(v, QSizeF(480, 270));
  }

  // A frame wider than anything the view can show covers it, however wide:
  // not a frame that vanishes once its width stops being a usable number.
  void widerFramesCoverTheView() {
    auto framed = [](double border) {
      Scene scene;
      scene.screens[0].border = border;
      scene.screens[0].borderColor = 0xFFFF00FF;
      return render(scene, {}, QSize(480, 270));
    };
    // A border of 1e6 already exceeds every distance in the view, so it serves as the reference.
    // The larger values must give the identical picture, including where the content covers the
    // frame.
    const QImage covering = framed(1e6);
    QCOMPARE_RGB(covering.pixel(2, 2), 0xFFFF00FF, 0);
    QCOMPARE(framed(1e308), covering);
    QCOMPARE(framed(std::numeric_limits<double>::max()), covering);
  }

  // Labels are drawn on the rendering threads and their helpers at once (the
  // placeholder of every screen without media while screens are prepared, the
  // annotations while painting): each draws what one thread alone draws.
  void labelsOnSeveralThreadsAtOnce() {
    Scene scene;
    scene.screens.clear();
    for (int i = 0; i < kMaxScreens; ++i) {
      ScreenConfig s = ScreenConfig::create(i + 1);
      // Lays the screens out in rows of four, 470 apart across and 500 apart down: i = 5 goes to x
      // 490, y 560.
      s.x = 20 + (i % 4) * 470, s.y = 60 + (i / 4) * 500, s.sw = 420, s.sh = 200;
      s.contentType = i % 2 ? QStringLiteral("video") : QStringLiteral("image");
      s.showDimensions = true;
      scene.screens << s;
    }
    scene.annotations.append({QPointF(100, 1000), QPointF(1800, 1000), QStringLiteral("标注 LED"), 0xFFFFFFFF, 30});
    // Through a const reference the worker threads cannot trigger a detach of the Qt containers in
    // the scene, which a non-const access to shared data may do.
    const Scene& shared = scene;  // read only from here on
    // result() waits for this render, so the reference is finished before the concurrent runs
    // start.
    const QImage alone = QtConcurrent::run([&] { return render(shared, {}, QSize(960, 540)); }).result();
    QList<QFuture<bool>> runs;
    for (int t = 0; t < 2; ++t) {
      runs << QtConcurrent::run([&] {
        // Each run has its own context; what the two share is the scene and the reference picture.
        // The loop index serves as the time, which may not matter here because nothing in the
        // scene moves.
        RenderContext context;
        bool same = true;
        for (int i = 0; i < 20; ++i) {
          same = same && renderSceneImage(context, shared, {}, i, QSize(960, 540)) == alone;
          // Without this, kept pictures from the first frame could serve the later ones, and the
          // labels would hardly be drawn on two threads at the same time.
          context.impl().screenSlots.clear();  // every frame draws its labels anew
        }
        return same;
      });
    }
    for (QFuture<bool>& run : runs) QVERIFY(run.result());
  }

  // A slice that fails (out of memory) fails the whole call on the calling
  // thread, after every slice that had begun has ended: whichever thread it
  // failed on, and while the others still use the caller's data.
  void failedSliceFailsTheCall_data() {
    QTest::addColumn<bool>("onHelper");
    QTest::newRow("on the calling thread") << false;
    QTest::newRow("on a helper") << true;
  }
  void failedSliceFailsTheCall() {
    QFETCH(bool, onHelper);
    // The helper of an earlier call may not count as idle yet.
    QVERIFY(render_detail::helperPool().waitForDone(10000));
    QThread* const caller = QThread::currentThread();
    // Atomics, because both slices and the catch block below read and write them without a lock.
    std::atomic<bool> helperBegan{false}, callerBegan{false}, failed{false}, caught{false};
    std::atomic<int> running{0}, ended{0};
    bool threw = false;
    try {
      // Two slices, one per thread: each waits for the other to be under way.
      render_detail::parallelFor(2, [&](int) {
        // Counts slices under way. The failing slice has to count itself down before it throws, as
        // the throw skips the decrement at the end.
        ++running;
        const bool helper = QThread::currentThread() != caller;
        (helper ? helperBegan : callerBegan) = true;
        // Holding each slice until the other has begun forces them onto two different threads;
        // otherwise one thread could take both in turn. If no helper comes, the wait runs out and
        // the test is skipped below.
        waitFor(helper ? callerBegan : helperBegan);
        if (helper == onHelper) {
          failed = true;
          --running;
          throw std::bad_alloc();
        }
        // The surviving slice goes on only once the other has failed, so it is certainly still
        // running when the exception starts on its way to the caller.
        waitFor(failed);
        // A call that unwinds without joining lets the caller catch while
        // this slice still runs: it ends only then (or after the bound, which
        // a joining call always waits out).
        if (helper) waitFor(caught, 500);
        --running;
        ++ended;
      });
    } catch (const std::bad_alloc&) {
      threw = true;
      // Read before `caught` is set, because that flag releases a helper still waiting and would
      // let the count drop to 0 by itself.
      const int stillRunning = running.load();
      caught = true;
      QCOMPARE(stillRunning, 0);
    }
    // Comes ahead of the other checks, since with one thread alone the order of events they
    // describe never took place.
    if (!helperBegan) QSKIP("no helper thread took a slice");
    QVERIFY(threw);
    // One slice threw and does not count as ended; the other must have run to its end rather than
    // been abandoned.
    QCOMPARE(ended.load(), 1);
  }

  void painterStateIsRestored() {
    QImage image(200, 100, QImage::Format_RGB32);
    QPainter p(&image);
    // Gives the painter a transform and a pen that differ from its defaults, so a renderer that
    // reset it to the defaults, instead of restoring it, would be noticed.
    p.translate(5, 7);
    p.setPen(Qt::red);
    Scene scene = plainScene(QStringLiteral("bars"));
    // The curve sends the drawing through the mesh as well, so that path too must leave the
    // painter as it was.
    scene.screens[0].shape = QStringLiteral("curve");
    renderScene(p, scene, {}, 0, 100, 200);
    QCOMPARE(p.transform(), QTransform::fromTranslate(5, 7));
    QCOMPARE(p.pen().color(), QColor(Qt::red));
    QVERIFY(!p.hasClipping());
  }

  void contextReusesContentButFollowsChanges() {
    RenderContext context;
    Scene scene = plainScene();
    // copy() keeps this frame apart from the context, so drawing the second one cannot alter it
    // before both are probed. Pixel (467, 255) is about the centre of the box, (935, 510), at half
    // size.
    const QImage first = renderSceneImage(context, scene, {}, 0, QSize(960, 540)).copy();
    scene.screens[0].backgroundColor = 0xFF0000FF;
    const QImage second = renderSceneImage(context, scene, {}, 0, QSize(960, 540)).copy();
    QCOMPARE_RGB(first.pixel(467, 255), 0xFF20C040, 0);
    QCOMPARE_RGB(second.pixel(467, 255), 0xFF0000FF, 0);
  }

  // Screens are prepared on several threads and their pictures, layers and
  // underlays kept between frames: a reused context must draw exactly what a
  // fresh one draws, before and after a change.
  void reusedContextMatchesAFreshOne() {
    MediaMap resources;
    MediaResource r(4, QStringLiteral("image"), QStringLiteral("p.png"), QString());
    r.image = QImage(320, 200, QImage::Format_RGB32);
    // Colours vary along both axes, so a kept picture drawn at a wrong offset or scale would not
    // match the fresh one.
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 320; ++x) r.image.setPixel(x, y, qRgb(x % 256, y, (x * y) % 256));
    resources.insert(4, r);
    Scene scene;
    scene.screens.clear();
    const char* shapes[] = {"plane", "curve", "fold", "cylinder"};
    for (int i = 0; i < 8; ++i) {
      ScreenConfig s = ScreenConfig::create(i + 1);
      s.sw = 400;
      s.sh = 200;
      s.x = 30 + (i % 4) * 470;
      s.y = 100 + (i / 4) * 450;
      s.shape = QString::fromLatin1(shapes[i % 4]);
      s.rotation = i * 7;
      // Content repeats every three screens and shape every four, so the eight screens pair them
      // differently: screen 1 is text on a curve, screen 5 bars on a curve.
      s.contentType = i % 3 == 0 ? QStringLiteral("image") : i % 3 == 1 ? QStringLiteral("text") : QStringLiteral("bars");
      s.mediaId = 4;
      s.text = QStringLiteral("屏体 %1 LED").arg(i);
      s.scrollMode = i == 4 ? QStringLiteral("forward") : QStringLiteral("fixed");
      scene.screens << s;
    }
    RenderContext context;
    auto reused = [&](double time) { return renderSceneImage(context, scene, resources, time, QSize(960, 540)).copy(); };
    // Both helpers capture the scene by reference, so the edits made further down reach both; the
    // one difference between them is whether the context is new.
    auto fresh = [&](double time) { return render(scene, resources, QSize(960, 540), time); };
    QCOMPARE(reused(0), fresh(0));
    // The same frame again: the first call filled the context, this one can draw from what was
    // kept.
    QCOMPARE(reused(0), fresh(0));
    const QImage before = reused(0.5);  // the scrolling text has moved
    QCOMPARE(before, fresh(0.5));
    // Makes sure that time 0.5 differs from time 0 at all; otherwise a scrolling text stuck in the
    // context would go unnoticed.
    QVERIFY(before != fresh(0));
    // One change of content, one of geometry and one of position, each on a different screen,
    // while the others stay as they were. Kept data has to be dropped for exactly what changed.
    scene.screens[1].text = QStringLiteral("换了");
    scene.screens[2].bend = 0.9;
    scene.screens[3].x += 3.5;
    const QImage changed = reused(0.5);
    QCOMPARE(changed, fresh(0.5));
    QVERIFY(changed != before);
  }

  void overlayOutlineGridAndHandles() {
    OverlayPainter overlay;
    overlay.selectedId = 1;
    overlay.showGrid = true;
    // The view has the size of the canvas, so the handle's canvas position is also its pixel
    // position.
    overlay.handles = {QPointF(100, 100)};
    QImage image(1920, 1080, QImage::Format_RGB32);
    image.fill(Qt::black);
    {
      QPainter p(&image);
      overlay.paint(p, QSizeF(1920, 1080));
    }
    QCOMPARE_RGB(image.pixel(700, 340), 0xFF5DB7FF, 40);   // outline, top edge
    // Grid column at u 0.5 (x 935), 1 px wide across two pixel columns.
    QVERIFY(std::abs(qGreen(image.pixel(934, 450)) + qGreen(image.pixel(935, 450)) - 0x83) < 12);
    QCOMPARE_RGB(image.pixel(100, 100), 0xFF4DA6FF, 0);    // handle centre
    QCOMPARE_RGB(image.pixel(100, 93), 0xFFFFFFFF, 120);   // its white ring
    // The point is chosen clear of the grid: in a 4 x 2 grid the nearest lines are the column at x
    // 672.5 and the row at y 510.
    QCOMPARE_RGB(image.pixel(700, 450), 0xFF000000, 0);    // inside, no fill
  }

  // Handles keep their size on screen: a 3840 x 2160 canvas shown 700 px
  // wide still gets handles 14 px across, as easy to see as to grab.
  void handlesKeepTheirScreenSize() {
    OverlayPainter overlay;
    overlay.scene.canvasW = 3840;
    overlay.scene.canvasH = 2160;
    // The view scales by 700 / 3840, about 0.18, so the canvas centre lands at (350, 196.9). A
    // handle 14 canvas pixels across would shrink to about 2.6 px, and the probe 4 px away would
    // miss it.
    overlay.handles = {QPointF(1920, 1080)};
    QImage image(700, 394, QImage::Format_RGB32);
    image.fill(Qt::black);
    {
      QPainter p(&image);
      overlay.paint(p, QSizeF(700, 393.75));
    }
    QCOMPARE_RGB(image.pixel(354, 197), 0xFF4DA6FF, 10);  // 4 px from the centre
    QCOMPARE_RGB(image.pixel(350, 193), 0xFF4DA6FF, 10);
    // 12 px from the centre, so a handle drawn larger than intended is caught too.
    QCOMPARE_RGB(image.pixel(362, 197), 0xFF000000, 0);   // beyond the ring
  }

  void exportSize_data() {
    QTest::addColumn<double>("w");
    QTest::addColumn<double>("h");
    QTest::addColumn<int>("longSide");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("1280 long side") << 1920.0 << 1080.0 << 1280 << QSize(1280, 720);
    QTest::newRow("canvas size") << 1920.0 << 1080.0 << 0 << QSize(1920, 1080);
    // A long side of 0 keeps the canvas size, and both sides are rounded down to even numbers. In
    // the portrait row the width is 1000 * 2560 / 3000 = 853.3, which becomes 852, not the nearer
    // 854.
    QTest::newRow("odd canvas rounds down to even") << 1921.0 << 1081.0 << 0 << QSize(1920, 1080);
    QTest::newRow("portrait 2560") << 1000.0 << 3000.0 << 2560 << QSize(852, 2560);
    QTest::newRow("tiny canvas is at least 2") << 1.0 << 1.0 << 0 << QSize(2, 2);
  }
  void exportSize() {
    QFETCH(double, w);
    QFETCH(double, h);
    QFETCH(int, longSide);
    QFETCH(QSize, expected);
    Scene scene;
    scene.canvasW = w;
    scene.canvasH = h;
    QCOMPARE(sceneExportSize(scene, longSide), expected);
  }

  // korvane-cli render: a scene file with a picture and a video, both under
  // names with spaces, rendered at a time and a long side.
  void cliRendersASceneFile() {
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) QSKIP("no ffmpeg");
    QTemporaryDir dir;
    const QString media = dir.filePath(QStringLiteral("site media"));
    QVERIFY(QDir().mkpath(media));
    QVERIFY(solidImage(QSize(200, 100), 0xFF3080F0).save(media + QStringLiteral("/blue picture.png")));
    QProcess ffmpeg;
    // Generates a one-second clip in a single red, so the frame taken at 0.5 s has a known colour
    // without a video file having to be kept with the tests.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("color=c=0xF02020:size=320x180:rate=30:duration=1"),
                  QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                  media + QStringLiteral("/red clip.mp4")});
    QVERIFY(ffmpeg.waitForFinished(60000));
    QCOMPARE(ffmpeg.exitCode(), 0);
    const QString scene = dir.filePath(QStringLiteral("scene.json"));
    QFile file(scene);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The media paths are relative to the folder of the scene file and contain a space, so both
    // the lookup and the passing on of such names are exercised.
    file.write(R"({"screens": [
      {"id": 1, "x": 100, "y": 100, "sw": 600, "sh": 300, "shadow": false, "contentType": "image",
       "media": "site media/blue picture.png"},
      {"id": 2, "x": 1000, "y": 500, "sw": 600, "sh": 300, "shadow": false, "contentType": "video",
       "shape": "curve", "media": "site media/red clip.mp4"}]})");
    file.close();

    const QString out = dir.filePath(QStringLiteral("out.png"));
    const CliRun run = runCli({QStringLiteral("render"), scene, QStringLiteral("--png"), out,
                               QStringLiteral("--time"), QStringLiteral("0.5"),
                               QStringLiteral("--long-side"), QStringLiteral("960")},
                              dir.filePath(QStringLiteral("tmp")));
    QVERIFY2(run.status == 0, qPrintable(run.errText()));
    const QImage image(out);
    QCOMPARE(image.size(), QSize(960, 540));
    // The output is half the canvas size: (200, 100) is canvas (400, 200), inside the picture's
    // screen, and (650, 350) is (1300, 700), inside the video's. The video gets the larger
    // tolerance because conversion to yuv420p and encoding shift its colour slightly.
    QCOMPARE_RGB(image.pixel(200, 100), 0xFF3080F0, 2);
    QCOMPARE_RGB(image.pixel(650, 350), 0xFFF02020, 12);
    // The frames of the video are not left behind.
    QVERIFY(QDir(dir.filePath(QStringLiteral("tmp")))
                .entryList({QStringLiteral("led_video_*")}, QDir::Dirs)
                .isEmpty());
  }

  void cliFailures_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("sceneJson");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    // A valid scene for the rows that must fail because of their arguments or output path. These
    // rows expect 64 for a malformed command line and 2 for a scene, medium or output that cannot
    // be used.
    const QByteArray good = R"({"screens": []})";
    QTest::newRow("no --png") << QStringList{QStringLiteral("SCENE")} << good << 64 << QString();
    QTest::newRow("time not a number")
        << QStringList{QStringLiteral("SCENE"), QStringLiteral("--png"), QStringLiteral("OUT"),
                       QStringLiteral("--time"), QStringLiteral("soon")}
        << good << 64 << QString();
    QTest::newRow("negative long side")
        << QStringList{QStringLiteral("SCENE"), QStringLiteral("--png"), QStringLiteral("OUT"),
                       QStringLiteral("--long-side"), QStringLiteral("-5")}
        << good << 64 << QString();
    QTest::newRow("two scenes")
        << QStringList{QStringLiteral("SCENE"), QStringLiteral("SCENE"), QStringLiteral("--png"), QStringLiteral("OUT")}
        << good << 64 << QString();
    QTest::newRow("invalid scene")
        << QStringList{QStringLiteral("SCENE"), QStringLiteral("--png"), QStringLiteral("OUT")}
        << QByteArray(R"({"screens": [{"id": 1, "shape": "wave"}]})") << 2 << QStringLiteral("screens[0].shape");
    QTest::newRow("missing picture")
        << QStringList{QStringLiteral("SCENE"), QStringLiteral("--png"), QStringLiteral("OUT")}
        << QByteArray(R"({"screens": [{"id": 1, "contentType": "image", "media": "gone.png"}]})") << 2
        << QStringLiteral("gone.png");
    QTest::newRow("unwritable output")
        << QStringList{QStringLiteral("SCENE"), QStringLiteral("--png"), QStringLiteral("NODIR/out.png")}
        << good << 2 << QStringLiteral("no such folder");
  }
  void cliFailures() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, sceneJson);
    QFETCH(int, code);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString scene = dir.filePath(QStringLiteral("scene.json"));
    QFile file(scene);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(sceneJson);
    file.close();
    const QString out = dir.filePath(QStringLiteral("out.png"));
    // SCENE, OUT and NODIR stand for paths that exist only once the temporary folder does. The
    // replacement is case-sensitive, so the "out.png" in "NODIR/out.png" is left alone. `args` is
    // this run's own copy, and the table row stays unchanged.
    for (QString& a : args) {
      a.replace(QStringLiteral("SCENE"), scene);
      a.replace(QStringLiteral("OUT"), out);
      a.replace(QStringLiteral("NODIR"), dir.filePath(QStringLiteral("no such folder")));
    }
    args.prepend(QStringLiteral("render"));
    const CliRun run = runCli(args, dir.filePath(QStringLiteral("tmp")));
    const QString err = run.errText();
    QCOMPARE(run.status, code);
    // A failure must say something on the error output even where the row asks for no particular
    // text; where it does, the message has to name the offending field or file.
    QVERIFY(!err.trimmed().isEmpty());
    if (!message.isEmpty()) QVERIFY2(err.contains(message), qPrintable(err));
    // A failed run may not leave a picture behind that could be taken for a result.
    QVERIFY(!QFileInfo::exists(out));
  }

  void pngBytesDecodeToTheScene() {
    const Scene scene = plainScene(QStringLiteral("bars"));
    // 960 is the long side, so the 1920 x 1080 canvas comes out as 960 x 540 and the centre of the
    // first bar, x 485, is probed at pixel 242.
    const QByteArray png = scenePngBytes(scene, {}, 0, 960);
    QImage image;
    QVERIFY(image.loadFromData(png, "PNG"));
    QCOMPARE(image.size(), QSize(960, 540));
    QCOMPARE_RGB(image.pixel(int((410 + 0.5 * 150) / 2), 255), 0xFFFFFFFF, 0);
  }
};

// Supplies main() and runs the slots. The generated moc code is included after it because the
// class with Q_OBJECT is defined in this .cpp and not in a header.
QTEST_MAIN(TestRender)
#include "test_render.moc"
