#include "app/effect/screen_list_card.h"

#include <QHBoxLayout>
#include <QLabel>

#include "core/effect/effect_page_state.h"
#include "app/effect/side_panel.h"
#include "app/shell/theme.h"
#include "app/widgets/flow_layout.h"

namespace korvane {

namespace {
constexpr int kNameWidth = 120;  // longer names end in an ellipsis
}

ScreenListCard::ScreenListCard(EffectScreenState* state, QWidget* parent)
    : PanelCard(QStringLiteral("屏体列表"), parent), state_(state) {
  setObjectName(QStringLiteral("screenListCard"));
  count_ = new QLabel;
  count_->setFont(appFont(11));
  count_->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(palette::mutedText)));
  setTrailing(count_);

  // The buttons above the list: a list that grows a line never moves them
  // from under the pointer.
  auto* row = new QWidget;
  auto* buttons = new QHBoxLayout(row);
  buttons->setContentsMargins(0, 0, 0, 12);
  buttons->setSpacing(8);
  add_ = new SideButton(QStringLiteral("＋ 添加屏体"),
                        SideButton::Style{.color = palette::selection, .foreground = palette::raisedButtonText,
                                          .primary = true});
  duplicate_ = new SideButton(QStringLiteral("复制"));
  delete_ = new SideButton(QStringLiteral("删除"), SideButton::Style{.foreground = palette::error});
  buttons->addWidget(add_, 3);
  buttons->addWidget(duplicate_, 2);
  buttons->addWidget(delete_, 2);
  addWidget(row);
  delete_->setToolTip(withShortcut(QStringLiteral("删除所选屏体"), QKeySequence(Qt::Key_Delete)));

  list_ = new QWidget;
  flow_ = new FlowLayout(list_, 6);
  flow_->setContentsMargins(0, 0, 0, 0);
  addWidget(list_);

  connect(add_, &SideButton::clicked, state_, &EffectScreenState::addScreen);
  connect(duplicate_, &SideButton::clicked, state_, &EffectScreenState::duplicateScreen);
  connect(delete_, &SideButton::clicked, state_, &EffectScreenState::deleteScreen);
  connect(state_, &EffectScreenState::sceneChanged, this, &ScreenListCard::refresh);
  connect(state_, &EffectScreenState::selectionChanged, this, &ScreenListCard::refresh);
  refresh();
}

QString ScreenListCard::countText() const { return count_->text(); }

void ScreenListCard::refresh() {
  const QList<ScreenConfig>& screens = state_->scene().screens;
  while (buttons_.size() > screens.size()) delete buttons_.takeLast();
  while (buttons_.size() < screens.size()) {
    auto* b = new ChoiceButton(QString());
    b->setMaxTextWidth(kNameWidth);
    const qsizetype index = buttons_.size();
    connect(b, &ChoiceButton::clicked, this, [this, index] {
      if (index < state_->scene().screens.size()) state_->selectScreen(state_->scene().screens[index].id);
    });
    flow_->addWidget(b);
    buttons_.append(b);
  }
  for (qsizetype i = 0; i < screens.size(); ++i) {
    ChoiceButton* b = buttons_[i];
    if (b->text() != screens[i].name) {
      b->setText(screens[i].name);
      b->setToolTip(screens[i].name);
      b->updateGeometry();
    }
    b->setSelected(screens[i].id == state_->selectedId());
  }
  flow_->invalidate();
  count_->setText(QString::number(screens.size()) + QStringLiteral(" / ") + QString::number(kMaxScreens));
  const bool selected = state_->selectedScreen() != nullptr;
  add_->setEnabled(screens.size() < kMaxScreens);
  duplicate_->setEnabled(selected);
  delete_->setEnabled(selected);
}

}  // namespace korvane
