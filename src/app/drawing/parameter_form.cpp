/*
 * Lays out the input card from top to bottom and links its controls to the state. The card's own
 * number fields are made through fields_, which the four sections also receive, so one
 * fields_.refresh() can update the texts of the fields registered there. A click or an edit calls
 * the state and does not set other widgets directly; refresh() is what brings the state's values,
 * styles and error message back into the card.
 */
#include "app/drawing/parameter_form.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/drawing/advanced_section.h"
#include "app/drawing/card_parts.h"
#include "app/drawing/data_section.h"
#include "app/drawing/mains_section.h"
#include "app/drawing/power_section.h"
#include "app/shell/theme.h"
#include "app/widgets/divider.h"
#include "app/widgets/flat_button.h"
#include "app/widgets/header_icon.h"
#include "app/widgets/text_label.h"
#include "core/drawing/drawing_page_state.h"
#include "core/drawing/form.h"

namespace korvane {

using drawing_cards::note;
using drawing_cards::row;

ParameterForm::ParameterForm(DrawingScreenState* state)
    : PanelCard(QStringLiteral("输入参数")), fields_(state) {
  setLeading(new HeaderIcon(HeaderIcon::Grid));
  setTrailing(textLabel(QStringLiteral("01 / 设置"), 10, palette::dimText));

  // Mounting direction.
  auto* mountLabel = textLabel(QStringLiteral("安装方向"), 11, palette::mutedText);
  addWidget(mountLabel);
  horizontalButton_ = flatButton(QStringLiteral("▤ 横装"));
  verticalButton_ = flatButton(QStringLiteral("▥ 竖装"));
  // Checkable buttons flip by themselves on a click; refresh() sets both from verticalMount(), so
  // exactly one of the two is checked after it.
  for (QPushButton* b : {horizontalButton_, verticalButton_}) b->setCheckable(true);
  connect(horizontalButton_, &QPushButton::clicked, this, [state] { state->setVerticalMount(false); });
  connect(verticalButton_, &QPushButton::clicked, this, [state] { state->setVerticalMount(true); });
  auto* mount = row({horizontalButton_, verticalButton_}, 8);
  mount->setContentsMargins(0, 6, 0, 0);
  addWidget(mount);

  QList<SelectField::Item> items;
  // Each preset's key is its index as text, "0" for the first, so the order of presets decides
  // which one a key selects.
  for (size_t i = 0; i < presets.size(); ++i)
    items.append({QString::number(i), QString::fromUtf8(presets[i].label)});
  items.append({QStringLiteral("custom"), QStringLiteral("自定义模组尺寸")});
  presetField_ = new SelectField(QStringLiteral("模组点间距"), items);
  connect(presetField_, &SelectField::changed, this, [state](const QVariant& v) {
    // An invalid value falls back to key "6".
    state->selectPreset(v.isValid() ? v.toString() : QStringLiteral("6"));
  });
  addWidget(presetField_);

  // The range arguments are the maximum first, then the minimum: 1 to 200 columns and rows.
  addWidget(row({fields_.field(QStringLiteral("cols"), QStringLiteral("宽（列数）"), {}, 200.0, 1.0),
                 fields_.field(QStringLiteral("rows"), QStringLiteral("高（行数）"), {}, 200.0, 1.0)}));
  addWidget(fields_.field(QStringLiteral("gap"), QStringLiteral("包边尺寸"),
                          QStringLiteral("小于 50mm 时采用内嵌式，不绘制外框钢结构"), 2000.0, 0.0, QStringLiteral("mm")));

  // fields_ is a member set up before the constructor's body runs, so it is ready when the
  // sections ask it for fields.
  powerSection_ = new PowerSection(state, fields_);
  addWidget(powerSection_);
  mainsSection_ = new MainsSection(state, fields_);
  addWidget(mainsSection_);
  dataSection_ = new DataSection(state, fields_);
  addWidget(dataSection_);
  advancedSection_ = new AdvancedSection(state, fields_);
  addWidget(advancedSection_);

  // Starts empty; refresh() fills it and hides it while there is no message.
  formError_ = textLabel(QString(), 11, palette::error);
  formError_->setWordWrap(true);
  formError_->setContentsMargins(0, 12, 0, 0);
  addWidget(formError_);

  auto* generate = new QPushButton(QStringLiteral("ϟ  生成图纸"));
  generate->setObjectName(QStringLiteral("generateButton"));
  generate->setCursor(Qt::PointingHandCursor);
  generate->setMinimumHeight(40);
  // With this as the context object the connection ends when the card is destroyed. The captured
  // state pointer must stay valid for as long as the card can be clicked.
  connect(generate, &QPushButton::clicked, this, [state] { state->generate(); });
  auto* generateRow = new QWidget;
  auto* gl = new QVBoxLayout(generateRow);
  gl->setContentsMargins(0, 16, 0, 0);
  gl->addWidget(generate);
  addWidget(generateRow);

  auto* reset = new SideButton(QStringLiteral("↺ 恢复默认参数"));
  reset->setObjectName(QStringLiteral("resetButton"));
  connect(reset, &SideButton::clicked, this, [state] { state->restoreDefaults(); });
  auto* resetRow = new QWidget;
  auto* rl = new QVBoxLayout(resetRow);
  rl->setContentsMargins(0, 10, 0, 14);
  rl->setSpacing(8);
  rl->addWidget(reset);
  auto* files = new QHBoxLayout;
  files->setSpacing(8);
  auto* saveParams = new SideButton(QStringLiteral("保存参数…"));
  saveParams->setObjectName(QStringLiteral("saveParamsButton"));
  connect(saveParams, &SideButton::clicked, this, [state] { state->saveParams(); });
  auto* openParams = new SideButton(QStringLiteral("打开参数…"));
  openParams->setObjectName(QStringLiteral("openParamsButton"));
  connect(openParams, &SideButton::clicked, this, [state] { state->openParams(); });
  files->addWidget(saveParams);
  files->addWidget(openParams);
  rl->addLayout(files);
  addWidget(resetRow);

  addWidget(divider());
  auto* formatLine = new QWidget;
  auto* fl = new QHBoxLayout(formatLine);
  fl->setContentsMargins(0, 12, 0, 0);
  fl->addWidget(textLabel(QStringLiteral("图片格式"), 11, palette::softText));
  fl->addStretch(1);
  fl->addWidget(textLabel(QStringLiteral("PNG / SVG / PDF"), 11, palette::mutedText));
  addWidget(formatLine);
  addWidget(note(QStringLiteral("按参数生成工程示意图，支持矢量图片导出")));
}

void ParameterForm::refresh(const DrawingScreenState& s) {
  // Sets the texts of the registered number fields; the sections' own refresh() calls below handle
  // the rest, such as the open state and the voltage range.
  fields_.refresh(s);
  horizontalButton_->setChecked(!s.verticalMount());
  verticalButton_->setChecked(s.verticalMount());
  // Style sheets re-polish the widget: only touch them when the selection moves.
  const QString styleKey = s.verticalMount() ? QStringLiteral("v") : QStringLiteral("h");
  // styledFor_ starts empty, which matches neither "h" nor "v", so the first refresh sets both
  // styles.
  if (styleKey != styledFor_) {
    styledFor_ = styleKey;
    horizontalButton_->setStyleSheet(flatButtonStyle(!s.verticalMount()));
    verticalButton_->setStyleSheet(flatButtonStyle(s.verticalMount()));
  }
  presetField_->setValue(s.preset());
  mainsSection_->refresh(s);
  powerSection_->refresh(s);
  dataSection_->refresh(s);
  advancedSection_->refresh(s);
  // error() wins over planError(), which shows only when error() is empty. With both empty the
  // label is hidden and takes no room.
  const QString& message = s.error().isEmpty() ? s.planError() : s.error();
  formError_->setText(message);
  formError_->setVisible(!message.isEmpty());
}

}  // namespace korvane
