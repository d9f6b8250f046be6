/*
 * Makes the app font the application's default, after calling ensureAppFont.
 */
#include "theme.h"

#include <QApplication>
#include <QFont>

#include "assets.h"

namespace korvane {

void applyAppTheme() {
  ensureAppFont();
  QFont f(QString::fromLatin1(kAppFontFamily));
  QApplication::setFont(f);
}

}  // namespace korvane
