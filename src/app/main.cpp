#include "main.h"

#include <QApplication>
#include <QWidget>

#include "theme.h"

namespace korvane {

int appMain(int, char**) {
  applyAppTheme();
  QWidget window;
  window.setWindowTitle(QStringLiteral("LED 屏工作台"));
  window.resize(1400, 900);
  window.show();
  return QApplication::exec();
}

}  // namespace korvane
