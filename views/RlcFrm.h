#pragma once
// The circuit drawing: the fitted chain of RLC tanks as a small schematic in a bitmap, two
// terminals joined by the tanks in series, each tank a column of component pictures in
// parallel, every component labelled with its name and value. Shows "No Fit" without a circuit.
#include <QFrame>
#include <QImage>
#include <QPoint>
#include <QString>
#include <vector>

#include "fitting/RlcFit.h"
#include "fitting/Uncertainty.h"
#include "views/RlcPictures.h"

class QFont;
class QLabel;
class QPainter;
class QScrollArea;

namespace orvalis {

// What DrawCircuit put where: handy for checking a drawing without reading its pixels.
struct TRlcElement {
    int Picture = 0;  // TRlcPicture
    QPoint TopLeft;
};
struct TRlcLabel {
    QString Text;
    QPoint TopLeft;
};
struct TRlcLayout {
    int X0 = 0;      // left terminal's inner end
    int Y0 = 0;      // level of the main wire
    int TotalW = 0;  // length of the circuit between the terminals
    std::vector<TRlcElement> Elements;
    std::vector<TRlcLabel> Labels;
};

inline constexpr int RlcTankGap = 11;  // wire between two tank columns

// Length of a circuit of ATankCount tanks between its terminals.
int RlcTotalWidth(int ATankCount);

// Draws the circuit ATanks on a white AWidth x AHeight area of APainter, centred when it
// fits, otherwise 20 px from the left edge. With no tanks the area is only cleared. Label
// text uses the painter's current font.
// AUncertainty, when given (one entry per tank), adds a row "± u" under each value label:
// blue, or red where the uncertainty exceeds the value (not determined by the data).
TRlcLayout DrawCircuit(QPainter& APainter, int AWidth, int AHeight, const TTankList& ATanks,
                       const TRlcPictures& APictures, const TTankUncertaintyList* AUncertainty = nullptr);

class TRlcFrame : public QFrame {
    Q_OBJECT
public:
    explicit TRlcFrame(QWidget* AParent = nullptr);

    // Shows the circuit ATanks (a copy is kept), or "No Fit" when there is no list or the
    // list is empty (a failed fit). Call after every reflection sweep, reflection file load
    // and fit-order change with the fitter's tanks, and with nullptr after a transmission one.
    void PlotCircuit(const TTankList* ATanks);
    // The same with the elements' uncertainties (fitting/Uncertainty.h), drawn as "± u" under
    // the values while ShowUncertainty is on; an empty list draws none.
    void PlotCircuit(const TTankList* ATanks, const TTankUncertaintyList& AUncertainty);
    // Whether the "± u" rows are drawn (on at first); the drawing follows at once.
    void SetShowUncertainty(bool AShow);
    bool ShowUncertainty() const { return FShowUncertainty; }
    // A line under the drawing saying what the circuit holds for (band, RMS error); empty: none.
    void SetNote(const QString& ANote);
    QLabel* Note() const { return FNote; }

    // The drawing bitmap (24 bits per pixel); "Save RLC Image" writes it. Without a circuit
    // it is white and of the size of the area the view fills, never a null image.
    QImage Bitmap() const;
    // Draws what Bitmap() holds on APainter, for a surface of ASize (a vector picture).
    void Paint(QPainter& APainter, QSize ASize) const;
    bool HasCircuit() const { return FHasCircuit; }
    const TRlcLayout& Layout() const { return FLayout; }
    QScrollArea* ScrollBox() const { return FScrollBox; }
    // Room for the whole drawing, its last ± row included, and the note under it.
    QSize minimumSizeHint() const override;
    QLabel* Caption() const { return FCaption; }

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    QLabel* FCaption = nullptr;  // "No Fit", shown whenever the scroll box is hidden
    QScrollArea* FScrollBox = nullptr;
    QLabel* FImage1 = nullptr;  // holds the bitmap, left-aligned in the scroll box
    TRlcPictures FPictures;
    TTankList FTanks;
    TTankUncertaintyList FUncertainty;
    bool FShowUncertainty = true;
    QLabel* FNote = nullptr;
    bool FHasCircuit = false;
    int FContentHeight = 0;  // from the top of the drawing to the bottom of its lowest row
    QImage FBitmap;
    TRlcLayout FLayout;

    QSize BitmapSize() const;
    QSize EmptyViewSize() const;
    void Redraw();
};

}  // namespace orvalis
