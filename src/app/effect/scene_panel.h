#pragma once
// The effect editor's left panel: the scene as a whole (background picture and
// colour, canvas size, edit options, operating hints).
#include "app/effect/side_panel.h"

class QLabel;

namespace korvane {

class EffectScreenState;
class SideButton;
class ColorField;
class SelectField;
class SliderRow;
class NumberField;
class CheckRow;

class ScenePanel : public SidePanel {
  Q_OBJECT
 public:
  explicit ScenePanel(EffectScreenState* state, QWidget* parent = nullptr);

  // Pushes the scene's background and options into the controls (silently).
  void refresh();
  void refreshField(const QString& key);

  SideButton* uploadButton() const { return upload_; }
  SideButton* removeButton() const { return remove_; }
  ColorField* colorField() const { return color_; }
  SelectField* fitField() const { return fit_; }
  SliderRow* zoomSlider() const { return zoom_; }
  SliderRow* brightnessSlider() const { return brightness_; }
  NumberField* widthField() const { return width_; }
  NumberField* heightField() const { return height_; }
  SideButton* applySizeButton() const { return applySize_; }
  CheckRow* gridCheck() const { return grid_; }
  CheckRow* handlesCheck() const { return handles_; }
  SideButton* resetShapeButton() const { return resetShape_; }
  QLabel* backgroundHint() const { return backgroundHint_; }

 private:
  EffectScreenState* state_;
  SideButton* upload_;
  QLabel* backgroundHint_;
  SideButton* remove_;
  ColorField* color_;
  SelectField* fit_;
  SliderRow* zoom_;
  SliderRow* brightness_;
  NumberField* width_;
  NumberField* height_;
  SideButton* applySize_;
  CheckRow* grid_;
  CheckRow* handles_;
  SideButton* resetShape_;
};

}  // namespace korvane
