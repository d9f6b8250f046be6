#include "core/assets.h"

#include <QFile>
#include <QFontDatabase>
#include <mutex>

namespace korvane {

bool ensureAppFont() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    // Both faces, not `&&`: the bold one is registered even if the regular one fails.
    const bool regular = QFontDatabase::addApplicationFont(kAppFontPath) >= 0;
    const bool bold = QFontDatabase::addApplicationFont(kAppBoldFontPath) >= 0;
    ok = regular && bold;
  });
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
