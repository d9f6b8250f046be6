/*
 * Checks the power wiring of a module grid from arithmetic to drawing. Each test builds a model
 * from parameters, then looks at one stage: splitting the grid into supply groups, splitting a
 * group into branches, placing a group's symbol and routes, or sizing the finished document. Tests
 * share no state and can run in any order; most use small grids so the expected indices can be
 * worked out by hand. Module indices run row by row from 0, so index = column + row × columns.
 */
#include <QtTest>

#include "core/drawing/power.h"

using namespace korvane;

namespace {
DrawModel modelWith(int cols, int rows, int columnsPerGroup, int perSupply) {
  DrawParams p;
  p.cols = cols;
  p.rows = rows;
  p.powerGroupColumns = columnsPerGroup;
  p.modulesPerSupply = perSupply;
  p.vtubes = 2;
  return computeModel(p);
}
using Group = std::vector<int>;
}  // namespace

class TestPower : public QObject {
  Q_OBJECT
 private slots:
  void defaults() {
    // The expected numbers hang together: 22 × 24 = 528 modules in strips of 3 columns gives 7
    // full strips of 12 groups and a last one of 4, so 88. At 200 W per supply that is 17600 W,
    // and 528 modules at 15 W draw 7920 W.
    const PowerInfo info = computePower(computeModel(DrawParams{}));
    QCOMPARE(info.perSupply, 6);
    QCOMPARE(info.regions, 8);
    QCOMPARE(int(info.groups.size()), 88);
    QCOMPARE(info.ratedTotalWatts, 17600.0);
    QCOMPARE(info.moduleTotalWatts, 7920.0);
    // The last strip is one column wide: its groups run straight down.
    QCOMPARE(info.groups.back(), (Group{21 + 18 * 22, 21 + 19 * 22, 21 + 20 * 22, 21 + 21 * 22, 21 + 22 * 22, 21 + 23 * 22}));
  }

  void serpentineGroups() {
    // Columns 0–2 are walked as 0,1,2 and then back as 7,6,5, and cut after every 4 modules. The
    // count restarts at the next strip, so {6,5} stays short instead of taking 3 and 4.
    const PowerInfo info = computePower(modelWith(5, 2, 3, 4));
    QCOMPARE(info.groups, (std::vector<Group>{{0, 1, 2, 7}, {6, 5}, {3, 4, 9, 8}}));
    QCOMPARE(info.regions, 2);
  }

  void branches() {
    // Flattens branches to text such as "right:2,7", so one comparison covers side names, branch
    // order and module order.
    auto sides = [](const std::vector<PowerBranch>& bs) {
      QStringList out;
      for (const auto& b : bs) {
        QStringList members;
        for (int i : b.modules) members << QString::number(i);
        out << b.side + QLatin1Char(':') + members.join(QLatin1Char(','));
      }
      return out.join(QLatin1Char(' '));
    };
    QCOMPARE(sides(powerBranches({0, 1, 2, 7}, 5)), QStringLiteral("left:0 upper:1 right:2,7"));
    QCOMPARE(sides(powerBranches({6, 5}, 5)), QStringLiteral("left:5 right:6"));
    // A group in a single column has no left or right of its own, so it is cut by length into
    // upper, left and right, earlier sides taking the surplus: five modules split 2, 2, 1.
    QCOMPARE(sides(powerBranches({0, 5, 10, 15, 20, 25}, 5)), QStringLiteral("upper:0,5 left:10,15 right:20,25"));
    QCOMPARE(sides(powerBranches({0, 5, 10, 15, 20}, 5)), QStringLiteral("upper:0,5 left:10,15 right:20"));
    QCOMPARE(sides(powerBranches({0, 5}, 5)), QStringLiteral("upper:0 left:5"));
    QCOMPARE(sides(powerBranches({3}, 5)), QStringLiteral("upper:3"));
  }

  void errors_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("message");
    const QString positive = QStringLiteral("电源配置参数须大于 0。");
    const QString load = QStringLiteral("负载比例不超过 100%，每台电源最多带载数为 1–32 的整数。");
    const QString columns = QStringLiteral("每组横向最多列数应为1–3的整数。");
    const QString weak = QStringLiteral("当前电源可用功率不足以带载一个模组，请调整电源配置。");
    // An empty message means the model must be accepted. Limits are tested on both sides, as 100
    // against 100.5 and 32 against 33.
    QTest::newRow("load 100 ok") << "loadPercent" << 100.0 << "";
    QTest::newRow("load 100.5") << "loadPercent" << 100.5 << load;
    QTest::newRow("per supply 32 ok") << "modulesPerSupply" << 32.0 << "";
    QTest::newRow("per supply 33") << "modulesPerSupply" << 33.0 << load;
    QTest::newRow("per supply 0") << "modulesPerSupply" << 0.0 << load;
    QTest::newRow("columns 4") << "powerGroupColumns" << 4.0 << columns;
    QTest::newRow("voltage 0") << "voltage" << 0.0 << positive;
    QTest::newRow("watts nan") << "moduleWatts" << std::nan("") << positive;
    QTest::newRow("supply inf") << "supplyWatts" << double(INFINITY) << positive;
    QTest::newRow("module as big as supply") << "moduleWatts" << 200.0 << weak;
  }
  void errors() {
    QFETCH(QString, field);
    QFETCH(double, value);
    QFETCH(QString, message);
    DrawParams p;
    // A new field name in the table needs a branch here too; otherwise its row runs on the
    // defaults.
    if (field == QLatin1String("loadPercent")) p.loadPercent = value;
    else if (field == QLatin1String("modulesPerSupply")) p.modulesPerSupply = int(value);
    else if (field == QLatin1String("powerGroupColumns")) p.powerGroupColumns = int(value);
    else if (field == QLatin1String("voltage")) p.voltage = value;
    else if (field == QLatin1String("moduleWatts")) p.moduleWatts = value;
    else if (field == QLatin1String("supplyWatts")) p.supplyWatts = value;
    const DrawModel m = computeModel(p);
    QString got;
    try {
      computePower(m);
      // Rendering is inside the try as well, so accepted rows must also draw without an error.
      renderPower(m);
    } catch (const FormatError& e) {
      got = e.message();
    }
    QCOMPARE(got, message);
  }

  void singleModuleGroups() {
    const DrawModel m = modelWith(4, 3, 3, 1);
    const PowerGrid g = powerGrid(m);
    QCOMPARE(g.docWidth, 1080.0);  // a narrow grid keeps the minimum width, centred
    // Four columns of 96 take 384 of the 1080, which leaves 348 on either side.
    QCOMPARE(g.left, (1080 - 4 * 96) / 2.0);
    const PowerLayout layout = layoutPowerGroup(m, {5});  // column 1, row 1
    QCOMPARE(layout.x, g.left + 1.5 * g.cellWidth);
    QCOMPARE(layout.y, 1.5 * g.cellHeight + 120);
    QCOMPARE(int(layout.branches.size()), 1);
    const PowerBranch& b = layout.branches[0];
    QCOMPARE(b.side, QStringLiteral("upper"));
    QCOMPARE(b.trunkX, layout.x);
    QCOMPARE(b.tapX, layout.x - 16);
    QCOMPARE(int(b.routes.size()), 1);
    QCOMPARE(b.routes[0].front(), b.routes[0].back());  // zero length: from the symbol top to itself
    QCOMPARE(routeText(b.routes[0]), QStringLiteral("M%1 %2 V%2").arg(shortestDouble(layout.x), shortestDouble(layout.y - 14)));
  }

  void routedGroup() {
    // Group {0,1,2,7} of 5 × 2: three columns, so "left", "upper" (middle) and "right".
    const DrawModel m = modelWith(5, 2, 3, 4);
    const PowerGrid g = powerGrid(m);
    const PowerLayout layout = layoutPowerGroup(m, {0, 1, 2, 7});
    QCOMPARE(layout.x, g.left + 1.5 * g.cellWidth);
    QCOMPARE(layout.y, 1.0 * g.cellHeight + 120);
    const PowerBranch& left = layout.branches[0];
    QCOMPARE(left.trunkX, g.left + 8);
    // Two routes although this branch holds only module 0: the count does not follow the number of
    // modules.
    QCOMPARE(int(left.routes.size()), 2);
    QCOMPARE(left.routes[0].front(), QPointF(layout.x - 3, layout.y - 14));
    const PowerBranch& right = layout.branches[2];
    QCOMPARE(right.modules, (Group{2, 7}));
    QCOMPARE(right.trunkX, g.left + 3 * g.cellWidth - 8);
    QCOMPARE(right.routes[1].back().y(), 1.5 * g.cellHeight + 120);  // trunk down to the last module
    const double runY = right.routes[0][1].y();
    // The smaller y, the higher one, wins. With a cell height of 48 both terms give 138; taller
    // cells make the first one decide.
    QCOMPARE(runY, std::min(0.5 * g.cellHeight + 120 - 6, layout.y - 14 - 6 - 10));  // lifted by 5 × k
  }

  void documentSize() {
    const auto doc = renderPower(modelWith(30, 10, 3, 6));
    // Thirty columns give 3000, well past the 1080 minimum, so this covers the width that grows
    // with the grid.
    QCOMPARE(doc->width, 30 * 96.0 + 120);
    QCOMPARE(doc->height, 240 + 10 * 48.0);
  }
};

// Runs on QCoreApplication, so tests added here cannot rely on a QGuiApplication.
QTEST_GUILESS_MAIN(TestPower)
#include "test_power.moc"
