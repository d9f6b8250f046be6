/*
 * Ties the selected screen of the effect editor to a wall record, or lets the user type its pixel
 * size by hand. A record comes either from the drawing tool or from a parameter file; both ways
 * check it with the wall reader first and then store the path together with the written-out
 * parameters in the screen. Edits go through the shared EffectScreenState, and its change signals
 * lead back to refresh(), which fills the controls from the selected screen. A linked screen takes
 * its pixels from the link, so the manual fields are locked until it is unlinked.
 */
#include "app/effect/wall_link_card.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>

#include "app/effect/side_panel.h"
#include "app/shell/theme.h"
#include "app/widgets/text_label.h"
#include "core/drawing/drawing_page_state.h"
#include "core/drawing/wall_figures.h"
#include "core/effect/effect_page_state.h"
#include "core/effect/wall_link.h"
#include "core/services/desktop.h"

namespace korvane {

DrawingRecord currentDrawingRecord(DrawingScreenState* drawing) {
  DrawingRecord record;
  if (!drawing) {
    record.error = QStringLiteral("绘图工具不可用。");
    return record;
  }
  // generate() runs only when the form was edited or no model exists yet; a record that is up to
  // date is taken as it stands. If it fails, the inputs stay absent, and callers use that to tell
  // failure.
  if ((drawing->dirty() || !drawing->model()) && !drawing->generate()) {
    record.error = QStringLiteral("绘图工具当前参数无效：") + drawing->error();
    return record;
  }
  record.inputs = drawing->inputs();
  if (!drawing->paramsPath().isEmpty()) {
    const ParamsFile file = loadParamsFile(drawing->paramsPath());
    DrawingInputs saved = file.inputs;
    // The view is copied over before comparing, so a file that differs in nothing but its view
    // still counts as the same record. Any other difference, or an unreadable file, leaves the
    // path empty.
    saved.view = record.inputs->view;
    if (file.ok() && saved == *record.inputs) record.path = QFileInfo(drawing->paramsPath()).absoluteFilePath();
  }
  return record;
}

WallLinkCard::WallLinkCard(EffectScreenState* state, QWidget* parent)
    : PanelCard(QStringLiteral("结构参数"), parent), state_(state) {
  setObjectName(QStringLiteral("wallLinkCard"));
  summary_ = textLabel(QString(), 12, palette::text, QFont::DemiBold);
  summary_->setObjectName(QStringLiteral("wallSummary"));
  summary_->setWordWrap(true);
  source_ = sideHint(QString());
  source_->setObjectName(QStringLiteral("wallSource"));
  addWidget(summary_);
  addWidget(source_);
  body()->addSpacing(10);

  current_ = new SideButton(QStringLiteral("使用绘图工具当前参数"));
  file_ = new SideButton(QStringLiteral("关联参数文件…"));
  unlink_ = new SideButton(QStringLiteral("取消关联"));
  current_->setObjectName(QStringLiteral("linkCurrentDrawing"));
  file_->setObjectName(QStringLiteral("linkParamsFile"));
  unlink_->setObjectName(QStringLiteral("unlinkWall"));
  addWidget(current_);
  body()->addSpacing(6);
  auto* row = new QWidget;
  auto* rl = new QHBoxLayout(row);
  rl->setContentsMargins(0, 0, 0, 0);
  rl->setSpacing(8);
  rl->addWidget(file_, 3);
  rl->addWidget(unlink_, 2);
  addWidget(row);
  body()->addSpacing(10);

  addWidget(textLabel(QStringLiteral("像素 宽 × 高"), 11, palette::mutedText));
  pixelW_ = new NumberField(QStringLiteral("宽"), {.unit = QStringLiteral("px"), .min = 1, .max = 100000});
  pixelH_ = new NumberField(QStringLiteral("高"), {.unit = QStringLiteral("px"), .min = 1, .max = 100000});
  pixelW_->setObjectName(QStringLiteral("pixelW"));
  pixelH_->setObjectName(QStringLiteral("pixelH"));
  auto* pixels = new QWidget;
  auto* pl = new QHBoxLayout(pixels);
  pl->setContentsMargins(0, 0, 0, 0);
  pl->setSpacing(8);
  pl->addWidget(pixelW_, 1);
  pl->addWidget(pixelH_, 1);
  addWidget(pixels);
  pixelTrue_ = new CheckRow(QStringLiteral("按实际像素显示"));
  pixelTrue_->setObjectName(QStringLiteral("pixelTrue"));
  addWidget(pixelTrue_);
  body()->addSpacing(8);
  playoutKind_ = new SelectField(QStringLiteral("屏内容格式"),
                                 {{QStringLiteral("video"), QStringLiteral("视频（按导出设置的格式与时长）")},
                                  {QStringLiteral("png"), QStringLiteral("PNG 图片（当前画面）")},
                                  {QStringLiteral("sequence"), QStringLiteral("PNG 序列（无损，文件夹）")}});
  playoutKind_->setObjectName(QStringLiteral("playoutKind"));
  playoutKind_->setValue(QStringLiteral("video"));
  addWidget(playoutKind_);
  body()->addSpacing(8);
  playout_ = new SideButton(QStringLiteral("↓ 导出屏内容"));
  playout_->setObjectName(QStringLiteral("exportScreenContent"));
  playout_->setToolTip(QStringLiteral("按屏体实际像素导出本屏内容（不含透视变形），可直接加载到屏体的播放控制器"));
  addWidget(playout_);
  addWidget(sideHint(QStringLiteral("关联后屏体采用结构参数的实际尺寸、比例、像素与点间距；按实际像素显示时内容按屏体像素重采样，放大后显示灯珠。")));

  connect(current_, &SideButton::clicked, this, &WallLinkCard::linkCurrentDrawing);
  connect(file_, &SideButton::clicked, this, &WallLinkCard::pickFile);
  connect(unlink_, &SideButton::clicked, this, &WallLinkCard::unlink);
  // Both fields share setPixels(); the key tells it which dimension changed.
  connect(pixelW_, &NumberField::changed, this, [this](const QString& t) { setPixels(QStringLiteral("pixelW"), t); });
  connect(pixelH_, &NumberField::changed, this, [this](const QString& t) { setPixels(QStringLiteral("pixelH"), t); });
  connect(pixelTrue_, &CheckRow::changed, this, [this](bool on) {
    state_->editSelected(on ? QStringLiteral("按实际像素显示") : QStringLiteral("取消按实际像素显示"),
                         [on](ScreenConfig& s) { s.pixelTrue = on; });
  });
  connect(playout_, &SideButton::clicked, this,
          [this] { state_->exportScreenContent(playoutKind_->value().toString()); });
  connect(state_, &EffectScreenState::sceneChanged, this, &WallLinkCard::refresh);
  connect(state_, &EffectScreenState::selectionChanged, this, &WallLinkCard::refresh);
  connect(state_, &EffectScreenState::exportChanged, this, &WallLinkCard::refresh);
  // Nothing has been signalled yet, so the controls are filled once by hand.
  refresh();
}

// Runs on each scene, selection and export change. With no selection it returns early: the
// controls keep their last values but are disabled along with the card.
void WallLinkCard::refresh() {
  const ScreenConfig* s = state_->selectedScreen();
  setEnabled(s != nullptr);
  if (!s) {
    summary_->setText(QStringLiteral("未选择屏体"));
    source_->setText(QString());
    return;
  }
  const bool linked = s->wallLink.has_value();
  if (linked) {
    // The wall is read again from the stored link each time. If that fails, the error takes the
    // place of the summary while the screen stays linked.
    const WallRead read = wallOf(*s->wallLink);
    summary_->setText(read.wall ? read.wall->summary : read.error);
    source_->setText(s->wallLink->path.isEmpty() ? QStringLiteral("来自绘图工具（未保存为参数文件）")
                                                 : QStringLiteral("参数文件：") + QFileInfo(s->wallLink->path).fileName());
  } else {
    summary_->setText(QStringLiteral("未关联结构参数"));
    source_->setText(s->pixelW > 0 && s->pixelH > 0
                         ? QStringLiteral("手动像素：%1 × %2 px").arg(s->pixelW).arg(s->pixelH)
                         : QStringLiteral("可关联绘图工具的参数，或手动填写像素分辨率。"));
  }
  unlink_->setEnabled(linked);
  for (NumberField* f : {pixelW_, pixelH_}) {
    const int v = f == pixelW_ ? s->pixelW : s->pixelH;
    // A field being typed in keeps its text, since the user's own edit changes the scene and would
    // otherwise rewrite it under the cursor. An unset size shows as empty, not as 0.
    if (!f->isEditing()) f->setText(v > 0 ? QString::number(v) : QString());
    f->setEnabled(!linked);
  }
  const bool known = s->pixelW > 0 && s->pixelH > 0;
  pixelTrue_->setValue(s->pixelTrue);
  pixelTrue_->setEnabled(known);
  // Exporting needs both pixel dimensions, and waits while a video or PNG export is running.
  playout_->setEnabled(known && !state_->exporting() && !state_->exportingPng());
}

void WallLinkCard::linkCurrentDrawing() {
  if (!state_->selectedScreen()) return;
  // Until a source has been set, a record that carries only an error stands in, so the check below
  // handles both cases.
  const DrawingRecord record = drawingRecord_ ? drawingRecord_() : DrawingRecord{{}, {}, QStringLiteral("绘图工具不可用。")};
  if (!record.inputs) {
    state_->notify(QStringLiteral("无法关联：") + record.error, true);
    return;
  }
  const WallRead read = wallOf(*record.inputs);
  if (!read.wall) {
    state_->notify(QStringLiteral("无法关联：") + read.error, true);
    return;
  }
  // The link carries the parameters themselves besides the path, so a record that was never saved
  // can be linked too, with an empty path.
  const WallLink link{record.path, writeParamsFile(read.inputs)};
  const WallInfo wall = *read.wall;
  // The lambda refers to locals of this method, so it has to run before editSelected() returns.
  state_->editSelected(QStringLiteral("关联结构参数"), [&](ScreenConfig& s) { linkScreen(s, link, wall); });
  state_->notify(QStringLiteral("已关联结构参数：") + wall.summary);
}

// Unlike the drawing tool's record, a file has a known place, so the link gets its absolute path
// whether or not that record is open in the tool.
void WallLinkCard::linkFile(const QString& path) {
  if (!state_->selectedScreen()) return;
  const WallRead read = wallOfFile(path);
  if (!read.wall) {
    state_->notify(QStringLiteral("无法关联：") + read.error, true);
    return;
  }
  const WallLink link{QFileInfo(path).absoluteFilePath(), writeParamsFile(read.inputs)};
  const WallInfo wall = *read.wall;
  state_->editSelected(QStringLiteral("关联结构参数"), [&](ScreenConfig& s) { linkScreen(s, link, wall); });
  state_->notify(QStringLiteral("已关联 %1：%2").arg(QFileInfo(path).fileName(), wall.summary));
}

void WallLinkCard::unlink() {
  const ScreenConfig* s = state_->selectedScreen();
  if (!s || !s->wallLink) return;
  state_->editSelected(QStringLiteral("取消关联"), [](ScreenConfig& screen) { unlinkScreen(screen); });
}

void WallLinkCard::pickFile() {
  // The card is passed as a parameter and not captured: parameters are copied into the coroutine's
  // frame, while captures would vanish with the temporary lambda at the first suspension. The
  // QPointer turns null if the card is destroyed while the dialog is open.
  [](QPointer<WallLinkCard> self) -> QCoro::Task<> {
    try {
      auto asking = openDocumentDialog(FileTypeGroup{QStringLiteral("绘图参数"), {QStringLiteral("kvdraw")}});
      const std::optional<QString> path = co_await std::move(asking);
      if (self && path) self->linkFile(*path);
    } catch (const std::exception& e) {
      if (self) self->state_->notify(QStringLiteral("无法关联：") + QString::fromUtf8(e.what()), true);
    }
  }(this);
}

// Typed text becomes a stored size: "1920" sets 1920, blank text sets 0, and "abc" or "0" is
// dropped without an edit. A linked screen is left alone, because its size belongs to the link.
void WallLinkCard::setPixels(const QString& key, const QString& text) {
  const ScreenConfig* s = state_->selectedScreen();
  if (!s || s->wallLink) return;
  bool ok = false;
  const int v = text.trimmed().toInt(&ok);
  const FieldRange& range = fieldRange("pixelW");
  // Empty clears the resolution; other text that is no whole pixel count changes nothing.
  if (!text.trimmed().isEmpty() && (!ok || v < 1 || v > range.max)) return;
  const int value = text.trimmed().isEmpty() ? 0 : v;
  const bool width = key == QLatin1String("pixelW");
  state_->editSelectedField(key, [width, value](ScreenConfig& screen) {
    (width ? screen.pixelW : screen.pixelH) = value;
    // Showing actual pixels makes no sense without both dimensions, so clearing either one
    // switches it off in the same edit.
    if (screen.pixelW < 1 || screen.pixelH < 1) screen.pixelTrue = false;
  });
}

}  // namespace korvane
