/*
 * Plans how receiving cards, network ports and processors feed the screen, and draws that plan.
 * computeDataPlan validates the parameters, groups modules into cards, splits the card grid into
 * one rectangle per port, threads a serpentine chain through each rectangle and then hands out
 * processor ports. Rectangles are worked out in a view (Frame) turned so that the start corner is
 * 0, 0, and are mapped back to real columns and rows when cards are written. renderData recomputes
 * the plan from the same model and relies on its cards being stored port by port in chain order.
 * Bad input ends in a FormatError before any planning or drawing is done.
 */
#include "core/drawing/data_plan.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/drawing/power.h"

namespace korvane {

namespace {
// Both ends count as inside.
bool inRange(int v, int lo, int hi) { return v >= lo && v <= hi; }
}  // namespace

// Only the custom preset reads its pixels from the form, and either one left empty is enough to
// count as missing.
bool modulePixelsMissing(const DrawParams& p) {
  return p.preset == QLatin1String(kCustomPreset) && (!p.customPixelCols || !p.customPixelRows);
}

// Returns the message of the first rule broken, or an empty string when every rule holds.
// computeDataPlan turns a message into a FormatError, so the code after that call can rely on
// these ranges.
QString validateData(const DrawParams& p) {
  // Must come before the range check below, which dereferences both optionals. The lower limit of
  // 1 there also keeps custom pixels from becoming a zero divisor when modules per card are worked
  // out.
  if (modulePixelsMissing(p))
    return QStringLiteral("自定义模组未填写像素（模组像素横、纵），无法规划数据连接。");
  if (p.preset == QLatin1String(kCustomPreset) &&
      (!inRange(*p.customPixelCols, 1, 10000) || !inRange(*p.customPixelRows, 1, 10000)))
    return QStringLiteral("模组像素应为 1–10000 的整数。");
  if (!inRange(p.cardPixelsX, 1, 8192) || !inRange(p.cardPixelsY, 1, 8192))
    return QStringLiteral("接收卡带载像素应为 1–8192 的整数。");
  if (p.cardPixelsTotal && !inRange(*p.cardPixelsTotal, 1, 67108864))
    return QStringLiteral("接收卡总带载应为 1–67108864 的整数，或留空按宽 × 高计。");
  if (!inRange(p.portPixels, 1, 10000000)) return QStringLiteral("网口带载像素应为 1–10000000 的整数。");
  if (p.dataFill == DrawParams::DataFill::Invalid) return QStringLiteral("网口分区应为 rows（按行）或 columns（按列）。");
  if (p.dataStart == DrawParams::DataStart::Invalid)
    return QStringLiteral("起始角应为 top-left、top-right、bottom-left 或 bottom-right。");
  if (p.dataDirection == DrawParams::DataDirection::Invalid)
    return QStringLiteral("走线方向应为 horizontal（横向）或 vertical（纵向）。");
  if (p.dataBackup != 0 && p.dataBackup != 1) return QStringLiteral("备份回线应为 0（不用）或 1（使用）。");
  // The minimum of 1 matters beyond the form: this count is a divisor both when ports are assigned
  // to processors and when the slot width is drawn.
  if (!inRange(p.portsPerProcessor, 1, 64)) return QStringLiteral("每台处理器网口数应为 1–64 的整数。");
  return {};
}

namespace {

// The card grid seen from the start corner: u runs along a band of ports, v across
// the bands; u = 0, v = 0 is the start corner's card.
struct Frame {
  // Number of cards along u and along v. Which of them is columns and which is rows depends on the
  // fill setting.
  int U = 0, V = 0;
  std::vector<long long> uPx, vPx;  // pixel extent of each card column of u and of v
  // Has U + 1 entries starting with 0, so the width of a run is one subtraction. Card widths 4, 4,
  // 2 give 0, 4, 8, 10, and cards 1 to 2 measure 10 - 4 = 6.
  std::vector<long long> uSum;      // prefix sums of uPx
  bool alongU = true;               // chains run along u

  // Both ends are inclusive, which is why the upper index is moved on by one.
  long long uPixels(int u0, int u1) const { return uSum[size_t(u1 + 1)] - uSum[size_t(u0)]; }
};

// The cards of one port in the turned view, with both bounds inclusive, so a single card has u0 ==
// u1 and v0 == v1.
struct Region {
  int u0, u1, v0, v1;
};

// Where a port's chain starts: on a screen edge when the rectangle touches one,
// preferring the start corner's sides.
std::pair<int, int> chainStart(const Frame& f, const Region& r) {
  // The low side wins when it lies on the start corner's edge, then the high side if it lies on
  // the opposite edge. A rectangle touching neither falls back to its low side. u and v are
  // decided separately.
  const int su = r.u0 == 0 ? r.u0 : r.u1 == f.U - 1 ? r.u1 : r.u0;
  const int sv = r.v0 == 0 ? r.v0 : r.v1 == f.V - 1 ? r.v1 : r.v0;
  return {su, sv};
}

// Turns of a serpentine inside r that happen away from the screen's edges.
int midWallTurns(const Frame& f, const Region& r) {
  const auto [su, sv] = chainStart(f, r);
  // Lines run along one axis and turn at its two ends alternately.
  const int along = f.alongU ? r.u1 - r.u0 + 1 : r.v1 - r.v0 + 1;
  const int lines = f.alongU ? r.v1 - r.v0 + 1 : r.u1 - r.u0 + 1;
  // A single line has no turn, and lines of one card join into a straight run across them, so
  // neither case counts.
  if (along < 2 || lines < 2) return 0;
  const int lo = f.alongU ? r.u0 : r.v0, hi = f.alongU ? r.u1 : r.v1;
  const int start = f.alongU ? su : sv;
  const int far = start == lo ? hi : lo;
  const int last = f.alongU ? f.U - 1 : f.V - 1;
  // A side is inside the wall when it is neither the first nor the last card of the whole grid on
  // that axis.
  auto inside = [&](int side) { return side != 0 && side != last; };
  // Line i ends at the far side for even i, back at the start side for odd i.
  const int turns = lines - 1;
  // The first turn is at the far side, so that side takes the odd one. Four lines make 3 turns, 2
  // at the far side and 1 at the start side.
  const int atFar = (turns + 1) / 2, atStart = turns / 2;
  return (inside(far) ? atFar : 0) + (inside(start) ? atStart : 0);
}

// Splits n items into k runs, the longer ones first.
std::vector<std::pair<int, int>> evenRuns(int n, int k) {
  std::vector<std::pair<int, int>> runs;
  int at = 0;
  for (int i = 0; i < k; ++i) {
    // The first n % k runs take one extra item: 10 items in 4 runs become 3, 3, 2, 2. k must be at
    // least 1, and no more than n if no run is to be empty; the callers keep to both.
    const int len = n / k + (i < n % k ? 1 : 0);
    runs.push_back({at, at + len - 1});
    at += len;
  }
  return runs;
}

// The port rectangles for bands of at most `height` lines of v; empty when a band of
// that height cannot be split into ports of the capacity.
std::vector<Region> regionsFor(const Frame& f, int height, long long capacity) {
  std::vector<Region> out;
  // Rounded up, so no band exceeds the height. Ten lines at height 4 make 3 bands, which evenRuns
  // sizes 4, 3, 3.
  const int bands = (f.V + height - 1) / height;
  for (const auto& [v0, v1] : evenRuns(f.V, bands)) {
    long long vPixels = 0;
    for (int v = v0; v <= v1; ++v) vPixels += f.vPx[size_t(v)];
    // Runs no wider than the widest card allows always fit; one fewer may fit when edge cards are narrow.
    const long long widest = *std::max_element(f.uPx.begin(), f.uPx.end()) * vPixels;
    // When the widest card column over the full band height is already too much for one port, no
    // split along u can help, so the whole height is given up.
    if (widest > capacity) return {};
    // The number of widest-size cards one port can hold in this band, at least 1 because of the
    // check above.
    const int width = int(std::min<long long>(f.U, capacity / widest));
    // Starts one below the count that is sure to fit. With 10 cards and a width of 4 that count is
    // 3, so 2 runs are tried first, and the loop moves up when they carry too many pixels.
    int k = std::max(1, (f.U + width - 1) / width - 1);
    for (;; ++k) {
      if (k > f.U) return {};
      const auto runs = evenRuns(f.U, k);
      bool fits = true;
      // Measures the real pixels of each run, so a narrow card at the screen's edge counts for
      // what it actually holds.
      for (const auto& [u0, u1] : runs) fits = fits && f.uPixels(u0, u1) * vPixels <= capacity;
      if (!fits) continue;
      // Regions are added band by band and along u within a band. Their position in this list
      // becomes the port number.
      for (const auto& [u0, u1] : runs) out.push_back({u0, u1, v0, v1});
      break;
    }
  }
  return out;
}

}  // namespace

// Throws FormatError when a field is invalid, when a card cannot hold one module, or when a port
// cannot hold the largest card. Otherwise the result has its cards grouped by port and ordered
// along each chain.
DataPlan computeDataPlan(const DrawModel& m) {
  const DrawParams& p = m.params;
  if (const QString message = validateData(p); !message.isEmpty()) throw FormatError(message);
  DataPlan plan;
  int pixelCols = p.customPixelCols.value_or(0), pixelRows = p.customPixelRows.value_or(0);
  // A row found for the preset replaces the custom pixels read above.
  if (const Preset* row = presetFor(p.preset)) {
    pixelCols = row->pixelCols;
    pixelRows = row->pixelRows;
  }
  // Vertical mounting turns the module, so its pixel columns and rows change places.
  plan.modulePixelsX = p.verticalMount ? pixelRows : pixelCols;
  plan.modulePixelsY = p.verticalMount ? pixelCols : pixelRows;
  const long long mpx = plan.modulePixelsX, mpy = plan.modulePixelsY;
  // Integer division drops a part module: a 512 pixel card over 80 pixel modules takes 6. A result
  // of 0 is reported further down.
  plan.modulesPerCardX = p.cardPixelsX / plan.modulePixelsX;
  plan.modulesPerCardY = p.cardPixelsY / plan.modulePixelsY;
  if (p.cardPixelsTotal && plan.modulesPerCardX >= 1 && plan.modulesPerCardY >= 1) {
    // A card rated by its pixel count: the block of modules that needs the fewest cards.
    int bestA = 0, bestB = 0;
    long long bestCards = 0;
    // Tries each block width a with the tallest b that the card, the screen and the pixel total
    // allow. With 10 × 4 modules of 64×64, a 512×512 card and a total of 65536, a block can hold
    // 16 modules; 4 × 4 needs 3 cards, while 5 × 3 needs 4, so 4 × 4 wins.
    for (int a = 1; a <= std::min(plan.modulesPerCardX, p.cols); ++a) {
      const int b = int(std::min<long long>({plan.modulesPerCardY, p.rows, *p.cardPixelsTotal / (a * mpx * mpy)}));
      // b can only shrink as a grows, so no wider block can fit either.
      if (b < 1) break;
      const long long cards = (long long)((p.cols + a - 1) / a) * ((p.rows + b - 1) / b);
      // Fewest cards first, then the larger block on a tie; a full tie keeps the narrower block
      // found earlier.
      if (!bestA || cards < bestCards || (cards == bestCards && a * b > bestA * bestB)) {
        bestA = a;
        bestB = b;
        bestCards = cards;
      }
    }
    // Both stay 0 when even one module exceeds the total, which the next check turns into the
    // error.
    plan.modulesPerCardX = bestA;
    plan.modulesPerCardY = bestB;
  }
  if (plan.modulesPerCardX < 1 || plan.modulesPerCardY < 1)
    throw FormatError(QStringLiteral("接收卡带载像素不能小于一块模组的像素（") + QString::number(plan.modulePixelsX) +
                      QStringLiteral("×") + QString::number(plan.modulePixelsY) + QStringLiteral("）。"));
  plan.cardCols = (p.cols + plan.modulesPerCardX - 1) / plan.modulesPerCardX;
  plan.cardRows = (p.rows + plan.modulesPerCardY - 1) / plan.modulesPerCardY;
  plan.totalPixelsX = (long long)p.cols * plan.modulePixelsX;
  plan.totalPixelsY = (long long)p.rows * plan.modulePixelsY;
  // A port must carry at least the largest card of the screen.
  const long long largest = (long long)std::min(p.cols, plan.modulesPerCardX) * plan.modulePixelsX *
                            std::min(p.rows, plan.modulesPerCardY) * plan.modulePixelsY;
  // Passing this check means bands one line high can be split with at least one card per port, so
  // the height search below has a plan to fall back on.
  if (largest > p.portPixels)
    throw FormatError(QStringLiteral("网口带载像素不能小于一张接收卡的像素（") + QString::number(largest) +
                      QStringLiteral("）。"));

  // Pixel extent of every card column and row, then the grid as seen from the start corner.
  auto modulesAt = [](int index, int perCard, int total) { return std::min(perCard, total - index * perCard); };
  const bool byRows = p.dataFill == DrawParams::DataFill::Rows;
  const bool flipX = p.dataStart == DrawParams::DataStart::TopRight || p.dataStart == DrawParams::DataStart::BottomRight;
  const bool flipY = p.dataStart == DrawParams::DataStart::BottomLeft || p.dataStart == DrawParams::DataStart::BottomRight;
  Frame f;
  f.U = byRows ? plan.cardCols : plan.cardRows;
  f.V = byRows ? plan.cardRows : plan.cardCols;
  // Rows with horizontal wiring and columns with vertical wiring both run along the band; the two
  // mixed settings run across it.
  f.alongU = byRows == (p.dataDirection == DrawParams::DataDirection::Horizontal);
  auto realCol = [&](int i) { return flipX ? plan.cardCols - 1 - i : i; };
  auto realRow = [&](int i) { return flipY ? plan.cardRows - 1 - i : i; };
  // Goes through the real index because the part-filled card is at the right or bottom. With 10
  // columns at 4 per card the widths are 4, 4, 2 modules from the left, and 2, 4, 4 when starting
  // from the right.
  auto colPx = [&](int i) { return modulesAt(realCol(i), plan.modulesPerCardX, p.cols) * mpx; };
  auto rowPx = [&](int i) { return modulesAt(realRow(i), plan.modulesPerCardY, p.rows) * mpy; };
  for (int u = 0; u < f.U; ++u) f.uPx.push_back(byRows ? colPx(u) : rowPx(u));
  for (int v = 0; v < f.V; ++v) f.vPx.push_back(byRows ? rowPx(v) : colPx(v));
  f.uSum.assign(size_t(f.U) + 1, 0);
  for (int u = 0; u < f.U; ++u) f.uSum[size_t(u + 1)] = f.uSum[size_t(u)] + f.uPx[size_t(u)];

  // Band heights from one line up: fewest ports first, then fewest turns inside the screen.
  std::vector<Region> best;
  int bestTurns = 0;
  int lastBands = 0;
  for (int height = 1; height <= f.V; ++height) {
    const int bands = (f.V + height - 1) / height;
    // For 10 lines, heights 5 to 9 all give two bands of 5, so only height 5 is worked out.
    if (bands == lastBands) continue;  // the same even bands as the last height
    lastBands = bands;
    std::vector<Region> regions = regionsFor(f, height, p.portPixels);
    if (regions.empty()) continue;
    int turns = 0;
    for (const Region& r : regions) turns += midWallTurns(f, r);
    // The strict comparisons keep the lower band height when both ports and turns are equal.
    if (best.empty() || regions.size() < best.size() || (regions.size() == best.size() && turns < bestTurns)) {
      best = std::move(regions);
      bestTurns = turns;
    }
    // One port with no turns inside the screen cannot be improved on.
    if (bestTurns == 0 && best.size() == 1) break;
  }
  plan.midWallTurns = bestTurns;

  plan.cards.reserve(size_t(plan.cardCols) * size_t(plan.cardRows));
  for (size_t port = 0; port < best.size(); ++port) {
    const Region& r = best[port];
    const auto [su, sv] = chainStart(f, r);
    DataPort dp;
    // Index of this port's first card in the shared list; positions in the chain are counted from
    // here.
    const int order0 = int(plan.cards.size());
    auto addCard = [&](int u, int v) {
      DataCard c;
      const int i = byRows ? u : v, j = byRows ? v : u;
      c.cardCol = realCol(i);
      c.cardRow = realRow(j);
      c.firstCol = c.cardCol * plan.modulesPerCardX;
      c.firstRow = c.cardRow * plan.modulesPerCardY;
      c.cols = modulesAt(c.cardCol, plan.modulesPerCardX, p.cols);
      c.rows = modulesAt(c.cardRow, plan.modulesPerCardY, p.rows);
      c.pixels = (long long)c.cols * mpx * c.rows * mpy;
      c.port = int(port);
      // Taken before the card is appended, so the first card of a port gets order 0.
      c.order = int(plan.cards.size()) - order0;
      dp.pixels += c.pixels;
      plan.cards.push_back(c);
    };
    // The chain walks away from its start, so it steps backwards on an axis where it starts at the
    // high side.
    const int du = su == r.u0 ? 1 : -1, dv = sv == r.v0 ? 1 : -1;
    const int nu = r.u1 - r.u0 + 1, nv = r.v1 - r.v0 + 1;
    if (f.alongU) {
      // Even lines run away from the start side and odd lines come back, so consecutive cards are
      // neighbours: 0, 1, 2 and then 2, 1, 0.
      for (int line = 0; line < nv; ++line)
        for (int k = 0; k < nu; ++k) addCard(line % 2 == 0 ? su + du * k : su + du * (nu - 1 - k), sv + dv * line);
    } else {
      for (int line = 0; line < nu; ++line)
        for (int k = 0; k < nv; ++k) addCard(su + du * line, line % 2 == 0 ? sv + dv * k : sv + dv * (nv - 1 - k));
    }
    // A flipped axis swaps which corner is the smaller one, hence the minimum and the absolute
    // difference when the rectangle is stored in real card columns and rows.
    const int ci0 = realCol(byRows ? r.u0 : r.v0), ci1 = realCol(byRows ? r.u1 : r.v1);
    const int rj0 = realRow(byRows ? r.v0 : r.u0), rj1 = realRow(byRows ? r.v1 : r.u1);
    dp.cardCol = std::min(ci0, ci1);
    dp.cardRow = std::min(rj0, rj1);
    dp.cardCols = std::abs(ci1 - ci0) + 1;
    dp.cardRows = std::abs(rj1 - rj0) + 1;
    dp.cards = nu * nv;
    const DataCard& first = plan.cards[size_t(order0)];
    dp.startsAtEdge = first.cardCol == 0 || first.cardRow == 0 || first.cardCol == plan.cardCols - 1 ||
                      first.cardRow == plan.cardRows - 1;
    plan.portList.push_back(dp);
  }
  plan.ports = int(plan.portList.size());
  // Main ports first on the processors, then the backup ports in the same order.
  const int perProcessor = p.portsPerProcessor;
  // Backup ports continue the numbering after the last main port. With 5 ports at 4 per processor,
  // the backup of port 0 is number 5, which is processor 1, port 1; 10 ports in use then need 3
  // processors.
  for (int i = 0; i < plan.ports; ++i) {
    DataPort& dp = plan.portList[size_t(i)];
    dp.processor = i / perProcessor;
    dp.processorPort = i % perProcessor;
    if (p.dataBackup) {
      dp.backupProcessor = (plan.ports + i) / perProcessor;
      dp.backupPort = (plan.ports + i) % perProcessor;
    }
  }
  plan.processorPortsUsed = plan.ports * (p.dataBackup ? 2 : 1);
  plan.processors = (plan.processorPortsUsed + perProcessor - 1) / perProcessor;
  return plan;
}

namespace {

QString fillText(const DrawParams& p) {
  return p.dataFill == DrawParams::DataFill::Columns ? QStringLiteral("按列分区") : QStringLiteral("按行分区");
}
QString startText(const DrawParams& p) {
  // The default also covers an invalid value, as the other two texts do with their first choice;
  // these helpers do not validate.
  switch (p.dataStart) {
    case DrawParams::DataStart::TopRight: return QStringLiteral("右上角起");
    case DrawParams::DataStart::BottomLeft: return QStringLiteral("左下角起");
    case DrawParams::DataStart::BottomRight: return QStringLiteral("右下角起");
    default: return QStringLiteral("左上角起");
  }
}
QString directionText(const DrawParams& p) {
  return p.dataDirection == DrawParams::DataDirection::Vertical ? QStringLiteral("纵向走线") : QStringLiteral("横向走线");
}

// Twelve hues far apart; beyond them the labels carry the port number.
QString portColor(int port) {
  static const std::array<const char*, 12> palette = {"#1f6fd1", "#d1531f", "#1f9d55", "#9b30c9", "#c99a1f", "#1fa4b0",
                                                      "#c42d6b", "#5a6b1f", "#6b4a2f", "#3a3ad1", "#d11f9b", "#2f6b66"};
  // The palette repeats, so port 12 has the colour of port 0.
  return QString::fromLatin1(palette[size_t(port) % palette.size()]);
}

}  // namespace

QString dataRoutingText(const DrawParams& p) {
  return fillText(p) + QStringLiteral("，") + startText(p) + QStringLiteral("，") + directionText(p);
}

// The plan is computed before the document is created, so a FormatError from it leaves the caller
// with no half-drawn page.
std::unique_ptr<DrawDoc> renderData(const DrawModel& m) {
  const DrawParams& p = m.params;
  const DataPlan plan = computeDataPlan(m);
  const PowerGrid g = powerGrid(m);  // the same cells as the power view
  auto doc = std::make_unique<DrawDoc>();
  doc->width = g.docWidth;
  const QString ink = QStringLiteral("#26384d");
  const double cx = g.docWidth / 2;
  auto text = [&](double y, double size, const QString& t) {
    doc->add<TextOp>(cx, y, size, t, ink, QStringLiteral("middle"));
  };

  // The processors sit in rows below the screen, their ports side by side.
  const double gridBottom = 120 + g.gridHeight;
  const int perProcessor = p.portsPerProcessor;
  const double usable = g.docWidth - 80;
  // Slots shrink below 26 when a processor has too many ports for the page; the 24 is 12 of
  // padding at each end of the box.
  const double slot = std::min(26.0, (usable - 24) / perProcessor);
  const double boxWidth = perProcessor * slot + 24;
  // n boxes have only n - 1 gaps of 16, so one gap is added to the usable width before dividing.
  // With 1000 usable and boxes of 440 this gives 1016 / 456, so 2 per row.
  const int perRow = std::max(1, int((usable + 16) / (boxWidth + 16)));
  const int processorRows = (plan.processors + perRow - 1) / perRow;
  const double processorsTop = gridBottom + 70;
  const double rowStep = 74;
  const double processorsBottom = processorsTop + processorRows * rowStep;
  // The 120 below the processors holds four text lines, at 22, 48, 70 and 95 under
  // processorsBottom.
  doc->height = processorsBottom + 120;
  auto slotCentre = [&](int processor, int port) {
    const int row = processor / perRow, col = processor % perRow;
    // The last row may hold fewer boxes and is centred on its own count.
    const int inRow = std::min(perRow, plan.processors - row * perRow);
    const double rowLeft = cx - (inRow * (boxWidth + 16) - 16) / 2;
    return QPointF(rowLeft + col * (boxWidth + 16) + 12 + (port + 0.5) * slot, processorsTop + row * rowStep + 30);
  };

  text(34, 23, QStringLiteral("LED 数据连接图 · 接收卡与网口级联"));
  text(62, 14,
       QString::number(p.cols) + QStringLiteral("列 × ") + QString::number(p.rows) + QStringLiteral("行　模组 ") +
           QString::number(plan.modulePixelsX) + QStringLiteral("×") + QString::number(plan.modulePixelsY) +
           QStringLiteral("px　整屏 ") + QString::number(plan.totalPixelsX) + QStringLiteral("×") +
           QString::number(plan.totalPixelsY) + QStringLiteral("px　") + dataRoutingText(p));
  QString capacity = QStringLiteral("接收卡带载 ") + QString::number(p.cardPixelsX) + QStringLiteral("×") +
                     QString::number(p.cardPixelsY) + QStringLiteral("px");
  if (p.cardPixelsTotal) capacity += QStringLiteral("，共 ") + QString::number(*p.cardPixelsTotal) + QStringLiteral("px");
  text(88, 14,
       capacity + QStringLiteral("（每卡 ") + QString::number(plan.modulesPerCardX) + QStringLiteral("×") +
           QString::number(plan.modulesPerCardY) + QStringLiteral(" 块）　网口带载 ") + QString::number(p.portPixels) +
           QStringLiteral("px　接收卡 ") + QString::number(plan.cards.size()) + QStringLiteral("张　网口 ") +
           QString::number(plan.ports) + QStringLiteral("个"));

  const QString gridColor = QStringLiteral("#c8c8c8");
  for (int i = 0; i <= p.cols; ++i) {
    const double x = g.left + i * g.cellWidth;
    doc->add<LineOp>(x, 120.0, x, gridBottom, 0.6, gridColor, false);
  }
  for (int i = 0; i <= p.rows; ++i) {
    const double y = 120 + i * g.cellHeight;
    doc->add<LineOp>(g.left, y, g.left + g.gridWidth, y, 0.6, gridColor, false);
  }

  auto centre = [&](const DataCard& c) {
    return QPointF(g.left + (c.firstCol + c.cols / 2.0) * g.cellWidth, 120 + (c.firstRow + c.rows / 2.0) * g.cellHeight);
  };
  // Card outlines, inset a little so neighbouring cards stay apart; each port's rectangle around its cards.
  for (const DataCard& c : plan.cards) {
    doc->add<RectOp>(g.left + c.firstCol * g.cellWidth + 3, 120 + c.firstRow * g.cellHeight + 3,
                     c.cols * g.cellWidth - 6, c.rows * g.cellHeight - 6, 1.4, portColor(c.port));
  }
  for (int port = 0; port < plan.ports; ++port) {
    const DataPort& dp = plan.portList[size_t(port)];
    const int col0 = dp.cardCol * plan.modulesPerCardX, row0 = dp.cardRow * plan.modulesPerCardY;
    // Limited to the screen because the last card may be only partly filled with modules.
    const int col1 = std::min(p.cols, (dp.cardCol + dp.cardCols) * plan.modulesPerCardX);
    const int row1 = std::min(p.rows, (dp.cardRow + dp.cardRows) * plan.modulesPerCardY);
    doc->add<RectOp>(g.left + col0 * g.cellWidth + 0.5, 120 + row0 * g.cellHeight + 0.5, (col1 - col0) * g.cellWidth - 1,
                     (row1 - row0) * g.cellHeight - 1, 2.4, portColor(port));
  }
  // The chain of each port from card to card, an arrow head halfway along every link.
  for (size_t i = 1; i < plan.cards.size(); ++i) {
    const DataCard& a = plan.cards[i - 1];
    const DataCard& b = plan.cards[i];
    // Neighbours in the list with different ports are the end of one chain and the start of the
    // next, so no link joins them.
    if (a.port != b.port) continue;
    const QPointF pa = centre(a), pb = centre(b);
    const QString colour = portColor(b.port);
    doc->add<LineOp>(pa.x(), pa.y(), pb.x(), pb.y(), 1.2, colour, false);
    const QPointF d = pb - pa;
    const double length = std::hypot(d.x(), d.y());
    // Short links get no arrow head; the return also comes before the division by length.
    if (length < 14) continue;
    // The tip lies 3 past the midpoint and the back 6 behind it, so the head is centred on the
    // link. n is the perpendicular that spreads its two strokes.
    const QPointF u = d / length, n(-u.y(), u.x()), tip = (pa + pb) / 2 + u * 3;
    const QPointF back = tip - u * 6;
    doc->add<LineOp>(back.x() + n.x() * 3.5, back.y() + n.y() * 3.5, tip.x(), tip.y(), 1.2, colour, false);
    doc->add<LineOp>(back.x() - n.x() * 3.5, back.y() - n.y() * 3.5, tip.x(), tip.y(), 1.2, colour, false);
  }
  // Cables: each port to its first card, and with a backup loop the last card back to a second port.
  for (int port = 0; port < plan.ports; ++port) {
    const DataPort& dp = plan.portList[size_t(port)];
    const QPointF from = slotCentre(dp.processor, dp.processorPort) - QPointF(0, 10);
    // The binary search works only because cards are stored in ascending port order; the first
    // match is also the card with order 0.
    const DataCard& first = plan.cards[size_t(std::lower_bound(plan.cards.begin(), plan.cards.end(), port,
                                                               [](const DataCard& c, int v) { return c.port < v; }) -
                                              plan.cards.begin())];
    const QPointF to = centre(first);
    doc->add<LineOp>(from.x(), from.y(), to.x(), to.y(), 1.0, portColor(port), false);
    if (dp.backupProcessor >= 0) {
      // The entry just before the next port's first card is the end of this port's chain. Each
      // port has at least one card, so stepping back by one stays within it.
      const DataCard& last = plan.cards[size_t(std::upper_bound(plan.cards.begin(), plan.cards.end(), port,
                                                                [](int v, const DataCard& c) { return v < c.port; }) -
                                               plan.cards.begin() - 1)];
      const QPointF back = slotCentre(dp.backupProcessor, dp.backupPort) - QPointF(0, 10);
      const QPointF at = centre(last);
      doc->add<LineOp>(at.x(), at.y(), back.x(), back.y(), 1.0, portColor(port), true);
    }
  }
  // The start of every chain, then the label of every card: port and place ("2-5").
  const double labelSize = std::min(11.0, g.cellHeight * 0.28);
  for (const DataCard& c : plan.cards) {
    const QPointF at = centre(c);
    if (c.order == 0)
      doc->add<RectOp>(at.x() - 4, at.y() - 4, 8.0, 8.0, 1.0, portColor(c.port), portColor(c.port));
    doc->add<TextOp>(at.x(), at.y() - 6, labelSize,
                     QString::number(c.port + 1) + QLatin1Char('-') + QString::number(c.order + 1), portColor(c.port),
                     QStringLiteral("middle"));
  }
  // The processors with their ports: the port number, "B" and the number for a backup port.
  for (int k = 0; k < plan.processors; ++k) {
    const QPointF firstSlot = slotCentre(k, 0);
    // Undoes the offsets of slotCentre, half a slot plus 12 across and 30 down, to get the corner
    // of the box.
    const double left = firstSlot.x() - slot / 2 - 12, top = firstSlot.y() - 30;
    doc->add<RectOp>(left, top, boxWidth, 48.0, 1.4, ink, QStringLiteral("#eef2f7"));
    doc->add<TextOp>(left + 6, top - 5, 11.0, QStringLiteral("处理器 ") + QString::number(k + 1), ink, QStringLiteral("start"));
  }
  const double slotLabel = std::min(10.0, slot * 0.42);
  for (int port = 0; port < plan.ports; ++port) {
    const DataPort& dp = plan.portList[size_t(port)];
    auto drawSlot = [&](int processor, int index, const QString& label) {
      const QPointF c = slotCentre(processor, index);
      doc->add<RectOp>(c.x() - slot / 2 + 2, c.y() - 10, slot - 4, 20.0, 1.2, portColor(port), QStringLiteral("white"));
      doc->add<TextOp>(c.x(), c.y() + 4, slotLabel, label, portColor(port), QStringLiteral("middle"));
    };
    drawSlot(dp.processor, dp.processorPort, QString::number(port + 1));
    // Uses the same test as the cables above, so a backup slot is drawn exactly where a dashed
    // line ends.
    if (dp.backupProcessor >= 0) drawSlot(dp.backupProcessor, dp.backupPort, QStringLiteral("B") + QString::number(port + 1));
  }

  QString summary = QStringLiteral("接收卡数量：") + QString::number(plan.cards.size()) + QStringLiteral("张　网口数量：") +
                    QString::number(plan.ports) + QStringLiteral("个");
  if (p.dataBackup) summary += QStringLiteral("（另有备份口 ") + QString::number(plan.ports) + QStringLiteral(" 个）");
  summary += QStringLiteral("　处理器：") + QString::number(plan.processors) + QStringLiteral("台（每台 ") +
             QString::number(perProcessor) + QStringLiteral(" 口）　整屏像素：") + QString::number(plan.totalPixelsX) +
             QStringLiteral("×") + QString::number(plan.totalPixelsY);
  text(processorsBottom + 22, 16, summary);
  text(processorsBottom + 48, 12,
       plan.midWallTurns > 0
           ? QStringLiteral("网口带载所限：") + QString::number(plan.midWallTurns) +
                 QStringLiteral(" 处级联在屏体中间折返（按整行或整列分配需要更多网口）。")
           : QStringLiteral("每个网口带一块整卡矩形区域；级联只在屏体边缘折返，从屏体边缘起步。"));
  text(doc->height - 50, 12,
       QStringLiteral("细框：接收卡　粗框：网口区域　箭头：级联方向　实线：网口到首张卡　虚线：末张卡回备份口（B）　标注：网口-序号"));
  text(doc->height - 25, 12,
       QStringLiteral("相邻模组按接收卡带载分组；网口按带载划分整卡矩形区域（") + dataRoutingText(p) + QStringLiteral("）。"));
  return doc;
}

}  // namespace korvane
