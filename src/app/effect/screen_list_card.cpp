/*
 * Shows the scene's screens as a wrapping list of name, eye and lock buttons, kept in step with
 * the shared EffectScreenState. Clicks call the state; refresh runs on its sceneChanged and
 * selectionChanged signals, adds or drops entries at the end, then rewrites what each entry shows.
 * An entry stands for a place in the list and not for one screen, so its handlers look up the
 * screen's id at the moment of the click. The four widget lists run in parallel and have to grow
 * and shrink together.
 */
#include "app/effect/screen_list_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <optional>

#include "core/effect/effect_page_state.h"
#include "app/effect/side_panel.h"
#include "app/shell/theme.h"
#include "app/widgets/flow_layout.h"

namespace korvane {

namespace {
constexpr int kNameWidth = 120;  // longer names end in an ellipsis
}

ScreenFlagButton::ScreenFlagButton(Kind kind, QWidget* parent) : QAbstractButton(parent), kind_(kind) {
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  // A click leaves the keyboard focus where it was, so toggling a flag does not pull it out of a
  // text field.
  setFocusPolicy(Qt::NoFocus);
  setObjectName(kind == Eye ? QStringLiteral("screenEye") : QStringLiteral("screenLock"));
}

// At this size the centre is (10, 13): the eye spans x 3 to 17, and the open shackle reaches up to
// y 4.
QSize ScreenFlagButton::sizeHint() const { return {20, 26}; }

void ScreenFlagButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Set flags stand out; the default state stays quiet.
  const QColor ink = QColor::fromRgba(isChecked() ? palette::orange : (underMouse() ? palette::softText
                                                                                     : palette::dimText));
  p.setPen(QPen(ink, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  const QPointF c = QRectF(rect()).center();
  if (kind_ == Eye) {
    QPainterPath eye;
    // A quadratic curve rises half way to its control point, so lids pulled 7 px up and down give
    // an eye 14 wide and 7 high.
    eye.moveTo(c.x() - 7, c.y());
    eye.quadTo(c.x(), c.y() - 7, c.x() + 7, c.y());
    eye.quadTo(c.x(), c.y() + 7, c.x() - 7, c.y());
    p.drawPath(eye);
    p.setBrush(ink);
    p.drawEllipse(c, 1.8, 1.8);
    if (isChecked()) p.drawLine(QPointF(c.x() - 7, c.y() + 6), QPointF(c.x() + 7, c.y() - 6));
  } else {
    const QRectF body(c.x() - 5, c.y() - 1, 10, 7);
    // Closed: the shackle comes down into the body; open: it swings up to the side.
    const QRectF shackle = isChecked() ? QRectF(c.x() - 3.5, c.y() - 7, 7, 10) : QRectF(c.x() - 0.5, c.y() - 9, 7, 10);
    // Angles are in sixteenths of a degree, counted from three o'clock, so this draws the upper
    // half of the rectangle's ellipse. The legs below start at its centre height.
    p.drawArc(shackle, 0, 180 * 16);
    if (isChecked()) {
      p.drawLine(QPointF(shackle.left(), shackle.center().y()), QPointF(shackle.left(), body.top()));
      p.drawLine(QPointF(shackle.right(), shackle.center().y()), QPointF(shackle.right(), body.top()));
    } else {
      // Open, the arc ends at c.y - 4. The left leg runs 3 px down to the body, while the right
      // one stops after 1 px and hangs free beside it.
      p.drawLine(QPointF(shackle.right(), shackle.center().y()), QPointF(shackle.right(), body.top() - 2));
      p.drawLine(QPointF(shackle.left(), shackle.center().y()), QPointF(shackle.left(), body.top()));
    }
    p.setBrush(isChecked() ? ink : Qt::transparent);
    p.drawRoundedRect(body, 1.5, 1.5);
  }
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
  // Deleting an entry also destroys the three buttons inside it, with their connections. The other
  // lists only drop their pointers, and must do so here or they would dangle.
  while (entries_.size() > screens.size()) {
    delete entries_.takeLast();
    buttons_.removeLast();
    eyes_.removeLast();
    locks_.removeLast();
  }
  while (buttons_.size() < screens.size()) {
    // Name, eye and lock travel together when the list wraps.
    auto* entry = new QWidget;
    auto* row = new QHBoxLayout(entry);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* b = new ChoiceButton(QString());
    b->setMaxTextWidth(kNameWidth);
    auto* eye = new ScreenFlagButton(ScreenFlagButton::Eye);
    auto* lock = new ScreenFlagButton(ScreenFlagButton::Lock);
    row->addWidget(b);
    row->addWidget(eye);
    row->addWidget(lock);
    // Taken before the append below, so it equals the place this entry gets: with two entries
    // present the new one captures 2.
    const qsizetype index = buttons_.size();
    // Looks the id up at click time, because deleting or reordering screens changes which one sits
    // at this index. An index past the end gives nothing and the click is dropped.
    auto idAt = [this, index]() -> std::optional<int> {
      if (index >= state_->scene().screens.size()) return std::nullopt;
      return state_->scene().screens[index].id;
    };
    connect(b, &ChoiceButton::clicked, this, [this, idAt] {
      if (const auto id = idAt()) state_->selectScreen(*id);
    });
    // The button has already toggled itself when clicked arrives, so the argument is the new
    // state.
    connect(eye, &ScreenFlagButton::clicked, this, [this, idAt](bool hidden) {
      if (const auto id = idAt()) state_->setScreenHidden(*id, hidden);
    });
    connect(lock, &ScreenFlagButton::clicked, this, [this, idAt](bool locked) {
      if (const auto id = idAt()) state_->setScreenLocked(*id, locked);
    });
    flow_->addWidget(entry);
    entries_.append(entry);
    buttons_.append(b);
    eyes_.append(eye);
    locks_.append(lock);
  }
  for (qsizetype i = 0; i < screens.size(); ++i) {
    ChoiceButton* b = buttons_[i];
    // The button's width follows its name, so the layout is told to measure again, but only when
    // the name has changed.
    if (b->text() != screens[i].name) {
      b->setText(screens[i].name);
      b->setToolTip(screens[i].name);
      b->updateGeometry();
    }
    b->setSelected(screens[i].id == state_->selectedId());
    // setChecked does not emit clicked, so showing the state here never calls back into it.
    eyes_[i]->setChecked(screens[i].hidden);
    eyes_[i]->setToolTip(screens[i].hidden ? QStringLiteral("已隐藏：不参与预览和导出，点击显示")
                                           : QStringLiteral("隐藏（不参与预览和导出）"));
    locks_[i]->setChecked(screens[i].locked);
    locks_[i]->setToolTip(screens[i].locked ? QStringLiteral("已锁定：画布上不能拖动，点击解锁")
                                            : QStringLiteral("锁定（画布上不能拖动）"));
  }
  flow_->invalidate();
  count_->setText(QString::number(screens.size()) + QStringLiteral(" / ") + QString::number(kMaxScreens));
  const bool selected = state_->selectedScreen() != nullptr;
  add_->setEnabled(screens.size() < kMaxScreens);
  duplicate_->setEnabled(selected);
  delete_->setEnabled(selected);
}

}  // namespace korvane
