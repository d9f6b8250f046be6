/*
 * Turns a drawing model into a bill of materials and writes the bill as CSV or PDF.
 * computePlanningParts runs the power, mains, data and rigging calculations and keeps each failure
 * as text, so computeBom can fill the rows it has figures for and mark the others. Rows that can
 * be priced carry an id, which applyPrices looks up before it adds a total and sets bom.priced.
 * bomHeader and bomCells follow that flag and both writers use them, so prices have to be applied
 * before writing.
 */
#include "core/drawing/bom.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>
#include <optional>

#include "core/assets.h"
#include "core/drawing/form.h"

namespace korvane {

// Returns an empty string when the weight is acceptable. An absent weight is valid and means that
// modules are not weighed; zero is rejected, because leaving the field empty already says that.
QString validateModuleWeight(const DrawParams& p) {
  if (p.moduleWeight && !(std::isfinite(*p.moduleWeight) && *p.moduleWeight > 0 && *p.moduleWeight <= 1000))
    return QStringLiteral("模组重量应大于 0 且不超过 1000kg，或留空不计。");
  return {};
}

// The order is a contract with bomCells, which lists the row's fields in the same sequence, and
// with the column widths in writeBomPdf.
const QStringList& bomColumns() {
  static const QStringList columns = {QStringLiteral("类别"),     QStringLiteral("名称"),     QStringLiteral("规格"),
                                      QStringLiteral("数量"),     QStringLiteral("单位"),     QStringLiteral("单长 / m"),
                                      QStringLiteral("总长 / m"), QStringLiteral("重量 / kg")};
  return columns;
}

// Appended after the eight base columns when the bill is priced.
const QStringList& bomPriceColumns() {
  static const QStringList columns = {QStringLiteral("单价 / 元"), QStringLiteral("金额 / 元")};
  return columns;
}

QStringList bomHeader(const Bom& bom) { return bom.priced ? bomColumns() + bomPriceColumns() : bomColumns(); }

// Returns eight cells, or ten for a priced bill, the same count as bomHeader. writeBomPdf indexes
// the result by column, so a column added here needs a title and a width as well.
QStringList bomCells(const Bom& bom, const BomRow& r) {
  QStringList cells = {r.category, r.name, r.size, r.quantity, r.unit, r.unitLength, r.totalLength, r.weight};
  if (bom.priced) cells << r.unitPrice << r.amount;
  return cells;
}

namespace {
QString section(double w, double h, double wall) { return fmt(w) + QStringLiteral("×") + fmt(h) + QStringLiteral("×") + fmt(wall); }
// Kilograms per metre of rectangular tube: the area of the wall in mm² times 0.00785, steel at
// 7850 kg/m³. A 40×40×2 tube has 4 × (80 − 4) = 304 mm², about 2.39 kg/m. Subtracting twice the
// wall keeps the corners from being counted twice.
double metreWeight(double w, double h, double wall) { return (wall * 2) * (w + h - wall * 2) * 0.00785; }
QString n(long long v) { return QString::number(v); }
}  // namespace

// Cutting lengths in mm, the total in metres. The top and bottom tubes run the full outer width
// and the sides fit between them: for 2000 × 1000 mm outside with 50 mm tubes the sides are 900 mm
// and the total is 5.8 m. An embedded screen has no frame and gets the default value.
FrameCut frameCut(const DrawModel& m) {
  const DrawParams& p = m.params;
  FrameCut cut;
  if (m.embedded) return cut;
  cut.kgPerMetre = metreWeight(p.frameW, p.frameH, p.wtFrame);
  cut.topLength = m.outerWidth;
  // Clamped at zero for a frame so low that the top and bottom tubes already fill its height; only
  // two pieces are then counted.
  cut.sideLength = std::max(0.0, m.outerHeight - 2 * p.frameW);
  cut.pieces = cut.sideLength > 0 ? 4 : 2;
  cut.totalLength = (2 * cut.topLength + 2 * cut.sideLength) / 1000;
  cut.weight = cut.kgPerMetre * cut.totalLength;
  return cut;
}

namespace {
QString amps(double a) { return ampsText(a); }
QString kilo(double v) { return fixed(v / 1000, 2); }
QString unavailable(const QString& message) { return QStringLiteral("无法计算：") + message; }
}  // namespace

// Currents are computed figures of their own, not figures of the model: the plain formatter is enough.
QString ampsText(double a) { return QString::number(a, 'f', 2); }

// Lists the sections that failed, in a fixed order, each with a key, a title and the message.
// computeBom turns them into the problems of the bill.
std::vector<PlanningParts::Failure> PlanningParts::failures() const {
  std::vector<Failure> out;
  if (!powerError.isEmpty()) out.push_back({QStringLiteral("power"), QStringLiteral("电源配置"), powerError});
  if (!mainsError.isEmpty()) out.push_back({QStringLiteral("mains"), QStringLiteral("配电"), mainsError});
  if (!dataError.isEmpty()) out.push_back({QStringLiteral("data"), QStringLiteral("数据连接"), dataError});
  if (!weightError.isEmpty()) out.push_back({QStringLiteral("moduleWeight"), QStringLiteral("模组重量"), weightError});
  if (!riggingError.isEmpty()) out.push_back({QStringLiteral("rigging"), QStringLiteral("吊装"), riggingError});
  return out;
}

// Zero is allowed here, unlike for the module weight, since these weights are plain numbers that
// cannot be left empty. The lower limit of one hanging point keeps computeRigging from dividing by
// zero.
QString validateRigging(const DrawParams& p) {
  auto weight = [](double v) { return std::isfinite(v) && v >= 0 && v <= 100; };
  if (!weight(p.supplyWeight) || !weight(p.cardWeight)) return QStringLiteral("电源重量与接收卡重量应为 0–100kg。");
  if (p.hangingPoints < 1 || p.hangingPoints > 200) return QStringLiteral("吊点数应为 1–200 的整数。");
  return {};
}

// Throws FormatError when a weight or the number of points is out of range. A null data plan is
// accepted: the cards then weigh nothing and cardsCounted tells the reader that they were left
// out.
Rigging computeRigging(const DrawModel& m, int supplies, const DataPlan* data) {
  const DrawParams& p = m.params;
  for (const QString& message : {validateModuleWeight(p), validateRigging(p)})
    if (!message.isEmpty()) throw FormatError(message);
  Rigging r;
  r.steel = m.tubeWeight + frameCut(m).weight;
  // Widened before multiplying, so the module count is not limited by the range of int.
  r.modules = p.moduleWeight ? double((long long)p.cols * p.rows) * *p.moduleWeight : 0;
  r.supplies = supplies * p.supplyWeight;
  r.cardsCounted = data != nullptr;
  r.cards = data ? double(data->cards.size()) * p.cardWeight : 0;
  r.total = r.steel + r.modules + r.supplies + r.cards;
  // An embedded screen has no outer frame, so its load is spread over the display width instead.
  r.topTubeMetres = (m.embedded ? m.width : m.outerWidth) / 1000;
  // With 600 kg on a 3000 mm top tube this is 200 kg/m, and four points carry 150 kg each. Both
  // figures assume an even spread.
  r.perMetre = r.total / r.topTubeMetres;
  r.points = p.hangingPoints;
  r.perPoint = r.total / r.points;
  return r;
}

// Each calculation has its own try block, so one bad input spoils only the sections that depend on
// it. Mains and rigging need the power result; the data plan stands alone.
PlanningParts computePlanningParts(const DrawModel& m) {
  PlanningParts parts;
  try {
    parts.power = computePower(m);
  } catch (const FormatError& e) {
    parts.powerError = e.message();
  }
  if (parts.power) {
    try {
      parts.mains = computeMains(m, *parts.power);
    } catch (const FormatError& e) {
      parts.mainsError = e.message();
    }
  } else if (const QString message = validateMains(m.params); !message.isEmpty()) {
    // Without a power result the mains cannot be computed, but a mistake in the mains inputs
    // themselves is still shown rather than hidden behind the request to correct the power first.
    parts.mainsError = message;
  } else {
    parts.mainsError = QStringLiteral("需先修正电源配置。");
  }
  try {
    parts.data = computeDataPlan(m);
  } catch (const FormatError& e) {
    parts.dataError = e.message();
  }
  // Kept apart from the rigging error, because the bill can still list modules, without their
  // weight, when this figure is wrong.
  parts.weightError = validateModuleWeight(m.params);
  // The hanging load needs every weight and the supply count; a missing data plan only leaves the cards out.
  if (const QString message = validateRigging(m.params); !message.isEmpty())
    parts.riggingError = message;
  else if (!parts.weightError.isEmpty())
    parts.riggingError = QStringLiteral("需先修正模组重量。");
  else if (!parts.power)
    parts.riggingError = QStringLiteral("需先修正电源配置。");
  else
    parts.rigging = computeRigging(m, int(parts.power->groups.size()), parts.data ? &*parts.data : nullptr);
  return parts;
}

Bom computeBom(const DrawModel& m) { return computeBom(m, computePlanningParts(m)); }

// The parts must have been computed from the same model, since rows mix figures from both. A
// section that failed still gets its main rows, with the reason in the specification column, so
// the bill keeps its shape.
Bom computeBom(const DrawModel& m, const PlanningParts& parts) {
  const DrawParams& p = m.params;
  // From here on a null pointer means that the section could not be computed.
  const PowerInfo* power = parts.power ? &*parts.power : nullptr;
  const MainsPlan* mains = parts.mains ? &*parts.mains : nullptr;
  const DataPlan* data = parts.data ? &*parts.data : nullptr;
  const Rigging* rig = parts.rigging ? &*parts.rigging : nullptr;
  // The weight has to be both given and valid before it may be dereferenced for a row.
  const bool weighed = p.moduleWeight && parts.weightError.isEmpty();

  Bom bom;
  bom.title = QStringLiteral("LED 显示屏材料清单");
  bom.subtitle = n(p.cols) + QStringLiteral(" 列 × ") + n(p.rows) + QStringLiteral(" 行　") +
                 (p.verticalMount ? QStringLiteral("竖装") : QStringLiteral("横装")) + QStringLiteral("　显示区域 ") +
                 fmt(m.width) + QStringLiteral("×") + fmt(m.height) + QStringLiteral("mm　包框外尺寸 ") +
                 fmt(m.outerWidth) + QStringLiteral("×") + fmt(m.outerHeight) + QStringLiteral("mm　") +
                 (m.embedded ? QStringLiteral("内嵌式") : QStringLiteral("外框式"));
  for (const PlanningParts::Failure& f : parts.failures()) bom.problems << f.section + QStringLiteral("：") + f.message;
  // Two ways to append a row: add leaves the id empty, so the row is never priced, while item sets
  // one. The ids are the keys that applyPrices looks up in the caller's map, so renaming one
  // detaches the prices stored under it.
  auto add = [&](BomRow row) { bom.rows.push_back(std::move(row)); };
  auto item = [&](const char* id, BomRow row) {
    row.id = QString::fromLatin1(id);
    bom.rows.push_back(std::move(row));
  };

  // Widened before multiplying, as in computeRigging.
  const long long modules = (long long)p.cols * p.rows;
  const Preset* preset = presetFor(p.preset);
  QString moduleSpec = preset ? QString::fromUtf8(preset->label)
                              : QStringLiteral("自定义 ") + fmt(p.mw) + QStringLiteral("×") + fmt(p.mh) + QStringLiteral("mm");
  // The pixel counts come from the data plan. If it failed because they were never entered, the
  // specification says so; for other failures the reason stands in the control rows.
  if (data)
    moduleSpec += QStringLiteral("，") + n(data->modulePixelsX) + QStringLiteral("×") + n(data->modulePixelsY) + QStringLiteral("px");
  else if (modulePixelsMissing(p))
    moduleSpec += QStringLiteral("，模组像素未填写");
  // Zero when modules are not weighed, so the fallback total further down can add it without a
  // test.
  const double moduleWeight = weighed ? double(modules) * *p.moduleWeight : 0;
  item("module", {QStringLiteral("模组"), QStringLiteral("LED 模组"), moduleSpec, n(modules), QStringLiteral("块"), {}, {},
                  weighed ? fixed(moduleWeight, 1) : QString()});
  if (power)
    item("supply", {QStringLiteral("电源"), QStringLiteral("开关电源"),
                    fmt(p.supplyWatts) + QStringLiteral("W / DC ") + fmt(p.voltage) + QStringLiteral("V，每台最多 ") +
                        n(power->perSupply) + QStringLiteral(" 块，") + fmt(p.supplyWeight) + QStringLiteral("kg / 台"),
                    n(qsizetype(power->groups.size())), QStringLiteral("台"), {}, {}, {}});
  else
    item("supply", {QStringLiteral("电源"), QStringLiteral("开关电源"), unavailable(parts.powerError), {}, QStringLiteral("台"), {}, {}, {}});
  if (data) {
    item("card", {QStringLiteral("控制"), QStringLiteral("接收卡"),
                  QStringLiteral("带载 ") + n(p.cardPixelsX) + QStringLiteral("×") + n(p.cardPixelsY) +
                      (p.cardPixelsTotal ? QStringLiteral("，共 ") + n(*p.cardPixelsTotal) : QString()) + QStringLiteral("px，每卡 ") +
                      n(data->modulesPerCardX) + QStringLiteral("×") + n(data->modulesPerCardY) + QStringLiteral(" 块，") +
                      fmt(p.cardWeight) + QStringLiteral("kg / 张"),
                  n(qsizetype(data->cards.size())), QStringLiteral("张"), {}, {}, {}});
    // Ports and backup ports are counted for the processors; the processor is what is bought.
    add({QStringLiteral("控制"), QStringLiteral("发送卡网口"),
         QStringLiteral("带载 ") + n(p.portPixels) + QStringLiteral("px / 口，") + dataRoutingText(p), n(data->ports),
         QStringLiteral("个"), {}, {}, {}});
    // Every port has one return line from its last card, hence the same quantity as the port row.
    if (p.dataBackup)
      add({QStringLiteral("控制"), QStringLiteral("备份网口"), QStringLiteral("末张接收卡回接"), n(data->ports),
           QStringLiteral("个"), {}, {}, {}});
    item("processor", {QStringLiteral("控制"), QStringLiteral("处理器"), QStringLiteral("每台 ") + n(p.portsPerProcessor) + QStringLiteral(" 个网口"),
                       n(data->processors), QStringLiteral("台"), {}, {}, {}});
  } else {
    item("card", {QStringLiteral("控制"), QStringLiteral("接收卡"), unavailable(parts.dataError), {}, QStringLiteral("张"), {}, {}, {}});
    add({QStringLiteral("控制"), QStringLiteral("发送卡网口"), unavailable(parts.dataError), {}, QStringLiteral("个"), {}, {}, {}});
    item("processor", {QStringLiteral("控制"), QStringLiteral("处理器"), unavailable(parts.dataError), {}, QStringLiteral("台"), {}, {}, {}});
  }
  if (mains)
    item("breaker", {QStringLiteral("配电"), QStringLiteral("断路器"),
                     fmt(p.breakerAmps) + QStringLiteral("A，按 80% 带载 ") + fmt(mains->circuitLimit) + QStringLiteral("A，每路最多 ") +
                         n(p.suppliesPerCircuit) + QStringLiteral(" 台电源"),
                     n(qsizetype(mains->circuits.size())), QStringLiteral("个"), {}, {}, {}});
  else
    item("breaker", {QStringLiteral("配电"), QStringLiteral("断路器"), unavailable(parts.mainsError), {}, QStringLiteral("个"), {}, {}, {}});

  // Steel: every tube kind, then the totals exactly as the statistics show them.
  const double innerKgPerM = metreWeight(p.tubeW, p.tubeH, p.wt);
  const QString inner = section(p.tubeW, p.tubeH, p.wt);
  // Lengths in the model are in mm: five tubes of 2500 mm make 12.5 m.
  const double verticalLength = m.verticalTubes * m.height / 1000;
  const double horizontalLength = p.htubes * m.width / 1000;
  item("steel.vertical", {QStringLiteral("钢材"), QStringLiteral("竖管"), inner, n(m.verticalTubes), QStringLiteral("根"),
                          fixed(m.height / 1000, 3), fixed(verticalLength, 2), fixed(innerKgPerM * verticalLength, 1)});
  item("steel.horizontal", {QStringLiteral("钢材"), QStringLiteral("横管"), inner, n(p.htubes), QStringLiteral("根"),
                            fixed(m.width / 1000, 3), fixed(horizontalLength, 2), fixed(innerKgPerM * horizontalLength, 1)});
  // The sum carries no id; with one, the steel priced in the two rows above would be charged
  // again.
  add({QStringLiteral("钢材"), QStringLiteral("结构管合计"), inner, n(m.verticalTubes + p.htubes), QStringLiteral("根"), {},
       fixed(m.tubeLength, 2), fixed(m.tubeWeight, 1)});
  // The frame as the steel shop cuts it: the side tubes butt against the top and bottom
  // tubes, so every corner is counted once (the statistics keep the outline length).
  const FrameCut cut = frameCut(m);
  const QString frame = section(p.frameW, p.frameH, p.wtFrame);
  if (!m.embedded) {
    item("frame.topBottom", {QStringLiteral("包边框"), QStringLiteral("上下框管"), frame, QStringLiteral("2"), QStringLiteral("根"),
                             fixed(cut.topLength / 1000, 3), fixed(2 * cut.topLength / 1000, 2),
                             fixed(cut.kgPerMetre * 2 * cut.topLength / 1000, 1)});
    // Left out when the top and bottom tubes leave no room for sides, which matches the piece
    // count in frameCut.
    if (cut.sideLength > 0)
      item("frame.sides", {QStringLiteral("包边框"), QStringLiteral("左右框管"), frame, QStringLiteral("2"), QStringLiteral("根"),
                           fixed(cut.sideLength / 1000, 3), fixed(2 * cut.sideLength / 1000, 2),
                           fixed(cut.kgPerMetre * 2 * cut.sideLength / 1000, 1)});
  }
  add({QStringLiteral("包边框"), QStringLiteral("包边框合计"), m.embedded ? QStringLiteral("内嵌式，无外框") : frame,
       n(cut.pieces), QStringLiteral("根"), {}, fixed(cut.totalLength, 2), fixed(cut.weight, 1)});

  // The same sum that computeRigging uses for its steel share, so this row agrees with the total
  // weight below.
  const double steel = m.tubeWeight + cut.weight;
  add({QStringLiteral("合计"), QStringLiteral("理论总用钢量"), fixed(steel / 1000, 3) + QStringLiteral(" t"), {}, {}, {}, {},
       fixed(steel, 1)});
  // Three cases: an invalid weight shows its error, a valid one the weight per module, and an
  // absent one the remark that it is not counted.
  const QString weightSpec = !parts.weightError.isEmpty() ? unavailable(parts.weightError)
                             : p.moduleWeight            ? fmt(*p.moduleWeight) + QStringLiteral("kg / 块")
                                                         : QStringLiteral("未填写，不计");
  add({QStringLiteral("合计"), QStringLiteral("模组重量"), weightSpec, {}, {}, {}, {}, weighed ? fixed(moduleWeight, 1) : QString()});
  // A rigging result exists only if the power calculation succeeded, so power can be dereferenced
  // here without a test of its own. The data plan may still be missing.
  if (rig) {
    add({QStringLiteral("合计"), QStringLiteral("电源与接收卡重量"),
         n(qsizetype(power->groups.size())) + QStringLiteral(" 台 × ") + fmt(p.supplyWeight) + QStringLiteral("kg + ") +
             (data ? n(qsizetype(data->cards.size())) + QStringLiteral(" 张 × ") + fmt(p.cardWeight) + QStringLiteral("kg")
                   : QStringLiteral("接收卡无法计算")),
         {}, {}, {}, {}, fixed(rig->supplies + rig->cards, 1)});
    // Names exactly the parts contained in the total, so a sum without modules or cards cannot be
    // mistaken for a full one.
    QString hung = QStringLiteral("钢材");
    if (p.moduleWeight) hung += QStringLiteral(" + 模组");
    hung += QStringLiteral(" + 电源");
    hung += data ? QStringLiteral(" + 接收卡") : QStringLiteral("（未含接收卡）");
    add({QStringLiteral("合计"), QStringLiteral("总重量"), hung, {}, {}, {}, {}, fixed(rig->total, 1)});
    add({QStringLiteral("吊装"), QStringLiteral("顶管线荷载"),
         QStringLiteral("总重量 ÷ 顶管 ") + fixed(rig->topTubeMetres, 3) + QStringLiteral("m"), fixed(rig->perMetre, 1),
         QStringLiteral("kg/m"), {}, {}, {}});
    add({QStringLiteral("吊装"), QStringLiteral("每吊点荷载"),
         n(rig->points) + QStringLiteral(" 个吊点沿顶管均布，按均分估算"), fixed(rig->perPoint, 1), QStringLiteral("kg"), {}, {}, {}});
  } else {
    // Without the hanging load the steel (and the modules, when weighed) still stand.
    add({QStringLiteral("合计"), QStringLiteral("电源与接收卡重量"), unavailable(parts.riggingError), {}, {}, {}, {}, {}});
    add({QStringLiteral("合计"), QStringLiteral("总重量"),
         (weighed ? QStringLiteral("钢材 + 模组") : QStringLiteral("仅钢材")) + QStringLiteral("（未含电源与接收卡）"), {}, {}, {}, {},
         fixed(steel + moduleWeight, 1)});
    add({QStringLiteral("吊装"), QStringLiteral("顶管线荷载"), unavailable(parts.riggingError), {}, QStringLiteral("kg/m"), {}, {}, {}});
    add({QStringLiteral("吊装"), QStringLiteral("每吊点荷载"), unavailable(parts.riggingError), {}, QStringLiteral("kg"), {}, {}, {}});
  }
  // Powers in kW throughout, the apparent power in kVA.
  if (power) {
    add({QStringLiteral("功率"), QStringLiteral("模组标称总功耗"), n(modules) + QStringLiteral(" 块 × ") + fmt(p.moduleWatts) + QStringLiteral("W"),
         kilo(power->moduleTotalWatts), QStringLiteral("kW"), {}, {}, {}});
    add({QStringLiteral("功率"), QStringLiteral("电源额定总功率"), n(qsizetype(power->groups.size())) + QStringLiteral(" 台 × ") + fmt(p.supplyWatts) + QStringLiteral("W"),
         kilo(power->ratedTotalWatts), QStringLiteral("kW"), {}, {}, {}});
  }

  // Mains: the load, each phase and each circuit with its supplies.
  if (mains) {
    // With three phases the entered voltage is the line voltage, so the derived phase voltage is
    // printed next to it.
    const QString system = p.phases == 3 ? QStringLiteral("AC ") + fmt(p.mainsVoltage) + QStringLiteral("V 三相（相电压 ") +
                                               fixed(mains->phaseVoltage, 1) + QStringLiteral("V）")
                                         : QStringLiteral("AC ") + fmt(p.mainsVoltage) + QStringLiteral("V 单相");
    add({QStringLiteral("配电"), QStringLiteral("满载交流功率"),
         system + QStringLiteral("，效率 ") + fmt(p.supplyEfficiency), kilo(mains->acWatts), QStringLiteral("kW"), {}, {}, {}});
    add({QStringLiteral("配电"), QStringLiteral("视在功率"),
         QStringLiteral("功率因数 ") + fmt(p.powerFactor) + QStringLiteral("，发电机与进线按此选型"), kilo(mains->apparentPower),
         QStringLiteral("kVA"), {}, {}, {}});
    // Walks the supplies once and relies on those of one phase standing next to each other, in
    // ascending phase order. For the phases 1, 1, 2, 3 the ranges are 0–1, 2–2 and 3–3. A phase
    // without supplies leaves last at first - 1, prints no range and does not move the start for
    // the next one.
    int first = 0;
    for (int phase = 1; phase <= p.phases; ++phase) {
      int last = first - 1;
      while (last + 1 < int(mains->supplies.size()) && mains->supplies[size_t(last + 1)].phase == phase) ++last;
      add({QStringLiteral("配电"), phaseName(phase) + QStringLiteral(" 相电流"),
           last >= first ? supplyRange(first, last) : QStringLiteral("无电源"), amps(mains->phaseAmps[size_t(phase - 1)]),
           QStringLiteral("A"), {}, {}, {}});
      first = last + 1;
    }
    // With a single phase there is nothing to compare.
    if (p.phases > 1)
      add({QStringLiteral("配电"), QStringLiteral("最大相差"), {}, amps(mains->phaseDifference), QStringLiteral("A"), {}, {}, {}});
    for (size_t i = 0; i < mains->circuits.size(); ++i) {
      const MainsCircuit& c = mains->circuits[i];
      add({QStringLiteral("配电"), QStringLiteral("回路 ") + n(qsizetype(i + 1)) + QStringLiteral(" · ") + phaseName(c.phase),
           supplyRange(c.firstSupply, c.lastSupply), amps(c.amps), QStringLiteral("A"), {}, {}, {}});
    }
  }

  // Failures are repeated as notes because the notes, unlike the problems list, are printed by
  // both writers.
  for (const QString& problem : bom.problems) bom.notes << QStringLiteral("未能计算 · ") + problem;
  if (const QString warning = mains ? mainsVoltageWarning(p) : QString(); !warning.isEmpty()) bom.notes << warning;
  // Short enough that the default bill keeps to one page.
  bom.notes << QStringLiteral("钢材按密度 7850kg/m³ 估算，不含焊缝、连接件与损耗；包边框按对接下料，结构数据的包边框总长按外框周长计。")
            << QStringLiteral("三相相电压 = 线电压 ÷ √3；各相为连续编号段，使最大相电流最小；回路按断路器 80% 带载，限电源数防开机冲击。")
            << QStringLiteral("供电分区图标注“电源编号 · 相别-回路”，数据连接图给出网口区域与级联；吊点荷载按均分估算，不含动载与安全系数。");
  // Added only when cascades had to turn inside the wall, to explain a layout that would otherwise
  // look odd.
  if (data && data->midWallTurns > 0)
    bom.notes << QStringLiteral("网口带载所限：") + n(data->midWallTurns) +
                     QStringLiteral(" 处级联在屏体中间折返（按整行或整列分配需要更多网口）。");
  return bom;
}

// Empty for a usable price and for blank text, which means not priced. NaN and infinity are
// refused along with negative and oversized values.
QString priceProblem(const QString& text) {
  if (text.trimmed().isEmpty()) return {};
  const std::optional<double> v = parseFormNumber(text);
  if (!v || !std::isfinite(*v) || *v < 0 || *v > 1e9) return QStringLiteral("单价应为 0–1000000000 的数字（元）。");
  return {};
}

// Fills the price columns in place and returns a message for each unusable price. Blank prices are
// merely counted as open. Expects a freshly computed bill, since each call that prices something
// appends a total row.
QStringList applyPrices(Bom& bom, const QMap<QString, QString>& prices) {
  QStringList problems;
  double total = 0;
  int priced = 0, unpriced = 0;
  for (BomRow& r : bom.rows) {
    // Sums, loads and currents have no id and are not for sale, so they do not count as unpriced
    // either.
    if (r.id.isEmpty()) continue;
    const QString text = prices.value(r.id).trimmed();
    // The text is stored as typed first, so a rejected price stays visible in its row next to an
    // empty amount.
    r.unitPrice = text;
    r.amount.clear();
    if (text.isEmpty()) {
      ++unpriced;
      continue;
    }
    if (const QString problem = priceProblem(text); !problem.isEmpty()) {
      problems << r.name + QStringLiteral("：") + problem;
      ++unpriced;
      continue;
    }
    bool ok = false;
    const double quantity = r.quantity.toDouble(&ok);
    if (!ok) {  // a section that could not be computed has no quantity to price
      ++unpriced;
      continue;
    }
    // Twelve pieces at 85.5 give 1026.00. Only the printed strings are rounded; the total adds the
    // unrounded amounts.
    const double amount = quantity * *parseFormNumber(text);
    r.unitPrice = fixed(*parseFormNumber(text), 2);
    r.amount = fixed(amount, 2);
    total += amount;
    ++priced;
  }
  // If no row got an amount, the bill keeps its plain title and its eight columns.
  bom.priced = priced > 0;
  if (bom.priced) {
    bom.title = QStringLiteral("LED 显示屏材料清单与报价");
    // The total states how many items are still open, so a partial sum is not read as the full
    // price. The row has no id and fills only the amount column.
    bom.rows.push_back({QStringLiteral("合计"), QStringLiteral("总金额"),
                        unpriced > 0 ? QStringLiteral("另有 ") + n(unpriced) + QStringLiteral(" 项未计价") : QStringLiteral("全部项目已计价"),
                        {}, QStringLiteral("元"), {}, {}, {}, {}, {}, fixed(total, 2)});
  }
  return problems;
}

// Writes title and subtitle, the header, the rows and then the notes, one per line with CRLF
// endings. Lines differ in their number of cells, because the title and note lines are not padded.
QByteArray bomCsv(const Bom& bom) {
  auto cell = [](const QString& text) {
    QString t = text;
    // Quotes only where the text needs it: a field holding a comma, a quote or a line break is
    // wrapped, with inner quotes doubled, so 5",x becomes "5"",x".
    if (t.contains(QLatin1Char('"')) || t.contains(QLatin1Char(',')) || t.contains(QLatin1Char('\n')) ||
        t.contains(QLatin1Char('\r'))) {
      t.replace(QLatin1Char('"'), QStringLiteral("\"\""));
      t = QLatin1Char('"') + t + QLatin1Char('"');
    }
    return t;
  };
  auto line = [&](const QStringList& cells) {
    QStringList out;
    for (const QString& c : cells) out << cell(c);
    return out.join(QLatin1Char(',')) + QStringLiteral("\r\n");
  };
  QString text = line({bom.title, bom.subtitle});
  text += line(bomHeader(bom));
  for (const BomRow& r : bom.rows) text += line(bomCells(bom, r));
  for (const QString& note : bom.notes) text += line({note});
  // The leading bytes are the UTF-8 byte order mark, by which spreadsheet programs recognise the
  // encoding; without it the Chinese text may be read in a local code page.
  return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

// Lays the bill out on A4 portrait pages and returns the PDF bytes, or an empty array when
// painting cannot start. All drawing works with a running y in points, measured from the top of
// the area inside the margins.
QByteArray writeBomPdf(const Bom& bom) {
  // The bundled family must be registered before a QFont asks for it by name; otherwise Qt
  // substitutes another font.
  ensureAppFont();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QPdfWriter writer(&buffer);
  writer.setResolution(72);  // one device unit per point
  writer.setPageSize(QPageSize(QPageSize::A4));
  writer.setPageOrientation(QPageLayout::Portrait);
  writer.setPageMargins(QMarginsF(36, 36, 36, 36), QPageLayout::Point);
  writer.setTitle(bom.title);
  writer.setCreator(QStringLiteral("Korvane"));

  QPainter painter;
  if (!painter.begin(&writer)) return {};
  const QRectF page = writer.pageLayout().paintRectPoints();
  const double width = page.width();
  // Hinting is switched off so that glyph widths are not fitted to a pixel grid, which at 72 units
  // per inch would be coarse.
  auto font = [](double size, bool bold = false) {
    QFont f;
    f.setFamilies({QString::fromLatin1(kAppFontFamily)});
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setPointSizeF(size);
    f.setBold(bold);
    return f;
  };
  // Column widths as shares of the page width; a priced bill gives room to its two price columns.
  static const std::vector<double> plain = {0.08, 0.15, 0.33, 0.09, 0.06, 0.095, 0.095, 0.10};
  // Each list adds up to 1 and has as many entries as bomHeader has titles, eight or ten. A width
  // changed here has to be taken from another column.
  static const std::vector<double> priced = {0.07, 0.13, 0.25, 0.07, 0.05, 0.08, 0.08, 0.08, 0.09, 0.10};
  const std::vector<double>& shares = bom.priced ? priced : plain;
  const int columns = int(shares.size());
  const QStringList titles = bomHeader(bom);
  // Holds one more entry than there are columns: the left edges, and the right edge of the last
  // column.
  std::vector<double> x(size_t(columns) + 1, 0.0);
  for (int i = 0; i < columns; ++i) x[size_t(i + 1)] = x[size_t(i)] + shares[size_t(i)] * width;
  const QFont body = font(8.5);
  // Measured against the writer and not the screen, so wrapped heights are in the units used for
  // drawing.
  const QFontMetricsF metrics(body, &writer);
  const QColor ink(0x26, 0x38, 0x4d), rule(0xbb, 0xbb, 0xbb);

  double y = 0;
  int pageNumber = 1;
  // Draws at the current y and moves it below the band. It also changes the font and pen, so the
  // row loop sets its own again for every row.
  auto header = [&] {
    painter.setFont(font(9, true));
    painter.setPen(ink);
    painter.fillRect(QRectF(0, y, width, 20), QColor(0xe8, 0xee, 0xf5));
    for (int i = 0; i < columns; ++i)
      painter.drawText(QRectF(x[size_t(i)] + 3, y, x[size_t(i + 1)] - x[size_t(i)] - 6, 20), Qt::AlignVCenter | Qt::AlignLeft,
                       titles[i]);
    y += 20;
  };
  // Stands at a fixed place and leaves y alone. It has to be drawn before newPage(), since a
  // finished page cannot be painted again.
  auto footer = [&] {
    painter.setFont(font(8));
    painter.setPen(QColor(0x77, 0x77, 0x77));
    painter.drawText(QRectF(0, page.height() - 14, width, 14), Qt::AlignRight | Qt::AlignVCenter,
                     QStringLiteral("第 ") + QString::number(pageNumber) + QStringLiteral(" 页"));
  };

  painter.setPen(ink);
  painter.setFont(font(16, true));
  painter.drawText(QRectF(0, y, width, 26), Qt::AlignLeft | Qt::AlignVCenter, bom.title);
  y += 28;
  painter.setFont(font(9.5));
  // The subtitle takes the lines it needs: a long screen line may wrap, a short one leaves room for rows.
  const double subtitleHeight =
      QFontMetricsF(font(9.5), &writer).boundingRect(QRectF(0, 0, width, 1000), Qt::TextWordWrap, bom.subtitle).height();
  painter.drawText(QRectF(0, y, width, subtitleHeight + 2), Qt::AlignLeft | Qt::TextWordWrap, bom.subtitle);
  y += subtitleHeight + 10;
  header();
  // Rows and notes end 24 points above the lower edge: 14 for the page number and 10 of air.
  const double bottom = page.height() - 24;
  for (const BomRow& r : bom.rows) {
    const QStringList cells = bomCells(bom, r);
    // The tallest wrapped cell sets the height, with a minimum of 16 points for one line. The
    // boxes are 6 points narrower than the column, matching the 3 points of padding on either side
    // when the text is drawn.
    double rowHeight = 16;
    for (int i = 0; i < columns; ++i) {
      const QRectF box(0, 0, x[size_t(i + 1)] - x[size_t(i)] - 6, 1000);
      rowHeight = std::max(rowHeight, metrics.boundingRect(box, Qt::TextWordWrap, cells[i]).height() + 3);
    }
    // A row moves to the next page as a whole, and the header is repeated there. The test has to
    // come before drawing, because the old page is closed by newPage().
    if (y + rowHeight > bottom) {
      footer();
      writer.newPage();
      ++pageNumber;
      y = 0;
      header();
    }
    painter.setFont(body);
    painter.setPen(ink);
    for (int i = 0; i < columns; ++i) {
      // Columns are counted from zero: the quantity in 3 and everything from 5 on are figures and
      // align right, while the unit in 4 is text and stays on the left.
      const Qt::Alignment align = i >= 3 && i != 4 ? Qt::AlignRight : Qt::AlignLeft;
      painter.drawText(QRectF(x[size_t(i)] + 3, y + 2, x[size_t(i + 1)] - x[size_t(i)] - 6, rowHeight - 4),
                       align | Qt::AlignVCenter | Qt::TextWordWrap, cells[i]);
    }
    y += rowHeight;
    painter.setPen(QPen(rule, 0.5));
    painter.drawLine(QPointF(0, y), QPointF(width, y));
  }
  y += 6;
  painter.setFont(font(8));
  painter.setPen(QColor(0x55, 0x55, 0x55));
  for (const QString& note : bom.notes) {
    // Measured before drawing, so that a note which wraps over several lines is not split between
    // two pages.
    const QRectF box = metrics.boundingRect(QRectF(0, 0, width, 1000), Qt::TextWordWrap, note);
    if (y + box.height() > bottom) {
      footer();
      writer.newPage();
      ++pageNumber;
      y = 0;
      // footer() has changed the font and pen, so the style of the notes is restored before the
      // next one is drawn. The table header is not repeated on a page that holds only notes.
      painter.setFont(font(8));
      painter.setPen(QColor(0x55, 0x55, 0x55));
    }
    painter.drawText(QRectF(0, y, width, box.height() + 2), Qt::TextWordWrap, note);
    y += box.height() + 4;
  }
  // The loops number a page only when they leave it, so the last one gets its footer here.
  footer();
  // Finishes the document into the buffer; the bytes are not a complete PDF before this.
  painter.end();
  return bytes;
}

// Runs writeBomPdf on a worker thread so the caller's event loop stays free. The shared pointer is
// copied into the worker, which keeps the bill alive until writing ends; it must not be modified
// elsewhere meanwhile.
QCoro::Task<QByteArray> bomPdf(std::shared_ptr<const Bom> bom) {
  // A named future: g++ 12 mishandles temporaries inside co_await expressions.
  QFuture<QByteArray> writing = QtConcurrent::run([bom] { return writeBomPdf(*bom); });
  co_return co_await writing;
}

}  // namespace korvane
