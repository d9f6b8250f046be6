#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {
struct Run {
  int status = -1;
  QByteArray out, err;
};

Run cli(const QStringList& args) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("QT_QPA_PLATFORM"));  // it must pick a headless platform itself
  env.remove(QStringLiteral("DISPLAY"));
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(KORVANE_CLI), args);
  p.waitForFinished(60000);
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(), p.readAllStandardError()};
}
}  // namespace

class TestCliDraw : public QObject {
  Q_OBJECT
  QTemporaryDir dir;
  QString path(const char* name) { return dir.filePath(QString::fromLatin1(name)); }

 private slots:
  void writesAllThreeFormats() {
    const Run r = cli({QStringLiteral("draw"), QStringLiteral("--svg"), path("d.svg"), QStringLiteral("--png"),
                       path("d.png"), QStringLiteral("--long-side"), QStringLiteral("2400"), QStringLiteral("--pdf"),
                       path("d.pdf")});
    QCOMPARE(r.status, 0);
    QFile svg(path("d.svg"));
    QVERIFY(svg.open(QIODevice::ReadOnly));
    QVERIFY(svg.readAll().startsWith("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1600\" height=\"606\""));
    QCOMPARE(QImage(path("d.png")).size(), QSize(2400, 909));
    QFile pdf(path("d.pdf"));
    QVERIFY(pdf.open(QIODevice::ReadOnly));
    QVERIFY(pdf.read(5) == "%PDF-");
  }

  void jsonModelAndPower() {
    const Run r = cli({QStringLiteral("draw"), QStringLiteral("--view"), QStringLiteral("power"), QStringLiteral("--vertical"),
                       QStringLiteral("--set"), QStringLiteral("cols=5"), QStringLiteral("--set"), QStringLiteral("rows=2"),
                       QStringLiteral("--set"), QStringLiteral("modulesPerSupply=4"), QStringLiteral("--set"),
                       QStringLiteral("vtubes=2"), QStringLiteral("--json")});
    QCOMPARE(r.status, 0);
    const QJsonObject o = QJsonDocument::fromJson(r.out).object();
    QCOMPARE(o.value(QStringLiteral("moduleWidth")).toDouble(), 160.0);
    QCOMPARE(o.value(QStringLiteral("resolution")).toString(), QStringLiteral("430×344"));
    QCOMPARE(o.value(QStringLiteral("verticalTubes")).toInt(), 2);
    const QJsonObject power = o.value(QStringLiteral("power")).toObject();
    QCOMPARE(power.value(QStringLiteral("groups")).toArray().first().toArray(), (QJsonArray{0, 1, 2, 7}));
    QCOMPARE(power.value(QStringLiteral("regions")).toInt(), 2);
    QVERIFY(!cli({QStringLiteral("draw"), QStringLiteral("--json")}).out.contains("\"power\""));
  }

  void presetAndCustomSizes() {
    Run r = cli({QStringLiteral("draw"), QStringLiteral("--preset"), QStringLiteral("9"), QStringLiteral("--set"),
                 QStringLiteral("cols=4"), QStringLiteral("--set"), QStringLiteral("rows=3"), QStringLiteral("--json")});
    QCOMPARE(r.status, 0);
    QJsonObject o = QJsonDocument::fromJson(r.out).object();
    QCOMPARE(o.value(QStringLiteral("width")).toDouble(), 2400.0);
    QCOMPARE(o.value(QStringLiteral("resolution")).toString(), QStringLiteral("2560×1080"));
    // Typing a module size makes the record custom, as in the form.
    r = cli({QStringLiteral("draw"), QStringLiteral("--set"), QStringLiteral("mw=300"), QStringLiteral("--json")});
    o = QJsonDocument::fromJson(r.out).object();
    QCOMPARE(o.value(QStringLiteral("resolution")).toString(), QStringLiteral("0×0"));
  }

  void failuresWriteNothing_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty cols") << QStringList{QStringLiteral("--set"), QStringLiteral("cols=")}
                                << QStringLiteral("行数、列数和横管数应为 1–200 的整数。");
    QTest::newRow("power only in power view")
        << QStringList{QStringLiteral("--set"), QStringLiteral("voltage=0"), QStringLiteral("--view"), QStringLiteral("power")}
        << QStringLiteral("电源配置参数须大于 0。");
    QTest::newRow("huge gap") << QStringList{QStringLiteral("--set"), QStringLiteral("gap=1e400")}
                              << QStringLiteral("包边尺寸应为 0–2000mm。");
  }
  void failuresWriteNothing() {
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const QString out = path("fail.svg");
    const Run r = cli(QStringList{QStringLiteral("draw")} + args + QStringList{QStringLiteral("--svg"), out});
    QCOMPARE(r.status, 2);
    QCOMPARE(QString::fromUtf8(r.err).trimmed().split(QLatin1Char('\n')).last(), message);
    QVERIFY(!QFile::exists(out));
  }

  void badUsage_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no command") << QStringList{};
    QTest::newRow("unknown option") << QStringList{QStringLiteral("draw"), QStringLiteral("--bogus")};
    QTest::newRow("unknown field") << QStringList{QStringLiteral("draw"), QStringLiteral("--set"), QStringLiteral("depth=3")};
    QTest::newRow("unknown view") << QStringList{QStringLiteral("draw"), QStringLiteral("--view"), QStringLiteral("side")};
    QTest::newRow("bad preset") << QStringList{QStringLiteral("draw"), QStringLiteral("--preset"), QStringLiteral("16")};
    QTest::newRow("bad long side") << QStringList{QStringLiteral("draw"), QStringLiteral("--long-side"), QStringLiteral("0")};
    QTest::newRow("missing value") << QStringList{QStringLiteral("draw"), QStringLiteral("--svg")};
  }
  void badUsage() {
    QFETCH(QStringList, args);
    const Run r = cli(args);
    QCOMPARE(r.status, 64);
    QVERIFY(r.err.contains("usage:"));
  }

  void unwritablePath() {
    const Run r = cli({QStringLiteral("draw"), QStringLiteral("--svg"), path("missing-folder/d.svg")});
    QCOMPARE(r.status, 2);
    QVERIFY(!r.err.isEmpty());
  }
};

QTEST_GUILESS_MAIN(TestCliDraw)
#include "test_cli_draw.moc"
