#pragma once
// What the RLC Fit panel offers beyond the drawing: the circuit as text (Copy, and the
// values as the drawing's tooltip), the elements' uncertainties shown or hidden, the fit
// between markers 1 and 2, and the circuit saved as a SPICE netlist. It draws the circuit
// for the window, with the band and the RMS error it holds for under it.
#include <QObject>
#include <QString>

class QAction;
class QCheckBox;
class QToolButton;

namespace orvalis {

class TMarkerTools;
struct TToolHost;

class TCircuitTools : public QObject {
public:
    // Call once the window's controls, menus and markers exist: adds the panel's row, the
    // File menu's items after "Save RLC Image..." and the drawing's context menu; the fit band
    // follows AMarkers.
    TCircuitTools(const TToolHost& AHost, TMarkerTools& AMarkers);

    // Draws the results' circuit (with its uncertainties, tooltip and note), or "No Fit".
    void ShowCircuit();
    // "No Fit" (after a transmission sweep or load, and with no data).
    void ShowNoCircuit();
    // The circuit as the Copy action puts it on the clipboard; empty without a circuit.
    QString CircuitText() const;
    // The "± values" setting.
    void SetShowUncertainty(bool AShow);
    bool ShowUncertainty() const;
    // The fit's weighting: by the points' noise (ticked) or by frequency alone. A change fits
    // again.
    void SetNoiseWeighting(bool AOn);
    bool NoiseWeighting() const;

    // --- handlers (public so that tests can act as the user does) ---
    void CopyCircuit();
    void SaveCircuitAsSpice();
    // "Fit between markers 1 and 2": takes the band from markers 1 and 2 and fits again, or
    // fits the whole sweep again when unticked. Without both markers the tick is refused.
    void FitBandToggled(bool AChecked);
    // The markers moved: with the band ticked, the fit follows markers 1 and 2.
    void MarkersMoved();

    QCheckBox* FitBandCheckBox = nullptr;
    QCheckBox* ShowUncertaintyCheckBox = nullptr;
    QCheckBox* NoiseWeightCheckBox = nullptr;
    QToolButton* CopyCircuitButton = nullptr;
    QAction* CopyCircuitMNU = nullptr;
    QAction* SaveCircuitSpiceMNU = nullptr;

private:
    // Fits the results again (their band as set) and refreshes every view of the fit.
    void Refit();
    bool HasCircuit() const;

    const TToolHost& FHost;
    TMarkerTools& FMarkers;
};

}  // namespace orvalis
