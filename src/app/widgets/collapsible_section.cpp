/*
 * Shows a header button over a body that setOpen hides or reveals. A click goes through setOpen
 * and then emits toggled, so code that calls setOpen itself causes no signal. Callers fill the
 * section through body()'s layout.
 */
#include "app/widgets/collapsible_section.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/theme.h"

namespace korvane {

CollapsibleSection::CollapsibleSection(const QString& title, const QString& subtitle, QWidget* parent)
    : QWidget(parent), title_(title), subtitle_(subtitle) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 12, 0, 0);
  col->setSpacing(0);
  header_ = new QPushButton;
  header_->setCursor(Qt::PointingHandCursor);
  header_->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:%2;border:1px solid %3;border-radius:7px;"
                                        "padding:8px 10px;text-align:left;font-size:12px;}")
                             .arg(cssColor(palette::field), cssColor(palette::softText), cssColor(palette::line)));
  header_->setFont(appFont(12, QFont::DemiBold));
  col->addWidget(header_);
  bodyWidget_ = new QWidget;
  bodyLayout_ = new QVBoxLayout(bodyWidget_);
  bodyLayout_->setContentsMargins(0, 0, 0, 4);
  bodyLayout_->setSpacing(0);
  col->addWidget(bodyWidget_);
  connect(header_, &QPushButton::clicked, this, [this] {
    // The state changes before the signal, so receivers already see the new isOpen().
    setOpen(!open_);
    emit toggled(open_);
  });
  // Runs last because setOpen uses header_ and bodyWidget_; it also writes the header's first
  // text.
  setOpen(false);
}

void CollapsibleSection::setOpen(bool open) {
  open_ = open;
  header_->setText((open ? QStringLiteral("▾  ") : QStringLiteral("▸  ")) + title_ + QStringLiteral("    ") + subtitle_);
  bodyWidget_->setVisible(open);
}

}  // namespace korvane
