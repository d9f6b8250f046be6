// Mains and data planning, the bill of materials and its CSV and PDF files.
#include <QProcess>
#include <climits>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "core/drawing/bom.h"
#include "core/drawing/data_plan.h"
#include "core/drawing/drawing_page_state.h"
#include "core/drawing/render_drawing.h"
#include "core/drawing/form.h"
#include "core/drawing/mains.h"
#include "core/drawing/power.h"

using namespace korvane;

// QtTest stores row values as QVariant, so types used in addColumn and QFETCH must be registered,
// at global scope and ahead of their first use.
Q_DECLARE_METATYPE(std::vector<int>)
Q_DECLARE_METATYPE(DrawParams)
Q_DECLARE_METATYPE(std::vector<long long>)

namespace {
// Supplies of the given module counts, as computePower would hand them over.
PowerInfo supplies(const std::vector<int>& sizes) {
  // Modules are numbered on through the groups: sizes {6, 2} give {0…5} and {6, 7}. The other
  // fields of PowerInfo keep their defaults, and the numbers need not match the wall of the model
  // used with them.
  PowerInfo info;
  int next = 0;
  for (int n : sizes) {
    std::vector<int> group;
    for (int i = 0; i < n; ++i) group.push_back(next++);
    info.groups.push_back(group);
  }
  return info;
}

// 0.5 A per module on one phase: 100 W modules, 200 V per phase, no losses; a 10 A breaker allows 8 A (16 modules).
DrawModel halfAmpModules(int phases) {
  DrawParams p;
  p.moduleWatts = 100;
  // 200 × √3 between lines is again 200 V per phase, so a module draws 100 W / 200 V = 0.5 A with
  // one phase or three.
  p.mainsVoltage = phases == 3 ? 200 * std::sqrt(3.0) : 200;  // three phases take the line voltage
  p.supplyEfficiency = 1;
  p.powerFactor = 1;
  // 80 % of 10 A is 8 A, and 8 / 0.5 gives the 16 modules.
  p.breakerAmps = 10;
  p.phases = phases;
  return computeModel(p);
}

// Goes through the form's own parsing, so tests can pass texts that a DrawParams could not hold,
// such as letters in a number field.
DrawParams withTexts(const QMap<QString, QString>& changes, const QString& preset = QStringLiteral("2")) {
  QMap<QString, QString> texts = formTexts(DrawParams{});
  texts.insert(planningFormTexts(DrawParams{}));
  // Applied last, so the changes win over both sets of defaults.
  for (auto it = changes.begin(); it != changes.end(); ++it) texts[it.key()] = it.value();
  return paramsFromForm(texts, preset, false);
}

// Reads RFC 4180 text back into rows of cells.
QList<QStringList> readCsv(const QString& text) {
  // Walks the text once with a single flag for being inside quotes. A row is handed over at its
  // CRLF, so text after the last CRLF is dropped, and a row count also checks that the final line
  // was ended.
  QList<QStringList> rows;
  QStringList row;
  QString cell;
  bool quoted = false;
  for (int i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (quoted) {
      // A doubled quote inside a quoted cell stands for one quote and both characters are used up:
      // "a, ""b""" reads as a, "b".
      if (c == QLatin1Char('"') && i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) cell += c, ++i;
      else if (c == QLatin1Char('"')) quoted = false;
      else cell += c;
    } else if (c == QLatin1Char('"')) {
      // From here commas and line breaks belong to the cell, until a single quote ends it.
      quoted = true;
    } else if (c == QLatin1Char(',')) {
      row << cell;
      cell.clear();
    } else if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) {
      // A CR without an LF after it, or an LF alone, does not end the row but goes into the cell.
      row << cell;
      rows << row;
      row.clear();
      cell.clear();
      ++i;
    } else {
      cell += c;
    }
  }
  return rows;
}

// Returns the first row with exactly this name, or null. The pointer leads into bom.rows, so
// adding rows may leave it dangling.
const BomRow* findRow(const Bom& bom, const QString& name) {
  for (const BomRow& r : bom.rows)
    if (r.name == name) return &r;
  return nullptr;
}

// Modules of each supply in walking order, as the power plan cuts them.
std::vector<long long> supplyModules(const PowerInfo& power) {
  std::vector<long long> out;
  for (const auto& g : power.groups) out.push_back((long long)g.size());
  return out;
}

// The smallest largest phase over every way of cutting the supplies into three consecutive runs.
long long bestLargestPhase(const std::vector<long long>& modules) {
  // Tries all pairs of cut points i ≤ j and keeps the smallest maximum, as a yardstick independent
  // of the planner. Supplies {6, 6, 6, 1} give 7, from 6 | 6 | 6 + 1. The work grows with the cube
  // of the count, which is fine for the 88 supplies of the default wall.
  const size_t n = modules.size();
  long long best = LLONG_MAX;
  // Cuts at 0 and n are included, so a run may be empty and fewer than three supplies still work.
  for (size_t i = 0; i <= n; ++i)
    for (size_t j = i; j <= n; ++j) {
      long long a = 0, b = 0, c = 0;
      // Picks which sum to add to: before i the first run, before j the second, after that the
      // third.
      for (size_t k = 0; k < n; ++k) (k < i ? a : k < j ? b : c) += modules[k];
      best = std::min(best, std::max({a, b, c}));
    }
  return best;
}

// Modules on each phase of a plan.
std::vector<long long> phaseModules(const MainsPlan& plan, const PowerInfo& power, int phases) {
  // Supply i of the plan stands for group i, so the power info must be the one the plan was made
  // from. Phases count from 1, hence the - 1.
  std::vector<long long> out(size_t(phases), 0);
  for (size_t i = 0; i < plan.supplies.size(); ++i) out[size_t(plan.supplies[i].phase - 1)] += qsizetype(power.groups[i].size());
  return out;
}
}  // namespace

class TestPlanning : public QObject {
  Q_OBJECT

 private slots:
  void phasesStayBalanced_data() {
    QTest::addColumn<int>("phases");
    QTest::addColumn<std::vector<int>>("sizes");
    QTest::addColumn<std::vector<int>>("suppliesPerPhase");
    // 3 + 2 + 2 supplies of 6 modules load the phases with 18, 12 and 12. Any order would have the
    // same maximum; the row fixes that the extra supply goes to the first phase.
    QTest::newRow("7 over 3: the first phase takes the extra one") << 3 << std::vector<int>(7, 6) << std::vector<int>{3, 2, 2};
    QTest::newRow("6 over 3") << 3 << std::vector<int>(6, 6) << std::vector<int>{2, 2, 2};
    QTest::newRow("8 over 3") << 3 << std::vector<int>(8, 6) << std::vector<int>{3, 3, 2};
    // The third phase stays empty but still gets its entry, with 0 A.
    QTest::newRow("fewer supplies than phases") << 3 << std::vector<int>(2, 6) << std::vector<int>{1, 1, 0};
    // The row below this one has phases of 6 + 6 + 6 = 18, 2 + 6 + 6 = 14 and 6 + 2 + 6 = 14
    // modules; moving a cut to either side would not lower the 18.
    QTest::newRow("single phase takes all") << 1 << std::vector<int>(7, 6) << std::vector<int>{7};
    // Strip tails are smaller: balance follows the modules, not the supply count.
    QTest::newRow("short tail supplies") << 3 << std::vector<int>{6, 6, 6, 2, 6, 6, 6, 2, 6} << std::vector<int>{3, 3, 3};
  }
  void phasesStayBalanced() {
    QFETCH(int, phases);
    QFETCH(std::vector<int>, sizes);
    QFETCH(std::vector<int>, suppliesPerPhase);
    DrawModel model = halfAmpModules(phases);
    // Set after the model is built, since computeMains reads the breaker from model.params. 80 %
    // of 1000 A is far above these loads, so circuits play no part.
    model.params.breakerAmps = 1000;  // one circuit per phase here
    const MainsPlan plan = computeMains(model, supplies(sizes));
    std::vector<int> counts(size_t(phases), 0);
    std::vector<double> amps(size_t(phases), 0.0);
    int previous = 1;
    for (size_t i = 0; i < plan.supplies.size(); ++i) {
      const int phase = plan.supplies[i].phase;
      // Phase numbers that do not fall along the walking order mean that a phase holds one
      // unbroken run.
      QVERIFY2(phase >= previous, "phases take consecutive runs of supplies");
      previous = phase;
      ++counts[size_t(phase - 1)];
      // The expected current is added up here from the sizes, at 0.5 A per module.
      amps[size_t(phase - 1)] += sizes[i] * 0.5;
    }
    QCOMPARE(counts, suppliesPerPhase);
    for (int k = 0; k < phases; ++k) QCOMPARE(plan.phaseAmps[size_t(k)], amps[size_t(k)]);
    const auto [lo, hi] = std::minmax_element(amps.begin(), amps.end());
    // Largest minus smallest phase: seven supplies of 6 modules give 9 A, 6 A and 6 A, so 3 A.
    QCOMPARE(plan.phaseDifference, *hi - *lo);
  }

  void circuitsFillToEightyPercent_data() {
    QTest::addColumn<std::vector<int>>("sizes");
    QTest::addColumn<int>("circuits");
    // 16 × 0.5 A is exactly the limit, which still counts as fitting.
    QTest::newRow("16 modules: exactly 8 A") << std::vector<int>(16, 1) << 1;
    // One module more makes 8.5 A and needs a second circuit.
    QTest::newRow("17 modules") << std::vector<int>(17, 1) << 2;
    QTest::newRow("32 modules") << std::vector<int>(32, 1) << 2;
    QTest::newRow("33 modules") << std::vector<int>(33, 1) << 3;
    // Each supply draws 8 A and fills a circuit by itself.
    QTest::newRow("supplies at the limit each") << std::vector<int>(3, 16) << 3;
    // Together 10 A. There would be room for 6 more modules on the first circuit, but a supply is
    // not split.
    QTest::newRow("whole supplies only: 10 + 10") << std::vector<int>{10, 10} << 2;
  }
  void circuitsFillToEightyPercent() {
    QFETCH(std::vector<int>, sizes);
    QFETCH(int, circuits);
    DrawModel model = halfAmpModules(1);
    // The default cap of 10 supplies would otherwise put 16 supplies of one module on two
    // circuits.
    model.params.suppliesPerCircuit = 100;  // the current alone decides here
    const MainsPlan plan = computeMains(model, supplies(sizes));
    QCOMPARE(plan.circuitLimit, 8.0);
    QCOMPARE(int(plan.circuits.size()), circuits);
    // The currents are sums of doubles, so a tiny excess over 8 A is allowed.
    for (const MainsCircuit& c : plan.circuits) QVERIFY(c.amps <= 8.0 + 1e-9);
    // Every supply names its circuit, and circuits hold consecutive supplies.
    for (size_t i = 0; i < plan.supplies.size(); ++i) {
      // Circuit numbers count from 1, while firstSupply and lastSupply are indices from 0, both
      // included.
      const MainsCircuit& c = plan.circuits[size_t(plan.supplies[i].circuit - 1)];
      QVERIFY(int(i) >= c.firstSupply && int(i) <= c.lastSupply);
    }
  }

  void circuitsNeverSpanPhases() {
    // Without regard to phases, 20 supplies in pairs would fit on 10 circuits; the 11 expected
    // below come from the odd supply left over on two of the phases.
    const MainsPlan plan = computeMains(halfAmpModules(3), supplies(std::vector<int>(20, 6)));
    for (const MainsCircuit& c : plan.circuits)
      for (int i = c.firstSupply; i <= c.lastSupply; ++i) QCOMPARE(plan.supplies[size_t(i)].phase, c.phase);
    // 7/7/6 supplies of 3 A; two fit in 8 A: 4 + 4 + 3 circuits.
    QCOMPARE(int(plan.circuits.size()), 11);
  }

  void supplyAboveTheBreakerIsRefused() {
    try {
      // 17 modules draw 8.5 A, over the limit of 8 A, and further circuits cannot help, because
      // one supply cannot be shared between them.
      computeMains(halfAmpModules(1), supplies({17}));
      QFAIL("no error");
    } catch (const FormatError& e) {
      QCOMPARE(e.message(), QStringLiteral("单台电源输入电流 8.50A 超过断路器额定电流的 80%（8A），请提高断路器额定电流。"));
    }
  }

  void defaultRecordMains() {
    const DrawModel m = computeModel(DrawParams{});
    const PowerInfo power = computePower(m);
    const MainsPlan plan = computeMains(m, power);
    // 528 modules of 15 W take 7920 W from the supplies; dividing by the efficiency of 0.85 gives
    // the power drawn from the mains.
    QVERIFY(qFuzzyCompare(plan.acWatts, 7920 / 0.85));
    QCOMPARE(int(plan.supplies.size()), 88);
    QCOMPARE(int(plan.phaseAmps.size()), 3);
    double sum = 0;
    for (double a : plan.phaseAmps) sum += a;
    // The phase currents must add up to the whole, about 44.7 A, however the supplies are cut.
    QVERIFY(std::abs(sum - 7920 / 0.85 / 0.95 / (380 / std::sqrt(3.0))) < 1e-9);
  }

  // Three phases take the line voltage. The default wall at 380 V, recomputed by hand: each
  // 15 W module draws 15 / 0.85 / 0.95 / (380 / √3) A, and each phase carries what its supplies feed.
  void defaultWallAtLineVoltage() {
    DrawParams p;
    // Written out instead of left to the defaults, because the figures below are worked out for
    // exactly these values.
    p.mainsVoltage = 380;
    p.phases = 3;
    const DrawModel m = computeModel(p);
    const PowerInfo power = computePower(m);
    const MainsPlan plan = computeMains(m, power);
    // About 0.0847 A, so the 180 modules of the first phase draw 15.24 A.
    const double moduleAmps = 15 / 0.85 / 0.95 / (380 / std::sqrt(3.0));
    QVERIFY(std::abs(plan.phaseVoltage - 219.393) < 1e-3);
    // 88 supplies of 6 modules: 30/29/29 supplies, about 15.2 A on the first phase, not 8.8 A.
    const std::vector<long long> modules = phaseModules(plan, power, 3);
    QCOMPARE(modules, (std::vector<long long>{180, 174, 174}));
    for (int k = 0; k < 3; ++k) QVERIFY(std::abs(plan.phaseAmps[size_t(k)] - double(modules[size_t(k)]) * moduleAmps) < 1e-9);
    QVERIFY(std::abs(plan.phaseAmps[0] - 15.24) < 0.01);
    // 7920 W over efficiency and power factor, about 9808 VA; the voltage has no part in it.
    QVERIFY(std::abs(plan.apparentPower - 528 * 15 / 0.85 / 0.95) < 1e-6);
    // Every circuit within 80 % of 16 A at the real phase voltage, and within the inrush cap.
    for (const MainsCircuit& c : plan.circuits) {
      QVERIFY(c.amps <= 12.8 + 1e-9);
      // For this wall the cap on supplies decides, not the current: 15.24 A would fit on two
      // circuits, but 30 supplies at 10 each need three.
      QVERIFY(c.lastSupply - c.firstSupply + 1 <= 10);
      double amps = 0;
      for (int i = c.firstSupply; i <= c.lastSupply; ++i) amps += double(power.groups[size_t(i)].size()) * moduleAmps;
      // Recomputed from the modules behind the circuit's own supplies, so a wrong range of
      // supplies shows up as well.
      QVERIFY(std::abs(c.amps - amps) < 1e-9);
    }
    // 29–30 supplies per phase over 3 circuits each: 10/10/9 style, never 25 + 5.
    QCOMPARE(int(plan.circuits.size()), 9);
    // One phase: the voltage as typed.
    p.phases = 1;
    p.mainsVoltage = 230;
    // The power plan is reused, as phases and voltage do not change how modules are grouped into
    // supplies.
    const MainsPlan single = computeMains(computeModel(p), power);
    QCOMPARE(single.phaseVoltage, 230.0);
    // One phase carries the whole 9808 VA at 230 V, about 42.6 A.
    QVERIFY(std::abs(single.phaseAmps[0] - 528 * 15 / 0.85 / 0.95 / 230) < 1e-9);
  }

  void voltageRangesAndWarnings_data() {
    QTest::addColumn<int>("phases");
    QTest::addColumn<double>("volts");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("warns");
    // The three-phase range is close to the single-phase one times √3: 100 V becomes 173 V and 480
    // V becomes 831 V.
    const QString three = QStringLiteral("三相市电线电压应为 175–830V。");
    const QString one = QStringLiteral("市电电压应为 100–480V。");
    QTest::newRow("three 380") << 3 << 380.0 << QString() << false;
    QTest::newRow("three 400") << 3 << 400.0 << QString() << false;
    QTest::newRow("three 208") << 3 << 208.0 << QString() << false;
    QTest::newRow("three 480") << 3 << 480.0 << QString() << false;
    // In range, so there is no error, yet the value looks like a phase voltage and earns a
    // warning.
    QTest::newRow("three 220: likely a phase voltage") << 3 << 220.0 << QString() << true;
    QTest::newRow("three 300") << 3 << 300.0 << QString() << true;
    // The upper end itself is accepted but still warned about.
    QTest::newRow("three 830") << 3 << 830.0 << QString() << true;
    // Refused values carry no warning on top of the error.
    QTest::newRow("three 900") << 3 << 900.0 << three << false;
    QTest::newRow("three 170") << 3 << 170.0 << three << false;
    QTest::newRow("one 220") << 1 << 220.0 << QString() << false;
    QTest::newRow("one 120") << 1 << 120.0 << QString() << false;
    QTest::newRow("one 380: likely a line voltage") << 1 << 380.0 << QString() << true;
    QTest::newRow("one 600") << 1 << 600.0 << one << false;
  }
  void voltageRangesAndWarnings() {
    QFETCH(int, phases);
    QFETCH(double, volts);
    QFETCH(QString, error);
    QFETCH(bool, warns);
    DrawParams p;
    p.phases = phases;
    p.mainsVoltage = volts;
    // validateMains answers with an empty string when the values are accepted.
    QCOMPARE(validateMains(p), error);
    const QString warning = mainsVoltageWarning(p);
    QCOMPARE(!warning.isEmpty(), warns);
    // A warning names the usual values of the chosen phases.
    if (warns) QVERIFY2(warning.contains(phases == 3 ? QStringLiteral("380V") : QStringLiteral("220V")), qPrintable(warning));
  }

  // Supplies stay in walking order; the cut points give the smallest largest phase that whole supplies allow.
  void phaseCutsMinimiseTheLargestPhase_data() {
    QTest::addColumn<int>("cols");
    QTest::addColumn<int>("rows");
    QTest::addColumn<std::vector<long long>>("expected");
    // 39 modules. No supply is split, so the phases cannot all hold 13, and 15 is the smallest
    // possible maximum.
    QTest::newRow("3 x 13") << 3 << 13 << std::vector<long long>{12, 12, 15};
    QTest::newRow("1 x 19") << 1 << 19 << std::vector<long long>{6, 6, 7};
    // 12 + 9 + 14 = 35: the loads differ by more than one supply's tail because runs must stay
    // consecutive.
    QTest::newRow("5 x 7: strips with short tails") << 5 << 7 << std::vector<long long>{12, 9, 14};
    QTest::newRow("default wall") << 22 << 24 << std::vector<long long>{180, 174, 174};
  }
  void phaseCutsMinimiseTheLargestPhase() {
    QFETCH(int, cols);
    QFETCH(int, rows);
    QFETCH(std::vector<long long>, expected);
    DrawParams p;
    p.cols = cols;
    p.rows = rows;
    // A single narrow tube leaves the steel little to conflict with, even on a wall one module
    // wide.
    p.vtubes = 1;
    p.tubeW = 20;
    const DrawModel m = computeModel(p);
    const PowerInfo power = computePower(m);
    const MainsPlan plan = computeMains(m, power);
    const std::vector<long long> got = phaseModules(plan, power, 3);
    // The maximum is held against the exhaustive search, and the exact split below also pins down
    // which of several equally good cuts is taken.
    QCOMPARE(*std::max_element(got.begin(), got.end()), bestLargestPhase(supplyModules(power)));
    QCOMPARE(got, expected);
    int previous = 1;
    for (const MainsSupply& s : plan.supplies) {
      QVERIFY2(s.phase >= previous, "each phase takes one consecutive run");
      previous = s.phase;
    }
  }

  // A phase's supplies spread evenly over the circuits it needs; a circuit takes at most
  // "每回路最多电源数" supplies. 1 A supplies on a 10 A breaker: 8 per circuit by current.
  void circuitsSpreadEvenly_data() {
    QTest::addColumn<int>("supplyCount");
    QTest::addColumn<int>("perCircuit");
    QTest::addColumn<std::vector<int>>("expected");  // supplies on each circuit
    // 9 A needs two circuits of 8 A; the supplies are then shared out instead of filling the first
    // one.
    QTest::newRow("9 by current: 5 + 4, not 8 + 1") << 9 << 10 << std::vector<int>{5, 4};
    // By current 8 supplies fit, which is below the cap of 10: 30 / 8 rounds up to four circuits,
    // of 8, 8, 7 and 7.
    QTest::newRow("30 capped at 10") << 30 << 10 << std::vector<int>{8, 8, 7, 7};
    // Here the cap is the tighter limit: 30 / 6 = 5 full circuits.
    QTest::newRow("30 capped at 6") << 30 << 6 << std::vector<int>{6, 6, 6, 6, 6};
    QTest::newRow("25 capped at 5") << 25 << 5 << std::vector<int>{5, 5, 5, 5, 5};
    // 11 / 3 rounds up to four circuits, and the last one is a supply short.
    QTest::newRow("11 capped at 3") << 11 << 3 << std::vector<int>{3, 3, 3, 2};
    QTest::newRow("one supply") << 1 << 10 << std::vector<int>{1};
  }
  void circuitsSpreadEvenly() {
    QFETCH(int, supplyCount);
    QFETCH(int, perCircuit);
    QFETCH(std::vector<int>, expected);
    DrawModel model = halfAmpModules(1);
    model.params.suppliesPerCircuit = perCircuit;
    // Two modules a supply make 1 A each.
    const MainsPlan plan = computeMains(model, supplies(std::vector<int>(size_t(supplyCount), 2)));
    std::vector<int> got;
    for (const MainsCircuit& c : plan.circuits) got.push_back(c.lastSupply - c.firstSupply + 1);
    // Sorted in falling order, so the test does not lay down which circuit gets the extra supply.
    std::sort(got.rbegin(), got.rend());
    QCOMPARE(got, expected);
  }

  // The power view numbers every supply and marks its phase and circuit, after the drawing's own content.
  void powerViewNumbersSupplies() {
    DrawParams p;
    p.cols = 3;
    p.rows = 13;
    const DrawModel m = computeModel(p);
    const PowerInfo power = computePower(m);
    const MainsPlan plan = computeMains(m, power);
    const auto doc = renderPower(m);
    // Positions in doc->ops stand for the drawing order, so a larger index means drawn later.
    int legend = -1;
    QMap<QString, int> labels;  // text → op index
    for (int i = 0; i < int(doc->ops.size()); ++i)
      if (auto* t = dynamic_cast<const TextOp*>(doc->ops[size_t(i)].get())) {
        if (t->text.startsWith(QStringLiteral("每组横向不超过3列"))) legend = i;
        // If a text occurs twice, the later op replaces the earlier one in the map.
        labels.insert(t->text, i);
      }
    QVERIFY(legend >= 0);
    for (size_t k = 0; k < power.groups.size(); ++k) {
      // Supply number, phase and circuit, all counted from 1. The circuit number runs on through
      // the phases, as in "7 · L3-3".
      const QString label = QStringLiteral("%1 · L%2-%3").arg(k + 1).arg(plan.supplies[k].phase).arg(plan.supplies[k].circuit);
      QVERIFY2(labels.contains(label), qPrintable(label));
      QVERIFY(labels.value(label) > legend);
      // Beside its own supply symbol.
      const auto* t = static_cast<const TextOp*>(doc->ops[size_t(labels.value(label))].get());
      const PowerLayout layout = layoutPowerGroup(m, power.groups[k]);
      // The label lies to the left of the symbol, less than 20 units away, and within 10 units of
      // its height.
      QVERIFY(std::abs(t->y - layout.y) < 10 && t->x < layout.x && t->x > layout.x - 20);
    }
    QVERIFY(labels.contains(QStringLiteral("7 · L3-3")));  // the tail supply on the third phase
    // Without a mains plan the numbers stand alone.
    DrawModel broken = m;
    // Changed after computeModel, so the geometry is intact and just the mains plan fails.
    // renderPower must then still draw, without throwing.
    broken.params.phases = 2;
    QStringList texts;
    const auto plain = renderPower(broken);
    for (const auto& op : plain->ops)
      if (auto* t = dynamic_cast<const TextOp*>(op.get())) texts << t->text;
    // 39 modules at up to 6 a supply make seven supplies.
    for (int k = 1; k <= 7; ++k) QVERIFY(texts.contains(QString::number(k)));
  }

  // Cabinet presets carry their own card; at defaults every planning section stands.
  // Preset 9: 22 × 24 cabinets of 640 × 360 px and 120 W, one card and one supply each.
  void cabinetPresetAtDefaults() {
    DrawParams p;
    p.preset = QStringLiteral("9");
    p.mw = 600;
    p.mh = 337.5;
    // The planning texts a preset brings along; the second argument says whether the cabinets are
    // mounted upright.
    const QMap<QString, QString> brought = presetPlanningTexts(presets[9], false);
    QMap<QString, QString> texts = formTexts(p);
    texts.insert(planningFormTexts(p));
    // Has to come last, or the general planning defaults would overwrite the card size of the
    // cabinet.
    texts.insert(brought);
    const DrawParams cabinet = paramsFromForm(texts, QStringLiteral("9"), false);
    QCOMPARE(cabinet.cardPixelsX, 640);
    QCOMPARE(cabinet.cardPixelsY, 360);
    const DrawModel m = computeModel(cabinet);
    const Bom bom = computeBom(m);
    // Joined into the failure text, so a broken section names itself.
    QVERIFY2(bom.problems.isEmpty(), qPrintable(bom.problems.join('|')));
    const DataPlan data = computeDataPlan(m);
    QCOMPARE(int(data.cards.size()), 22 * 24);
    QCOMPARE(data.ports, 22 * 24 / 2);  // 655 360 px carry two cards of 230 400 px
    const PowerInfo power = computePower(m);
    QCOMPARE(int(power.groups.size()), 22 * 24);
    const MainsPlan mains = computeMains(m, power);
    // About 0.68 A a cabinet: 120 W at the wall's default efficiency, power factor and voltage.
    const double cabinetAmps = 120 / 0.85 / 0.95 / (380 / std::sqrt(3.0));
    // 528 equal supplies divide by three without a remainder.
    QCOMPARE(phaseModules(mains, power, 3), (std::vector<long long>{176, 176, 176}));
    QVERIFY(std::abs(mains.phaseAmps[0] - 176 * cabinetAmps) < 1e-9);
    // 176 supplies of 0.68 A: 18 by current, 10 by inrush: 18 circuits a phase.
    QCOMPARE(int(mains.circuits.size()), 54);
    QCOMPARE(findRow(bom, QStringLiteral("接收卡"))->quantity, QStringLiteral("528"));
    // Turned cabinets turn their card.
    QCOMPARE(presetPlanningTexts(presets[9], true).value(QStringLiteral("cardPixelsX")), QStringLiteral("360"));
    // A module preset brings the module figures back.
    QCOMPARE(presetPlanningTexts(presets[2], false), presetPlanningTexts(presets[0], false));
    // Going back to a module preset must undo the cabinet's 120 W.
    QCOMPARE(presetPlanningTexts(presets[2], false).value(QStringLiteral("moduleWatts")), QStringLiteral("15.0"));
  }

  // A fault in one planning section leaves the others standing in the bill.
  void bomKeepsTheSectionsThatStand_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QStringList>("standing");  // rows that must keep a quantity
    QTest::addColumn<QString>("gone");           // the row that says it cannot be computed
    // A card 100 px wide cannot hold a module 172 px wide, which stops data planning alone.
    QTest::newRow("data") << "cardPixelsX" << "100" << "数据连接" << QStringList{"竖管", "开关电源", "断路器", "回路 1 · L1"}
                          << "接收卡";
    // Two phases stop the mains section, while supplies and cards do not depend on it.
    QTest::newRow("mains") << "phases" << "2" << "配电" << QStringList{"竖管", "开关电源", "接收卡"} << "断路器";
    // Zero watts stops the supplies, and with them whatever is counted from supplies.
    QTest::newRow("power") << "moduleWatts" << "0" << "电源配置" << QStringList{"竖管", "接收卡", "发送卡网口"} << "开关电源";
  }
  void bomKeepsTheSectionsThatStand() {
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(QString, section);
    QFETCH(QStringList, standing);
    QFETCH(QString, gone);
    // The fault is planted in a planning field, so computeModel still succeeds and computeBom has
    // to cope with it.
    const Bom bom = computeBom(computeModel(withTexts({{key, text}})));
    // No power: no mains and no hanging load (the supplies are part of it).
    QCOMPARE(bom.problems.size(), section == QStringLiteral("电源配置") ? 3 : 1);
    // The section at the root of the fault is named first, ahead of the ones that fail as a
    // result.
    QVERIFY2(bom.problems.first().startsWith(section + QStringLiteral("：")), qPrintable(bom.problems.first()));
    for (const QString& name : standing) {
      const BomRow* row = findRow(bom, name);
      QVERIFY2(row && !row->quantity.isEmpty(), qPrintable(name));
    }
    // The failed row is not left out: it stays in the bill with an empty quantity, and its size
    // column gives the reason.
    QVERIFY(findRow(bom, gone)->quantity.isEmpty());
    QVERIFY(findRow(bom, gone)->size.startsWith(QStringLiteral("无法计算：")));
    QVERIFY(bom.notes.first().contains(section));
  }

  // Unit prices give amounts and a grand total; without them the bill stays a bill of materials.
  void pricesMakeAQuotation() {
    Bom bom = computeBom(computeModel(DrawParams{}));
    // The first three bytes are the UTF-8 byte order mark. Row 0 holds the title, so the column
    // heads are in row 1.
    const QStringList plainCsv = readCsv(QString::fromUtf8(bomCsv(bom).mid(3)))[1];
    QCOMPARE(plainCsv, bomColumns());
    // An empty price map leaves the bill as it was, without price columns, a new title or a total.
    QVERIFY(applyPrices(bom, {}).isEmpty());
    QVERIFY(!bom.priced);
    QCOMPARE(bom.title, QStringLiteral("LED 显示屏材料清单"));
    QVERIFY(!findRow(bom, QStringLiteral("总金额")));

    // Changes the bill in place and returns one message per price it refuses. Spaces around a
    // number are accepted, letters and negative prices are not.
    const QStringList problems = applyPrices(
        bom, {{"module", "1200"}, {"supply", " 85.5 "}, {"steel.vertical", "abc"}, {"breaker", "-3"}, {"card", "0"}});
    QCOMPARE(problems.size(), 2);
    QVERIFY(problems.join('|').contains(QStringLiteral("竖管")) && problems.join('|').contains(QStringLiteral("断路器")));
    QVERIFY(bom.priced);
    QCOMPARE(findRow(bom, QStringLiteral("LED 模组"))->amount, QStringLiteral("633600.00"));  // 528 × 1200
    QCOMPARE(findRow(bom, QStringLiteral("开关电源"))->amount, QStringLiteral("7524.00"));    // 88 × 85.5
    // Zero is a valid price and gives an amount of 0.00, unlike a missing or refused price, which
    // leaves the amount empty.
    QCOMPARE(findRow(bom, QStringLiteral("接收卡"))->amount, QStringLiteral("0.00"));
    QVERIFY(findRow(bom, QStringLiteral("竖管"))->amount.isEmpty());
    QVERIFY(findRow(bom, QStringLiteral("模组标称总功耗"))->amount.isEmpty());  // figures are not bought
    // 633600 + 7524 + 0; rows with refused prices add nothing.
    QCOMPARE(findRow(bom, QStringLiteral("总金额"))->amount, QStringLiteral("641124.00"));
    const QList<QStringList> rows = readCsv(QString::fromUtf8(bomCsv(bom).mid(3)));
    QCOMPARE(rows[1], bomColumns() + bomPriceColumns());
    // Bill rows start at CSV row 2, so this index is the last of them: the total closes the list,
    // with its amount in the last column.
    QCOMPARE(rows[1 + int(bom.rows.size())].last(), QStringLiteral("641124.00"));
    QCOMPARE(rows[0].first(), QStringLiteral("LED 显示屏材料清单与报价"));
  }

  // Processors and the cut frame tubes are bought per piece; ports come with the processor.
  void processorsAndCutTubesArePriced() {
    DrawParams p;
    // Backup doubles the ports to be served, which drives the number of processors.
    p.dataBackup = 1;
    Bom bom = computeBom(computeModel(p));
    // Prices are looked up by row id, not by the name shown in the bill.
    QVERIFY(applyPrices(bom, {{"processor", "5000"}, {"frame.topBottom", "120"}, {"frame.sides", "80.5"}}).isEmpty());
    QCOMPARE(findRow(bom, QStringLiteral("处理器"))->amount, QStringLiteral("30000.00"));  // (12 + 12 backup ports) / 4 = 6
    // Two pieces at 120; the side tubes below make 2 × 80.5 = 161.
    QCOMPARE(findRow(bom, QStringLiteral("上下框管"))->amount, QStringLiteral("240.00"));
    QCOMPARE(findRow(bom, QStringLiteral("左右框管"))->amount, QStringLiteral("161.00"));
    // These rows are figures derived from others. They have no id, so a price cannot reach them.
    for (const char* name : {"发送卡网口", "备份网口", "包边框合计", "总重量", "每吊点荷载"}) {
      const BomRow* row = findRow(bom, QString::fromUtf8(name));
      QVERIFY2(row && row->id.isEmpty() && row->amount.isEmpty(), name);
    }
    // Tubes 93.2, frame 51.0, 88 supplies × 0.6 and 264 cards × 0.1 make 223.5 kg. The module
    // weight is not given and so not included.
    QCOMPARE(findRow(bom, QStringLiteral("总重量"))->weight, QStringLiteral("223.5"));
    // 30000 + 240 + 161.
    QCOMPARE(findRow(bom, QStringLiteral("总金额"))->amount, QStringLiteral("30401.00"));
  }

  // One unit per quantity: powers in kW, the apparent power in kVA.
  void powersInOneUnit() {
    const DrawModel m = computeModel(DrawParams{});
    const Bom bom = computeBom(m);
    const MainsPlan mains = computeMains(m, computePower(m));
    // 528 × 15 W = 7920 W, shown in kW with two decimals.
    QCOMPARE(findRow(bom, QStringLiteral("模组标称总功耗"))->quantity, QStringLiteral("7.92"));
    QCOMPARE(findRow(bom, QStringLiteral("模组标称总功耗"))->unit, QStringLiteral("kW"));
    // 88 supplies share these 17.6 kW, which is 200 W each.
    QCOMPARE(findRow(bom, QStringLiteral("电源额定总功率"))->quantity, QStringLiteral("17.60"));
    QCOMPARE(findRow(bom, QStringLiteral("视在功率"))->quantity, fixed(mains.apparentPower / 1000, 2));
    QCOMPARE(findRow(bom, QStringLiteral("视在功率"))->unit, QStringLiteral("kVA"));
    for (const BomRow& r : bom.rows)
      if (r.category == QStringLiteral("功率") || r.category == QStringLiteral("配电"))
        QVERIFY2(r.unit != QLatin1String("W"), qPrintable(r.name));
  }

  void cardsAndPorts_data() {
    QTest::addColumn<QString>("preset");
    QTest::addColumn<bool>("vertical");
    QTest::addColumn<int>("cols");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("cards");
    QTest::addColumn<int>("ports");
    // Preset 6: 64 × 64 px modules, 4 × 4 per 256 × 256 card, ten full cards per 655 360 px port.
    QTest::newRow("one card exactly") << "6" << false << 4 << 4 << 1 << 1;
    // The fifth column starts a second card, and both cards still fit on one port.
    QTest::newRow("one column past it") << "6" << false << 5 << 4 << 2 << 1;
    QTest::newRow("one row past it") << "6" << false << 4 << 5 << 2 << 1;
    // 10 × 65536 = 655360 pixels fill the port to the last one.
    QTest::newRow("ten full cards fill a port") << "6" << false << 40 << 4 << 10 << 1;
    // The eleventh card is one module wide and adds just 64 × 256 pixels, but the port has no room
    // left.
    QTest::newRow("a narrow eleventh card opens a port") << "6" << false << 41 << 4 << 11 << 2;
    // The lower ten cards are one module high: 655360 + 10 × 256 × 64 = 819200 pixels, so two
    // ports. Counted as full cards they would look like twice a port's load.
    QTest::newRow("partial cards count their own pixels") << "6" << false << 40 << 5 << 20 << 2;
    // Preset 4 turned: 64 × 128 px, 4 × 2 modules per card.
    QTest::newRow("vertical mount turns the module") << "4" << true << 8 << 4 << 4 << 1;
    // 22 cards of 172 × 172 px fit a port: bands of two card rows, 11 cards wide, 19 ports a band, 50 bands.
    QTest::newRow("largest record") << "2" << false << 200 << 200 << 200 * 100 << 950;
  }
  void cardsAndPorts() {
    QFETCH(QString, preset);
    QFETCH(bool, vertical);
    QFETCH(int, cols);
    QFETCH(int, rows);
    QFETCH(int, cards);
    QFETCH(int, ports);
    DrawParams p;
    p.preset = preset;
    p.verticalMount = vertical;
    p.cols = cols;
    p.rows = rows;
    // Setting the preset does not change the module size in DrawParams, so it is copied from the
    // preset table.
    p.mw = presets[size_t(preset.toInt())].moduleWidth;
    p.mh = presets[size_t(preset.toInt())].moduleHeight;
    // Slim tubes and a single vertical one keep the steel from limiting the small and the very
    // wide walls in the rows.
    p.tubeW = 20;
    p.tubeH = 10;
    p.vtubes = 1;
    const DataPlan plan = computeDataPlan(computeModel(p));
    QCOMPARE(int(plan.cards.size()), cards);
    QCOMPARE(plan.ports, ports);
    long long pixels = 0;
    for (const DataCard& c : plan.cards) {
      pixels += c.pixels;
      QVERIFY(c.cols >= 1 && c.rows >= 1);
    }
    // The cards' pixels must add up to the wall's: 41 × 4 modules give 10 × 65536 + 16384 = 2624 ×
    // 256.
    QCOMPARE(pixels, plan.totalPixelsX * plan.totalPixelsY);
  }

  // Every port a full rectangle of whole cards within its capacity, its chain stepping
  // from card to neighbouring card, starting on a screen edge; checked without the planner's own figures.
  void portsAreRectanglesFromAnEdge_data() {
    QTest::addColumn<int>("cols");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("fill");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("direction");
    QTest::addColumn<int>("ports");
    QTest::addColumn<int>("turnsInside");
    // 40 × 12 of 172 × 86 px: cards of 1 × 2 modules (172 × 172 px), 40 × 6 cards; a port carries 22 cards,
    // a card row of 40 does not fit one, so each row takes two ports of 20 from the two side edges.
    for (const char* start : {"top-left", "top-right", "bottom-left", "bottom-right"})
      for (const char* direction : {"horizontal", "vertical"})
        QTest::addRow("40x12 rows %s %s", start, direction) << 40 << 12 << "rows" << start << direction << 12 << 0;
    // By columns the fewest ports are again half card rows (two bands of 20 columns, one card row a port),
    // whose chains never turn.
    QTest::newRow("40x12 columns") << 40 << 12 << "columns" << "top-left" << "vertical" << 12 << 0;
    // Another corner and another direction change the order of the cards, not the number of ports.
    QTest::newRow("40x12 columns, horizontal runs") << 40 << 12 << "columns" << "bottom-right" << "horizontal" << 12 << 0;
    // 22 cards of 172 × 172 px make 650848 pixels, just within a port, so the 12 card rows take
    // one port each.
    QTest::newRow("default wall: a row per port") << 22 << 24 << "rows" << "top-left" << "horizontal" << 12 << 0;
    QTest::newRow("one module") << 1 << 1 << "rows" << "bottom-right" << "vertical" << 1 << 0;
  }
  void portsAreRectanglesFromAnEdge() {
    QFETCH(int, cols);
    QFETCH(int, rows);
    QFETCH(QString, fill);
    QFETCH(QString, start);
    QFETCH(QString, direction);
    QFETCH(int, ports);
    QFETCH(int, turnsInside);
    const DrawModel m = computeModel(withTexts({{"cols", QString::number(cols)},
                                                {"rows", QString::number(rows)},
                                                {"vtubes", "1"},
                                                {"dataFill", fill},
                                                {"dataStart", start},
                                                {"dataDirection", direction}}));
    const DataPlan plan = computeDataPlan(m);
    QCOMPARE(plan.ports, ports);
    QCOMPARE(plan.midWallTurns, turnsInside);
    // Rounded up, since an odd last module row still needs a card of its own.
    const int cardCols = cols, cardRows = (rows + 1) / 2;  // 1 × 2 modules a card
    QCOMPARE(int(plan.cards.size()), cardCols * cardRows);
    // Card positions met so far, over all ports, so a card on two ports is noticed.
    QSet<QPair<int, int>> seen;
    for (int port = 0; port < plan.ports; ++port) {
      std::vector<DataCard> chain;
      for (const DataCard& c : plan.cards)
        if (c.port == port) chain.push_back(c);
      // The bounding box of the port's cards, in card columns and rows.
      int c0 = INT_MAX, c1 = -1, r0 = INT_MAX, r1 = -1;
      long long pixels = 0;
      for (size_t i = 0; i < chain.size(); ++i) {
        const DataCard& c = chain[i];
        // Within a port, cards are listed in chain order, counted from 0.
        QCOMPARE(c.order, int(i));
        QVERIFY(!seen.contains({c.cardCol, c.cardRow}));
        seen.insert({c.cardCol, c.cardRow});
        c0 = std::min(c0, c.cardCol), c1 = std::max(c1, c.cardCol);
        r0 = std::min(r0, c.cardRow), r1 = std::max(r1, c.cardRow);
        // Worked out from the module size of 172 × 86 px instead of taking the planner's own
        // count.
        pixels += 172LL * c.cols * 86 * c.rows;
        // Column and row distance together must be 1, so a cable goes to a direct neighbour, not
        // diagonally or across a card.
        if (i > 0) QCOMPARE(std::abs(c.cardCol - chain[i - 1].cardCol) + std::abs(c.cardRow - chain[i - 1].cardRow), 1);
      }
      // As no card comes twice, a count equal to the area of the bounding box means the box is
      // completely filled.
      QCOMPARE(int(chain.size()), (c1 - c0 + 1) * (r1 - r0 + 1));  // no holes: a full rectangle
      QVERIFY(pixels <= 655360);
      const DataCard& first = chain.front();
      QVERIFY2(first.cardCol == 0 || first.cardCol == cardCols - 1 || first.cardRow == 0 || first.cardRow == cardRows - 1,
               qPrintable(QStringLiteral("port %1 starts inside the screen").arg(port + 1)));
    }
  }

  void startCornerAndDirection_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("direction");
    QTest::addColumn<QList<QList<int>>>("chain");  // card column, card row, port, place
    // 3 × 2 cards of 4 × 4 modules, four cards a port: one card row a port.
    QTest::newRow("top left, along rows")
        << "top-left" << "horizontal" << QList<QList<int>>{{0, 0, 0, 0}, {1, 0, 0, 1}, {2, 0, 0, 2}, {0, 1, 1, 0}, {1, 1, 1, 1}, {2, 1, 1, 2}};
    QTest::newRow("bottom right, along rows")
        << "bottom-right" << "horizontal" << QList<QList<int>>{{2, 1, 0, 0}, {1, 1, 0, 1}, {0, 1, 0, 2}, {2, 0, 1, 0}, {1, 0, 1, 1}, {0, 0, 1, 2}};
  }
  void startCornerAndDirection() {
    QFETCH(QString, start);
    QFETCH(QString, direction);
    QFETCH(QList<QList<int>>, chain);
    // The corner and direction go through the form, while the geometry is set directly on the
    // result.
    DrawParams p = withTexts({{"dataStart", start}, {"dataDirection", direction}});
    p.preset = QStringLiteral("6");
    p.mw = p.mh = 192;
    p.cols = 12;
    p.rows = 8;
    // A port could take four cards, but a row has three: a fourth one from the next row would
    // break the rectangle.
    p.portPixels = 4 * 65536;
    const DataPlan plan = computeDataPlan(computeModel(p));
    QList<QList<int>> got;
    // The order of the list is part of the check: by port, then by place in the chain.
    for (const DataCard& c : plan.cards) got << QList<int>{c.cardCol, c.cardRow, c.port, c.order};
    QCOMPARE(got, chain);
  }

  void narrowPortsTurnInsideOnlyWhenTheySaveAPort() {
    // 2 × 2 cards, three cards a port: one port per card row (2 ports, no turns) beats any
    // rectangle of two rows, which would need as many ports.
    DrawParams p;
    p.preset = QStringLiteral("6");
    p.mw = p.mh = 192;
    p.cols = 8;
    p.rows = 8;
    // A row of two cards uses 131072 of the port's 196608 pixels; the spare room for one card is
    // left unused.
    p.portPixels = 3 * 65536;
    DataPlan plan = computeDataPlan(computeModel(p));
    QCOMPARE(plan.ports, 2);
    QCOMPARE(plan.midWallTurns, 0);
    // 4 × 4 cards, eight a port: two ports of 4 × 2 (turning at the screen edges) beat four rows.
    p.cols = 16;
    p.rows = 16;
    // Eight cards fill two whole rows. The chain turns where the row meets the screen edge, which
    // does not count as a turn inside the wall.
    p.portPixels = 8 * 65536;
    plan = computeDataPlan(computeModel(p));
    QCOMPARE(plan.ports, 2);
    QCOMPARE(plan.midWallTurns, 0);
    // 4 × 4 cards, four a port as 2 × 2 squares would turn inside; whole rows need just as many ports.
    p.portPixels = 4 * 65536;
    // A whole row of four fills the port exactly, so four ports result without a turn.
    plan = computeDataPlan(computeModel(p));
    QCOMPARE(plan.ports, 4);
    QCOMPARE(plan.midWallTurns, 0);
    // 200 × 200 needs 1000 ports by whole card rows, 950 with two-row rectangles that turn inside: it says so.
    const DrawModel big = computeModel(withTexts({{"cols", "200"}, {"rows", "200"}, {"vtubes", "100"}}));
    // Fewer ports win over straight chains, and the plan reports the price as a count of turns.
    QVERIFY(computeDataPlan(big).midWallTurns > 0);
  }

  void cardRatedByItsPixelCount() {
    // 64 × 64 px modules; a card of 65536 px up to 1024 px either way: sixteen modules a card.
    DrawParams p = withTexts({{"cardPixelsX", "1024"}, {"cardPixelsY", "1024"}, {"cardPixels", "65536"}});
    p.preset = QStringLiteral("6");
    p.mw = p.mh = 192;
    p.cols = 16;
    p.rows = 4;
    p.vtubes = 1;
    const DataPlan plan = computeDataPlan(computeModel(p));
    // 64 modules at sixteen a card.
    QCOMPARE(int(plan.cards.size()), 4);
    for (const DataCard& c : plan.cards) QCOMPARE(c.pixels, 65536LL);
    // Without the count the same card takes the whole wall.
    p.cardPixelsTotal.reset();
    // With the total gone, width and height alone limit the card, and the wall of 1024 × 256 px
    // lies within 1024 × 1024.
    QCOMPARE(int(computeDataPlan(computeModel(p)).cards.size()), 1);
  }

  void processorsAndBackupPorts_data() {
    QTest::addColumn<QString>("perProcessor");
    QTest::addColumn<QString>("backup");
    QTest::addColumn<int>("processors");
    // The default wall needs 12 ports.
    QTest::newRow("four a processor") << "4" << "0" << 3;
    QTest::newRow("backup doubles the ports") << "4" << "1" << 6;
    // 12 main and 12 backup ports make 24; 24 / 5 rounds up to 5 processors, the last one partly
    // used.
    QTest::newRow("uneven") << "5" << "1" << 5;
    QTest::newRow("one large processor") << "16" << "0" << 1;
  }
  void processorsAndBackupPorts() {
    QFETCH(QString, perProcessor);
    QFETCH(QString, backup);
    QFETCH(int, processors);
    const DrawModel m = computeModel(withTexts({{"portsPerProcessor", perProcessor}, {"dataBackup", backup}}));
    const DataPlan plan = computeDataPlan(m);
    QCOMPARE(plan.ports, 12);
    QCOMPARE(plan.processors, processors);
    QSet<QPair<int, int>> used;  // no processor port twice
    for (const DataPort& dp : plan.portList) {
      // Processors and their ports are counted from 0.
      QVERIFY(dp.processor < processors && dp.processorPort < perProcessor.toInt());
      used.insert({dp.processor, dp.processorPort});
      // A negative backupProcessor means the port has no backup.
      QCOMPARE(dp.backupProcessor >= 0, backup == QLatin1String("1"));
      if (dp.backupProcessor >= 0) used.insert({dp.backupProcessor, dp.backupPort});
    }
    // As many different places as ports: no main or backup port shares a socket with another.
    QCOMPARE(int(used.size()), backup == QLatin1String("1") ? 24 : 12);
    const Bom bom = computeBom(m);
    QCOMPARE(findRow(bom, QStringLiteral("处理器"))->quantity, QString::number(processors));
  }

  void dataViewDrawsEveryCard() {
    // Two full cards of 29584 pixels make 59168, just under the port's 60000.
    DrawModel m = computeModel(withTexts({{"cols", "5"}, {"rows", "3"}, {"dataBackup", "1"}, {"portPixels", "60000"}}));
    const DataPlan plan = computeDataPlan(m);
    // 5 × 2 cards (the lower ones 172 × 86 px), two full cards a port: 3 + 2 ports by card rows.
    QCOMPARE(plan.ports, 5);
    const auto doc = renderData(m);
    QStringList labels;
    int cardOutlines = 0, portOutlines = 0, processorBoxes = 0, backupCables = 0;
    for (const auto& op : doc->ops) {
      if (auto* t = dynamic_cast<const TextOp*>(op.get())) labels << t->text;
      // Card and port frames are both unfilled rectangles and are told apart by line width, so a
      // change of stroke in renderData may need a new limit here.
      if (auto* r = dynamic_cast<const RectOp*>(op.get()); r && !r->fill) (r->strokeWidth < 2 ? cardOutlines : portOutlines)++;
      // Processor boxes are recognised by their fill colour, and backup cables by being dashed
      // lines.
      if (auto* r = dynamic_cast<const RectOp*>(op.get()); r && r->fill == QStringLiteral("#eef2f7")) ++processorBoxes;
      if (auto* l = dynamic_cast<const LineOp*>(op.get()); l && l->dashed) ++backupCables;
    }
    QCOMPARE(cardOutlines, int(plan.cards.size()));
    QCOMPARE(portOutlines, plan.ports);
    QCOMPARE(processorBoxes, 3);  // 5 ports and 5 backup ports, four a processor
    QCOMPARE(backupCables, plan.ports);
    for (const DataCard& c : plan.cards)
      QVERIFY(labels.contains(QString::number(c.port + 1) + QLatin1Char('-') + QString::number(c.order + 1)));
    // The sockets of main ports carry plain numbers, those of backup ports a B in front.
    for (const char* slot : {"1", "5", "B1", "B5"}) QVERIFY2(labels.contains(QLatin1String(slot)), slot);
    QVERIFY(toSvg(*doc).contains(QStringLiteral("LED 数据连接图")));
    QVERIFY(toSvg(*doc).contains(QStringLiteral("处理器：3台（每台 4 口）")));
  }

  void customModuleWithoutPixels() {
    // A 250 × 250 mm custom module whose pixels were never given: no card or port figures
    // may be made up, and the rest of the bill stands.
    QMap<QString, QString> texts = formTexts(DrawParams{});
    texts.insert(planningFormTexts(DrawParams{}));
    texts["mw"] = texts["mh"] = "250";
    texts["cols"] = "8";
    texts["rows"] = "6";
    const DrawModel m = computeModel(paramsFromForm(texts, QStringLiteral("custom"), false));
    // The empty texts must arrive as empty optionals, not as zeros or as the pixels of some
    // preset.
    QVERIFY(!m.params.customPixelCols && !m.params.customPixelRows);
    const QString missing = QStringLiteral("自定义模组未填写像素（模组像素横、纵），无法规划数据连接。");
    // Stays empty if nothing is thrown, so the comparison below fails and shows the expected
    // message.
    QString raised;
    try {
      computeDataPlan(m);
    } catch (const FormatError& e) {
      raised = e.message();
    }
    QCOMPARE(raised, missing);
    const Bom bom = computeBom(m);
    QVERIFY(findRow(bom, QStringLiteral("LED 模组"))->size.contains(QStringLiteral("模组像素未填写")));
    QCOMPARE(findRow(bom, QStringLiteral("接收卡"))->quantity, QString());
    QVERIFY(findRow(bom, QStringLiteral("接收卡"))->size.contains(missing));
    QCOMPARE(findRow(bom, QStringLiteral("发送卡网口"))->quantity, QString());
    // 8 × 6 modules: the count does not need the pixels.
    QCOMPARE(findRow(bom, QStringLiteral("LED 模组"))->quantity, QStringLiteral("48"));
    // The total is still given, but has to say that the cards are not part of it.
    QVERIFY(findRow(bom, QStringLiteral("总重量"))->size.contains(QStringLiteral("未含接收卡")));
    // The screen's state names it and keeps the bill.
    const auto planning = DrawingScreenState::computePlanning(m);
    // The same message reaches the screen's state, with a bill beside it and no data plan.
    QCOMPARE(planning.message, missing);
    QVERIFY(planning.bom);
    QVERIFY(!planning.data);
  }

  void riggingWeights() {
    // Default wall: 93.24544 kg of tubes, the frame cut to 21.96 m of 2.3236 kg/m, 0.45 kg modules;
    // 264 cards of 0.1 kg, supplies of 0.6 kg as the power plan counts them; top tube 7.14 m, 4 points.
    DrawParams p;
    p.moduleWeight = 0.45;
    const DrawModel m = computeModel(p);
    const int supplies = int(computePower(m).groups.size());
    // Wall thickness 1, cross-section 2 × 1 × (50 + 100 - 2) = 296 mm², times 0.00785 is 2.3236
    // kg/m; over 21.96 m about 51.0 kg.
    const double steel = 93.24544 + 2 * 1 * (50 + 100 - 2) * 0.00785 * 21.96;
    // 144.3 + 237.6 + 52.8 + 26.4, about 461.1 kg.
    const double total = steel + 528 * 0.45 + supplies * 0.6 + 264 * 0.1;
    const Bom bom = computeBom(m);
    QCOMPARE(findRow(bom, QStringLiteral("理论总用钢量"))->weight, fixed(steel, 1));
    QCOMPARE(findRow(bom, QStringLiteral("电源与接收卡重量"))->weight, fixed(supplies * 0.6 + 26.4, 1));
    QCOMPARE(findRow(bom, QStringLiteral("总重量"))->weight, fixed(total, 1));
    // The load is spread over the 7.14 m of the top tube, about 64.6 kg/m.
    QCOMPARE(findRow(bom, QStringLiteral("顶管线荷载"))->quantity, fixed(total / 7.14, 1));
    QCOMPARE(findRow(bom, QStringLiteral("每吊点荷载"))->quantity, fixed(total / 4, 1));
    // Embedded: the top tube is the display width; three points.
    p.gap = 30;
    p.hangingPoints = 3;
    // A null data plan means the cards are unknown: their weight is left out and cardsCounted says
    // so.
    const Rigging r = computeRigging(computeModel(p), supplies, nullptr);
    QCOMPARE(r.topTubeMetres, 7.04);
    QVERIFY(!r.cardsCounted);
    QCOMPARE(r.perPoint, r.total / 3);
    // Embedded, the wall has no frame, so the steel is the tubes alone.
    QCOMPARE(r.total, computeModel(p).tubeWeight + 528 * 0.45 + supplies * 0.6);
  }

  void badPlanningFields_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QString>("message");
    const QString weight = QStringLiteral("模组重量应大于 0 且不超过 1000kg，或留空不计。");
    const QString volts = QStringLiteral("三相市电线电压应为 175–830V。");
    const QString phases = QStringLiteral("相数应为 1 或 3。");
    const QString efficiency = QStringLiteral("电源效率应大于 0 且不超过 1。");
    const QString factor = QStringLiteral("功率因数应大于 0 且不超过 1。");
    const QString breaker = QStringLiteral("断路器额定电流应为 1–1000A。");
    const QString card = QStringLiteral("接收卡带载像素应为 1–8192 的整数。");
    const QString port = QStringLiteral("网口带载像素应为 1–10000000 的整数。");
    const QString pixels = QStringLiteral("模组像素应为 1–10000 的整数。");
    // An empty message in the last column means that the text is accepted.
    QTest::newRow("weight empty: not counted") << "moduleWeight" << "" << "2" << QString();
    QTest::newRow("weight letters") << "moduleWeight" << "abc" << "2" << weight;
    QTest::newRow("weight zero") << "moduleWeight" << "0" << "2" << weight;
    QTest::newRow("weight above range") << "moduleWeight" << "1000.5" << "2" << weight;
    // The upper end belongs to the range.
    QTest::newRow("weight at range end") << "moduleWeight" << "1000" << "2" << QString();
    // Unlike the weight, the voltage may not be left empty.
    QTest::newRow("volts empty") << "mainsVoltage" << "" << "2" << volts;
    QTest::newRow("volts nan") << "mainsVoltage" << "nan" << "2" << volts;
    // Overflow reads as infinity and has to fail the range check like any other value that is too
    // large.
    QTest::newRow("volts overflow") << "mainsVoltage" << "1e400" << "2" << volts;
    QTest::newRow("volts 480") << "mainsVoltage" << "480" << "2" << QString();
    QTest::newRow("two phases") << "phases" << "2" << "2" << phases;
    QTest::newRow("phases letters") << "phases" << "three" << "2" << phases;
    // Whole-number fields are rounded first, so 3.4 passes as three phases.
    QTest::newRow("phases 3.4 rounds to 3") << "phases" << "3.4" << "2" << QString();
    QTest::newRow("efficiency zero") << "supplyEfficiency" << "0" << "2" << efficiency;
    QTest::newRow("efficiency above one") << "supplyEfficiency" << "1.01" << "2" << efficiency;
    QTest::newRow("power factor empty") << "powerFactor" << " " << "2" << factor;
    QTest::newRow("breaker too small") << "breakerAmps" << "0.5" << "2" << breaker;
    QTest::newRow("card zero") << "cardPixelsX" << "0" << "2" << card;
    // Larger than a 32-bit int can hold; it must be refused for its range and not wrap round to a
    // small number.
    QTest::newRow("card huge") << "cardPixelsY" << "99999999999999" << "2" << card;
    QTest::newRow("port negative") << "portPixels" << "-1" << "2" << port;
    QTest::newRow("custom pixels empty") << "customPixelCols" << "" << "custom"
                                         << QStringLiteral("自定义模组未填写像素（模组像素横、纵），无法规划数据连接。");
    QTest::newRow("custom pixels zero") << "customPixelCols" << "0" << "custom" << pixels;
    QTest::newRow("card count zero") << "cardPixels" << "0" << "2"
                                     << QStringLiteral("接收卡总带载应为 1–67108864 的整数，或留空按宽 × 高计。");
    QTest::newRow("fill unknown") << "dataFill" << "diagonal" << "2" << QStringLiteral("网口分区应为 rows（按行）或 columns（按列）。");
    QTest::newRow("start unknown") << "dataStart" << "middle" << "2"
                                   << QStringLiteral("起始角应为 top-left、top-right、bottom-left 或 bottom-right。");
    QTest::newRow("direction unknown") << "dataDirection" << "up" << "2"
                                       << QStringLiteral("走线方向应为 horizontal（横向）或 vertical（纵向）。");
    QTest::newRow("backup two") << "dataBackup" << "2" << "2" << QStringLiteral("备份回线应为 0（不用）或 1（使用）。");
    QTest::newRow("no processor ports") << "portsPerProcessor" << "0" << "2" << QStringLiteral("每台处理器网口数应为 1–64 的整数。");
    QTest::newRow("supply weight negative") << "supplyWeight" << "-1" << "2" << QStringLiteral("电源重量与接收卡重量应为 0–100kg。");
    QTest::newRow("card weight letters") << "cardWeight" << "x" << "2" << QStringLiteral("电源重量与接收卡重量应为 0–100kg。");
    QTest::newRow("no hanging points") << "hangingPoints" << "0" << "2" << QStringLiteral("吊点数应为 1–200 的整数。");
    // A preset brings its own pixels, so the empty custom field does not matter.
    QTest::newRow("custom pixels ignored for a preset") << "customPixelCols" << "" << "2" << QString();
    // One pixel less than the module's width of 172.
    QTest::newRow("card below one module")
        << "cardPixelsX" << "171" << "2" << QStringLiteral("接收卡带载像素不能小于一块模组的像素（172×86）。");
    // One pixel less than a full card of 172 × 172 = 29584.
    QTest::newRow("port below one card")
        << "portPixels" << "29583" << "2" << QStringLiteral("网口带载像素不能小于一张接收卡的像素（29584）。");
  }
  void badPlanningFields() {
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(QString, preset);
    QFETCH(QString, message);
    DrawParams p = withTexts({{key, text}}, preset);
    if (preset == QLatin1String("custom")) {
      p.mw = p.mh = 250;
      // Fills in the other pixel field, so that the one under test is the sole fault.
      if (key != QLatin1String("customPixelRows")) p.customPixelRows = 64;
    }
    // Planning fields are not judged here: the model is built even for texts that the planning
    // below refuses.
    const DrawModel m = computeModel(p);
    const auto planning = DrawingScreenState::computePlanning(m);
    QCOMPARE(planning.message, message);
    // Whatever section fails, the bill stands and names it first.
    QVERIFY(planning.bom);
    // value(0) gives an empty string when there are no problems, so accepted rows compare an empty
    // text with their empty message.
    const QString first = planning.bom->problems.value(0);
    // Cuts off the section name in front of the colon; without a colon indexOf gives -1 and the
    // text is taken from its start.
    QCOMPARE(first.mid(first.indexOf(QStringLiteral("：")) + 1), message);
    QVERIFY(findRow(*planning.bom, QStringLiteral("竖管")));
  }

  void bomRowsFollowTheModel_data() {
    QTest::addColumn<DrawParams>("params");
    DrawParams d;
    QTest::newRow("default") << d;
    DrawParams v;
    v.verticalMount = true;
    v.moduleWeight = 0.45;
    QTest::newRow("vertical, weighed modules") << v;
    // The four models cover a frame and none, weighed and unweighed modules, and modules with
    // their own pixels.
    DrawParams e;
    e.gap = 30;
    e.vtubes = 5;
    e.htubes = 1;
    QTest::newRow("embedded") << e;
    DrawParams c;
    c.preset = QStringLiteral("custom");
    c.mw = 500;
    c.mh = 500;
    c.cols = 7;
    c.rows = 3;
    c.customPixelCols = 128;
    c.customPixelRows = 128;
    QTest::newRow("custom module") << c;
  }
  void bomRowsFollowTheModel() {
    QFETCH(DrawParams, params);
    const DrawModel m = computeModel(params);
    const Bom bom = computeBom(m);
    const PowerInfo power = computePower(m);
    const DataPlan data = computeDataPlan(m);
    const MainsPlan mains = computeMains(m, power);

    QCOMPARE(findRow(bom, QStringLiteral("LED 模组"))->quantity, QString::number(params.cols * params.rows));
    QCOMPARE(findRow(bom, QStringLiteral("开关电源"))->quantity, QString::number(power.groups.size()));
    QCOMPARE(findRow(bom, QStringLiteral("接收卡"))->quantity, QString::number(data.cards.size()));
    QCOMPARE(findRow(bom, QStringLiteral("发送卡网口"))->quantity, QString::number(data.ports));
    QCOMPARE(findRow(bom, QStringLiteral("断路器"))->quantity, QString::number(mains.circuits.size()));
    const BomRow* vertical = findRow(bom, QStringLiteral("竖管"));
    const BomRow* horizontal = findRow(bom, QStringLiteral("横管"));
    QCOMPARE(vertical->quantity, QString::number(m.verticalTubes));
    // The model is in millimetres, the bill in metres.
    QCOMPARE(vertical->unitLength.toDouble(), m.height / 1000);
    QCOMPARE(horizontal->quantity, QString::number(params.htubes));
    QCOMPARE(horizontal->unitLength.toDouble(), m.width / 1000);
    // Both totals are rounded to two decimals, each off by up to 0.005, so their sum may miss by
    // 0.01.
    QVERIFY(std::abs(vertical->totalLength.toDouble() + horizontal->totalLength.toDouble() - m.tubeLength) < 0.011);
    QCOMPARE(findRow(bom, QStringLiteral("结构管合计"))->weight, fixed(m.tubeWeight, 1));
    QCOMPARE(findRow(bom, QStringLiteral("结构管合计"))->totalLength, fixed(m.tubeLength, 2));
    // The frame as cut: side tubes between the top and bottom ones.
    const double fw = params.frameW;
    // Top and bottom run the full outer width, and the sides lose a tube width at both ends: 2 ×
    // 7140 + 2 × (3940 - 100) = 21960 mm for the default wall.
    const double cutLength = m.embedded ? 0 : (2 * m.outerWidth + 2 * (m.outerHeight - 2 * fw)) / 1000;
    // 2 · t · (w + h - 2t) is the cross-section of a rectangular tube in mm², and 0.00785 turns it
    // into kg per metre of steel.
    const double cutWeight = 2 * params.wtFrame * (fw + params.frameH - 2 * params.wtFrame) * 0.00785 * cutLength;
    QCOMPARE(findRow(bom, QStringLiteral("包边框合计"))->weight, fixed(cutWeight, 1));
    QCOMPARE(findRow(bom, QStringLiteral("包边框合计"))->totalLength, fixed(cutLength, 2));
    // The frame tube rows exist exactly when the wall is not embedded.
    QCOMPARE(findRow(bom, QStringLiteral("上下框管")) == nullptr, m.embedded);
    QCOMPARE(findRow(bom, QStringLiteral("理论总用钢量"))->weight, fixed(m.tubeWeight + cutWeight, 1));
    const double modules = params.moduleWeight ? params.cols * params.rows * *params.moduleWeight : 0;
    // A weight that was not given leaves the cell empty instead of showing 0.
    QCOMPARE(findRow(bom, QStringLiteral("模组重量"))->weight, params.moduleWeight ? fixed(modules, 1) : QString());
    QCOMPARE(findRow(bom, QStringLiteral("模组标称总功耗"))->quantity, fixed(power.moduleTotalWatts / 1000, 2));
    int circuitRows = 0;
    // Adds the bool as 0 or 1, counting the rows named after a circuit.
    for (const BomRow& r : bom.rows) circuitRows += r.name.startsWith(QStringLiteral("回路 "));
    QCOMPARE(circuitRows, int(mains.circuits.size()));
  }

  void frameIsCutOncePerCorner() {
    // Default wall: outer 7140 × 3940, 50 × 100 × 1 frame tubes (2.3236 kg/m).
    const DrawModel m = computeModel(DrawParams{});
    const Bom bom = computeBom(m);
    QCOMPARE(findRow(bom, QStringLiteral("上下框管"))->unitLength, QStringLiteral("7.140"));
    // 3940 mm less 50 mm at the top and at the bottom.
    QCOMPARE(findRow(bom, QStringLiteral("左右框管"))->unitLength, QStringLiteral("3.840"));
    QCOMPARE(findRow(bom, QStringLiteral("包边框合计"))->totalLength, QStringLiteral("21.96"));
    // 21.96 m × 2.3236 kg/m = 51.03 kg.
    QCOMPARE(findRow(bom, QStringLiteral("包边框合计"))->weight, QStringLiteral("51.0"));
    // The outline runs round the outside: 2 × (7140 + 3940) = 22160 mm, counting the corners
    // twice.
    QCOMPARE(fixed(m.frameLength, 2), QStringLiteral("22.16"));  // the outline figure stays as it was
  }

  void csvReadsBackWithChinese() {
    Bom bom = computeBom(computeModel(DrawParams{}));
    // A comma, quotes and a line break inside cells are the cases that need quoting; the unused
    // columns stay empty.
    bom.rows.push_back({QStringLiteral("备注"), QStringLiteral("a, \"b\""), QStringLiteral("两行\r\n文字"), {}, {}, {}, {}, {}});
    const QByteArray bytes = bomCsv(bom);
    // Spreadsheet programs recognise UTF-8 by this mark, and without it Chinese text may come out
    // garbled.
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    const QList<QStringList> rows = readCsv(QString::fromUtf8(bytes.mid(3)));
    // One line for the title, one for the heads, then the rows and the notes. The line break
    // inside a cell must not add a row.
    QCOMPARE(rows.size(), 2 + int(bom.rows.size()) + bom.notes.size());
    QCOMPARE(rows[0], (QStringList{bom.title, bom.subtitle}));
    QCOMPARE(rows[1], bomColumns());
    const BomRow& first = bom.rows.front();
    QCOMPARE(rows[2], (QStringList{first.category, first.name, first.size, first.quantity, first.unit, first.unitLength,
                                   first.totalLength, first.weight}));
    // The row appended above is the last bill row, two lines after the title and heads, hence 1 +
    // size.
    QCOMPARE(rows[1 + int(bom.rows.size())][1], QStringLiteral("a, \"b\""));
    QCOMPARE(rows[1 + int(bom.rows.size())][2], QStringLiteral("两行\r\n文字"));
  }

  void pdfIsA4WithTheFontEmbedded() {
    const QString pdfinfo = QStandardPaths::findExecutable(QStringLiteral("pdfinfo"));
    const QString pdffonts = QStandardPaths::findExecutable(QStringLiteral("pdffonts"));
    // The checks rest on outside tools, so the test is skipped where they are not installed.
    if (pdfinfo.isEmpty() || pdffonts.isEmpty()) QSKIP("poppler-utils not installed");
    // The largest record lists hundreds of circuits: the table runs over several pages.
    DrawParams big;
    big.cols = big.rows = 200;
    // One module a supply makes 40000 supplies, and with them a long list of circuits.
    big.modulesPerSupply = 1;
    big.vtubes = 100;
    for (const DrawParams& p : {DrawParams{}, big}) {
      const QByteArray pdf = writeBomPdf(computeBom(computeModel(p)));
      QVERIFY(pdf.startsWith("%PDF"));
      QTemporaryDir dir;
      const QString path = dir.filePath(QStringLiteral("bom.pdf"));
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(pdf);
      // Closed first, so the whole file is on disk before the other program opens it.
      f.close();
      QProcess info;
      info.start(pdfinfo, {path});
      QVERIFY(info.waitForFinished(30000));
      const QString text = QString::fromUtf8(info.readAllStandardOutput());
      // A4 is 595.28 × 841.89 points, and the decimals of the width may or may not be printed.
      QVERIFY2(text.contains(QRegularExpression(QStringLiteral("Page size:\\s+595(\\.\\d+)? x 842 pts \\(A4\\)"))), qPrintable(text));
      const int pages = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(text).captured(1).toInt();
      QVERIFY(p.cols == 200 ? pages > 1 : pages == 1);
      QProcess fonts;
      fonts.start(pdffonts, {path});
      QVERIFY(fonts.waitForFinished(30000));
      const QStringList lines = QString::fromUtf8(fonts.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
      // pdffonts prints two heading lines, so three lines mean at least one font; the loop skips
      // the headings.
      QVERIFY(lines.size() >= 3);
      for (const QString& line : lines.mid(2)) {
        QVERIFY2(line.contains(QStringLiteral("NotoSansSC")), qPrintable(line));
        QVERIFY2(line.contains(QStringLiteral(" yes ")), qPrintable(line));  // embedded
      }
    }
  }
};

QTEST_MAIN(TestPlanning)
#include "test_planning.moc"
