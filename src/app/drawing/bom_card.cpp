#include "app/drawing/bom_card.h"

#include <QAbstractTableModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <QVBoxLayout>

#include "app/drawing/card_parts.h"
#include "app/shell/theme.h"
#include "app/widgets/collapsible_section.h"
#include "app/widgets/header_icon.h"
#include "app/widgets/text_label.h"
#include "core/drawing/bom.h"

namespace korvane {

namespace {

// The bill of materials as a read-only table; cells are made as the view asks for them.
class BomModel final : public QAbstractTableModel {
 public:
  void setBom(std::shared_ptr<const Bom> bom) {
    beginResetModel();
    bom_ = std::move(bom);
    endResetModel();
  }
  const Bom* bom() const { return bom_.get(); }
  static QString cell(const BomRow& r, int column) {
    switch (column) {
      case 0: return r.category;
      case 1: return r.name;
      case 2: return r.size;
      case 3: return r.quantity;
      case 4: return r.unit;
      case 5: return r.unitLength;
      case 6: return r.totalLength;
      default: return r.weight;
    }
  }
  static bool isTotal(const BomRow& r) { return r.category == QLatin1String("合计"); }
  static bool isNumber(int column) { return column == 3 || column >= 5; }

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() || !bom_ ? 0 : int(bom_->rows.size());
  }
  int columnCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : int(bomColumns().size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!bom_ || !index.isValid()) return {};
    const BomRow& r = bom_->rows[size_t(index.row())];
    const int c = index.column();
    switch (role) {
      case Qt::DisplayRole: return cell(r, c);
      case Qt::ToolTipRole: return c == 2 ? QVariant(r.size) : QVariant();
      case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment(Qt::AlignVCenter | (isNumber(c) ? Qt::AlignRight : Qt::AlignLeft)));
      case Qt::ForegroundRole: return c == 0 ? QVariant(QColor::fromRgba(palette::mutedText)) : QVariant();
      case Qt::FontRole: return isTotal(r) && c > 0 ? QVariant(appFont(11, QFont::DemiBold)) : QVariant();
      default: return {};
    }
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) return bomColumns().value(section);
    if (orientation == Qt::Horizontal && role == Qt::TextAlignmentRole)
      return QVariant::fromValue(Qt::Alignment(Qt::AlignVCenter | (isNumber(section) ? Qt::AlignRight : Qt::AlignLeft)));
    return {};
  }

 private:
  std::shared_ptr<const Bom> bom_;
};

}  // namespace

BomCard::BomCard(DrawingScreenState* state) : PanelCard(QStringLiteral("材料清单")) {
  setObjectName(QStringLiteral("bomCard"));
  setLeading(new HeaderIcon(HeaderIcon::Grid));
  setTrailing(textLabel(QStringLiteral("03 / 报价"), 10, palette::dimText));
  bomSummary_ = textLabel(QString(), 11, palette::softText);
  bomSummary_->setObjectName(QStringLiteral("bomSummary"));
  bomSummary_->setWordWrap(true);
  addWidget(bomSummary_);

  bomSection_ = new CollapsibleSection(QStringLiteral("明细表"), QStringLiteral("模组 / 电源 / 控制 / 钢材 / 配电"));
  bomSection_->setObjectName(QStringLiteral("bomSection"));
  connect(bomSection_, &CollapsibleSection::toggled, state, &DrawingScreenState::setBomOpen);
  bomTable_ = new QTableView;
  bomTable_->setObjectName(QStringLiteral("bomTable"));
  bomTable_->setModel(new BomModel);
  bomTable_->model()->setParent(bomTable_);
  bomTable_->verticalHeader()->hide();
  bomTable_->verticalHeader()->setDefaultSectionSize(26);
  bomTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  bomTable_->setSelectionMode(QAbstractItemView::NoSelection);
  bomTable_->setFocusPolicy(Qt::NoFocus);
  bomTable_->setWordWrap(false);
  bomTable_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  bomTable_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  bomTable_->setFont(appFont(11));
  QHeaderView* header = bomTable_->horizontalHeader();
  header->setFont(appFont(11, QFont::DemiBold));
  header->setHighlightSections(false);
  // Columns are fitted once per table (refreshTable), not at every layout.
  header->setSectionResizeMode(QHeaderView::Fixed);
  header->setSectionResizeMode(2, QHeaderView::Stretch);  // the size column takes what is left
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
    const QString f = format;
    connect(b, &SideButton::clicked, this, [state, f] { state->exportBom(f); });
    bomButtons_.append(b);
    bl->addWidget(b, 1);
  }
  addWidget(buttons);
  addWidget(drawing_cards::note(QStringLiteral("CSV 为带 BOM 的 UTF-8，电子表格可直接打开；PDF 为 A4 页面。")));
}

void BomCard::refresh(const DrawingScreenState& s) {
  for (SideButton* b : bomButtons_) b->setEnabled(!s.exporting());
  bomSection_->setOpen(s.bomOpen());
  refreshTable(s);
}

void BomCard::refreshTable(const DrawingScreenState& s) {
  if (bomShown_ && bomPlanning_ == s.planning()) return;
  bomShown_ = true;
  bomPlanning_ = s.planning();
  const Bom* bom = s.planning() ? s.planning()->bom.get() : nullptr;
  if (!s.planning()) {
    bomSummary_->setText(QStringLiteral("等待生成图纸"));
    setTextColor(bomSummary_, palette::mutedText);
  } else if (!bom) {
    bomSummary_->setText(QStringLiteral("材料清单无法生成：") + s.planning()->bomMessage);
    setTextColor(bomSummary_, palette::error);
  } else {
    bomSummary_->setText(bom->subtitle);
    setTextColor(bomSummary_, palette::softText);
  }
  auto* model = static_cast<BomModel*>(bomTable_->model());
  model->setBom(s.planning() ? s.planning()->bom : nullptr);
  if (!bom) return;
  // Column widths from the texts themselves: the view would build every cell to measure it.
  const QFontMetrics plain(appFont(11)), bold(appFont(11, QFont::DemiBold));
  for (int c = 0; c < model->columnCount(); ++c) {
    if (c == 2) continue;
    int width = bold.horizontalAdvance(bomColumns()[c]);
    for (const BomRow& r : bom->rows)
      width = std::max(width, (BomModel::isTotal(r) ? bold : plain).horizontalAdvance(BomModel::cell(r, c)));
    bomTable_->setColumnWidth(c, width + 2 * 8 + 6);
  }
  // All rows of a small wall show at once; longer lists scroll inside the card.
  const int rowsHeight = bomTable_->verticalHeader()->defaultSectionSize() * int(bom->rows.size());
  bomTable_->setFixedHeight(std::min(480, rowsHeight + bomTable_->horizontalHeader()->sizeHint().height() + 4));
}

}  // namespace korvane
