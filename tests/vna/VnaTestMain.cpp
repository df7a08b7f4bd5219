#include "VnaTestApp.h"

// The client needs an event loop (socket notifications, the watchdog timer).
static testing::Environment* const QtEnvironment = testing::AddGlobalTestEnvironment(new orvalis::test::TQtEnvironment);
