#pragma once
// The effect image and video tool of the main window: the scene panel on the
// left, the canvas with its toolbar and status bar in the middle, the screen
// list and the properties on the right, and the status message box.
#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace korvane {

class EffectScreenState;
class EffectCanvas;
class CanvasArea;
class ScenePanel;
class ScreenListCard;
class SidePanel;
class MessageBox;

class EffectScreen : public QWidget {
  Q_OBJECT
 public:
  explicit EffectScreen(QWidget* parent = nullptr);
  ~EffectScreen() override;

  // True while the effect tool is the visible tool: the preview clock runs.
  void setActive(bool active);

  EffectScreenState* state() const { return state_; }
  EffectCanvas* canvas() const { return canvas_; }
  ScenePanel* scenePanel() const { return scenePanel_; }
  ScreenListCard* screenList() const { return screenList_; }
  // The right panel; the screen list is its first card. Further cards go below it.
  SidePanel* rightPanel() const { return rightPanel_; }
  // The centre column below the status bar (room for the export progress).
  QVBoxLayout* centerColumn() const { return centerColumn_; }
  QPushButton* undoButton() const { return undo_; }
  QPushButton* redoButton() const { return redo_; }
  QPushButton* playButton() const { return play_; }
  QComboBox* zoomBox() const { return zoomBox_; }
  CanvasArea* canvasArea() const { return canvasArea_; }
  // The percentage "适应" works out to; hidden at a fixed zoom.
  QLabel* zoomPercent() const { return zoomPercent_; }
  QLabel* sizeLabel() const { return sizeLabel_; }
  QLabel* statusLabel() const { return status_; }
  MessageBox* messageBox() const { return messageBox_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* buildToolbar();
  QWidget* buildStatusBar();
  void updateScale();
  void refreshToolbar();
  void refreshStatus();
  void refreshMessage();

  EffectScreenState* state_;
  EffectCanvas* canvas_;
  CanvasArea* canvasArea_;
  ScenePanel* scenePanel_;
  ScreenListCard* screenList_;
  SidePanel* rightPanel_;
  QVBoxLayout* centerColumn_;
  QPushButton* undo_;
  QPushButton* redo_;
  QPushButton* play_;
  QComboBox* zoomBox_;
  QLabel* zoomPercent_;
  QLabel* sizeLabel_;
  QLabel* status_;
  MessageBox* messageBox_;
};

}  // namespace korvane
