/*
 * Keeps the texts, preset, mounting and view chosen for an LED screen drawing and turns them into
 * a model, the drawing of the current view and the planning results. Form edits store raw text and
 * mark the state dirty; generate() parses the whole form, and setModel() or clearModel() replaces
 * the results together. While dirty_ is set, the next view switch or export runs generate() first.
 * Exports and saves are coroutines working on copies taken before their first wait. Listeners
 * learn of changes through changed() and of messages through notice().
 */
#include "core/drawing/drawing_page_state.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include "core/drawing/dxf_export.h"
#include "core/drawing/form.h"
#include "core/drawing/pdf_export.h"
#include "core/services/desktop.h"

namespace korvane {

DrawingScreenState::DrawingScreenState(QObject* parent) : QObject(parent) {
  // Every key gets an entry first, so a key that the default texts do not cover still reads as an
  // empty string.
  for (const QString& key : formKeys() + planningFormKeys()) controllers_.insert(key, QString());
  fillDefaults();
  generate();
}

const QStringList& DrawingScreenState::viewKeys() {
  static const QStringList keys = {QStringLiteral("combined"), QStringLiteral("modules"), QStringLiteral("steel"),
                                   QStringLiteral("power"), QStringLiteral("data")};
  return keys;
}

// "combined" has no branch of its own: it and any unknown key fall through to the last text.
QString DrawingScreenState::viewButtonText(const QString& key) {
  if (key == QLatin1String("modules")) return QStringLiteral("模组排列图");
  if (key == QLatin1String("steel")) return QStringLiteral("钢结构图");
  if (key == QLatin1String("power")) return QStringLiteral("电源连接图");
  if (key == QLatin1String("data")) return QStringLiteral("数据连接图");
  return QStringLiteral("完整图");
}

// Differs from the button text for the power view only; exportBaseName puts the result into file
// names.
QString DrawingScreenState::exportTitle(const QString& key) {
  return key == QLatin1String("power") ? QStringLiteral("LED电源连接图") : viewButtonText(key);
}

// From here on toast() and markDirty() do nothing, so a coroutine that finishes after the screen
// has gone sends no notice.
void DrawingScreenState::detachScreen() { shown_ = false; }

void DrawingScreenState::fieldEdited(const QString& key, const QString& text) {
  controllers_[key] = text;
  // A module size typed by hand no longer belongs to the named preset, so the selection moves to
  // custom. This precedes markDirty() so that listeners to changed() already see the new preset.
  if (key == QLatin1String("mw") || key == QLatin1String("mh")) preset_ = QString::fromLatin1(kCustomPreset);
  markDirty();
}

void DrawingScreenState::setVerticalMount(bool vertical) {
  // The flag must change first: fitCardToCabinet() takes the former mounting to be the opposite of
  // verticalMount_.
  verticalMount_ = vertical;
  fitCardToCabinet();
  markDirty();
}

void DrawingScreenState::setAdvancedOpen(bool open) {
  advancedOpen_ = open;
  emit changed();
}

void DrawingScreenState::setPowerOpen(bool open) {
  powerOpen_ = open;
  emit changed();
}

void DrawingScreenState::setMainsOpen(bool open) {
  mainsOpen_ = open;
  emit changed();
}

void DrawingScreenState::setDataOpen(bool open) {
  dataOpen_ = open;
  emit changed();
}

void DrawingScreenState::setBomOpen(bool open) {
  bomOpen_ = open;
  emit changed();
}

void DrawingScreenState::setPngSize(const QString& size) {
  // An empty choice becomes 4800. Text that is not a number is kept here, but toInt() gives 0 for
  // it in exportFile, which then also uses 4800.
  pngSize_ = size.isEmpty() ? QStringLiteral("4800") : size;
  emit changed();
}

void DrawingScreenState::zoomIn() {
  // Zoom is a percentage kept within 50 to 300 in steps of 25: 275 goes to 300, and 300 stays
  // there.
  zoom_ = std::min(300, zoom_ + 25);
  emit changed();
}

void DrawingScreenState::zoomOut() {
  zoom_ = std::max(50, zoom_ - 25);
  emit changed();
}

void DrawingScreenState::zoomFit() {
  zoom_ = 100;
  emit changed();
}

void DrawingScreenState::restoreDefaults() {
  // Prices go before generate() runs, because setModel() prices the new bill of materials from
  // this map. The view in use is kept.
  unitPrices_.clear();
  fillDefaults();
  zoom_ = 100;
  generate();
  toast(QStringLiteral("已恢复默认参数"));
}

DrawParams DrawingScreenState::readParams() const { return paramsFromForm(controllers_, preset_, verticalMount_); }

// Draws whatever view_ names, so callers set view_ beforehand. Keys other than power and data are
// handed on to renderDrawing.
std::unique_ptr<DrawDoc> DrawingScreenState::renderView(const DrawModel& m) const {
  if (view_ == QLatin1String("power")) return renderPower(m);
  if (view_ == QLatin1String("data")) return renderData(m);
  return renderDrawing(m, view_);
}

// Works from its arguments alone and touches no member, so setModel() can run it before changing
// anything. A part that fails leaves its result empty and adds a message; the other parts are
// still kept.
DrawingScreenState::Planning DrawingScreenState::computePlanning(const DrawModel& m, const QMap<QString, QString>& unitPrices) {
  Planning plan;
  const PlanningParts parts = computePlanningParts(m);
  plan.power = parts.power;
  plan.mains = parts.mains;
  plan.data = parts.data;
  QStringList problems, sections;
  for (const PlanningParts::Failure& f : parts.failures()) {
    // The drawing views ignore the power figures; only the plans that need them are missing.
    const bool waitsForPower = (f.key == QLatin1String("mains") || f.key == QLatin1String("rigging")) && !parts.power;
    // message gets only the first problem that is not about power or a consequence of it, while
    // bomMessage lists every failure. If power fails and takes mains and rigging with it, message
    // stays empty and bomMessage has three sections.
    if (f.key != QLatin1String("power") && !waitsForPower) problems << f.message;
    sections << f.section + QStringLiteral("：") + f.message;
  }
  plan.rigging = parts.rigging;
  plan.dataMessage = parts.dataError;
  if (!problems.isEmpty()) plan.message = problems.first();
  plan.bomMessage = sections.join(QStringLiteral("；"));
  if (parts.mains) plan.warning = mainsVoltageWarning(m.params);
  // Two versions are kept: the plain one without the user's prices, and a priced copy.
  // setUnitPrice() starts again from the plain one, so it never has to undo an earlier price.
  auto plain = std::make_shared<const Bom>(computeBom(m, parts));
  Bom priced = *plain;
  plan.priceProblems = applyPrices(priced, unitPrices);
  plan.plainBom = std::move(plain);
  plan.bom = std::make_shared<const Bom>(std::move(priced));
  return plan;
}

void DrawingScreenState::setUnitPrice(const QString& rowId, const QString& text) {
  // Blank text removes the entry, so the row returns to having no price of the user's own. Other
  // text is stored as typed; what applyPrices objects to ends up in priceProblems.
  if (text.trimmed().isEmpty()) unitPrices_.remove(rowId);
  else unitPrices_[rowId] = text;
  if (planning_ && planning_->plainBom) {
    // The current plan is copied and then swapped rather than edited, so whoever still holds the
    // old pointer, such as an export that took its bill of materials, sees no change. Prices do
    // not affect the drawing, so dirty_ is left alone.
    auto plan = std::make_shared<Planning>(*planning_);
    Bom priced = *plan->plainBom;
    plan->priceProblems = applyPrices(priced, unitPrices_);
    plan->bom = std::make_shared<const Bom>(std::move(priced));
    planning_ = std::move(plan);
  }
  emit changed();
}

void DrawingScreenState::setModel(DrawModel m, std::shared_ptr<const DrawDoc> d) {
  // Planning comes before any member is written and before m is moved from. If it throws, the
  // previous model, drawing and plans are still whole when generate() catches the error.
  auto plan = std::make_shared<const Planning>(computePlanning(m, unitPrices_));
  planError_ = plan->message;
  planning_ = std::move(plan);
  model_ = std::move(m);
  doc_ = std::move(d);
  dirty_ = false;
  error_.clear();
}

void DrawingScreenState::clearModel(const QString& message) {
  model_.reset();
  doc_.reset();
  planning_.reset();
  planError_.clear();
  // With nothing to show, the state stays dirty, so the next view switch or export tries to
  // generate again.
  dirty_ = true;
  error_ = message;
}

// Returns whether a drawing now exists. Everything is computed into locals first and stored by
// setModel() at the end; a FormatError from any step clears the old results and becomes error_.
// Both outcomes emit changed().
bool DrawingScreenState::generate() {
  try {
    DrawModel m = computeModel(readParams());
    // The result is dropped here. The call matters for its exception: a power error ends the run
    // before the view is drawn.
    if (view_ == QLatin1String("power")) computePower(m);
    std::shared_ptr<const DrawDoc> d = renderView(m);
    setModel(std::move(m), std::move(d));
    emit changed();
    return true;
  } catch (const FormatError& e) {
    clearModel(e.message());
    emit changed();
    return false;
  }
}

// Resets the texts, preset and mounting only. The results still belong to the old inputs until the
// caller runs generate(), as the constructor and restoreDefaults() do.
void DrawingScreenState::fillDefaults() {
  static const DrawParams defaults;
  QMap<QString, QString> texts = formTexts(defaults);
  texts.insert(planningFormTexts(defaults));
  for (auto it = texts.begin(); it != texts.end(); ++it) controllers_[it.key()] = it.value();
  preset_ = defaults.preset;
  verticalMount_ = defaults.verticalMount;
  emit changed();
}

void DrawingScreenState::selectPreset(const QString& key) {
  // Looked up before preset_ is overwritten, since the test for leaving a cabinet below needs the
  // old preset. It may be null, which that test allows for.
  const Preset* before = presetFor(preset_);
  preset_ = key;
  if (key == QLatin1String(kCustomPreset)) {
    // Custom keeps the present module size as a starting point and opens the advanced section.
    advancedOpen_ = true;
  } else if (const Preset* row = presetFor(key)) {
    controllers_[QStringLiteral("mw")] = formDouble(row->moduleWidth);
    controllers_[QStringLiteral("mh")] = formDouble(row->moduleHeight);
    // A cabinet brings its own receiving card and supply; leaving one brings the module figures back.
    if (row->cabinet || (before && before->cabinet)) {
      // Reached when either the old or the new preset is a cabinet. Between two plain module
      // presets the planning texts stay as the user left them.
      const QMap<QString, QString> texts = presetPlanningTexts(*row, verticalMount_);
      for (auto it = texts.begin(); it != texts.end(); ++it) controllers_[it.key()] = it.value();
    }
  }
  dirty_ = true;
  error_.clear();
  emit changed();
}

void DrawingScreenState::fitCardToCabinet() {
  // The card of a turned cabinet turns with it, unless the user set a card of their own.
  const Preset* row = presetFor(preset_);
  if (!row || !row->cabinet) return;
  // The flag has already been switched, so its opposite gives the texts that applied before the
  // turn.
  const QMap<QString, QString> was = presetPlanningTexts(*row, !verticalMount_);
  const QMap<QString, QString> now = presetPlanningTexts(*row, verticalMount_);
  // Both fields are checked before either is written, so a card is never half turned. If the old
  // pair is 128 by 256 and the new one 256 by 128, fields reading 128 and 256 are swapped, while
  // 128 and 300 count as the user's own and stay.
  for (const QString key : {QStringLiteral("cardPixelsX"), QStringLiteral("cardPixelsY")})
    if (controllers_.value(key).trimmed() != was.value(key)) return;
  for (const QString key : {QStringLiteral("cardPixelsX"), QStringLiteral("cardPixelsY")}) controllers_[key] = now.value(key);
}

void DrawingScreenState::markDirty() {
  if (!shown_) return;
  // The model and drawing stay in place and remain visible while the form is edited; only the
  // messages about the old input are cleared.
  dirty_ = true;
  error_.clear();
  planError_.clear();
  emit changed();
}

void DrawingScreenState::switchView(const QString& key) {
  view_ = key;
  zoom_ = 100;
  if (key == QLatin1String("power")) powerOpen_ = true;
  if (key == QLatin1String("data")) dataOpen_ = true;
  // A dirty form needs a full run, which also draws the new view and emits changed(). Otherwise
  // the model is still valid and only the drawing is made again, without new planning.
  if (dirty_) {
    generate();
    return;
  }
  if (model_) {
    try {
      doc_ = renderView(*model_);
    } catch (const FormatError& e) {
      // The view has already changed, so keeping the old drawing would show the wrong one; the
      // results are dropped and the message shown instead.
      clearModel(e.message());
    }
  }
  emit changed();
}

// Built from the model's parameters, not the form texts, so the name describes what is exported.
// An 8 by 4 screen mounted horizontally in the combined view starts with LED-完整图-横装-8x4- and ends
// with width x height and mm. Empty without a model.
QString DrawingScreenState::exportBaseName(const QString& title) const {
  if (!model_) return {};
  const DrawParams& p = model_->params;
  return QStringLiteral("LED-") + (title.isEmpty() ? exportTitle(view_) : title) + QLatin1Char('-') +
         (p.verticalMount ? QStringLiteral("竖装") : QStringLiteral("横装")) + QLatin1Char('-') +
         QString::number(p.cols) + QLatin1Char('x') + QString::number(p.rows) + QLatin1Char('-') + fmt(model_->width) +
         QLatin1Char('x') + fmt(model_->height) + QStringLiteral("mm");
}

// The format is taken by value because a reference could dangle once the coroutine is suspended.
QCoro::Task<> DrawingScreenState::exportDrawing(QString format) {
  auto task = exportFile(std::move(format), false);
  co_await std::move(task);
}

QCoro::Task<> DrawingScreenState::exportBom(QString format) {
  auto task = exportFile(std::move(format), true);
  co_await std::move(task);
}

QCoro::Task<> DrawingScreenState::exportFile(QString format, bool bomExport) {
  // One export at a time. Nothing is awaited between this test and setting exporting_ below, so a
  // second call on the same thread cannot slip in between.
  if (exporting_) co_return;
  // Edits not yet generated are brought in first, so the file matches the form. On failure
  // generate() has already put the reason in error_, hence no notice here.
  if ((dirty_ || !model_ || !doc_) && !generate()) co_return;
  const bool dxf = format == QLatin1String("dxf");
  std::shared_ptr<const Bom> bom;
  if (bomExport) {
    bom = planning_ ? planning_->bom : nullptr;
    if (!bom) {
      toast(QStringLiteral("材料清单无法生成：") + (planning_ ? planning_->bomMessage : QString()), true);
      co_return;
    }
  }
  // The DXF is the structure itself, whichever view is shown.
  const QString baseName = exportBaseName(bomExport ? QStringLiteral("材料清单")
                                          : dxf     ? QStringLiteral("钢结构图")
                                                    : QString());
  const QString saved = bomExport ? QStringLiteral("材料清单已保存：")
                        : dxf     ? QStringLiteral("图纸已保存：")
                                  : QStringLiteral("图片已保存：");
  const std::shared_ptr<const DrawDoc> captured = doc_;  // the export keeps the drawing of its start
  // A copy, because model_ may be replaced or reset while the export waits. The DXF job copies it
  // once more into its lambda, so the worker thread shares nothing with this object.
  const DrawModel capturedModel = *model_;
  const int longSide = pngSize_.toInt();
  exporting_ = true;
  emit changed();
  // This object may be destroyed during any wait. After each co_await, self is tested before a
  // member is used; the encoders and the save dialog get locals only.
  QPointer<DrawingScreenState> self(this);
  try {
    // Tasks are named before awaiting: g++ 12 mishandles temporaries inside co_await.
    QByteArray bytes;
    if (bomExport && format == QLatin1String("pdf")) {
      auto writing = bomPdf(bom);
      bytes = co_await std::move(writing);
    } else if (bomExport) {
      // For the bill of materials every format except pdf means CSV, written directly without a
      // wait.
      bytes = bomCsv(*bom);
    } else if (dxf) {
      QFuture<QByteArray> writing = QtConcurrent::run([capturedModel] { return writeDxf(capturedModel); });
      bytes = co_await writing;
    } else if (format == QLatin1String("png")) {
      auto encoding = toPng(captured, longSide > 0 ? longSide : 4800);
      bytes = co_await std::move(encoding);
    } else if (format == QLatin1String("pdf")) {
      auto writing = renderPdf(captured);
      bytes = co_await std::move(writing);
    } else {
      // Any format not named above produces SVG, also without a wait.
      bytes = toSvgUtf8(*captured);
    }
    if (!self) co_return;
    // An empty result counts as a failure and goes through the same handler as other errors,
    // before the user is asked for a file name.
    if (bytes.isEmpty()) throw std::runtime_error(bomExport || dxf ? "文件生成失败" : "图片编码失败");
    auto saving = saveFileDialog(bytes, format, baseName, false);
    const std::optional<QString> path = co_await std::move(saving);
    if (!self) co_return;
    // No path means the dialog was cancelled, which is reported as an ordinary notice rather than
    // an error.
    toast(path ? saved + *path : QStringLiteral("已取消保存"));
  } catch (const std::exception& e) {
    if (self) toast(QStringLiteral("导出失败：") + QString::fromUtf8(e.what()), true);
  }
  if (self && shown_) {
    exporting_ = false;
    emit changed();
  }
}

// Rows come in display order, and there are none without a model. Sections whose plan is missing
// are left out, so the number of rows varies.
std::vector<DrawingScreenState::StatRow> DrawingScreenState::stats() const {
  std::vector<StatRow> rows;
  if (!model_) return rows;
  const DrawModel& m = *model_;
  const DrawParams& p = m.params;
  if (view_ == QLatin1String("power")) {
    try {
      // Uses the power plan already made when there is one. Otherwise it is computed before the
      // first row is added, so a FormatError leaves out the whole power section and the general
      // rows still follow.
      const PowerInfo info = planning_ && planning_->power ? *planning_->power : computePower(m);
      rows.push_back({QStringLiteral("电源数量"), QString::number(info.groups.size()), QStringLiteral("台")});
      rows.push_back({QStringLiteral("横向区域"), QString::number(info.regions), QStringLiteral("个")});
      rows.push_back({QStringLiteral("每台实际容量上限"), QString::number(info.perSupply), QStringLiteral("块")});
      rows.push_back({QStringLiteral("每组横向最多"), QString::number(p.powerGroupColumns), QStringLiteral("列")});
      rows.push_back({QStringLiteral("电源额定总功率"), shortestDouble(info.ratedTotalWatts / 1000), QStringLiteral("kW")});
      rows.push_back({QStringLiteral("模组标称总功耗"), shortestDouble(info.moduleTotalWatts), QStringLiteral("W")});
      rows.push_back({QStringLiteral("输出电压"), shortestDouble(p.voltage), QStringLiteral("V")});
    } catch (const FormatError&) {
    }
  }
  const bool custom = p.preset == QLatin1String(kCustomPreset);
  rows.push_back({QStringLiteral("模组排列"), QString::number(p.cols) + QStringLiteral(" 列 × ") + QString::number(p.rows) + QStringLiteral(" 行"), {}});
  rows.push_back({QStringLiteral("显示区域"), fmt(m.width) + QStringLiteral("×") + fmt(m.height), QStringLiteral("mm")});
  rows.push_back({QStringLiteral("包框外尺寸"), fmt(m.outerWidth) + QStringLiteral("×") + fmt(m.outerHeight), QStringLiteral("mm")});
  rows.push_back({QStringLiteral("竖管 / 横管"), QString::number(m.verticalTubes) + QStringLiteral(" / ") + QString::number(p.htubes), QStringLiteral("根")});
  rows.push_back({QStringLiteral("结构形式"), m.embedded ? QStringLiteral("内嵌式") : QStringLiteral("外框式"), {}});
  rows.push_back({QStringLiteral("管材规格"), fmt(p.tubeW) + QStringLiteral("×") + fmt(p.tubeH), QStringLiteral("mm")});
  rows.push_back({QStringLiteral("每跨宽度"), fmt(m.spanWidth), QStringLiteral("mm")});
  // For a custom module a text stands in for the resolution, so the unit is blank too.
  rows.push_back({QStringLiteral("整屏分辨率"), custom ? QStringLiteral("自定义尺寸") : m.resolution, custom ? QString() : QStringLiteral("px")});
  rows.push_back({QStringLiteral("结构管重量"), fixed(m.tubeWeight, 1), QStringLiteral("kg")});
  rows.push_back({QStringLiteral("包边框重量"), fixed(m.frameWeight, 1), QStringLiteral("kg")});
  rows.push_back({QStringLiteral("结构管总长"), fixed(m.tubeLength, 2), QStringLiteral("m")});
  rows.push_back({QStringLiteral("包边框总长"), fixed(m.frameLength, 2), QStringLiteral("m")});

  // The planning figures, each as the bill of materials writes it.
  if (planning_ && planning_->rigging) {
    const Rigging& rig = *planning_->rigging;
    if (p.moduleWeight) rows.push_back({QStringLiteral("模组重量"), fixed(rig.modules, 1), QStringLiteral("kg")});
    else rows.push_back({QStringLiteral("模组重量"), QStringLiteral("不计"), {}});
    rows.push_back({QStringLiteral("电源与接收卡重量"), fixed(rig.supplies + rig.cards, 1), QStringLiteral("kg")});
    rows.push_back({QStringLiteral("总重量"), fixed(rig.total, 1), QStringLiteral("kg")});
    rows.push_back({QStringLiteral("顶管线荷载"), fixed(rig.perMetre, 1), QStringLiteral("kg/m")});
    rows.push_back({QStringLiteral("每吊点（") + QString::number(rig.points) + QStringLiteral(" 点）"), fixed(rig.perPoint, 1),
                    QStringLiteral("kg")});
  }
  if (planning_ && planning_->mains) {
    const MainsPlan& mains = *planning_->mains;
    rows.push_back({QStringLiteral("满载交流功率"), fixed(mains.acWatts / 1000, 2), QStringLiteral("kW")});
    rows.push_back({QStringLiteral("视在功率"), fixed(mains.apparentPower / 1000, 2), QStringLiteral("kVA")});
    // One row per phase, numbered from 1 for phaseName. The difference row needs at least two
    // phases: three phases give four rows, a single phase gives one.
    for (size_t i = 0; i < mains.phaseAmps.size(); ++i)
      rows.push_back({phaseName(int(i) + 1) + QStringLiteral(" 相电流"), ampsText(mains.phaseAmps[i]), QStringLiteral("A")});
    if (mains.phaseAmps.size() > 1)
      rows.push_back({QStringLiteral("最大相差"), ampsText(mains.phaseDifference), QStringLiteral("A")});
    rows.push_back({QStringLiteral("配电回路"), QString::number(mains.circuits.size()), QStringLiteral("路")});
  }
  if (planning_ && planning_->data) {
    rows.push_back({QStringLiteral("接收卡数量"), QString::number(planning_->data->cards.size()), QStringLiteral("张")});
    rows.push_back({QStringLiteral("网口数量"), QString::number(planning_->data->ports), QStringLiteral("个")});
    rows.push_back({QStringLiteral("处理器"), QString::number(planning_->data->processors), QStringLiteral("台")});
  }
  return rows;
}

void DrawingScreenState::toast(const QString& message, bool isError) {
  if (shown_) emit notice(message, isError);
}

}  // namespace korvane

namespace korvane {

namespace {
// Shared by the open and save dialogs, so both offer the same file type.
FileTypeGroup paramsFileGroup() { return {QStringLiteral("绘图参数"), {QStringLiteral("kvdraw")}}; }
}  // namespace

// A snapshot of the raw texts, not parsed values, so a form that cannot be drawn yet can still be
// saved.
DrawingInputs DrawingScreenState::inputs() const {
  DrawingInputs in;
  for (const QString& key : formKeys() + planningFormKeys()) in.texts[key] = controllers_.value(key);
  in.preset = preset_;
  in.verticalMount = verticalMount_;
  in.view = view_;
  in.unitPrices = unitPrices_;
  return in;
}

// Replaces all inputs, then generates once at the end, so no intermediate mix is drawn. A form key
// absent from the input becomes empty text. Inputs that cannot be drawn are still taken over, with
// the reason in error_.
void DrawingScreenState::applyInputs(const DrawingInputs& in) {
  const DrawingInputs defaults = DrawingInputs::defaults();
  for (const QString& key : formKeys()) controllers_[key] = in.texts.value(key);
  // Inputs from before the planning fields keep their defaults.
  for (const QString& key : planningFormKeys()) controllers_[key] = in.texts.value(key, defaults.texts.value(key));
  preset_ = in.preset;
  verticalMount_ = in.verticalMount;
  view_ = in.view;
  unitPrices_ = in.unitPrices;
  zoom_ = 100;
  if (preset_ == QLatin1String(kCustomPreset)) advancedOpen_ = true;
  if (view_ == QLatin1String("power")) powerOpen_ = true;
  if (view_ == QLatin1String("data")) dataOpen_ = true;
  generate();
}

// A file that fails to load changes nothing. True means the file was read and its inputs applied,
// not that they gave a drawing, since the outcome of generate() is not passed on.
bool DrawingScreenState::openParamsFile(const QString& path) {
  const ParamsFile file = loadParamsFile(path);
  if (!file.ok()) {
    toast(QStringLiteral("无法打开参数文件：") + file.error, true);
    return false;
  }
  // Remembered so that saveParams() suggests the same name and folder next time.
  paramsPath_ = path;
  applyInputs(file.inputs);
  // All remarks about the file are joined into a single notice.
  QString text = QStringLiteral("已打开参数：") + QFileInfo(path).fileName();
  if (!file.ignoredKeys.isEmpty())
    text += QStringLiteral("；已忽略未知项：") + file.ignoredKeys.join(QStringLiteral("、"));
  if (!file.missingKeys.isEmpty())
    text += QStringLiteral("；缺少的项用默认值：") + file.missingKeys.join(QStringLiteral("、"));
  for (const QString& note : file.notes) text += QStringLiteral("；") + note;
  if (!file.missingPlanning.isEmpty())
    text += QStringLiteral("；未填写 ") + file.missingPlanning.join(QStringLiteral("、")) +
            QStringLiteral("，数据连接与材料清单的像素项无法计算");
  toast(text);
  return true;
}

QCoro::Task<> DrawingScreenState::openParams() {
  QPointer<DrawingScreenState> self(this);
  try {
    auto dialog = openDocumentDialog(paramsFileGroup());
    const std::optional<QString> path = co_await std::move(dialog);
    // Cancelling the dialog gives no path and ends quietly.
    if (self && path) openParamsFile(*path);
  } catch (const std::exception& e) {
    if (self) toast(QStringLiteral("无法打开参数文件：") + QString::fromUtf8(e.what()), true);
  }
}

QCoro::Task<> DrawingScreenState::saveParams() {
  QPointer<DrawingScreenState> self(this);
  // Taken before the dialog opens, so edits made while it is open do not reach the file.
  const DrawingInputs captured = inputs();
  // Without a known file, 8 columns and 4 rows suggest LED-参数-8x4.kvdraw. Both values go into one
  // arg() call, which replaces them in a single pass, so a percent sign typed into the first is
  // not taken for a placeholder.
  const QString name = paramsPath_.isEmpty()
                           ? QStringLiteral("LED-参数-%1x%2.kvdraw")
                                 .arg(captured.texts.value(QStringLiteral("cols")).trimmed(),
                                      captured.texts.value(QStringLiteral("rows")).trimmed())
                           : QFileInfo(paramsPath_).fileName();
  const QString folder = paramsPath_.isEmpty() ? documentsDirectory() : QFileInfo(paramsPath_).absolutePath();
  try {
    auto dialog = saveDocumentDialog(name, folder, paramsFileGroup());
    const std::optional<QString> path = co_await std::move(dialog);
    // If this object has gone while the dialog was open, nothing is written, even when a path was
    // chosen.
    if (!self) co_return;
    if (!path) {
      toast(QStringLiteral("已取消保存"));
      co_return;
    }
    // An empty reason means success. paramsPath_ moves to the new file only after that, so a
    // failed save keeps the earlier path.
    const QString reason = saveParamsFile(*path, captured);
    if (!reason.isEmpty()) {
      toast(QStringLiteral("保存失败：") + reason, true);
      co_return;
    }
    paramsPath_ = *path;
    toast(QStringLiteral("参数已保存：") + *path);
  } catch (const std::exception& e) {
    if (self) toast(QStringLiteral("保存失败：") + QString::fromUtf8(e.what()), true);
  }
}

}  // namespace korvane
