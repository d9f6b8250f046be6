/*
 * Builds the title bar's row of widgets and turns mouse input on it into tool changes and window
 * actions. State comes in through setTool(), setMaximized() and setCompact(), while tool clicks go
 * out as the toolClicked signal and window actions go straight to WindowControls. The constructor
 * leaves the title, subtitle and switch selection unset, so setTool() must be called before the
 * bar shows a tool. One event filter watches the bar and its descendants, and its drag state is
 * shared by all of them. setCompact() finds the gaps it resizes by their position in the row, so
 * the order in which the constructor adds items matters.
 */
#include "app/shell/title_bar.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

#include "core/assets.h"
#include "core/services/window_controls.h"
#include "app/shell/theme.h"
#include "app/widgets/text_label.h"

namespace korvane {

namespace {

const QString kVersionText = QStringLiteral("v" KORVANE_VERSION);

// Any index other than 0 gives the second tool's name. The "LED " prefix is left out because
// setTool() colours it separately.
QString toolName(int index) {
  return index == 0 ? QStringLiteral("钢结构绘图工具") : QStringLiteral("效果图视频工具");
}

QString toolSubtitle(int index) {
  return index == 0 ? QStringLiteral("参数化绘图 · 本地图片导出") : QStringLiteral("场景合成 · 多屏编辑 · 本地导出");
}

// The application icon at 34 × 34, sharp on high-density screens.
class AppIcon : public QWidget {
 public:
  // The image is kept at its full resolution and scaled only when painted, so a screen with a
  // pixel ratio of 2 gets 68 × 68 real pixels.
  AppIcon() : image_(QString::fromLatin1(kAppIconPath)) { setFixedSize(34, 34); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(rect(), image_);
  }

 private:
  QImage image_;
};

// One text button of the tool switch.
class SwitchButton : public QAbstractButton {
 public:
  explicit SwitchButton(const QString& text) {
    setText(text);
    setFont(appFont(12, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    // Makes the button repaint when the pointer enters or leaves; without it the hover background
    // in paintEvent() could appear late or linger.
    setAttribute(Qt::WA_Hover);
  }
  void setSelected(bool selected) {
    selected_ = selected;
    update();
  }
  bool selected() const { return selected_; }
  // Leaves 14 px on either side of the caption: a text 50 px wide gives 78 × 30. The minimum is
  // the same, so the layout does not squeeze the caption.
  QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text()) + 28, 30}; }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Selection is tested first, so the selected button shows no hover effect.
    if (selected_) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor::fromRgba(palette::selection));
      p.drawRoundedRect(QRectF(rect()), 7, 7);
    } else if (underMouse()) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(255, 255, 255, 14));
      p.drawRoundedRect(QRectF(rect()), 7, 7);
    }
    p.setPen(QColor::fromRgba(selected_ ? palette::selectionText : palette::mutedText));
    p.drawText(rect(), Qt::AlignCenter, text());
  }

 private:
  bool selected_ = false;
};

// The rounded box in the field colour around the two switch buttons.
class SwitchBox : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgba(palette::line), 1));
    p.setBrush(QColor::fromRgba(palette::field));
    // The half-pixel inset centres the 1 px outline on whole pixels and keeps it inside the
    // widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  }
};

// The green status dot.
class StatusDot : public QWidget {
 public:
  StatusDot() { setFixedSize(8, 8); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(palette::success));
    p.drawEllipse(QRectF(rect()));
  }
};

}  // namespace

TitleBar::TitleBar(WindowControls& controls, QWidget* parent) : QWidget(parent), controls_(controls) {
  setObjectName(QStringLiteral("titleBar"));
  setFixedHeight(kHeight);
  row_ = new QHBoxLayout(this);
  row_->setSpacing(0);

  auto* icon = new AppIcon;
  icon->setObjectName(QStringLiteral("appIcon"));
  row_->addWidget(icon);
  row_->addSpacing(12);  // index 1: gap after the icon (compact: narrower)

  auto* block = new QWidget;
  auto* blockCol = new QVBoxLayout(block);
  blockCol->setContentsMargins(0, 0, 0, 0);
  blockCol->setSpacing(1);
  blockCol->addStretch(1);
  title_ = textLabel(QString(), 17, palette::text, QFont::Bold);
  title_->setObjectName(QStringLiteral("titleLabel"));
  title_->setTextFormat(Qt::RichText);
  subtitle_ = textLabel(QString(), 10.5, palette::dimText);
  subtitle_->setObjectName(QStringLiteral("subtitleLabel"));
  blockCol->addWidget(title_);
  blockCol->addWidget(subtitle_);
  // As wide as the wider tool's texts, so that switching tools does not move
  // the switch.
  int widest = 0;
  // The plain texts are measured because the title label later holds rich text, whose tags would
  // be counted as width.
  for (int i = 0; i < 2; ++i)
    widest = std::max({widest, title_->fontMetrics().horizontalAdvance(QStringLiteral("LED ") + toolName(i)),
                       subtitle_->fontMetrics().horizontalAdvance(toolSubtitle(i))});
  block->setMinimumWidth(widest + 2);
  blockCol->addStretch(1);
  row_->addWidget(block);

  // This stretch and its twin after the switch share the free width equally, which centres the
  // switch between its neighbours rather than in the window.
  row_->addStretch(1);
  auto* box = new SwitchBox;
  box->setObjectName(QStringLiteral("toolSwitch"));
  auto* boxRow = new QHBoxLayout(box);
  boxRow->setContentsMargins(3, 3, 3, 3);
  boxRow->setSpacing(2);
  const QString captions[2] = {QStringLiteral("绘图工具"), QStringLiteral("效果图视频工具")};
  const char* names[2] = {"switchDrawing", "switchEffect"};
  for (int i = 0; i < 2; ++i) {
    auto* b = new SwitchButton(captions[i]);
    b->setObjectName(QString::fromLatin1(names[i]));
    // A click only reports the index. The highlight moves when the owner answers with setTool(),
    // so a refused change leaves the old button selected.
    connect(b, &QAbstractButton::clicked, this, [this, i] { emit toolClicked(i); });
    boxRow->addWidget(b);
    switchButtons_[i] = b;
  }
  row_->addWidget(box, 0, Qt::AlignVCenter);
  row_->addStretch(1);

  status_ = new QWidget;
  status_->setObjectName(QStringLiteral("statusGroup"));
  auto* statusRow = new QHBoxLayout(status_);
  statusRow->setContentsMargins(0, 0, 14, 0);
  statusRow->setSpacing(0);
  statusRow->addWidget(new StatusDot, 0, Qt::AlignVCenter);
  statusRow->addSpacing(7);
  statusRow->addWidget(textLabel(QStringLiteral("离线工作台 "), 11, palette::mutedText));
  statusRow->addWidget(textLabel(kVersionText, 11, palette::dimText));
  row_->addWidget(status_);

  // An empty layout that reserves the place of the update button, so setUpdateButton() can fill it
  // later without changing any index in the row.
  updateSlot_ = new QHBoxLayout;
  updateSlot_->setContentsMargins(0, 0, 0, 0);
  updateSlot_->setSpacing(0);
  row_->addLayout(updateSlot_);
  row_->addSpacing(20);  // after the update button (compact: 4)

  // The lambdas below capture the WindowControls object itself through this reference, not the
  // local name, so they stay valid after the constructor returns. The object must outlive the bar.
  auto& wc = controls_;
  auto* minimize = windowButton(TitleIcon::Minimize, QStringLiteral("最小化"), [&wc] { wc.minimize(); });
  minimize->setObjectName(QStringLiteral("minimizeButton"));
  maximizeButton_ = windowButton(TitleIcon::Maximize, QStringLiteral("最大化"), [&wc] { wc.toggleMaximize(); });
  maximizeButton_->setObjectName(QStringLiteral("maximizeButton"));
  auto* close = windowButton(TitleIcon::Close, QStringLiteral("关闭"), [&wc] { wc.close(); });
  close->setObjectName(QStringLiteral("closeButton"));
  for (auto* b : {minimize, maximizeButton_, close}) row_->addWidget(b, 0, Qt::AlignVCenter);

  // Comes after the whole row is built, because only children that exist at this moment get the
  // event filter.
  watchGestures(this);
  // Sets the initial margins and needs maximizeButton_ to be in the row already.
  setCompact(false);
}

void TitleBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor::fromRgba(palette::windowBackground));
  p.fillRect(QRect(0, height() - 1, width(), 1), QColor::fromRgba(palette::line));
}

// Expects 0 or 1; any other index would show the second tool's texts with neither switch button
// selected.
void TitleBar::setTool(int index) {
  title_->setText(QStringLiteral("<span style=\"color:%1\">LED </span><span style=\"color:%2\">%3</span>")
                      .arg(cssColor(palette::accent), cssColor(palette::text), toolName(index)));
  subtitle_->setText(toolSubtitle(index));
  // The cast holds because the constructor fills switchButtons_ with SwitchButton objects only.
  for (int i = 0; i < 2; ++i) static_cast<SwitchButton*>(switchButtons_[i])->setSelected(i == index);
}

// Only mirrors the state in the button's icon and tooltip; it does not touch the window.
void TitleBar::setMaximized(bool maximized) {
  maximizeButton_->setGlyph(maximized ? TitleIcon::Restore : TitleIcon::Maximize);
  maximizeButton_->setToolTip(maximized ? QStringLiteral("向下还原") : QStringLiteral("最大化"));
}

void TitleBar::setCompact(bool compact) {
  compact_ = compact;
  subtitle_->setVisible(!compact);
  status_->setVisible(!compact);
  row_->setContentsMargins(compact ? 10 : 18, 0, compact ? 4 : 8, 0);
  // The fixed gaps of the row: after the icon, and after the update slot.
  if (auto* gap = row_->itemAt(1)->spacerItem())
    gap->changeSize(compact ? 8 : 12, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
  // The minimise button lies between the gap and the maximise button: with maximise at index 10,
  // the gap is at 8. A widget inserted between them would make this point at the wrong item.
  const int afterUpdate = row_->indexOf(maximizeButton_) - 2;
  if (auto* gap = row_->itemAt(afterUpdate)->spacerItem())
    gap->changeSize(compact ? 4 : 20, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
  // A spacer does not tell its layout about changeSize(), so without this the old gaps could stay
  // in use.
  row_->invalidate();
}

// The button is returned without a parent; the layout it is added to gives it one. An empty
// `action` is allowed and makes a click do nothing.
TitleButton* TitleBar::windowButton(TitleIcon icon, const QString& tooltip, std::function<void()> action) {
  auto* b = new TitleButton(icon);
  b->setToolTip(tooltip);
  connect(b, &QAbstractButton::clicked, this, [action = std::move(action)] {
    if (action) action();
  });
  return b;
}

void TitleBar::setUpdateButton(QWidget* button) {
  if (updateButton_ == button) return;
  // Deferred deletion lets the replacement happen inside the old button's own click handler.
  // Passing null just removes the button.
  if (updateButton_) updateButton_->deleteLater();
  updateButton_ = button;
  if (button) {
    updateSlot_->addWidget(button, 0, Qt::AlignVCenter);
    // The constructor's pass could not cover this later widget, so it is watched here; otherwise
    // no drag could start on it.
    watchGestures(button);
  }
}

// The whole title bar is a drag and double-click area; its buttons keep
// their clicks. Watching each widget (instead of the bar alone) is what lets
// a drag start on the title text or on a button.
void TitleBar::watchGestures(QWidget* widget) {
  widget->installEventFilter(this);
  for (QWidget* child : widget->findChildren<QWidget*>()) child->installEventFilter(this);
}

// A press arms a drag, enough movement starts it, and a release disarms it. Returning true keeps
// the event from the watched widget.
bool TitleBar::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* me = static_cast<QMouseEvent*>(event);
      // Clears what an earlier drag left behind, in case its release never arrived here.
      swallowPress_ = false;
      dragArmed_ = me->button() == Qt::LeftButton;
      // Global coordinates keep the distance meaningful whichever watched widget reports the move.
      pressPos_ = me->globalPosition().toPoint();
      break;
    }
    case QEvent::MouseMove: {
      auto* me = static_cast<QMouseEvent*>(event);
      // The distance is the sum of both axes: with a threshold of 10, a move of 6 across and 4
      // down starts the drag, while a shakier click below that stays a click.
      if (dragArmed_ && (me->buttons() & Qt::LeftButton) &&
          (me->globalPosition().toPoint() - pressPos_).manhattanLength() >= QApplication::startDragDistance()) {
        // Disarmed before anything else, since an unhandled move travels on from a label to the
        // bar, which is watched too and would start a second drag.
        dragArmed_ = false;
        // A drag that began on a button is a move, not a click: the button
        // sees nothing more of this press.
        if (auto* button = qobject_cast<QAbstractButton*>(watched)) {
          button->setDown(false);
          swallowPress_ = true;
        }
        controls_.startDrag();
        return swallowPress_;
      }
      // Further moves are withheld because a button pressed earlier would show itself as pressed
      // again once the pointer is over it.
      if (swallowPress_) return true;
      break;
    }
    case QEvent::MouseButtonRelease:
      dragArmed_ = false;
      if (swallowPress_) {
        swallowPress_ = false;
        return true;
      }
      break;
    // A double click on a label passes this filter twice, first for the label and then for the
    // bar, and the test for `this` makes it count once. The second press arrives as this event
    // rather than as a normal press, so it arms no drag.
    case QEvent::MouseButtonDblClick:
      // Double clicks reach the bar itself from everything but the buttons,
      // which take them as clicks: zooming on top of a click on minimise
      // would surprise.
      if (watched == this && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        controls_.toggleMaximize();
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace korvane
