#pragma once
#include <QAbstractButton>

namespace korvane {

// Glyphs of the title bar's icon buttons.
enum class TitleIcon {
  Minimize,  // a horizontal bar
  Maximize,  // one square
  Restore,   // two overlapping squares
  Close,     // a cross
  Update,    // an arrow into a tray
  Updating,  // a pair of circular arrows
};

// A 46 × 32 title-bar button with a 15-px glyph in the muted text colour and a
// tooltip. Made by TitleBar::windowButton.
class TitleButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit TitleButton(TitleIcon icon, QWidget* parent = nullptr);
  void setGlyph(TitleIcon icon);
  TitleIcon glyph() const { return icon_; }
  QSize sizeHint() const override { return {46, 32}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TitleIcon icon_;
};

}  // namespace korvane
