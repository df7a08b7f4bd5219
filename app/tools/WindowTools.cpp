/*
 * Builds and tears down the window's tools. Attach makes the marker tools from Host, then the
 * circuit tools that hold those markers, puts the existing reference trace on both charts and
 * makes the time-domain window under the main window. DeleteMarkers removes the circuit tools and
 * markers in the reverse order, and the matching dialog is made on first use.
 */
#include "app/tools/WindowTools.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>

#include "app/tools/CircuitTools.h"
#include "app/tools/MarkerTools.h"
#include "app/tools/MatchDialog.h"
#include "app/tools/Reference.h"
#include "app/tools/TdrWindow.h"

namespace orvalis {

void TWindowTools::AddViewMenuItems(QMenu* AView)
{
    Reference->AddMenuItems(AView);
    AView->addSeparator();
    TimeDomainMNU = AView->addAction(QStringLiteral("Time Domain..."));
    TimeDomainMNU->setObjectName(QStringLiteral("TimeDomainMNU"));
    // The menu is the connection's context, so the slot goes with the menu; it needs the window
    // that Attach makes.
    QObject::connect(TimeDomainMNU, &QAction::triggered, AView, [this] {
        TdrWindow->show();
        TdrWindow->raise();
    });
}

void TWindowTools::Attach()
{
    Markers = new TMarkerTools(Host);
    Circuit = new TCircuitTools(Host, *Markers);
    Reference->Attach(Host.Chart, Host.Smith);
    TdrWindow = new TTdrWindow(Host.Window);
}

void TWindowTools::DeleteMarkers()
{
    // The circuit tools were given these markers, so the callback is cleared and they are deleted
    // first.
    Markers->OnMarkersMoved = nullptr;
    delete Circuit;
    Circuit = nullptr;
    delete Markers;
    Markers = nullptr;
}

void TWindowTools::ShowMatching()
{
    if (!MatchDialog)
        MatchDialog = new TMatchDialog(*this);
    MatchDialog->show();
    MatchDialog->raise();
}

}  // namespace orvalis
