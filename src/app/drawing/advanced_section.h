#pragma once
// "高级参数": module size and pixels, module weight, the tubes of both frames.
#include "app/widgets/collapsible_section.h"

namespace korvane {

class DrawingScreenState;
class FormFields;

class AdvancedSection : public CollapsibleSection {
 public:
  AdvancedSection(DrawingScreenState* state, FormFields& fields);
  void refresh(const DrawingScreenState& s);

 private:
  QWidget* customPixels_;  // only for a custom module size
};

}  // namespace korvane
