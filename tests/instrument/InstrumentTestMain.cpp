#include "vna/VnaTestApp.h"

// The session's link and simulator need an event loop (sockets, timers).
static testing::Environment* const QtEnvironment = testing::AddGlobalTestEnvironment(new orvalis::test::TQtEnvironment);
