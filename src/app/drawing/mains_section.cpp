#include "app/drawing/mains_section.h"

#include <QLabel>
#include <QVBoxLayout>
#include <cmath>

#include "app/drawing/card_parts.h"
#include "app/drawing/form_fields.h"
#include "app/widgets/controls.h"
#include "core/drawing/drawing_page_state.h"
#include "core/drawing/form.h"

namespace korvane {

using drawing_cards::note;
using drawing_cards::row;

MainsSection::MainsSection(DrawingScreenState* state, FormFields& fields)
    : CollapsibleSection(QStringLiteral("配电"), QStringLiteral("市电 / 相数 / 断路器")) {
  setObjectName(QStringLiteral("mainsSection"));
  connect(this, &CollapsibleSection::toggled, state, &DrawingScreenState::setMainsOpen);
  QVBoxLayout* mb = body();
  phasesField_ = new SelectField(QStringLiteral("相数"), {{QStringLiteral("1"), QStringLiteral("单相")},
                                                         {QStringLiteral("3"), QStringLiteral("三相")}});
  phasesField_->setObjectName(QStringLiteral("phases"));
  connect(phasesField_, &SelectField::changed, this, [state](const QVariant& v) {
    state->fieldEdited(QStringLiteral("phases"), v.toString());
  });
  mb->addWidget(row({fields.field(QStringLiteral("mainsVoltage"), QStringLiteral("市电电压 / V"), {}, 480.0, 100.0), phasesField_}));
  mb->addWidget(row({fields.field(QStringLiteral("supplyEfficiency"), QStringLiteral("电源效率"), {}, 1.0, 0.0),
                     fields.field(QStringLiteral("powerFactor"), QStringLiteral("功率因数"), {}, 1.0, 0.0)}));
  mb->addWidget(row({fields.field(QStringLiteral("breakerAmps"), QStringLiteral("断路器额定电流 / A"), {}, 1000.0, 1.0)}));
  mb->addWidget(note(QStringLiteral("满载交流功率按模组标称功耗、电源效率与功率因数计算；电源按编号顺序分配到各相，"
                                    "每个回路按断路器额定电流的 80% 带载。")));
}

void MainsSection::refresh(const DrawingScreenState& s) {
  // The engine reads "3.0" or " 3" as three phases: so does the choice.
  const std::optional<double> phases = parseFormNumber(s.controllers().value(QStringLiteral("phases")));
  phasesField_->setValue(phases && std::abs(*phases) < 1e6 ? QString::number(std::lround(*phases)) : QString());
  setOpen(s.mainsOpen());
}

}  // namespace korvane
