list(APPEND EFFECT_SOURCES)
list(APPEND EFFECT_SOURCES effect/model.cpp effect/model.h)
list(APPEND EFFECT_SOURCES effect/text_layout.cpp effect/text_layout.h)
list(APPEND EFFECT_SOURCES effect/resources.cpp effect/resources.h effect/prepare_video.cpp effect/prepare_video.h)
list(APPEND EFFECT_SOURCES effect/video_export.cpp effect/video_export.h)
list(APPEND EFFECT_SOURCES effect/render.cpp effect/render.h)
list(APPEND EFFECT_SOURCES effect/scene_file.cpp effect/scene_file.h)
list(APPEND APP_SOURCES
  effect/canvas_gestures.cpp effect/canvas_gestures.h
  effect/preview_clock.cpp effect/preview_clock.h
  effect/effect_page_state.cpp effect/effect_page_state.h)
list(APPEND APP_SOURCES effect/effect_page_props.cpp)
list(APPEND EFFECT_SOURCES effect/scene_loader.cpp effect/scene_loader.h)
list(APPEND APP_SOURCES
  effect/preview_renderer.cpp effect/preview_renderer.h
  effect/effect_canvas.cpp effect/effect_canvas.h
  effect/side_panel.cpp effect/side_panel.h
  effect/scene_panel.cpp effect/scene_panel.h
  effect/screen_list_card.cpp effect/screen_list_card.h
  effect/effect_page.cpp effect/effect_page.h)
list(APPEND APP_SOURCES
  effect/effect_page_export.cpp
  effect/screen_properties.cpp effect/screen_properties.h
  effect/annotation_card.cpp effect/annotation_card.h
  effect/export_card.cpp effect/export_card.h)
list(APPEND APP_SOURCES effect/scene_document.cpp effect/scene_document.h
  effect/scene_file_card.cpp effect/scene_file_card.h)
