list(APPEND EFFECT_SOURCES)
list(APPEND EFFECT_SOURCES effect/model.cpp effect/model.h)
list(APPEND EFFECT_SOURCES effect/text_layout.cpp effect/text_layout.h)
