#include "drawing/power.h"
