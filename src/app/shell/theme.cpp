/*
 * Turns the colour constants of the palette namespace into a Qt palette, a set of fonts and a
 * style sheet, and installs them on the running application. applyAppTheme() drives it: it
 * registers the font, sets the widget style, has appTheme() build everything, then applies the
 * result. Both the palette and the style sheet take their colours from the same constants, so a
 * colour changed there reaches both. Nothing is kept between calls, so a later change needs
 * another applyAppTheme().
 */
#include "app/shell/theme.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QStyleFactory>

#include "core/assets.h"

namespace korvane {

// At 96 DPI, 13 px becomes 13 * 72 / 96 = 9.75 pt and 10.5 px becomes 7.875 pt. The DPI is read
// from the primary screen at the time of the call, and 96 stands in when there is no screen.
QFont appFont(qreal pixelSize, QFont::Weight weight) {
  QFont f(QString::fromLatin1(kAppFontFamily));
  // QFont only takes whole pixel sizes; a point size at the screen's logical
  // DPI keeps sizes such as 10.5 exact.
  qreal dpi = 96.0;
  if (auto* screen = QGuiApplication::primaryScreen()) dpi = screen->logicalDotsPerInchY();
  f.setPointSizeF(pixelSize * 72.0 / dpi);
  f.setWeight(weight);
  return f;
}

// An opaque colour takes the short form, so 0xFF3D8BFD gives "#3d8bfd". Anything else is written
// with its alpha on the 0 to 255 scale, so an alpha byte of 0x80 appears as 128.
QString cssColor(QRgb argb) {
  const QColor c = QColor::fromRgba(argb);
  if (c.alpha() == 255) return c.name(QColor::HexRgb);
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

namespace {

// The sheet is written with @name placeholders, because literal colours here would drift from the
// palette constants.
QString buildStyleSheet() {
  using namespace palette;
  QString css = QStringLiteral(R"(
QLineEdit {
  background: @field; color: @text; border: 1px solid @line; border-radius: 7px;
  padding: 7px 9px; font-size: 12px; selection-background-color: @selection;
}
QLineEdit:focus { border: 1.4px solid @accent; }
QLineEdit:disabled { color: @dim; background: @window; }
QComboBox {
  background: @field; color: @text; border: 1px solid @line; border-radius: 7px;
  padding: 7px 9px; font-size: 12px;
}
QComboBox:focus { border: 1.4px solid @accent; }
QComboBox::drop-down { border: none; width: 22px; }
QComboBox QAbstractItemView {
  background: @dialog; color: @text; border: 1px solid @line; outline: 0;
  selection-background-color: @selection; selection-color: @text;
}
QPushButton {
  background: @selection; color: @raised; border: none; border-radius: 7px;
  padding: 8px 14px; font-size: 12px;
}
QPushButton:disabled { color: @dim; background: @field; }
QSlider::groove:horizontal { height: 4px; background: @line; border-radius: 2px; }
QSlider::sub-page:horizontal { background: @accent; border-radius: 2px; }
QSlider::handle:horizontal {
  background: @accent; width: 14px; height: 14px; margin: -5px 0; border-radius: 7px;
}
QSlider::handle:horizontal:disabled { background: @muted; }
QToolTip {
  background: @dialog; color: @text; border: 1px solid @panelBorder; padding: 4px 6px;
  font-size: 11px;
}
QScrollArea { background: transparent; border: none; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 0; }
QScrollBar::handle:vertical { background: @line; border-radius: 4px; min-height: 24px; margin: 1px; }
QScrollBar::handle:horizontal { background: @line; border-radius: 4px; min-width: 24px; margin: 1px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
QFrame[frameShape="4"], QFrame[frameShape="5"] { color: @line; }
QDialog { background: @dialog; }
QMenu { background: @dialog; color: @text; border: 1px solid @line; }
QMenu::item:selected { background: @selection; }
)");
  // Names are replaced in this order as plain text, so a name that begins another must come after
  // it: an "@panel" entry placed before "@panelBorder" would leave "Border" behind in the sheet. A
  // placeholder used above but not listed here stays in the text unresolved.
  const std::pair<const char*, QRgb> roles[] = {
      {"@panelBorder", panelBorder}, {"@window", windowBackground}, {"@field", field},
      {"@line", line},               {"@dialog", dialog},           {"@accent", accent},
      {"@selection", selection},     {"@text", text},               {"@muted", mutedText},
      {"@dim", dimText},             {"@raised", raisedButtonText},
  };
  // Each pass replaces every occurrence. The inserted colours contain no "@", so later passes
  // cannot alter them.
  for (const auto& [name, value] : roles) css.replace(QLatin1String(name), cssColor(value));
  return css;
}

}  // namespace

AppTheme appTheme() {
  using namespace palette;
  AppTheme t;
  QPalette& p = t.palette;
  const QColor bg = QColor::fromRgba(windowBackground);
  // All three groups are filled alike, so controls do not change colour when the window loses
  // focus.
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    p.setColor(group, QPalette::Window, bg);
    p.setColor(group, QPalette::Base, QColor::fromRgba(field));
    p.setColor(group, QPalette::AlternateBase, QColor::fromRgba(panel));
    p.setColor(group, QPalette::WindowText, QColor::fromRgba(text));
    p.setColor(group, QPalette::Text, QColor::fromRgba(text));
    p.setColor(group, QPalette::ButtonText, QColor::fromRgba(raisedButtonText));
    p.setColor(group, QPalette::Button, QColor::fromRgba(selection));
    p.setColor(group, QPalette::Highlight, QColor::fromRgba(accent));
    p.setColor(group, QPalette::HighlightedText, Qt::black);
    p.setColor(group, QPalette::ToolTipBase, QColor::fromRgba(dialog));
    p.setColor(group, QPalette::ToolTipText, QColor::fromRgba(text));
    p.setColor(group, QPalette::PlaceholderText, QColor::fromRgba(dimText));
    p.setColor(group, QPalette::Light, QColor::fromRgba(panelBorder));
    p.setColor(group, QPalette::Mid, QColor::fromRgba(line));
    p.setColor(group, QPalette::Dark, QColor::fromRgba(field));
    p.setColor(group, QPalette::Link, QColor::fromRgba(accent));
  }
  // Has to follow the loop above, which writes the normal text colours into the Disabled group as
  // well.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, QColor::fromRgba(dimText));

  t.font = appFont(13);
  t.titleMedium = appFont(15, QFont::DemiBold);
  t.bodyMedium = appFont(13);
  t.bodySmall = appFont(11);
  t.styleSheet = buildStyleSheet();
  return t;
}

// Needs an existing QApplication, since the style sheet is set through qApp.
void applyAppTheme() {
  // Comes first because the fonts built below refer to the family by name only.
  ensureAppFont();
  // Fusion draws every control from the palette, so the dark theme looks the
  // same on every platform.
  if (auto* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(fusion);
  // Built after the style is set, so palette, font and sheet are applied on top of it. If Fusion
  // cannot be created, the current style stays and the theme is still installed.
  const AppTheme t = appTheme();
  QApplication::setPalette(t.palette);
  QApplication::setFont(t.font);
  // Where the sheet and the base font both speak, the sheet wins: text fields use its 12 px, not
  // the 13 px set above.
  qApp->setStyleSheet(t.styleSheet);
}

}  // namespace korvane
