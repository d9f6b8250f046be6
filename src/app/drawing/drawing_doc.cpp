#include "drawing/drawing_doc.h"
