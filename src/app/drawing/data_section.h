#pragma once
// "数据连接": what a receiving card and a network port carry.
#include "app/widgets/collapsible_section.h"

namespace korvane {

class DrawingScreenState;
class FormFields;

class DataSection : public CollapsibleSection {
 public:
  DataSection(DrawingScreenState* state, FormFields& fields);
  void refresh(const DrawingScreenState& s);
};

}  // namespace korvane
