#include "core/SndTypes0.h"
