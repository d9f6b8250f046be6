list(APPEND EFFECT_SOURCES)
list(APPEND EFFECT_SOURCES effect/model.cpp effect/model.h)
