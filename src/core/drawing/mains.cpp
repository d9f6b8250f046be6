/*
 * Plans the AC side of a screen: checks the mains inputs, shares the supplies out over phases and
 * circuits, and words the result. computeMains runs validateMains first because its divisions rely
 * on the accepted ranges, then turns the supply groups into module counts with prefix sums.
 * phaseCuts slices those sums into one consecutive run per phase, and fillCircuits packs a run
 * into circuits under given limits. Balancing compares whole module counts, which one
 * amps-per-module factor turns into current. mainsSummary formats a finished plan.
 */
#include "core/drawing/mains.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace korvane {

namespace {
bool within(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; }
// Zero is excluded because both values checked with this are used as divisors in computeMains.
bool fraction(double v) { return std::isfinite(v) && v > 0 && v <= 1; }
const double kSqrt3 = std::sqrt(3.0);

// The tolerance is 3 % of the usual value, not of v: 380 accepts 368.6 to 391.4.
bool nearOneOf(double v, std::initializer_list<double> usual) {
  for (double u : usual)
    if (std::abs(v - u) <= 0.03 * u) return true;
  return false;
}
}  // namespace

// The phase count comes first because it decides which voltage range applies. The lower bound of 1
// for supplies per circuit matters too: fillCircuits compares its count for equality, so a cap of
// 0 would never be met and would not limit anything.
QString validateMains(const DrawParams& p) {
  if (p.phases != 1 && p.phases != 3) return QStringLiteral("相数应为 1 或 3。");
  // Three phases: the line voltage whose phase voltage lies in the single-phase range.
  if (p.phases == 1 && !within(p.mainsVoltage, 100, 480)) return QStringLiteral("市电电压应为 100–480V。");
  if (p.phases == 3 && !within(p.mainsVoltage, 175, 830)) return QStringLiteral("三相市电线电压应为 175–830V。");
  if (!fraction(p.supplyEfficiency)) return QStringLiteral("电源效率应大于 0 且不超过 1。");
  if (!fraction(p.powerFactor)) return QStringLiteral("功率因数应大于 0 且不超过 1。");
  if (!within(p.breakerAmps, 1, 1000)) return QStringLiteral("断路器额定电流应为 1–1000A。");
  if (p.suppliesPerCircuit < 1 || p.suppliesPerCircuit > 100) return QStringLiteral("每回路最多电源数应为 1–100 的整数。");
  return {};
}

double phaseVoltage(const DrawParams& p) { return p.phases == 3 ? p.mainsVoltage / kSqrt3 : p.mainsVoltage; }

// Advice only: computeMains does not call this, so an unusual voltage inside the range can still
// be planned.
QString mainsVoltageWarning(const DrawParams& p) {
  const double v = p.mainsVoltage;
  // A voltage out of range is refused, not warned about.
  if (!(p.phases == 3 ? within(v, 175, 830) : within(v, 100, 480))) return {};
  if (p.phases == 3) {
    if (nearOneOf(v, {208, 380, 400, 415, 440, 480})) return {};
    QString text = QStringLiteral("三相市电 ") + fmt(v) +
                   QStringLiteral("V 不常见：三相填线电压（相线之间），常见 380V、400V、415V，美洲 208V、480V。");
    // A value in this band may be a phase voltage entered by mistake, so the text adds the
    // matching line voltage: 230 gives 230 × √3, shown as 398V.
    if (v >= 175 && v <= 260)
      text += QStringLiteral("若 ") + fmt(v) + QStringLiteral("V 是相电压，线电压为 ") + fixed(v * kSqrt3, 0) +
              QStringLiteral("V。");
    return text;
  }
  if (p.phases == 1) {
    if (nearOneOf(v, {100, 110, 115, 120, 127, 200, 208, 220, 230, 240})) return {};
    QString text = QStringLiteral("单相市电 ") + fmt(v) +
                   QStringLiteral("V 不常见：单相填相线与零线之间的电压，常见 220V、230V、240V，美洲 120V。");
    // The reverse mix-up: a line voltage entered for one phase. 400 gives 400 / √3, shown as 231V.
    if (v >= 340) text += QStringLiteral("三相线电压 ") + fmt(v) + QStringLiteral("V 的相电压为 ") + fixed(v / kSqrt3, 0) + QStringLiteral("V。");
    return text;
  }
  // Reached for a phase count other than 1 or 3, which validateMains refuses.
  return {};
}

QString phaseName(int phase) { return QStringLiteral("L") + QString::number(phase); }

// Indices are shown 1-based, and a run of one supply shows a single number: (4, 4) gives "电源 5".
QString supplyRange(int first, int last) {
  QString text = QStringLiteral("电源 ") + QString::number(first + 1);
  if (last != first) text += QStringLiteral("–") + QString::number(last + 1);
  return text;
}

namespace {

// Cut points of `phases` consecutive runs over the prefix sums: the largest run as
// small as possible, then the smallest as large as possible; among equals earlier
// phases take more (7 equal supplies: 3/2/2).
std::vector<int> phaseCuts(const std::vector<long long>& prefix, int phases) {
  const int n = int(prefix.size()) - 1;
  if (phases == 1) return {0, n};
  const long long total = prefix[size_t(n)];
  std::vector<int> best;
  long long bestMax = 0, bestMin = 0;
  // Walking the first cut downwards and replacing the best only on a strict gain is what lets
  // earlier phases keep more on a tie. With 7 equal supplies, i = 3 finds 3/2/2, and the equally
  // good 2/3/2 at i = 2 no longer replaces it.
  for (int i = n; i >= 0; --i) {
    const long long first = prefix[size_t(i)];
    // The second cut near the middle of what is left.
    const long long half = first + (total - first) / 2;
    // The binary search needs prefix sums that never fall, which holds because they add up group
    // sizes.
    const int mid = int(std::lower_bound(prefix.begin() + i, prefix.end(), half) - prefix.begin());
    // The neighbours are tried because whole supplies rarely meet the half exactly; the larger
    // index goes first so that a tie favours the second phase.
    for (int j : {mid + 1, mid, mid - 1}) {
      if (j < i || j > n) continue;
      const long long a = first, b = prefix[size_t(j)] - first, c = total - prefix[size_t(j)];
      const long long hi = std::max({a, b, c}), lo = std::min({a, b, c});
      if (best.empty() || hi < bestMax || (hi == bestMax && lo > bestMin)) {
        best = {0, i, j, n};
        bestMax = hi;
        bestMin = lo;
      }
    }
  }
  return best;
}

// Consecutive circuits over supplies [first, last] with at most `maxModules` modules and
// `maxSupplies` supplies each; returns the first supply of each circuit.
std::vector<int> fillCircuits(const std::vector<long long>& modules, int first, int last, long long maxModules,
                              int maxSupplies) {
  std::vector<int> starts;
  long long load = 0;
  int count = 0;
  for (int i = first; i <= last; ++i) {
    const long long n = modules[size_t(i)];
    // A supply is never split, so one larger than maxModules still gets a circuit of its own.
    // Callers must therefore pass a limit no smaller than the largest supply. Filling each circuit
    // until the next supply no longer fits gives the fewest circuits for these limits.
    if (starts.empty() || load + n > maxModules || count == maxSupplies) {
      starts.push_back(i);
      load = 0;
      count = 0;
    }
    load += n;
    ++count;
  }
  return starts;
}

}  // namespace

MainsPlan computeMains(const DrawModel& m, const PowerInfo& power) {
  const DrawParams& p = m.params;
  if (const QString message = validateMains(p); !message.isEmpty()) throw FormatError(message);

  MainsPlan plan;
  const int count = int(power.groups.size());
  plan.phaseVoltage = phaseVoltage(p);
  // Amps of one module at full load on one phase.
  const double moduleWatts = p.moduleWatts / p.supplyEfficiency;
  // With the default parameters: 15 W / 0.85 = 17.65 W input, / 0.95 = 18.58 VA, / 219.4 V = about
  // 0.0847 A per module.
  const double moduleAmps = moduleWatts / p.powerFactor / plan.phaseVoltage;
  plan.circuitLimit = 0.8 * p.breakerAmps;
  plan.supplies.resize(size_t(count));
  std::vector<long long> modules(static_cast<size_t>(count));
  std::vector<long long> prefix(size_t(count) + 1, 0);
  for (int i = 0; i < count; ++i) {
    const double n = double(power.groups[size_t(i)].size());
    modules[size_t(i)] = qsizetype(power.groups[size_t(i)].size());
    prefix[size_t(i) + 1] = prefix[size_t(i)] + modules[size_t(i)];
    plan.supplies[size_t(i)].watts = n * moduleWatts;
    plan.supplies[size_t(i)].amps = n * moduleAmps;
  }
  const long long totalModules = prefix.back();
  plan.acWatts = double(totalModules) * moduleWatts;
  plan.apparentPower = plan.acWatts / p.powerFactor;

  // The same slack is used for the single-supply check and for the module limit below. So a supply
  // that passes the check never holds more modules than limitModules, as fillCircuits requires.
  // With the defaults, 12.8 A / 0.0847 A allows 151 modules.
  const double slack = 1 + 1e-9;  // a circuit loaded exactly to its limit still counts as within it
  for (const MainsSupply& s : plan.supplies)
    if (s.amps > plan.circuitLimit * slack)
      throw FormatError(QStringLiteral("单台电源输入电流 ") + fixed(s.amps, 2) + QStringLiteral("A 超过断路器额定电流的 80%（") +
                        fmt(plan.circuitLimit) + QStringLiteral("A），请提高断路器额定电流。"));
  // Circuits are sized on whole modules, so equal supplies split exactly.
  long long limitModules = std::max<long long>(
      1, (long long)std::floor(std::min(plan.circuitLimit * slack / moduleAmps, double(totalModules) + 1)));
  while (double(limitModules + 1) * moduleAmps <= plan.circuitLimit * slack) ++limitModules;
  while (limitModules > 1 && double(limitModules) * moduleAmps > plan.circuitLimit * slack) --limitModules;

  const std::vector<int> cuts = phaseCuts(prefix, p.phases);
  plan.phaseAmps.assign(size_t(p.phases), 0.0);
  for (int phase = 1; phase <= p.phases; ++phase) {
    const int first = cuts[size_t(phase - 1)], last = cuts[size_t(phase)] - 1;
    plan.phaseAmps[size_t(phase - 1)] = double(prefix[size_t(last + 1)] - prefix[size_t(first)]) * moduleAmps;
    // With fewer supplies than phases a run can be empty. Its current is already 0, and going on
    // would divide by a circuit count of zero and look for the maximum of an empty range.
    if (last < first) continue;
    // As few circuits as the limits allow; then as few supplies and as little load per
    // circuit as that number of circuits allows (30 supplies over 3 circuits: 10/10/10).
    const size_t needed = fillCircuits(modules, first, last, limitModules, p.suppliesPerCircuit).size();
    auto fits = [&](long long maxModules, int maxSupplies) {
      return fillCircuits(modules, first, last, maxModules, maxSupplies).size() <= needed;
    };
    const int supplies = last - first + 1;
    // Starts at the rounded-up average, below which the supplies cannot fit, and bisects up to the
    // cap, which is known to fit. For 25 supplies in 3 circuits the average rounds up to 9, and
    // 9/9/7 fits.
    int perCircuit = std::max(1, int((supplies + int(needed) - 1) / int(needed)));
    for (int top = p.suppliesPerCircuit; perCircuit < top;) {
      const int mid = perCircuit + (top - perCircuit) / 2;
      if (fits(limitModules, mid)) top = mid;
      else perCircuit = mid + 1;
    }
    // A circuit must hold at least the largest single supply, so the load search starts there. It
    // runs with perCircuit already fixed, so a lower load never costs a higher supply count.
    long long lo = *std::max_element(modules.begin() + first, modules.begin() + last + 1);
    for (long long top = limitModules; lo < top;) {
      const long long mid = lo + (top - lo) / 2;
      if (fits(mid, perCircuit)) top = mid;
      else lo = mid + 1;
    }
    std::vector<int> starts = fillCircuits(modules, first, last, lo, perCircuit);
    // Equal supplies split by count (30 over 4: 8/8/7/7), when that loads no circuit more.
    auto largest = [&](const std::vector<int>& cut) {
      long long most = 0;
      for (size_t k = 0; k < cut.size(); ++k) {
        const int end = k + 1 < cut.size() ? cut[k + 1] : last + 1;
        most = std::max(most, prefix[size_t(end)] - prefix[size_t(cut[k])]);
      }
      return most;
    };
    // Greedy packing leaves the shortfall to the last circuit, such as 8/8/8/6 for 30 over 4. The
    // even split hands the remainder to the first circuits, one supply each. Its largest count is
    // the rounded-up average, so it stays within perCircuit and only the module load needs
    // checking.
    std::vector<int> even;
    for (int k = 0, at = first; k < int(needed); ++k) {
      even.push_back(at);
      at += supplies / int(needed) + (k < supplies % int(needed) ? 1 : 0);
    }
    if (const long long most = largest(even); most <= limitModules && most <= largest(starts)) starts = std::move(even);
    for (size_t k = 0; k < starts.size(); ++k) {
      MainsCircuit c{phase, starts[k], k + 1 < starts.size() ? starts[k + 1] - 1 : last, 0.0};
      c.amps = double(prefix[size_t(c.lastSupply + 1)] - prefix[size_t(c.firstSupply)]) * moduleAmps;
      plan.circuits.push_back(c);
      for (int i = c.firstSupply; i <= c.lastSupply; ++i) {
        plan.supplies[size_t(i)].phase = phase;
        // The size after push_back is the 1-based number of the circuit just added, and it keeps
        // counting across phases.
        plan.supplies[size_t(i)].circuit = int(plan.circuits.size());
      }
    }
  }
  // Safe to dereference because validation guarantees at least one phase; with a single phase both
  // ends are the same entry and the difference is 0.
  const auto [lo, hi] = std::minmax_element(plan.phaseAmps.begin(), plan.phaseAmps.end());
  plan.phaseDifference = *hi - *lo;
  return plan;
}

// Expects the plan computed from the same p, since voltage and breaker rating come from p and the
// loads from the plan. The difference between phases is left out for a single phase.
QString mainsSummary(const DrawParams& p, const MainsPlan& plan) {
  QString amps;
  for (size_t i = 0; i < plan.phaseAmps.size(); ++i) {
    if (i > 0) amps += QStringLiteral(" / ");
    amps += fixed(plan.phaseAmps[i], 1);
  }
  QString text = QStringLiteral("配电：AC ") + fmt(p.mainsVoltage) + QStringLiteral("V ") +
                 (p.phases == 3 ? QStringLiteral("三相（相电压 ") + fixed(plan.phaseVoltage, 1) + QStringLiteral("V）")
                                : QStringLiteral("单相")) +
                 QStringLiteral("　满载 ") + fixed(plan.acWatts / 1000, 2) + QStringLiteral("kW / ") +
                 fixed(plan.apparentPower / 1000, 2) + QStringLiteral("kVA　每相电流 ") + amps + QStringLiteral("A");
  if (p.phases > 1) text += QStringLiteral("　最大相差 ") + fixed(plan.phaseDifference, 1) + QStringLiteral("A");
  text += QStringLiteral("　回路 ") + QString::number(plan.circuits.size()) + QStringLiteral(" 路（") + fmt(p.breakerAmps) +
          QStringLiteral("A 断路器按 80% 计）");
  return text;
}

}  // namespace korvane
