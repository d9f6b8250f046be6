#include "app/drawing/drawing_page.h"

#include <QComboBox>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QHeaderView>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QAbstractTableModel>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>

#include "core/drawing/bom.h"
#include "core/drawing/form.h"
#include "app/shell/theme.h"
#include "app/widgets/collapsible_section.h"
#include "app/widgets/controls.h"
#include "app/widgets/divider.h"
#include "app/widgets/flat_button.h"
#include "app/widgets/flow_layout.h"
#include "app/widgets/header_icon.h"
#include "app/widgets/message_box.h"
#include "app/widgets/text_label.h"

namespace korvane {

namespace {

constexpr QRgb kDirtyOrange = 0xFFF5A623;
constexpr QRgb kDoneGreen = 0xFF3CCB7F;
constexpr QRgb kPdfButton = 0xFFC77E0B;

QWidget* row(std::initializer_list<QWidget*> widgets, int spacing = 10) {
  auto* w = new QWidget;
  auto* l = new QHBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(spacing);
  // Top-aligned, so that a hint under one field leaves its neighbours' boxes in line.
  for (QWidget* child : widgets) l->addWidget(child, 1, Qt::AlignTop);
  return w;
}

QLabel* note(const QString& text) {
  QLabel* l = textLabel(text, 10, palette::dimText);
  l->setWordWrap(true);
  l->setContentsMargins(0, 10, 0, 0);
  return l;
}

QLabel* heading(const QString& text) {
  QLabel* l = textLabel(text, 11, palette::softText, QFont::DemiBold);
  l->setContentsMargins(0, 14, 0, 0);
  return l;
}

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

// Two groups on one line, the second at the right end; below each other when
// the line is too narrow for both, so the row never makes the column wider.
class WrappingRow : public QWidget {
 public:
  WrappingRow(QWidget* first, QWidget* second) : first_(first), second_(second) {
    layout_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(6);
    layout_->setSizeConstraint(QLayout::SetNoConstraint);
    layout_->addWidget(first, 0, Qt::AlignLeft);
    layout_->addStretch(1);
    layout_->addWidget(second, 0, Qt::AlignRight);
  }
  QSize minimumSizeHint() const override {
    const QMargins m = contentsMargins();
    const int width = std::max(first_->minimumSizeHint().width(), second_->minimumSizeHint().width());
    return {width + m.left() + m.right(), layout_->minimumSize().height() + m.top() + m.bottom()};
  }
  QSize sizeHint() const override {
    const QMargins m = contentsMargins();
    return {minimumSizeHint().width(), layout_->sizeHint().height() + m.top() + m.bottom()};
  }

 protected:
  bool event(QEvent* event) override {
    // The layout sets no size of its own here: tell the card when the groups' sizes change.
    if (event->type() == QEvent::LayoutRequest) updateGeometry();
    return QWidget::event(event);
  }
  void resizeEvent(QResizeEvent* event) override {
    const QMargins m = contentsMargins();
    const int needed = first_->sizeHint().width() + second_->sizeHint().width() + 24 + m.left() + m.right();
    const auto direction = event->size().width() >= needed ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (direction != layout_->direction()) {
      layout_->setDirection(direction);
      updateGeometry();
    }
    QWidget::resizeEvent(event);
  }

 private:
  QWidget* first_;
  QWidget* second_;
  QBoxLayout* layout_;
};

}  // namespace

// ------------------------------------------------------------ DrawingScreen

DrawingScreen::DrawingScreen(QWidget* parent) : QWidget(parent), state_(new DrawingScreenState(this)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea;
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  // Only needed below the narrowest stacked layout.
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  outer->addWidget(scroll_);

  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("drawingPage"));
  auto* pageLayout = new QHBoxLayout(page);
  pageLayout->setContentsMargins(kPageMargin, 16, kPageMargin, 40);
  auto* content = new QWidget;
  content->setMaximumWidth(1600);
  // The content takes the width up to 1600 and stays centred beyond it.
  pageLayout->addStretch(1);
  pageLayout->addWidget(content, 1000, Qt::AlignTop);
  pageLayout->addStretch(1);
  columns_ = new QBoxLayout(QBoxLayout::LeftToRight, content);
  columns_->setContentsMargins(0, 0, 0, 0);
  columns_->setSpacing(kColumnGap);
  form_ = buildForm();
  form_->setFixedWidth(kFormWidth);
  columns_->addWidget(form_, 0, Qt::AlignTop);
  rightColumn_ = new QVBoxLayout;
  rightColumn_->setSpacing(18 - 13);  // cards already keep 13 px below themselves
  QWidget* preview = buildPreview();
  // Narrower than this the preview is too small to work with beside the form: the form goes above it.
  preview->setMinimumWidth(520);
  rightColumn_->addWidget(preview, 0, Qt::AlignTop);
  rightColumn_->addWidget(buildStats(), 0, Qt::AlignTop);
  rightColumn_->addWidget(buildBom(), 0, Qt::AlignTop);
  rightColumn_->addStretch(1);
  columns_->addLayout(rightColumn_, 1);
  scroll_->setWidget(page);
  scroll_->installEventFilter(this);

  connect(state_, &DrawingScreenState::changed, this, &DrawingScreen::refresh);
  connect(state_, &DrawingScreenState::notice, this, &DrawingScreen::showToast);
  refresh();
}

DrawingScreen::~DrawingScreen() {
  state_->detachScreen();
  if (toast_) delete toast_;
}

NumberField* DrawingScreen::field(const QString& key, const QString& text, const QString& hint,
                                  std::optional<double> max, std::optional<double> min, const QString& unit) {
  NumberField::Options options;
  options.hint = hint;
  options.unit = unit;
  options.min = min;
  options.max = max;
  auto* f = new NumberField(text, options);
  f->setObjectName(key);
  fields_.insert(key, f);
  connect(f, &NumberField::changed, this, [this, key](const QString& value) { state_->fieldEdited(key, value); });
  return f;
}

QWidget* DrawingScreen::buildForm() {
  auto* card = new PanelCard(QStringLiteral("输入参数"));
  card->setLeading(new HeaderIcon(HeaderIcon::Grid));
  card->setTrailing(textLabel(QStringLiteral("01 / 设置"), 10, palette::dimText));

  // Mounting direction.
  auto* mountLabel = textLabel(QStringLiteral("安装方向"), 11, palette::mutedText);
  card->addWidget(mountLabel);
  horizontalButton_ = flatButton(QStringLiteral("▤ 横装"));
  verticalButton_ = flatButton(QStringLiteral("▥ 竖装"));
  for (QPushButton* b : {horizontalButton_, verticalButton_}) b->setCheckable(true);
  connect(horizontalButton_, &QPushButton::clicked, this, [this] { state_->setVerticalMount(false); });
  connect(verticalButton_, &QPushButton::clicked, this, [this] { state_->setVerticalMount(true); });
  auto* mount = row({horizontalButton_, verticalButton_}, 8);
  mount->setContentsMargins(0, 6, 0, 0);
  card->addWidget(mount);

  QList<SelectField::Item> items;
  for (size_t i = 0; i < presets.size(); ++i)
    items.append({QString::number(i), QString::fromUtf8(presets[i].label)});
  items.append({QStringLiteral("custom"), QStringLiteral("自定义模组尺寸")});
  presetField_ = new SelectField(QStringLiteral("模组点间距"), items);
  connect(presetField_, &SelectField::changed, this, [this](const QVariant& v) {
    state_->selectPreset(v.isValid() ? v.toString() : QStringLiteral("6"));
  });
  card->addWidget(presetField_);

  card->addWidget(row({field(QStringLiteral("cols"), QStringLiteral("宽（列数）"), {}, 200.0, 1.0),
                       field(QStringLiteral("rows"), QStringLiteral("高（行数）"), {}, 200.0, 1.0)}));
  card->addWidget(field(QStringLiteral("gap"), QStringLiteral("包边尺寸"),
                        QStringLiteral("小于 50mm 时采用内嵌式，不绘制外框钢结构"), 2000.0, 0.0, QStringLiteral("mm")));

  powerSection_ = new CollapsibleSection(QStringLiteral("电源配置"), QStringLiteral("功耗 / 额定功率 / 带载数"));
  connect(powerSection_, &CollapsibleSection::toggled, state_, &DrawingScreenState::setPowerOpen);
  QVBoxLayout* pb = powerSection_->body();
  pb->addWidget(row({field(QStringLiteral("moduleWatts"), QStringLiteral("模组功耗 / W")),
                     field(QStringLiteral("supplyWatts"), QStringLiteral("电源额定功率 / W"))}));
  pb->addWidget(row({field(QStringLiteral("voltage"), QStringLiteral("输出电压 / V")),
                     field(QStringLiteral("loadPercent"), QStringLiteral("负载上限 / %"))}));
  pb->addWidget(row({field(QStringLiteral("modulesPerSupply"), QStringLiteral("每台指定带载块数")),
                     field(QStringLiteral("powerGroupColumns"), QStringLiteral("每组横向最多列数"))}));
  pb->addWidget(note(QStringLiteral("在最多3列宽的区域内按相邻模组分组，功率不足时减少数量，区域尾组独立配置。"
                                    "电源符号固定大小，线路按实际模组位置计算；设为1列可使用竖向分组。")));
  card->addWidget(powerSection_);

  mainsSection_ = new CollapsibleSection(QStringLiteral("配电"), QStringLiteral("市电 / 相数 / 断路器"));
  mainsSection_->setObjectName(QStringLiteral("mainsSection"));
  connect(mainsSection_, &CollapsibleSection::toggled, state_, &DrawingScreenState::setMainsOpen);
  QVBoxLayout* mb = mainsSection_->body();
  phasesField_ = new SelectField(QStringLiteral("相数"), {{QStringLiteral("1"), QStringLiteral("单相")},
                                                         {QStringLiteral("3"), QStringLiteral("三相")}});
  phasesField_->setObjectName(QStringLiteral("phases"));
  connect(phasesField_, &SelectField::changed, this, [this](const QVariant& v) {
    state_->fieldEdited(QStringLiteral("phases"), v.toString());
  });
  mb->addWidget(row({field(QStringLiteral("mainsVoltage"), QStringLiteral("市电电压 / V"), {}, 480.0, 100.0), phasesField_}));
  mb->addWidget(row({field(QStringLiteral("supplyEfficiency"), QStringLiteral("电源效率"), {}, 1.0, 0.0),
                     field(QStringLiteral("powerFactor"), QStringLiteral("功率因数"), {}, 1.0, 0.0)}));
  mb->addWidget(row({field(QStringLiteral("breakerAmps"), QStringLiteral("断路器额定电流 / A"), {}, 1000.0, 1.0)}));
  mb->addWidget(note(QStringLiteral("满载交流功率按模组标称功耗、电源效率与功率因数计算；电源按编号顺序分配到各相，"
                                    "每个回路按断路器额定电流的 80% 带载。")));
  card->addWidget(mainsSection_);

  dataSection_ = new CollapsibleSection(QStringLiteral("数据连接"), QStringLiteral("接收卡 / 网口带载"));
  dataSection_->setObjectName(QStringLiteral("dataSection"));
  connect(dataSection_, &CollapsibleSection::toggled, state_, &DrawingScreenState::setDataOpen);
  QVBoxLayout* db = dataSection_->body();
  const QString px = QStringLiteral("px");
  db->addWidget(row({field(QStringLiteral("cardPixelsX"), QStringLiteral("接收卡带载宽"), {}, 8192.0, 1.0, px),
                     field(QStringLiteral("cardPixelsY"), QStringLiteral("接收卡带载高"), {}, 8192.0, 1.0, px)}));
  db->addWidget(field(QStringLiteral("portPixels"), QStringLiteral("网口带载"), QStringLiteral("千兆网口约 655360 像素"),
                      10000000.0, 1.0, px));
  db->addWidget(note(QStringLiteral("相邻模组按接收卡带载分组，从左上角起逐行蛇形级联；网口带载满后由下一网口继续。")));
  card->addWidget(dataSection_);

  advancedSection_ = new CollapsibleSection(QStringLiteral("高级参数"), QStringLiteral("模组尺寸 / 管材规格 / 壁厚"));
  connect(advancedSection_, &CollapsibleSection::toggled, state_, &DrawingScreenState::setAdvancedOpen);
  QVBoxLayout* ab = advancedSection_->body();
  const QString mm = QStringLiteral("mm");
  ab->addWidget(row({field(QStringLiteral("mw"), QStringLiteral("模组宽度"), {}, {}, {}, mm),
                     field(QStringLiteral("mh"), QStringLiteral("模组高度"), {}, {}, {}, mm)}));
  customPixels_ = row({field(QStringLiteral("customPixelCols"), QStringLiteral("模组像素（横）"), {}, 10000.0, 1.0,
                             QStringLiteral("px")),
                       field(QStringLiteral("customPixelRows"), QStringLiteral("模组像素（纵）"), {}, 10000.0, 1.0,
                             QStringLiteral("px"))});
  ab->addWidget(customPixels_);
  ab->addWidget(note(QStringLiteral("填写横装尺寸，竖装时自动交换宽高")));
  ab->addWidget(field(QStringLiteral("moduleWeight"), QStringLiteral("模组重量 / kg"),
                      QStringLiteral("留空不计；填写后计入材料清单的总重量")));
  ab->addWidget(heading(QStringLiteral("内框管")));
  ab->addWidget(row({field(QStringLiteral("tubeW"), QStringLiteral("管宽"), {}, {}, {}, mm),
                     field(QStringLiteral("tubeH"), QStringLiteral("管高"), {}, {}, {}, mm),
                     field(QStringLiteral("wt"), QStringLiteral("壁厚"), {}, {}, {}, mm)}, 8));
  ab->addWidget(row({field(QStringLiteral("htubes"), QStringLiteral("横管数")),
                     field(QStringLiteral("vtubes"), QStringLiteral("竖管数"), QStringLiteral("留空自动：列数 + 1"))}));
  ab->addWidget(heading(QStringLiteral("外框管")));
  ab->addWidget(row({field(QStringLiteral("frameW"), QStringLiteral("管宽"), {}, {}, {}, mm),
                     field(QStringLiteral("frameH"), QStringLiteral("管高"), {}, {}, {}, mm),
                     field(QStringLiteral("wtFrame"), QStringLiteral("壁厚"), {}, {}, {}, mm)}, 8));
  ab->addWidget(note(QStringLiteral("理论米重 = 2 × 壁厚 ×（宽 + 高 − 2 × 壁厚）× 0.00785 kg/m")));
  card->addWidget(advancedSection_);

  formError_ = textLabel(QString(), 11, palette::error);
  formError_->setWordWrap(true);
  formError_->setContentsMargins(0, 12, 0, 0);
  card->addWidget(formError_);

  auto* generate = new QPushButton(QStringLiteral("ϟ  生成图纸"));
  generate->setObjectName(QStringLiteral("generateButton"));
  generate->setCursor(Qt::PointingHandCursor);
  generate->setMinimumHeight(40);
  connect(generate, &QPushButton::clicked, this, [this] { state_->generate(); });
  auto* generateRow = new QWidget;
  auto* gl = new QVBoxLayout(generateRow);
  gl->setContentsMargins(0, 16, 0, 0);
  gl->addWidget(generate);
  card->addWidget(generateRow);

  auto* reset = new SideButton(QStringLiteral("↺ 恢复默认参数"));
  reset->setObjectName(QStringLiteral("resetButton"));
  connect(reset, &SideButton::clicked, this, [this] { state_->restoreDefaults(); });
  auto* resetRow = new QWidget;
  auto* rl = new QVBoxLayout(resetRow);
  rl->setContentsMargins(0, 10, 0, 14);
  rl->setSpacing(8);
  rl->addWidget(reset);
  auto* files = new QHBoxLayout;
  files->setSpacing(8);
  auto* saveParams = new SideButton(QStringLiteral("保存参数…"));
  saveParams->setObjectName(QStringLiteral("saveParamsButton"));
  connect(saveParams, &SideButton::clicked, this, [this] { state_->saveParams(); });
  auto* openParams = new SideButton(QStringLiteral("打开参数…"));
  openParams->setObjectName(QStringLiteral("openParamsButton"));
  connect(openParams, &SideButton::clicked, this, [this] { state_->openParams(); });
  files->addWidget(saveParams);
  files->addWidget(openParams);
  rl->addLayout(files);
  card->addWidget(resetRow);

  card->addWidget(divider());
  auto* formatLine = new QWidget;
  auto* fl = new QHBoxLayout(formatLine);
  fl->setContentsMargins(0, 12, 0, 0);
  fl->addWidget(textLabel(QStringLiteral("图片格式"), 11, palette::softText));
  fl->addStretch(1);
  fl->addWidget(textLabel(QStringLiteral("PNG / SVG / PDF"), 11, palette::mutedText));
  card->addWidget(formatLine);
  card->addWidget(note(QStringLiteral("按参数生成工程示意图，支持矢量图片导出")));
  return card;
}

QWidget* DrawingScreen::buildPreview() {
  auto* card = new PanelCard(QStringLiteral("图纸预览"));
  card->setLeading(new HeaderIcon(HeaderIcon::Map));
  status_ = textLabel(QString(), 11, kDoneGreen);
  status_->setObjectName(QStringLiteral("drawingStatus"));
  card->setTrailing(status_);

  auto* views = new QWidget;
  auto* cl = new QHBoxLayout(views);
  cl->setContentsMargins(0, 0, 0, 0);
  cl->setSpacing(4);
  for (const QString& key : DrawingScreenState::viewKeys()) {
    auto* b = flatButton(DrawingScreenState::viewButtonText(key));
    b->setObjectName(QStringLiteral("view-") + key);
    connect(b, &QPushButton::clicked, this, [this, key] { state_->switchView(key); });
    viewButtons_.insert(key, b);
    cl->addWidget(b);
  }
  auto* zoom = new QWidget;
  cl = new QHBoxLayout(zoom);
  cl->setContentsMargins(0, 0, 0, 0);
  cl->setSpacing(4);
  zoomOut_ = flatButton(QStringLiteral("−"));
  zoomIn_ = flatButton(QStringLiteral("＋"));
  auto* fit = flatButton(QStringLiteral("适应"));
  zoomOut_->setObjectName(QStringLiteral("zoomOut"));
  zoomIn_->setObjectName(QStringLiteral("zoomIn"));
  fit->setObjectName(QStringLiteral("zoomFit"));
  for (QPushButton* b : {zoomOut_, zoomIn_, fit}) b->setStyleSheet(flatButtonStyle(false));
  zoomText_ = textLabel(QString(), 11, palette::softText);
  zoomText_->setMinimumWidth(42);
  zoomText_->setAlignment(Qt::AlignCenter);
  connect(zoomOut_, &QPushButton::clicked, state_, &DrawingScreenState::zoomOut);
  connect(zoomIn_, &QPushButton::clicked, state_, &DrawingScreenState::zoomIn);
  connect(fit, &QPushButton::clicked, state_, &DrawingScreenState::zoomFit);
  cl->addWidget(zoomOut_);
  cl->addWidget(zoomText_);
  cl->addWidget(zoomIn_);
  cl->addWidget(fit);
  auto* controls = new WrappingRow(views, zoom);
  controls->setContentsMargins(0, 0, 0, 10);
  card->addWidget(controls);

  previewArea_ = new QScrollArea;
  previewArea_->setFixedHeight(360);
  previewArea_->setStyleSheet(QStringLiteral("QScrollArea{background:%1;border:1px solid %2;border-radius:4px;}")
                                  .arg(cssColor(DocView::kBackground), cssColor(palette::line)));
  previewArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  docView_ = new DocView;
  previewArea_->setWidget(docView_);
  previewArea_->setWidgetResizable(false);
  previewArea_->viewport()->installEventFilter(this);
  card->addWidget(previewArea_);

  auto* legendRow = new QWidget;
  auto* ll = new QHBoxLayout(legendRow);
  ll->setContentsMargins(0, 10, 0, 12);
  legend_ = textLabel(QString(), 10, palette::mutedText);
  ll->addWidget(legend_, 1);
  auto* unit = textLabel(QStringLiteral("单位：mm"), 10, palette::mutedText);
  unit->setObjectName(QStringLiteral("unitLabel"));
  ll->addWidget(unit);
  card->addWidget(legendRow);
  card->addWidget(divider());

  auto* exportRow = new QWidget;
  auto* el = new QHBoxLayout(exportRow);
  el->setContentsMargins(0, 12, 0, 10);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  titles->addWidget(textLabel(QStringLiteral("导出当前图纸"), 12, palette::text, QFont::DemiBold));
  exportTitle_ = textLabel(QString(), 10, palette::mutedText);
  titles->addWidget(exportTitle_);
  el->addLayout(titles, 1);
  pngSize_ = new QComboBox;
  pngSize_->setObjectName(QStringLiteral("pngSize"));
  takeWheelOnlyWithFocus(pngSize_);
  for (const char* size : {"2400", "4800", "8000"})
    pngSize_->addItem(QString::fromLatin1(size) + QStringLiteral(" px"), QString::fromLatin1(size));
  connect(pngSize_, &QComboBox::activated, this, [this](int index) {
    state_->setPngSize(pngSize_->itemData(index).toString());
  });
  el->addWidget(pngSize_);
  card->addWidget(exportRow);

  auto* buttons = new QWidget;
  auto* bl = new QHBoxLayout(buttons);
  bl->setContentsMargins(0, 0, 0, 0);
  bl->setSpacing(10);
  const QList<std::pair<QString, QString>> formats = {
      {QStringLiteral("svg"), QStringLiteral("↓ 导出 SVG")},
      {QStringLiteral("png"), QStringLiteral("↓ 导出 PNG")},
      {QStringLiteral("pdf"), QStringLiteral("↓ 导出 PDF")},
      {QStringLiteral("dxf"), QStringLiteral("↓ 导出 DXF")}};
  for (const auto& [format, text] : formats) {
    SideButton::Style style;
    if (format == QLatin1String("pdf")) {
      style.color = kPdfButton;
      style.foreground = 0xFFFFFFFF;
    }
    auto* b = new SideButton(text, style);
    b->setObjectName(QStringLiteral("export-") + format);
    const QString f = format;
    connect(b, &SideButton::clicked, this, [this, f] { state_->exportDrawing(f); });
    exportButtons_.append(b);
    bl->addWidget(b, 1);
  }
  card->addWidget(buttons);
  return card;
}

QWidget* DrawingScreen::buildStats() {
  auto* card = new PanelCard(QStringLiteral("结构数据"));
  card->setLeading(new HeaderIcon(HeaderIcon::Grid));
  auto* header = textLabel(QStringLiteral("02 / 计算结果"), 10, palette::dimText);
  header->setObjectName(QStringLiteral("statsHeader"));
  card->setTrailing(header);
  tiles_ = new QWidget;
  tileLayout_ = new FlowLayout(tiles_, 10);
  card->addWidget(tiles_);
  statsMessage_ = textLabel(QString(), 11, palette::error);
  statsMessage_->setObjectName(QStringLiteral("statsMessage"));
  statsMessage_->setWordWrap(true);
  statsMessage_->setContentsMargins(0, 10, 0, 0);
  card->addWidget(statsMessage_);
  auto* gap = new QWidget;
  gap->setFixedHeight(12);
  card->addWidget(gap);
  card->addWidget(divider());

  totals_ = new QWidget;
  auto* tl = new QHBoxLayout(totals_);
  tl->setContentsMargins(0, 14, 0, 0);
  auto figure = [&](const QString& caption, QLabel*& value) {
    auto* box = new QVBoxLayout;
    box->setSpacing(2);
    box->addWidget(textLabel(caption, 11, palette::mutedText));
    value = textLabel(QString(), 26, palette::orange, QFont::Bold);
    box->addWidget(value);
    tl->addLayout(box, 1);
  };
  figure(QStringLiteral("理论总用钢量"), totalWeight_);
  figure(QStringLiteral("折合吨位"), tonnage_);
  card->addWidget(totals_);
  card->addWidget(note(QStringLiteral("按钢材密度 7850kg/m³ 估算，不含焊缝、连接件与下料损耗。")));
  return card;
}

QWidget* DrawingScreen::buildBom() {
  auto* card = new PanelCard(QStringLiteral("材料清单"));
  card->setObjectName(QStringLiteral("bomCard"));
  card->setLeading(new HeaderIcon(HeaderIcon::Grid));
  card->setTrailing(textLabel(QStringLiteral("03 / 报价"), 10, palette::dimText));
  bomSummary_ = textLabel(QString(), 11, palette::softText);
  bomSummary_->setObjectName(QStringLiteral("bomSummary"));
  bomSummary_->setWordWrap(true);
  card->addWidget(bomSummary_);

  bomSection_ = new CollapsibleSection(QStringLiteral("明细表"), QStringLiteral("模组 / 电源 / 控制 / 钢材 / 配电"));
  bomSection_->setObjectName(QStringLiteral("bomSection"));
  connect(bomSection_, &CollapsibleSection::toggled, state_, &DrawingScreenState::setBomOpen);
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
  // Columns are fitted once per table (refreshBom), not at every layout.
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
  card->addWidget(bomSection_);

  auto* buttons = new QWidget;
  auto* bl = new QHBoxLayout(buttons);
  bl->setContentsMargins(0, 14, 0, 0);
  bl->setSpacing(10);
  for (const auto& [format, text] : {std::pair{QStringLiteral("csv"), QStringLiteral("↓ 导出 CSV")},
                                     std::pair{QStringLiteral("pdf"), QStringLiteral("↓ 导出 PDF")}}) {
    SideButton::Style style;
    if (format == QLatin1String("pdf")) {
      style.color = kPdfButton;
      style.foreground = 0xFFFFFFFF;
    }
    auto* b = new SideButton(text, style);
    b->setObjectName(QStringLiteral("bom-") + format);
    const QString f = format;
    connect(b, &SideButton::clicked, this, [this, f] { state_->exportBom(f); });
    bomButtons_.append(b);
    bl->addWidget(b, 1);
  }
  card->addWidget(buttons);
  card->addWidget(note(QStringLiteral("CSV 为带 BOM 的 UTF-8，电子表格可直接打开；PDF 为 A4 页面。")));
  return card;
}

void DrawingScreen::refresh() {
  const DrawingScreenState& s = *state_;
  for (auto it = fields_.begin(); it != fields_.end(); ++it) {
    // setText leaves equal text alone, so a user typing keeps the cursor.
    it.value()->setText(s.controllers().value(it.key()));
  }
  horizontalButton_->setChecked(!s.verticalMount());
  verticalButton_->setChecked(s.verticalMount());
  // Style sheets re-polish the widget: only touch them when the selection moves.
  const QString styleKey = s.view() + (s.verticalMount() ? QStringLiteral("|v") : QStringLiteral("|h"));
  const bool restyle = styleKey != styledFor_;
  styledFor_ = styleKey;
  if (restyle) {
    horizontalButton_->setStyleSheet(flatButtonStyle(!s.verticalMount()));
    verticalButton_->setStyleSheet(flatButtonStyle(s.verticalMount()));
  }
  presetField_->setValue(s.preset());
  // The engine reads "3.0" or " 3" as three phases: so does the choice.
  const std::optional<double> phases = parseFormNumber(s.controllers().value(QStringLiteral("phases")));
  phasesField_->setValue(phases && std::abs(*phases) < 1e6 ? QString::number(std::lround(*phases)) : QString());
  powerSection_->setOpen(s.powerOpen());
  mainsSection_->setOpen(s.mainsOpen());
  dataSection_->setOpen(s.dataOpen());
  advancedSection_->setOpen(s.advancedOpen());
  customPixels_->setVisible(s.preset() == QLatin1String(kCustomPreset));
  const QString& message = s.error().isEmpty() ? s.planError() : s.error();
  formError_->setText(message);
  formError_->setVisible(!message.isEmpty());

  status_->setText(s.dirty() ? QStringLiteral("● 参数已修改，待生成") : QStringLiteral("● 已生成"));
  setTextColor(status_, s.dirty() ? kDirtyOrange : kDoneGreen);
  if (restyle)
    for (auto it = viewButtons_.begin(); it != viewButtons_.end(); ++it)
      it.value()->setStyleSheet(flatButtonStyle(it.key() == s.view()));
  zoomOut_->setEnabled(s.zoom() > 50);
  zoomIn_->setEnabled(s.zoom() < 300);
  zoomText_->setText(QString::number(s.zoom()) + QStringLiteral("%"));
  docView_->setDocument(s.doc(), s.error().isEmpty() ? QStringLiteral("等待生成图纸") : s.error(), !s.error().isEmpty());
  layoutPreview();
  legend_->setText(s.view() == QLatin1String("power") ? QStringLiteral("绿色：电源　紫色：按实际模组位置计算的支路")
                   : s.view() == QLatin1String("data")
                       ? QStringLiteral("彩色框：接收卡（颜色区分网口）　彩色线：网口内级联顺序")
                       : QStringLiteral("模组 / 包边　结构管　尺寸标注"));
  exportTitle_->setText(DrawingScreenState::exportTitle(s.view()) + QStringLiteral(" · 白色背景 · SVG 矢量图片"));
  const int sizeIndex = pngSize_->findData(s.pngSize());
  pngSize_->setCurrentIndex(sizeIndex >= 0 ? sizeIndex : 1);
  for (SideButton* b : exportButtons_) b->setEnabled(!s.exporting());
  for (SideButton* b : bomButtons_) b->setEnabled(!s.exporting());
  bomSection_->setOpen(s.bomOpen());
  refreshStats();
  refreshBom();
}

void DrawingScreen::refreshBom() {
  const DrawingScreenState& s = *state_;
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

void DrawingScreen::refreshStats() {
  const DrawingScreenState& s = *state_;
  statsMessage_->setText(s.planError());
  statsMessage_->setVisible(s.model().has_value() && !s.planError().isEmpty());
  // Tiles are rebuilt only when what they show changed.
  if (statsDoc_ == s.doc() && statsHadModel_ == s.model().has_value() && statsView_ == s.view()) return;
  statsDoc_ = s.doc();
  statsHadModel_ = s.model().has_value();
  statsView_ = s.view();
  const auto rows = s.stats();
  while (statTiles_.size() < qsizetype(rows.size())) {
    StatTile t;
    t.box = new QWidget;
    t.box->setFixedSize(150, 64);
    t.box->setObjectName(QStringLiteral("statTile"));
    t.box->setAttribute(Qt::WA_StyledBackground, true);
    t.box->setStyleSheet(QStringLiteral("#statTile{background:%1;border:1px solid %2;border-radius:8px;}")
                             .arg(cssColor(palette::field), cssColor(palette::line)));
    auto* col = new QVBoxLayout(t.box);
    col->setContentsMargins(10, 7, 10, 7);
    col->setSpacing(2);
    t.label = textLabel(QString(), 10, palette::mutedText);
    col->addWidget(t.label);
    auto* valueRow = new QHBoxLayout;
    valueRow->setSpacing(4);
    t.value = textLabel(QString(), 15, palette::text, QFont::Bold);
    QFont f = t.value->font();
    f.setStyleHint(QFont::Monospace);
    t.value->setFont(f);
    valueRow->addWidget(t.value);
    t.unit = textLabel(QString(), 10, palette::mutedText);
    valueRow->addWidget(t.unit, 0, Qt::AlignBottom);
    valueRow->addStretch(1);
    col->addLayout(valueRow);
    tileLayout_->addWidget(t.box);
    statTiles_.append(t);
  }
  for (qsizetype i = 0; i < statTiles_.size(); ++i) {
    const StatTile& t = statTiles_[i];
    const bool used = i < qsizetype(rows.size());
    t.box->setVisible(used);
    if (!used) continue;
    const auto& r = rows[size_t(i)];
    t.label->setText(r.label);
    t.value->setText(QFontMetrics(t.value->font()).elidedText(r.value, Qt::ElideRight, r.unit.isEmpty() ? 128 : 100));
    t.value->setToolTip(r.value);
    t.unit->setText(r.unit);
    t.unit->setVisible(!r.unit.isEmpty());
  }
  tiles_->setVisible(s.model().has_value());
  totals_->setVisible(s.model().has_value());

  if (s.model()) {
    totalWeight_->setText(fixed(s.model()->totalWeight, 1) + QStringLiteral(" kg"));
    tonnage_->setText(fixed(s.model()->totalWeight / 1000, 3) + QStringLiteral(" t"));
  }
  tiles_->updateGeometry();
}

void DrawingScreen::layoutPreview() {
  const int viewportWidth = previewArea_->viewport()->width();
  const int viewportHeight = previewArea_->viewport()->height();
  const bool zoomChanged = laidOutZoom_ != state_->zoom();
  laidOutZoom_ = state_->zoom();
  docView_->setLayoutSize(viewportWidth * state_->zoom() / 100, viewportWidth, viewportHeight);
  if (zoomChanged) {  // a new zoom looks at the middle of the drawing
    QScrollBar* bar = previewArea_->horizontalScrollBar();
    bar->setValue((bar->maximum() + bar->minimum()) / 2);
  }
}

void DrawingScreen::reflow() {
  // Decided on the scroll area's width less a vertical scroll bar, whether or
  // not one shows, so that the bar coming and going cannot flip the layout.
  const int available = scroll_->width() - scroll_->verticalScrollBar()->sizeHint().width();
  const int twoColumns = 2 * kPageMargin + kFormWidth + kColumnGap + rightColumn_->minimumSize().width();
  const bool stacked = available < twoColumns;
  if (stacked == isStacked()) return;
  columns_->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
  columns_->setSpacing(stacked ? 18 - 13 : kColumnGap);  // like the cards of a column
  if (stacked) {
    form_->setMinimumWidth(kFormWidth);
    form_->setMaximumWidth(QWIDGETSIZE_MAX);
  } else {
    form_->setFixedWidth(kFormWidth);
  }
  columns_->setAlignment(form_, stacked ? Qt::Alignment() : Qt::AlignTop);
}

bool DrawingScreen::isStacked() const { return columns_->direction() == QBoxLayout::TopToBottom; }

bool DrawingScreen::eventFilter(QObject* watched, QEvent* event) {
  if (watched == scroll_ && event->type() == QEvent::Resize) reflow();
  if (watched == previewArea_->viewport() && event->type() == QEvent::Resize) layoutPreview();
  return QWidget::eventFilter(watched, event);
}

void DrawingScreen::showToast(const QString& message, bool isError) {
  QWidget* host = window();
  // The notice lies over the whole window, which is not known until the page is placed in it.
  if (!toast_ || toast_->parentWidget() != host) {
    delete toast_;
    toast_ = new MessageBox(host, std::chrono::seconds(5));
    toast_->setObjectName(QStringLiteral("toast"));
  }
  toast_->showMessage(message, isError);
}

}  // namespace korvane
