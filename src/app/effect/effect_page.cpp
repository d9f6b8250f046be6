/*
 * Builds the three-column effect editor around one EffectScreenState, which the panels, the canvas
 * and the toolbar share. Widgets pass user actions to the state; its signals come back to the
 * refresh methods here, which rewrite labels, buttons and the message box from what the state
 * holds. updateScale() turns the chosen zoom into a canvas scale and runs on scene and option
 * changes, on resize and on show. The state is created before the widgets that take it and has to
 * outlive them, which the destructor takes care of.
 */
#include "app/effect/effect_page.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <chrono>
#include <cmath>

#include "app/effect/annotation_card.h"
#include "core/effect/canvas_gestures.h"
#include "app/effect/effect_canvas.h"
#include "core/effect/effect_page_state.h"
#include "app/effect/export_card.h"
#include "app/effect/scene_panel.h"
#include "app/effect/screen_list_card.h"
#include "app/effect/screen_properties.h"
#include "app/effect/side_panel.h"
#include "app/effect/wall_link_card.h"
#include "app/shell/theme.h"
#include "app/widgets/flat_button.h"
#include "app/widgets/message_box.h"
#include "app/widgets/text_label.h"

namespace korvane {

namespace {

QWidget* verticalLine() {
  auto* line = new QWidget;
  line->setFixedSize(1, 22);
  line->setStyleSheet(QStringLiteral("background:%1;").arg(cssColor(palette::line)));
  return line;
}

// Drops the fraction rather than rounding, so 1920.7 shows as 1920. NaN and infinity become 0,
// because converting them to an integer is undefined.
QString wholeNumber(double v) { return QString::number(static_cast<qint64>(std::isfinite(v) ? v : 0)); }

}  // namespace

// Children go in the order they were made, the state first; but the panels,
// the scene file card and its autosave use the state to the end (the autosave
// keeps undecided changes then). They go before it.
EffectScreen::~EffectScreen() {
  // A copy of the list, because deleting a child takes it out of the live one during the loop. The
  // state is left for the base class destructor.
  const QObjectList children = this->children();
  for (QObject* child : children)
    if (child != state_) delete child;
}

EffectScreen::EffectScreen(QWidget* parent) : QWidget(parent), state_(new EffectScreenState(this)) {
  setObjectName(QStringLiteral("effectScreen"));
  setFocusPolicy(Qt::NoFocus);
  auto* columns = new QHBoxLayout(this);
  columns->setContentsMargins(0, 0, 0, 0);
  columns->setSpacing(0);

  scenePanel_ = new ScenePanel(state_);
  columns->addWidget(scenePanel_);

  auto* center = new QWidget;
  center->setObjectName(QStringLiteral("effectCenter"));
  centerColumn_ = new QVBoxLayout(center);
  centerColumn_->setContentsMargins(0, 0, 0, 0);
  centerColumn_->setSpacing(0);
  centerColumn_->addWidget(buildToolbar());
  canvas_ = new EffectCanvas(state_);
  canvasArea_ = new CanvasArea(canvas_, state_);
  // The stretch of 1 gives the spare height to the canvas area; the bars above and below keep
  // their own heights.
  centerColumn_->addWidget(canvasArea_, 1);
  centerColumn_->addWidget(buildStatusBar());
  // Stays hidden until a video export runs, so it takes no room in the column before that.
  centerColumn_->addWidget(new ExportProgressBox(state_));
  columns->addWidget(center, 1);

  rightPanel_ = new SidePanel(false);
  rightPanel_->setObjectName(QStringLiteral("rightPanel"));
  screenList_ = new ScreenListCard(state_);
  rightPanel_->addWidget(sideTitle(QStringLiteral("屏体配置与导出"), QStringLiteral("SCREEN")));
  rightPanel_->addWidget(screenList_);
  rightPanel_->addWidget(new ScreenProperties(state_));
  rightPanel_->addWidget(new WallLinkCard(state_));
  rightPanel_->addWidget(new AnnotationCard(state_));
  rightPanel_->addWidget(new ExportCard(state_));
  columns->addWidget(rightPanel_);

  MessageBoxLook look;
  look.infoBorder = 0xFF4B7794;
  look.errorBorder = 0xFF8D5261;
  look.textColor = 0xFFDEEFFF;
  look.textSize = 12;
  look.bottomMargin = 30;
  look.maxWidth = 700;
  // The state owns the 4-s timing; the box only shows what the state holds.
  messageBox_ = new MessageBox(this, std::chrono::milliseconds(0), look);
  messageBox_->setObjectName(QStringLiteral("effectMessage"));

  connect(state_, &EffectScreenState::historyChanged, this, &EffectScreen::refreshToolbar);
  connect(state_, &EffectScreenState::exportChanged, this, &EffectScreen::refreshToolbar);
  connect(state_, &EffectScreenState::optionsChanged, this, [this] {
    refreshToolbar();
    refreshStatus();
    updateScale();
  });
  // The scene may have a new canvas size, so the scale is worked out again. The canvas has already
  // asked for a frame on this same signal, but that request is queued and so sees the size set
  // here.
  connect(state_, &EffectScreenState::sceneChanged, this, [this] {
    refreshToolbar();
    refreshStatus();
    updateScale();
  });
  connect(state_, &EffectScreenState::selectionChanged, this, &EffectScreen::refreshStatus);
  connect(state_, &EffectScreenState::loadingChanged, this, &EffectScreen::refreshStatus);
  connect(state_, &EffectScreenState::messageChanged, this, &EffectScreen::refreshMessage);
  // The scale is left out at this point: it depends on the window size, which is settled by the
  // time of the resize and show events.
  refreshToolbar();
  refreshStatus();
}

QWidget* EffectScreen::buildToolbar() {
  auto* bar = new QWidget;
  bar->setObjectName(QStringLiteral("effectToolbar"));
  bar->setFixedHeight(static_cast<int>(kToolbarHeight));
  bar->setAttribute(Qt::WA_StyledBackground);
  bar->setStyleSheet(QStringLiteral("#effectToolbar{border-bottom:1px solid %1;}").arg(cssColor(palette::line)));
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(14, 0, 14, 0);
  row->setSpacing(6);
  undo_ = flatButton(QStringLiteral("↶ 撤销"));
  redo_ = flatButton(QStringLiteral("↷ 重做"));
  play_ = flatButton(QString());
  for (QPushButton* b : {undo_, redo_, play_}) {
    b->setStyleSheet(flatButtonStyle(false));
    // A click leaves the keyboard focus on the canvas, so its shortcuts go on working. A focused
    // button would take Space as a click instead of letting the canvas pan.
    b->setFocusPolicy(Qt::NoFocus);
  }
  row->addWidget(undo_);
  row->addWidget(redo_);
  row->addSpacing(4);
  row->addWidget(verticalLine());
  row->addSpacing(4);
  row->addWidget(play_);
  row->addStretch(1);
  sizeLabel_ = textLabel(QString(), 11, palette::mutedText);
  sizeLabel_->setObjectName(QStringLiteral("canvasSizeLabel"));
  row->addWidget(sizeLabel_);
  row->addSpacing(10);
  zoomBox_ = new QComboBox;
  zoomBox_->setObjectName(QStringLiteral("zoomBox"));
  zoomBox_->setFocusPolicy(Qt::NoFocus);
  zoomBox_->setFont(appFont(11));
  zoomBox_->addItem(QStringLiteral("适应"), QStringLiteral("fit"));
  zoomBox_->addItem(QStringLiteral("50%"), QStringLiteral("50"));
  zoomBox_->addItem(QStringLiteral("100%"), QStringLiteral("100"));
  zoomBox_->addItem(QStringLiteral("150%"), QStringLiteral("150"));
  // At "适应" the percentage the fit works out to.
  zoomPercent_ = textLabel(QString(), 11, palette::mutedText);
  zoomPercent_->setObjectName(QStringLiteral("zoomPercent"));
  row->addWidget(zoomPercent_);
  row->addWidget(zoomBox_);

  connect(undo_, &QPushButton::clicked, state_, [this] { state_->undo(); });
  connect(redo_, &QPushButton::clicked, state_, [this] { state_->redo(); });
  connect(play_, &QPushButton::clicked, state_, &EffectScreenState::togglePlaying);
  // The activated signal comes from a choice by the user and not from setCurrentIndex(), so
  // refreshToolbar() can set the box without calling setZoom() again.
  connect(zoomBox_, &QComboBox::activated, state_,
          [this](int index) { state_->setZoom(zoomBox_->itemData(index).toString()); });
  return bar;
}

QWidget* EffectScreen::buildStatusBar() {
  auto* bar = new QWidget;
  bar->setObjectName(QStringLiteral("effectStatusBar"));
  bar->setFixedHeight(static_cast<int>(kStatusBarHeight));
  bar->setAttribute(Qt::WA_StyledBackground);
  bar->setStyleSheet(QStringLiteral("#effectStatusBar{border-top:1px solid %1;}").arg(cssColor(palette::line)));
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(16, 0, 16, 0);
  status_ = textLabel(QString(), 11, palette::mutedText);
  status_->setObjectName(QStringLiteral("statusText"));
  status_->setMinimumWidth(0);
  // The text's width does not count in the layout, so a long status is cut off instead of forcing
  // the window wider.
  status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto* note = textLabel(QStringLiteral("选择框与控制点不参与导出"), 11, palette::dimText);
  row->addWidget(status_, 1);
  row->addWidget(note);
  return bar;
}

void EffectScreen::setActive(bool active) { state_->setActive(active); }

void EffectScreen::refreshToolbar() {
  // History steps are locked during a video export, as is the play button below, even when there
  // is something to undo.
  undo_->setEnabled(state_->canUndo() && !state_->exporting());
  redo_->setEnabled(state_->canRedo() && !state_->exporting());
  // Which step the button takes back or does again.
  undo_->setToolTip(withShortcut(state_->canUndo() ? QStringLiteral("撤销：") + state_->undoName() : QStringLiteral("撤销"),
                                 QKeySequence(Qt::CTRL | Qt::Key_Z)));
  redo_->setToolTip(withShortcut(state_->canRedo() ? QStringLiteral("重做：") + state_->redoName() : QStringLiteral("重做"),
                                 QKeySequence(Qt::CTRL | Qt::Key_Y)));
  play_->setText(state_->playing() ? QStringLiteral("Ⅱ 暂停预览") : QStringLiteral("▷ 播放预览"));
  play_->setEnabled(!state_->exporting());
  sizeLabel_->setText(wholeNumber(state_->scene().canvasW) + QStringLiteral(" × ") +
                      wholeNumber(state_->scene().canvasH));
  // A wheel zoom is not one of the choices: it gets an entry of its own.
  int index = zoomBox_->findData(state_->zoom());
  constexpr int kChoices = 4;
  // Take a wheel zoom of "110": findData gives -1, so a fifth entry is added at index 4 and reads
  // "110%". A following "121" relabels that same entry instead of adding a sixth. Going back to
  // "100" finds index 2, and the extra entry is removed below. A repeat refresh at "121" finds
  // index 4 and keeps it.
  if (index < 0 && state_->zoom() != QLatin1String("fit")) {
    if (zoomBox_->count() == kChoices) zoomBox_->addItem(QString());
    index = kChoices;
    zoomBox_->setItemText(index, state_->zoom() + QStringLiteral("%"));
    zoomBox_->setItemData(index, state_->zoom());
  } else if (zoomBox_->count() > kChoices && index != kChoices) {
    zoomBox_->removeItem(kChoices);
  }
  zoomBox_->setCurrentIndex(index < 0 ? 0 : index);
  zoomPercent_->setVisible(state_->zoom() == QLatin1String("fit"));
}

void EffectScreen::refreshStatus() { status_->setText(state_->statusText()); }

void EffectScreen::refreshMessage() {
  // The message is optional: a value shows or replaces the box, and an empty one closes it.
  if (state_->message()) {
    messageBox_->showMessage(*state_->message(), state_->messageIsError());
  } else {
    messageBox_->dismiss();
  }
}

void EffectScreen::updateScale() {
  const QWidget* w = window();
  // The size passed is that of the whole top-level window, not of the canvas area, so scroll bars
  // coming and going do not change the fit.
  const double scale = viewScale(state_->zoom(), QSizeF(w->size()), state_->scene().canvasW, state_->scene().canvasH);
  // The canvas goes first, because canvasResized() reads its new size. Both must finish before
  // this returns: CanvasArea::zoomAbout() reads the new scale and scroll range right after its
  // setZoom() call.
  canvas_->setScale(scale);
  canvasArea_->canvasResized();
  // Rounded for display, so a scale of 0.4567 reads 46%, while the canvas keeps the exact value.
  zoomPercent_->setText(QString::number(std::lround(scale * 100)) + QStringLiteral("%"));
}

void EffectScreen::keyPressEvent(QKeyEvent* event) {
  // Keys a focused control inside the page passes on (a text field keeps
  // Backspace, arrows and Ctrl+Z to itself).
  if (state_->onKey(event->key(), event->modifiers(), event->isAutoRepeat())) {
    event->accept();
  } else {
    // The base class ignores the key, which lets it travel on to the parent widget.
    QWidget::keyPressEvent(event);
  }
}

void EffectScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A fitted zoom depends on the window size, so it has to be worked out again here.
  updateScale();
}

void EffectScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  updateScale();
  // Requests made while the page was hidden were dropped, and an unchanged box size makes
  // setScale() ask for none. Without this call the canvas could go on showing an outdated frame.
  canvas_->requestFrame();
}

}  // namespace korvane
