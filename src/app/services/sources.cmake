# services/plugins.* belong to korvane_core (see ../CMakeLists.txt).
list(APPEND SERVICES_SOURCES)
