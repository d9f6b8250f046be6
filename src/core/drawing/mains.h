#pragma once
// Mains planning: the AC side of the power supplies, their phases and circuits.
#include <QString>
#include <vector>

#include "core/drawing/model.h"
#include "core/drawing/power.h"

namespace korvane {

struct MainsCircuit {
  int phase = 1;       // 1-based
  int firstSupply = 0;  // 0-based supply (group) indices, inclusive
  int lastSupply = 0;
  double amps = 0;
};

struct MainsSupply {
  int phase = 1;    // 1-based
  int circuit = 1;  // 1-based, numbered over all phases
  double watts = 0;  // AC input at full load
  double amps = 0;
};

struct MainsPlan {
  double phaseVoltage = 0;   // V, phase to neutral
  double acWatts = 0;        // AC input of all supplies at full load (modules at nominal power)
  double apparentPower = 0;  // VA
  std::vector<double> phaseAmps;  // one per phase
  double phaseDifference = 0;     // largest difference between two phases, A
  double circuitLimit = 0;        // 80 % of the breaker rating, A
  std::vector<MainsCircuit> circuits;
  std::vector<MainsSupply> supplies;  // in the order of PowerInfo::groups
};

// Empty when the mains fields are usable, otherwise the message naming the field and its range.
QString validateMains(const DrawParams& p);
// The voltage each supply sees: the line voltage over √3 for three phases, the voltage as is for one.
double phaseVoltage(const DrawParams& p);
// Empty when the voltage is a usual one for the chosen phases, otherwise a warning naming the usual values.
QString mainsVoltageWarning(const DrawParams& p);

// Each supply takes the AC input of its modules at nominal power. Supplies stay in
// their walking order: each phase takes a consecutive run, cut where the largest
// phase current is smallest. Each phase spreads its supplies evenly over as few
// circuits as 80 % of the breaker rating and the supplies-per-circuit cap allow.
// Throws FormatError.
MainsPlan computeMains(const DrawModel& m, const PowerInfo& power);

// "L1", "L2", "L3".
QString phaseName(int phase);
// "电源 1–30" style text of a run of 0-based supply indices.
QString supplyRange(int first, int last);
// One line for the power view and the statistics: voltage, load, phases, circuits.
QString mainsSummary(const DrawParams& p, const MainsPlan& plan);

}  // namespace korvane
