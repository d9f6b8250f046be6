/*
 * Checks three things in the core drawing code: which parameter records are accepted, the sizes,
 * lengths and weights computed from them, and how numbers are turned into text. Rows for
 * validation go through the form parser in withTexts, then through validate and computeModel,
 * which must agree on the message. The model tests fill DrawParams directly and compare with
 * figures worked out in advance.
 */
#include <QtTest>
#include <cmath>

#include "core/drawing/form.h"
#include "core/drawing/model.h"

using namespace korvane;

namespace {
// "key=text;key=text" applied over the default form texts.
DrawParams withTexts(const QString& changes, bool vertical = false, const QString& preset = QStringLiteral("2")) {
  // Starting from the complete default texts lets a row name just the fields it changes. The map's
  // operator[] inserts a key it doesn't hold, so a misspelt key in a row is not reported here.
  QMap<QString, QString> texts = formTexts(DrawParams{});
  for (const QString& pair : changes.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    // The split is at the first equals sign, so "cols=" gives the key cols with an empty text,
    // which is how a row leaves a field blank.
    const int eq = pair.indexOf(QLatin1Char('='));
    texts[pair.left(eq)] = pair.mid(eq + 1);
  }
  return paramsFromForm(texts, preset, vertical);
}

const QString kCount = QStringLiteral("行数、列数和横管数应为 1–200 的整数。");
const QString kVtubes = QStringLiteral("竖管数应为 1–200 的整数，或留空自动计算。");
const QString kSize = QStringLiteral("尺寸与壁厚须大于 0，且不超过 10000mm。");
const QString kGap = QStringLiteral("包边尺寸应为 0–2000mm。");
const QString kWall = QStringLiteral("壁厚必须小于对应管材短边的一半。");
const QString kTubeWide = QStringLiteral("内框管宽不能超过屏体宽或高。");
const QString kDense = QStringLiteral("管材排列过密，请减少管数或管宽。");
const QString kFrame = QStringLiteral("外框管宽超过包框可用尺寸。");
}  // namespace

class TestDrawingModel : public QObject {
  Q_OBJECT
 private slots:
  // A key must be the plain decimal index of a preset: 16 is one past the last of the 16 entries,
  // and "02" is refused although it would read as the number 2.
  void presetTable() {
    QCOMPARE(int(presets.size()), 16);
    QCOMPARE(QString::fromUtf8(presets[9].label), QStringLiteral("P0.9 — 600×337.5mm（箱体）"));
    QCOMPARE(presets[15].pixelRows, 192);
    QVERIFY(presetFor(QStringLiteral("custom")) == nullptr);
    QVERIFY(presetFor(QStringLiteral("16")) == nullptr);
    QVERIFY(presetFor(QStringLiteral("02")) == nullptr);
    QCOMPARE(presetFor(QStringLiteral("2"))->pixelCols, 172);
  }

  // An empty message means the record is valid. Rows mostly sit on either side of a limit, so
  // moving a limit or turning < into <= breaks one of them.
  void validate_data() {
    QTest::addColumn<QString>("changes");
    QTest::addColumn<bool>("vertical");
    QTest::addColumn<QString>("message");
    QTest::newRow("defaults") << "" << false << "";
    QTest::newRow("cols 200") << "cols=200;vtubes=100" << false << "";
    QTest::newRow("cols 201") << "cols=201" << false << kCount;
    QTest::newRow("cols 0") << "cols=0" << false << kCount;
    QTest::newRow("cols missing") << "cols=" << false << kCount;
    QTest::newRow("htubes 0") << "htubes=0" << false << kCount;
    QTest::newRow("vtubes 0") << "vtubes=0" << false << kVtubes;
    QTest::newRow("gap 0") << "gap=0" << false << "";
    QTest::newRow("gap 2000") << "gap=2000" << false << "";
    QTest::newRow("gap nan") << "gap=x" << false << kGap;
    QTest::newRow("gap -1") << "gap=-1" << false << kGap;
    QTest::newRow("gap 2000.5") << "gap=2000.5" << false << kGap;
    QTest::newRow("mw 10000") << "mw=10000" << false << "";
    QTest::newRow("mw 10000.01") << "mw=10000.01" << false << kSize;
    QTest::newRow("mw 0") << "mw=0" << false << kSize;
    // The wall limit is strict: the short side of a 40x20 tube is 20, half of it is 10, so 10 is
    // refused and 9.99 passes.
    QTest::newRow("wt 10 of 40x20") << "wt=10" << false << kWall;
    QTest::newRow("wt 9.99") << "wt=9.99" << false << "";
    QTest::newRow("frame wall") << "wtFrame=25" << false << kWall;
    // A gap of 49 gives an embedded screen without an outer frame (see specialModels) and 50 gives
    // a framed one, so an oversized frame width matters from 50 on.
    QTest::newRow("frame 5000 gap 49.9") << "frameW=5000;gap=49.9" << false << "";
    QTest::newRow("frame 5000 gap 50") << "frameW=5000;gap=50" << false << kFrame;
    // Two 10 mm modules make a 20 mm screen, narrower than one 40 mm tube. The tubes would be too
    // dense as well, so this row also fixes which message comes first.
    QTest::newRow("tube wider than screen first") << "cols=2;mw=10" << false << kTubeWide;
    QTest::newRow("vtubes 200 too dense") << "vtubes=200" << false << kDense;
    // 176 × 40 = 7040, exactly the screen width, so touching tubes are still accepted; 200 × 40 =
    // 8000 is not.
    QTest::newRow("vtubes 176 exactly fits") << "vtubes=176" << false << "";
    QTest::newRow("vertical swaps W and H") << "vtubes=89" << true << kDense;  // 89 × 40 > 3520
    QTest::newRow("horizontal 89 fits") << "vtubes=89" << false << "";
  }
  void validate() {
    QFETCH(QString, changes);
    QFETCH(bool, vertical);
    QFETCH(QString, message);
    const DrawParams p = withTexts(changes, vertical);
    // The qualifier is needed because this slot has the same name and hides the free function.
    QCOMPARE(korvane::validate(p), message);
    if (message.isEmpty()) {
      computeModel(p);
    } else {
      try {
        computeModel(p);
        QFAIL("computeModel accepted an invalid record");
      } catch (const FormatError& e) {
        QCOMPARE(e.message(), message);
      }
    }
  }

  // 22 × 320 by 24 × 160 gives 7040 × 3840, and a gap of 50 on both sides gives 7140 × 3940. Tube
  // length is 23 × 3.84 + 2 × 7.04 = 102.4 m, frame length 2 × (7.14 + 3.94) = 22.16 m.
  void defaultModel() {
    const DrawModel m = computeModel(DrawParams{});
    QCOMPARE(m.width, 7040.0);
    QCOMPARE(m.height, 3840.0);
    QCOMPARE(m.outerWidth, 7140.0);
    QCOMPARE(m.outerHeight, 3940.0);
    QCOMPARE(m.verticalTubes, 23);
    QCOMPARE(m.spanWidth, 320.0);
    QCOMPARE(m.tubeLength, 102.4);
    QCOMPARE(m.frameLength, 22.16);
    QCOMPARE(fmt(m.tubeWeight), QStringLiteral("93.25"));
    QVERIFY(std::abs(m.tubeWeight - 93.24544) < 1e-9);
    QVERIFY(std::abs(m.frameWeight - 51.490976) < 1e-9);
    QCOMPARE(fixed(m.totalWeight, 1), QStringLiteral("144.7"));
    QCOMPARE(fixed(m.totalWeight / 1000, 3), QStringLiteral("0.145"));
    QCOMPARE(m.resolution, QStringLiteral("3784×2064"));
    QVERIFY(!m.embedded);
    QCOMPARE(m.params, DrawParams{});
  }

  // Vertical mounting swaps the module's sides and pixels but not the column and row counts: 22 ×
  // 160 by 24 × 320, and 22 × 86 by 24 × 172 pixels.
  void verticalModel() {
    DrawParams p;
    p.verticalMount = true;
    const DrawModel m = computeModel(p);
    QCOMPARE(m.moduleWidth, 160.0);
    QCOMPARE(m.width, 3520.0);
    QCOMPARE(m.height, 7680.0);
    QCOMPARE(m.spanWidth, 160.0);
    QCOMPARE(m.tubeLength, 183.68);
    QCOMPARE(m.frameLength, 22.8);
    QVERIFY(std::abs(m.totalWeight - 220.237088) < 1e-9);
    QCOMPARE(m.resolution, QStringLiteral("1892×4128"));
  }

  void specialModels() {
    DrawParams embedded;
    embedded.gap = 49;
    const DrawModel e = computeModel(embedded);
    QVERIFY(e.embedded);
    QCOMPARE(e.frameLength, 0.0);
    QCOMPARE(e.frameWeight, 0.0);
    // The gap still widens the outline by 2 × 49 although no frame is drawn or weighed.
    QCOMPARE(e.outerWidth, 7040.0 + 98);

    DrawParams one;
    // One tube has no neighbour to measure to, so the span falls back to the whole width.
    one.vtubes = 1;
    QCOMPARE(computeModel(one).spanWidth, 7040.0);

    DrawParams custom;
    custom.preset = QStringLiteral("custom");
    QCOMPARE(computeModel(custom).resolution, QStringLiteral("0×0"));
  }

  void copyIsIndependent() {
    DrawParams a;
    DrawParams b = a.copy();
    b.vtubes = 5;
    b.preset = QStringLiteral("custom");
    QVERIFY(!a.vtubes.has_value());
    QCOMPARE(a.preset, QStringLiteral("2"));
  }

  // fmt keeps at most two decimals and drops trailing zeros, while fixed keeps them. Ties go away
  // from zero.
  void fmtRounding_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");  // -1: fmt
    QTest::addColumn<QString>("text");
    QTest::newRow("whole") << 7040.0 << -1 << "7040";
    QTest::newRow("half") << 337.5 << -1 << "337.5";
    QTest::newRow("3.1") << 3.1 << -1 << "3.1";
    QTest::newRow("tiny") << 0.001 << -1 << "0";
    QTest::newRow("exact tie away") << 0.125 << -1 << "0.13";
    // The double nearest to 1.005 lies slightly below it, so this is no tie and rounds down; 0.125
    // is held exactly and is one.
    QTest::newRow("below tie") << 1.005 << -1 << "1";
    QTest::newRow("negative tie") << -0.125 << -1 << "-0.13";
    QTest::newRow("negative rounds to zero") << -0.001 << -1 << "0";
    QTest::newRow("carry") << 9.999 << -1 << "10";
    QTest::newRow("one decimal") << 93.24544 << 1 << "93.2";
    QTest::newRow("two decimals keep zeros") << 102.4 << 2 << "102.40";
    QTest::newRow("three decimals") << 0.144736416 << 3 << "0.145";
    QTest::newRow("tie one decimal") << 0.25 << 1 << "0.3";
  }
  void fmtRounding() {
    QFETCH(double, value);
    QFETCH(int, decimals);
    QFETCH(QString, text);
    QCOMPARE(decimals < 0 ? fmt(value) : fixed(value, decimals), text);
  }

  // The text has the fewest digits that read back as the same double. Whole numbers keep ".0", and
  // exponents start at 1e21 and below 0.000001.
  void shortestDouble_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("whole") << 40.0 << "40.0";
    QTest::newRow("fraction") << 0.9 << "0.9";
    QTest::newRow("long") << 123.50140056022408 << "123.50140056022408";
    // The product is not the double nearest to 7.2, and the difference must stay visible.
    QTest::newRow("product") << 12 * 0.6 << "7.199999999999999";
    QTest::newRow("big whole") << 1e20 << "100000000000000000000.0";
    QTest::newRow("exponent big") << 1e21 << "1e+21";
    QTest::newRow("exponent small") << 1e-7 << "1e-7";
    QTest::newRow("small fixed") << 0.000001 << "0.000001";
    QTest::newRow("negative") << -2.5 << "-2.5";
    QTest::newRow("zero") << 0.0 << "0.0";
  }
  void shortestDouble() {
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(korvane::shortestDouble(value), text);
  }
};

QTEST_GUILESS_MAIN(TestDrawingModel)
#include "test_drawing_model.moc"
