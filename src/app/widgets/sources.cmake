list(APPEND APP_SOURCES
  widgets/controls.cpp widgets/controls.h)
