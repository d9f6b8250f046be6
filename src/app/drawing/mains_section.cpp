/*
 * Puts the mains inputs in a collapsible section and adapts the voltage field to the chosen number
 * of phases. Edits go to the state as text, the number fields through FormFields and the phase
 * choice through its own handler. refresh() reads those texts back from the state and sets label,
 * range and warning from them; the texts in the number fields are set by FormFields::refresh(),
 * which ParameterForm calls first.
 */
#include "app/drawing/mains_section.h"

#include <QLabel>
#include <QVBoxLayout>
#include <cmath>

#include "app/drawing/card_parts.h"
#include "app/drawing/form_fields.h"
#include "app/shell/theme.h"
#include "app/widgets/controls.h"
#include "core/drawing/mains.h"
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
  // The last two arguments are the maximum and then the minimum. refresh() changes both, and the
  // label, when the phases say single-phase.
  voltageField_ = fields.field(QStringLiteral("mainsVoltage"), QStringLiteral("线电压 / V（三相）"), {}, 830.0, 175.0);
  mb->addWidget(row({voltageField_, phasesField_}));
  // An unusual voltage for the phases is most often a phase voltage typed for three phases.
  voltageWarning_ = new QLabel;
  voltageWarning_->setObjectName(QStringLiteral("mainsVoltageWarning"));
  voltageWarning_->setWordWrap(true);
  voltageWarning_->setStyleSheet(QStringLiteral("color:%1;font-size:11px;").arg(cssColor(palette::orange)));
  voltageWarning_->hide();
  mb->addWidget(voltageWarning_);
  mb->addWidget(row({fields.field(QStringLiteral("supplyEfficiency"), QStringLiteral("电源效率"), {}, 1.0, 0.0),
                     fields.field(QStringLiteral("powerFactor"), QStringLiteral("功率因数"), {}, 1.0, 0.0)}));
  mb->addWidget(row({fields.field(QStringLiteral("breakerAmps"), QStringLiteral("断路器额定电流 / A"), {}, 1000.0, 1.0),
                     fields.field(QStringLiteral("suppliesPerCircuit"), QStringLiteral("每回路最多电源数"), {}, 100.0, 1.0)}));
  mb->addWidget(note(QStringLiteral("三相填线电压（相线之间，国内 380V），单相填相电压（220V）。满载交流功率按模组标称功耗、"
                                    "电源效率与功率因数计算；电源按编号顺序分成各相的连续段，使最大相电流最小；每相电源均分到各回路，"
                                    "回路按断路器额定电流的 80% 带载，每回路电源数受开机冲击电流限制。")));
}

void MainsSection::refresh(const DrawingScreenState& s) {
  // The engine reads "3.0" or " 3" as three phases: so does the choice.
  const std::optional<double> phases = parseFormNumber(s.controllers().value(QStringLiteral("phases")));
  // Rounding turns "3.0" into the key "3". The limit keeps the number well inside the range of an
  // integer, and missing or too large input gives an empty choice.
  phasesField_->setValue(phases && std::abs(*phases) < 1e6 ? QString::number(std::lround(*phases)) : QString());
  const bool single = phases && std::lround(*phases) == 1;
  if (single) {
    voltageField_->setLabel(QStringLiteral("相电压 / V（单相）"));
    // Phase voltage is line voltage divided by √3, so these limits are close to the three-phase
    // ones scaled down: 830 / 1.732 is about 479.
    voltageField_->setRange(100.0, 480.0);
  } else {
    voltageField_->setLabel(QStringLiteral("线电压 / V（三相）"));
    voltageField_->setRange(175.0, 830.0);
  }
  DrawParams p;
  p.phases = phases && std::abs(*phases) < 1e6 ? int(std::lround(*phases)) : 0;
  p.mainsVoltage = parseFormNumber(s.controllers().value(QStringLiteral("mainsVoltage"))).value_or(std::nan(""));
  // The warning is asked for only when validateMains() has no complaint, so input it rejects shows
  // no voltage warning here.
  const QString warning = validateMains(p).isEmpty() ? mainsVoltageWarning(p) : QString();
  voltageWarning_->setText(warning);
  voltageWarning_->setVisible(!warning.isEmpty());
  setOpen(s.mainsOpen());
}

}  // namespace korvane
