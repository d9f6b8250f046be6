#pragma once
// "结构参数": links the selected screen to a wall planned in the drawing tool,
// or gives it a pixel resolution by hand; the pixel-true look and the playout
// file of its content.
#include <QPointer>
#include <functional>
#include <optional>

#include "app/widgets/controls.h"
#include "core/drawing/params_file.h"

class QLabel;

namespace korvane {

class EffectScreenState;

// The drawing tool's current record as the effect editor may take it.
struct DrawingRecord {
  std::optional<DrawingInputs> inputs;  // absent: the tool has no valid record
  QString path;                         // its parameter file when it is saved unchanged
  QString error;                        // why there is none
};

class DrawingScreenState;
// The drawing tool's record as it stands: generated first when the form was
// edited since; its file only when the file holds the same record.
DrawingRecord currentDrawingRecord(DrawingScreenState* drawing);

class WallLinkCard : public PanelCard {
  Q_OBJECT
 public:
  explicit WallLinkCard(EffectScreenState* state, QWidget* parent = nullptr);

  // Where "使用绘图工具当前参数" finds the drawing tool's record; the shell sets it.
  void setDrawingRecord(std::function<DrawingRecord()> source) { drawingRecord_ = std::move(source); }

  void refresh();
  // The button actions, also for tests.
  void linkCurrentDrawing();
  void linkFile(const QString& path);
  void unlink();

  QLabel* summaryLabel() const { return summary_; }
  SideButton* currentButton() const { return current_; }
  SideButton* fileButton() const { return file_; }
  SideButton* unlinkButton() const { return unlink_; }
  NumberField* pixelWField() const { return pixelW_; }
  NumberField* pixelHField() const { return pixelH_; }
  CheckRow* pixelTrueCheck() const { return pixelTrue_; }
  SideButton* playoutButton() const { return playout_; }
  SelectField* playoutKindSelect() const { return playoutKind_; }

 private:
  void pickFile();
  void setPixels(const QString& key, const QString& text);

  EffectScreenState* state_;
  std::function<DrawingRecord()> drawingRecord_;
  QLabel* summary_;
  QLabel* source_;
  SideButton* current_;
  SideButton* file_;
  SideButton* unlink_;
  NumberField* pixelW_;
  NumberField* pixelH_;
  CheckRow* pixelTrue_;
  SelectField* playoutKind_;
  SideButton* playout_;
};

}  // namespace korvane
