#pragma once
// "电源配置": the figures the power plan is computed from.
#include "app/widgets/collapsible_section.h"

namespace korvane {

class DrawingScreenState;
class FormFields;

class PowerSection : public CollapsibleSection {
 public:
  PowerSection(DrawingScreenState* state, FormFields& fields);
  void refresh(const DrawingScreenState& s);
};

}  // namespace korvane
