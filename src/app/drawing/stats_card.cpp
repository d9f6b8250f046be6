/*
 * Shows the calculated figures as a flow of tiles, with the steel total below in kilograms and
 * tonnes. refresh() updates the message on each call, then returns early unless the document, the
 * presence of a model or the view has changed. The tiles are a pool that only grows: missing ones
 * are created, surplus ones hidden, and those in use get new texts. The totals sit behind the same
 * early return, so a changed model reaches them only together with a change in one of those three.
 */
#include "app/drawing/stats_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/drawing/card_parts.h"
#include "app/shell/theme.h"
#include "app/widgets/divider.h"
#include "app/widgets/flow_layout.h"
#include "app/widgets/header_icon.h"
#include "app/widgets/text_label.h"
#include "core/drawing/drawing_page_state.h"

namespace korvane {

StatsCard::StatsCard() : PanelCard(QStringLiteral("结构数据")) {
  setLeading(new HeaderIcon(HeaderIcon::Grid));
  auto* header = textLabel(QStringLiteral("02 / 计算结果"), 10, palette::dimText);
  header->setObjectName(QStringLiteral("statsHeader"));
  setTrailing(header);
  tiles_ = new QWidget;
  tileLayout_ = new FlowLayout(tiles_, 10);
  addWidget(tiles_);
  statsMessage_ = textLabel(QString(), 11, palette::error);
  statsMessage_->setObjectName(QStringLiteral("statsMessage"));
  statsMessage_->setWordWrap(true);
  statsMessage_->setContentsMargins(0, 10, 0, 0);
  addWidget(statsMessage_);
  auto* gap = new QWidget;
  gap->setFixedHeight(12);
  addWidget(gap);
  addWidget(divider());

  totals_ = new QWidget;
  auto* tl = new QHBoxLayout(totals_);
  tl->setContentsMargins(0, 14, 0, 0);
  // Builds a caption above a large value and stores the value label in the member passed by
  // reference, for refresh() to fill.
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
  addWidget(totals_);
  addWidget(drawing_cards::note(QStringLiteral("按钢材密度 7850kg/m³ 估算，不含焊缝、连接件与下料损耗。")));
}

void StatsCard::refresh(const DrawingScreenState& s) {
  // A broken planning rule first; otherwise an unusual mains voltage, as a warning.
  const QString warning = s.planning() ? s.planning()->warning : QString();
  const QString message = s.planError().isEmpty() ? warning : s.planError();
  statsMessage_->setText(message);
  setTextColor(statsMessage_, s.planError().isEmpty() ? palette::orange : palette::error);
  // The message needs a model to be visible, even when planError() is set.
  statsMessage_->setVisible(s.model().has_value() && !message.isEmpty());
  // Tiles are rebuilt only when what they show changed.
  if (statsDoc_ == s.doc() && statsHadModel_ == s.model().has_value() && statsView_ == s.view()) return;
  statsDoc_ = s.doc();
  statsHadModel_ = s.model().has_value();
  statsView_ = s.view();
  const auto rows = s.stats();
  // Creates only the tiles still missing: with 6 in the pool and 8 rows, two are added.
  while (statTiles_.size() < qsizetype(rows.size())) {
    StatTile t;
    t.box = new QWidget;
    t.box->setFixedSize(150, 64);
    t.box->setObjectName(QStringLiteral("statTile"));
    t.box->setAttribute(Qt::WA_StyledBackground, true);
    // The #statTile selector limits border and background to the box, so the labels inside do not
    // take them on.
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
    // Surplus tiles stay in the pool, hidden, for a later refresh with more rows.
    if (!used) continue;
    const auto& r = rows[size_t(i)];
    t.label->setText(r.label);
    // Between its 10 px side margins a 150 px tile has 130 px. The value is cut at 128, or at 100
    // when a unit stands beside it, and the tool tip keeps the full text.
    t.value->setText(QFontMetrics(t.value->font()).elidedText(r.value, Qt::ElideRight, r.unit.isEmpty() ? 128 : 100));
    t.value->setToolTip(r.value);
    t.unit->setText(r.unit);
    t.unit->setVisible(!r.unit.isEmpty());
  }
  tiles_->setVisible(s.model().has_value());
  totals_->setVisible(s.model().has_value());

  if (s.model()) {
    totalWeight_->setText(fixed(s.model()->totalWeight, 1) + QStringLiteral(" kg"));
    // totalWeight is in kilograms: 2500 becomes 2.5 tonnes.
    tonnage_->setText(fixed(s.model()->totalWeight / 1000, 3) + QStringLiteral(" t"));
  }
  // The number of visible tiles may have changed, and with it the height the flow layout needs.
  tiles_->updateGeometry();
}

}  // namespace korvane
