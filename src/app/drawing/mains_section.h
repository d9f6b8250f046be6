/*
 * Keeps pointers to the three widgets that refresh() changes itself; the other number fields are
 * reached only through the FormFields passed to the constructor.
 */
#pragma once
// "配电": mains voltage, phases and breakers.
#include "app/widgets/collapsible_section.h"

class QLabel;

namespace korvane {

class DrawingScreenState;
class FormFields;
class NumberField;
class SelectField;

class MainsSection : public CollapsibleSection {
 public:
  MainsSection(DrawingScreenState* state, FormFields& fields);
  void refresh(const DrawingScreenState& s);

 private:
  SelectField* phasesField_;
  NumberField* voltageField_;
  QLabel* voltageWarning_;
};

}  // namespace korvane
