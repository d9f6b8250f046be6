#pragma once

namespace korvane {

// Entry of App, called once by the host. Uses the host's QApplication (or
// makes one), themes it, binds the window controls, shows LedApp and runs the
// event loop; returns its exit code.
int appMain(int argc, char** argv);

}  // namespace korvane
