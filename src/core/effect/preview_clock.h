#pragma once
// The effect editor's preview clock: one step per display frame.
namespace korvane {

struct PreviewClock {
  double previewTime = 0;  // seconds handed to the renderer
  double lastTickMs = 0;   // ticker time of the last accepted tick; 0 = none
};

struct ClockStep {
  PreviewClock clock;
  bool repaint = false;  // the canvas shows the new time
};

// Accepts a tick at least 30 ms after the last accepted one; the clock then
// advances by the real time passed, capped at 0.1 s, while playing and not
// exporting. The first tick after a start only records its time.
ClockStep tickClock(PreviewClock clock, double elapsedMs, bool active, bool playing, bool exporting);

}  // namespace korvane
