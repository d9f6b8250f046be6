#include "app/drawing/data_section.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/drawing/card_parts.h"
#include "app/drawing/form_fields.h"
#include "core/drawing/drawing_page_state.h"

namespace korvane {

using drawing_cards::note;
using drawing_cards::row;

DataSection::DataSection(DrawingScreenState* state, FormFields& fields)
    : CollapsibleSection(QStringLiteral("数据连接"), QStringLiteral("接收卡 / 网口带载")) {
  setObjectName(QStringLiteral("dataSection"));
  connect(this, &CollapsibleSection::toggled, state, &DrawingScreenState::setDataOpen);
  QVBoxLayout* db = body();
  const QString px = QStringLiteral("px");
  db->addWidget(row({fields.field(QStringLiteral("cardPixelsX"), QStringLiteral("接收卡带载宽"), {}, 8192.0, 1.0, px),
                     fields.field(QStringLiteral("cardPixelsY"), QStringLiteral("接收卡带载高"), {}, 8192.0, 1.0, px)}));
  db->addWidget(fields.field(QStringLiteral("portPixels"), QStringLiteral("网口带载"), QStringLiteral("千兆网口约 655360 像素"),
                             10000000.0, 1.0, px));
  db->addWidget(note(QStringLiteral("相邻模组按接收卡带载分组，从左上角起逐行蛇形级联；网口带载满后由下一网口继续。")));
}

void DataSection::refresh(const DrawingScreenState& s) { setOpen(s.dataOpen()); }

}  // namespace korvane
