#pragma once
// Leak reports from system libraries we do not own (fonts, D-Bus, Qt plugin caches)
// would drown real findings; suppress only those.
extern "C" inline const char* OrvalisLsanSuppressions()
{
    return "leak:libfontconfig\n"
           "leak:libdbus\n"
           "leak:libQt6Gui\n"
           "leak:libQt6Core\n"
           "leak:libQt6Widgets\n"
           "leak:libglib\n"
           "leak:libX11\n"
           "leak:libxcb\n";
}
