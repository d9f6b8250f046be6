#include "core/drawing/mains.h"

#include <algorithm>
#include <cmath>

namespace korvane {

namespace {
bool within(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; }
bool fraction(double v) { return std::isfinite(v) && v > 0 && v <= 1; }
}  // namespace

QString validateMains(const DrawParams& p) {
  if (!within(p.mainsVoltage, 100, 480)) return QStringLiteral("市电电压应为 100–480V。");
  if (p.phases != 1 && p.phases != 3) return QStringLiteral("相数应为 1 或 3。");
  if (!fraction(p.supplyEfficiency)) return QStringLiteral("电源效率应大于 0 且不超过 1。");
  if (!fraction(p.powerFactor)) return QStringLiteral("功率因数应大于 0 且不超过 1。");
  if (!within(p.breakerAmps, 1, 1000)) return QStringLiteral("断路器额定电流应为 1–1000A。");
  return {};
}

QString phaseName(int phase) { return QStringLiteral("L") + QString::number(phase); }

QString supplyRange(int first, int last) {
  QString text = QStringLiteral("电源 ") + QString::number(first + 1);
  if (last != first) text += QStringLiteral("–") + QString::number(last + 1);
  return text;
}

MainsPlan computeMains(const DrawModel& m, const PowerInfo& power) {
  const DrawParams& p = m.params;
  if (const QString message = validateMains(p); !message.isEmpty()) throw FormatError(message);

  MainsPlan plan;
  const int count = int(power.groups.size());
  // Amps of one module at full load on one phase.
  const double moduleWatts = p.moduleWatts / p.supplyEfficiency;
  const double moduleAmps = moduleWatts / p.powerFactor / p.mainsVoltage;
  plan.circuitLimit = 0.8 * p.breakerAmps;
  plan.supplies.resize(size_t(count));
  long long totalModules = 0;
  for (int i = 0; i < count; ++i) {
    const double n = double(power.groups[size_t(i)].size());
    plan.supplies[size_t(i)].watts = n * moduleWatts;
    plan.supplies[size_t(i)].amps = n * moduleAmps;
    totalModules += qsizetype(power.groups[size_t(i)].size());
  }
  plan.acWatts = double(totalModules) * moduleWatts;
  plan.apparentPower = plan.acWatts / p.powerFactor;

  const double slack = 1 + 1e-9;  // a circuit loaded exactly to its limit still counts as within it
  for (const MainsSupply& s : plan.supplies)
    if (s.amps > plan.circuitLimit * slack)
      throw FormatError(QStringLiteral("单台电源输入电流 ") + fixed(s.amps, 2) + QStringLiteral("A 超过断路器额定电流的 80%（") +
                        fmt(plan.circuitLimit) + QStringLiteral("A），请提高断路器额定电流。"));

  // Balance on whole module counts, so equal supplies split exactly (7 over 3 phases: 3/2/2).
  plan.phaseAmps.assign(size_t(p.phases), 0.0);
  long long remaining = totalModules;
  int next = 0;
  for (int phase = 1; phase <= p.phases; ++phase) {
    const int phasesLeft = p.phases - phase + 1;
    long long taken = 0;
    const int first = next;
    while (next < count && (phasesLeft == 1 || taken * phasesLeft < remaining)) {
      taken += qsizetype(power.groups[size_t(next)].size());
      plan.supplies[size_t(next)].phase = phase;
      ++next;
    }
    remaining -= taken;
    plan.phaseAmps[size_t(phase - 1)] = double(taken) * moduleAmps;
    // Circuits of this phase, filled in turn.
    for (int i = first; i < next; ++i) {
      MainsSupply& s = plan.supplies[size_t(i)];
      if (plan.circuits.empty() || plan.circuits.back().phase != phase ||
          plan.circuits.back().amps + s.amps > plan.circuitLimit * slack)
        plan.circuits.push_back({phase, i, i, 0.0});
      MainsCircuit& c = plan.circuits.back();
      c.lastSupply = i;
      c.amps += s.amps;
      s.circuit = int(plan.circuits.size());
    }
  }
  const auto [lo, hi] = std::minmax_element(plan.phaseAmps.begin(), plan.phaseAmps.end());
  plan.phaseDifference = *hi - *lo;
  return plan;
}

QString mainsSummary(const DrawParams& p, const MainsPlan& plan) {
  QString amps;
  for (size_t i = 0; i < plan.phaseAmps.size(); ++i) {
    if (i > 0) amps += QStringLiteral(" / ");
    amps += fixed(plan.phaseAmps[i], 1);
  }
  QString text = QStringLiteral("配电：AC ") + fmt(p.mainsVoltage) + QStringLiteral("V ") +
                 (p.phases == 3 ? QStringLiteral("三相") : QStringLiteral("单相")) + QStringLiteral("　满载 ") +
                 fixed(plan.acWatts / 1000, 2) + QStringLiteral("kW　每相电流 ") + amps + QStringLiteral("A");
  if (p.phases > 1) text += QStringLiteral("　最大相差 ") + fixed(plan.phaseDifference, 1) + QStringLiteral("A");
  text += QStringLiteral("　回路 ") + QString::number(plan.circuits.size()) + QStringLiteral(" 路（") + fmt(p.breakerAmps) +
          QStringLiteral("A 断路器按 80% 计）");
  return text;
}

}  // namespace korvane
