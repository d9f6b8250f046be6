/*
 * Ties a text field, three direction buttons and a clear button to the shared EffectScreenState,
 * which does the drawing and keeps the annotations. User input goes straight into the state, and
 * the card repaints itself from the state's change signals, so it holds no copy of the mode or the
 * text. The constructor connects both directions and then fills the widgets once from the current
 * state.
 */
#include "app/effect/annotation_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

#include "core/effect/effect_page_state.h"
#include "app/effect/side_panel.h"
#include "app/shell/theme.h"

namespace korvane {

namespace {
constexpr int kMaxAnnotationText = 80;
const char* const kModes[] = {"horizontal", "vertical", "free"};
const char* const kCaptions[] = {"＋ 横向", "＋ 纵向", "＋ 自由"};
}  // namespace

AnnotationCard::AnnotationCard(EffectScreenState* state, QWidget* parent)
    : PanelCard(QStringLiteral("自定义标注"), parent), state_(state) {
  setObjectName(QStringLiteral("annotationCard"));
  text_ = new QLineEdit;
  text_->setObjectName(QStringLiteral("annotationText"));
  text_->setFont(appFont(12));
  text_->setMaxLength(kMaxAnnotationText);
  addWidget(new FieldLabel(QStringLiteral("标注文字"), text_));
  // Read when an annotation is started; typing changes nothing else.
  connect(text_, &QLineEdit::textEdited, state_,
          [this](const QString& t) { state_->setControllerText(QStringLiteral("annotationText"), t); });
  // The state reports back the text just typed as well. Comparing first matters because setText
  // would move the cursor to the end in the middle of an edit. No loop can start, since setText
  // does not emit textEdited.
  connect(state_, &EffectScreenState::controllerChanged, this, [this](const QString& key) {
    if (key == QLatin1String("annotationText") && text_->text() != state_->controllers().value(key))
      text_->setText(state_->controllers().value(key));
  });

  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 12, 0, 0);
  layout->setSpacing(6);
  for (int i = 0; i < 3; ++i) {
    auto* b = new ChoiceButton(QString::fromUtf8(kCaptions[i]));
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(b, 1);
    directions_ << b;
    // kModes and kCaptions are paired by index, and the lambda takes its own copy of the mode
    // because it outlives this loop.
    const QString mode = QString::fromLatin1(kModes[i]);
    connect(b, &ChoiceButton::clicked, state_, [this, mode] { state_->setAnnotationMode(mode); });
  }
  addWidget(row);
  clear_ = new SideButton(QStringLiteral("清空自定义标注"));
  body()->addSpacing(8);
  addWidget(clear_);
  connect(clear_, &SideButton::clicked, state_, &EffectScreenState::clearAnnotations);
  hint_ = sideHint(QString());
  hint_->setObjectName(QStringLiteral("annotationHint"));
  addWidget(hint_);

  connect(state_, &EffectScreenState::optionsChanged, this, &AnnotationCard::refresh);
  text_->setText(state_->controllers().value(QStringLiteral("annotationText")));
  refresh();
}

void AnnotationCard::refresh() {
  // With no mode set, the comparison fails for the three buttons and they end up unselected.
  for (int i = 0; i < 3; ++i)
    directions_[i]->setSelected(state_->annotationMode() == QLatin1String(kModes[i]));
  hint_->setText(state_->annotationMode() ? QStringLiteral("标注模式：在画布拖动绘制，Esc 取消。")
                                        : QStringLiteral("选择方向后，在画布按住并拖到终点。"));
}

}  // namespace korvane
