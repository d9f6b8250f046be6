#pragma once
// The "输入参数" card: mounting, module pitch, the wall's size, the collapsible
// sections, the form's message and the generate, reset and parameter-file buttons.
#include <QString>

#include "app/drawing/form_fields.h"
#include "app/widgets/controls.h"

class QLabel;
class QPushButton;

namespace korvane {

class AdvancedSection;
class DataSection;
class DrawingScreenState;
class MainsSection;
class PowerSection;

class ParameterForm : public PanelCard {
 public:
  explicit ParameterForm(DrawingScreenState* state);
  void refresh(const DrawingScreenState& s);

 private:
  FormFields fields_;
  QPushButton* horizontalButton_;
  QPushButton* verticalButton_;
  SelectField* presetField_;
  PowerSection* powerSection_;
  MainsSection* mainsSection_;
  DataSection* dataSection_;
  AdvancedSection* advancedSection_;
  QLabel* formError_;
  QString styledFor_;
};

}  // namespace korvane
