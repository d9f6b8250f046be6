/*
 * Builds four cards that edit the selected screen and keeps them in step with the shared
 * EffectScreenState. Values come back on two paths: refresh copies the selected ScreenConfig into
 * sliders, choices, colours and checks, while refreshField writes the state's controller texts
 * into the number, name and text fields, one key at a time. Edits go out through the state, mostly
 * under an undo step name or a field key. String keys tie this together, as they index the widget
 * maps and pick the field to change. The build methods have to run before the first refresh, which
 * looks widgets up by key.
 */
#include "app/effect/screen_properties.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QVBoxLayout>
#include <cmath>

#include "core/effect/canvas_gestures.h"
#include "core/effect/effect_page_state.h"
#include "app/effect/side_panel.h"
#include "app/shell/theme.h"
#include "app/widgets/controls.h"
#include "app/widgets/flow_layout.h"

namespace korvane {

namespace {

// Counted in QString's UTF-16 units, so a character outside the basic plane, such as many emoji,
// uses two.
constexpr int kMaxText = 2000;

const QString kFontHint = QStringLiteral("字号百分比以屏体高度为基准；文字放不下时自动缩小，多行文字支持换行。");
const QString kWarpHint = QStringLiteral(
    "开启：文字随曲面、四角及网格变形；关闭：文字保持平面，并自动缩小至屏体轮廓内。滚动文字按所选方向循环进出。");
const QString kDimensionHint = QStringLiteral("物理尺寸仅用于标注，不改变画面中的屏体大小。");

// Both halves get the same stretch. Bottom alignment keeps the inputs on one line when only one of
// them has a caption above or the two differ in height.
QWidget* pair(QWidget* a, QWidget* b) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  layout->addWidget(a, 1, Qt::AlignBottom);
  layout->addWidget(b, 1, Qt::AlignBottom);
  return row;
}

// The value is what the screen stores and the label is what the user sees; both are UTF-8 in the
// option tables.
QList<SelectField::Item> items(const auto& options) {
  QList<SelectField::Item> out;
  for (const EnumOption& o : options) out.append({QString::fromUtf8(o.value), QString::fromUtf8(o.label)});
  return out;
}

// Keeps the order of the table. refresh depends on that order when it matches buttons to values by
// index.
QList<QPair<QString, QString>> pairs(const auto& options) {
  QList<QPair<QString, QString>> out;
  for (const EnumOption& o : options) out.append({QString::fromUtf8(o.value), QString::fromUtf8(o.label)});
  return out;
}

// The undo step of a control of the panel: "修改" and what it changes.
QString stepName(const QString& key) {
  // Built once, on the first call. A key without an entry is used as its own name, so an omission
  // shows up as the raw key in the undo step; "bend" gives "修改弧度".
  static const QHash<QString, QString> names{
      {QStringLiteral("bend"), QStringLiteral("弧度")},
      {QStringLiteral("fontSizePercent"), QStringLiteral("字号")},
      {QStringLiteral("textAngle"), QStringLiteral("水平角度")},
      {QStringLiteral("contentZoom"), QStringLiteral("内容缩放")},
      {QStringLiteral("opacity"), QStringLiteral("不透明度")},
      {QStringLiteral("brightness"), QStringLiteral("亮度")},
      {QStringLiteral("textAlign"), QStringLiteral("水平对齐")},
      {QStringLiteral("verticalAlign"), QStringLiteral("垂直对齐")},
      {QStringLiteral("scrollMode"), QStringLiteral("滚动特效")},
      {QStringLiteral("shape"), QStringLiteral("形状")},
      {QStringLiteral("fit"), QStringLiteral("填充方式")},
      {QStringLiteral("textColor"), QStringLiteral("文字颜色")},
      {QStringLiteral("backgroundColor"), QStringLiteral("背景颜色")},
      {QStringLiteral("textWarp"), QStringLiteral("画面变形")},
      {QStringLiteral("borderColor"), QStringLiteral("包边颜色")},
      {QStringLiteral("shadow"), QStringLiteral("屏体投影")},
      {QStringLiteral("showDimensions"), QStringLiteral("尺寸标注")},
      {QStringLiteral("annotationColor"), QStringLiteral("标注颜色")}};
  return QStringLiteral("修改") + names.value(key, key);
}

bool isMedia(const QString& type) { return type == QLatin1String("image") || type == QLatin1String("video"); }

// The field a slider key edits.
template <typename Screen>
auto sliderField(Screen& s, const QString& key) -> decltype(&s.bend) {
  // The return type follows s.bend, so one template serves both directions: a const screen gives a
  // read-only pointer for refresh, a mutable one a pointer that the slider handler writes through.
  if (key == QLatin1String("bend")) return &s.bend;
  if (key == QLatin1String("fontSizePercent")) return &s.fontSizePercent;
  if (key == QLatin1String("textAngle")) return &s.textAngle;
  if (key == QLatin1String("contentZoom")) return &s.contentZoom;
  if (key == QLatin1String("opacity")) return &s.opacity;
  if (key == QLatin1String("brightness")) return &s.brightness;
  // refresh dereferences the result without a check, so each key passed to slider() needs a branch
  // above.
  return nullptr;
}

// The multi-line text ends its edit run when it loses the focus.
class FocusOutFilter : public QObject {
 public:
  // The parent owns the filter, so it lives as long as the widget it is parented to.
  FocusOutFilter(QObject* parent, std::function<void()> onFocusOut) : QObject(parent), onFocusOut_(std::move(onFocusOut)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::FocusOut) onFocusOut_();
    // The event is only observed. The base class returns false, so the editor still gets it and
    // does its own focus handling.
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> onFocusOut_;
};

}  // namespace

ScreenProperties::ScreenProperties(EffectScreenState* state, QWidget* parent) : QWidget(parent), state_(state) {
  setObjectName(QStringLiteral("screenProperties"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // These create the cards and fill the key maps. They come before the connections and the first
  // refresh, since both refresh methods use those widgets.
  buildPosition();
  buildContent();
  buildFrame();
  buildDimension();
  for (PanelCard* card : {position_, content_, frame_, dimension_}) column->addWidget(card);

  connect(state_, &EffectScreenState::sceneChanged, this, &ScreenProperties::refresh);
  connect(state_, &EffectScreenState::selectionChanged, this, &ScreenProperties::refresh);
  connect(state_, &EffectScreenState::loadingChanged, this, &ScreenProperties::refresh);
  connect(state_, &EffectScreenState::exportChanged, this, &ScreenProperties::refresh);
  connect(state_, &EffectScreenState::controllerChanged, this, &ScreenProperties::refreshField);
  // refresh does not touch the number, name and text fields, so each controller key is loaded once
  // by hand; later changes arrive through controllerChanged.
  for (const QString& key : EffectScreenState::controllerKeys()) refreshField(key);
  refresh();
}

// Makes a number field that is reachable by key from refreshField. The typed text is recorded as
// it stands before setNum receives it, and integer is passed on to setNum; the grid columns and
// rows set it.
NumberField* ScreenProperties::number(const QString& key, const QString& label, bool integer) {
  auto* field = new NumberField(label);
  field->setObjectName(key);
  numbers_.insert(key, field);
  connect(field, &NumberField::changed, state_, [this, key, integer](const QString& text) {
    state_->setControllerText(key, text);
    state_->setNum(key, text, integer);
  });
  // Leaving the field shows what the screen holds, never a refused text.
  connect(field->lineEdit(), &QLineEdit::editingFinished, state_, [this, key] { state_->leaveField(key); });
  return field;
}

// Makes a slider whose key picks the field it edits through sliderField. With state_ as the
// context object, the connection ends when either the row or the state is destroyed.
SliderRow* ScreenProperties::slider(const QString& key, const QString& label, double min, double max, double step) {
  auto* row = new SliderRow(label, min, max, step);
  row->setObjectName(key);
  sliders_.insert(key, row);
  const bool whole = key == QLatin1String("fontSizePercent");
  const QString name = stepName(key);
  connect(row, &SliderRow::changed, state_, [this, key, whole, name](double value) {
    state_->editSelected(name, [&](ScreenConfig& s) {
      // The font size is kept to whole percent, so 47.6 is stored as 48. The other sliders store
      // the value as it comes.
      if (double* field = sliderField(s, key)) *field = whole ? std::round(value) : value;
    });
  });
  return row;
}

// Makes one button per option and a captioned row around them. A new key also needs a branch in
// the handler below and an entry in both tables in refresh, or its buttons would change and show
// nothing.
QWidget* ScreenProperties::choices(const QString& key, const QString& label,
                                   const QList<QPair<QString, QString>>& options) {
  auto* box = new QWidget;
  auto* flow = new FlowLayout(box, 6);
  // Indexing creates the empty list for a new key. The reference is used only while no other key
  // is added to the map.
  QList<ChoiceButton*>& buttons = choiceButtons_[key];
  for (const auto& [value, caption] : options) {
    auto* b = new ChoiceButton(caption);
    flow->addWidget(b);
    buttons << b;
    connect(b, &ChoiceButton::clicked, state_, [this, key, value] {
      state_->editSelected(stepName(key), [&](ScreenConfig& s) {
        if (key == QLatin1String("textAlign")) s.textAlign = value;
        else if (key == QLatin1String("verticalAlign")) s.verticalAlign = value;
        else if (key == QLatin1String("scrollMode")) s.scrollMode = value;
      });
    });
  }
  auto* row = new FieldLabel(label, box);
  // The row holds the caption and the buttons, so hiding it in refresh hides both.
  rows_.insert(key, row);
  return row;
}

void ScreenProperties::buildPosition() {
  position_ = new PanelCard(QStringLiteral("位置与形状"));
  name_ = new QLineEdit;
  name_->setObjectName(QStringLiteral("name"));
  name_->setFont(appFont(12));
  position_->addWidget(new FieldLabel(QStringLiteral("名称"), name_));
  // textEdited fires for typing but not for setText, so a name written by refreshField does not
  // return here as an edit.
  connect(name_, &QLineEdit::textEdited, state_, [this](const QString& text) {
    state_->setControllerText(QStringLiteral("name"), text);
    state_->editSelectedField(QStringLiteral("name"), [&](ScreenConfig& s) { s.name = text; });
  });
  // Enter closes the current edit run, so later typing is not joined to it.
  connect(name_, &QLineEdit::returnPressed, state_, &EffectScreenState::endEdit);

  position_->addWidget(pair(number(QStringLiteral("x"), QStringLiteral("X / px")),
                            number(QStringLiteral("y"), QStringLiteral("Y / px"))));
  position_->addWidget(pair(number(QStringLiteral("sw"), QStringLiteral("宽 / px")),
                            number(QStringLiteral("sh"), QStringLiteral("高 / px"))));
  shape_ = new SelectField(QStringLiteral("形状"), items(kShapeOptions));
  shape_->setObjectName(QStringLiteral("shape"));
  position_->addWidget(pair(shape_, number(QStringLiteral("rotation"), QStringLiteral("旋转 / °"))));
  connect(shape_, &SelectField::changed, state_, [this](const QVariant& v) {
    const QString shape = v.toString();
    // An empty value means nothing was chosen and must not overwrite the screen's shape. The fill
    // mode below has the same guard.
    if (!shape.isEmpty())
      state_->editSelected(stepName(QStringLiteral("shape")), [&](ScreenConfig& s) { s.shape = shape; });
  });
  position_->addWidget(slider(QStringLiteral("bend"), QStringLiteral("弧度 / 折角强度"), 0, 1, 0.01));
  position_->addWidget(pair(number(QStringLiteral("cols"), QStringLiteral("网格列数"), true),
                            number(QStringLiteral("rows"), QStringLiteral("网格行数"), true)));
  auto* down = new SideButton(QStringLiteral("下移一层"));
  auto* up = new SideButton(QStringLiteral("上移一层"));
  position_->body()->addSpacing(12);
  position_->addWidget(pair(down, up));
  // The sign is the direction: -1 moves the screen one layer down, +1 one layer up.
  connect(down, &SideButton::clicked, state_, [this] { state_->moveLayer(-1); });
  connect(up, &SideButton::clicked, state_, [this] { state_->moveLayer(+1); });
}

void ScreenProperties::buildContent() {
  content_ = new PanelCard(QStringLiteral("屏内内容"));
  auto* types = new QWidget;
  auto* typeRow = new QHBoxLayout(types);
  typeRow->setContentsMargins(0, 0, 0, 0);
  typeRow->setSpacing(6);
  for (const EnumOption& o : kContentTypeOptions) {
    auto* b = new ChoiceButton(QString::fromUtf8(o.label));
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    typeRow->addWidget(b, 1);
    // Appended in table order, because refresh finds the type of button i at index i of
    // kContentTypeOptions.
    typeButtons_ << b;
    const QString value = QString::fromUtf8(o.value);
    connect(b, &ChoiceButton::clicked, state_, [this, value] { state_->setContentType(value); });
  }
  content_->addWidget(types);

  upload_ = new SideButton(QStringLiteral("＋ 上传屏内素材"));
  auto* uploadRow = new QWidget;
  auto* uploadCol = new QVBoxLayout(uploadRow);
  uploadCol->setContentsMargins(0, 12, 0, 0);
  uploadCol->setSpacing(0);
  uploadCol->addWidget(upload_);
  mediaHint_ = sideHint(QString());
  mediaHint_->setObjectName(QStringLiteral("mediaHint"));
  uploadCol->addWidget(mediaHint_);
  relink_ = new SideButton(QStringLiteral("重新定位…"));
  relink_->setObjectName(QStringLiteral("relinkMedia"));
  relink_->setToolTip(QStringLiteral("选择缺失文件的新位置，使用同一文件的屏体一并更新"));
  uploadCol->addWidget(relink_);
  connect(relink_, &SideButton::clicked, state_, [this] { state_->relinkMedia(); });
  // Upload button, hint and relink button are hidden as one row when the content is not an image
  // or video. The relink button also has a visibility of its own inside it.
  rows_.insert(QStringLiteral("media"), uploadRow);
  content_->addWidget(uploadRow);
  connect(upload_, &SideButton::clicked, state_, [this] { state_->pickMedia(); });

  fit_ = new SelectField(QStringLiteral("填充方式"), items(kScreenFitOptions));
  fit_->setObjectName(QStringLiteral("fit"));
  rows_.insert(QStringLiteral("fit"), fit_);
  content_->addWidget(fit_);
  connect(fit_, &SelectField::changed, state_, [this](const QVariant& v) {
    const QString fit = v.toString();
    if (!fit.isEmpty()) state_->editSelected(stepName(QStringLiteral("fit")), [&](ScreenConfig& s) { s.fit = fit; });
  });

  textColor_ = new ColorField(QStringLiteral("文字颜色"));
  background_ = new ColorField(QStringLiteral("背景颜色"));
  content_->addWidget(pair(textColor_, background_));
  connect(textColor_, &ColorField::changed, state_, [this](QRgb c) {
    state_->editSelected(stepName(QStringLiteral("textColor")), [c](ScreenConfig& s) { s.textColor = c; });
  });
  connect(background_, &ColorField::changed, state_, [this](QRgb c) {
    state_->editSelected(stepName(QStringLiteral("backgroundColor")), [c](ScreenConfig& s) { s.backgroundColor = c; });
  });

  text_ = new QPlainTextEdit;
  text_->setObjectName(QStringLiteral("text"));
  text_->setFont(appFont(12));
  // Tab moves to the next control instead of entering a tab character; leaving this way also ends
  // the edit run through the filter below.
  text_->setTabChangesFocus(true);
  {
    // Three lines visible.
    const QFontMetrics fm(text_->font());
    // Adds the document margin and the frame on both sides, plus 8 px of slack. A margin of 4 and
    // a frame of 1 give 8 + 2 + 8 = 18 px on top of the three lines.
    const int margins = static_cast<int>(text_->document()->documentMargin() * 2) + text_->frameWidth() * 2 + 8;
    text_->setFixedHeight(fm.lineSpacing() * 3 + margins);
  }
  auto* textRow = new FieldLabel(QStringLiteral("显示文字"), text_);
  rows_.insert(QStringLiteral("text"), textRow);
  content_->addWidget(textRow);
  // Unlike textEdited on the name field, textChanged also fires when code sets the text, which is
  // why the handler compares with the state before it edits.
  connect(text_, &QPlainTextEdit::textChanged, state_, [this] {
    QString t = text_->toPlainText();
    if (t.size() > kMaxText) {
      t.truncate(kMaxText);
      // Writing the shortened text back would fire textChanged and enter this handler again. A
      // paste that makes 2003 units is cut to 2000 here and then goes on below as one edit.
      const QSignalBlocker block(text_);
      text_->setPlainText(t);
      // setPlainText puts the cursor at the start, so it is moved back to the end for further
      // typing.
      text_->moveCursor(QTextCursor::End);
    }
    // The state already holds this text, so there is no edit to record and no empty undo step to
    // risk.
    if (t == state_->controllers().value(QStringLiteral("text"))) return;
    // Recorded before the screen is edited. A refreshField for this key then finds the editor
    // already showing the text and leaves the cursor alone.
    state_->setControllerText(QStringLiteral("text"), t);
    state_->editSelectedField(QStringLiteral("text"), [&](ScreenConfig& s) { s.text = t; });
    // Done after the edit, so that it works from the screen as it now is. Switching the warp
    // option below does the same.
    if (const ScreenConfig* s = state_->selectedScreen()) state_->precomputeArea(*s);
  });
  text_->installEventFilter(new FocusOutFilter(text_, [this] {
    // Checks the key first, so that losing the focus here does not close a run that belongs to
    // another control.
    if (state_->editingKey() == QLatin1String("text")) state_->endEdit();
  }));

  content_->addWidget(choices(QStringLiteral("textAlign"), QStringLiteral("水平对齐"), pairs(kTextAlignOptions)));
  content_->addWidget(
      choices(QStringLiteral("verticalAlign"), QStringLiteral("垂直对齐"), pairs(kVerticalAlignOptions)));
  content_->addWidget(choices(QStringLiteral("scrollMode"), QStringLiteral("滚动特效"), pairs(kScrollModeOptions)));
  NumberField* speed = number(QStringLiteral("textSpeed"), QStringLiteral("滚动速度 / px·s⁻¹"));
  speed->setRange(0, 600);
  // The field is now in two maps: numbers_ serves its text and enabled state, rows_ its
  // visibility.
  rows_.insert(QStringLiteral("textSpeed"), speed);
  content_->addWidget(speed);

  // "字号", minus, the value, plus; then the slider without a caption.
  auto* fontRow = new QWidget;
  auto* fontLayout = new QHBoxLayout(fontRow);
  fontLayout->setContentsMargins(0, 12, 0, 0);
  fontLayout->setSpacing(8);
  auto* caption = new QLabel(QStringLiteral("字号"));
  caption->setFont(appFont(11));
  caption->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(palette::mutedText)));
  fontMinus_ = new SideButton(QStringLiteral("－"));
  fontPlus_ = new SideButton(QStringLiteral("＋"));
  fontMinus_->setObjectName(QStringLiteral("fontMinus"));
  fontPlus_->setObjectName(QStringLiteral("fontPlus"));
  for (SideButton* b : {fontMinus_, fontPlus_}) b->setFixedWidth(40);
  fontSize_ = new QLabel;
  fontSize_->setObjectName(QStringLiteral("fontSizeLabel"));
  fontSize_->setFont(appFont(12, QFont::DemiBold));
  fontSize_->setAlignment(Qt::AlignCenter);
  fontSize_->setMinimumWidth(48);
  fontSize_->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(palette::text)));
  fontLayout->addWidget(caption, 1);
  fontLayout->addWidget(fontMinus_);
  fontLayout->addWidget(fontSize_);
  fontLayout->addWidget(fontPlus_);
  rows_.insert(QStringLiteral("fontSize"), fontRow);
  content_->addWidget(fontRow);
  connect(fontMinus_, &SideButton::clicked, state_, [this] { state_->fontStep(-2); });
  connect(fontPlus_, &SideButton::clicked, state_, [this] { state_->fontStep(+2); });
  // No caption, because the row above already carries one. refresh also blanks this slider's value
  // text, as fontSize_ shows the number.
  SliderRow* fontSlider = slider(QStringLiteral("fontSizePercent"), QString(), 1, 200, 1);
  rows_.insert(QStringLiteral("fontSizePercent"), fontSlider);
  content_->addWidget(fontSlider);
  QLabel* fontHint = sideHint(kFontHint);
  rows_.insert(QStringLiteral("fontHint"), fontHint);
  content_->addWidget(fontHint);

  SliderRow* angle = slider(QStringLiteral("textAngle"), QStringLiteral("水平角度"), -180, 180, 0.5);
  rows_.insert(QStringLiteral("textAngle"), angle);
  content_->addWidget(angle);
  // These three sliders have no entry in rows_, so refresh leaves them visible for every content
  // type.
  content_->addWidget(slider(QStringLiteral("contentZoom"), QStringLiteral("内容缩放"), 0.2, 3, 0.01));
  content_->addWidget(slider(QStringLiteral("opacity"), QStringLiteral("画面不透明度"), 0, 1, 0.01));
  content_->addWidget(slider(QStringLiteral("brightness"), QStringLiteral("亮度"), 0.1, 2, 0.01));

  textWarp_ = new CheckRow(QStringLiteral("画面变形（跟随屏体）"));
  textWarp_->setObjectName(QStringLiteral("textWarp"));
  // The check box and its hint share one widget, so a single visibility switch covers both.
  auto* warpRow = new QWidget;
  auto* warpCol = new QVBoxLayout(warpRow);
  warpCol->setContentsMargins(0, 10, 0, 0);
  warpCol->setSpacing(0);
  warpCol->addWidget(textWarp_);
  warpCol->addWidget(sideHint(kWarpHint));
  rows_.insert(QStringLiteral("textWarp"), warpRow);
  content_->addWidget(warpRow);
  connect(textWarp_, &CheckRow::changed, state_, [this](bool on) {
    state_->editSelected(stepName(QStringLiteral("textWarp")), [on](ScreenConfig& s) { s.textWarp = on; });
    if (const ScreenConfig* s = state_->selectedScreen()) state_->precomputeArea(*s);
  });
}

void ScreenProperties::buildFrame() {
  frame_ = new PanelCard(QStringLiteral("包边与阴影"));
  borderColor_ = new ColorField(QStringLiteral("包边颜色"));
  // The border width goes through the text path of number() and comes back by refreshField. The
  // colour and the shadow edit the screen directly and come back by refresh.
  frame_->addWidget(pair(number(QStringLiteral("border"), QStringLiteral("包边 / px")), borderColor_));
  connect(borderColor_, &ColorField::changed, state_, [this](QRgb c) {
    state_->editSelected(stepName(QStringLiteral("borderColor")), [c](ScreenConfig& s) { s.borderColor = c; });
  });
  shadow_ = new CheckRow(QStringLiteral("显示屏体投影"));
  frame_->body()->addSpacing(10);
  frame_->addWidget(shadow_);
  connect(shadow_, &CheckRow::changed, state_, [this](bool on) {
    state_->editSelected(stepName(QStringLiteral("shadow")), [on](ScreenConfig& s) { s.shadow = on; });
  });
}

// The two physical sizes stay editable only while the screen is not linked to a wall; refresh
// switches them off otherwise.
void ScreenProperties::buildDimension() {
  dimension_ = new PanelCard(QStringLiteral("标注设置  每屏独立"));
  dimensions_ = new CheckRow(QStringLiteral("显示屏体尺寸标注"));
  dimension_->addWidget(dimensions_);
  connect(dimensions_, &CheckRow::changed, state_, [this](bool on) {
    state_->editSelected(stepName(QStringLiteral("showDimensions")), [on](ScreenConfig& s) { s.showDimensions = on; });
  });
  dimension_->addWidget(pair(number(QStringLiteral("physicalW"), QStringLiteral("实际宽 / mm")),
                             number(QStringLiteral("physicalH"), QStringLiteral("实际高 / mm"))));
  annotationColor_ = new ColorField(QStringLiteral("标注颜色"));
  dimension_->addWidget(pair(annotationColor_, number(QStringLiteral("annotationSize"), QStringLiteral("字号 / px"))));
  connect(annotationColor_, &ColorField::changed, state_, [this](QRgb c) {
    state_->editSelected(stepName(QStringLiteral("annotationColor")), [c](ScreenConfig& s) { s.annotationColor = c; });
  });
  dimension_->addWidget(sideHint(kDimensionHint));
}

// Copies the selected screen into the controls that have no controller text. Without a selection
// the panel is hidden and the controls keep their last values until a screen is selected again.
void ScreenProperties::refresh() {
  const ScreenConfig* s = state_->selectedScreen();
  setVisible(s != nullptr);
  if (!s) return;
  shape_->setValue(s->shape);
  fit_->setValue(s->fit);
  for (auto it = sliders_.cbegin(); it != sliders_.cend(); ++it) {
    const double value = *sliderField(*s, it.key());
    it.value()->setValue(value);
    // An empty value text for the font size avoids showing the percentage twice, since the label
    // between minus and plus has it.
    it.value()->setValueText(it.key() == QLatin1String("fontSizePercent") ? QString()
                                                                          : formatOutput(it.key(), value));
  }
  fontSize_->setText(formatOutput(QStringLiteral("fontSizePercent"), s->fontSizePercent));
  // These two buttons are the reason exportChanged leads to refresh: they are off while an export
  // runs.
  fontMinus_->setEnabled(!state_->exporting());
  fontPlus_->setEnabled(!state_->exporting());

  const QString type = s->contentType;
  for (qsizetype i = 0; i < typeButtons_.size(); ++i)
    typeButtons_[i]->setSelected(type == QString::fromUtf8(kContentTypeOptions[static_cast<size_t>(i)].value));
  const bool media = isMedia(type);
  const bool text = type == QLatin1String("text");
  rows_[QStringLiteral("media")]->setVisible(media);
  rows_[QStringLiteral("fit")]->setVisible(media);
  mediaHint_->setText(state_->mediaHint());
  // A non-empty name means the screen's file is missing. The hint then turns to the error colour,
  // and the relink button appears if the content is an image or video.
  const bool missing = !state_->missingMediaName().isEmpty();
  mediaHint_->setStyleSheet(missing ? QStringLiteral("color:%1;").arg(cssColor(palette::error)) : QString());
  relink_->setVisible(media && missing);
  // Neither a relink nor an upload can start while something is still loading; loadingChanged
  // brings the buttons back when the count returns to 0.
  relink_->setEnabled(state_->loadingCount() == 0);
  upload_->setEnabled(state_->loadingCount() == 0);
  // Only text has a text colour, while the background colour beside it stays visible for every
  // type.
  textColor_->setVisible(text);
  textColor_->setColor(s->textColor);
  background_->setColor(s->backgroundColor);
  // Each key here must have been put into rows_ by a build method, because the lookup result is
  // used without a null check.
  for (const char* key : {"text", "textAlign", "verticalAlign", "scrollMode", "textSpeed", "fontSize",
                          "fontSizePercent", "fontHint", "textAngle", "textWarp"})
    rows_[QString::fromLatin1(key)]->setVisible(text);
  const QHash<QString, QString> chosen{{QStringLiteral("textAlign"), s->textAlign},
                                       {QStringLiteral("verticalAlign"), s->verticalAlign},
                                       {QStringLiteral("scrollMode"), s->scrollMode}};
  const QHash<QString, QList<QPair<QString, QString>>> options{
      {QStringLiteral("textAlign"), pairs(kTextAlignOptions)},
      {QStringLiteral("verticalAlign"), pairs(kVerticalAlignOptions)},
      {QStringLiteral("scrollMode"), pairs(kScrollModeOptions)}};
  for (auto it = choiceButtons_.cbegin(); it != choiceButtons_.cend(); ++it) {
    const auto& values = options[it.key()];
    // The buttons were made from the same tables in the same order, so button i stands for
    // values[i]. The one whose value equals the screen's is selected, and a value not in the table
    // selects none.
    for (qsizetype i = 0; i < it.value().size(); ++i)
      it.value()[i]->setSelected(values[i].first == chosen[it.key()]);
  }
  // The speed keeps its value while the text stands still.
  numbers_[QStringLiteral("textSpeed")]->setEnabled(s->scrollMode != QLatin1String("fixed"));
  // A linked wall decides the real size ("结构参数").
  for (const char* key : {"physicalW", "physicalH"}) numbers_[QString::fromLatin1(key)]->setEnabled(!s->wallLink);
  textWarp_->setValue(s->textWarp);
  borderColor_->setColor(s->borderColor);
  shadow_->setValue(s->shadow);
  dimensions_->setValue(s->showDimensions);
  annotationColor_->setColor(s->annotationColor);
}

// Number fields are tried first, as value() gives null for a key that is not in the map. A key
// that is neither a number field, the name nor the text is ignored.
void ScreenProperties::refreshField(const QString& key) {
  const QString value = state_->controllers().value(key);
  if (NumberField* field = numbers_.value(key)) {
    field->setText(value);
  } else if (key == QLatin1String("name")) {
    // setText moves the cursor to the end, so writing an equal text back during typing would make
    // it jump.
    if (name_->text() != value) name_->setText(value);
  } else if (key == QLatin1String("text")) {
    if (text_->toPlainText() != value) {
      // Text coming from the state is not an edit by the user, so textChanged is held back. The
      // comparison above matters too, since setPlainText resets the cursor and the editor's own
      // undo history.
      const QSignalBlocker block(text_);
      text_->setPlainText(value);
    }
  }
}

}  // namespace korvane
