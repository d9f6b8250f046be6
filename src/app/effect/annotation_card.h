#pragma once
// The right panel's "自定义标注" card: the label of new annotations, the
// direction to draw next, and clearing them all.
#include <QList>

#include "app/widgets/controls.h"

class QLabel;
class QLineEdit;

namespace korvane {

class EffectScreenState;
class ChoiceButton;

class AnnotationCard : public PanelCard {
  Q_OBJECT
 public:
  explicit AnnotationCard(EffectScreenState* state, QWidget* parent = nullptr);

  void refresh();

  QLineEdit* textField() const { return text_; }
  // "＋ 横向", "＋ 纵向", "＋ 自由".
  const QList<ChoiceButton*>& directionButtons() const { return directions_; }
  SideButton* clearButton() const { return clear_; }
  QLabel* hint() const { return hint_; }

 private:
  EffectScreenState* state_;
  QLineEdit* text_;
  QList<ChoiceButton*> directions_;
  SideButton* clear_;
  QLabel* hint_;
};

}  // namespace korvane
