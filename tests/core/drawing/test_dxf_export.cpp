// The DXF file read back by an independent reader (ezdxf, run through Debian's python3).
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include "core/drawing/dxf_export.h"

using namespace korvane;

Q_DECLARE_METATYPE(DrawParams)

namespace {
// The reader's report of one file, or an empty object (with the reason in `failure`).
QJsonObject readBack(const QByteArray& dxf, QString& failure) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("structure.dxf"));
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(dxf) != dxf.size()) {
    failure = QStringLiteral("cannot write ") + path;
    return {};
  }
  file.close();
  QProcess reader;
  reader.start(QStringLiteral(KORVANE_PYTHON3), {QStringLiteral(KORVANE_DXF_REPORT), path});
  if (!reader.waitForFinished(120000) || reader.exitCode() != 0) {
    failure = QString::fromUtf8(reader.readAllStandardError());
    return {};
  }
  return QJsonDocument::fromJson(reader.readAllStandardOutput()).object();
}

bool readerAvailable() {
  QProcess probe;
  probe.start(QStringLiteral(KORVANE_PYTHON3), {QStringLiteral("-c"), QStringLiteral("import ezdxf")});
  return probe.waitForFinished(60000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

// Leaves a pattern where the locals of the next call will lie, so that a
// field nobody set shows as a value rather than as a lucky 0.
Q_NEVER_INLINE void dirtyStack() {
  volatile unsigned char junk[256 * 1024];
  for (size_t i = 0; i < sizeof junk; ++i) junk[i] = 0x5A;
}

QByteArray writeDxfOnDirtyStack(const DrawModel& m) {
  dirtyStack();
  return writeDxf(m);
}

// The values of group `code` inside every DIMENSION entity, in file order.
QStringList dimensionGroups(const QByteArray& dxf, int code) {
  const QList<QByteArray> lines = dxf.split('\n');
  QStringList values;
  bool inDimension = false;
  for (qsizetype i = 0; i + 1 < lines.size(); i += 2) {
    const int gc = lines[i].trimmed().toInt();
    const QByteArray value = lines[i + 1].trimmed();
    if (gc == 0) inDimension = value == "DIMENSION";
    else if (inDimension && gc == code) values << QString::fromLatin1(value);
  }
  return values;
}

QList<double> numbers(const QJsonValue& v) {
  QList<double> out;
  for (const QJsonValue& x : v.toArray()) out << x.toDouble();
  return out;
}
}  // namespace

class TestDxfExport : public QObject {
  Q_OBJECT

 private slots:
  // Every byte comes from the model: the same drawing gives the same file on
  // any thread, and the arrowhead flags of each dimension are written as unset.
  void sameModelSameBytes_data() {
    QTest::addColumn<DrawParams>("params");
    QTest::newRow("default") << DrawParams{};
    DrawParams vertical;
    vertical.verticalMount = true;
    QTest::newRow("vertical mount") << vertical;
  }
  void sameModelSameBytes() {
    QFETCH(DrawParams, params);
    const DrawModel m = computeModel(params);
    const QByteArray first = writeDxf(m);
    QCOMPARE(writeDxfOnDirtyStack(m), first);
    QFuture<QByteArray> onWorker = QtConcurrent::run([&m] { return writeDxfOnDirtyStack(m); });
    QCOMPARE(onWorker.result(), first);
    for (int code : {74, 75}) QCOMPARE(dimensionGroups(first, code), QStringList(4, QStringLiteral("0")));
  }

  void readerSeesTheModel_data() {
    QTest::addColumn<DrawParams>("params");
    QTest::newRow("default") << DrawParams{};
    DrawParams vertical;
    vertical.verticalMount = true;
    QTest::newRow("vertical mount") << vertical;
    DrawParams embedded;
    embedded.gap = 30;
    embedded.htubes = 1;
    embedded.vtubes = 1;
    QTest::newRow("embedded, single tubes") << embedded;
  }
  void readerSeesTheModel() {
    static const bool available = readerAvailable();
    if (!available) QSKIP("python3-ezdxf is not installed (tools/dev.sh installs it)");
    QFETCH(DrawParams, params);
    const DrawModel m = computeModel(params);
    QString failure;
    const QJsonObject r = readBack(writeDxf(m), failure);
    QVERIFY2(!r.isEmpty(), qPrintable(failure));

    QCOMPARE(r[QStringLiteral("errors")].toArray().size(), 0);
    QCOMPARE(r[QStringLiteral("version")].toString(), QStringLiteral("AC1015"));
    QCOMPARE(r[QStringLiteral("units")].toInt(), 4);  // millimetres

    // One layer per kind, each with a colour of its own.
    const QJsonObject layers = r[QStringLiteral("layers")].toObject();
    QSet<int> colours;
    for (const char* name : {kDxfModules, kDxfTubes, kDxfFrame, kDxfOutline, kDxfDimensions, kDxfText}) {
      QVERIFY2(layers.contains(QLatin1String(name)), name);
      colours.insert(layers[QLatin1String(name)].toInt());
    }
    QCOMPARE(colours.size(), 6);

    const DrawParams& p = m.params;
    QJsonObject counts{{QStringLiteral("MODULES/LWPOLYLINE"), p.cols * p.rows},
                       {QStringLiteral("TUBES/LWPOLYLINE"), m.verticalTubes + p.htubes},
                       {QStringLiteral("OUTLINE/LWPOLYLINE"), 1},
                       {QStringLiteral("DIMENSIONS/DIMENSION"), 4},
                       {QStringLiteral("TEXT/TEXT"), int(dxfTitleLines(m).size())}};
    if (!m.embedded) counts[QStringLiteral("FRAME/LWPOLYLINE")] = 4;
    QCOMPARE(r[QStringLiteral("counts")].toObject(), counts);

    // True scale from the bottom left of the outline; CAD measures the dimensions itself.
    QCOMPARE(numbers(r[QStringLiteral("extents")]), (QList<double>{0, 0, m.outerWidth, m.outerHeight}));
    QCOMPARE(numbers(r[QStringLiteral("dimensions")]), (QList<double>{m.width, m.outerWidth, m.height, m.outerHeight}));
    for (const QJsonValue& hasBlock : r[QStringLiteral("dimensionBlocks")].toArray()) QVERIFY(hasBlock.toBool());

    // Tubes: vertical ones first, the first flush left; horizontal ones the full display width.
    const QJsonArray tubes = r[QStringLiteral("tubes")].toArray();
    const double leftTube = m.verticalTubes == 1 ? p.gap + (m.width - p.tubeW) / 2 : p.gap;
    QCOMPARE(numbers(tubes.first()).mid(0, 4), (QList<double>{leftTube, p.gap, p.tubeW, m.height}));
    const QList<double> lastTube = numbers(tubes.last());
    QCOMPARE(lastTube[0], p.gap);
    QCOMPARE(lastTube[2], m.width);
    QCOMPARE(lastTube[3], p.tubeW);
    for (const QJsonValue& t : tubes) QVERIFY(t.toArray()[4].toBool());  // closed outlines

    // The top left module (row 0) sits at the top of the display area.
    QCOMPARE(numbers(r[QStringLiteral("firstModule")].toArray().first()).mid(0, 4),
             (QList<double>{p.gap, p.gap + m.height - m.moduleHeight, m.moduleWidth, m.moduleHeight}));

    if (!m.embedded) {
      const QJsonArray frame = r[QStringLiteral("frame")].toArray();
      QCOMPARE(numbers(frame[0]).mid(0, 4), (QList<double>{0, m.outerHeight - p.frameW, m.outerWidth, p.frameW}));
      // Sides butt against the top and bottom tubes: the pieces cover the frame band once, corners included.
      QCOMPARE(numbers(frame[2]).mid(0, 4), (QList<double>{0, p.frameW, p.frameW, m.outerHeight - 2 * p.frameW}));
      QCOMPARE(numbers(frame[3]).mid(0, 4),
               (QList<double>{m.outerWidth - p.frameW, p.frameW, p.frameW, m.outerHeight - 2 * p.frameW}));
      double area = 0;
      for (const QJsonValue& piece : frame) area += numbers(piece)[2] * numbers(piece)[3];
      const double band = m.outerWidth * m.outerHeight - (m.outerWidth - 2 * p.frameW) * (m.outerHeight - 2 * p.frameW);
      QCOMPARE(area, band);
    }

    // Chinese survives the escapes of the file version.
    QStringList texts;
    for (const QJsonValue& t : r[QStringLiteral("texts")].toArray()) texts << t.toString();
    QCOMPARE(texts, dxfTitleLines(m));
  }
};

QTEST_MAIN(TestDxfExport)
#include "test_dxf_export.moc"
