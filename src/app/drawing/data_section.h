#pragma once
// "数据连接": what a receiving card and a network port carry, how the ports are laid
// out and cabled, and the sending devices.
#include <QList>

#include "app/widgets/collapsible_section.h"

namespace korvane {

class DrawingScreenState;
class FormFields;
class SelectField;

class DataSection : public CollapsibleSection {
 public:
  DataSection(DrawingScreenState* state, FormFields& fields);
  void refresh(const DrawingScreenState& s);

 private:
  QList<SelectField*> choices_;  // each named after its form key
};

}  // namespace korvane
