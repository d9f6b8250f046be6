/*
 * Feeds form texts through parsing, layout and drawing, and checks that odd input ends in a known
 * message or a sound drawing. Tests start from the default text map, change a few entries, and
 * pass the map to paramsFromForm; computeModel and the renderers then take the parameters further.
 * A slot whose name ends in _data supplies the rows for the slot of the same name, which QtTest
 * runs once per row. The maps are local, so the tests share no state.
 */
#include <QtTest>

#include "core/drawing/render_drawing.h"
#include "core/drawing/form.h"
#include "core/drawing/power.h"

using namespace korvane;

// Every field fed with hostile text must end in one of the engine's own messages
// (or, for vtubes, mean automatic) — never an escaping exception or a bogus drawing.
class TestFormInput : public QObject {
  Q_OBJECT
 private slots:
  void hostileText_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    const QStringList texts = {QString(), QStringLiteral("abc"), QStringLiteral("nan"), QStringLiteral("inf"),
                               QStringLiteral("-1e400"), QStringLiteral("1e400"), QStringLiteral("-1"),
                               QStringLiteral("-0"), QStringLiteral("1e308"), QStringLiteral("99999999999"),
                               QStringLiteral("0x10"), QStringLiteral(" 12 ")};
    // Crosses the form keys with the texts; the row name reads like "cols=abc", so a failure names
    // both the field and its text.
    for (const QString& key : formKeys())
      for (const QString& text : texts)
        QTest::newRow(qPrintable(key + QLatin1Char('=') + text)) << key << text;
  }
  void hostileText() {
    QFETCH(QString, key);
    QFETCH(QString, text);
    // Messages are compared in full, so rewording one in the engine means changing it here too.
    static const QStringList known = {
        QStringLiteral("行数、列数和横管数应为 1–200 的整数。"), QStringLiteral("竖管数应为 1–200 的整数，或留空自动计算。"),
        QStringLiteral("尺寸与壁厚须大于 0，且不超过 10000mm。"), QStringLiteral("包边尺寸应为 0–2000mm。"),
        QStringLiteral("壁厚必须小于对应管材短边的一半。"), QStringLiteral("内框管宽不能超过屏体宽或高。"),
        QStringLiteral("管材排列过密，请减少管数或管宽。"), QStringLiteral("外框管宽超过包框可用尺寸。"),
        QStringLiteral("电源配置参数须大于 0。"), QStringLiteral("负载比例不超过 100%，每台电源最多带载数为 1–32 的整数。"),
        QStringLiteral("每组横向最多列数应为1–3的整数。"), QStringLiteral("当前电源可用功率不足以带载一个模组，请调整电源配置。")};
    // One field changes per row while the rest keep their defaults, so a failure belongs to that
    // field.
    QMap<QString, QString> texts = formTexts(DrawParams{});
    texts[key] = text;
    const DrawParams p = paramsFromForm(texts, QStringLiteral("2"), false);
    for (const char* view : {"combined", "power"}) {
      try {
        // Layout and rendering may both refuse with a FormatError. Another exception type is not
        // caught here and fails the run.
        const DrawModel m = computeModel(p);
        const auto doc = QLatin1String(view) == QLatin1String("power") ? renderPower(m) : renderDrawing(m, QLatin1String(view));
        // An infinite height would pass the test against 0, hence the extra finite check.
        QVERIFY(doc->width > 0 && doc->height > 0 && std::isfinite(doc->height));
        QVERIFY(!toSvg(*doc).contains(QStringLiteral("nan"), Qt::CaseInsensitive));
      } catch (const FormatError& e) {
        QVERIFY2(known.contains(e.message()), qPrintable(e.message()));
      }
    }
  }

  void numbersAsTheFormReadsThem() {
    QMap<QString, QString> texts = formTexts(DrawParams{});
    // At the defaults, writing and reading the form must cancel out.
    QCOMPARE(paramsFromForm(texts, QStringLiteral("2"), false), DrawParams{});
    texts[QStringLiteral("cols")] = QStringLiteral("22.5");
    texts[QStringLiteral("vtubes")] = QStringLiteral("abc");
    texts[QStringLiteral("gap")] = QStringLiteral("  1.5e2 ");
    const DrawParams p = paramsFromForm(texts, QStringLiteral("custom"), true);
    // Counts are rounded: 22.5 becomes 23.
    QCOMPARE(p.cols, 23);
    QVERIFY(!p.vtubes.has_value());  // letters mean automatic
    QCOMPARE(p.gap, 150.0);
    QCOMPARE(p.preset, QStringLiteral("custom"));
    QVERIFY(p.verticalMount);
    texts[QStringLiteral("cols")] = QString();
    // An empty count reads as a marker value, which validate then turns into a message.
    QCOMPARE(paramsFromForm(texts, QStringLiteral("2"), false).cols, kMissingInt);
    QVERIFY(!validate(paramsFromForm(texts, QStringLiteral("2"), false)).isEmpty());
  }

  // Texts beyond the range of a double: only overflow is infinite, underflow is 0.
  void outOfRangeNumbers_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    QTest::newRow("underflow") << QStringLiteral("1e-400") << 0.0;
    // A result of negative zero passes too, since it compares equal to 0.0.
    QTest::newRow("negative underflow") << QStringLiteral("-1e-400") << 0.0;
    // 400 zeros and a 1 make 1e-401, far below the smallest double, here without an exponent.
    QTest::newRow("long underflow") << QStringLiteral("0.") + QString(400, QLatin1Char('0')) + QStringLiteral("1") << 0.0;
    QTest::newRow("subnormal") << QStringLiteral("5e-324") << 5e-324;
    // INFINITY is a float; the cast matches the column's double type, which QtTest checks.
    QTest::newRow("overflow") << QStringLiteral("1e400") << double(INFINITY);
    QTest::newRow("negative overflow") << QStringLiteral("-1e400") << -double(INFINITY);
    QTest::newRow("long overflow") << QStringLiteral("1") + QString(400, QLatin1Char('0')) << double(INFINITY);
  }
  void outOfRangeNumbers() {
    QFETCH(QString, text);
    QFETCH(double, value);
    const auto v = parseFormNumber(text);
    // Out of range still counts as a number, unlike letters.
    QVERIFY(v.has_value());
    QCOMPARE(*v, value);
  }

  void underflowingGapIsEmbedded() {
    QMap<QString, QString> texts = formTexts(DrawParams{});
    texts[QStringLiteral("gap")] = QStringLiteral("1e-400");
    // The gap reads as 0, so the wall is embedded and has no surround adding to its width.
    const DrawModel m = computeModel(paramsFromForm(texts, QStringLiteral("2"), false));
    QVERIFY(m.embedded);
    QCOMPARE(m.outerWidth, m.width);
  }

  void defaultTexts() {
    const auto t = formTexts(DrawParams{});
    QCOMPARE(t.value(QStringLiteral("gap")), QStringLiteral("50.0"));
    QCOMPARE(t.value(QStringLiteral("cols")), QStringLiteral("22"));
    QCOMPARE(t.value(QStringLiteral("vtubes")), QString());
    QCOMPARE(formDouble(337.5), QStringLiteral("337.5"));
  }
};

QTEST_MAIN(TestFormInput)
#include "test_form_input.moc"
