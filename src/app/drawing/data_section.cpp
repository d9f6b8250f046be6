/*
 * Builds the collapsible form group for receiving cards, network ports and cabling. Numbers are
 * typed into inputs made by the shared FormFields, while the fixed choices are select boxes made
 * here. A select box reports a change to the state under its form key, and refresh() later sets
 * each box from the state's stored value, so the state holds the current choice.
 */
#include "app/drawing/data_section.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/drawing/card_parts.h"
#include "app/drawing/form_fields.h"
#include "app/widgets/controls.h"
#include "core/drawing/drawing_page_state.h"

namespace korvane {

using drawing_cards::heading;
using drawing_cards::note;
using drawing_cards::row;

DataSection::DataSection(DrawingScreenState* state, FormFields& fields)
    : CollapsibleSection(QStringLiteral("数据连接"), QStringLiteral("接收卡 / 网口带载 / 走线 / 处理器")) {
  setObjectName(QStringLiteral("dataSection"));
  connect(this, &CollapsibleSection::toggled, state, &DrawingScreenState::setDataOpen);
  QVBoxLayout* db = body();
  const QString px = QStringLiteral("px");
  db->addWidget(row({fields.field(QStringLiteral("cardPixelsX"), QStringLiteral("接收卡带载宽"), {}, 8192.0, 1.0, px),
                     fields.field(QStringLiteral("cardPixelsY"), QStringLiteral("接收卡带载高"), {}, 8192.0, 1.0, px)}));
  // The figure 67108864 is 8192 × 8192, the product of the figures given to the width and height
  // fields above; keep the three in step.
  db->addWidget(fields.field(QStringLiteral("cardPixels"), QStringLiteral("接收卡总带载"),
                             QStringLiteral("留空按宽 × 高；填写后宽、高为单卡最大宽度与高度"), 67108864.0, 1.0, px));
  db->addWidget(fields.field(QStringLiteral("portPixels"), QStringLiteral("网口带载"), QStringLiteral("千兆网口约 655360 像素"),
                             10000000.0, 1.0, px));

  // Makes one select box and ties it to a form key. The key doubles as the object name, which
  // refresh() uses to look the value up, so renaming a box would cut it off from its stored value.
  // The outer lambda may capture by reference because it runs only inside the constructor; the
  // change handler lives on and therefore copies the state pointer and the key.
  auto choice = [&](const char* key, const QString& label, const QList<SelectField::Item>& items) {
    auto* f = new SelectField(label, items);
    const QString k = QString::fromLatin1(key);
    f->setObjectName(k);
    connect(f, &SelectField::changed, this, [state, k](const QVariant& v) { state->fieldEdited(k, v.toString()); });
    choices_ << f;
    return f;
  };
  db->addWidget(heading(QStringLiteral("走线")));
  db->addWidget(row({choice("dataFill", QStringLiteral("网口分区"),
                            {{QStringLiteral("rows"), QStringLiteral("按行")}, {QStringLiteral("columns"), QStringLiteral("按列")}}),
                     choice("dataDirection", QStringLiteral("走线方向"),
                            {{QStringLiteral("horizontal"), QStringLiteral("横向")},
                             {QStringLiteral("vertical"), QStringLiteral("纵向")}})}));
  db->addWidget(row({choice("dataStart", QStringLiteral("起始角"),
                            {{QStringLiteral("top-left"), QStringLiteral("左上")},
                             {QStringLiteral("top-right"), QStringLiteral("右上")},
                             {QStringLiteral("bottom-left"), QStringLiteral("左下")},
                             {QStringLiteral("bottom-right"), QStringLiteral("右下")}}),
                     choice("dataBackup", QStringLiteral("备份回线"),
                            {{QStringLiteral("0"), QStringLiteral("不用")}, {QStringLiteral("1"), QStringLiteral("末卡回接备份口")}})}));
  db->addWidget(fields.field(QStringLiteral("portsPerProcessor"), QStringLiteral("每台处理器网口数"), {}, 64.0, 1.0));
  db->addWidget(note(QStringLiteral("相邻模组按接收卡带载分组；每个网口带一块整卡矩形区域，从起始角一侧的屏体边缘起步，"
                                    "只在带载不够整行（整列）时在屏体中间折返。")));
}

void DataSection::refresh(const DrawingScreenState& s) {
  // Item values such as "rows" or "0" carry no spaces, so the stored text is trimmed before it is
  // matched against them.
  for (SelectField* f : choices_) f->setValue(s.controllers().value(f->objectName()).trimmed());
  setOpen(s.dataOpen());
}

}  // namespace korvane
