#pragma once
// Building blocks of the effect editor's two side panels: the scrolling panel
// column, its heading, help texts and the compact choice button.
#include <QAbstractButton>
#include <QKeySequence>
#include <QScrollArea>

class QLabel;
class QVBoxLayout;

namespace korvane {

// A panel column that scrolls vertically: 260 px wide on the left, 300 on the right.
class SidePanel : public QScrollArea {
  Q_OBJECT
 public:
  explicit SidePanel(bool left, QWidget* parent = nullptr);
  // Appends a widget stretched to the panel width.
  void addWidget(QWidget* widget);
  QVBoxLayout* column() const { return column_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* column_;
  bool left_;
};

// The panel heading: the title (13 px, semi-bold, light blue) and a small
// upper-case subtitle at the right.
QWidget* sideTitle(const QString& title, const QString& subtitle);

// A small grey help text (10 px) that wraps.
QLabel* sideHint(const QString& text);

// A tooltip that names its key: "撤销 (Ctrl+Z)", in the platform's notation.
QString withShortcut(const QString& tip, const QKeySequence& keys);

// A compact toggle-like button: blue fill and white text when selected, dark
// fill and grey-blue text otherwise. The caption is cut with an ellipsis
// beyond maxTextWidth when one is set.
class ChoiceButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit ChoiceButton(const QString& label, QWidget* parent = nullptr);

  void setSelected(bool selected);
  bool isSelected() const { return selected_; }
  void setMaxTextWidth(int width);
  // The caption as painted (elided).
  QString shownText() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool selected_ = false;
  int maxTextWidth_ = 0;
};

}  // namespace korvane
