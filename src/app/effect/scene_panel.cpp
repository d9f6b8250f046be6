/*
 * Builds the left panel's cards for background, canvas size, edit options and hints, and ties them
 * to an EffectScreenState in both directions. An edit goes from the control to a setter of the
 * state; the state's signals come back to refresh(), which rewrites the controls from the scene
 * and options. The two canvas size fields take a separate path: their text is kept in the state
 * under a key, comes back through refreshField() and is applied only on request. The panel holds
 * no scene values of its own.
 */
#include "app/effect/scene_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "core/effect/canvas_gestures.h"
#include "core/effect/effect_page_state.h"
#include "app/widgets/controls.h"

namespace korvane {

namespace {

// Both halves get the same stretch. They are aligned at the bottom, so a plain button lines up
// with the lower edge of a taller labelled field; an empty alignB means bottom too.
QWidget* pair(QWidget* a, QWidget* b, Qt::Alignment alignB = {}) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  layout->addWidget(a, 1, Qt::AlignBottom);
  layout->addWidget(b, 1, alignB ? alignB : Qt::AlignBottom);
  return row;
}

// Typing in a field keeps its text in the state; the field being typed in is
// never overwritten by a refresh.
void mirror(NumberField* field, EffectScreenState* state, const QString& key) {
  // The text is passed on as typed, without parsing. The key is captured by value because the
  // caller's string is a temporary, and with state as context the connection ends when either
  // object goes.
  QObject::connect(field, &NumberField::changed, state,
                   [state, key](const QString& text) { state->setControllerText(key, text); });
}

}  // namespace

ScenePanel::ScenePanel(EffectScreenState* state, QWidget* parent) : SidePanel(true, parent), state_(state) {
  setObjectName(QStringLiteral("scenePanel"));
  addWidget(sideTitle(QStringLiteral("整体配置"), QStringLiteral("SCENE")));

  // ---- scene background
  auto* background = new PanelCard(QStringLiteral("场景背景"));
  upload_ = new SideButton(QStringLiteral("＋ 上传背景图片"));
  background->addWidget(upload_);
  backgroundHint_ = sideHint(QString());
  backgroundHint_->setObjectName(QStringLiteral("backgroundHint"));
  background->addWidget(backgroundHint_);
  remove_ = new SideButton(QStringLiteral("移除背景"));
  color_ = new ColorField(QStringLiteral("底色"));
  background->addWidget(pair(remove_, color_));
  QList<SelectField::Item> fits;
  // The value goes first and the label second: the label is shown, while the value is what the
  // state receives and what refresh() selects by.
  for (const EnumOption& o : kBackgroundFitOptions)
    fits.append({QString::fromUtf8(o.value), QString::fromUtf8(o.label)});
  fit_ = new SelectField(QStringLiteral("背景填充"), fits);
  background->addWidget(fit_);
  zoom_ = new SliderRow(QStringLiteral("背景缩放"), 0.2, 3, 0.01);
  background->addWidget(zoom_);
  brightness_ = new SliderRow(QStringLiteral("背景亮度"), 0.1, 2, 0.01);
  background->addWidget(brightness_);
  addWidget(background);

  connect(upload_, &SideButton::clicked, state_, [this] { state_->pickBackground(); });
  connect(remove_, &SideButton::clicked, state_, &EffectScreenState::removeBackground);
  connect(color_, &ColorField::changed, state_, [this](QRgb c) { state_->setBackgroundColor(c); });
  connect(fit_, &SelectField::changed, state_,
          [this](const QVariant& v) { state_->setBackgroundFit(v.toString()); });
  connect(zoom_, &SliderRow::changed, state_, &EffectScreenState::setBackgroundZoom);
  connect(brightness_, &SliderRow::changed, state_, &EffectScreenState::setBackgroundBrightness);

  // ---- canvas size
  auto* size = new PanelCard(QStringLiteral("画布尺寸"));
  width_ = new NumberField(QStringLiteral("宽 / px"), NumberField::Options{.min = 320, .max = 3840});
  height_ = new NumberField(QStringLiteral("高 / px"), NumberField::Options{.min = 240, .max = 3840});
  width_->setObjectName(QStringLiteral("canvasW"));
  height_->setObjectName(QStringLiteral("canvasH"));
  size->addWidget(pair(width_, height_));
  applySize_ = new SideButton(QStringLiteral("应用画布尺寸"));
  size->body()->addSpacing(12);
  size->addWidget(applySize_);
  size->addWidget(sideHint(QStringLiteral("画布调整后按比例缩放现有屏体及标注")));
  addWidget(size);
  // These key strings are the link between the parts: mirror() stores the text under them and
  // refreshField() compares against the same words. Rename one only together with the other.
  mirror(width_, state_, QStringLiteral("canvasW"));
  mirror(height_, state_, QStringLiteral("canvasH"));
  // Enter in either field applies width and height together, just as the button does, so a changed
  // width does not need the height to be touched.
  connect(width_->lineEdit(), &QLineEdit::returnPressed, state_, &EffectScreenState::applyCanvasSize);
  connect(height_->lineEdit(), &QLineEdit::returnPressed, state_, &EffectScreenState::applyCanvasSize);
  connect(applySize_, &SideButton::clicked, state_, &EffectScreenState::applyCanvasSize);

  // ---- edit options
  auto* options = new PanelCard(QStringLiteral("编辑选项"));
  grid_ = new CheckRow(QStringLiteral("显示并编辑控制网格"));
  handles_ = new CheckRow(QStringLiteral("显示选中屏体控制点"));
  options->addWidget(grid_);
  options->addWidget(handles_);
  options->addWidget(sideHint(QStringLiteral("拖动屏体移动；拖动四角调整透视。开启网格后，可单独拖动网格节点。")));
  resetShape_ = new SideButton(QStringLiteral("重置当前屏体变形"));
  options->body()->addSpacing(10);
  options->addWidget(resetShape_);
  addWidget(options);
  connect(grid_, &CheckRow::changed, state_, &EffectScreenState::setShowGrid);
  connect(handles_, &CheckRow::changed, state_, &EffectScreenState::setShowHandles);
  connect(resetShape_, &SideButton::clicked, state_, &EffectScreenState::resetShape);

  // ---- operating hints
  auto* hints = new PanelCard(QStringLiteral("操作提示"));
  hints->addWidget(sideHint(QStringLiteral("点击画面选择屏体；右侧修改当前屏体。\n"
                                           "Ctrl + Z 撤销，Ctrl + Y 重做。\n"
                                           "选中屏体后按方向键微调，Shift 加速。\n"
                                           "Delete 删除屏体，Esc 取消标注。")));
  addWidget(hints);

  // Three signals share one full refresh, since the controls draw on the scene, the selection and
  // the options. The size fields listen to controllerChanged alone.
  connect(state_, &EffectScreenState::sceneChanged, this, &ScenePanel::refresh);
  connect(state_, &EffectScreenState::selectionChanged, this, &ScenePanel::refresh);
  connect(state_, &EffectScreenState::optionsChanged, this, &ScenePanel::refresh);
  connect(state_, &EffectScreenState::controllerChanged, this, &ScenePanel::refreshField);
  // The signals report only later changes, so the first values are filled in by hand. The size
  // fields need their own two calls because refresh() leaves them out.
  refresh();
  refreshField(QStringLiteral("canvasW"));
  refreshField(QStringLiteral("canvasH"));
}

// Copies state to controls, never the reverse. Width and height are left to refreshField(), so a
// scene change does not by itself replace a half-typed number here.
void ScenePanel::refresh() {
  const Scene& scene = state_->scene();
  backgroundHint_->setText(state_->backgroundHint());
  color_->setColor(scene.backgroundColor);
  fit_->setValue(scene.backgroundFit);
  zoom_->setValue(scene.backgroundZoom);
  // The slider position and the text beside it are set separately; formatOutput() picks the
  // wording by the key, so the key must name the same property as the value.
  zoom_->setValueText(formatOutput(QStringLiteral("backgroundZoom"), scene.backgroundZoom));
  brightness_->setValue(scene.backgroundBrightness);
  brightness_->setValueText(formatOutput(QStringLiteral("backgroundBrightness"), scene.backgroundBrightness));
  grid_->setValue(state_->showGrid());
  handles_->setValue(state_->showHandles());
  // Resetting acts on the selected screen, so the button is disabled without one; selectionChanged
  // keeps this current.
  resetShape_->setEnabled(state_->selectedScreen() != nullptr);
}

// Takes the key that controllerChanged reports and rewrites just the matching field, so a change
// of canvasW leaves the height alone. Any other key has no effect here.
void ScenePanel::refreshField(const QString& key) {
  if (key == QLatin1String("canvasW")) width_->setText(state_->controllers().value(key));
  if (key == QLatin1String("canvasH")) height_->setText(state_->controllers().value(key));
}

}  // namespace korvane
