#pragma once
// What the tools ask of the window they serve, handed to them when they are made: the window
// (their parent, its menus and file name), the desktop services, the results, the views they
// draw on and the window's refresh calls. The window outlives every tool, so plain pointers do.
#include <functional>

class QAction;
class QMainWindow;

namespace orvalis {

class TVnaResults;
class TChartFrame;
class TSmithChartFrame;
class TChartSelectionFrame;
class TRlcFrame;
struct TUiServices;

struct TToolHost {
    QMainWindow* Window = nullptr;
    const TUiServices* Ui = nullptr;
    TVnaResults* Res = nullptr;
    TChartFrame* Chart = nullptr;
    TSmithChartFrame* Smith = nullptr;
    TChartSelectionFrame* Selection = nullptr;
    TRlcFrame* Rlc = nullptr;
    // File menu places: the CSV export goes before the first, the circuit's items after the second.
    QAction* CsvExportBefore = nullptr;
    QAction* CircuitItemsAfter = nullptr;
    std::function<void()> UpdateActions;  // the enabled states, after every handler
    std::function<void()> ShowStatus;
    std::function<void()> ShowFitFigures;
};

}  // namespace orvalis
