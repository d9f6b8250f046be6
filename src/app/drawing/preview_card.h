#pragma once
// The "图纸预览" card: the view switch, the zoom, the drawing itself with its
// legend, and below them the export controls.
#include <QMap>
#include <QString>

#include "app/widgets/controls.h"

class QLabel;
class QPushButton;
class QScrollArea;

namespace korvane {

class DocView;
class DrawingScreenState;
class ExportControls;

class PreviewCard : public PanelCard {
 public:
  explicit PreviewCard(DrawingScreenState* state);
  DocView* docView() const { return docView_; }
  void refresh(const DrawingScreenState& s);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void layoutPreview();

  DrawingScreenState* state_;
  QLabel* status_;
  QMap<QString, QPushButton*> viewButtons_;
  QPushButton* zoomOut_;
  QPushButton* zoomIn_;
  QLabel* zoomText_;
  QScrollArea* previewArea_;
  DocView* docView_;
  QLabel* legend_;
  ExportControls* export_;
  int laidOutZoom_ = 0;
  QString styledFor_;
};

}  // namespace korvane
