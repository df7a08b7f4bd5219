#pragma once
// The readme in a window of the program's own, for a desktop that cannot open a text file.
#include <QString>

class QWidget;

namespace orvalis {

// Shows AFile read-only in a non-modal window (one per AParent, reused and raised); returns it.
// A file that cannot be read is said in the window.
QWidget* ShowReadmeWindow(QWidget* AParent, const QString& AFile);

}  // namespace orvalis
