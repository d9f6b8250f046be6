# services/plugins.* belong to korvane_core (see ../CMakeLists.txt).
list(APPEND SERVICES_SOURCES)
list(APPEND SERVICES_SOURCES services/updater.cpp services/updater.h)
list(APPEND SERVICES_SOURCES services/window_controls.cpp services/window_controls.h)
list(APPEND SERVICES_SOURCES services/desktop.cpp services/desktop.h)
