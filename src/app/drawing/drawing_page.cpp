#include "app/drawing/drawing_page.h"

#include <QBoxLayout>
#include <QEvent>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/drawing/bom_card.h"
#include "app/drawing/parameter_form.h"
#include "app/drawing/preview_card.h"
#include "app/drawing/stats_card.h"
#include "app/widgets/message_box.h"

namespace korvane {

DrawingScreen::DrawingScreen(QWidget* parent) : QWidget(parent), state_(new DrawingScreenState(this)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea;
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  // Only needed below the narrowest stacked layout.
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  outer->addWidget(scroll_);

  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("drawingPage"));
  auto* pageLayout = new QHBoxLayout(page);
  pageLayout->setContentsMargins(kPageMargin, 16, kPageMargin, 40);
  auto* content = new QWidget;
  content->setMaximumWidth(1600);
  // The content takes the width up to 1600 and stays centred beyond it.
  pageLayout->addStretch(1);
  pageLayout->addWidget(content, 1000, Qt::AlignTop);
  pageLayout->addStretch(1);
  columns_ = new QBoxLayout(QBoxLayout::LeftToRight, content);
  columns_->setContentsMargins(0, 0, 0, 0);
  columns_->setSpacing(kColumnGap);
  form_ = new ParameterForm(state_);
  form_->setFixedWidth(kFormWidth);
  columns_->addWidget(form_, 0, Qt::AlignTop);
  rightColumn_ = new QVBoxLayout;
  rightColumn_->setSpacing(18 - 13);  // cards already keep 13 px below themselves
  preview_ = new PreviewCard(state_);
  // Narrower than this the preview is too small to work with beside the form: the form goes above it.
  preview_->setMinimumWidth(520);
  rightColumn_->addWidget(preview_, 0, Qt::AlignTop);
  stats_ = new StatsCard;
  rightColumn_->addWidget(stats_, 0, Qt::AlignTop);
  bom_ = new BomCard(state_);
  rightColumn_->addWidget(bom_, 0, Qt::AlignTop);
  rightColumn_->addStretch(1);
  columns_->addLayout(rightColumn_, 1);
  scroll_->setWidget(page);
  scroll_->installEventFilter(this);

  connect(state_, &DrawingScreenState::changed, this, &DrawingScreen::refresh);
  connect(state_, &DrawingScreenState::notice, this, &DrawingScreen::showToast);
  refresh();
}

DrawingScreen::~DrawingScreen() {
  state_->detachScreen();
  if (toast_) delete toast_;
}

DocView* DrawingScreen::preview() const { return preview_->docView(); }
QWidget* DrawingScreen::formPanel() const { return form_; }

void DrawingScreen::refresh() {
  const DrawingScreenState& s = *state_;
  form_->refresh(s);
  preview_->refresh(s);
  stats_->refresh(s);
  bom_->refresh(s);
}

void DrawingScreen::reflow() {
  // Decided on the scroll area's width less a vertical scroll bar, whether or
  // not one shows, so that the bar coming and going cannot flip the layout.
  const int available = scroll_->width() - scroll_->verticalScrollBar()->sizeHint().width();
  const int twoColumns = 2 * kPageMargin + kFormWidth + kColumnGap + rightColumn_->minimumSize().width();
  const bool stacked = available < twoColumns;
  if (stacked == isStacked()) return;
  columns_->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
  columns_->setSpacing(stacked ? 18 - 13 : kColumnGap);  // like the cards of a column
  if (stacked) {
    form_->setMinimumWidth(kFormWidth);
    form_->setMaximumWidth(QWIDGETSIZE_MAX);
  } else {
    form_->setFixedWidth(kFormWidth);
  }
  columns_->setAlignment(form_, stacked ? Qt::Alignment() : Qt::AlignTop);
}

bool DrawingScreen::isStacked() const { return columns_->direction() == QBoxLayout::TopToBottom; }

bool DrawingScreen::eventFilter(QObject* watched, QEvent* event) {
  if (watched == scroll_ && event->type() == QEvent::Resize) reflow();
  return QWidget::eventFilter(watched, event);
}

void DrawingScreen::showToast(const QString& message, bool isError) {
  QWidget* host = window();
  // The notice lies over the whole window, which is not known until the page is placed in it.
  if (!toast_ || toast_->parentWidget() != host) {
    delete toast_;
    toast_ = new MessageBox(host, std::chrono::seconds(5));
    toast_->setObjectName(QStringLiteral("toast"));
  }
  toast_->showMessage(message, isError);
}

}  // namespace korvane
