#pragma once
// Flat text buttons of tool bars and view switches: no fill unless selected.
#include <QString>

class QPushButton;

namespace korvane {

// A flat button at 12 px with a pointing-hand cursor; style it with
// flatButtonStyle().
QPushButton* flatButton(const QString& text);
// Style sheet of a flat button: filled in the selection colour when selected,
// muted text otherwise (text colour on hover, dim when disabled).
QString flatButtonStyle(bool selected);

}  // namespace korvane
