/*
 * Turns a scene and its rendered picture into a paged PDF and offers it for saving. exportProposal
 * takes what it needs from the editor state, proposalPdf renders the picture and moves to a pool
 * thread, and writeProposalPdf lays out the pages there. linkedWalls computes the walls before the
 * first page is drawn, because that page names the screens left out. Pages starts each page and
 * returns the box the drawing helpers work in, with coordinates in points. One painter is shared
 * by all of them, so text helpers set their own font and pen instead of relying on what was set
 * before.
 */
#include "core/effect/proposal_pdf.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPointer>
#include <QScopeGuard>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>
#include <functional>
#include <vector>

#include "core/assets.h"
#include "core/drawing/bom.h"
#include "core/drawing/data_plan.h"
#include "core/drawing/drawing_page_state.h"
#include "core/drawing/form.h"
#include "core/drawing/mains.h"
#include "core/drawing/params_file.h"
#include "core/drawing/pdf_export.h"
#include "core/drawing/power.h"
#include "core/drawing/render_drawing.h"
#include "core/drawing/wall_figures.h"
#include "core/effect/effect_page_state.h"
#include "core/effect/video_export.h"
#include "core/services/desktop.h"

namespace korvane {

namespace {

constexpr double kMargin = 32;  // points
const QColor kInk(0x26, 0x38, 0x4d);
const QColor kMuted(0x77, 0x77, 0x77);
const QColor kRule(0xbb, 0xbb, 0xbb);

// With hinting off, glyph widths need not be rounded to whole device units, which at 72 dpi are as
// coarse as a point.
QFont pdfFont(double size, bool bold = false) {
  QFont f;
  f.setFamilies({QString::fromLatin1(kAppFontFamily)});
  f.setHintingPreference(QFont::PreferNoHinting);
  f.setPointSizeF(size);
  f.setBold(bold);
  return f;
}

// One linked wall, read from the record its screen keeps.
struct Wall {
  QString screen;
  DrawModel model;
  WallFigures figures;
  // Set in every wall that linkedWalls returns; keyFigures and writeProposalPdf dereference it on
  // that ground.
  std::shared_ptr<const DrawingScreenState::Planning> planning;
};

// Returns the walls in scene order. A linked screen whose record cannot be read or computed goes
// into `skipped` as its name with the reason in brackets; a screen without a link goes into
// neither list. Hidden screens are not filtered out.
std::vector<Wall> linkedWalls(const Scene& scene, QStringList& skipped) {
  std::vector<Wall> walls;
  for (const ScreenConfig& s : scene.screens) {
    if (!s.wallLink) continue;
    const ParamsFile file = readParamsFile(s.wallLink->params);
    try {
      // Throwing here gives an unreadable file the same handler as a value that computeModel
      // rejects, so one bad record costs only its own wall.
      if (!file.ok()) throw FormatError(file.error);
      Wall w;
      w.screen = s.name;
      w.model = computeModel(paramsFromForm(file.inputs.texts, file.inputs.preset, file.inputs.verticalMount));
      w.figures = wallFigures(w.model);
      // The record's own prices: the bill reads as a quotation when it has them.
      w.planning = std::make_shared<DrawingScreenState::Planning>(
          DrawingScreenState::computePlanning(w.model, file.inputs.unitPrices));
      // Reached only when every step above succeeded, so no half-filled wall gets into the list.
      walls.push_back(std::move(w));
    } catch (const FormatError& e) {
      skipped << s.name + QStringLiteral("（") + e.message() + QStringLiteral("）");
    }
  }
  return walls;
}

// Starts pages and counts them, so the printed number and Proposal::pages come from one counter.
// It keeps references to the writer and the painter, which must outlive it, and the painter must
// already be active because begin() draws at once.
class Pages {
 public:
  Pages(QPdfWriter& writer, QPainter& painter, QString footer)
      : writer_(writer), p_(painter), footer_(std::move(footer)) {}

  // A4 landscape is 842 × 595 points, so 778 × 531 remain inside the margins.
  QRectF area() const {
    const QRectF page = writer_.pageLayout().fullRectPoints();
    return page.adjusted(kMargin, kMargin, -kMargin, -kMargin);
  }
  int count() const { return count_; }

  // Starts a page with its heading; returns the area left below it.
  QRectF begin(const QString& title, const QString& subtitle = {}) {
    // Beginning the painter has already opened the first page; calling newPage() for it too would
    // leave a blank sheet in front.
    if (count_ > 0) writer_.newPage();
    ++count_;
    const QRectF a = area();
    p_.setPen(kInk);
    p_.setFont(pdfFont(15, true));
    p_.drawText(QRectF(a.left(), a.top(), a.width(), 22), Qt::AlignLeft | Qt::AlignVCenter, title);
    if (!subtitle.isEmpty()) {
      p_.setFont(pdfFont(9.5));
      p_.setPen(kMuted);
      p_.drawText(QRectF(a.left(), a.top(), a.width(), 22), Qt::AlignRight | Qt::AlignVCenter, subtitle);
    }
    p_.setPen(QPen(kRule, 0.8));
    p_.drawLine(QPointF(a.left(), a.top() + 27), QPointF(a.right(), a.top() + 27));
    p_.setFont(pdfFont(8));
    p_.setPen(kMuted);
    p_.drawText(QRectF(a.left(), a.bottom() - 12, a.width(), 12), Qt::AlignLeft | Qt::AlignVCenter, footer_);
    p_.drawText(QRectF(a.left(), a.bottom() - 12, a.width(), 12), Qt::AlignRight | Qt::AlignVCenter,
                QStringLiteral("第 %1 页").arg(count_));
    // 36 points clear the heading and its rule at 27, and 20 clear the footer line of 12. On A4
    // landscape the box is 778 × 475.
    return QRectF(a.left(), a.top() + 36, a.width(), a.height() - 36 - 20);
  }

 private:
  QPdfWriter& writer_;
  QPainter& p_;
  QString footer_;
  int count_ = 0;
};

// Scales a size to the largest that fits the box with its proportions kept, enlarging small ones
// too, centred across and aligned to the top. A 2400 × 1200 picture in a 778 × 475 box gets s =
// min(0.324, 0.396) and becomes 778 × 389. Both sides must be above zero, which the callers check.
QRectF fitted(QSizeF size, const QRectF& box) {
  const double s = std::min(box.width() / size.width(), box.height() / size.height());
  const QSizeF d(size.width() * s, size.height() * s);
  return QRectF(box.center().x() - d.width() / 2, box.top(), d.width(), d.height());
}

void drawDoc(QPainter& p, const DrawDoc& doc, const QRectF& box) {
  // Written as negated comparisons so that NaN is turned away together with zero and negative
  // sizes.
  if (!(doc.width > 0) || !(doc.height > 0)) return;
  const QRectF at = fitted(QSizeF(doc.width, doc.height), box);
  p.save();
  p.translate(at.topLeft());
  // The scale is points per document unit. Width alone is enough to get it, because fitted() keeps
  // the proportions.
  paintDocForPdf(p, doc, at.width() / doc.width);
  p.restore();
}

void note(QPainter& p, const QRectF& box, const QString& text) {
  p.setFont(pdfFont(11));
  p.setPen(kInk);
  p.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
}

QString kg(double v) { return fmt(v) + QStringLiteral(" kg"); }

// Builds the label and value pairs for one wall. The first six rows are always there; rigging,
// power, mains and data rows appear only when the planning holds that part, and its message comes
// last if it has one.
std::vector<std::pair<QString, QString>> keyFigures(const Wall& w) {
  const DrawModel& m = w.model;
  const DrawParams& p = m.params;
  const WallFigures& f = w.figures;
  const auto& plan = *w.planning;
  std::vector<std::pair<QString, QString>> rows;
  // Millimetres become metres, and the area is divided by 1e6: 3840 × 2160 mm gives 3.84 × 2.16 m
  // and 8.2944 m² before formatting.
  rows.push_back({QStringLiteral("显示尺寸"), fmt(f.widthMm / 1000) + QStringLiteral(" × ") + fmt(f.heightMm / 1000) +
                                               QStringLiteral(" m（面积 ") + fmt(f.widthMm * f.heightMm / 1e6) +
                                               QStringLiteral(" m²）")});
  rows.push_back({QStringLiteral("外框尺寸"), fmt(m.outerWidth) + QStringLiteral(" × ") + fmt(m.outerHeight) +
                                               QStringLiteral(" mm") + (m.embedded ? QStringLiteral("（内嵌式）") : QString())});
  rows.push_back({QStringLiteral("分辨率"), QStringLiteral("%1 × %2 px").arg(f.pixelsX).arg(f.pixelsY)});
  rows.push_back({QStringLiteral("点间距"), pitchText(f.pitch) + QStringLiteral("（") + fmt(f.pitch) + QStringLiteral(" mm）")});
  rows.push_back({QStringLiteral("模组"), QStringLiteral("%1 × %2 = %3 块，每块 ").arg(p.cols).arg(p.rows).arg(p.cols * p.rows) +
                                           fmt(m.moduleWidth) + QStringLiteral(" × ") + fmt(m.moduleHeight) +
                                           QStringLiteral(" mm、%1 × %2 px").arg(f.modulePixelsX).arg(f.modulePixelsY)});
  QString weight = QStringLiteral("钢结构 ") + kg(m.totalWeight);
  // The weight of one module is optional. Without it the row says so, which keeps the steel weight
  // from being read as the total; with 0.5 kg and 10 × 6 modules, 30 kg are added.
  if (p.moduleWeight) {
    const double modules = *p.moduleWeight * p.cols * p.rows;
    weight += QStringLiteral("，模组 ") + kg(modules) + QStringLiteral("，合计 ") + kg(m.totalWeight + modules);
  } else {
    weight += QStringLiteral("（模组重量未填写，未计入）");
  }
  rows.push_back({QStringLiteral("重量"), weight});
  if (plan.rigging) {
    // The bracket names what the total covers, so receiving cards are listed only when they were
    // counted.
    rows.push_back({QStringLiteral("吊装总重"), kg(plan.rigging->total) + QStringLiteral("（钢结构、模组、电源") +
                                                 (plan.rigging->cardsCounted ? QStringLiteral("、接收卡）") : QStringLiteral("）"))});
  }
  if (plan.power) {
    rows.push_back({QStringLiteral("功率"), QStringLiteral("模组总功率 ") + fmt(plan.power->moduleTotalWatts) +
                                             QStringLiteral(" W，电源额定总功率 ") + fmt(plan.power->ratedTotalWatts) +
                                             QStringLiteral(" W，电源 %1 台").arg(plan.power->groups.size())});
  }
  if (plan.mains) {
    QStringList phases;
    // The index starts at 0 but phaseName is given 1 for the first phase.
    for (size_t i = 0; i < plan.mains->phaseAmps.size(); ++i)
      phases << phaseName(int(i) + 1) + QLatin1Char(' ') + ampsText(plan.mains->phaseAmps[i]) + QStringLiteral(" A");
    rows.push_back({QStringLiteral("交流输入"), fmt(plan.mains->acWatts) + QStringLiteral(" W，") +
                                                 fmt(plan.mains->apparentPower) + QStringLiteral(" VA，") +
                                                 fmt(p.mainsVoltage) + QStringLiteral(" V ") +
                                                 (p.phases == 3 ? QStringLiteral("三相（线电压）") : QStringLiteral("单相"))});
    rows.push_back({QStringLiteral("相电流"), phases.join(QStringLiteral("，"))});
    rows.push_back({QStringLiteral("配电回路"), QStringLiteral("%1 路（断路器 ").arg(plan.mains->circuits.size()) +
                                                 fmt(p.breakerAmps) + QStringLiteral(" A，每路不超过 ") +
                                                 ampsText(plan.mains->circuitLimit) + QStringLiteral(" A）")});
  }
  if (plan.data) {
    rows.push_back({QStringLiteral("接收卡"), QStringLiteral("%1 张（每卡 %2 × %3 块模组）")
                                               .arg(plan.data->cards.size())
                                               .arg(plan.data->modulesPerCardX)
                                               .arg(plan.data->modulesPerCardY)});
    rows.push_back({QStringLiteral("网口"), QStringLiteral("%1 个（每口带载 %2 px）").arg(plan.data->ports).arg(p.portPixels)});
    rows.push_back({QStringLiteral("处理器"), QStringLiteral("%1 台（共用 %2 个网口，含备份），输入不低于 %3 × %4")
                                               .arg(plan.data->processors)
                                               .arg(plan.data->processorPortsUsed)
                                               .arg(f.pixelsX)
                                               .arg(f.pixelsY)});
  }
  if (!plan.message.isEmpty()) rows.push_back({QStringLiteral("说明"), plan.message});
  return rows;
}

// Draws one row every 28 points with no page break. keyFigures returns at most 15 rows, which take
// 420 of the 475 points on the page; 16 would still fit, 17 would not. Values are drawn on a
// single line without wrapping.
void figuresPage(QPainter& p, const QRectF& box, const Wall& w) {
  double y = box.top();
  const double labelW = 110;
  for (const auto& [label, value] : keyFigures(w)) {
    p.setFont(pdfFont(11, true));
    p.setPen(kInk);
    p.drawText(QRectF(box.left(), y, labelW, 24), Qt::AlignLeft | Qt::AlignVCenter, label);
    p.setFont(pdfFont(11));
    p.drawText(QRectF(box.left() + labelW, y, box.width() - labelW, 24), Qt::AlignLeft | Qt::AlignVCenter, value);
    p.setPen(QPen(kRule, 0.5));
    p.drawLine(QPointF(box.left(), y + 25), QPointF(box.right(), y + 25));
    y += 28;
  }
}

// The bill of materials over as many pages as it needs.
void bomPages(Pages& pages, QPainter& p, const QString& title, const Bom& bom) {
  // Shares of the table width, eight columns here and ten in the priced list. Each list adds up to
  // 1, so the last column ends at the right edge; widening one column means narrowing another.
  static const std::vector<double> plain{0.08, 0.16, 0.32, 0.09, 0.06, 0.095, 0.095, 0.10};
  static const std::vector<double> priced{0.07, 0.14, 0.26, 0.08, 0.05, 0.08, 0.08, 0.08, 0.08, 0.08};
  const QStringList header = bomHeader(bom);
  // The number of headings picks the list, not bom.priced. The limit n then keeps every index
  // inside both the header and the shares, so headings past the tenth would not be drawn.
  const std::vector<double>& shares = header.size() > int(plain.size()) ? priced : plain;
  const int n = int(std::min<qsizetype>(header.size(), qsizetype(shares.size())));
  QRectF box;
  double y = 0;
  std::vector<double> x;
  const QFont body = pdfFont(9);
  // Resets box, x and y through its captures, so it has to run before the first row. It repeats
  // the column headings on every page and leaves the bold heading font set.
  auto startPage = [&] {
    box = pages.begin(title, bom.subtitle);
    x.assign(size_t(n) + 1, box.left());
    // Column i runs from x[i] to x[i + 1], hence n + 1 entries. In a box 778 wide, the plain list
    // puts the first two edges 62.24 and 186.72 points from the left.
    for (int i = 0; i < n; ++i) x[size_t(i + 1)] = x[size_t(i)] + shares[size_t(i)] * box.width();
    y = box.top();
    p.fillRect(QRectF(box.left(), y, box.width(), 20), QColor(0xe8, 0xee, 0xf5));
    p.setFont(pdfFont(9, true));
    p.setPen(kInk);
    for (int i = 0; i < n; ++i)
      p.drawText(QRectF(x[size_t(i)] + 3, y, x[size_t(i + 1)] - x[size_t(i)] - 6, 20),
                 Qt::AlignVCenter | Qt::AlignLeft, header[i]);
    y += 20;
  };
  startPage();
  for (const BomRow& r : bom.rows) {
    // A row with fewer cells than columns is padded with empty ones, because the loops below read
    // cells[i] for every column.
    QStringList cells = bomCells(bom, r);
    while (cells.size() < n) cells << QString();
    // The tallest cell sets the row height, with 3 points above and below and 18 as the minimum: a
    // cell measured at 40 gives 46.
    double h = 18;
    const QFontMetricsF fm(body);
    for (int i = 0; i < n; ++i)
      h = std::max(h, fm.boundingRect(QRectF(0, 0, x[size_t(i + 1)] - x[size_t(i)] - 6, 1000),
                                      Qt::TextWordWrap, cells[i]).height() + 6);
    // Tested before anything of the row is drawn, so a row is not split between pages. The font
    // and pen are set after this, since startPage() changes both.
    if (y + h > box.bottom()) startPage();
    p.setFont(body);
    p.setPen(kInk);
    for (int i = 0; i < n; ++i)
      p.drawText(QRectF(x[size_t(i)] + 3, y + 3, x[size_t(i + 1)] - x[size_t(i)] - 6, h - 6),
                 Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, cells[i]);
    p.setPen(QPen(kRule, 0.5));
    p.drawLine(QPointF(box.left(), y + h), QPointF(box.right(), y + h));
    y += h;
  }
  if (!bom.notes.isEmpty()) {
    p.setFont(pdfFont(8.5));
    p.setPen(kMuted);
    const QString text = bom.notes.join(QLatin1Char('\n'));
    const double need = QFontMetricsF(pdfFont(8.5)).boundingRect(QRectF(0, 0, box.width(), 1000), Qt::TextWordWrap, text).height();
    if (y + 8 + need > box.bottom()) startPage();
    p.drawText(QRectF(box.left(), y + 8, box.width(), need + 4), Qt::AlignLeft | Qt::TextWordWrap, text);
  }
}

}  // namespace

// Returns an empty Proposal when the painter cannot begin or end; proposalPdf recognises the
// failure by the empty pdf. Wall records are read from their files in here, so the call does disk
// work as well as drawing.
Proposal writeProposalPdf(const Scene& scene, const QImage& mockup, const QString& sceneName, const QDate& date) {
  ensureAppFont();
  Proposal out;
  QStringList skipped;
  const std::vector<Wall> walls = linkedWalls(scene, skipped);
  out.walls = int(walls.size());

  // The buffer writes straight into out.pdf, so `out` has to stay in place until the buffer is
  // closed.
  QBuffer buffer(&out.pdf);
  buffer.open(QIODevice::WriteOnly);
  QPdfWriter writer(&buffer);
  writer.setResolution(72);  // one device unit per point
  writer.setPageSize(QPageSize(QPageSize::A4));
  writer.setPageOrientation(QPageLayout::Landscape);
  // Zero margins put the painter's origin at the corner of the sheet, which is what Pages::area()
  // assumes when it insets the full page itself.
  writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
  writer.setTitle(sceneName + QStringLiteral(" · LED 显示屏方案书"));
  writer.setCreator(QStringLiteral("Korvane"));
  QPainter p;
  if (!p.begin(&writer)) return {};
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setRenderHint(QPainter::SmoothPixmapTransform, true);
  const QString dateText = date.toString(QStringLiteral("yyyy-MM-dd"));
  Pages pages(writer, p, sceneName + QStringLiteral(" · LED 显示屏方案书 · ") + dateText);

  // The mock-up, as large as the page allows.
  QRectF box = pages.begin(sceneName + QStringLiteral(" · 效果图"), dateText);
  QStringList notes;
  if (walls.empty()) notes << QStringLiteral("本场景没有关联结构参数的屏体，方案书只含效果图。");
  if (!skipped.isEmpty()) notes << QStringLiteral("以下屏体的结构参数无效，未列入：") + skipped.join(QStringLiteral("、"));
  // Takes 18 points per note off the bottom before the picture is fitted. With both notes the box
  // shrinks from 475 to 439, and their text ends 4 points above the footer.
  if (!notes.isEmpty()) box.setBottom(box.bottom() - 18 * notes.size());
  // A picture that could not be decoded is null and is left out; fitted() would divide by its zero
  // size.
  if (!mockup.isNull()) p.drawImage(fitted(QSizeF(mockup.size()), box), mockup);
  if (!notes.isEmpty()) {
    p.setFont(pdfFont(10));
    p.setPen(kInk);
    p.drawText(QRectF(box.left(), box.bottom() + 4, box.width(), 18 * notes.size()), Qt::AlignLeft | Qt::AlignTop,
               notes.join(QLatin1Char('\n')));
  }

  // Each wall takes at least five pages: figures, structure, power wiring, data wiring and
  // materials. One wall with a one-page bill therefore makes six pages with the mock-up.
  for (const Wall& w : walls) {
    const QString head = w.screen + QStringLiteral(" · ");
    figuresPage(p, pages.begin(head + QStringLiteral("关键参数"), wallSummary(w.figures)), w);
    const auto structure = renderDrawing(w.model, QStringLiteral("combined"));
    drawDoc(p, *structure, pages.begin(head + QStringLiteral("结构图")));
    // The page is started outside the try, so a drawing that fails still has a page for its
    // reason. renderPower runs before drawDoc paints anything, which leaves the box empty for the
    // note.
    box = pages.begin(head + QStringLiteral("电源接线图"));
    try {
      drawDoc(p, *renderPower(w.model), box);
    } catch (const FormatError& e) {
      note(p, box, QStringLiteral("电源接线图无法生成：") + e.message());
    }
    box = pages.begin(head + QStringLiteral("数据连接图"));
    try {
      drawDoc(p, *renderData(w.model), box);
    } catch (const FormatError& e) {
      note(p, box, QStringLiteral("数据连接图无法生成：") + e.message());
    }
    if (w.planning->bom) {
      const Bom& bom = *w.planning->bom;
      bomPages(pages, p, head + (bom.priced ? QStringLiteral("材料清单与报价") : QStringLiteral("材料清单")), bom);
    } else {
      note(p, pages.begin(head + QStringLiteral("材料清单")),
           QStringLiteral("材料清单无法生成：") + w.planning->bomMessage);
    }
  }
  out.pages = pages.count();
  // Ending the painter completes the PDF, so it must happen while the buffer is still open.
  if (!p.end()) return {};
  buffer.close();
  return out;
}

// The parameters are values because the coroutine outlives the call and needs them after it has
// been suspended. The resources are moved into the rendering, while the scene is kept for reading
// the walls afterwards.
QCoro::Task<Proposal> proposalPdf(Scene scene, MediaMap resources, double time, QString sceneName, QDate date) {
  auto rendering = exportScenePng(scene, std::move(resources), time, 2400);
  const QByteArray png = co_await std::move(rendering);
  // Captures copies, so the worker does not depend on the coroutine's own variables.
  QFuture<Proposal> writing = QtConcurrent::run([scene, png, sceneName, date] {
    QImage mockup;
    mockup.loadFromData(png, "png");
    return writeProposalPdf(scene, mockup, sceneName, date);
  });
  Proposal out = co_await writing;
  // Turns the empty result into an exception, which exportProposal reports like any other media
  // failure.
  if (out.pdf.isEmpty()) throw MediaError(QStringLiteral("PDF 生成失败"));
  co_return out;
}

// Allows one export at a time across all editors, since `running` is static; a second call returns
// without a message. The state can be destroyed during a wait, so after each co_await it is used
// only once `self` has been tested.
QCoro::Task<> exportProposal(EffectScreenState* state, QString sceneName) {
  static bool running = false;
  QPointer<EffectScreenState> self(state);
  if (!state || running) co_return;
  if (state->loadingCount() >= 1) {
    state->notify(QStringLiteral("素材正在读取，请稍后导出。"));
    co_return;
  }
  // Set after the early returns, which must not clear a flag they do not own. The guard resets it
  // on every later way out, exceptions included.
  running = true;
  const auto done = qScopeGuard([] { running = false; });
  try {
    // Everything needed from the state is read here, before the first wait.
    auto writing = proposalPdf(state->scene().copy(), state->resources(), state->previewTime(), sceneName,
                               QDate::currentDate());
    const Proposal proposal = co_await std::move(writing);
    if (!self) co_return;
    auto saving = saveFileDialog(proposal.pdf, QStringLiteral("pdf"), sceneName + QStringLiteral("-方案书"), false);
    const std::optional<QString> path = co_await std::move(saving);
    if (!self) co_return;
    if (!path) {
      state->notify(QStringLiteral("已取消保存"));
    } else {
      // The path is inserted last, so a percent sign followed by a digit in it cannot be taken for
      // a placeholder by a later arg().
      state->notify(QStringLiteral("方案书已保存（%1 页%2）：%3")
                        .arg(proposal.pages)
                        .arg(proposal.walls ? QStringLiteral("，%1 个屏体").arg(proposal.walls)
                                            : QStringLiteral("，没有关联结构参数的屏体，只含效果图"))
                        .arg(*path));
    }
  } catch (const MediaError& e) {
    // The exception may arrive after a wait, when the state could already be gone.
    if (self) state->notify(QStringLiteral("方案书导出失败：") + e.message(), true);
  } catch (const std::exception& e) {
    if (self) state->notify(QStringLiteral("方案书导出失败：") + QString::fromUtf8(e.what()), true);
  }
}

}  // namespace korvane
