#pragma once
// The cards of the effect editor's right panel that edit the selected screen:
// position and shape, content, frame and shadow, and its dimension lines.
// Built once; a refresh pushes the state into the controls and shows the rows
// that the screen's content type needs. Hidden while no screen is selected.
#include <QHash>
#include <QList>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace korvane {

class EffectScreenState;
class ChoiceButton;
class PanelCard;
class NumberField;
class SelectField;
class SliderRow;
class CheckRow;
class SideButton;
class ColorField;

class ScreenProperties : public QWidget {
  Q_OBJECT
 public:
  explicit ScreenProperties(EffectScreenState* state, QWidget* parent = nullptr);

  void refresh();
  // The text of one field after the state rewrote it.
  void refreshField(const QString& key);

  // For tests and screenshots.
  PanelCard* positionCard() const { return position_; }
  PanelCard* contentCard() const { return content_; }
  PanelCard* frameCard() const { return frame_; }
  PanelCard* dimensionCard() const { return dimension_; }
  NumberField* numberField(const QString& key) const { return numbers_.value(key); }
  QLineEdit* nameField() const { return name_; }
  QPlainTextEdit* textField() const { return text_; }
  SelectField* shapeSelect() const { return shape_; }
  SelectField* fitSelect() const { return fit_; }
  const QList<ChoiceButton*>& typeButtons() const { return typeButtons_; }
  SideButton* uploadButton() const { return upload_; }
  QLabel* mediaHint() const { return mediaHint_; }
  SideButton* relinkButton() const { return relink_; }
  SideButton* fontMinus() const { return fontMinus_; }
  SideButton* fontPlus() const { return fontPlus_; }
  QLabel* fontSizeLabel() const { return fontSize_; }
  SliderRow* slider(const QString& key) const { return sliders_.value(key); }
  CheckRow* textWarpCheck() const { return textWarp_; }
  // The rows shown only for some content types, keyed by what they edit.
  QWidget* contentRow(const QString& key) const { return rows_.value(key); }

 private:
  void buildPosition();
  void buildContent();
  void buildFrame();
  void buildDimension();
  NumberField* number(const QString& key, const QString& label, bool integer = false);
  SliderRow* slider(const QString& key, const QString& label, double min, double max, double step);
  QWidget* choices(const QString& key, const QString& label, const QList<QPair<QString, QString>>& options);

  EffectScreenState* state_;
  PanelCard* position_ = nullptr;
  PanelCard* content_ = nullptr;
  PanelCard* frame_ = nullptr;
  PanelCard* dimension_ = nullptr;
  QHash<QString, NumberField*> numbers_;
  QHash<QString, SliderRow*> sliders_;
  QHash<QString, QWidget*> rows_;
  QHash<QString, QList<ChoiceButton*>> choiceButtons_;  // by field, in option order
  QLineEdit* name_ = nullptr;
  QPlainTextEdit* text_ = nullptr;
  SelectField* shape_ = nullptr;
  SelectField* fit_ = nullptr;
  QList<ChoiceButton*> typeButtons_;
  SideButton* upload_ = nullptr;
  QLabel* mediaHint_ = nullptr;
  SideButton* relink_ = nullptr;
  ColorField* textColor_ = nullptr;
  ColorField* background_ = nullptr;
  SideButton* fontMinus_ = nullptr;
  SideButton* fontPlus_ = nullptr;
  QLabel* fontSize_ = nullptr;
  CheckRow* textWarp_ = nullptr;
  ColorField* borderColor_ = nullptr;
  CheckRow* shadow_ = nullptr;
  CheckRow* dimensions_ = nullptr;
  ColorField* annotationColor_ = nullptr;
};

}  // namespace korvane
