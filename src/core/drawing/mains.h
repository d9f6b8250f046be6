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

// Each supply takes the AC input of its modules at nominal power. Supplies stay in
// their walking order: each phase takes a consecutive run, as balanced as whole
// supplies allow (earlier phases take the extra one), and each phase fills its
// circuits in turn up to 80 % of the breaker rating. Throws FormatError.
MainsPlan computeMains(const DrawModel& m, const PowerInfo& power);

// "L1", "L2", "L3".
QString phaseName(int phase);
// "电源 1–30" style text of a run of 0-based supply indices.
QString supplyRange(int first, int last);
// One line for the power view and the statistics: voltage, load, phases, circuits.
QString mainsSummary(const DrawParams& p, const MainsPlan& plan);

}  // namespace korvane
