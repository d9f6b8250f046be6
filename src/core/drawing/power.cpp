/*
 * Shares a wall's modules out among power supplies and draws the wiring sheet. computePower checks
 * the power fields and cuts the wall into groups of module indices, one for each supply, while
 * powerGrid derives the page geometry. layoutPowerGroup then places one group's symbol and wires,
 * using powerBranches to split the group. renderPower ties these together and emits drawing ops.
 * Nothing is shared between the functions but their arguments, so the order of the groups is what
 * links symbols, printed numbers and mains entries.
 */
#include "core/drawing/power.h"

#include "core/drawing/mains.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

namespace korvane {

PowerInfo computePower(const DrawModel& m) {
  const DrawParams& p = m.params;
  // NaN passes a plain v <= 0 test, so the finiteness check is what stops it.
  for (double v : {p.moduleWatts, p.supplyWatts, p.voltage, p.loadPercent})
    if (!std::isfinite(v) || v <= 0) throw FormatError(QStringLiteral("电源配置参数须大于 0。"));
  if (p.loadPercent > 100 || p.modulesPerSupply < 1 || p.modulesPerSupply > 32)
    throw FormatError(QStringLiteral("负载比例不超过 100%，每台电源最多带载数为 1–32 的整数。"));
  if (p.powerGroupColumns < 1 || p.powerGroupColumns > 3)
    throw FormatError(QStringLiteral("每组横向最多列数应为1–3的整数。"));
  // Whole modules within the load limit: 200 W at 80 % with 30 W modules gives 160 / 30, so 5. It
  // stays a double until capped by modulesPerSupply, because a tiny moduleWatts could exceed the
  // range of int.
  const double byPower = std::floor(p.supplyWatts * p.loadPercent / 100 / p.moduleWatts);
  const double per = std::min<double>(p.modulesPerSupply, byPower);
  if (per <= 0) throw FormatError(QStringLiteral("当前电源可用功率不足以带载一个模组，请调整电源配置。"));

  PowerInfo info;
  info.perSupply = int(per);
  // Each pass takes one band of columns, the last one whatever is left: 7 columns in threes give
  // 3, 3 and 1.
  for (int start = 0; start < p.cols; start += p.powerGroupColumns) {
    const int count = std::min(p.powerGroupColumns, p.cols - start);
    std::vector<int> walk;
    walk.reserve(size_t(count) * size_t(p.rows));
    // Odd rows run backwards so that consecutive entries are neighbours: the first two columns of
    // a 4-column wall give 0, 1, 5, 4, 8, 9.
    for (int r = 0; r < p.rows; ++r)
      for (int k = 0; k < count; ++k) walk.push_back(r * p.cols + (r % 2 == 0 ? start + k : start + count - 1 - k));
    // A supply never crosses into the next band, so a band's last group may be short: two bands of
    // 6 modules at 4 per supply need 4 supplies, not 3.
    for (size_t i = 0; i < walk.size(); i += size_t(info.perSupply))
      info.groups.emplace_back(walk.begin() + long(i), walk.begin() + long(std::min(walk.size(), i + size_t(info.perSupply))));
  }
  info.moduleTotalWatts = double(p.cols) * p.rows * p.moduleWatts;
  info.ratedTotalWatts = double(info.groups.size()) * p.supplyWatts;
  info.regions = (p.cols + p.powerGroupColumns - 1) / p.powerGroupColumns;
  return info;
}

PowerGrid powerGrid(const DrawModel& m) {
  PowerGrid g;
  g.cellWidth = std::max(48.0, m.moduleWidth * 0.3);
  g.cellHeight = std::max(40.0, m.moduleHeight * 0.3);
  g.gridWidth = m.params.cols * g.cellWidth;
  g.gridHeight = m.params.rows * g.cellHeight;
  g.docWidth = std::max(1080.0, g.gridWidth + 120);
  // Leaves 120 units above the grid and 120 below for text. Layout and drawing repeat that 120 as
  // a literal, so it must change together with top.
  g.docHeight = 240 + g.gridHeight;
  g.left = (g.docWidth - g.gridWidth) / 2;
  g.top = 120;
  return g;
}

// A group over several columns gets one branch per column; a single column is cut in walking order
// into up to three runs. An empty group gives no branches.
std::vector<PowerBranch> powerBranches(const std::vector<int>& group, int cols) {
  std::set<int> columnSet;
  for (int i : group) columnSet.insert(i % cols);
  const std::vector<int> columns(columnSet.begin(), columnSet.end());
  std::vector<PowerBranch> branches;
  if (columns.size() > 1) {
    for (size_t k = 0; k < columns.size(); ++k) {
      PowerBranch b;
      b.side = columns.size() == 3 && k == 1 ? QStringLiteral("upper")
               : k == 0                      ? QStringLiteral("left")
                                             : QStringLiteral("right");
      for (int i : group)
        if (i % cols == columns[k]) b.modules.push_back(i);
      // In one column ascending means top to bottom, and layoutPowerGroup takes front and back as
      // the trunk's ends.
      std::sort(b.modules.begin(), b.modules.end());
      branches.push_back(std::move(b));
    }
    return branches;
  }
  static const char* const names[3] = {"upper", "left", "right"};
  size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    const size_t remaining = group.size() - pos;
    // Rounds up the share of what is left: 7 modules split into 3, 2 and 2. A lone module gives 1,
    // 0, 0, and empty runs are skipped because the layout calls front() on each branch.
    const size_t take = (remaining + size_t(3 - i) - 1) / size_t(3 - i);
    if (take == 0) continue;
    PowerBranch b;
    b.side = QString::fromLatin1(names[i]);
    b.modules.assign(group.begin() + long(pos), group.begin() + long(pos + take));
    pos += take;
    branches.push_back(std::move(b));
  }
  return branches;
}

// After the first point only the changing coordinate is written, so neighbouring points must share
// the other one.
QString routeText(const std::vector<QPointF>& route) {
  QString out;
  for (size_t i = 0; i < route.size(); ++i) {
    if (i == 0) {
      out += QLatin1Char('M') + shortestDouble(route[i].x()) + QLatin1Char(' ') + shortestDouble(route[i].y());
    } else if (i % 2 == 1) {  // routes leave the symbol vertically, then alternate
      out += QLatin1String(" V") + shortestDouble(route[i].y());
    } else {
      out += QLatin1String(" H") + shortestDouble(route[i].x());
    }
  }
  return out;
}

PowerLayout layoutPowerGroup(const DrawModel& m, const std::vector<int>& group) {
  const int cols = m.params.cols;
  const PowerGrid g = powerGrid(m);
  int minRow = INT32_MAX, maxRow = INT32_MIN, minCol = INT32_MAX, maxCol = INT32_MIN;
  for (int i : group) {
    minRow = std::min(minRow, i / cols);
    maxRow = std::max(maxRow, i / cols);
    minCol = std::min(minCol, i % cols);
    maxCol = std::max(maxCol, i % cols);
  }
  PowerLayout layout;
  // The middle of the covered cells: columns 0 to 2 give 1.5, the centre of column 1.
  layout.x = g.left + (minCol + maxCol + 1) / 2.0 * g.cellWidth;
  layout.y = (minRow + maxRow + 1) / 2.0 * g.cellHeight + 120;
  const double symbolTop = layout.y - 14;
  const bool single = minCol == maxCol;
  auto rowCentre = [&](int i) { return (i / cols + 0.5) * g.cellHeight + 120; };

  layout.branches = powerBranches(group, cols);
  const double count = double(layout.branches.size());
  for (size_t k = 0; k < layout.branches.size(); ++k) {
    PowerBranch& b = layout.branches[k];
    const bool upper = b.side == QLatin1String("upper");
    const bool leftSide = b.side == QLatin1String("left");
    const bool rightSide = b.side == QLatin1String("right");
    const int c = b.modules.front() % cols;
    const double colLeft = g.left + c * g.cellWidth;
    const double firstY = rowCentre(b.modules.front());
    const double lastY = rowCentre(b.modules.back());
    double startX;
    // Wires leave the symbol at x - 3, x and x + 3. The last case is the middle of three columns,
    // where k = 1 and count = 3 make the offset 0.
    if (leftSide) startX = layout.x - 3;
    else if (rightSide) startX = layout.x + 3;
    else if (single) startX = layout.x;
    else startX = layout.x + (double(k) - (count - 1) / 2) * 4;
    b.trunkX = leftSide ? colLeft + 8 : colLeft + g.cellWidth - 8;
    if (single && upper) b.trunkX = layout.x;
    const double lift = single ? 0 : 5.0 * double(k);
    // The run passes above both the first module's centre and the symbol. For a one-row group in
    // the top row, 48 high, firstY is 144 and symbolTop 130, so three branches turn at 124, 119
    // and 114 instead of on one line.
    const double runY = std::min(firstY - 6, symbolTop - 6 - lift);
    // In a single column the upper trunk stands at the cell centre, so without the shift of 16 its
    // taps would have no length.
    b.tapX = colLeft + g.cellWidth / 2 - (single && !rightSide ? 16 : 0);
    if (single && upper) {
      // One line is both feed and trunk here. The minimum keeps it from running down into the
      // symbol when the first centre lies below the symbol's top.
      b.routes.push_back({{startX, symbolTop}, {startX, std::min(firstY, symbolTop)}});
    } else {
      b.routes.push_back({{startX, symbolTop}, {startX, runY}, {b.trunkX, runY}, {b.trunkX, firstY}});
      b.routes.push_back({{b.trunkX, firstY}, {b.trunkX, lastY}});
    }
  }
  return layout;
}

std::unique_ptr<DrawDoc> renderPower(const DrawModel& m) {
  const DrawParams& p = m.params;
  const PowerInfo info = computePower(m);
  const PowerGrid g = powerGrid(m);
  auto doc = std::make_unique<DrawDoc>();
  doc->width = g.docWidth;
  doc->height = g.docHeight;
  const QString ink = QStringLiteral("#26384d");
  const QString wire = QStringLiteral("#db19e9");
  const QString green = QStringLiteral("#228822");
  const double cx = g.docWidth / 2;
  auto text = [&](double y, double size, const QString& t) {
    doc->add<TextOp>(cx, y, size, t, ink, QStringLiteral("middle"));
  };
  const QString groups = QString::number(info.groups.size());

  text(34, 23, QStringLiteral("LED 电源连接图 · 整屏模组供电分区"));
  text(62, 14,
       QString::number(p.cols) + QStringLiteral("列 × ") + QString::number(p.rows) + QStringLiteral("行　模组 ") +
           fmt(m.moduleWidth) + QStringLiteral("×") + fmt(m.moduleHeight) + QStringLiteral("mm　显示区域 ") +
           fmt(m.width) + QStringLiteral("×") + fmt(m.height) + QStringLiteral("mm"));
  text(88, 14,
       QStringLiteral("指定 ") + QString::number(p.modulesPerSupply) + QStringLiteral("块 / 台　功率限制后最多 ") +
           QString::number(info.perSupply) + QStringLiteral("块 / 台　横向最多 ") +
           QString::number(p.powerGroupColumns) + QStringLiteral("列　电源 ") + groups + QStringLiteral("台 × ") +
           fmt(p.supplyWatts) + QStringLiteral("W"));

  const QString gridColor = QStringLiteral("#969696");
  for (int i = 0; i <= p.cols; ++i) {
    const double x = g.left + i * g.cellWidth;
    doc->add<LineOp>(x, 120.0, x, 120 + g.gridHeight, 0.8, gridColor, false);
  }
  for (int i = 0; i <= p.rows; ++i) {
    const double y = 120 + i * g.cellHeight;
    doc->add<LineOp>(g.left, y, g.left + g.gridWidth, y, 0.8, gridColor, false);
  }

  std::vector<QPointF> symbols;
  symbols.reserve(info.groups.size());
  for (const auto& group : info.groups) {
    const PowerLayout layout = layoutPowerGroup(m, group);
    symbols.emplace_back(layout.x, layout.y);
    for (const PowerBranch& b : layout.branches) {
      for (const auto& route : b.routes)
        for (size_t i = 1; i < route.size(); ++i)
          doc->add<LineOp>(route[i - 1].x(), route[i - 1].y(), route[i].x(), route[i].y(), 1.0, wire, false);
      for (int i : b.modules) {
        const double y = (i / p.cols + 0.5) * g.cellHeight + 120;
        doc->add<LineOp>(b.tapX, y, b.trunkX, y, 1.0, wire, false);
      }
    }
    // Added after this group's wires, so the white box covers those that pass under the symbol.
    doc->add<RectOp>(layout.x - 6, layout.y - 14, 12.0, 28.0, 1.8, green, QStringLiteral("white"));
    doc->add<RectOp>(layout.x - 6 + 12 * 0.2, layout.y - 14 + 28 * 0.08, 12 * 0.6, 28 * 0.84, 0.7, green);
  }

  text(g.gridHeight + 152, 16,
       QStringLiteral("电源数量：") + groups + QStringLiteral("台　电源额定总功率：") + fmt(info.ratedTotalWatts / 1000) +
           QStringLiteral("kW　模组标称总功耗：") + fmt(info.moduleTotalWatts / 1000) + QStringLiteral("kW"));
  text(g.docHeight - 50, 12,
       QStringLiteral("绿色：电源　紫色：按组内模组坐标计算的供电支路（不区分正负极）　DC ") + fmt(p.voltage) +
           QStringLiteral("V"));
  text(g.docHeight - 25, 12,
       QStringLiteral("每组横向不超过3列，功率不足时减小组容量，区域尾组独立配置；电源符号固定大小，线路随实际布局重算。"));
  // The mains plan as an added line between the figures and the legend, when its fields allow one.
  std::optional<MainsPlan> mains;
  // A FormatError from computeMains leaves mains empty; the sheet is still made and its labels
  // show the supply number alone.
  try {
    mains = computeMains(m, info);
    text(g.gridHeight + 171, 12, mainsSummary(p, *mains) + QStringLiteral("　标注：电源编号 · 相-回路"));
  } catch (const FormatError&) {
  }
  // Every supply's number, its phase and circuit beside its symbol, so the wiring needs no other paper.
  const double size = 9;
  for (size_t i = 0; i < symbols.size(); ++i) {
    QString label = QString::number(i + 1);
    // Symbols are in group order, so supplies must hold an entry for each group in that same
    // order.
    if (mains)
      label += QStringLiteral(" · ") + phaseName(mains->supplies[i].phase) + QLatin1Char('-') +
               QString::number(mains->supplies[i].circuit);
    const double right = symbols[i].x() - 8;
    // Estimates 0.56 of the type size per character plus 4 of padding, so two digits take 14.08.
    // The box ends 2 units left of the symbol.
    const double width = label.size() * size * 0.56 + 4;
    doc->add<RectOp>(right - width, symbols[i].y() - size * 0.55, width, size * 1.2, 0.5, QStringLiteral("white"),
                     QStringLiteral("white"));
    doc->add<TextOp>(right - 2, symbols[i].y() + size * 0.35, size, label, ink, QStringLiteral("end"));
  }
  return doc;
}

}  // namespace korvane
