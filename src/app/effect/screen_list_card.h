#pragma once
// The first card of the effect editor's right panel: the screens of the scene
// as buttons (select), their count, and add, duplicate and delete.
#include <QAbstractButton>
#include <QList>

#include "app/widgets/controls.h"

class QLabel;

namespace korvane {

class EffectScreenState;
class ChoiceButton;
class FlowLayout;

// A small painted toggle beside a screen's name: an eye (shown / hidden) or a
// lock (open / closed). Checked means hidden or locked.
class ScreenFlagButton : public QAbstractButton {
  Q_OBJECT
 public:
  enum Kind { Eye, Lock };
  explicit ScreenFlagButton(Kind kind, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Kind kind_;
};

class ScreenListCard : public PanelCard {
  Q_OBJECT
 public:
  explicit ScreenListCard(EffectScreenState* state, QWidget* parent = nullptr);

  void refresh();
  const QList<ChoiceButton*>& screenButtons() const { return buttons_; }
  // Per screen, in list order: checked when hidden / locked.
  const QList<ScreenFlagButton*>& eyeButtons() const { return eyes_; }
  const QList<ScreenFlagButton*>& lockButtons() const { return locks_; }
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
  QList<ScreenFlagButton*> eyes_;
  QList<ScreenFlagButton*> locks_;
  QList<QWidget*> entries_;
  SideButton* add_;
  SideButton* duplicate_;
  SideButton* delete_;
};

}  // namespace korvane
