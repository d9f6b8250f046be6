/*
 * Writes proposal PDFs from small scenes and reads them back with the Poppler command line tools,
 * so the checks cover the finished file and not only the counts the writer reports. Scenes hold
 * three screens, of which the first few are linked to a wall through a saved parameter record. The
 * PDF bytes are saved to a temporary folder, a tool is run on that file, and its output is
 * searched for page counts, texts and fonts. Without the tools the whole class is skipped.
 */
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "core/drawing/params_file.h"
#include "core/effect/proposal_pdf.h"
#include "core/effect/wall_link.h"

using namespace korvane;

namespace {

// A program that does not start or takes longer than a minute gives an empty string, so a search
// for expected text in it fails.
QString run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(60000)) return {};
  return QString::fromUtf8(p.readAllStandardOutput());
}

bool havePoppler() {
  return !QStandardPaths::findExecutable(QStringLiteral("pdfinfo")).isEmpty() &&
         !QStandardPaths::findExecutable(QStringLiteral("pdffonts")).isEmpty() &&
         !QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty();
}

QImage mockup() {
  QImage image(320, 180, QImage::Format_RGB32);
  image.fill(qRgb(30, 60, 90));
  return image;
}

// `walls` screens, each linked to a 22 × 24 P2.5 wall (`prices` by bill row).
Scene sceneWithWalls(int walls, const QMap<QString, QString>& prices = {}) {
  Scene scene;
  // The default scene already has a screen; it is removed so that the ids are exactly 1 to 3.
  // `walls` may be at most 3, since it indexes these screens.
  scene.screens.clear();
  for (int i = 1; i <= 3; ++i) scene.screens.append(ScreenConfig::create(i));
  DrawingInputs in = DrawingInputs::defaults();
  in.preset = QStringLiteral("5");
  in.texts[QStringLiteral("moduleWeight")] = QStringLiteral("7.5");
  in.unitPrices = prices;
  const WallRead read = wallOf(in);
  // The link stores the inputs as wallOf returned them, written out as a parameter file. The wall
  // is dereferenced without a check, so the inputs above must describe a valid one.
  for (int i = 0; i < walls; ++i) linkScreen(scene.screens[i], WallLink{{}, writeParamsFile(read.inputs)}, *read.wall);
  return scene;
}

}  // namespace

class TestProposalPdf : public QObject {
  Q_OBJECT
  QTemporaryDir dir;

  // The file is closed when f goes out of scope, so the data is complete on disk before a tool
  // opens the returned path.
  QString save(const QByteArray& pdf, const QString& name) {
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(pdf);
    return path;
  }
  int pdfPages(const QString& path) {
    static const QRegularExpression pages(QStringLiteral("Pages:\\s+(\\d+)"));
    // With no match the captured text is empty and toInt gives 0, which no expected page count
    // equals.
    return pages.match(run(QStringLiteral("pdfinfo"), {path})).captured(1).toInt();
  }

 private slots:
  // A skip in initTestCase skips all tests of the class, not just this function.
  void initTestCase() {
    if (!havePoppler()) QSKIP("pdfinfo, pdffonts and pdftotext are needed");
  }

  void aSceneWithoutWallsIsTheMockupAloneAndSaysSo() {
    const Proposal p = writeProposalPdf(sceneWithWalls(0), mockup(), QStringLiteral("展厅方案"), QDate(2026, 3, 1));
    QCOMPARE(p.walls, 0);
    QCOMPARE(p.pages, 1);
    const QString path = save(p.pdf, QStringLiteral("none.pdf"));
    QCOMPARE(pdfPages(path), 1);
    // The "-" makes pdftotext write to standard output, which is where run() reads.
    const QString text = run(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
    QVERIFY(text.contains(QStringLiteral("展厅方案")));
    QVERIFY(text.contains(QStringLiteral("2026-03-01")));
    // The page has to say that no screen is linked to structure parameters, so that the missing
    // walls do not look like an error.
    QVERIFY(text.contains(QStringLiteral("没有关联结构参数的屏体")));
  }

  void everyLinkedWallAddsItsPages() {
    const Proposal one = writeProposalPdf(sceneWithWalls(1), mockup(), QStringLiteral("一屏"), QDate(2026, 3, 1));
    const Proposal two = writeProposalPdf(sceneWithWalls(2), mockup(), QStringLiteral("两屏"), QDate(2026, 3, 1));
    QCOMPARE(one.walls, 1);
    QCOMPARE(two.walls, 2);
    // Figures, structure, power, data and at least one page of the bill.
    QVERIFY(one.pages >= 1 + 5);
    // The mockup page is there once and each wall adds the same number of pages: 1 + n for one
    // wall and 1 + 2n for two, which is 2(1 + n) - 1. With n = 5 that is 6 and 11.
    QCOMPARE(two.pages, 2 * one.pages - 1);
    const QString path = save(two.pdf, QStringLiteral("two.pdf"));
    QCOMPARE(pdfPages(path), two.pages);

    const QString text = run(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
    // The heading of screen 2 shows that the second wall was written too. The size in pixels
    // belongs to 22 × 24 modules of 128 × 64 pixels.
    for (const char* expected : {"屏体 2 · 关键参数", "2816 × 1536 px", "P2.5", "结构图", "电源接线图", "数据连接图",
                                 "材料清单", "接收卡", "相电流"})
      QVERIFY2(text.contains(QString::fromUtf8(expected)), expected);
    QVERIFY(!text.contains(QStringLiteral("没有关联结构参数的屏体")));
  }

  // The record's prices make the wall's bill a quotation, with the total; the key
  // figures count the processors the data plan needs.
  void pricesAndProcessorsComeFromTheRecord() {
    const Proposal plain = writeProposalPdf(sceneWithWalls(1), mockup(), QStringLiteral("一屏"), QDate(2026, 3, 1));
    const Proposal priced = writeProposalPdf(sceneWithWalls(1, {{QStringLiteral("module"), QStringLiteral("100")}}),
                                             mockup(), QStringLiteral("一屏"), QDate(2026, 3, 1));
    const QString plainText = run(QStringLiteral("pdftotext"), {save(plain.pdf, QStringLiteral("plain.pdf")), QStringLiteral("-")});
    const QString pricedText = run(QStringLiteral("pdftotext"), {save(priced.pdf, QStringLiteral("priced.pdf")), QStringLiteral("-")});
    // Without prices the bill must show neither an amount column nor the word for quotation,
    // rather than empty or zero sums.
    QVERIFY(!plainText.contains(QStringLiteral("金额")));
    QVERIFY(!plainText.contains(QStringLiteral("报价")));
    QVERIFY(pricedText.contains(QStringLiteral("材料清单与报价")));
    QVERIFY(pricedText.contains(QStringLiteral("总金额")));
    // 22 × 24 modules at 100 yuan each.
    QVERIFY2(pricedText.contains(QStringLiteral("52800.00")), qPrintable(pricedText.right(2000)));
    QVERIFY(pricedText.contains(QStringLiteral("处理器")));
    QVERIFY(pricedText.contains(QStringLiteral("吊装总重")));
  }

  void theBundledFontIsEmbedded() {
    const Proposal p = writeProposalPdf(sceneWithWalls(1), mockup(), QStringLiteral("字体"), QDate(2026, 3, 1));
    // The first two lines of the pdffonts output are the column titles and a rule, so the fonts
    // start at the third.
    const QStringList lines = run(QStringLiteral("pdffonts"), {save(p.pdf, QStringLiteral("fonts.pdf"))})
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                  .mid(2);
    QVERIFY(!lines.isEmpty());
    for (const QString& line : lines) {
      // The name is searched for and not compared whole, because an embedded subset carries a
      // prefix before the font's name.
      QVERIFY2(line.contains(QStringLiteral("NotoSansSC")), qPrintable(line));
      // name, type, encoding, then emb sub uni as yes/no
      const QStringList cells = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
      // Cells are counted from the end because the type column may itself contain spaces. The
      // object ID takes the last two cells, then come uni, sub and emb, which makes emb the fifth
      // from the end.
      QVERIFY2(cells.size() >= 5 && cells[cells.size() - 5] == QStringLiteral("yes"), qPrintable(line));
    }
  }

  void anUnusableRecordIsLeftOutWithItsReason() {
    Scene scene = sceneWithWalls(1);
    DrawingInputs broken = DrawingInputs::defaults();
    broken.texts[QStringLiteral("cols")] = QStringLiteral("0");
    // The link is set directly here, since linkScreen wants a computed wall and zero columns do
    // not give one. Screen 1 keeps its valid record.
    scene.screens[1].wallLink = WallLink{{}, writeParamsFile(broken)};
    const Proposal p = writeProposalPdf(scene, mockup(), QStringLiteral("部分"), QDate(2026, 3, 1));
    QCOMPARE(p.walls, 1);
    const QString text = run(QStringLiteral("pdftotext"), {save(p.pdf, QStringLiteral("part.pdf")), QStringLiteral("-")});
    // The broken record must not stop the proposal: the good wall is still counted, and the text
    // names screen 2 as not included.
    QVERIFY(text.contains(QStringLiteral("未列入")));
    QVERIFY(text.contains(QStringLiteral("屏体 2")));
  }
};

int main(int argc, char** argv) {
  // Laying out the PDF's text uses Qt's font system, which needs the application object to exist
  // first.
  QGuiApplication app(argc, argv);
  TestProposalPdf t;
  return QTest::qExec(&t, argc, argv);
}

#include "test_proposal_pdf.moc"
