#include "vna/VnaTestApp.h"

// The simulator tests drive clients, which need an event loop (socket notifications, the watchdog timer).
static testing::Environment* const QtEnvironment = testing::AddGlobalTestEnvironment(new orvalis::test::TQtEnvironment);
