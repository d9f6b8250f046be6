#pragma once
#include <QObject>
#include <Qt>

class QWidget;

namespace korvane {

// A frameless window has no frame to resize it by: installed on the window's
// handle, this gives its outer 5 px the resize cursors and hands presses there
// to the system's resize.
class EdgeResizer : public QObject {
 public:
  static constexpr int kBorder = 5;
  explicit EdgeResizer(QWidget* widget);

  // The window edges under a point of the widget (none away from the border).
  Qt::Edges edgesAt(QPoint p) const;
  static Qt::CursorShape cursorFor(Qt::Edges edges);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* widget_;
  bool onEdge_ = false;
};

}  // namespace korvane
