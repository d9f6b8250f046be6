/*
 * Shows the bill of materials of the current planning as a summary line and a table, takes in unit
 * prices and starts the exports. Data runs one way: refresh() hands the planning's bill to
 * BomModel, and the view reads its cells from there. An edited price does not change the bill in
 * place; setData() posts it to the state, and the new figures arrive with a later refresh(). The
 * table is rebuilt only when the planning object itself is a different one.
 */
#include "app/drawing/bom_card.h"

#include <QAbstractTableModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "app/drawing/card_parts.h"
#include "app/shell/theme.h"
#include "app/widgets/collapsible_section.h"
#include "app/widgets/header_icon.h"
#include "app/widgets/text_label.h"
#include "core/drawing/bom.h"

namespace korvane {

namespace {

// The bill of materials as a table; cells are made as the view asks for them. Only the
// unit price of a bought item is editable; the edit goes to the state, which reprices the bill.
class BomModel final : public QAbstractTableModel {
 public:
  explicit BomModel(DrawingScreenState* state) : state_(state) {}
  // Shares ownership of the bill, so the rows stay valid while the view reads them. The swap must
  // sit between the begin and end calls, which make the view drop its old indexes. A null bill
  // leaves the headers but no rows.
  void setBom(std::shared_ptr<const Bom> bom) {
    beginResetModel();
    bom_ = std::move(bom);
    endResetModel();
  }
  const Bom* bom() const { return bom_.get(); }
  // First of the price columns. title() subtracts it to index bomPriceColumns(), so column 8 reads
  // entry 0 and column 9 entry 1. This holds only while bomColumns() has exactly eight entries, in
  // the order of the cases in cell().
  static constexpr int kPrice = 8;
  static constexpr int kAmount = 9;
  static QString cell(const BomRow& r, int column) {
    switch (column) {
      case 0: return r.category;
      case 1: return r.name;
      case 2: return r.size;
      case 3: return r.quantity;
      case 4: return r.unit;
      case 5: return r.unitLength;
      case 6: return r.totalLength;
      case 7: return r.weight;
      case kPrice: return r.unitPrice;
      default: return r.amount;
    }
  }
  static QString title(int column) {
    return column < kPrice ? bomColumns().value(column) : bomPriceColumns().value(column - kPrice);
  }
  // The total row is known only by its category text, so a change of that wording where the bill
  // is built must be made here too.
  static bool isTotal(const BomRow& r) { return r.category == QStringLiteral("合计"); }
  // Quantity and everything from the unit length on are right-aligned; column 4, the unit, is text
  // and stays left-aligned between them.
  static bool isNumber(int column) { return column == 3 || column >= 5; }

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() || !bom_ ? 0 : int(bom_->rows.size());
  }
  int columnCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : int(bomColumns().size() + bomPriceColumns().size());
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // A non-empty id marks a row whose price can be entered, and setData() sends the same id to
    // the state as the key. Rows without one, whatever their category, stay read-only.
    if (bom_ && index.isValid() && index.column() == kPrice && !bom_->rows[size_t(index.row())].id.isEmpty())
      f |= Qt::ItemIsEditable;
    return f;
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!bom_ || !index.isValid()) return {};
    const BomRow& r = bom_->rows[size_t(index.row())];
    const int c = index.column();
    // A price text that does not parse cleanly is still displayed as it stands; it is only
    // coloured as an error, and its tooltip gives the problem instead of the entry hint.
    const bool badPrice = c == kPrice && !priceProblem(r.unitPrice).isEmpty();
    switch (role) {
      case Qt::DisplayRole:
      case Qt::EditRole: return cell(r, c);
      case Qt::ToolTipRole:
        if (badPrice) return priceProblem(r.unitPrice);
        if (c == kPrice && !r.id.isEmpty()) return QStringLiteral("单击填写单价（元 / ") + r.unit + QStringLiteral("）");
        return c == 2 ? QVariant(r.size) : QVariant();
      case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment(Qt::AlignVCenter | (isNumber(c) ? Qt::AlignRight : Qt::AlignLeft)));
      case Qt::ForegroundRole:
        if (badPrice) return QColor::fromRgba(palette::error);
        return c == 0 ? QVariant(QColor::fromRgba(palette::mutedText)) : QVariant();
      case Qt::BackgroundRole:
        // Editable price cells stand out a little from the figures.
        return c == kPrice && !r.id.isEmpty() ? QVariant(QColor::fromRgba(palette::panel)) : QVariant();
      case Qt::FontRole: return isTotal(r) && c > 0 ? QVariant(appFont(11, QFont::DemiBold)) : QVariant();
      default: return {};
    }
  }
  // Returning true means that the edit was accepted, not that the bill has changed: the cell keeps
  // its old text until setBom() brings the repriced bill. The id and text are copied first,
  // because the row may be gone by the time the queued call runs.
  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    if (!bom_ || role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable)) return false;
    const QString id = bom_->rows[size_t(index.row())].id;
    const QString text = value.toString();
    // The state rebuilds the bill, which resets this model: not while the editor is still closing.
    QPointer<DrawingScreenState> state(state_);
    QMetaObject::invokeMethod(
        state_, [state, id, text] {
          if (state) state->setUnitPrice(id, text);
        },
        Qt::QueuedConnection);
    return true;
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) return title(section);
    if (orientation == Qt::Horizontal && role == Qt::TextAlignmentRole)
      return QVariant::fromValue(Qt::Alignment(Qt::AlignVCenter | (isNumber(section) ? Qt::AlignRight : Qt::AlignLeft)));
    return {};
  }

 private:
  DrawingScreenState* state_;
  std::shared_ptr<const Bom> bom_;
};

}  // namespace

BomCard::BomCard(DrawingScreenState* state) : PanelCard(QStringLiteral("材料清单")) {
  setObjectName(QStringLiteral("bomCard"));
  setLeading(new HeaderIcon(HeaderIcon::Grid));
  // A bill without prices is a bill of materials; with them, a quotation.
  bomHeader_ = textLabel(QStringLiteral("03 / 清单"), 10, palette::dimText);
  bomHeader_->setObjectName(QStringLiteral("bomHeader"));
  setTrailing(bomHeader_);
  bomSummary_ = textLabel(QString(), 11, palette::softText);
  bomSummary_->setObjectName(QStringLiteral("bomSummary"));
  bomSummary_->setWordWrap(true);
  addWidget(bomSummary_);

  bomSection_ = new CollapsibleSection(QStringLiteral("明细表"), QStringLiteral("模组 / 电源 / 控制 / 钢材 / 配电"));
  bomSection_->setObjectName(QStringLiteral("bomSection"));
  connect(bomSection_, &CollapsibleSection::toggled, state, &DrawingScreenState::setBomOpen);
  bomTable_ = new QTableView;
  bomTable_->setObjectName(QStringLiteral("bomTable"));
  bomTable_->setModel(new BomModel(state));
  // A view does not take ownership of its model, so the model is made a child of the table and
  // dies with it.
  bomTable_->model()->setParent(bomTable_);
  bomTable_->verticalHeader()->hide();
  bomTable_->verticalHeader()->setDefaultSectionSize(26);
  // CurrentChanged opens the editor as soon as a cell becomes current, which is what lets a single
  // click start a price entry. The model's flags() keeps the other cells closed to all of these
  // triggers.
  bomTable_->setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::DoubleClicked |
                             QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
  bomTable_->setSelectionMode(QAbstractItemView::NoSelection);
  bomTable_->setWordWrap(false);
  bomTable_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  bomTable_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  bomTable_->setFont(appFont(11));
  QHeaderView* header = bomTable_->horizontalHeader();
  header->setFont(appFont(11, QFont::DemiBold));
  header->setHighlightSections(false);
  // Columns are fitted once per table (refreshTable), not at every layout, and keep a
  // readable width: a narrow card scrolls the table sideways instead of cutting texts.
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->setStretchLastSection(false);
  bomTable_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  bomTable_->setStyleSheet(
      QStringLiteral("QTableView{background:%1;color:%2;gridline-color:%3;border:1px solid %3;border-radius:6px;}"
                     "QTableView::item{padding:0 8px;}"
                     "QHeaderView::section{background:%4;color:%5;border:none;border-bottom:1px solid %3;"
                     "padding:5px 8px;}")
          .arg(cssColor(palette::field), cssColor(palette::text), cssColor(palette::line), cssColor(palette::panel),
               cssColor(palette::mutedText)));
  auto* tableBox = new QWidget;
  auto* tb = new QVBoxLayout(tableBox);
  tb->setContentsMargins(0, 10, 0, 0);
  tb->addWidget(bomTable_);
  bomSection_->body()->addWidget(tableBox);
  addWidget(bomSection_);

  auto* buttons = new QWidget;
  auto* bl = new QHBoxLayout(buttons);
  bl->setContentsMargins(0, 14, 0, 0);
  bl->setSpacing(10);
  for (const auto& [format, text] : {std::pair{QStringLiteral("csv"), QStringLiteral("↓ 导出 CSV")},
                                     std::pair{QStringLiteral("pdf"), QStringLiteral("↓ 导出 PDF")}}) {
    auto* b = new SideButton(text, drawing_cards::exportButtonStyle(format));
    b->setObjectName(QStringLiteral("bom-") + format);
    // The click handler outlives the loop, so it captures its own copy of the format; a structured
    // binding cannot be captured directly before C++20.
    const QString f = format;
    connect(b, &SideButton::clicked, this, [state, f] { state->exportBom(f); });
    bomButtons_.append(b);
    bl->addWidget(b, 1);
  }
  addWidget(buttons);
  addWidget(drawing_cards::note(QStringLiteral("单击“单价”格填写单价（元），金额与总金额随之计算并随参数保存；不填单价时导出的是材料清单。"
                                               "CSV 为带 BOM 的 UTF-8，电子表格可直接打开；PDF 为 A4 页面。")));
}

void BomCard::refresh(const DrawingScreenState& s) {
  for (SideButton* b : bomButtons_) b->setEnabled(!s.exporting());
  bomSection_->setOpen(s.bomOpen());
  refreshTable(s);
}

// Does the costly part of refresh() once per planning, comparing pointers rather than contents.
// bomShown_ covers the first call: with no planning yet, both pointers are null, and without the
// flag the waiting text would never be set. Holding the planning in bomPlanning_ also keeps its
// address from being reused by a newer one, which would look unchanged.
void BomCard::refreshTable(const DrawingScreenState& s) {
  if (bomShown_ && bomPlanning_ == s.planning()) return;
  bomShown_ = true;
  bomPlanning_ = s.planning();
  // Borrowed for this call only; bomPlanning_ keeps the planning, and with it the bill, alive.
  const Bom* bom = s.planning() ? s.planning()->bom.get() : nullptr;
  if (!s.planning()) {
    bomSummary_->setText(QStringLiteral("等待生成图纸"));
    setTextColor(bomSummary_, palette::mutedText);
  } else if (!bom) {
    bomSummary_->setText(QStringLiteral("材料清单无法生成：") + s.planning()->bomMessage);
    setTextColor(bomSummary_, palette::error);
  } else if (!bom->problems.isEmpty() || !s.planning()->priceProblems.isEmpty()) {
    // The rows that stand are shown; what could not be computed is named.
    QStringList lines = {bom->subtitle};
    for (const QString& problem : bom->problems) lines << QStringLiteral("未能计算 · ") + problem;
    lines << s.planning()->priceProblems;
    bomSummary_->setText(lines.join(QLatin1Char('\n')));
    setTextColor(bomSummary_, palette::error);
  } else {
    bomSummary_->setText(bom->subtitle);
    setTextColor(bomSummary_, palette::softText);
  }
  bomHeader_->setText(bom && bom->priced ? QStringLiteral("03 / 报价") : QStringLiteral("03 / 清单"));
  auto* model = static_cast<BomModel*>(bomTable_->model());
  // Runs before the early return below, so that a missing bill also empties the table instead of
  // leaving old rows under the new message.
  model->setBom(s.planning() ? s.planning()->bom : nullptr);
  if (!bom) return;
  // Column widths from the texts themselves: the view would build every cell to measure it.
  const QFontMetrics plain(appFont(11)), bold(appFont(11, QFont::DemiBold));
  for (int c = 0; c < model->columnCount(); ++c) {
    int width = bold.horizontalAdvance(BomModel::title(c));
    for (const BomRow& r : bom->rows)
      width = std::max(width, (BomModel::isTotal(r) ? bold : plain).horizontalAdvance(BomModel::cell(r, c)));
    // The size column holds the long texts: it keeps them readable up to a cap (the tooltip has the rest).
    if (c == 2) width = std::clamp(width, kMinSizeColumn, kMaxSizeColumn);
    // Both money columns have room for a ten-character figure even while they are empty, so a
    // price can be typed without the column being refitted.
    if (c == BomModel::kPrice || c == BomModel::kAmount) width = std::max(width, plain.horizontalAdvance(QStringLiteral("0000000.00")));
    // The extra 22 px are the 8 px item padding of the style sheet on both sides plus 6 px of
    // slack. A size text 600 px wide is capped at 420 and gives a 442 px column; one of 100 px is
    // raised to 180 and gives 202.
    bomTable_->setColumnWidth(c, width + 2 * 8 + 6);
  }
  // All rows of a small wall show at once; longer lists scroll inside the card.
  const int rowsHeight = bomTable_->verticalHeader()->defaultSectionSize() * int(bom->rows.size());
  const int scrollBar = bomTable_->horizontalScrollBar()->sizeHint().height();
  // With 26 px rows, 10 rows need 260 px plus the header, scroll bar and margin. At 19 rows the
  // rows alone take 494 px, so the 480 px cap applies and the table scrolls. Room for the
  // horizontal bar is reserved even when it is hidden, so that it cannot cover the last row.
  bomTable_->setFixedHeight(std::min(480, rowsHeight + bomTable_->horizontalHeader()->sizeHint().height() + scrollBar + 4));
}

}  // namespace korvane
