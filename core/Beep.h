#pragma once
// The system beep, passed to the objects that beep so tests can count beeps and the GUI can
// route it to the desktop. An empty procedure beeps silently.
#include <functional>

namespace orvalis {

using TBeepProc = std::function<void()>;

inline void Beep(const TBeepProc& ABeep)
{
    if (ABeep)
        ABeep();
}

}  // namespace orvalis
