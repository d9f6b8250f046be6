#pragma once
// The last card of the effect editor's right panel (resolution, duration,
// format and the two export buttons) and the progress box that the centre
// column shows while a video export runs.
#include <QWidget>

#include "app/widgets/controls.h"

class QLabel;
class QProgressBar;

namespace korvane {

class EffectScreenState;

class ExportCard : public PanelCard {
  Q_OBJECT
 public:
  explicit ExportCard(EffectScreenState* state, QWidget* parent = nullptr);

  void refresh();

  SelectField* resolutionSelect() const { return resolution_; }
  SelectField* secondsSelect() const { return seconds_; }
  SelectField* formatSelect() const { return format_; }
  SideButton* pngButton() const { return png_; }
  SideButton* videoButton() const { return video_; }
  SideButton* proposalButton() const { return proposal_; }

 private:
  EffectScreenState* state_;
  SelectField* resolution_;
  SelectField* seconds_;
  SelectField* format_;
  SideButton* png_;
  SideButton* video_;
  SideButton* proposal_;
};

// "正在录制 x.y / N 秒", "取消" and a progress bar; visible only while exporting.
class ExportProgressBox : public QWidget {
  Q_OBJECT
 public:
  explicit ExportProgressBox(EffectScreenState* state, QWidget* parent = nullptr);

  void refresh();
  QString progressText() const;
  SideButton* cancelButton() const { return cancel_; }
  QProgressBar* bar() const { return bar_; }

 private:
  EffectScreenState* state_;
  QLabel* text_;
  SideButton* cancel_;
  QProgressBar* bar_;
  QString seconds_;
};

// "正在录制 4.5 / 15 秒" for a share done of an export of `seconds`.
QString recordingText(double progress, const QString& seconds);

}  // namespace korvane
