/*
 * Turns an exception into error-box text; a blank or whitespace-only message becomes "Unknown
 * error".
 */
#include "app/base/Guard.h"

namespace orvalis {

QString ErrorMessage(const std::exception& AError)
{
    QString s = QString::fromUtf8(AError.what()).trimmed();
    if (s.isEmpty())
        s = QStringLiteral("Unknown error");
    return s;
}

}  // namespace orvalis
