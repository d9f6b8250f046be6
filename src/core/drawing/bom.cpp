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
#include "core/drawing/data_plan.h"
#include "core/drawing/mains.h"
#include "core/drawing/power.h"

namespace korvane {

QString validateModuleWeight(const DrawParams& p) {
  if (p.moduleWeight && !(std::isfinite(*p.moduleWeight) && *p.moduleWeight > 0 && *p.moduleWeight <= 1000))
    return QStringLiteral("模组重量应大于 0 且不超过 1000kg，或留空不计。");
  return {};
}

const QStringList& bomColumns() {
  static const QStringList columns = {QStringLiteral("类别"),     QStringLiteral("名称"),     QStringLiteral("规格"),
                                      QStringLiteral("数量"),     QStringLiteral("单位"),     QStringLiteral("单长 / m"),
                                      QStringLiteral("总长 / m"), QStringLiteral("重量 / kg")};
  return columns;
}

namespace {
QString section(double w, double h, double wall) { return fmt(w) + QStringLiteral("×") + fmt(h) + QStringLiteral("×") + fmt(wall); }
double metreWeight(double w, double h, double wall) { return (wall * 2) * (w + h - wall * 2) * 0.00785; }
QString n(long long v) { return QString::number(v); }
}  // namespace

FrameCut frameCut(const DrawModel& m) {
  const DrawParams& p = m.params;
  FrameCut cut;
  if (m.embedded) return cut;
  cut.kgPerMetre = metreWeight(p.frameW, p.frameH, p.wtFrame);
  cut.topLength = m.outerWidth;
  cut.sideLength = std::max(0.0, m.outerHeight - 2 * p.frameW);
  cut.pieces = cut.sideLength > 0 ? 4 : 2;
  cut.totalLength = (2 * cut.topLength + 2 * cut.sideLength) / 1000;
  cut.weight = cut.kgPerMetre * cut.totalLength;
  return cut;
}

namespace {
QString amps(double a) { return ampsText(a); }
}  // namespace

// Currents are computed figures of their own, not figures of the model: the plain formatter is enough.
QString ampsText(double a) { return QString::number(a, 'f', 2); }

QString validateRigging(const DrawParams& p) {
  auto weight = [](double v) { return std::isfinite(v) && v >= 0 && v <= 100; };
  if (!weight(p.supplyWeight) || !weight(p.cardWeight)) return QStringLiteral("电源重量与接收卡重量应为 0–100kg。");
  if (p.hangingPoints < 1 || p.hangingPoints > 200) return QStringLiteral("吊点数应为 1–200 的整数。");
  return {};
}

Rigging computeRigging(const DrawModel& m, int supplies, const DataPlan* data) {
  const DrawParams& p = m.params;
  for (const QString& message : {validateModuleWeight(p), validateRigging(p)})
    if (!message.isEmpty()) throw FormatError(message);
  Rigging r;
  r.steel = m.tubeWeight + frameCut(m).weight;
  r.modules = p.moduleWeight ? double((long long)p.cols * p.rows) * *p.moduleWeight : 0;
  r.supplies = supplies * p.supplyWeight;
  r.cardsCounted = data != nullptr;
  r.cards = data ? double(data->cards.size()) * p.cardWeight : 0;
  r.total = r.steel + r.modules + r.supplies + r.cards;
  r.topTubeMetres = (m.embedded ? m.width : m.outerWidth) / 1000;
  r.perMetre = r.total / r.topTubeMetres;
  r.points = p.hangingPoints;
  r.perPoint = r.total / r.points;
  return r;
}

Bom computeBom(const DrawModel& m) {
  if (const QString message = validateModuleWeight(m.params); !message.isEmpty()) throw FormatError(message);
  const PowerInfo power = computePower(m);
  const MainsPlan mains = computeMains(m, power);
  std::optional<DataPlan> data;
  QString dataMessage;
  try {
    data = computeDataPlan(m);
  } catch (const FormatError& e) {
    dataMessage = e.message();
  }
  return computeBom(m, power, mains, data ? &*data : nullptr, dataMessage);
}

Bom computeBom(const DrawModel& m, const PowerInfo& power, const MainsPlan& mains, const DataPlan* data,
               const QString& dataMessage) {
  const DrawParams& p = m.params;
  if (const QString message = validateModuleWeight(p); !message.isEmpty()) throw FormatError(message);
  const Rigging rig = computeRigging(m, int(power.groups.size()), data);
  const QString noData = QStringLiteral("无法计算：") + dataMessage;

  Bom bom;
  bom.title = QStringLiteral("LED 显示屏材料清单");
  bom.subtitle = n(p.cols) + QStringLiteral(" 列 × ") + n(p.rows) + QStringLiteral(" 行　") +
                 (p.verticalMount ? QStringLiteral("竖装") : QStringLiteral("横装")) + QStringLiteral("　显示区域 ") +
                 fmt(m.width) + QStringLiteral("×") + fmt(m.height) + QStringLiteral("mm　包框外尺寸 ") +
                 fmt(m.outerWidth) + QStringLiteral("×") + fmt(m.outerHeight) + QStringLiteral("mm　") +
                 (m.embedded ? QStringLiteral("内嵌式") : QStringLiteral("外框式"));
  auto add = [&](BomRow row) { bom.rows.push_back(std::move(row)); };

  const long long modules = (long long)p.cols * p.rows;
  const Preset* preset = presetFor(p.preset);
  const QString moduleSpec = (preset ? QString::fromUtf8(preset->label) : QStringLiteral("自定义 ") + fmt(p.mw) +
                                                                             QStringLiteral("×") + fmt(p.mh) + QStringLiteral("mm")) +
                             (data ? QStringLiteral("，") + n(data->modulePixelsX) + QStringLiteral("×") +
                                         n(data->modulePixelsY) + QStringLiteral("px")
                              : modulePixelsMissing(p) ? QStringLiteral("，模组像素未填写")
                                                       : QString());
  const double moduleWeight = rig.modules;
  add({QStringLiteral("模组"), QStringLiteral("LED 模组"), moduleSpec, n(modules), QStringLiteral("块"), {}, {},
       p.moduleWeight ? fixed(moduleWeight, 1) : QString()});
  add({QStringLiteral("电源"), QStringLiteral("开关电源"),
       fmt(p.supplyWatts) + QStringLiteral("W / DC ") + fmt(p.voltage) + QStringLiteral("V，每台最多 ") +
           n(power.perSupply) + QStringLiteral(" 块，") + fmt(p.supplyWeight) + QStringLiteral("kg / 台"),
       n(qsizetype(power.groups.size())), QStringLiteral("台"), {}, {}, {}});
  if (data) {
    add({QStringLiteral("控制"), QStringLiteral("接收卡"),
         QStringLiteral("带载 ") + n(p.cardPixelsX) + QStringLiteral("×") + n(p.cardPixelsY) +
             (p.cardPixelsTotal ? QStringLiteral("，共 ") + n(*p.cardPixelsTotal) : QString()) + QStringLiteral("px，每卡 ") +
             n(data->modulesPerCardX) + QStringLiteral("×") + n(data->modulesPerCardY) + QStringLiteral(" 块，") +
             fmt(p.cardWeight) + QStringLiteral("kg / 张"),
         n(qsizetype(data->cards.size())), QStringLiteral("张"), {}, {}, {}});
    add({QStringLiteral("控制"), QStringLiteral("发送卡网口"),
         QStringLiteral("带载 ") + n(p.portPixels) + QStringLiteral("px / 口，") + dataRoutingText(p),
         n(data->ports), QStringLiteral("个"), {}, {}, {}});
    if (p.dataBackup)
      add({QStringLiteral("控制"), QStringLiteral("备份网口"), QStringLiteral("末张接收卡回接"), n(data->ports),
           QStringLiteral("个"), {}, {}, {}});
    add({QStringLiteral("控制"), QStringLiteral("处理器"), QStringLiteral("每台 ") + n(p.portsPerProcessor) + QStringLiteral(" 个网口"),
         n(data->processors), QStringLiteral("台"), {}, {}, {}});
  } else {
    add({QStringLiteral("控制"), QStringLiteral("接收卡"), noData, {}, QStringLiteral("张"), {}, {}, {}});
    add({QStringLiteral("控制"), QStringLiteral("发送卡网口"), noData, {}, QStringLiteral("个"), {}, {}, {}});
    add({QStringLiteral("控制"), QStringLiteral("处理器"), noData, {}, QStringLiteral("台"), {}, {}, {}});
  }
  add({QStringLiteral("配电"), QStringLiteral("断路器"),
       fmt(p.breakerAmps) + QStringLiteral("A，按 80% 带载 ") + fmt(mains.circuitLimit) + QStringLiteral("A"),
       n(qsizetype(mains.circuits.size())), QStringLiteral("个"), {}, {}, {}});

  // Steel: every tube kind, then the totals exactly as the statistics show them.
  const double innerKgPerM = metreWeight(p.tubeW, p.tubeH, p.wt);
  const QString inner = section(p.tubeW, p.tubeH, p.wt);
  const double verticalLength = m.verticalTubes * m.height / 1000;
  const double horizontalLength = p.htubes * m.width / 1000;
  add({QStringLiteral("钢材"), QStringLiteral("竖管"), inner, n(m.verticalTubes), QStringLiteral("根"), fixed(m.height / 1000, 3),
       fixed(verticalLength, 2), fixed(innerKgPerM * verticalLength, 1)});
  add({QStringLiteral("钢材"), QStringLiteral("横管"), inner, n(p.htubes), QStringLiteral("根"), fixed(m.width / 1000, 3),
       fixed(horizontalLength, 2), fixed(innerKgPerM * horizontalLength, 1)});
  add({QStringLiteral("钢材"), QStringLiteral("结构管合计"), inner, n(m.verticalTubes + p.htubes), QStringLiteral("根"), {},
       fixed(m.tubeLength, 2), fixed(m.tubeWeight, 1)});
  // The frame as the steel shop cuts it: the side tubes butt against the top and bottom
  // tubes, so every corner is counted once (the statistics keep the outline length).
  const FrameCut cut = frameCut(m);
  const QString frame = section(p.frameW, p.frameH, p.wtFrame);
  if (!m.embedded) {
    add({QStringLiteral("包边框"), QStringLiteral("上下框管"), frame, QStringLiteral("2"), QStringLiteral("根"),
         fixed(cut.topLength / 1000, 3), fixed(2 * cut.topLength / 1000, 2), fixed(cut.kgPerMetre * 2 * cut.topLength / 1000, 1)});
    if (cut.sideLength > 0)
      add({QStringLiteral("包边框"), QStringLiteral("左右框管"), frame, QStringLiteral("2"), QStringLiteral("根"),
           fixed(cut.sideLength / 1000, 3), fixed(2 * cut.sideLength / 1000, 2),
           fixed(cut.kgPerMetre * 2 * cut.sideLength / 1000, 1)});
  }
  add({QStringLiteral("包边框"), QStringLiteral("包边框合计"), m.embedded ? QStringLiteral("内嵌式，无外框") : frame,
       n(cut.pieces), QStringLiteral("根"), {}, fixed(cut.totalLength, 2), fixed(cut.weight, 1)});

  const double steel = m.tubeWeight + cut.weight;
  add({QStringLiteral("合计"), QStringLiteral("理论总用钢量"), fixed(steel / 1000, 3) + QStringLiteral(" t"), {}, {}, {}, {},
       fixed(steel, 1)});
  add({QStringLiteral("合计"), QStringLiteral("模组重量"), p.moduleWeight ? fmt(*p.moduleWeight) + QStringLiteral("kg / 块") : QStringLiteral("未填写，不计"),
       {}, {}, {}, {}, p.moduleWeight ? fixed(moduleWeight, 1) : QString()});
  add({QStringLiteral("合计"), QStringLiteral("电源与接收卡重量"),
       n(qsizetype(power.groups.size())) + QStringLiteral(" 台 × ") + fmt(p.supplyWeight) + QStringLiteral("kg + ") +
           (data ? n(qsizetype(data->cards.size())) + QStringLiteral(" 张 × ") + fmt(p.cardWeight) + QStringLiteral("kg")
                 : QStringLiteral("接收卡无法计算")),
       {}, {}, {}, {}, fixed(rig.supplies + rig.cards, 1)});
  QString parts = QStringLiteral("钢材");
  if (p.moduleWeight) parts += QStringLiteral(" + 模组");
  parts += QStringLiteral(" + 电源");
  parts += data ? QStringLiteral(" + 接收卡") : QStringLiteral("（未含接收卡）");
  add({QStringLiteral("合计"), QStringLiteral("总重量"), parts, {}, {}, {}, {}, fixed(rig.total, 1)});
  add({QStringLiteral("吊装"), QStringLiteral("顶管线荷载"),
       QStringLiteral("总重量 ÷ 顶管 ") + fixed(rig.topTubeMetres, 3) + QStringLiteral("m"), fixed(rig.perMetre, 1),
       QStringLiteral("kg/m"), {}, {}, {}});
  add({QStringLiteral("吊装"), QStringLiteral("每吊点荷载"),
       n(rig.points) + QStringLiteral(" 个吊点沿顶管均布，按均分估算"), fixed(rig.perPoint, 1), QStringLiteral("kg"), {}, {}, {}});
  add({QStringLiteral("功率"), QStringLiteral("模组标称总功耗"), n(modules) + QStringLiteral(" 块 × ") + fmt(p.moduleWatts) + QStringLiteral("W"),
       shortestDouble(power.moduleTotalWatts), QStringLiteral("W"), {}, {}, {}});
  add({QStringLiteral("功率"), QStringLiteral("电源额定总功率"), {}, shortestDouble(power.ratedTotalWatts / 1000), QStringLiteral("kW"), {}, {}, {}});

  // Mains: the load, each phase and each circuit with its supplies.
  add({QStringLiteral("配电"), QStringLiteral("满载交流功率"),
       QStringLiteral("AC ") + fmt(p.mainsVoltage) + QStringLiteral("V ") + (p.phases == 3 ? QStringLiteral("三相") : QStringLiteral("单相")) +
           QStringLiteral("，效率 ") + fmt(p.supplyEfficiency) + QStringLiteral("，功率因数 ") + fmt(p.powerFactor),
       fixed(mains.acWatts / 1000, 2), QStringLiteral("kW"), {}, {}, {}});
  int first = 0;
  for (int phase = 1; phase <= p.phases; ++phase) {
    int last = first - 1;
    while (last + 1 < int(mains.supplies.size()) && mains.supplies[size_t(last + 1)].phase == phase) ++last;
    add({QStringLiteral("配电"), phaseName(phase) + QStringLiteral(" 相电流"),
         last >= first ? supplyRange(first, last) : QStringLiteral("无电源"), amps(mains.phaseAmps[size_t(phase - 1)]),
         QStringLiteral("A"), {}, {}, {}});
    first = last + 1;
  }
  if (p.phases > 1)
    add({QStringLiteral("配电"), QStringLiteral("最大相差"), {}, amps(mains.phaseDifference), QStringLiteral("A"), {}, {}, {}});
  for (size_t i = 0; i < mains.circuits.size(); ++i) {
    const MainsCircuit& c = mains.circuits[i];
    add({QStringLiteral("配电"), QStringLiteral("回路 ") + n(qsizetype(i + 1)) + QStringLiteral(" · ") + phaseName(c.phase),
         supplyRange(c.firstSupply, c.lastSupply), amps(c.amps), QStringLiteral("A"), {}, {}, {}});
  }

  bom.notes = {QStringLiteral("钢材按钢材密度 7850kg/m³ 估算，不含焊缝、连接件与下料损耗；包边框按对接下料（左右框管扣除上下框管截面），"
                              "结构数据中的包边框总长按外框周长计。"),
               QStringLiteral("满载交流功率按模组标称功耗、电源效率与功率因数计算；每个回路按断路器额定电流的 80% 带载，电源按编号顺序分配到各相。"),
               QStringLiteral("电源编号为供电分区图的分组顺序，网口区域与级联见数据连接图；吊点荷载按均分估算，不含动载与安全系数。")};
  if (data && data->midWallTurns > 0)
    bom.notes << QStringLiteral("网口带载所限：") + n(data->midWallTurns) +
                     QStringLiteral(" 处级联在屏体中间折返（按整行或整列分配需要更多网口）。");
  return bom;
}

QByteArray bomCsv(const Bom& bom) {
  auto cell = [](const QString& text) {
    QString t = text;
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
  text += line(bomColumns());
  for (const BomRow& r : bom.rows)
    text += line({r.category, r.name, r.size, r.quantity, r.unit, r.unitLength, r.totalLength, r.weight});
  for (const QString& note : bom.notes) text += line({note});
  return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

QByteArray writeBomPdf(const Bom& bom) {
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
  auto font = [](double size, bool bold = false) {
    QFont f;
    f.setFamilies({QString::fromLatin1(kAppFontFamily)});
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setPointSizeF(size);
    f.setBold(bold);
    return f;
  };
  // Column widths as shares of the page width.
  static const double shares[8] = {0.08, 0.15, 0.33, 0.09, 0.06, 0.095, 0.095, 0.10};
  std::vector<double> x(9, 0.0);
  for (int i = 0; i < 8; ++i) x[size_t(i + 1)] = x[size_t(i)] + shares[i] * width;
  const QFont body = font(8.5);
  const QFontMetricsF metrics(body, &writer);
  const QColor ink(0x26, 0x38, 0x4d), rule(0xbb, 0xbb, 0xbb);

  double y = 0;
  int pageNumber = 1;
  auto header = [&] {
    painter.setFont(font(9, true));
    painter.setPen(ink);
    painter.fillRect(QRectF(0, y, width, 20), QColor(0xe8, 0xee, 0xf5));
    for (int i = 0; i < 8; ++i)
      painter.drawText(QRectF(x[size_t(i)] + 3, y, x[size_t(i + 1)] - x[size_t(i)] - 6, 20), Qt::AlignVCenter | Qt::AlignLeft,
                       bomColumns()[i]);
    y += 20;
  };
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
  painter.drawText(QRectF(0, y, width, 30), Qt::AlignLeft | Qt::TextWordWrap, bom.subtitle);
  y += 30;
  header();
  const double bottom = page.height() - 24;
  for (const BomRow& r : bom.rows) {
    const QString cells[8] = {r.category, r.name, r.size, r.quantity, r.unit, r.unitLength, r.totalLength, r.weight};
    double rowHeight = 16;
    for (int i = 0; i < 8; ++i) {
      const QRectF box(0, 0, x[size_t(i + 1)] - x[size_t(i)] - 6, 1000);
      rowHeight = std::max(rowHeight, metrics.boundingRect(box, Qt::TextWordWrap, cells[i]).height() + 5);
    }
    if (y + rowHeight > bottom) {
      footer();
      writer.newPage();
      ++pageNumber;
      y = 0;
      header();
    }
    painter.setFont(body);
    painter.setPen(ink);
    for (int i = 0; i < 8; ++i) {
      const Qt::Alignment align = i >= 3 && i != 4 ? Qt::AlignRight : Qt::AlignLeft;
      painter.drawText(QRectF(x[size_t(i)] + 3, y + 2, x[size_t(i + 1)] - x[size_t(i)] - 6, rowHeight - 4),
                       align | Qt::AlignVCenter | Qt::TextWordWrap, cells[i]);
    }
    y += rowHeight;
    painter.setPen(QPen(rule, 0.5));
    painter.drawLine(QPointF(0, y), QPointF(width, y));
  }
  y += 10;
  painter.setFont(font(8));
  painter.setPen(QColor(0x55, 0x55, 0x55));
  for (const QString& note : bom.notes) {
    const QRectF box = metrics.boundingRect(QRectF(0, 0, width, 1000), Qt::TextWordWrap, note);
    if (y + box.height() > bottom) {
      footer();
      writer.newPage();
      ++pageNumber;
      y = 0;
      painter.setFont(font(8));
      painter.setPen(QColor(0x55, 0x55, 0x55));
    }
    painter.drawText(QRectF(0, y, width, box.height() + 2), Qt::TextWordWrap, note);
    y += box.height() + 4;
  }
  footer();
  painter.end();
  return bytes;
}

QCoro::Task<QByteArray> bomPdf(std::shared_ptr<const Bom> bom) {
  // A named future: g++ 12 mishandles temporaries inside co_await expressions.
  QFuture<QByteArray> writing = QtConcurrent::run([bom] { return writeBomPdf(*bom); });
  co_return co_await writing;
}

}  // namespace korvane
