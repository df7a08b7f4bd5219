#pragma once
// The marker panel: a non-modal window with one row per marker (its colour and number, an
// editable frequency, whether it lies inside the sweep) and the value of every plotted curve
// there, in the chart's units and prefixes; buttons put markers on the minimum SWR, on each
// resonance and on the -3 dB points, or clear them all.
#include <QDialog>
#include <QStringList>

#include "results/VnaResults.h"

class QLineEdit;
class QPushButton;
class QTableWidget;

namespace orvalis {

struct TToolHost;
class TMarkerTools;

// The text the panel shows for a marker that the current sweep does not cover.
inline constexpr const char* OutsideSweepText = "outside the sweep";

class TMarkerPanel : public QDialog {
public:
    TMarkerPanel(const TToolHost& AHost, TMarkerTools& AMarkers);

    // Rows and columns anew from the markers, the results and the plotted curves.
    void Refresh();

    // Column 0: the number, 1: the frequency (an edit), 2: inside or outside, then one column
    // per plotted curve.
    QTableWidget* Table = nullptr;
    QLineEdit* FreqEdit(int ANumber) const;
    // The curves of the value columns, in column order.
    const std::vector<TVnaParam>& Columns() const { return FColumns; }
    // The text of marker ANumber's value of AParam; empty when the column is not shown.
    QString ValueText(int ANumber, TVnaParam AParam) const;

    QPushButton* MinSwrBtn = nullptr;
    QPushButton* ResonancesBtn = nullptr;
    QPushButton* Minus3dBBtn = nullptr;
    QPushButton* ClearBtn = nullptr;

protected:
    void showEvent(QShowEvent* AEvent) override;

private:
    void FreqEdited(int ANumber);

    const TToolHost& FHost;
    TMarkerTools& FMarkers;
    std::vector<TVnaParam> FColumns;
};

}  // namespace orvalis
