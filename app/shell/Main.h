#pragma once
// TMainForm: the single main window and the conductor of the program. It owns the board client,
// the calibration set, the results and the sweep flow for the life of the program, and the
// rooms of the window (measuring, charts, tools, files); it wires them, shows the connection
// status and hands finished sweeps to the views. Its code: Main.cpp (wiring), MainControls.cpp
// (construction); the rooms' code is their own.
#include <QHostAddress>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "instrument/SweepFlow.h"
#include "app/base/Guard.h"
#include "app/base/UiServices.h"
#include "app/measuring/MeasuringControls.h"
#include "app/shell/ChartArea.h"
#include "app/shell/FileCommands.h"
#include "app/shell/Ini.h"
#include "app/shell/StatusLine.h"
#include "app/tools/WindowTools.h"
#include "calibration/SweepPlan.h"
#include "core/SndTypes0.h"
#include "results/VnaResults.h"

class QAction;
class QMenu;
class QTimer;
class QWidget;

namespace orvalis {

class THermesVnaClient;
class TCalibrationData;
class TVnaResults;
class TBoardSimulator;
class TAboutDialog;
class TStatusLine;
class TDemoHint;
class TRemoteControl;
class TDeembedding;
class TLimitLines;
struct TSimDevice;

struct TMainFormOptions {
    // Folder of the settings file (and, below it, of calibration files); empty: the per-user
    // configuration folder.
    QString SettingsFolder;
    // Where discovery is sent; a null address: the limited broadcast of the protocol.
    QHostAddress BoardAddress;
    quint16 BoardPort = 1024;
    // Demo mode: a simulated board in this process on the loopback interface, and the
    // "Simulator" menu to choose what is connected to it.
    bool Demo = false;
    // Demo mode only: a start without a settings file connects by itself and shows a note on
    // what to do. The program sets it for a person's start, not for scripted runs.
    bool GuideFirstStart = false;
    // The "Best" button's search: the lowest fit order whose circuit reaches the measurement's
    // noise or stops improving, 0 when no order fits. Empty: the fitter's own search.
    std::function<int(const TScanArray&)> BestFitOrder;
    // A Touchstone file to open once the window exists (the command line's argument).
    QString FileToOpen;
    // The folder of "Readme.txt"; empty: the executable's folder.
    QString ProgramFolder;
    // Beep, error box, file dialogs and the shell; empty members get the desktop's.
    TUiServices Ui;
    // Remote control: listen from the start on this port (0: one the system chooses; -1: not
    // until View > Remote Control), on ScpiBind (null: 127.0.0.1 only). ScpiAnyFolder: its
    // file commands may use any folder, not only the user's own.
    int ScpiPort = -1;
    QHostAddress ScpiBind;
    bool ScpiAnyFolder = false;
};

class TMainForm : public QMainWindow {
    Q_OBJECT

public:
    explicit TMainForm(TMainFormOptions AOptions, QWidget* AParent = nullptr);
    ~TMainForm() override;

    // A quit asked for by a signal (logout, kill, Ctrl+C) also stops the board's stream when the
    // window goes, after the settings are saved; a quit from the window leaves the board alone.
    void StopBoardOnClose() { FStopBoardOnClose = true; }

    // --- owned for the life of the window ---
    std::unique_ptr<TCalibrationData> Clb;
    std::unique_ptr<TVnaResults> Res;
    std::unique_ptr<THermesVnaClient> Cli;
    std::unique_ptr<TBoardSimulator> Simulator;  // demo mode only

    // --- the window's rooms, each with the controls and handlers of its job ---
    // Connect, Sweep, Calibrate, mode, plan, port extension, averaging, Run and their dialogs.
    std::unique_ptr<TMeasuringControls> Measuring;
    // The charts, the plotted parameters and the fit panel.
    std::unique_ptr<TChartArea> Charts;
    // The reference trace, the time-domain window, markers, circuit tools, reflection hint.
    std::unique_ptr<TWindowTools> Tools;
    // The File menu's commands, dropped files and the readme.
    std::unique_ptr<TFileCommands> Files;

    TAboutDialog* AboutBox = nullptr;
    // Remote control (its own module): the server and View > Remote Control.
    TRemoteControl* Remote = nullptr;
    // De-embedding of a fixture and limit lines (VNA menu; their own modules).
    TDeembedding* Deembedding = nullptr;
    TLimitLines* Limits = nullptr;

    // --- status: the state of the link now, and the one the status line shows ---
    TConnectionStatus StatusIndex() const;
    TConnectionStatus ShownStatusIndex() const;
    void ShowStatus();
    // A calibration set that changed since it was loaded or saved is written here when the
    // program is ended by a signal (nobody can be asked then); the next start renames it to
    // keep it and names it in the status line. Returns false when there was nothing to keep.
    QString RecoveryFileName() const;
    bool WriteRecoveryFile();
    // Enabled states and check marks; called after every handler and by a short timer.
    void UpdateActions();

    // --- settings ---
    TSettings CurrentSettings() const;
    // Mode, chart, calibration file (loaded; its errors propagate) and, when Run is set, a
    // queued auto-connect.
    void ApplySettings(const TSettings& ASettings);
    QString IniFileName() const;
    QString SettingsFolderOverride() const { return FOptions.SettingsFolder; }
    const TMainFormOptions& Options() const { return FOptions; }
    const TUiServices& Ui() const { return FOptions.Ui; }

    void Timer1Timer();  // the status line's warning hold has ended
    // While set, error messages go to ARedirect instead of the error box when it returns true.
    void SetErrorRedirect(std::function<bool(const QString&)> ARedirect) { FErrorRedirect = std::move(ARedirect); }
    // Runs AHandler with the program's error handling: an exception ends it and is shown in the
    // error box; the window goes on. The enabled states are refreshed afterwards.
    template <class THandler>
    void Guarded(THandler&& AHandler);
    // Runs AFill, which replaces the results, then shows what it says in the views; the chart,
    // Smith chart and status show what the results hold, also when AFill throws part-way.
    void ReplaceResults(const std::function<TSweepView()>& AFill);

    // --- demo mode ---
    // AMenuItem, when given, is the object name of the "Simulator" menu item to tick with it.
    void SetSimulatorDevice(const TSimDevice& ADevice, const QString& AMenuItem = QString());

    // For benchmarks that feed a sweep's data directly: begin it here as the Sweep button does.
    TSweepFlow& SweepFlow() const { return *FSweep; }

    // --- public for tests only: the window's own controls, named as in the layout ---
    TStatusLine* StatusLine = nullptr;  // its picture, text and 300 ms warning hold
    QAction* AboutMNU = nullptr;
    QMenu* SimulatorMenu = nullptr;  // demo mode only
    TDemoHint* DemoHint = nullptr;   // the first start's note in demo mode, else none

protected:
    void showEvent(QShowEvent* AEvent) override;
    // Leaving with a calibration set that changed asks Save / Discard / Cancel.
    void closeEvent(QCloseEvent* AEvent) override;
    void dragEnterEvent(QDragEnterEvent* AEvent) override;
    void dropEvent(QDropEvent* AEvent) override;
    void wheelEvent(QWheelEvent* AEvent) override;

private:
    void ShowSweepView(TSweepView AView);

    // Construction (MainControls.cpp).
    void CreateControls();
    void CreateMenus();
    void CreateSimulatorMenu();
    void StartSimulator();
    void CreateFixtureAndLimits();
    // The time gate's Gated curve on the charts, and its "Fit Gated".
    void AttachGate();

    void ShowMessage(const QString& AMessage);
    void FormDestroy();
    void TakeRecoveryFile();

    TMainFormOptions FOptions;
    std::function<bool(const QString&)> FErrorRedirect;
    std::unique_ptr<TSweepFlow> FSweep;
    QTimer* FIdleTimer = nullptr;
    bool FShownOnce = false;
    bool FDestroyed = false;
    bool FStopBoardOnClose = false;
};

template <class THandler>
void TMainForm::Guarded(THandler&& AHandler)
{
    RunGuarded(this, FOptions.Ui.ErrorBox, std::forward<THandler>(AHandler));
    if (!FDestroyed)
        UpdateActions();
}

}  // namespace orvalis
