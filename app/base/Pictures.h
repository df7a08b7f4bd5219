#pragma once
// Our own artwork, drawn with QPainter so the program ships no image files: the five status
// pictures, the tool-bar and dialog button pictures, the calibration indicators and the icon.
#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace orvalis {

// Status picture by status index, a TConnectionStatus (0 grey cross, 1 red cross, 2 blue
// circular arrow, 3 orange exclamation mark, 4 green check mark), 16 x 16, transparent outside
// the disc.
QPixmap StatusPicture(int AIndex);

// The status picture as the status control shows it: a bitmap filled with pure blue, the
// picture drawn over it, and the blue treated as transparent.
QPixmap StatusImageBitmap(int AIndex);

// Text colour of the status line by status index: grey, red, blue, pale peach, green.
QColor StatusColor(int AIndex);

// 32 x 16 indicator strip: left half red cross (not measured), right half green check mark.
QPixmap IndicatorStrip();

enum class TButtonPicture { bpConnect, bpSweep, bpCalibrate, bpLoad, bpSave, bpClear };
QIcon ButtonIcon(TButtonPicture APicture);

// The application icon (32 x 32 and 16 x 16 sizes).
QIcon ApplicationIcon();

}  // namespace orvalis
