#pragma once
// The export part of the preview card: what is exported, the PNG size and the
// SVG, PNG, PDF and DXF buttons.
#include <QList>
#include <QWidget>

class QComboBox;
class QLabel;

namespace korvane {

class DrawingScreenState;
class SideButton;

class ExportControls : public QWidget {
 public:
  explicit ExportControls(DrawingScreenState* state);
  void refresh(const DrawingScreenState& s);

 private:
  QLabel* exportTitle_;
  QComboBox* pngSize_;
  QList<SideButton*> exportButtons_;
};

}  // namespace korvane
