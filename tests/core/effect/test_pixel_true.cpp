#include <QGuiApplication>
#include <QImage>
#include <QRandomGenerator>
#include <QtTest>

#include "core/effect/render.h"

using namespace korvane;

namespace {

constexpr int kW = 640, kH = 360;

// Every pixel its own colour: any resampling other than the area average shows.
QImage pattern() {
  QImage image(kW, kH, QImage::Format_RGB32);
  QRandomGenerator random(7);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) image.setPixel(x, y, 0xFF000000u | random.generate());
  return image;
}

// One flat screen that fills the canvas and shows the pattern pixel for pixel.
Scene patternScene(int pixelW, int pixelH, bool pixelTrue) {
  Scene scene;
  scene.canvasW = kW;
  scene.canvasH = kH;
  ScreenConfig& s = scene.screens[0];
  s.x = 0;
  s.y = 0;
  s.sw = kW;
  s.sh = kH;
  s.border = 0;
  s.shadow = false;
  s.contentType = QStringLiteral("image");
  s.fit = QStringLiteral("stretch");
  s.mediaId = 1;
  s.pixelW = pixelW;
  s.pixelH = pixelH;
  s.pixelTrue = pixelTrue;
  return scene;
}

MediaMap media(const QImage& image) {
  MediaResource r(1, QStringLiteral("image"), QStringLiteral("p.png"), QStringLiteral("p.png"));
  r.image = image;
  MediaMap map;
  map.insert(1, r);
  return map;
}

QImage render(const Scene& scene, const MediaMap& map) {
  RenderContext context;
  return renderSceneImage(context, scene, map, 0, QSize(kW, kH)).copy();
}

// The mean of the k × k block of `image` at wall pixel (i, j).
QRgb blockMean(const QImage& image, int i, int j, int k) {
  int r = 0, g = 0, b = 0;
  for (int y = j * k; y < (j + 1) * k; ++y)
    for (int x = i * k; x < (i + 1) * k; ++x) {
      const QRgb p = image.pixel(x, y);
      r += qRed(p);
      g += qGreen(p);
      b += qBlue(p);
    }
  const int n = k * k;
  return qRgb((r + n / 2) / n, (g + n / 2) / n, (b + n / 2) / n);
}

int worst(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

}  // namespace

class TestPixelTrue : public QObject {
  Q_OBJECT

 private slots:
  void coarseWallShowsTheAreaAverageOfItsPixels() {
    // Two output pixels per wall pixel: blocks, no dots.
    const QImage source = pattern();
    const QImage frame = render(patternScene(kW / 2, kH / 2, true), media(source));
    int off = 0;
    for (int y = 2; y < kH - 2; ++y)
      for (int x = 2; x < kW - 2; ++x) off = std::max(off, worst(frame.pixel(x, y), blockMean(source, x / 2, y / 2, 2)));
    QVERIFY2(off <= 2, qPrintable(QString::number(off)));

    // Without the pixel-true look the same scene shows the pattern itself.
    const QImage plain = render(patternScene(kW / 2, kH / 2, false), media(source));
    QVERIFY(worst(plain.pixel(100, 100), source.pixel(100, 100)) <= 2);
    QVERIFY(worst(plain.pixel(100, 100), blockMean(source, 50, 50, 2)) > 2 ||
            worst(plain.pixel(101, 101), blockMean(source, 50, 50, 2)) > 2);
  }

  void largeWallPixelsAreLitDotsWithDarkGaps() {
    // Ten output pixels per wall pixel.
    const QImage source = pattern();
    const QImage frame = render(patternScene(kW / 10, kH / 10, true), media(source));
    int centreOff = 0;
    for (int j = 1; j < kH / 10 - 1; ++j)
      for (int i = 1; i < kW / 10 - 1; ++i) {
        centreOff = std::max(centreOff, worst(frame.pixel(10 * i + 5, 10 * j + 5), blockMean(source, i, j, 10)));
        // Between the lamps it is dark.
        QVERIFY(qGray(frame.pixel(10 * i, 10 * j)) < 12);
      }
    QVERIFY2(centreOff <= 2, qPrintable(QString::number(centreOff)));
  }

  void finerWallsThanTheOutputChangeNothing() {
    // More wall pixels than output pixels: nothing coarser to show.
    const QImage source = pattern();
    const QImage plain = render(patternScene(0, 0, false), media(source));
    QCOMPARE(render(patternScene(2 * kW, 2 * kH, true), media(source)), plain);
    // Unknown pixels: the switch alone does nothing.
    QCOMPARE(render(patternScene(0, 0, true), media(source)), plain);
  }
};

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  TestPixelTrue t;
  return QTest::qExec(&t, argc, argv);
}

#include "test_pixel_true.moc"
