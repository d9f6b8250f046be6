#pragma once

namespace korvane {
// Installs the dark palette, the style sheet and the bundled font on the application.
void applyAppTheme();
}
