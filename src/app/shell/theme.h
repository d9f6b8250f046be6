#pragma once
// The dark theme of the whole application: its palette, fonts and the
// application-wide style sheet.
#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

namespace korvane {

// Palette roles, 32-bit ARGB.
namespace palette {
inline constexpr QRgb windowBackground = 0xFF0E1420;  // page and title bar
inline constexpr QRgb panel = 0xFF182133;             // PanelCard background
inline constexpr QRgb panelBorder = 0xFF35445F;       // PanelCard outline, SideButton outline
inline constexpr QRgb field = 0xFF101828;             // text fields, SideButton, tool switch box
inline constexpr QRgb line = 0xFF263044;              // field borders, dividers, inactive track
inline constexpr QRgb dialog = 0xFF151D2E;            // dialog background
inline constexpr QRgb accent = 0xFF3D8BFD;            // focus, sliders, checkboxes, selection marks
inline constexpr QRgb selection = 0xFF1E5FB8;         // filled buttons, selected tool
inline constexpr QRgb text = 0xFFE8EEF7;              // main text
inline constexpr QRgb softText = 0xFFB7C3D6;          // card titles, check labels, dialog body
inline constexpr QRgb mutedText = 0xFF8A98B0;         // field labels, secondary buttons
inline constexpr QRgb dimText = 0xFF5E6A80;           // hints, placeholders, version text
inline constexpr QRgb orange = 0xFFF5A623;            // secondary colour; effect export buttons
inline constexpr QRgb error = 0xFFF0675A;             // errors, delete actions
inline constexpr QRgb success = 0xFF3CCB7F;           // title bar status dot
inline constexpr QRgb selectionText = 0xFFD6E9FF;     // text on the selected tool switch button
inline constexpr QRgb raisedButtonText = 0xFFC9E2FF;  // text of raised (filled) buttons
}  // namespace palette

// The application font ("NotoSansSC") at a size given in logical pixels;
// fractional sizes (10.5) are kept.
QFont appFont(qreal pixelSize, QFont::Weight weight = QFont::Normal);

// "#rrggbb" / "rgba(...)" text of a colour for style sheets.
QString cssColor(QRgb argb);

struct AppTheme {
  QPalette palette;
  QFont font;          // base font: body medium, 13 px
  QFont titleMedium;   // 15 px, weight 600
  QFont bodyMedium;    // 13 px (line height 1.5), text colour
  QFont bodySmall;     // 11 px (line height 1.5), muted text
  QString styleSheet;  // text fields, raised buttons, sliders, dividers, tooltips
};

// Builds the theme anew on every call; holds no state.
AppTheme appTheme();

// Registers the bundled font and installs appTheme() on the running QApplication.
void applyAppTheme();

}  // namespace korvane
