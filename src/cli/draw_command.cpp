/*
 * Runs the draw command from option text to finished files and optional JSON. Defaults or a
 * parameters file give the form texts, then the preset and the single field settings are laid over
 * them, and the result becomes one DrawModel that the drawing, the DXF, the pixel map, the bill of
 * materials and the planning figures share. File contents are gathered in memory and written
 * together near the end, so a failure while generating them returns before anything is written.
 * The JSON goes to standard output last, after the files have been written.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "core/drawing/bom.h"
#include "core/drawing/data_plan.h"
#include "core/drawing/dxf_export.h"
#include "core/drawing/form.h"
#include "core/drawing/mains.h"
#include "core/drawing/render_drawing.h"
#include "core/drawing/params_file.h"
#include "core/drawing/pdf_export.h"
#include "core/drawing/pixel_map.h"
#include "core/drawing/power.h"
#include "core/services/file_output.h"

namespace korvane::cli {

namespace {

// Beyond this the raster cannot be allocated.
constexpr int kMaxLongSide = 16384;

// Receives the parsed values through references held by the option rows. Empty texts mean "not
// given", which is how drawCommand tells when to keep the parameters file's value.
struct DrawOptions {
  QString params;  // a parameters file the other options override
  QString preset;  // empty: the file's, else "2"
  bool vertical = false;
  // A list, not a map, keeps the order typed: when a field is set twice, the later text wins.
  QList<QPair<QString, QString>> sets;
  QList<QPair<QString, QString>> prices;
  QString view;  // empty: the file's, else "combined"
  QString svg, png, pdf, dxf, bomCsv, bomPdf, pixelMap;
  int longSide = 4800;
  bool json = false;
};

// The spellings --view accepts. drawCommand branches on "power" and "data" and passes the others
// on to renderDrawing by name.
const QStringList& viewKeys() {
  static const QStringList views = {QStringLiteral("combined"), QStringLiteral("modules"), QStringLiteral("steel"),
                                    QStringLiteral("power"), QStringLiteral("data")};
  return views;
}

// What each form field means, as the form labels it.
QString fieldLabel(const QString& key) {
  static const QHash<QString, QString> labels = {
      {QStringLiteral("cols"), QStringLiteral("宽（列数）")},
      {QStringLiteral("rows"), QStringLiteral("高（行数）")},
      {QStringLiteral("gap"), QStringLiteral("包边尺寸 mm，小于 50 为内嵌式")},
      {QStringLiteral("moduleWatts"), QStringLiteral("模组功耗 / W")},
      {QStringLiteral("supplyWatts"), QStringLiteral("电源额定功率 / W")},
      {QStringLiteral("voltage"), QStringLiteral("输出电压 / V")},
      {QStringLiteral("loadPercent"), QStringLiteral("负载上限 / %")},
      {QStringLiteral("modulesPerSupply"), QStringLiteral("每台指定带载块数")},
      {QStringLiteral("powerGroupColumns"), QStringLiteral("每组横向最多列数")},
      {QStringLiteral("mw"), QStringLiteral("模组宽度 mm（横装尺寸，填写即为自定义）")},
      {QStringLiteral("mh"), QStringLiteral("模组高度 mm（横装尺寸，填写即为自定义）")},
      {QStringLiteral("tubeW"), QStringLiteral("内框管宽 mm")},
      {QStringLiteral("tubeH"), QStringLiteral("内框管高 mm")},
      {QStringLiteral("wt"), QStringLiteral("内框管壁厚 mm")},
      {QStringLiteral("htubes"), QStringLiteral("横管数")},
      {QStringLiteral("vtubes"), QStringLiteral("竖管数，留空自动：列数 + 1")},
      {QStringLiteral("frameW"), QStringLiteral("外框管宽 mm")},
      {QStringLiteral("frameH"), QStringLiteral("外框管高 mm")},
      {QStringLiteral("wtFrame"), QStringLiteral("外框管壁厚 mm")},
      {QStringLiteral("moduleWeight"), QStringLiteral("模组重量 / kg，留空不计")},
      {QStringLiteral("customPixelCols"), QStringLiteral("自定义模组像素（横），仅 custom，须填写")},
      {QStringLiteral("customPixelRows"), QStringLiteral("自定义模组像素（纵），仅 custom，须填写")},
      {QStringLiteral("mainsVoltage"), QStringLiteral("市电电压 / V：三相填线电压（380、400…），单相填相电压（220、230…）")},
      {QStringLiteral("phases"), QStringLiteral("相数，1 或 3")},
      {QStringLiteral("supplyEfficiency"), QStringLiteral("电源效率")},
      {QStringLiteral("powerFactor"), QStringLiteral("功率因数")},
      {QStringLiteral("breakerAmps"), QStringLiteral("断路器额定电流 / A")},
      {QStringLiteral("cardPixelsX"), QStringLiteral("接收卡带载宽 / px")},
      {QStringLiteral("cardPixelsY"), QStringLiteral("接收卡带载高 / px")},
      {QStringLiteral("portPixels"), QStringLiteral("网口带载 / px")},
      {QStringLiteral("suppliesPerCircuit"), QStringLiteral("每回路最多电源数（开机冲击电流）")},
      {QStringLiteral("cardPixels"), QStringLiteral("接收卡总带载 / px，留空按宽 × 高")},
      {QStringLiteral("dataFill"), QStringLiteral("网口分区：rows 按行、columns 按列")},
      {QStringLiteral("dataStart"), QStringLiteral("起始角：top-left、top-right、bottom-left、bottom-right")},
      {QStringLiteral("dataDirection"), QStringLiteral("走线方向：horizontal 横向、vertical 纵向")},
      {QStringLiteral("dataBackup"), QStringLiteral("备份回线：1 使用、0 不用")},
      {QStringLiteral("portsPerProcessor"), QStringLiteral("每台处理器网口数")},
      {QStringLiteral("supplyWeight"), QStringLiteral("电源重量 / kg（每台）")},
      {QStringLiteral("cardWeight"), QStringLiteral("接收卡重量 / kg（每张）")},
      {QStringLiteral("hangingPoints"), QStringLiteral("吊点数")}};
  // A key without an entry gives an empty label, so a new form field also needs a row above to be
  // explained in the help.
  return labels.value(key);
}

QString drawNotes() {
  QString out = QStringLiteral("预设（--preset）：\n");
  for (size_t i = 0; i < presets.size(); ++i)
    out += QStringLiteral("  %1  %2\n").arg(QString::number(i), 6).arg(QString::fromUtf8(presets[i].label));
  out += QStringLiteral("  custom  自定义模组尺寸（用 --set mw=… --set mh=…）\n\n");
  out += QStringLiteral("视图（--view）：combined 组合图、modules 模组排布图、steel 钢结构图、power 电源接线图、data 数据连接图\n\n");
  out += QStringLiteral("字段（--set 字段=文本，默认值在括号里）：\n");
  // The defaults shown are the texts of a default-constructed DrawParams, so the help follows a
  // change there. Form and planning fields come from separate functions and are merged into one
  // map for the lookup below.
  QMap<QString, QString> defaults = formTexts(DrawParams{});
  defaults.insert(planningFormTexts(DrawParams{}));
  for (const QString& key : formKeys() + planningFormKeys()) {
    const QString value = defaults.value(key).isEmpty() ? QStringLiteral("空") : defaults.value(key);
    out += QStringLiteral("  %1 %2（%3）\n").arg(key.leftJustified(18)).arg(fieldLabel(key)).arg(value);
  }
  out += QStringLiteral("\n输入无效时打印原因并以 2 退出，不写出任何文件。\n");
  return out;
}

// The rows capture references to `o` and its members, so `o` must stay alive and in place until
// parsing is over.
Command drawCommandLine(DrawOptions& o) {
  Command c;
  c.name = QStringLiteral("draw");
  c.summary = QStringLiteral("按参数生成 LED 屏结构工程示意图，写出 SVG、PNG 或 PDF，或以 JSON 打印计算结果。");
  c.notes = drawNotes();
  c.options = {
      {{QStringLiteral("params")}, QStringLiteral("FILE"),
       QStringLiteral("读取绘图参数文件（.kvdraw，绘图页“保存参数…”所存），其余选项在其上修改"), text(o.params)},
      {{QStringLiteral("preset")}, QStringLiteral("KEY"), QStringLiteral("模组预设（默认 2），见下"),
       [&o](const QString& v) {
         // The custom key is let through by name, because it stands for typed sizes and is not
         // looked up as a row of the preset table.
         if (v != QLatin1String(kCustomPreset) && !presetFor(v)) return QStringLiteral("应为 0–15 或 custom");
         o.preset = v;
         return QString();
       }},
      {{QStringLiteral("vertical")}, {}, QStringLiteral("竖装（模组宽高互换）"), flag(o.vertical)},
      {{QStringLiteral("set")}, QStringLiteral("FIELD=TEXT"), QStringLiteral("设置一个表单字段，可重复，见下"),
       [&o](const QString& v) {
         // Splits at the first equals sign, so the text itself may contain more of them: "a=b=c"
         // is field "a" with text "b=c". "mw=" is accepted as well and stores an empty text for
         // the field.
         const qsizetype eq = v.indexOf(QLatin1Char('='));
         if (eq < 0) return QStringLiteral("应为 字段=文本");
         const QStringList keys = formKeys() + planningFormKeys();
         // Field names are checked while parsing, which makes a misspelt one a usage error (64)
         // and not a failed drawing (2).
         if (!keys.contains(v.left(eq)))
           return QStringLiteral("没有字段“") + v.left(eq) + QStringLiteral("”；字段有 ") + keys.join(QStringLiteral(" "));
         o.sets.append({v.left(eq), v.mid(eq + 1)});
         return QString();
       }},
      {{QStringLiteral("price")}, QStringLiteral("ITEM=YUAN"),
       QStringLiteral("材料清单的单价（元），可重复；项有 module supply card port breaker steel.vertical steel.horizontal "
                      "frame.topBottom frame.sides，空文字清除"),
       [&o](const QString& v) {
         const qsizetype eq = v.indexOf(QLatin1Char('='));
         if (eq < 0) return QStringLiteral("应为 项=单价");
         // Only the price text is checked here. The item name is stored as typed and is first
         // matched against the bill in applyPrices, after the model exists.
         if (const QString problem = priceProblem(v.mid(eq + 1)); !problem.isEmpty()) return problem;
         o.prices.append({v.left(eq), v.mid(eq + 1)});
         return QString();
       }},
      {{QStringLiteral("view")}, QStringLiteral("VIEW"), QStringLiteral("视图（默认 combined），见下"),
       choice(o.view, viewKeys())},
      {{QStringLiteral("svg")}, QStringLiteral("FILE"), QStringLiteral("写出 SVG"), text(o.svg)},
      {{QStringLiteral("png")}, QStringLiteral("FILE"), QStringLiteral("写出 PNG"), text(o.png)},
      {{QStringLiteral("long-side")}, QStringLiteral("N"), QStringLiteral("PNG 长边像素（默认 4800，1–16384）"),
       integer(o.longSide, 1, kMaxLongSide)},
      {{QStringLiteral("pdf")}, QStringLiteral("FILE"), QStringLiteral("写出 PDF"), text(o.pdf)},
      {{QStringLiteral("dxf")}, QStringLiteral("FILE"), QStringLiteral("写出 1:1 钢结构 DXF（单位 mm，原点为包框左下角）"), text(o.dxf)},
      {{QStringLiteral("bom-csv")}, QStringLiteral("FILE"), QStringLiteral("写出材料清单 CSV（UTF-8，带 BOM）"), text(o.bomCsv)},
      {{QStringLiteral("bom-pdf")}, QStringLiteral("FILE"), QStringLiteral("写出材料清单 PDF（A4）"), text(o.bomPdf)},
      {{QStringLiteral("pixel-map")}, QStringLiteral("FILE"),
       QStringLiteral("写出像素图 PNG（屏体实际像素：模组、接收卡与网口、中心十字与圆、四角标记）"), text(o.pixelMap)},
      {{QStringLiteral("json")}, {},
       QStringLiteral("在标准输出打印模型的 JSON（电源视图含分组；另含配电、数据与材料清单，无法计算的部分列在 errors 中）"),
       flag(o.json)},
  };
  return c;
}

// Forms the top level of the JSON output; drawCommand adds the other sections to this object under
// their own keys.
QJsonObject modelJson(const DrawModel& m) {
  return QJsonObject{{QStringLiteral("moduleWidth"), m.moduleWidth},
                     {QStringLiteral("moduleHeight"), m.moduleHeight},
                     {QStringLiteral("width"), m.width},
                     {QStringLiteral("height"), m.height},
                     {QStringLiteral("outerWidth"), m.outerWidth},
                     {QStringLiteral("outerHeight"), m.outerHeight},
                     {QStringLiteral("verticalTubes"), m.verticalTubes},
                     {QStringLiteral("embedded"), m.embedded},
                     {QStringLiteral("spanWidth"), m.spanWidth},
                     {QStringLiteral("tubeLength"), m.tubeLength},
                     {QStringLiteral("frameLength"), m.frameLength},
                     {QStringLiteral("tubeWeight"), m.tubeWeight},
                     {QStringLiteral("frameWeight"), m.frameWeight},
                     {QStringLiteral("totalWeight"), m.totalWeight},
                     {QStringLiteral("resolution"), m.resolution}};
}

// Each supply group becomes an inner array of its member numbers, in the order of the plan: groups
// {0, 1} and {2} give [[0,1],[2]].
QJsonObject powerJson(const PowerInfo& info) {
  QJsonArray groups;
  for (const auto& g : info.groups) {
    QJsonArray members;
    for (int i : g) members.append(i);
    groups.append(members);
  }
  return QJsonObject{{QStringLiteral("groups"), groups},
                     {QStringLiteral("perSupply"), info.perSupply},
                     {QStringLiteral("moduleTotalWatts"), info.moduleTotalWatts},
                     {QStringLiteral("ratedTotalWatts"), info.ratedTotalWatts},
                     {QStringLiteral("regions"), info.regions}};
}

// The voltage, phase count and supplies per circuit are inputs, taken from the parameters; the
// rest are results of the plan. Both must belong to the same model, or the figures would not match
// the inputs printed beside them.
QJsonObject mainsJson(const DrawParams& p, const MainsPlan& plan) {
  QJsonArray phaseAmps, circuits, supplies;
  for (double a : plan.phaseAmps) phaseAmps.append(a);
  for (const MainsCircuit& c : plan.circuits)
    circuits.append(QJsonObject{{QStringLiteral("phase"), c.phase},
                                {QStringLiteral("firstSupply"), c.firstSupply},
                                {QStringLiteral("lastSupply"), c.lastSupply},
                                {QStringLiteral("amps"), c.amps}});
  for (const MainsSupply& s : plan.supplies)
    supplies.append(QJsonObject{{QStringLiteral("phase"), s.phase}, {QStringLiteral("circuit"), s.circuit}, {QStringLiteral("amps"), s.amps}});
  return QJsonObject{{QStringLiteral("voltage"), p.mainsVoltage},
                     {QStringLiteral("phaseVoltage"), plan.phaseVoltage},
                     {QStringLiteral("phases"), p.phases},
                     {QStringLiteral("suppliesPerCircuit"), p.suppliesPerCircuit},
                     {QStringLiteral("acWatts"), plan.acWatts},
                     {QStringLiteral("apparentPower"), plan.apparentPower},
                     {QStringLiteral("phaseAmps"), phaseAmps},
                     {QStringLiteral("phaseDifference"), plan.phaseDifference},
                     {QStringLiteral("circuitLimit"), plan.circuitLimit},
                     {QStringLiteral("circuits"), circuits},
                     {QStringLiteral("supplies"), supplies}};
}

QJsonObject dataJson(const DataPlan& plan) {
  QJsonArray cards;
  // Pixel counts are converted to double for JSON, which holds whole numbers exactly up to 2^53.
  for (const DataCard& c : plan.cards)
    cards.append(QJsonObject{{QStringLiteral("port"), c.port},
                             {QStringLiteral("order"), c.order},
                             {QStringLiteral("firstCol"), c.firstCol},
                             {QStringLiteral("firstRow"), c.firstRow},
                             {QStringLiteral("cols"), c.cols},
                             {QStringLiteral("rows"), c.rows},
                             {QStringLiteral("pixels"), double(c.pixels)}});
  QJsonArray ports;
  for (const DataPort& dp : plan.portList) {
    QJsonObject port{{QStringLiteral("cardRect"), QJsonArray{dp.cardCol, dp.cardRow, dp.cardCols, dp.cardRows}},
                     {QStringLiteral("cards"), dp.cards},
                     {QStringLiteral("pixels"), double(dp.pixels)},
                     {QStringLiteral("processor"), dp.processor},
                     {QStringLiteral("processorPort"), dp.processorPort},
                     {QStringLiteral("startsAtEdge"), dp.startsAtEdge}};
    // A negative processor number means the port has no backup. Both keys are then left out, so a
    // reader tests for their presence and not for -1.
    if (dp.backupProcessor >= 0) {
      port[QStringLiteral("backupProcessor")] = dp.backupProcessor;
      port[QStringLiteral("backupPort")] = dp.backupPort;
    }
    ports.append(port);
  }
  return QJsonObject{{QStringLiteral("modulePixels"), QJsonArray{plan.modulePixelsX, plan.modulePixelsY}},
                     {QStringLiteral("portList"), ports},
                     {QStringLiteral("processors"), plan.processors},
                     {QStringLiteral("midWallTurns"), plan.midWallTurns},
                     {QStringLiteral("modulesPerCard"), QJsonArray{plan.modulesPerCardX, plan.modulesPerCardY}},
                     {QStringLiteral("cardGrid"), QJsonArray{plan.cardCols, plan.cardRows}},
                     {QStringLiteral("cardCount"), int(plan.cards.size())},
                     {QStringLiteral("ports"), plan.ports},
                     {QStringLiteral("totalPixels"), QJsonArray{double(plan.totalPixelsX), double(plan.totalPixelsY)}},
                     {QStringLiteral("cards"), cards}};
}

QJsonArray bomJson(const Bom& bom) {
  QJsonArray rows;
  const QStringList header = bomHeader(bom);
  for (const BomRow& r : bom.rows) {
    const QStringList cells = bomCells(bom, r);
    QJsonObject row;
    // The keys are the bill's own column headings, matched by position. bomCells must therefore
    // follow the order of bomHeader and give no more cells than there are headings.
    for (int i = 0; i < cells.size(); ++i) row[header[i]] = cells[i];
    // The id is separate from the columns and appears just for the rows that have one.
    if (!r.id.isEmpty()) row[QStringLiteral("id")] = r.id;
    rows.append(row);
  }
  return rows;
}

// The PNG at the chosen long side, or empty with the reason in `why`.
QByteArray pngFile(const DrawDoc& doc, int longSide, QString& why) {
  // The size is worked out before any raster is allocated. A very long, thin drawing can shrink to
  // zero pixels on its short side.
  const QSize size = pngSize(doc, longSide);
  if (size.width() < 1 || size.height() < 1) {
    // Looks for the smallest long side that works, to name it in the message. For a request of 10
    // it tries 11, 12 and so on; ending at 16385, one past the limit, means that no permitted size
    // gives a picture.
    int least = longSide + 1;
    while (least <= kMaxLongSide && pngSize(doc, least).isEmpty()) ++least;
    why = QStringLiteral("长边 %1 像素时图片只有 %2 × %3 像素").arg(longSide).arg(size.width()).arg(size.height());
    why += least <= kMaxLongSide ? QStringLiteral("，这张图纸的长边至少要 %1 像素").arg(least)
                                 : QStringLiteral("，这张图纸太细长，无法生成 PNG");
    return {};
  }
  const QImage image = rasterize(doc, longSide);
  // QImage is null when its pixel buffer could not be allocated, hence the wording about memory.
  if (image.isNull()) {
    why = QStringLiteral("内存不足，无法生成 %1 × %2 像素的图片").arg(size.width()).arg(size.height());
    return {};
  }
  const QByteArray bytes = pngBytes(image);
  // An empty result is the failure signal on every path here, and `why` is filled in alongside it.
  if (bytes.isEmpty()) why = QStringLiteral("PNG 编码失败");
  return bytes;
}

}  // namespace

int drawCommand(const QStringList& args) {
  DrawOptions o;
  QStringList positional;
  // The temporary Command writes into `o` while it is parsed. A returned status ends the run: 0
  // after the help, 64 after a usage error.
  if (const auto status = parseCommand(drawCommandLine(o), args, positional)) return *status;

  // A target that can never be written is refused before any drawing is made.
  for (const QString& target : {o.svg, o.png, o.pdf, o.dxf, o.bomCsv, o.bomPdf, o.pixelMap}) {
    if (target.isEmpty()) continue;
    if (const QString refused = refuseNonRegularTarget(target); !refused.isEmpty()) {
      printError(QStringLiteral("无法写入文件：") + target + QStringLiteral("（") + refused + QStringLiteral("）"));
      return kFailed;
    }
  }

  DrawingInputs inputs = DrawingInputs::defaults();
  if (!o.params.isEmpty()) {
    const ParamsFile file = loadParamsFile(o.params);
    if (!file.ok()) {
      printError(QStringLiteral("参数文件 ") + o.params + QStringLiteral(" 无法使用：") + file.error);
      return kFailed;
    }
    // Unknown keys, notes and missing planning fields are reported on stderr but do not stop the
    // run. Only a file that fails to load does.
    if (!file.ignoredKeys.isEmpty())
      printError(QStringLiteral("参数文件中的未知项已忽略：") + file.ignoredKeys.join(QStringLiteral("、")));
    for (const QString& note : file.notes) printError(note);
    if (!file.missingPlanning.isEmpty())
      printError(QStringLiteral("参数文件未填写 ") + file.missingPlanning.join(QStringLiteral("、")) +
                 QStringLiteral("，数据连接与材料清单的像素项无法计算"));
    // Replaces the defaults as a whole, with no merging by field at this point.
    inputs = file.inputs;
  }
  // A view given on the command line wins over the file's.
  o.view = o.view.isEmpty() ? inputs.view : o.view;
  // The flag can add vertical mounting to the file's setting but not cancel it. This has to be
  // settled before the preset below, whose planning texts depend on the mounting.
  o.vertical = o.vertical || inputs.verticalMount;

  // The form's own behaviour: a preset writes its size into mw/mh; typing a size means custom.
  QMap<QString, QString> texts = inputs.texts;
  QString preset = inputs.preset;
  // Only a preset typed on the command line rewrites the sizes. One that comes from the file keeps
  // the mw and mh texts stored with it.
  if (!o.preset.isEmpty()) {
    preset = o.preset;
    // A key without a row leaves both sizes as they were, so custom continues from the file's or
    // the default size.
    if (const Preset* row = presetFor(preset)) {
      texts[QStringLiteral("mw")] = formDouble(row->moduleWidth);
      texts[QStringLiteral("mh")] = formDouble(row->moduleHeight);
      // A cabinet brings its own card and supply figures (as mounted).
      if (row->cabinet) texts.insert(presetPlanningTexts(*row, o.vertical));
    }
  }
  // Field settings come after the preset wherever they stand on the line. With "--set mw=300
  // --preset 3", mw ends as 300, mh comes from preset 3, and the preset becomes custom.
  for (const auto& [key, text] : o.sets) {
    texts[key] = text;
    if (key == QLatin1String("mw") || key == QLatin1String("mh")) preset = QString::fromLatin1(kCustomPreset);
  }
  const DrawParams params = paramsFromForm(texts, preset, o.vertical);

  std::shared_ptr<const DrawDoc> doc;
  DrawModel model;
  std::optional<PowerInfo> power;
  try {
    // Computed once and first: the renderers and the later sections all read this model.
    model = computeModel(params);
    if (o.view == QLatin1String("power")) {
      // Filled for this view alone, which is why the JSON has a "power" section only when the
      // power view is chosen.
      power = computePower(model);
      doc = renderPower(model);
    } else if (o.view == QLatin1String("data")) {
      doc = renderData(model);
    } else {
      doc = renderDrawing(model, o.view);
    }
  } catch (const FormatError& e) {
    printError(e.message());
    return kFailed;
  }

  // Just collects bytes. Every return before outputs.write() leaves the targets as they were, even
  // when some of the files are already complete in memory.
  Outputs outputs;
  if (!o.svg.isEmpty()) outputs.add(o.svg, toSvgUtf8(*doc));
  if (!o.png.isEmpty()) {
    QString why;
    // Rasterized only on request, at the long side asked for; the other formats ignore that
    // option.
    const QByteArray png = pngFile(*doc, o.longSide, why);
    if (png.isEmpty()) {
      printError(QStringLiteral("PNG 生成失败：") + why);
      return kFailed;
    }
    outputs.add(o.png, png);
  }
  if (!o.pdf.isEmpty()) {
    const QByteArray pdf = writePdf(*doc);
    if (pdf.isEmpty()) {
      printError(QStringLiteral("PDF 生成失败"));
      return kFailed;
    }
    outputs.add(o.pdf, pdf);
  }
  // Made from the model and not from the rendered page, so the chosen view does not affect it.
  if (!o.dxf.isEmpty()) outputs.add(o.dxf, writeDxf(model));
  // Each planning section on its own: a fault in one leaves the others (and the bill's other rows) standing.
  QMap<QString, QString> prices = inputs.unitPrices;
  for (const auto& [id, text] : o.prices) {
    // An empty text takes away a price that came from the parameters file: with module priced
    // there, "--price module=" leaves it unpriced. Options are applied in the order typed, so a
    // later one can set it again.
    if (text.trimmed().isEmpty()) prices.remove(id);
    else prices[id] = text;
  }
  // Computed on every run, even when no planning output was asked for, so that applyPrices can
  // report a problem with any price given.
  const PlanningParts parts = computePlanningParts(model);
  Bom bom = computeBom(model, parts);
  // Price problems are messages only; the run goes on and the exit status does not change.
  for (const QString& problem : applyPrices(bom, prices)) printError(problem);
  // The voltage warning is worth printing only when mains figures are among the results: in the
  // JSON, in either bill or in the power view.
  const bool planningShown = o.json || !o.bomCsv.isEmpty() || !o.bomPdf.isEmpty() || o.view == QLatin1String("power");
  if (planningShown && parts.mains)
    if (const QString warning = mainsVoltageWarning(model.params); !warning.isEmpty()) printError(QStringLiteral("提示：") + warning);
  if (!o.bomCsv.isEmpty() || !o.bomPdf.isEmpty()) {
    // Rows that could not be calculated are named on stderr and the bill is still produced. A bill
    // PDF that comes out empty, in contrast, fails the run.
    for (const QString& problem : bom.problems) printError(QStringLiteral("材料清单中未能计算：") + problem);
    if (!o.bomCsv.isEmpty()) outputs.add(o.bomCsv, bomCsv(bom));
    if (!o.bomPdf.isEmpty()) {
      const QByteArray pdf = writeBomPdf(bom);
      if (pdf.isEmpty()) {
        printError(QStringLiteral("材料清单 PDF 生成失败"));
        return kFailed;
      }
      outputs.add(o.bomPdf, pdf);
    }
  }
  if (!o.pixelMap.isEmpty()) {
    QByteArray png;
    // Has its own handler because the drawing has already succeeded by now; the message names the
    // pixel map as the part that failed. Unlike a fault in a planning section, this ends the run
    // with no file written.
    try {
      png = pixelMapPng(model);
    } catch (const FormatError& e) {
      printError(QStringLiteral("像素图无法生成：") + e.message());
      return kFailed;
    }
    if (png.isEmpty()) {
      printError(QStringLiteral("像素图生成失败：PNG 编码失败"));
      return kFailed;
    }
    outputs.add(o.pixelMap, png);
  }
  // Files come before the JSON, so a failed write leaves standard output empty. The reverse does
  // not hold: if printing the JSON fails, the files stay in place although the status is 2.
  if (!outputs.write()) return kFailed;

  if (o.json) {
    QJsonObject out = modelJson(model);
    if (power) out[QStringLiteral("power")] = powerJson(*power);
    // The planning figures whenever their fields allow them, and the reason for each that is missing:
    // in `errors` by section, and the data section also says it where its figures would be.
    if (parts.mains) out[QStringLiteral("mains")] = mainsJson(model.params, *parts.mains);
    // This key is present in every result, holding either the figures or an object with just
    // "error". Mains and rigging are left out when they could not be calculated.
    out[QStringLiteral("data")] =
        parts.data ? dataJson(*parts.data) : QJsonObject{{QStringLiteral("error"), parts.dataError}};
    if (parts.rigging) {
      const Rigging& rig = *parts.rigging;
      out[QStringLiteral("rigging")] = QJsonObject{{QStringLiteral("steel"), rig.steel},
                                                   {QStringLiteral("modules"), rig.modules},
                                                   {QStringLiteral("supplies"), rig.supplies},
                                                   {QStringLiteral("cards"), rig.cards},
                                                   {QStringLiteral("cardsCounted"), rig.cardsCounted},
                                                   {QStringLiteral("total"), rig.total},
                                                   {QStringLiteral("topTubeMetres"), rig.topTubeMetres},
                                                   {QStringLiteral("perMetre"), rig.perMetre},
                                                   {QStringLiteral("points"), rig.points},
                                                   {QStringLiteral("perPoint"), rig.perPoint}};
    }
    out[QStringLiteral("bom")] = bomJson(bom);
    QJsonObject errors;
    // Collects one message per failed section under that section's key. The object is added only
    // if something failed, so its absence means that every section was calculated.
    for (const PlanningParts::Failure& f : parts.failures()) errors[f.key] = f.message;
    if (!errors.isEmpty()) out[QStringLiteral("errors")] = errors;
    // The same text may already have gone to stderr; it is repeated here for programs that read
    // only the JSON. Without a mains plan there is no warning.
    if (const QString warning = parts.mains ? mainsVoltageWarning(model.params) : QString(); !warning.isEmpty())
      out[QStringLiteral("warnings")] = QJsonArray{warning};
    // Left out when no weight was given, so a reader can tell an unknown weight from a number.
    if (model.params.moduleWeight) out[QStringLiteral("moduleWeight")] = *model.params.moduleWeight;
    // Compact output on a single line, closed by a newline.
    const QByteArray text = QJsonDocument(out).toJson(QJsonDocument::Compact) + '\n';
    // Standard output may be a file on a full disk: a cut model must not look complete.
    errno = 0;
    // fwrite may only fill the stream's buffer; the flush brings a write error to light while the
    // exit status can still report it.
    if (std::fwrite(text.constData(), 1, size_t(text.size()), stdout) != size_t(text.size()) ||
        std::fflush(stdout) != 0) {
      // Saved at once, since later calls may change errno. It was cleared before the write, so 0
      // here means that no system reason was given and the general wording is used.
      const int code = errno;
      printError(QStringLiteral("无法写出 JSON 到标准输出（") +
                 (code ? systemErrorReason(code) : QStringLiteral("写入失败")) + QStringLiteral("）"));
      return kFailed;
    }
  }
  return kOk;
}

}  // namespace korvane::cli
