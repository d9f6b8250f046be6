#pragma once

namespace korvane {
// Runs the application inside an existing QApplication; returns its exit code.
int appMain(int argc, char** argv);
}
