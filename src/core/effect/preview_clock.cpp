/*
 * Works on a clock passed by value, so a step counts only if the caller stores the returned one.
 */
#include "core/effect/preview_clock.h"

#include <algorithm>
#include <cmath>

namespace korvane {

ClockStep tickClock(PreviewClock clock, double elapsedMs, bool active, bool playing, bool exporting) {
  const double now = std::floor(elapsedMs);
  if (active && clock.lastTickMs != 0 && now - clock.lastTickMs >= 30) {
    // A 250 ms gap adds 0.1 s, a 40 ms gap 0.04 s.
    if (playing && !exporting) clock.previewTime += std::min((now - clock.lastTickMs) / 1000, 0.1);
    clock.lastTickMs = now;
    return {clock, !exporting};
  }
  if (clock.lastTickMs == 0) clock.lastTickMs = now;
  return {clock, false};
}

}  // namespace korvane
