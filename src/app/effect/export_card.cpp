/*
 * Lets the user pick export settings and start a PNG, video or proposal export, and shows the
 * progress of a running video. Both widgets hand the work to EffectScreenState or exportProposal()
 * and redraw on its exportChanged signal. ExportCard also loads the saved settings at construction
 * and writes them back after a change. ExportProgressBox is a separate strip that shows itself
 * while the state is exporting and offers to cancel.
 */
#include "app/effect/export_card.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <cmath>

#include "core/effect/editor_session.h"
#include "core/effect/effect_page_state.h"
#include "core/effect/proposal_pdf.h"
#include "core/effect/scene_document.h"
#include "app/effect/side_panel.h"
#include "app/shell/theme.h"

namespace korvane {

namespace {

// Progress runs from 0 to 1, but QProgressBar takes integers; a thousand steps give it a
// resolution of 0.1%.
constexpr int kBarSteps = 1000;

SideButton* exportButton(const QString& label) {
  SideButton::Style style;
  style.color = palette::orange;
  style.foreground = palette::windowBackground;
  style.primary = true;
  auto* b = new SideButton(label, style);
  b->setFont(appFont(12, QFont::DemiBold));
  return b;
}

}  // namespace

QString recordingText(double progress, const QString& seconds) {
  // Progress is a fraction of the duration: 0.5 with "10" reads 5.0 / 10. A progress that is not
  // finite counts as 0, and so does a duration that is not a number.
  const double done = (std::isfinite(progress) ? progress : 0) * seconds.toDouble();
  return QStringLiteral("正在录制 %1 / %2 秒").arg(done, 0, 'f', 1).arg(seconds);
}

ExportCard::ExportCard(EffectScreenState* state, QWidget* parent)
    : PanelCard(QStringLiteral("导出设置"), parent), state_(state) {
  setObjectName(QStringLiteral("exportCard"));
  // In each pair, the first string is the value kept in the state and the second is the label on
  // screen. The values have to match what the state uses, since refresh() selects by them.
  resolution_ = new SelectField(QStringLiteral("分辨率"), {{QStringLiteral("scene"), QStringLiteral("画布原始尺寸")},
                                                         {QStringLiteral("1280"), QStringLiteral("长边 1280 px")},
                                                         {QStringLiteral("1920"), QStringLiteral("长边 1920 px")},
                                                         {QStringLiteral("2560"), QStringLiteral("长边 2560 px")}});
  seconds_ = new SelectField(QStringLiteral("视频时长"), {{QStringLiteral("5"), QStringLiteral("5 秒")},
                                                        {QStringLiteral("10"), QStringLiteral("10 秒")},
                                                        {QStringLiteral("15"), QStringLiteral("15 秒")},
                                                        {QStringLiteral("30"), QStringLiteral("30 秒")}});
  format_ = new SelectField(QStringLiteral("视频格式"), {{QStringLiteral("mp4"), QStringLiteral("MP4（H.264）")},
                                                       {QStringLiteral("webm"), QStringLiteral("WebM（VP8）")}});
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  layout->addWidget(resolution_, 3, Qt::AlignBottom);
  layout->addWidget(seconds_, 2, Qt::AlignBottom);
  addWidget(row);
  addWidget(format_);
  png_ = exportButton(QStringLiteral("↓ 导出 PNG"));
  video_ = exportButton(QStringLiteral("↓ 导出视频"));
  png_->setObjectName(QStringLiteral("exportPng"));
  video_->setObjectName(QStringLiteral("exportVideo"));
  body()->addSpacing(14);
  addWidget(png_);
  body()->addSpacing(8);
  addWidget(video_);
  addWidget(sideHint(QStringLiteral("视频：MP4 / WebM · 30fps · 无声合成\n按实际时长逐帧合成，导出时请保持程序运行。")));
  body()->addSpacing(10);
  proposal_ = new SideButton(QStringLiteral("↓ 导出方案书 PDF"));
  proposal_->setObjectName(QStringLiteral("exportProposal"));
  proposal_->setToolTip(QStringLiteral("A4 横向：效果图，及每个关联结构参数的屏体的关键参数、结构图、电源与数据图、材料清单"));
  addWidget(proposal_);

  // The last choices of the user carry over to the next session.
  const QString settingsFile = defaultEditorPlaces().settingsFile;
  // Runs before the refresh() at the end, which then puts the restored values into the fields.
  restoreExportSettings(settingsFile, *state_);
  // Takes the path by value, as the lambda outlives the constructor. It saves what the state
  // holds, so the handlers below set the new value first and call it afterwards; the other way
  // round would store the previous choice.
  auto remember = [this, settingsFile] { rememberExportSettings(settingsFile, *state_); };
  connect(resolution_, &SelectField::changed, state_, [this, remember](const QVariant& v) {
    state_->setExportResolution(v.toString());
    remember();
  });
  connect(seconds_, &SelectField::changed, state_, [this, remember](const QVariant& v) {
    state_->setVideoSeconds(v.toString());
    remember();
  });
  connect(format_, &SelectField::changed, state_, [this, remember](const QVariant& v) {
    state_->setVideoFormat(v.toString());
    remember();
  });
  connect(png_, &SideButton::clicked, state_, [this] { state_->exportPng(); });
  connect(video_, &SideButton::clicked, state_, [this] { state_->exportVideo(); });
  connect(proposal_, &SideButton::clicked, state_, [this] {
    // The open scene's name heads the proposal; an unsaved scene has none yet.
    const SceneDocument* document = nullptr;
    // Searches at click time, because the card has no parent yet while it is being built. The walk
    // goes up one ancestor at a time and looks through its whole subtree, so it ends at the
    // document nearest to the card, or with null at the top.
    for (QObject* o = this->parent(); o && !document; o = o->parent()) document = o->findChild<SceneDocument*>();
    // Just the last suffix is dropped, so a file named hall.v2.json gives the title hall.v2.
    exportProposal(state_, document && !document->path().isEmpty() ? QFileInfo(document->path()).completeBaseName()
                                                                   : QStringLiteral("LED效果"));
  });
  connect(state_, &EffectScreenState::exportChanged, this, &ExportCard::refresh);
  refresh();
}

void ExportCard::refresh() {
  resolution_->setValue(state_->exportResolution());
  seconds_->setValue(state_->videoSeconds());
  format_->setValue(state_->videoFormat());
  // A running PNG export blocks a second PNG but leaves the video button usable; a running video
  // export blocks both.
  png_->setEnabled(!state_->exporting() && !state_->exportingPng());
  video_->setEnabled(!state_->exporting());
}

ExportProgressBox::ExportProgressBox(EffectScreenState* state, QWidget* parent) : QWidget(parent), state_(state) {
  setObjectName(QStringLiteral("exportProgress"));
  // A QWidget subclass without its own paintEvent does not draw its style sheet background and
  // border unless this attribute is set.
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("#exportProgress{background:%1; border-top:1px solid %2;}")
                    .arg(cssColor(palette::panel), cssColor(palette::line)));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 10, 16, 12);
  column->setSpacing(8);
  auto* row = new QHBoxLayout;
  row->setSpacing(12);
  text_ = new QLabel;
  text_->setObjectName(QStringLiteral("progressText"));
  text_->setFont(appFont(12));
  text_->setStyleSheet(QStringLiteral("color:%1;").arg(cssColor(palette::text)));
  cancel_ = new SideButton(QStringLiteral("取消"));
  cancel_->setFixedWidth(80);
  row->addWidget(text_, 1);
  row->addWidget(cancel_);
  column->addLayout(row);
  bar_ = new QProgressBar;
  bar_->setRange(0, kBarSteps);
  bar_->setTextVisible(false);
  bar_->setFixedHeight(6);
  bar_->setStyleSheet(QStringLiteral("QProgressBar{background:%1; border:none; border-radius:3px;}"
                                     "QProgressBar::chunk{background:%2; border-radius:3px;}")
                          .arg(cssColor(palette::field), cssColor(palette::orange)));
  column->addWidget(bar_);
  connect(cancel_, &SideButton::clicked, state_, &EffectScreenState::cancelExport);
  connect(state_, &EffectScreenState::exportChanged, this, &ExportProgressBox::refresh);
  connect(state_, &EffectScreenState::exportProgressChanged, this, &ExportProgressBox::refresh);
  // Hides the box at once when no export runs, which also gives refresh() the hidden state it
  // looks for at the next start.
  refresh();
}

QString ExportProgressBox::progressText() const { return text_->text(); }

void ExportProgressBox::refresh() {
  // The duration stays usable during an export: show the one being recorded.
  if (state_->exporting() && isHidden()) seconds_ = state_->videoSeconds();
  setVisible(state_->exporting());
  if (!state_->exporting()) return;
  text_->setText(recordingText(state_->exportProgress(), seconds_));
  // Kept within 0 to 1 before scaling, so an overshoot such as 1.02 fills the bar exactly; 0.4567
  // becomes step 457.
  bar_->setValue(static_cast<int>(std::lround(std::clamp(state_->exportProgress(), 0.0, 1.0) * kBarSteps)));
}

}  // namespace korvane
