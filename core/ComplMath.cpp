// The complex operations are inline in the header: they sit in every inner loop.
#include "core/ComplMath.h"
