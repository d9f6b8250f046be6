/*
 * Puts the figures for the power supplies in a collapsible section, two to a row. The number
 * fields register with the shared FormFields, which sends edits to the state and writes texts
 * back, so this class holds no field pointers.
 */
#include "app/drawing/power_section.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/drawing/card_parts.h"
#include "app/drawing/form_fields.h"
#include "core/drawing/drawing_page_state.h"

namespace korvane {

using drawing_cards::note;
using drawing_cards::row;

PowerSection::PowerSection(DrawingScreenState* state, FormFields& fields)
    : CollapsibleSection(QStringLiteral("电源配置"), QStringLiteral("功耗 / 额定功率 / 带载数")) {
  connect(this, &CollapsibleSection::toggled, state, &DrawingScreenState::setPowerOpen);
  QVBoxLayout* pb = body();
  // No range is given for the fields of this section, so both limits stay at std::nullopt.
  pb->addWidget(row({fields.field(QStringLiteral("moduleWatts"), QStringLiteral("模组功耗 / W")),
                     fields.field(QStringLiteral("supplyWatts"), QStringLiteral("电源额定功率 / W"))}));
  pb->addWidget(row({fields.field(QStringLiteral("voltage"), QStringLiteral("输出电压 / V")),
                     fields.field(QStringLiteral("loadPercent"), QStringLiteral("负载上限 / %"))}));
  pb->addWidget(row({fields.field(QStringLiteral("modulesPerSupply"), QStringLiteral("每台指定带载块数")),
                     fields.field(QStringLiteral("powerGroupColumns"), QStringLiteral("每组横向最多列数"))}));
  pb->addWidget(note(QStringLiteral("在最多3列宽的区域内按相邻模组分组，功率不足时减少数量，区域尾组独立配置。"
                                    "电源符号固定大小，线路按实际模组位置计算；设为1列可使用竖向分组。")));
}

// Only the open state is left to set: FormFields::refresh() handles the texts.
void PowerSection::refresh(const DrawingScreenState& s) { setOpen(s.powerOpen()); }

}  // namespace korvane
