list(APPEND DRAWING_SOURCES
  drawing/model.cpp drawing/model.h
  drawing/ops.cpp drawing/ops.h
  drawing/drawing_doc.cpp drawing/drawing_doc.h
  drawing/power.cpp drawing/power.h
  drawing/pdf_export.cpp drawing/pdf_export.h
  drawing/form.cpp drawing/form.h)
