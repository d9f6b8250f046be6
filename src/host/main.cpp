#include <QApplication>

#include "main.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  return korvane::appMain(argc, argv);
}
