/*
 * Tests what a drawing document turns into: painted pixels, PNG bytes, SVG text and PDF pages.
 * Single operations are painted on a white image or put in a small hand-made document, while whole
 * documents come from computeModel followed by renderDrawing or renderPower. PDFs are read back in
 * two ways, by unpacking the page content for font sizes and by running pdftotext. The checks that
 * need that program are skipped where it isn't installed.
 */
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "core/drawing/render_drawing.h"
#include "core/drawing/pdf_export.h"
#include "core/drawing/power.h"

using namespace korvane;

// Lets QTest carry a document pointer as a data column and QFETCH read it back in pdfTextSizes.
// The macro has to stand at global scope, ahead of that use.
Q_DECLARE_METATYPE(std::shared_ptr<const DrawDoc>)

namespace {

// Paints one operation alone, at s pixels per unit, on a white page, so that every non-white pixel
// in the result comes from the operation.
QImage paintOne(const DrawOp& op, QSize size, double s = 1) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  op.paint(p, s);
  // Painting has to finish before the image is handed back, because the local painter would
  // otherwise be destroyed only after the return value is built.
  p.end();
  return image;
}

bool dark(const QImage& img, int x, int y) { return qGray(img.pixel(x, y)) < 128; }

// Horizontal extent of the non-white pixels.
std::pair<int, int> inkColumns(const QImage& img) {
  // The start values are reversed on purpose: a blank image returns {width, -1}, and callers
  // recognise "nothing painted" by that.
  int lo = img.width(), hi = -1;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (qGray(img.pixel(x, y)) < 200) {
        lo = std::min(lo, x);
        hi = std::max(hi, x);
      }
  return {lo, hi};
}

// Collects the operations of one type in document order, which is why tests may index the result.
// The pointers still belong to the document, so it must outlive the vector.
template <typename Op>
std::vector<const Op*> opsOf(const DrawDoc& doc) {
  std::vector<const Op*> out;
  for (const auto& op : doc.ops)
    if (auto* o = dynamic_cast<const Op*>(op.get())) out.push_back(o);
  return out;
}

// Width of the ink of one text of the given size painted at scale s, the way
// a PNG export (s = pixels per unit) or the preview (a scaled painter) does.
double textInkWidth(double size, double s, bool preview) {
  auto doc = std::make_shared<DrawDoc>();
  doc->width = 1000;
  doc->height = 60;
  doc->add<TextOp>(10, 40, size, QStringLiteral("LED 屏安装结构示意 · 单位：mm · 重量按理论管长估算"), QStringLiteral("black"),
                   QStringLiteral("start"));
  QImage image;
  if (preview) {
    // The image is rounded up to whole pixels, but the painter below gets the exact fractional
    // size, so the scale under test isn't rounded along with it.
    image = QImage(QSize(int(std::ceil(1000 * s)), int(std::ceil(60 * s))), QImage::Format_RGB32);
    image.fill(Qt::white);  // a new image holds whatever its memory held
    QPainter p(&image);
    DocPainter(doc).paint(p, QSizeF(1000 * s, 60 * s));
  } else {
    // rasterize takes the long side in pixels. With s = 2.327 that is 2327, and lround keeps a
    // product that lands just under a whole number from losing a pixel.
    image = rasterize(*doc, int(std::lround(1000 * s)));
  }
  const auto [lo, hi] = inkColumns(image);
  // Both columns contain ink, so the width counts both ends.
  return hi - lo + 1;
}

// The page content of a PDF written by writePdf (its first deflated stream with text).
QByteArray pdfContent(const QByteArray& pdf) {
  qsizetype at = 0;
  while ((at = pdf.indexOf("/FlateDecode", at)) >= 0) {
    // The data begins right after the 7 characters of "stream" and its line break. The search then
    // goes on from the end of this stream, so packed bytes are never mistaken for a new header.
    const qsizetype start = pdf.indexOf("stream\n", at) + 7;
    const qsizetype end = pdf.indexOf("endstream", start);
    at = end;
    QByteArray packed = pdf.mid(start, end - start);
    // qUncompress wants the expected size in front of the data as four bytes, highest first. An
    // estimate is used, and the bytes are prepended lowest first so they end up in order: 100
    // packed bytes give 4000, stored as 00 00 0F A0.
    const quint32 hint = quint32(packed.size()) * 40;
    packed.prepend(char(hint & 0xff)).prepend(char((hint >> 8) & 0xff)).prepend(char((hint >> 16) & 0xff)).prepend(char(hint >> 24));
    const QByteArray content = qUncompress(packed);
    // BT opens a text object, so streams without one, such as embedded fonts, are passed over.
    if (content.contains("\nBT\n")) return content;
  }
  return {};
}

// The size every text of the page is shown at: the font size times the scale of
// the transformation in force (the last "cm" before the text object).
QList<double> shownTextSizes(const QByteArray& content) {
  // Walks the text objects in page order and moves a second cursor through the transformations, so
  // each size is paired with the last "cm" that precedes it.
  QList<double> sizes;
  static const QRegularExpression cm(QStringLiteral("([-0-9.e]+) ([-0-9.e]+) ([-0-9.e]+) ([-0-9.e]+) [-0-9.e]+ [-0-9.e]+ cm\n"));
  static const QRegularExpression tf(QStringLiteral("BT\n/F[0-9]+ ([0-9.]+) Tf"));
  // Latin-1 maps each byte to one character, so binary bytes in the content can't upset the
  // positions compared below.
  const QString text = QString::fromLatin1(content);
  double scale = 1;
  qsizetype cmAt = 0;
  auto it = tf.globalMatch(text);
  while (it.hasNext()) {
    const auto m = it.next();
    // Reads on from the last transformation used and stops at the first one behind this text,
    // which is left for a later text.
    for (auto c = cm.globalMatch(text, cmAt); c.hasNext();) {
      const auto cmMatch = c.next();
      if (cmMatch.capturedStart() > m.capturedStart()) break;
      // The square root of the determinant is the scale even if the page is flipped or turned: 0.5
      // and -0.5 on the diagonal give -0.25, and so 0.5.
      scale = std::sqrt(std::abs(cmMatch.captured(1).toDouble() * cmMatch.captured(4).toDouble() -
                                 cmMatch.captured(2).toDouble() * cmMatch.captured(3).toDouble()));
      cmAt = cmMatch.capturedEnd();
    }
    sizes << m.captured(1).toDouble() * scale;
  }
  return sizes;
}

// Builds a document from a few overrides of the default parameters. The four keys below are
// understood and others have no effect. "power" goes to renderPower, and any other view name is
// passed on to renderDrawing.
std::shared_ptr<const DrawDoc> docOf(const QList<QPair<const char*, double>>& sets, const char* view) {
  DrawParams p;
  for (const auto& [key, value] : sets) {
    // Wrapping the key compares its characters; == on two char pointers would compare addresses.
    const QByteArray k(key);
    if (k == "cols") p.cols = int(value);
    else if (k == "rows") p.rows = int(value);
    else if (k == "mw") p.mw = value;
    else if (k == "mh") p.mh = value;
  }
  const DrawModel m = computeModel(p);
  if (QByteArray(view) == "power") return renderPower(m);
  return renderDrawing(m, QString::fromLatin1(view));
}

// Returns pdftotext's word boxes as text, or an empty string when the program isn't found or the
// temporary file can't be opened. The caller takes empty as a reason to skip.
QString pdftotextBoxes(const QByteArray& pdf) {
  const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
  if (pdftotext.isEmpty()) return {};
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("d.pdf"));
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return {};
  f.write(pdf);
  // Closing flushes the file, so the other process reads the whole PDF.
  f.close();
  QProcess p;
  p.start(pdftotext, {QStringLiteral("-bbox"), path, QStringLiteral("-")});
  p.waitForFinished(20000);
  return QString::fromUtf8(p.readAllStandardOutput());
}

// Renders on every call, so two calls give equal drawings held in separate objects, which the
// repaint test depends on.
std::shared_ptr<const DrawDoc> combinedDefault() { return renderDrawing(computeModel(DrawParams{}), QStringLiteral("combined")); }

}  // namespace

class TestDrawingOutput : public QObject {
  Q_OBJECT
 private slots:
  void hexColors() {
    QCOMPARE(hexColor(QStringLiteral("white")), hexColor(QStringLiteral("#ffffff")));
    QCOMPARE(hexColor(QStringLiteral("white")), QRgb(0xFFFFFFFF));
    QCOMPARE(hexColor(QStringLiteral("black")), QRgb(0xFF000000));
    QCOMPARE(hexColor(QStringLiteral("#cc2222")), QRgb(0xFFCC2222));
    QCOMPARE(hexColor(QStringLiteral("#228822")), QRgb(0xFF228822));
  }

  // Dashes are 5 units on and 4 off, the same pattern the SVG writes as "5 4". At scale 2 the
  // first dash covers pixels 0 to 10 and the gap 10 to 18, so 4 is dark and 14 is not.
  void dashedLineDrawsDashesFromTheStart() {
    const LineOp line(0, 5, 12, 5, 2, QStringLiteral("black"), true);
    const QImage img = paintOne(line, QSize(16, 10));
    QVERIFY(dark(img, 2, 5));    // first dash 0..5
    QVERIFY(!dark(img, 7, 5));   // gap 5..9
    QVERIFY(dark(img, 10, 5));   // second dash 9..12
    QVERIFY(!dark(img, 14, 5));  // nothing past the end
    const QImage scaled = paintOne(line, QSize(32, 20), 2);
    QVERIFY(dark(scaled, 4, 10));
    QVERIFY(!dark(scaled, 14, 10));
    // A line of no length must paint nothing at all, which inkColumns reports as -1.
    const LineOp empty(3, 3, 3, 3, 2, QStringLiteral("black"), true);
    QCOMPARE(inkColumns(paintOne(empty, QSize(8, 8))).second, -1);
  }

  void rectWithoutFillIsHollow() {
    const RectOp hollow(2, 2, 16, 16, 1, QStringLiteral("black"));
    const QImage a = paintOne(hollow, QSize(20, 20));
    QVERIFY(dark(a, 2, 10));
    QCOMPARE(a.pixel(10, 10), qRgb(255, 255, 255));
    const RectOp filled(2, 2, 16, 16, 1, QStringLiteral("black"), QStringLiteral("#cc2222"));
    QCOMPARE(paintOne(filled, QSize(20, 20)).pixel(10, 10), qRgb(0xcc, 0x22, 0x22));
  }

  void textAnchors_data() {
    QTest::addColumn<QString>("anchor");
    QTest::newRow("start") << "start";
    QTest::newRow("middle") << "middle";
    QTest::newRow("end") << "end";
    QTest::newRow("unknown centres") << "left";
  }
  // Start and end pin one edge of the ink to x = 200, anything else its middle. A few pixels are
  // allowed because glyphs don't fill their advance width exactly.
  void textAnchors() {
    QFETCH(QString, anchor);
    const TextOp text(200, 40, 20, QStringLiteral("模组MM"), QStringLiteral("black"), anchor);
    const auto [lo, hi] = inkColumns(paintOne(text, QSize(400, 60)));
    // Without this check a blank image could pass as centred: it gives lo = 400 and hi = -1, whose
    // middle is 199.
    QVERIFY2(hi > lo, "text painted nothing");
    if (anchor == QLatin1String("start")) QVERIFY(std::abs(lo - 200) <= 3);
    else if (anchor == QLatin1String("end")) QVERIFY(std::abs(hi - 200) <= 3);
    else QVERIFY(std::abs((lo + hi) / 2 - 200) <= 3);
  }

  void arrowHeadsPointInwards() {
    // The last argument tells a vertical arrow (true) from a horizontal one (false). This one runs
    // from right to left, so "inside" means subtracting at the start, 100 - 8 = 92, and adding at
    // the end, 20 + 8 = 28.
    const ArrowOp reversed(100, 10, 20, 10, 0.9, QStringLiteral("#228822"), false);
    const auto heads = reversed.heads();
    QCOMPARE(heads[0][0], QPointF(92, 10));  // tip of the start head, 8 units inside
    QCOMPARE(heads[0][1].x(), 99.0);         // base 1 unit from the end point
    QCOMPARE(heads[1][0], QPointF(28, 10));
    const ArrowOp up(5, 50, 5, 10, 0.9, QStringLiteral("#228822"), true);
    QCOMPARE(up.heads()[0][0], QPointF(5, 42));
    QCOMPARE(up.heads()[1][0], QPointF(5, 18));
    const QImage img = paintOne(reversed, QSize(120, 20));
    // The pixel lies between the base at 99 and the tip at 92, one row off the shaft. Edges may be
    // blended with the page, so a clear lead of green is asked for, not the exact colour.
    QVERIFY(qGreen(img.pixel(95, 11)) > qRed(img.pixel(95, 11)) + 40);  // head filled in green
  }

  // The painter compares documents by identity: the same document needs no repaint, while a second
  // one with equal content does.
  void docPainterRepaintsOnNewDocument() {
    auto a = combinedDefault();
    auto b = combinedDefault();
    QVERIFY(!DocPainter(a).shouldRepaint(DocPainter(a)));
    QVERIFY(DocPainter(b).shouldRepaint(DocPainter(a)));
    QImage img(800, 303, QImage::Format_RGB32);
    // The black start shows that the white page is painted by DocPainter and wasn't there before.
    img.fill(Qt::black);
    QPainter p(&img);
    DocPainter(a).paint(p, img.size());
    p.end();
    QCOMPARE(img.pixel(2, 2), qRgb(255, 255, 255));  // white page under everything
  }

  void combinedDrawingLayout() {
    const auto doc = combinedDefault();
    QCOMPARE(doc->width, 1600.0);
    QCOMPARE(doc->height, 605.9103641456583);
    // The longest outer side, 7140 mm, is drawn 500 units long, and every other length in the
    // panel shares this scale.
    const double s = 500 / 7140.0;
    const auto texts = opsOf<TextOp>(*doc);
    QCOMPARE(texts[0]->text, QStringLiteral("整屏尺寸 7040×3840mm　 分辨率 3784×2064　 理论用钢量 144.7kg"));
    QCOMPARE(texts[1]->text, QStringLiteral("结构管 102.40m / 93.2kg　 包边框 22.16m / 51.5kg　 外框式"));
    // The caption is centred on the screen: 120 of margin, the scaled gap and half the scaled
    // width come to 370, which is also the middle of the 500-unit outline.
    QCOMPARE(texts[2]->x, 50 * s + 120 + 7040 * s / 2);
    QCOMPARE(texts.back()->text, QStringLiteral("模组排列 / 钢结构"));
    // Steel panel: 23 tubes are too close for every span; first and last only.
    int spans = 0;
    // A span between tubes is 320 mm, the same as a module's width, so both kinds of label carry
    // the same text and are counted together.
    for (auto* t : texts) spans += t->text == QLatin1String("320") && t->size == 10;
    QCOMPARE(spans, 1 + 2);  // module width over the first module + two spans
  }

  void drawingVariants() {
    DrawParams embedded;
    // A gap of 30 gives an embedded screen, so the steel view has no frame rectangle in the frame
    // colour.
    embedded.gap = 30;
    const auto steel = renderDrawing(computeModel(embedded), QStringLiteral("steel"));
    for (auto* r : opsOf<RectOp>(*steel)) QVERIFY(r->stroke != QLatin1String("#cc2222"));
    QCOMPARE(opsOf<ArrowOp>(*steel).size(), size_t(4));  // width, height, first and last span
    QVERIFY(opsOf<TextOp>(*steel)[1]->text.endsWith(QStringLiteral("内嵌式（无外框）")));

    // A view name that isn't known falls back to the module panel.
    const auto modules = renderDrawing(computeModel(embedded), QStringLiteral("anything"));
    QCOMPARE(modules->width, 820.0);
    QCOMPARE(opsOf<TextOp>(*modules).back()->text, QStringLiteral("模组排列"));
    // Module panel keeps the outer dimensions even when embedded: module w/h, display w/h, outer w/h.
    QCOMPARE(opsOf<ArrowOp>(*modules).size(), size_t(6));

    DrawParams custom;
    custom.preset = QStringLiteral("custom");
    custom.verticalMount = true;
    // One horizontal tube has no second one to be spread against, and two vertical tubes have a
    // single span, whose dimension must not be drawn twice as first and last.
    custom.htubes = 1;
    custom.vtubes = 2;
    const DrawModel cm = computeModel(custom);
    const auto doc = renderDrawing(cm, QStringLiteral("steel"));
    QVERIFY(!opsOf<TextOp>(*doc)[0]->text.contains(QStringLiteral("分辨率")));
    QCOMPARE(opsOf<TextOp>(*doc)[2]->text, QStringLiteral("LED 钢结构示意图（竖装）"));
    const double s = 500 / std::max(cm.outerWidth, cm.outerHeight);
    const auto rects = opsOf<RectOp>(*doc);
    const double top = 210 + 50 * s;
    QCOMPARE(rects[0]->y, top + (cm.height * s - 40 * s) / 2);  // the single horizontal tube is centred
    int spanDims = 0;
    for (auto* t : opsOf<TextOp>(*doc)) spanDims += t->size == 10;
    QCOMPARE(spanDims, 1);
  }

  // The root element gets the height rounded to 606, while coordinates keep all the digits of the
  // double. The whole text must be one line.
  void svgIsExact() {
    const QString svg = toSvg(*combinedDefault());
    QVERIFY(svg.startsWith(QStringLiteral(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1600\" height=\"606\" viewBox=\"0 0 1600 606\" "
        "role=\"img\" aria-label=\"LED 屏结构工程示意图\"><title>LED 屏结构工程示意图</title><defs><marker "
        "id=\"arrow\" viewBox=\"0 0 8 8\" refX=\"1\" refY=\"4\" markerWidth=\"7\" markerHeight=\"7\" "
        "orient=\"auto-start-reverse\"><path d=\"M 8 0 L 0 4 L 8 8 Z\" fill=\"#228822\"/></marker></defs>"
        "<rect width=\"100%\" height=\"100%\" fill=\"white\"/><g font-family=\"Microsoft YaHei, SimSun, "
        "sans-serif\"><text x=\"800.0\" y=\"34.0\" font-size=\"14.0\" fill=\"#228822\" text-anchor=\"middle\">")));
    QVERIFY(svg.contains(QStringLiteral(
        "<line x1=\"40.0\" y1=\"559.9103641456583\" x2=\"1560.0\" y2=\"559.9103641456583\" stroke=\"#cccccc\" "
        "stroke-width=\"0.9\"/>")));
    QVERIFY(svg.endsWith(QStringLiteral("</text></g></svg>")));
    QVERIFY(!svg.contains(QLatin1Char('\n')));
  }

  // In text content <, > and & are escaped and quotes stay as they are. A rectangle without a fill
  // writes "none", and arrows are paths ending in V when vertical or H when horizontal, with a
  // marker at both ends.
  void svgElements() {
    DrawDoc doc;
    doc.width = 100;
    doc.height = 50;
    doc.add<TextOp>(1, 2, 3, QStringLiteral("<b&\"x\">"), QStringLiteral("black"), QStringLiteral("end"));
    doc.add<RectOp>(0, 0, 10, 10, 1.1, QStringLiteral("#333333"));
    doc.add<LineOp>(0, 0, 5, 5, 0.9, QStringLiteral("#aa7711"), true);
    doc.add<ArrowOp>(7, 1, 7, 9.5, 0.9, QStringLiteral("#228822"), true);
    doc.add<ArrowOp>(1, 2, 30, 2, 0.9, QStringLiteral("#228822"), false);
    const QString svg = toSvg(doc);
    QVERIFY(svg.contains(QStringLiteral(
        "<text x=\"1.0\" y=\"2.0\" font-size=\"3.0\" fill=\"black\" text-anchor=\"end\">&lt;b&amp;\"x\"&gt;</text>")));
    QVERIFY(svg.contains(QStringLiteral(
        "<rect x=\"0.0\" y=\"0.0\" width=\"10.0\" height=\"10.0\" fill=\"none\" stroke=\"#333333\" stroke-width=\"1.1\"/>")));
    QVERIFY(svg.contains(QStringLiteral(
        "<line x1=\"0.0\" y1=\"0.0\" x2=\"5.0\" y2=\"5.0\" stroke=\"#aa7711\" stroke-width=\"0.9\" stroke-dasharray=\"5 4\"/>")));
    QVERIFY(svg.contains(QStringLiteral(
        "<path d=\"M 7.0,1.0 V 9.5\" fill=\"none\" stroke=\"#228822\" stroke-width=\"0.9\" "
        "marker-start=\"url(#arrow)\" marker-end=\"url(#arrow)\"/>")));
    QVERIFY(svg.contains(QStringLiteral("<path d=\"M 1.0,2.0 H 30.0\"")));
  }

  void powerSymbolsInSvg() {
    const QString svg = toSvg(*renderPower(computeModel(DrawParams{})));
    QVERIFY(svg.contains(QStringLiteral("fill=\"white\" stroke=\"#228822\" stroke-width=\"1.8\"/>")));
    // The width is written with its full binary remainder, not tidied to 7.2.
    QVERIFY(svg.contains(QStringLiteral("width=\"7.199999999999999\" height=\"23.52\" fill=\"none\"")));
  }

  void pngSizeAndPage() {
    const auto doc = combinedDefault();
    // The long side is the one asked for, and the other follows: 605.91 × 4800 / 1600 = 1817.7,
    // rounded to 1818.
    QCOMPARE(pngSize(*doc, 4800), QSize(4800, 1818));
    const QByteArray bytes = encodePng(*doc, 2400);
    QImage decoded;
    QVERIFY(decoded.loadFromData(bytes, "PNG"));
    QCOMPARE(decoded.size(), QSize(2400, 909));
    // Forcing the alpha bits on makes the comparison hold whether or not the decoded image has an
    // alpha channel.
    QCOMPARE(decoded.pixel(1, 1) | 0xFF000000u, 0xFFFFFFFFu);
    // Somewhere along the footer rule the grey line shows.
    const int y = int(std::lround(559.91 * 1.5));
    bool rule = false;
    for (int dy = -1; dy <= 1; ++dy) rule |= qGray(decoded.pixel(1200, y + dy)) < 240;
    QVERIFY(rule);
  }

  // Text keeps its exact fractional size: Qt's whole-pixel font sizes would make
  // both rows of each pair the same width.
  void textScalesExactly_data() {
    QTest::addColumn<bool>("preview");
    QTest::addColumn<double>("size1");
    QTest::addColumn<double>("s1");
    QTest::addColumn<double>("size2");
    QTest::addColumn<double>("s2");
    QTest::newRow("png, long sides 2327 and 2385") << false << 10.0 << 2.327 << 10.0 << 2.385;
    QTest::newRow("png, 10.42 and 10 units") << false << 10.42 << 1.0 << 10.0 << 1.0;
    QTest::newRow("preview, 10.42 and 10 units") << true << 10.42 << 1.0 << 10.0 << 1.0;
    QTest::newRow("preview, scales 0.744 and 0.78") << true << 12.0 << 0.744 << 12.0 << 0.78;
  }
  void textScalesExactly() {
    QFETCH(bool, preview);
    QFETCH(double, size1);
    QFETCH(double, s1);
    QFETCH(double, size2);
    QFETCH(double, s2);
    const double w1 = textInkWidth(size1, s1, preview);
    const double w2 = textInkWidth(size2, s2, preview);
    // The ink widths must stand in the ratio of size times scale, for example 23.27 / 23.85 =
    // 0.9757. Widths are counted in whole pixels, so a small tolerance is left, much narrower than
    // the distance to 1.
    const double expected = size1 * s1 / (size2 * s2);
    QVERIFY2(std::abs(w1 / w2 - expected) < 0.004,
             qPrintable(QStringLiteral("%1 / %2 = %3, expected %4").arg(w1).arg(w2).arg(w1 / w2).arg(expected)));
  }

  // Every text of the page is shown at size × g exactly, however small.
  void pdfTextSizes_data() {
    QTest::addColumn<std::shared_ptr<const DrawDoc>>("doc");
    QTest::newRow("combined") << combinedDefault();
    QTest::newRow("wide power (texts under 0.5 pt)")
        << docOf({{"cols", 150}, {"rows", 10}, {"mw", 640}, {"mh", 480}}, "power");
    QTest::newRow("very wide power (every text under 0.5 pt)") << docOf({{"cols", 200}, {"rows", 3}, {"mw", 10000}}, "power");
  }
  // Compares in both directions: no text may appear at a size the document doesn't ask for, and no
  // size asked for may be absent. Counts can't be equal because one text may be split into several
  // objects.
  void pdfTextSizes() {
    QFETCH(std::shared_ptr<const DrawDoc>, doc);
    const double g = pdfScale(*doc);
    QList<double> expected;
    // Empty texts are left out because they leave nothing on the page to find.
    for (const TextOp* t : opsOf<TextOp>(*doc))
      if (!t->text.isEmpty()) expected << t->size * g;
    // Qt splits a text into runs of one script, each its own text object.
    const QList<double> shown = shownTextSizes(pdfContent(writePdf(*doc)));
    QVERIFY(shown.size() >= expected.size());
    auto near = [](double a, double b) { return std::abs(a - b) < 1e-6 + b * 1e-6; };
    for (double size : shown)
      QVERIFY2(std::any_of(expected.begin(), expected.end(), [&](double e) { return near(size, e); }),
               qPrintable(QStringLiteral("a text shown at %1").arg(size)));
    for (double size : expected)
      QVERIFY2(std::any_of(shown.begin(), shown.end(), [&](double e) { return near(e, size); }),
               qPrintable(QStringLiteral("no text shown at %1").arg(size)));
  }

  // A drawing more than 7 times as tall as wide fits the page height whole.
  void pdfFitsTallDrawings() {
    const auto tall = docOf({{"cols", 1}, {"rows", 200}}, "power");
    const QSizeF page = pdfPageSize(*tall);
    const double g = pdfScale(*tall);
    // The height sets the scale here, so the drawing fills the page from top to bottom and leaves
    // room at the sides.
    QVERIFY(std::abs(tall->height * g - page.height()) < 1e-6);
    QVERIFY(tall->width * g < page.width());
    // Where the width already fits, the page width sets the scale.
    for (const auto& doc : {combinedDefault(), docOf({{"cols", 200}, {"rows", 3}, {"mw", 10000}}, "combined")})
      QVERIFY(std::abs(pdfScale(*doc) - pdfPageSize(*doc).width() / doc->width) < 1e-12);

    const QString boxes = pdftotextBoxes(writePdf(*tall));
    // The geometry above has been checked by now; just the reading of the finished page depends on
    // the program.
    if (boxes.isEmpty()) QSKIP("pdftotext not installed");
    // The supply summary at the bottom is on the page, and nothing lies below it.
    QVERIFY2(boxes.contains(QStringLiteral("电源数量：34台")), qPrintable(boxes));
    static const QRegularExpression word(QStringLiteral("xMin=\"([-0-9.]+)\" yMin=\"[-0-9.]+\" xMax=\"([-0-9.]+)\" yMax=\"([-0-9.]+)\""));
    // Each extreme starts at its opposite end. If no word box matches, lowest stays 0 and the 95 %
    // check below fails, so an unreadable result can't pass.
    double lowest = 0, leftmost = page.width(), rightmost = 0;
    for (auto it = word.globalMatch(boxes); it.hasNext();) {
      const auto m = it.next();
      leftmost = std::min(leftmost, m.captured(1).toDouble());
      rightmost = std::max(rightmost, m.captured(2).toDouble());
      // pdftotext counts y downwards from the top of the page, so the largest yMax belongs to the
      // lowest word.
      lowest = std::max(lowest, m.captured(3).toDouble());
    }
    QVERIFY(lowest <= page.height());
    QVERIFY(lowest > page.height() * 0.95);
    QVERIFY(leftmost >= 0 && rightmost <= page.width());
  }

  void pdfPage_data() {
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");
    QTest::addColumn<double>("wmm");
    QTest::addColumn<double>("hmm");
    QTest::newRow("combined") << 1600.0 << 605.9103641456583 << 420.0 << 159.05147058823528;
    QTest::newRow("power") << 1080.0 << 280.0 << 420.0 << 108.88888888888889;
    // The longer side is held to 420 mm. In proportion this page would be 42 mm wide, but the
    // width doesn't go below 60 mm.
    QTest::newRow("very tall") << 100.0 << 1000.0 << 60.0 << 420.0;
  }
  void pdfPage() {
    QFETCH(double, width);
    QFETCH(double, height);
    QFETCH(double, wmm);
    QFETCH(double, hmm);
    DrawDoc doc;
    doc.width = width;
    doc.height = height;
    const QSizeF page = pdfPageSize(doc);
    // Page sizes are in points: millimetres × 72 / 25.4.
    QVERIFY(std::abs(page.width() - wmm * 72 / 25.4) < 1e-9);
    QVERIFY(std::abs(page.height() - hmm * 72 / 25.4) < 1e-9);
  }

  void pdfEmbedsFontAndText() {
    const QByteArray pdf = writePdf(*combinedDefault());
    QVERIFY(pdf.startsWith("%PDF-"));
    QVERIFY(pdf.contains("/FontFile2"));  // TrueType embedded
    const auto box = QRegularExpression(QStringLiteral("/MediaBox \\[0 0 ([0-9.]+) +([0-9.]+) *\\]"))
                         .match(QString::fromLatin1(pdf));
    QVERIFY(box.hasMatch());
    // 420 mm is 1190.55 points. The tolerance is wider than in pdfPage because the number is read
    // back from the decimals printed in the file.
    QVERIFY(std::abs(box.captured(1).toDouble() - 1190.5511811023623) < 1e-5);
    QVERIFY(std::abs(box.captured(2).toDouble() - 605.9103641456583 * 1190.5511811023623 / 1600) < 1e-5);
    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (pdftotext.isEmpty()) QSKIP("pdftotext not installed");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("d.pdf"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(pdf);
    f.close();
    QProcess p;
    p.start(pdftotext, {path, QStringLiteral("-")});
    QVERIFY(p.waitForFinished(20000));
    const QString text = QString::fromUtf8(p.readAllStandardOutput());
    // Finding the words shows that the page holds real text and not just outlines of it.
    QVERIFY2(text.contains(QStringLiteral("7040")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("钢结构示意图")));
  }
};

// Painting text needs the fonts of a GUI application, so the guiless main used for the model tests
// won't do here.
QTEST_MAIN(TestDrawingOutput)
#include "test_drawing_output.moc"
