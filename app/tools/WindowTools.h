#pragma once
// The tools over the measurement that the window owns: the reference trace, the time-domain
// window, the markers with their panels, the circuit tools and the reflection hint. The window
// makes them in its own order (the reference before its views, the markers after its menus)
// through Host, which the tools keep referring to, and deletes them before its views.
#include "app/tools/ToolHost.h"

class QAction;
class QLabel;
class QMenu;

namespace orvalis {

class TReferenceTrace;
class TTdrWindow;
class TMarkerTools;
class TCircuitTools;
class TMatchDialog;

class TWindowTools {
public:
    // View menu: the reference trace's items, then "Time Domain...".
    void AddViewMenuItems(QMenu* AView);
    // Once Host holds the views and the menus exist: the markers, the circuit tools, the
    // reference on both charts and the time-domain window.
    void Attach();
    // The markers and circuit tools go, before the views they draw on.
    void DeleteMarkers();
    // Tools > Matching...: the dialog, made at its first use.
    void ShowMatching();

    TToolHost Host;
    TReferenceTrace* Reference = nullptr;
    TTdrWindow* TdrWindow = nullptr;
    QAction* TimeDomainMNU = nullptr;
    // Markers, their panel, the analysis read-out and the CSV export.
    TMarkerTools* Markers = nullptr;
    // The circuit's text, uncertainties, fit band and SPICE export; draws the circuit.
    TCircuitTools* Circuit = nullptr;
    QLabel* ReflectionHint = nullptr;  // says why a reflection measurement looks impossible
    // The matching networks for the measurement, one overlaid on the charts.
    TMatchDialog* MatchDialog = nullptr;
    QAction* MatchingMNU = nullptr;
};

}  // namespace orvalis
