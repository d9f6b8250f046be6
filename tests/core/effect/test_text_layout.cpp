/*
 * Checks how a screen's text is measured, fitted, scrolled and painted, and how the area left for
 * it on a shaped screen is found and cached. The layout tests read the numbers of
 * layoutScreenText() directly, while the drawing tests paint through drawScreenText() into an
 * image and judge the pixels by bounding box, by total coverage or by comparing whole images. The
 * area tests compute an area first and then ask cachedTextArea() for it. That cache is reached
 * through free functions and outlives a single test, so those tests use separate ranges of screen
 * ids. Two tests repeat the work on pool threads and expect the same results there.
 */
#include "core/effect/text_layout.h"

#include "core/assets.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QRawFont>
#include <QStringDecoder>
#include <QTextLayout>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QtConcurrent/QtConcurrentMap>
#include <cmath>
#include <functional>
#include <numbers>

using namespace korvane;

namespace {

// Builds the screen most tests start from. Opaque white matters to inkBox(), which looks only at
// the red channel: a text colour without red would look like no text at all.
ScreenConfig textScreen(const QString& text, const QString& align = QStringLiteral("left")) {
  ScreenConfig s = ScreenConfig::create(1);
  s.text = text;
  s.textAlign = align;
  s.textColor = 0xFFFFFFFF;
  return s;
}

// Renders the screen's text on black and returns the bounding box of every
// pixel with any red in it (the text colour is white or red).
QRect inkBox(const ScreenConfig& s, QSize size, const QRectF& rect, double heightBasis, double time,
             QImage* out = nullptr) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  // Opaque black keeps alpha at 255 in every pixel, so the premultiplied values read below are the
  // plain colours.
  image.fill(Qt::black);
  {
    // The inner block ends the painter before the pixels are read.
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    drawScreenText(p, s, rect, heightBasis, time);
  }
  QRect box;
  for (int y = 0; y < image.height(); ++y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      // Red of 40 or less does not count, which keeps the faintest antialiased edge pixels from
      // widening the box. With no pixel found the box stays null, and callers test that with
      // isEmpty().
      if (qRed(line[x]) > 40) box |= QRect(x, y, 1, 1);
    }
  }
  if (out) *out = image;
  return box;
}

// The tolerance is absolute, not relative, so callers pass a looser one where rounding adds up. A
// NaN on either side compares false and so fails the check around it.
bool near(double a, double b, double tol = 1e-9) { return std::abs(a - b) <= tol; }

}  // namespace

// Qt Test runs the private slots in the order declared here, and a slot whose name ends in _data
// fills the table of rows for the slot of the same name. Each row is a separate run of that slot.
class TestTextLayout : public QObject {
  Q_OBJECT
 private slots:
  void nothingToDraw_data();
  void nothingToDraw();
  void sizeAndMargins();
  void fitNeverEnlargesAndShrinksToFit();
  void rotationSwapsTheFit();
  void justifyRuns();
  void multiLineBlock();
  void scrollOffsets();
  void inkStaysInTheAvailableArea_data();
  void inkStaysInTheAvailableArea();
  void justifiedInkSpansTheWidth();
  void scrollWrapsAround();
  void chineseRenders();
  void screenTextIsBold();
  void bundledFacesCoverGb2312();
  void uncommonNamesRenderAsThemselves();
  void painterStateKept();
  void drawsFromManyThreads();
  void defaultScreenArea();
  void areaInsideCurvedOutline();
  void cacheFollowsGeometry_data();
  void cacheFollowsGeometry();
  void areasFromManyThreads();
};

void TestTextLayout::nothingToDraw_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QRectF>("rect");
  QTest::addColumn<double>("zoom");
  QTest::newRow("blank text") << "  \n \n\t" << QRectF(0, 0, 200, 100) << 1.0;
  QTest::newRow("empty text") << "" << QRectF(0, 0, 200, 100) << 1.0;
  QTest::newRow("no width") << "A" << QRectF(0, 0, 0, 100) << 1.0;
  QTest::newRow("negative height") << "A" << QRectF(0, 0, 100, -5) << 1.0;
  // The margin is 0.04 of the shorter side plus 0.5. For a width of 1 that is 0.54 on each side,
  // which leaves 1 - 1.08 = -0.08, so there is no room although the rectangle itself is not empty.
  QTest::newRow("margins eat the area") << "A" << QRectF(0, 0, 1, 100) << 1.0;
  QTest::newRow("zero zoom") << "A" << QRectF(0, 0, 200, 100) << 0.0;
}

void TestTextLayout::nothingToDraw() {
  QFETCH(QString, text);
  QFETCH(QRectF, rect);
  QFETCH(double, zoom);
  ScreenConfig s = textScreen(text);
  s.contentZoom = zoom;
  // Layout and drawing are checked apart: the layout must return nothing, and drawing the same
  // input must leave the image black.
  QVERIFY(!layoutScreenText(s, rect, 100, 0));
  QVERIFY(inkBox(s, QSize(200, 100), rect, 100, 0).isEmpty());
}

void TestTextLayout::sizeAndMargins() {
  const auto l = layoutScreenText(textScreen(QStringLiteral("A")), QRectF(0, 0, 60, 20), 340, 0);
  QVERIFY(l);
  // The shorter side is 20, so the margin is 0.04 × 20 + 0.5 = 1.3, and twice that comes off both
  // sides: 60 - 2.6 = 57.4 and 20 - 2.6 = 17.4.
  QVERIFY(near(l->margin, 1.3));
  QVERIFY(near(l->availW, 57.4));
  QVERIFY(near(l->availH, 17.4));
  // The font size comes from the height basis, not from the rectangle: 0.28 × 340 = 95.2, although
  // the area is only 17.4 high. Fitting is left to the scale and does not alter this size.
  QVERIFY(near(l->size, 95.2));
  QVERIFY(l->lineHeight >= 1.25 * 95.2);
  QVERIFY(l->maxAscent > 0.5 * 95.2 && l->maxAscent < 1.25 * 95.2);
}

void TestTextLayout::fitNeverEnlargesAndShrinksToFit() {
  ScreenConfig s = textScreen(QStringLiteral("LED 123"));
  const QRectF big(0, 0, 4000, 1000);
  auto l = layoutScreenText(s, big, 100, 0);  // 28 px text in a wide area
  QVERIFY(l);
  // The scale is the smaller of the zoom and the factor that makes the block fit. Here the area is
  // far larger than the text, so the zoom alone decides: 1, then 1.5.
  QCOMPARE(l->scale, 1.0);
  s.contentZoom = 1.5;
  QCOMPARE(layoutScreenText(s, big, 100, 0)->scale, 1.5);
  s.contentZoom = 1;

  // An available width of half the block width halves the text.
  const double blockW = l->right - l->left;
  // Solves that formula for w. A block 100 wide needs 50 available, so w = 51 / 0.92 = 55.43; the
  // margins of 2.717 on both sides then leave exactly 50. It holds only while w is below the
  // height of 1000, because the margin follows the shorter side.
  const double w = (blockW / 2 + 1) / 0.92;  // availW = 0.92 w - 1 while w < h
  l = layoutScreenText(s, QRectF(0, 0, w, 1000), 100, 0);
  QVERIFY(l);
  QVERIFY(near(l->availW, blockW / 2, 1e-6));
  QVERIFY(near(l->scale, 0.5, 1e-9));
  // Zoom does not change the fitted size, only the limit.
  s.contentZoom = 2;
  QVERIFY(near(layoutScreenText(s, QRectF(0, 0, w, 1000), 100, 0)->scale, 0.5, 1e-9));
}

void TestTextLayout::rotationSwapsTheFit() {
  ScreenConfig s = textScreen(QStringLiteral("WIDE TEXT"));
  // The margin here is 0.04 × 200 + 0.5 = 8.5, leaving 183 across and 1983 down. Text too wide for
  // the first has ample room in the second once it is turned.
  const QRectF tall(0, 0, 200, 2000);
  const auto flat = layoutScreenText(s, tall, 200, 0);
  s.textAngle = 90;
  const auto turned = layoutScreenText(s, tall, 200, 0);
  QVERIFY(flat && turned);
  const double blockW = flat->right - flat->left;
  const double blockH = flat->bottom - flat->top;
  // This guards the premise of the test: if the font made the text narrower than the area, the
  // flat scale would be 1 and the comparison below would show nothing.
  QVERIFY(blockW > 192);  // too wide for the rectangle when flat
  // A quarter turn swaps the sides of the box around the text, and the fit must use that turned
  // box rather than the block's own width and height.
  QVERIFY(near(turned->rotW, blockH, 1e-6));
  QVERIFY(near(turned->rotH, blockW, 1e-6));
  QVERIFY(flat->scale < 1);
  QCOMPARE(turned->scale, 1.0);
}

void TestTextLayout::justifyRuns() {
  ScreenConfig s = textScreen(QStringLiteral("AB"), QStringLiteral("justify"));
  const QRectF rect(0, 0, 1000, 200);
  auto l = layoutScreenText(s, rect, 100, 0);
  QVERIFY(l);
  // Justified text takes the whole available width as its block, here 1000 - 2 × 8.5 = 983, and
  // each character becomes a run of its own, the first at 0 and the last ending at the block's
  // edge.
  QVERIFY(near(l->blockW0, l->availW));
  QCOMPARE(l->runs.size(), 2);
  QCOMPARE(l->runs[0].text, QStringLiteral("A"));
  QCOMPARE(l->runs[0].x, 0.0);
  QVERIFY(near(l->runs[1].x + l->runs[1].width, l->blockW0, 1e-6));

  // Three code points: equal gaps; a surrogate pair stays one run.
  s.text = QStringLiteral("A") + QString::fromUcs4(U"\U0001F600") + QStringLiteral("C");
  l = layoutScreenText(s, rect, 100, 0);
  QCOMPARE(l->runs.size(), 3);
  // The run holds two UTF-16 units for one character. Splitting by QChar would give four runs and
  // break the pair.
  QCOMPARE(l->runs[1].text.size(), 2);
  const double gap1 = l->runs[1].x - (l->runs[0].x + l->runs[0].width);
  const double gap2 = l->runs[2].x - (l->runs[1].x + l->runs[1].width);
  QVERIFY(near(gap1, gap2, 1e-6));

  // A single character sits at the start, as "left" would place it.
  s.text = QStringLiteral("A");
  l = layoutScreenText(s, rect, 100, 0);
  QCOMPARE(l->runs.size(), 1);
  QCOMPARE(l->runs[0].x, 0.0);
  const auto left = layoutScreenText(textScreen(QStringLiteral("A")), rect, 100, 0);
  // The anchor is the middle of the drawn block, so half the scaled width is taken off to compare
  // left edges. The anchors themselves may differ, since the two blocks need not be equally wide.
  QVERIFY(near(l->anchor.x() - l->rotW * l->scale / 2, left->anchor.x() - left->rotW * left->scale / 2));

  // Zoom widens the justified block only up to the available width.
  s.text = QStringLiteral("AB");
  s.contentZoom = 2;
  l = layoutScreenText(s, rect, 100, 0);
  // The block is measured before scaling: at zoom 2 it is 983 / 2 = 491.5 units wide and covers
  // 983 once drawn. Laid out at the full width, it would have to be shrunk again and the zoom
  // would be lost.
  QVERIFY(near(l->blockW0, l->availW / 2));
}

void TestTextLayout::multiLineBlock() {
  ScreenConfig s = textScreen(QStringLiteral("ONE\n\nLONGER LINE"), QStringLiteral("right"));
  const auto l = layoutScreenText(s, QRectF(0, 0, 4000, 2000), 100, 0);
  QVERIFY(l);
  QCOMPARE(l->runs.size(), 3);  // the empty line counts
  // The empty line keeps its own run, so the third line sits two line heights below the first and
  // not one.
  QVERIFY(near(l->runs[2].baseline - l->runs[0].baseline, 2 * l->lineHeight));
  QCOMPARE(l->runs[2].x, 0.0);  // the longest line sets the block width
  QVERIFY(near(l->runs[0].x + l->runs[0].width, l->blockW0));
  // Three lines add only two line heights, plus one ascent above the first baseline and one
  // descent below the last.
  QVERIFY(near(l->bottom, 2 * l->lineHeight + l->maxAscent + l->maxDescent));
  // Right aligned: the block's right edge meets the margin.
  QVERIFY(near(l->anchor.x() + l->rotW * l->scale / 2, 4000 - l->margin));
}

void TestTextLayout::scrollOffsets() {
  // availW 460 and a 20 px font give a loop of 460 + 40 = 500 block units.
  ScreenConfig s = textScreen(QStringLiteral("AB"));
  s.fontSizePercent = 20;
  s.scrollMode = QStringLiteral("forward");
  s.textSpeed = 60;
  const QRectF rect(0, 0, 469, 100);
  // Takes the value out of the optional unchecked, so it may be used only with text and areas that
  // give a layout, as all of these do.
  auto at = [&](double t) { return *layoutScreenText(s, rect, 100, t); };
  QVERIFY(at(0).scrolling);
  QCOMPARE(at(0).scale, 1.0);
  QVERIFY(near(at(0).period, 500));
  // Copies of the text stand one period apart on both sides of the original, so that another is
  // ready to enter when one leaves.
  QCOMPARE(at(0).copies, (QList<int>{-2, -1, 0, 1, 2}));
  QVERIFY(near(at(1).offset, -60, 1e-9));
  QVERIFY(near(at(2).offset, -120, 1e-9));
  // After 500 / 60 seconds exactly one loop has passed, but rounding may leave the remainder just
  // above 0 or just below 500. Both are the same picture, so both are accepted.
  const double wrapped = std::fmod(at(500.0 / 60).offset, 500.0);
  QVERIFY2(near(wrapped, 0, 1e-6) || near(std::abs(wrapped), 500, 1e-6), qPrintable(QString::number(wrapped)));
  QVERIFY(near(at(9).offset, -40, 1e-9));  // 540 wraps to 40

  s.scrollMode = QStringLiteral("backward");
  QVERIFY(near(at(1).offset, 60, 1e-9));
  // One second before zero gives -60, which wraps to 500 - 60 = 440.
  QVERIFY(near(at(-1).offset, 440, 1e-9));  // the remainder is never negative

  s.scrollMode = QStringLiteral("forward");
  s.textSpeed = 0;
  const auto still = at(3);
  // Forward mode at speed 0 must count as standing still, with one copy and no offset, rather than
  // as a loop that does not move.
  QVERIFY(!still.scrolling);
  QCOMPARE(still.offset, 0.0);
  QCOMPARE(still.copies, QList<int>{0});
  s.scrollMode = QStringLiteral("fixed");
  s.textSpeed = 60;
  QVERIFY(!at(3).scrolling);
}

void TestTextLayout::inkStaysInTheAvailableArea_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("align");
  QTest::addColumn<QString>("valign");
  QTest::addColumn<double>("angle");
  QTest::addColumn<double>("percent");
  QTest::newRow("big centred") << "HELLO WORLD" << "center" << "middle" << 0.0 << 80.0;
  QTest::newRow("left top") << "Mg" << "left" << "top" << 0.0 << 30.0;
  QTest::newRow("right bottom") << "Mg" << "right" << "bottom" << 0.0 << 30.0;
  QTest::newRow("two lines turned 90") << "LINE ONE\nTWO" << "center" << "middle" << 90.0 << 60.0;
  QTest::newRow("turned 30, justified") << "A B C" << "justify" << "top" << 30.0 << 50.0;
  QTest::newRow("chinese, -45") << "欢迎光临" << "center" << "bottom" << -45.0 << 120.0;
}

void TestTextLayout::inkStaysInTheAvailableArea() {
  QFETCH(QString, text);
  QFETCH(QString, align);
  QFETCH(QString, valign);
  QFETCH(double, angle);
  QFETCH(double, percent);
  ScreenConfig s = textScreen(text, align);
  s.verticalAlign = valign;
  s.textAngle = angle;
  s.fontSizePercent = percent;
  // The image used below is 20 wider and 10 higher than this rectangle on each side, so ink that
  // leaves the rectangle is seen instead of being clipped away.
  const QRectF rect(20, 10, 300, 120);
  const auto l = layoutScreenText(s, rect, 120, 0);
  QVERIFY(l);
  const QRect ink = inkBox(s, QSize(340, 140), rect, 120, 0);
  QVERIFY(!ink.isEmpty());
  const QRectF avail = rect.adjusted(l->margin, l->margin, -l->margin, -l->margin);
  // As a QRectF the box reaches the far edge of its last pixels, while QRect::right() and bottom()
  // name the last pixel itself, one less.
  const QRectF inkF(ink);
  QVERIFY2(avail.adjusted(-1, -1, 1, 1).contains(inkF),
           qPrintable(QStringLiteral("ink %1,%2 %3x%4").arg(ink.x()).arg(ink.y()).arg(ink.width()).arg(ink.height())));
  // The anchored side lies near the margin: within the side bearings, or
  // within the space above capitals and below the baseline.
  const double slackX = 0.2 * l->size * l->scale + 2;
  const double slackY = 0.5 * l->size * l->scale + 2;
  if (align == QLatin1String("left")) QVERIFY(inkF.left() - avail.left() < slackX);
  if (align == QLatin1String("right")) QVERIFY(avail.right() - inkF.right() < slackX);
  if (valign == QLatin1String("top")) QVERIFY(inkF.top() - avail.top() < slackY);
  if (valign == QLatin1String("bottom")) QVERIFY(avail.bottom() - inkF.bottom() < slackY);
}

void TestTextLayout::justifiedInkSpansTheWidth() {
  ScreenConfig s = textScreen(QStringLiteral("IIII"), QStringLiteral("justify"));
  s.fontSizePercent = 30;
  const QRectF rect(0, 0, 400, 100);
  const auto l = layoutScreenText(s, rect, 100, 0);
  const QRect ink = inkBox(s, QSize(400, 100), rect, 100, 0);
  // The margin is 4.5, so ink must begin before 12.5 and reach beyond 387.5. The extra 8 px allow
  // for the blank space at the sides of the outer letters.
  QVERIFY(ink.left() < l->margin + 8);
  QVERIFY(ink.right() > 400 - l->margin - 8);
  // Left-aligned, the same text is narrow.
  s.textAlign = QStringLiteral("left");
  QVERIFY(inkBox(s, QSize(400, 100), rect, 100, 0).right() < 200);
}

void TestTextLayout::scrollWrapsAround() {
  ScreenConfig s = textScreen(QStringLiteral("A"));
  s.fontSizePercent = 20;
  s.scrollMode = QStringLiteral("forward");
  s.textSpeed = 60;
  const QRectF rect(0, 0, 469, 100);
  const QSize size(469, 100);
  const QRect still = inkBox(s, size, rect, 100, 0);
  QVERIFY(!still.isEmpty());
  // The steps below depend on this: a letter that ends before 40 is wholly off the image after
  // moving 60 to the left, so the only ink left comes from the next copy.
  QVERIFY(still.right() < 40);
  // After a second the letter has moved 60 px left, off the image, and the
  // next copy enters 500 px to its right.
  const QRect moved = inkBox(s, size, rect, 100, 1);
  QVERIFY(!moved.isEmpty());
  QVERIFY(moved.left() > still.left() + 430);
  // The copy one period to the right has moved as well: 500 - 60 = 440 from where the letter
  // stood. One pixel of difference is allowed for antialiasing.
  QVERIFY(std::abs(moved.left() - (still.left() + 440)) <= 1);
  // Backward: moves right.
  s.scrollMode = QStringLiteral("backward");
  const QRect back = inkBox(s, size, rect, 100, 1);
  QVERIFY(std::abs(back.left() - (still.left() + 60)) <= 1);
}

void TestTextLayout::chineseRenders() {
  ScreenConfig s = textScreen(QStringLiteral("欢迎光临"), QStringLiteral("center"));
  s.textColor = 0xFFFF3B3B;
  QImage image;
  const QRect ink = inkBox(s, QSize(600, 200), QRectF(0, 0, 600, 200), 200, 0, &image);
  QVERIFY(ink.width() > 180);  // four 56 px glyphs, not nothing
  QVERIFY(ink.height() > 40);
  int solid = 0;
  for (int y = ink.top(); y <= ink.bottom(); ++y) {
    for (int x = ink.left(); x <= ink.right(); ++x) {
      // Only pixels fully covered by a glyph have exactly the text colour, since edges are mixed
      // with the black. Counting them shows filled strokes in the right colour and not just a box
      // of the right size.
      if (image.pixel(x, y) == 0xFFFF3B3B) ++solid;
    }
  }
  QVERIFY(solid > 1000);
  // Centred: the ink's middle is near the rectangle's middle.
  QVERIFY(std::abs(ink.center().x() - 300) < 15);
  QVERIFY(std::abs(ink.center().y() - 100) < 25);
}

// Total coverage of the text drawn on transparent.
double inkOf(const std::function<void(QPainter&)>& draw) {
  QImage image(700, 200, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p);
  }
  double ink = 0;
  for (int y = 0; y < image.height(); ++y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) ink += qAlpha(line[x]);
  }
  return ink / 255;
}

// Screen texts ask for weight 700 and get the bundled font's real bold face:
// as much ink as that face, clearly more than the regular one.
void TestTextLayout::screenTextIsBold() {
  const QString text = QStringLiteral("国家电视台");
  ScreenConfig s = textScreen(text, QStringLiteral("center"));
  s.fontSizePercent = 50;  // 100 px in a 200 px high rectangle: fits unscaled
  const double screen = inkOf([&](QPainter& p) { drawScreenText(p, s, QRectF(0, 0, 700, 200), 200, 0); });
  auto plain = [&](QFont::Weight weight) {
    return inkOf([&](QPainter& p) {
      // The bundled fonts must be registered before a font asks for their family, or Qt would
      // substitute another one.
      ensureAppFont();
      QFont f;
      f.setFamilies({QString::fromLatin1(kAppFontFamily)});
      f.setPixelSize(100);
      f.setWeight(weight);
      f.setHintingPreference(QFont::PreferNoHinting);
      p.setFont(f);
      p.setPen(Qt::white);
      p.drawText(QPointF(20, 150), text);
    });
  };
  const double regular = plain(QFont::Normal), bold = plain(QFont::Bold);
  // Qt can thicken a regular face by itself when a family has no bold one. This makes sure that a
  // real bold style is registered, so that the ink compared below is that of the face.
  QVERIFY(QFontDatabase::styles(QString::fromLatin1(kAppFontFamily)).contains(QStringLiteral("Bold")));
  QVERIFY2(bold > 1.25 * regular && std::abs(screen - bold) < 0.03 * bold,
           qPrintable(QStringLiteral("screen %1, bold face %2, regular face %3").arg(screen).arg(bold).arg(regular)));
}

// Every character of GB 2312 from its byte table (rows 0xA1-0xA9 and
// 0xB0-0xF7) as GB 18030 reads them, as today's input methods type them: it
// fills a few of the empty cells; the unassigned ones become private use.
QList<char32_t> gb2312Characters() {
  QStringDecoder decoder("GB18030");
  QList<char32_t> out;
  // Whether Qt knows this encoding depends on how it was built. The empty list then fails the size
  // check in bundledFacesCoverGb2312(), so the coverage test cannot pass by checking nothing.
  if (!decoder.isValid()) return out;
  for (int hi = 0xA1; hi <= 0xF7; ++hi) {
    if (hi >= 0xAA && hi <= 0xAF) continue;
    // The 9 symbol rows and 72 hanzi rows of 94 cells each make 7614 pairs to try; the filter
    // below drops those without an assigned character.
    for (int lo = 0xA1; lo <= 0xFE; ++lo) {
      const char pair[2] = {static_cast<char>(hi), static_cast<char>(lo)};
      const QString text = decoder.decode(QByteArrayView(pair, 2));
      const QList<uint> ucs = text.toUcs4();
      if (ucs.size() != 1 || (ucs[0] >= 0xE000 && ucs[0] <= 0xF8FF) || ucs[0] == 0xFFFD) continue;
      out << ucs[0];
    }
  }
  return out;
}

// Both bundled faces hold a glyph for every GB 2312 character, and the
// editor's font list finds each in the bundled family, not in a system font
// that another machine may lack.
void TestTextLayout::bundledFacesCoverGb2312() {
  const QList<char32_t> characters = gb2312Characters();
  QVERIFY(characters.size() >= 7445);  // 682 symbols, 6763 hanzi
  for (const char* path : {kAppFontPath, kAppBoldFontPath}) {
    QFile file(QString::fromLatin1(path));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Loading the face from the file's bytes bypasses the font database, so no fallback font can
    // answer for a glyph this one lacks.
    const QRawFont face(file.readAll(), 32);
    QVERIFY(face.isValid());
    QString missing;
    for (const char32_t c : characters) {
      if (!face.supportsCharacter(c)) missing += QString::fromUcs4(&c, 1);
    }
    QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("%1 lacks %2 characters: %3")
                                               .arg(QString::fromLatin1(path))
                                               .arg(missing.size())
                                               .arg(missing.left(60))));
  }

  ensureAppFont();
  QString text;
  for (const char32_t c : characters) text += QString::fromUcs4(&c, 1);
  for (const QFont::Weight weight : {QFont::Normal, QFont::Bold}) {
    QFont font;
    font.setFamilies({QStringLiteral("Microsoft YaHei"), QString::fromLatin1(kAppFontFamily)});
    font.setWeight(weight);
    font.setPixelSize(32);
    QTextLayout layout(text, font);
    layout.beginLayout();
    // The line is given no width, so endLayout() lets it take the whole text and nothing is
    // wrapped onto lines that were not created.
    layout.createLine();
    layout.endLayout();
    qsizetype glyphs = 0;
    for (const QGlyphRun& run : layout.glyphRuns()) {
      // Qt splits the text into glyph runs by the font that supplied them, so a character taken
      // from a fallback font shows up as a run of another family.
      QCOMPARE(run.rawFont().familyName(), QString::fromLatin1(kAppFontFamily));
      const QList<quint32> indexes = run.glyphIndexes();
      QVERIFY(!indexes.contains(0));  // the empty box
      glyphs += indexes.size();
    }
    // One glyph for each UTF-16 unit means that no character was dropped, merged with its
    // neighbour or left off the line.
    QCOMPARE(glyphs, text.size());
  }
}

// Names that common fonts subsets leave out render as their own shapes:
// seven different pictures, none the box a missing glyph gives.
void TestTextLayout::uncommonNamesRenderAsThemselves() {
  auto picture = [](const QString& text) {
    QImage image;
    inkBox(textScreen(text, QStringLiteral("center")), QSize(200, 200), QRectF(0, 0, 200, 200), 200, 0, &image);
    return image;
  };
  // The reference picture goes through the same drawing path, size and alignment as the real
  // characters, so an equal image can only mean that the same shape was drawn.
  const QImage box = picture(QString(QChar(0xE000)));  // private use: in no face
  QList<QImage> seen;
  for (const QChar c : QStringLiteral("莅鑫馨晟昊钰祺")) {
    const QImage shown = picture(QString(c));
    QVERIFY2(shown != box, qPrintable(QString(c)));
    QVERIFY2(!seen.contains(shown), qPrintable(QString(c)));
    seen << shown;
  }
}

void TestTextLayout::painterStateKept() {
  QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&image);
  // The painter starts with a shift and a green pen, so that drawing code which resets to defaults
  // instead of restoring is caught too. Turned, scrolling text in two lines makes the drawing
  // change the transform.
  p.translate(3, 4);
  p.setPen(Qt::green);
  ScreenConfig s = textScreen(QStringLiteral("A\nB"));
  s.textAngle = 20;
  s.scrollMode = QStringLiteral("backward");
  drawScreenText(p, s, QRectF(0, 0, 90, 90), 90, 1.5);
  QCOMPARE(p.transform(), QTransform::fromTranslate(3, 4));
  QCOMPARE(p.pen().color(), QColor(Qt::green));
}

void TestTextLayout::drawsFromManyThreads() {
  // Frames are painted on worker threads: the same text must come out the
  // same on each of them.
  ScreenConfig s = textScreen(QStringLiteral("欢迎光临 LED\n第二行"), QStringLiteral("justify"));
  s.scrollMode = QStringLiteral("forward");
  // The screen is captured by value and each call paints into its own image, so what the threads
  // share is whatever the drawing code itself keeps. The int is unused; it only gives
  // blockingMapped() eight items to spread out.
  auto render = [s](int) {
    QImage image(320, 120, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter p(&image);
    drawScreenText(p, s, QRectF(0, 0, 320, 120), 120, 0.7);
    // The painter must finish before the image is returned, because it would otherwise still be
    // active on it when the result is handed over.
    p.end();
    return image;
  };
  const QImage serial = render(0);
  const QList<QImage> images = QtConcurrent::blockingMapped(QList<int>{1, 2, 3, 4, 5, 6, 7, 8}, render);
  for (const QImage& image : images) QCOMPARE(image, serial);
}

void TestTextLayout::defaultScreenArea() {
  ScreenConfig s = ScreenConfig::create(101);
  // An id that no other test uses, so nothing can have been cached for this screen yet.
  QVERIFY(!cachedTextArea(s));
  const QRectF area = QCoro::waitFor(computeTextArea(s));
  QCOMPARE(area, QRectF(8.203125, 2.65625, 1033.59375, 334.6875));
  QCOMPARE(cachedTextArea(s), std::optional<QRectF>(area));
  // A rotated, moved screen has the same local area.
  s.rotation = 33;
  s.x = -200;
  // The area is given in the screen's own unrotated coordinates, so moving or turning the screen
  // must leave it unchanged.
  QCOMPARE(QCoro::waitFor(computeTextArea(s)), area);
}

void TestTextLayout::areaInsideCurvedOutline() {
  ScreenConfig s = ScreenConfig::create(102);
  s.shape = QStringLiteral("curve");
  s.bend = 0.8;
  s.rotation = 25;
  s.corners[1] = QPointF(0.05, -0.2);
  const QRectF area = textAreaNow(s);
  QVERIFY(area.width() > 0.5 * s.sw);
  QVERIFY(area.height() > 0.3 * s.sh);
  // Back on the canvas, every corner of the area lies inside the outline.
  const QPointF c = surfacePoint(s, 0.5, 0.5);
  QTransform toCanvas;
  // QTransform applies the step added last first: a point is shifted so that the middle of the
  // screen lies at the origin, then rotated, then moved to the surface's centre on the canvas. The
  // local point (sw / 2, sh / 2) therefore lands on c.
  toCanvas.translate(c.x(), c.y());
  toCanvas.rotate(s.rotation);
  toCanvas.translate(-s.sw / 2, -s.sh / 2);
  const QPolygonF outline = boundary(s);
  for (const QPointF& p : {area.topLeft(), area.topRight(), area.bottomLeft(), area.bottomRight()}) {
    QVERIFY(contains(outline, toCanvas.map(p)));
  }
}

void TestTextLayout::cacheFollowsGeometry_data() {
  QTest::addColumn<QString>("change");
  QTest::addColumn<bool>("stale");
  // Changes that leave the local area as it is must keep the cache entry; the row below lists
  // those that alter the geometry or its grid and must miss it.
  for (const char* c : {"rotation", "x", "y", "text", "name"}) QTest::newRow(c) << c << false;
  for (const char* c : {"bend", "shape", "corner", "grid", "cols", "rows", "sw", "sh"}) QTest::newRow(c) << c << true;
}

void TestTextLayout::cacheFollowsGeometry() {
  QFETCH(QString, change);
  QFETCH(bool, stale);
  // Being static, the counter goes on from row to row: the 13 rows take ids 200 to 212, so no row
  // finds an area stored by an earlier one, and they stay below the 300 used by
  // areasFromManyThreads().
  static int nextId = 200;
  ScreenConfig s = ScreenConfig::create(nextId++);
  s.shape = QStringLiteral("fold");
  const ScreenConfig original = s;
  const QString before = jsonKey(s);
  textAreaNow(s);
  QVERIFY(cachedTextArea(s));

  if (change == "rotation") s.rotation = 45;
  if (change == "x") s.x += 100;
  if (change == "y") s.y -= 100;
  if (change == "text") s.text = QStringLiteral("x");
  if (change == "name") s.name = QStringLiteral("x");
  if (change == "bend") s.bend = 0.41;
  if (change == "shape") s.shape = QStringLiteral("curve");
  // Even a shift of 1e-9 must give another key; a key made from rounded numbers would miss it.
  if (change == "corner") s.corners[3] = QPointF(0, 1e-9);
  // An entry of zero moves nothing, yet the screen now holds an offset it did not have, and that
  // alone counts as a change.
  if (change == "grid") s.gridOffsets.set(QStringLiteral("0,0"), QPointF(0, 0));
  if (change == "cols") s.cols = 5;
  if (change == "rows") s.rows = 3;
  if (change == "sw") s.sw += 0.5;
  if (change == "sh") s.sh -= 0.5;

  // The key and the cache are checked together: a key that changes without need costs a new
  // computation, and one that fails to change would return the area of another shape.
  QCOMPARE(jsonKey(s) != before, stale);
  QCOMPARE(!cachedTextArea(s).has_value(), stale);
  if (stale) {
    textAreaNow(s);
    QVERIFY(cachedTextArea(s));
    // An export still rendering the earlier geometry keeps its area.
    QVERIFY(cachedTextArea(original));
  }
}

void TestTextLayout::areasFromManyThreads() {
  QList<ScreenConfig> screens;
  for (int i = 0; i < 16; ++i) {
    ScreenConfig s = ScreenConfig::create(300 + i);
    s.shape = i % 2 ? QStringLiteral("cylinder") : QStringLiteral("curve");
    // Bends run from 0 to 0.75 while the shape alternates, so the 16 areas are computed from
    // different geometry.
    s.bend = 0.05 * i;
    screens.append(s);
  }
  // blockingMapped() returns results in the order of its input, so parallel[i] belongs to
  // screens[i] whichever thread finished first.
  const QList<QRectF> parallel = QtConcurrent::blockingMapped(screens, &textAreaNow);
  for (qsizetype i = 0; i < screens.size(); ++i) {
    QCOMPARE(cachedTextArea(screens[i]), std::optional<QRectF>(parallel[i]));
    ScreenConfig other = screens[i];
    // The same geometry under another id, computed on this thread, must give the same area as the
    // parallel run.
    other.id += 1000;
    QCOMPARE(textAreaNow(other), parallel[i]);
  }
}

// Supplies main() with the Qt application object that fonts and painting need. The .moc include
// after it is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestTextLayout)
#include "test_text_layout.moc"
