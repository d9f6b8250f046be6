/*
 * Builds the collapsible form group for module size, tube sizes and lifting weights, and ties it
 * to the drawing state. The constructor asks the shared FormFields for one input per key and
 * stacks the inputs in the section body, so this class handles no field values itself. Toggling
 * the section sends the open flag to the state, and refresh() reads it back together with the
 * preset.
 */
#include "app/drawing/advanced_section.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/drawing/card_parts.h"
#include "app/drawing/form_fields.h"
#include "core/drawing/drawing_page_state.h"

namespace korvane {

using drawing_cards::heading;
using drawing_cards::note;
using drawing_cards::row;

AdvancedSection::AdvancedSection(DrawingScreenState* state, FormFields& fields)
    : CollapsibleSection(QStringLiteral("高级参数"), QStringLiteral("模组尺寸 / 管材规格 / 壁厚")) {
  connect(this, &CollapsibleSection::toggled, state, &DrawingScreenState::setAdvancedOpen);
  QVBoxLayout* ab = body();
  const QString mm = QStringLiteral("mm");
  ab->addWidget(row({fields.field(QStringLiteral("mw"), QStringLiteral("模组宽度"), {}, {}, {}, mm),
                     fields.field(QStringLiteral("mh"), QStringLiteral("模组高度"), {}, {}, {}, mm)}));
  // Kept in a member because refresh() shows or hides both pixel inputs together; the other rows
  // stay as built.
  customPixels_ = row({fields.field(QStringLiteral("customPixelCols"), QStringLiteral("模组像素（横）"), {}, 10000.0, 1.0,
                                    QStringLiteral("px")),
                       fields.field(QStringLiteral("customPixelRows"), QStringLiteral("模组像素（纵）"), {}, 10000.0, 1.0,
                                    QStringLiteral("px"))});
  ab->addWidget(customPixels_);
  ab->addWidget(note(QStringLiteral("填写横装尺寸，竖装时自动交换宽高")));
  ab->addWidget(fields.field(QStringLiteral("moduleWeight"), QStringLiteral("模组重量 / kg"),
                             QStringLiteral("留空不计；填写后计入材料清单的总重量")));
  ab->addWidget(heading(QStringLiteral("内框管")));
  ab->addWidget(row({fields.field(QStringLiteral("tubeW"), QStringLiteral("管宽"), {}, {}, {}, mm),
                     fields.field(QStringLiteral("tubeH"), QStringLiteral("管高"), {}, {}, {}, mm),
                     fields.field(QStringLiteral("wt"), QStringLiteral("壁厚"), {}, {}, {}, mm)}, 8));
  ab->addWidget(row({fields.field(QStringLiteral("htubes"), QStringLiteral("横管数")),
                     fields.field(QStringLiteral("vtubes"), QStringLiteral("竖管数"), QStringLiteral("留空自动：列数 + 1"))}));
  ab->addWidget(heading(QStringLiteral("外框管")));
  ab->addWidget(row({fields.field(QStringLiteral("frameW"), QStringLiteral("管宽"), {}, {}, {}, mm),
                     fields.field(QStringLiteral("frameH"), QStringLiteral("管高"), {}, {}, {}, mm),
                     fields.field(QStringLiteral("wtFrame"), QStringLiteral("壁厚"), {}, {}, {}, mm)}, 8));
  // For a 40 × 20 mm tube with a 2 mm wall the formula shown gives 2 × 2 × (40 + 20 − 4) × 0.00785
  // = 1.7584 kg/m. This is fixed text that nothing here evaluates, so it has to be kept in step by
  // hand with the weight calculation.
  ab->addWidget(note(QStringLiteral("理论米重 = 2 × 壁厚 ×（宽 + 高 − 2 × 壁厚）× 0.00785 kg/m")));
  ab->addWidget(heading(QStringLiteral("重量与吊装")));
  const QString kg = QStringLiteral("kg");
  ab->addWidget(row({fields.field(QStringLiteral("supplyWeight"), QStringLiteral("电源重量"), QStringLiteral("每台"), 100.0, 0.0, kg),
                     fields.field(QStringLiteral("cardWeight"), QStringLiteral("接收卡重量"), QStringLiteral("每张"), 100.0, 0.0, kg),
                     fields.field(QStringLiteral("hangingPoints"), QStringLiteral("吊点数"), QStringLiteral("沿顶管均布"), 200.0, 1.0)},
                    8));
  ab->addWidget(note(QStringLiteral("总重量含钢材（对接下料）、模组、电源与接收卡；每吊点荷载按均分估算。")));
}

void AdvancedSection::refresh(const DrawingScreenState& s) {
  setOpen(s.advancedOpen());
  // The row is built once and merely hidden for other presets, so its widgets outlive a change of
  // preset. While hidden it takes no room in the layout.
  customPixels_->setVisible(s.preset() == QLatin1String(kCustomPreset));
}

}  // namespace korvane
