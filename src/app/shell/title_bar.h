#pragma once
// The main window's 64-px title bar: icon, tool title, tool switch, status,
// update slot and the window buttons. The whole bar is a drag and
// double-click area; its buttons keep their clicks.
#include <QPointer>
#include <QWidget>
#include <functional>

#include "app/shell/title_button.h"

class QHBoxLayout;
class QLabel;

namespace korvane {

class WindowControls;

class TitleBar : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 64;

  explicit TitleBar(WindowControls& controls, QWidget* parent = nullptr);

  // Title, subtitle and switch selection for tool 0 or 1.
  void setTool(int index);
  // The maximise button's glyph and tooltip.
  void setMaximized(bool maximized);
  // Compact: no subtitle and status, narrower gaps.
  void setCompact(bool compact);
  bool isCompact() const { return compact_; }

  // Builds one icon button; a click calls `action`.
  TitleButton* windowButton(TitleIcon icon, const QString& tooltip, std::function<void()> action);
  // Puts `button` between the status group and the window buttons, replacing
  // any earlier one; the bar takes it over.
  void setUpdateButton(QWidget* button);
  QWidget* updateButton() const { return updateButton_; }

 signals:
  // A click on a tool switch button.
  void toolClicked(int index);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void watchGestures(QWidget* widget);

  WindowControls& controls_;
  bool compact_ = false;
  QHBoxLayout* row_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* subtitle_ = nullptr;
  QWidget* status_ = nullptr;
  QAbstractButton* switchButtons_[2] = {nullptr, nullptr};
  QHBoxLayout* updateSlot_ = nullptr;
  QPointer<QWidget> updateButton_;
  TitleButton* maximizeButton_ = nullptr;

  QPoint pressPos_;
  bool dragArmed_ = false;
  bool swallowPress_ = false;  // a drag began on a button: keep the rest of the press from it
};

}  // namespace korvane
