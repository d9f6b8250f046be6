#pragma once
#include <QByteArray>
#include <QString>

namespace korvane {

// Family name of the bundled CJK font; every text falls back to it.
inline constexpr const char* kAppFontFamily = "NotoSansSC";

// Registers the bundled font's regular and bold faces with the font database
// once (thread-safe). Returns false when an asset could not be loaded.
bool ensureAppFont();

// Raw bytes of the bundled font (for embedding in PDFs).
QByteArray appFontBytes();

// Qt resource paths of the assets.
inline constexpr const char* kAppFontPath = ":/assets/fonts/NotoSansSC-Subset.ttf";
inline constexpr const char* kAppBoldFontPath = ":/assets/fonts/NotoSansSC-Bold-Subset.ttf";
inline constexpr const char* kAppIconPath = ":/assets/images/app-icon.png";

}  // namespace korvane
