/*
 * Registers the font at kAppFontPath with Qt and hands out its raw bytes; each result is worked
 * out once and kept, failures included.
 */
#include "assets.h"

#include <QFile>
#include <QFontDatabase>
#include <mutex>

namespace korvane {

bool ensureAppFont() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = QFontDatabase::addApplicationFont(kAppFontPath) >= 0; });
  return ok;
}

QByteArray appFontBytes() {
  static const QByteArray bytes = [] {
    QFile f(kAppFontPath);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }();
  return bytes;
}

}  // namespace korvane
