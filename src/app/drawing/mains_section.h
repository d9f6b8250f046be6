#pragma once
// "配电": mains voltage, phases and breakers.
#include "app/widgets/collapsible_section.h"

namespace korvane {

class DrawingScreenState;
class FormFields;
class SelectField;

class MainsSection : public CollapsibleSection {
 public:
  MainsSection(DrawingScreenState* state, FormFields& fields);
  void refresh(const DrawingScreenState& s);

 private:
  SelectField* phasesField_;
};

}  // namespace korvane
