#include "core/drawing/data_plan.h"

#include <algorithm>
#include <array>

#include "core/drawing/power.h"

namespace korvane {

namespace {
bool inRange(int v, int lo, int hi) { return v >= lo && v <= hi; }
}  // namespace

QString validateData(const DrawParams& p) {
  if (p.preset == QLatin1String(kCustomPreset) &&
      (!inRange(p.customPixelCols, 1, 10000) || !inRange(p.customPixelRows, 1, 10000)))
    return QStringLiteral("模组像素应为 1–10000 的整数。");
  if (!inRange(p.cardPixelsX, 1, 8192) || !inRange(p.cardPixelsY, 1, 8192))
    return QStringLiteral("接收卡带载像素应为 1–8192 的整数。");
  if (!inRange(p.portPixels, 1, 10000000)) return QStringLiteral("网口带载像素应为 1–10000000 的整数。");
  return {};
}

DataPlan computeDataPlan(const DrawModel& m) {
  const DrawParams& p = m.params;
  if (const QString message = validateData(p); !message.isEmpty()) throw FormatError(message);
  DataPlan plan;
  int pixelCols = p.customPixelCols, pixelRows = p.customPixelRows;
  if (const Preset* row = presetFor(p.preset)) {
    pixelCols = row->pixelCols;
    pixelRows = row->pixelRows;
  }
  plan.modulePixelsX = p.verticalMount ? pixelRows : pixelCols;
  plan.modulePixelsY = p.verticalMount ? pixelCols : pixelRows;
  plan.modulesPerCardX = p.cardPixelsX / plan.modulePixelsX;
  plan.modulesPerCardY = p.cardPixelsY / plan.modulePixelsY;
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
  if (largest > p.portPixels)
    throw FormatError(QStringLiteral("网口带载像素不能小于一张接收卡的像素（") + QString::number(largest) +
                      QStringLiteral("）。"));

  plan.cards.reserve(size_t(plan.cardCols) * size_t(plan.cardRows));
  long long portLoad = 0;
  int port = 0, order = 0;
  for (int r = 0; r < plan.cardRows; ++r) {
    for (int k = 0; k < plan.cardCols; ++k) {
      DataCard c;
      c.cardRow = r;
      c.cardCol = r % 2 == 0 ? k : plan.cardCols - 1 - k;
      c.firstCol = c.cardCol * plan.modulesPerCardX;
      c.firstRow = r * plan.modulesPerCardY;
      c.cols = std::min(plan.modulesPerCardX, p.cols - c.firstCol);
      c.rows = std::min(plan.modulesPerCardY, p.rows - c.firstRow);
      c.pixels = (long long)c.cols * plan.modulePixelsX * c.rows * plan.modulePixelsY;
      if (!plan.cards.empty() && portLoad + c.pixels > p.portPixels) {
        ++port;
        order = 0;
        portLoad = 0;
      }
      c.port = port;
      c.order = order++;
      portLoad += c.pixels;
      plan.cards.push_back(c);
    }
  }
  plan.ports = port + 1;
  return plan;
}

std::unique_ptr<DrawDoc> renderData(const DrawModel& m) {
  const DrawParams& p = m.params;
  const DataPlan plan = computeDataPlan(m);
  const PowerGrid g = powerGrid(m);  // the same cells as the power view
  auto doc = std::make_unique<DrawDoc>();
  doc->width = g.docWidth;
  doc->height = g.docHeight;
  const QString ink = QStringLiteral("#26384d");
  const double cx = g.docWidth / 2;
  auto text = [&](double y, double size, const QString& t) {
    doc->add<TextOp>(cx, y, size, t, ink, QStringLiteral("middle"));
  };
  static const std::array<const char*, 8> palette = {"#1f6fd1", "#d1531f", "#1f9d55", "#9b30c9",
                                                     "#c99a1f", "#1fa4b0", "#c42d6b", "#5a6b1f"};
  auto portColor = [&](int port) { return QString::fromLatin1(palette[size_t(port) % palette.size()]); };

  text(34, 23, QStringLiteral("LED 数据连接图 · 接收卡与网口级联"));
  text(62, 14,
       QString::number(p.cols) + QStringLiteral("列 × ") + QString::number(p.rows) + QStringLiteral("行　模组 ") +
           QString::number(plan.modulePixelsX) + QStringLiteral("×") + QString::number(plan.modulePixelsY) +
           QStringLiteral("px　整屏 ") + QString::number(plan.totalPixelsX) + QStringLiteral("×") +
           QString::number(plan.totalPixelsY) + QStringLiteral("px"));
  text(88, 14,
       QStringLiteral("接收卡带载 ") + QString::number(p.cardPixelsX) + QStringLiteral("×") +
           QString::number(p.cardPixelsY) + QStringLiteral("px（每卡 ") + QString::number(plan.modulesPerCardX) +
           QStringLiteral("×") + QString::number(plan.modulesPerCardY) + QStringLiteral(" 块）　网口带载 ") +
           QString::number(p.portPixels) + QStringLiteral("px　接收卡 ") + QString::number(plan.cards.size()) +
           QStringLiteral("张　网口 ") + QString::number(plan.ports) + QStringLiteral("个"));

  const QString gridColor = QStringLiteral("#c8c8c8");
  for (int i = 0; i <= p.cols; ++i) {
    const double x = g.left + i * g.cellWidth;
    doc->add<LineOp>(x, 120.0, x, 120 + g.gridHeight, 0.6, gridColor, false);
  }
  for (int i = 0; i <= p.rows; ++i) {
    const double y = 120 + i * g.cellHeight;
    doc->add<LineOp>(g.left, y, g.left + g.gridWidth, y, 0.6, gridColor, false);
  }

  auto centre = [&](const DataCard& c) {
    return QPointF(g.left + (c.firstCol + c.cols / 2.0) * g.cellWidth, 120 + (c.firstRow + c.rows / 2.0) * g.cellHeight);
  };
  // Card outlines, inset a little so neighbouring cards stay apart.
  for (const DataCard& c : plan.cards) {
    doc->add<RectOp>(g.left + c.firstCol * g.cellWidth + 3, 120 + c.firstRow * g.cellHeight + 3,
                     c.cols * g.cellWidth - 6, c.rows * g.cellHeight - 6, 1.4, portColor(c.port));
  }
  // The chain of each port from card to card.
  for (size_t i = 1; i < plan.cards.size(); ++i) {
    const DataCard& a = plan.cards[i - 1];
    const DataCard& b = plan.cards[i];
    if (a.port != b.port) continue;
    const QPointF pa = centre(a), pb = centre(b);
    doc->add<LineOp>(pa.x(), pa.y(), pb.x(), pb.y(), 1.2, portColor(b.port), false);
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

  text(g.gridHeight + 152, 16,
       QStringLiteral("接收卡数量：") + QString::number(plan.cards.size()) + QStringLiteral("张　网口数量：") +
           QString::number(plan.ports) + QStringLiteral("个　整屏像素：") + QString::number(plan.totalPixelsX) +
           QStringLiteral("×") + QString::number(plan.totalPixelsY));
  text(g.docHeight - 50, 12,
       QStringLiteral("彩色框：接收卡（颜色区分网口）　彩色线：网口内接收卡级联顺序　方块：网口起点　标注：网口-序号"));
  text(g.docHeight - 25, 12,
       QStringLiteral("相邻模组按接收卡带载分组，从左上角起逐行蛇形级联；网口带载满后由下一网口继续。"));
  return doc;
}

}  // namespace korvane
