#pragma once
// The first card of the effect editor's right panel: the screens of the scene
// as buttons (select), their count, and add, duplicate and delete.
#include <QList>

#include "app/widgets/controls.h"

class QLabel;

namespace korvane {

class EffectScreenState;
class ChoiceButton;
class FlowLayout;

class ScreenListCard : public PanelCard {
  Q_OBJECT
 public:
  explicit ScreenListCard(EffectScreenState* state, QWidget* parent = nullptr);

  void refresh();
  const QList<ChoiceButton*>& screenButtons() const { return buttons_; }
  SideButton* addButton() const { return add_; }
  SideButton* duplicateButton() const { return duplicate_; }
  SideButton* deleteButton() const { return delete_; }
  QString countText() const;

 private:
  EffectScreenState* state_;
  QLabel* count_;
  QWidget* list_;
  FlowLayout* flow_;
  QList<ChoiceButton*> buttons_;
  SideButton* add_;
  SideButton* duplicate_;
  SideButton* delete_;
};

}  // namespace korvane
