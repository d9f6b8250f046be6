#include "drawing/pdf_export.h"
