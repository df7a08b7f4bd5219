#pragma once
// The application's default error handling for one handler: an exception ends the handler
// and its message is shown in the error box; the program goes on.
#include <QString>
#include <exception>

#include "app/base/UiServices.h"

namespace orvalis {

// The text shown for an exception.
QString ErrorMessage(const std::exception& AError);

template <class THandler>
bool RunGuarded(QWidget* AParent, const TErrorBoxProc& AErrorBox, THandler&& AHandler)
{
    try {
        AHandler();
        return true;
    } catch (const std::exception& e) {
        if (AErrorBox)
            AErrorBox(AParent, ErrorMessage(e), std::nullopt);
    } catch (...) {
        if (AErrorBox)
            AErrorBox(AParent, QStringLiteral("Unknown error"), std::nullopt);
    }
    return false;
}

}  // namespace orvalis
