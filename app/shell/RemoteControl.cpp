/*
 * Ties the SCPI server to the main window. The constructor builds the window's instrument adapter
 * and the server, and wires sweep ends, errors and client changes between them. It also adds a
 * checkable menu item. Start and Stop open and close the listening socket and keep the check mark
 * in step. While a client is connected, the form's error messages go to the server's error queue
 * instead of a box.
 */
#include "app/shell/RemoteControl.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QMenuBar>

#include "app/shell/Ini.h"
#include "app/shell/Main.h"
#include "app/ScpiInstrument.h"
#include "scpi/ScpiServer.h"
#include "calibration/Calibr.h"
#include "scpi/ScpiParser.h"

namespace orvalis {

TRemoteControl::TRemoteControl(TMainForm& AForm, TRemoteControlOptions AOptions)
    : QObject(&AForm), FForm(AForm), FOptions(std::move(AOptions))
{
    // A default-constructed QHostAddress is null, so leaving Bind unset listens on the loopback
    // interface only.
    if (FOptions.Bind.isNull())
        FOptions.Bind = QHostAddress(QHostAddress::LocalHost);
    Instrument = new TWindowInstrument(FForm, this);
    // The user's own folders: home, the program's configuration folder, the temporary folder.
    const std::vector<std::string> roots = {QDir::homePath().toStdString(),
                                            GetIniFolder(FForm.SettingsFolderOverride()).toStdString(),
                                            QDir::tempPath().toStdString()};
    // The program's own files are never a remote save's target: a Touchstone text there would
    // cost the settings or the calibration (and the next start).
    TScpiFileGuard::TProtectedFiles own = [this] {
        // The names are read each time the guard calls this, so they are the form's current files
        // at that moment, not those at construction.
        return std::vector<std::string>{FForm.IniFileName().toStdString(), FForm.Clb->FileName,
                                        FForm.RecoveryFileName().toStdString()};
    };
    Server = new TScpiServer(*Instrument, TScpiFileGuard(roots, FOptions.AnyFolder, std::move(own)), this);
    Server->OnClientChanged = [this](bool AConnected) { ClientChanged(AConnected); };
    Instrument->OnSweepEnded = [this] { Server->Resume(); };
    Instrument->OnError = [this](int ACode, const std::string& ADetail) { Server->PushError(ACode, ADetail); };

    if (auto* view = FForm.menuBar()->findChild<QMenu*>(QStringLiteral("ViewMenu"))) {
        view->addSeparator();
        RemoteControlMNU = view->addAction(QStringLiteral("Remote Control"));
        RemoteControlMNU->setObjectName(QStringLiteral("RemoteControlMNU"));
        RemoteControlMNU->setCheckable(true);
        connect(RemoteControlMNU, &QAction::triggered, this, [this](bool AOn) {
            // Unchecking closes the socket; a connected client is dropped along with it.
            if (!AOn) {
                Stop();
                return;
            }
            QString error;
            // Switched on again: the port it had, so a client's script keeps working.
            if (!Start(FLastPort ? FLastPort : FOptions.Port, &error) && FForm.Ui().ErrorBox)
                FForm.Ui().ErrorBox(&FForm, error, std::nullopt);
        });
    }
}

TRemoteControl::~TRemoteControl()
{
    // The redirect and the server's callback both capture this. They are cleared here because the
    // server, a QObject child, is destroyed only after this body has run.
    FForm.SetErrorRedirect(nullptr);
    Server->OnClientChanged = nullptr;
}

bool TRemoteControl::Start(quint16 APort, QString* AError)
{
    QString why;
    const bool ok = Server->Listen(FOptions.Bind, APort, &why);
    if (!ok && AError)
        *AError = QStringLiteral("Remote control cannot listen on %1 port %2: %3")
                      .arg(FOptions.Bind.toString())
                      .arg(APort)
                      .arg(why);
    if (ok)
        FLastPort = Server->Port();
    if (RemoteControlMNU)
        RemoteControlMNU->setChecked(ok);
    return ok;
}

void TRemoteControl::Stop()
{
    Server->Close();
    if (RemoteControlMNU)
        RemoteControlMNU->setChecked(false);
}

bool TRemoteControl::Running() const
{
    return Server->IsListening();
}

quint16 TRemoteControl::Port() const
{
    return Server->Port();
}

void TRemoteControl::ClientChanged(bool AConnected)
{
    if (AConnected) {
        // Nobody may be at the screen: the window's messages go to the client's queue.
        FForm.SetErrorRedirect([this](const QString& AMessage) {
            Server->PushError(scpierr::ExecutionError, AMessage.toStdString());
            // Every message is queued as an execution error, whatever the window meant to show.
            return true;
        });
    } else {
        FForm.SetErrorRedirect(nullptr);
        // Runs only on disconnect, after the redirect is removed, so messages from this call reach
        // the screen again.
        Instrument->ClientGone();
    }
}

}  // namespace orvalis
