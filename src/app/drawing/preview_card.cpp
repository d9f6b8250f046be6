/*
 * Shows the drawing in a scroll area, with the view and zoom buttons above it and the legend and
 * export controls below. The buttons call the state, and refresh() copies the state into the
 * widgets and lays the drawing out through layoutPreview(). The same layout step runs when the
 * viewport is resized, which an event filter catches. refresh() gets the state as an argument
 * while layoutPreview() reads state_, so both must be the same object.
 */
#include "app/drawing/preview_card.h"

#include <QBoxLayout>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>

#include "app/drawing/doc_view.h"
#include "app/drawing/export_controls.h"
#include "app/shell/theme.h"
#include "app/widgets/divider.h"
#include "app/widgets/flat_button.h"
#include "app/widgets/header_icon.h"
#include "app/widgets/text_label.h"
#include "core/drawing/drawing_page_state.h"

namespace korvane {

namespace {

// Status colours as opaque 0xAARRGGBB values: orange while changed parameters wait for a new
// drawing, green once it is generated.
constexpr QRgb kDirtyOrange = 0xFFF5A623;
constexpr QRgb kDoneGreen = 0xFF3CCB7F;

// Two groups on one line, the second at the right end; below each other when
// the line is too narrow for both, so the row never makes the column wider.
class WrappingRow : public QWidget {
 public:
  WrappingRow(QWidget* first, QWidget* second) : first_(first), second_(second) {
    layout_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(6);
    // The layout puts no limits on the row's size; the size hints below decide it.
    layout_->setSizeConstraint(QLayout::SetNoConstraint);
    layout_->addWidget(first, 0, Qt::AlignLeft);
    layout_->addStretch(1);
    layout_->addWidget(second, 0, Qt::AlignRight);
  }
  QSize minimumSizeHint() const override {
    const QMargins m = contentsMargins();
    // Only the wider group counts, so the row can shrink until it has to wrap: groups of 200 and
    // 150 px give 200, not 350.
    const int width = std::max(first_->minimumSizeHint().width(), second_->minimumSizeHint().width());
    return {width + m.left() + m.right(), layout_->minimumSize().height() + m.top() + m.bottom()};
  }
  QSize sizeHint() const override {
    const QMargins m = contentsMargins();
    // The preferred width is also the minimum one, while the height follows the layout's current
    // direction.
    return {minimumSizeHint().width(), layout_->sizeHint().height() + m.top() + m.bottom()};
  }

 protected:
  bool event(QEvent* event) override {
    // The layout sets no size of its own here: tell the card when the groups' sizes change.
    if (event->type() == QEvent::LayoutRequest) updateGeometry();
    return QWidget::event(event);
  }
  void resizeEvent(QResizeEvent* event) override {
    const QMargins m = contentsMargins();
    // Both groups at their preferred width plus 24 px: 200 and 150 px without side margins need
    // 374, so at 373 px they stack.
    const int needed = first_->sizeHint().width() + second_->sizeHint().width() + 24 + m.left() + m.right();
    const auto direction = event->size().width() >= needed ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (direction != layout_->direction()) {
      layout_->setDirection(direction);
      // Stacking changes the height, so the parent layout has to ask for the size hints again.
      updateGeometry();
    }
    QWidget::resizeEvent(event);
  }

 private:
  QWidget* first_;
  QWidget* second_;
  QBoxLayout* layout_;
};

}  // namespace

PreviewCard::PreviewCard(DrawingScreenState* state) : PanelCard(QStringLiteral("图纸预览")), state_(state) {
  setLeading(new HeaderIcon(HeaderIcon::Map));
  status_ = textLabel(QString(), 11, kDoneGreen);
  status_->setObjectName(QStringLiteral("drawingStatus"));
  setTrailing(status_);

  auto* views = new QWidget;
  auto* cl = new QHBoxLayout(views);
  cl->setContentsMargins(0, 0, 0, 0);
  cl->setSpacing(4);
  for (const QString& key : DrawingScreenState::viewKeys()) {
    auto* b = flatButton(DrawingScreenState::viewButtonText(key));
    b->setObjectName(QStringLiteral("view-") + key);
    // key is captured by value, because the loop's reference is gone when the click comes.
    connect(b, &QPushButton::clicked, this, [state, key] { state->switchView(key); });
    viewButtons_.insert(key, b);
    cl->addWidget(b);
  }
  auto* zoom = new QWidget;
  cl = new QHBoxLayout(zoom);
  cl->setContentsMargins(0, 0, 0, 0);
  cl->setSpacing(4);
  zoomOut_ = flatButton(QStringLiteral("−"));
  zoomIn_ = flatButton(QStringLiteral("＋"));
  auto* fit = flatButton(QStringLiteral("适应"));
  zoomOut_->setObjectName(QStringLiteral("zoomOut"));
  zoomIn_->setObjectName(QStringLiteral("zoomIn"));
  fit->setObjectName(QStringLiteral("zoomFit"));
  for (QPushButton* b : {zoomOut_, zoomIn_, fit}) b->setStyleSheet(flatButtonStyle(false));
  zoomText_ = textLabel(QString(), 11, palette::softText);
  // The minimum width keeps a short text such as "50%" from pulling the zoom buttons together.
  zoomText_->setMinimumWidth(42);
  zoomText_->setAlignment(Qt::AlignCenter);
  connect(zoomOut_, &QPushButton::clicked, state, &DrawingScreenState::zoomOut);
  connect(zoomIn_, &QPushButton::clicked, state, &DrawingScreenState::zoomIn);
  connect(fit, &QPushButton::clicked, state, &DrawingScreenState::zoomFit);
  cl->addWidget(zoomOut_);
  cl->addWidget(zoomText_);
  cl->addWidget(zoomIn_);
  cl->addWidget(fit);
  auto* controls = new WrappingRow(views, zoom);
  controls->setContentsMargins(0, 0, 0, 10);
  addWidget(controls);

  previewArea_ = new QScrollArea;
  previewArea_->setFixedHeight(360);
  previewArea_->setStyleSheet(QStringLiteral("QScrollArea{background:%1;border:1px solid %2;border-radius:4px;}")
                                  .arg(cssColor(DocView::kBackground), cssColor(palette::line)));
  previewArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  docView_ = new DocView;
  previewArea_->setWidget(docView_);
  // The scroll area must not stretch the view to the viewport, or a zoomed drawing would lose its
  // own size.
  previewArea_->setWidgetResizable(false);
  // Installed after docView_ is set, because the filter calls layoutPreview(), which uses it.
  previewArea_->viewport()->installEventFilter(this);
  addWidget(previewArea_);

  auto* legendRow = new QWidget;
  auto* ll = new QHBoxLayout(legendRow);
  ll->setContentsMargins(0, 10, 0, 12);
  legend_ = textLabel(QString(), 10, palette::mutedText);
  ll->addWidget(legend_, 1);
  auto* unit = textLabel(QStringLiteral("单位：mm"), 10, palette::mutedText);
  unit->setObjectName(QStringLiteral("unitLabel"));
  ll->addWidget(unit);
  addWidget(legendRow);
  addWidget(divider());

  export_ = new ExportControls(state);
  addWidget(export_);
}

void PreviewCard::refresh(const DrawingScreenState& s) {
  status_->setText(s.dirty() ? QStringLiteral("● 参数已修改，待生成") : QStringLiteral("● 已生成"));
  setTextColor(status_, s.dirty() ? kDirtyOrange : kDoneGreen);
  // Style sheets re-polish the widget: only touch them when the selection moves.
  if (s.view() != styledFor_) {
    styledFor_ = s.view();
    for (auto it = viewButtons_.begin(); it != viewButtons_.end(); ++it)
      it.value()->setStyleSheet(flatButtonStyle(it.key() == s.view()));
  }
  // Zoom is in percent; the buttons stop at 50 and 300.
  zoomOut_->setEnabled(s.zoom() > 50);
  zoomIn_->setEnabled(s.zoom() < 300);
  zoomText_->setText(QString::number(s.zoom()) + QStringLiteral("%"));
  // Without an error the text is a waiting message; the last argument says whether it is an error.
  docView_->setDocument(s.doc(), s.error().isEmpty() ? QStringLiteral("等待生成图纸") : s.error(), !s.error().isEmpty());
  layoutPreview();
  legend_->setText(s.view() == QLatin1String("power") ? QStringLiteral("绿色：电源　紫色：按实际模组位置计算的支路")
                   : s.view() == QLatin1String("data")
                       ? QStringLiteral("彩色框：接收卡（颜色区分网口）　彩色线：网口内级联顺序")
                       : QStringLiteral("模组 / 包边　结构管　尺寸标注"));
  export_->refresh(s);
}

void PreviewCard::layoutPreview() {
  const int viewportWidth = previewArea_->viewport()->width();
  const int viewportHeight = previewArea_->viewport()->height();
  // laidOutZoom_ starts at 0, so the first layout at a real zoom counts as a change and centres
  // the scroll bar.
  const bool zoomChanged = laidOutZoom_ != state_->zoom();
  laidOutZoom_ = state_->zoom();
  // A 600 px viewport at 150% gives 900 px. Multiplying before dividing matters with integers: 150
  // / 100 on its own would be 1 and the zoom would be lost.
  docView_->setLayoutSize(viewportWidth * state_->zoom() / 100, viewportWidth, viewportHeight);
  if (zoomChanged) {  // a new zoom looks at the middle of the drawing
    QScrollBar* bar = previewArea_->horizontalScrollBar();
    bar->setValue((bar->maximum() + bar->minimum()) / 2);
  }
}

bool PreviewCard::eventFilter(QObject* watched, QEvent* event) {
  if (watched == previewArea_->viewport() && event->type() == QEvent::Resize) layoutPreview();
  // The resize is only observed here: the event goes on to the base class, and its answer is
  // returned.
  return PanelCard::eventFilter(watched, event);
}

}  // namespace korvane
