#pragma once
// TMainForm: the single main window and the conductor of the program. It owns the board client,
// the calibration set, the results and the sweep flow for the life of the program, shows the
// connection status, switches mode and chart, and hands finished sweeps to the sweep flow. Its
// code: Main.cpp (wiring), MainControls.cpp (construction), MainFiles.cpp (file commands).
#include <QHostAddress>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "app/base/Guard.h"
#include "app/shell/Ini.h"
#include "app/shell/StatusLine.h"
#include "calibration/SweepPlan.h"
#include "app/SweepFlow.h"
#include "app/base/UiServices.h"
#include "core/SndTypes0.h"
#include "results/VnaResults.h"

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPainter;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTimer;
class QToolButton;
class QWidget;

namespace orvalis {

class THermesVnaClient;
class TCalibrationData;
class TVnaResults;
class TBoardSimulator;
class TChartFrame;
class TSmithChartFrame;
class TChartSelectionFrame;
class TRlcFrame;
class TProgressDialog;
class TCalibrationDialog;
class TAboutDialog;
class TReferenceTrace;
class TSweepAveraging;
class TTdrWindow;
class TStatusLine;
class TPlanBar;
class TPortExtBar;
class TMarkerTools;
class TCircuitTools;
class TDemoHint;
class TRemoteControl;
class TLiveRun;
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

    // --- dialogs, created after the window and reused ---
    TProgressDialog* ProgressDialog = nullptr;
    TCalibrationDialog* CalibrationDialog = nullptr;
    TAboutDialog* AboutBox = nullptr;
    // Markers, their panel, the analysis read-out and the CSV export.
    TMarkerTools* Markers = nullptr;
    // The circuit's text, uncertainties, fit band and SPICE export; draws the circuit.
    TCircuitTools* Circuit = nullptr;

    // --- time domain, reference trace and averaging (their own modules) ---
    TTdrWindow* TdrWindow = nullptr;
    TReferenceTrace* Reference = nullptr;
    TSweepAveraging* Averaging = nullptr;
    QAction* TimeDomainMNU = nullptr;
    // Remote control (its own module): the server and View > Remote Control.
    TRemoteControl* Remote = nullptr;
    // Live measuring: the Run/Stop toggle beside Sweep (F5).
    TLiveRun* Live = nullptr;

    // --- status: the state of the link now, and the one the status line shows ---
    TConnectionStatus StatusIndex() const;
    TConnectionStatus ShownStatusIndex() const;
    void ShowStatus();
    // What the status line says about the calibration for the current mode; empty for nothing.
    QString CalibrationNote() const;
    // The plan of the next measurement: the calibration's (used exactly) unless another was
    // chosen. SetMeasurementPlan raises std::invalid_argument with the plan's message when it
    // cannot be swept; whether it lies inside the calibrated range is checked at the sweep.
    void SetMeasurementPlan(const TSweepPlan& APlan);
    TSweepPlan MeasurementPlan() const;
    // Why the measurement plan cannot be measured with the calibration; empty when it can.
    std::string MeasurementPlanError() const;
    // Starts the board on APlan, corrected with the calibration's own terms or interpolated
    // ones (AInterpolated), as Sweep, Run and remote control do; the caller has checked the plan.
    void StartMeasurementScan(const TSweepPlan& APlan, bool AInterpolated);
    // A calibration set that changed since it was loaded or saved is written here when the
    // program is ended by a signal (nobody can be asked then); the next start renames it to
    // keep it and names it in the status line. Returns false when there was nothing to keep.
    QString RecoveryFileName() const;
    bool WriteRecoveryFile();
    bool IsReflectionMode() const;

    // --- mode and chart ---
    void SetReflectionMode(bool AReflection);  // as the mode buttons do: applies at the next sweep
    void SelectSmithMode(bool AValue);
    void ChartRadioButtonClick();
    void ModeRadioGroupClick();
    // Ticks exactly the parameters of ASelection in the "Plotted Parameters" list.
    void SelectParams(TVnaParams ASelection);
    void SetFitOnSmith(bool AShow);  // "Show on Smith Chart"
    // Enabled states and check marks; called after every handler and by a short timer.
    void UpdateActions();

    // --- settings ---
    TSettings CurrentSettings() const;
    // Mode, chart, calibration file (loaded; its errors propagate) and, when Run is set, a
    // queued auto-connect.
    void ApplySettings(const TSettings& ASettings);

    // --- handlers (public so that tests can act as the user does) ---
    void SpeedButton1Click();  // Connect / Disconnect
    void WMAutoConnect();
    void CliConnectionChange();
    void Timer1Timer();
    void SpeedButton2Click();  // Sweep
    void SpeedButton4Click();  // Calibrate
    // A measurement as Sweep starts it, for remote control: its checks are the caller's (the
    // plan's among them: MeasurementPlanError), and the progress dialog is shown without waiting
    // in it. The sweep ends as any other.
    void StartRemoteSweep();
    // While set, error messages go to ARedirect instead of the error box when it returns true.
    void SetErrorRedirect(std::function<bool(const QString&)> ARedirect) { FErrorRedirect = std::move(ARedirect); }
    void CliBlock(const TIntComplexArray& AData);
    void CliScan(const TScanArray& AData);
    void TrackBar1Change();
    void BestOrderButtonClick();  // moves the Order slider to the best order
    void CheckBox1Click();
    void ResetZoomMNUClick();
    // The order beside the slider and the fit's RMS error under it, from the results.
    void ShowFitFigures();
    void OpenSnpFile(const QString& AFileName);
    void LoadSnPfileMNUClick();
    void SaveS1PFileMNUClick();
    void SaveS2PFileMNUClick();
    void SaveChartImageMNUClick();
    void SaveRlcImageMNUClick();
    void LoadCalibrationDataMNUClick();
    void SaveCalibrationDataMNUClick();
    void ViewReadmeMNUClick();
    void PopupMenu1Popup();
    // Dropped files: exactly one existing file with a name of 1 to 2048 characters is opened.
    // Returns true when it was taken.
    bool DropFiles(const QStringList& AFileNames);

    // --- demo mode ---
    // AMenuItem, when given, is the object name of the "Simulator" menu item to tick with it.
    void SetSimulatorDevice(const TSimDevice& ADevice, const QString& AMenuItem = QString());
    void SimulatorDeviceFromFile();

    QString IniFileName() const;
    QString SettingsFolderOverride() const { return FOptions.SettingsFolder; }
    const TUiServices& Ui() const { return FOptions.Ui; }
    // The two chart views as plain widgets.
    QWidget* SmithView() const;
    QWidget* ChartView() const;
    // The picture of the visible chart as it is shown now, and of the circuit.
    QImage ChartImage() const;
    QImage CircuitImage() const;

    // For benchmarks that feed a sweep's data directly: begin it here as the Sweep button does.
    TSweepFlow& SweepFlow() const { return *FSweep; }

    // --- public for tests only: the window's controls, named as in the layout ---
    QToolButton* SpeedButton1 = nullptr;  // Connect / Disconnect, latching
    QToolButton* SpeedButton2 = nullptr;  // Sweep
    QToolButton* SpeedButton4 = nullptr;  // Calibrate
    QRadioButton* ReflModeRadioButton = nullptr;
    QRadioButton* TransModeRadioButton = nullptr;
    QRadioButton* RectangularChartRadioButton = nullptr;
    QRadioButton* SmithChartRadioButton = nullptr;
    TChartSelectionFrame* ChartSelectionFrame1 = nullptr;
    TRlcFrame* RlcFrame1 = nullptr;
    QSlider* TrackBar1 = nullptr;  // fit order 1..30
    QToolButton* BestOrderButton = nullptr;
    QCheckBox* CheckBox1 = nullptr;  // "Show on Smith Chart"
    QWidget* Panel5 = nullptr;       // the chart area
    TChartFrame* Chart = nullptr;
    TSmithChartFrame* Smith = nullptr;
    TStatusLine* StatusLine = nullptr;
    TPlanBar* PlanBar = nullptr;  // the measurement plan
    TPortExtBar* PortExtBar = nullptr;  // the port extension of reflection measurements
    QLabel* StatusImage = nullptr;    // the status line's picture
    QLineEdit* StatusEdit = nullptr;  // the status line's text
    QTimer* Timer1 = nullptr;         // the status line's 300 ms warning hold
    QAction* LoadSnPfileMNU = nullptr;
    QAction* SaveS1PFileMNU = nullptr;
    QAction* SaveS2PFileMNU = nullptr;
    QAction* AppendToS2PFileMNU = nullptr;
    QAction* SaveChartImageMNU = nullptr;
    QAction* SaveRlcImageMNU = nullptr;
    QAction* LoadCalibrationDataMNU = nullptr;
    QAction* SaveCalibrationDataMNU = nullptr;
    QAction* ExitMNU = nullptr;
    QAction* ConnectMNU = nullptr;
    QAction* SweepMNU = nullptr;
    QAction* CalibrateMNU = nullptr;
    QAction* ReflectionModeMNU = nullptr;
    QAction* TransmissionModeMNU = nullptr;
    QAction* RectangularChartMNU = nullptr;
    QAction* SmithChartMNU = nullptr;
    QAction* ViewReadmeMNU = nullptr;
    QAction* AboutMNU = nullptr;
    QAction* ResetZoomMNU = nullptr;  // View and the chart's context menu: the whole range again
    QSpinBox* OrderSpin = nullptr;      // the fit order as a number, beside the slider
    QLabel* FitRmsLabel = nullptr;      // the fit's RMS error, under the slider
    QLabel* ReflectionHint = nullptr;   // says why a reflection measurement looks impossible
    QMenu* SimulatorMenu = nullptr;  // demo mode only
    TDemoHint* DemoHint = nullptr;   // the first start's note in demo mode, else none
    QMenu* PopupMenu1 = nullptr;     // the rectangular chart's context menu
    QAction* PutRawIQDatatoClipboard1 = nullptr;

protected:
    void showEvent(QShowEvent* AEvent) override;
    // Leaving with a calibration set that changed asks Save / Discard / Cancel.
    void closeEvent(QCloseEvent* AEvent) override;
    void dragEnterEvent(QDragEnterEvent* AEvent) override;
    void dropEvent(QDropEvent* AEvent) override;
    void wheelEvent(QWheelEvent* AEvent) override;

private:
    // Wheel movement not yet turned into zoom steps: fine-grained wheels and touchpads send
    // fractions of a notch (120 units), and a zoom step per event would race away.
    int FWheelRemainder = 0;
    // Runs AHandler with the program's error handling: an exception ends it and is shown in the
    // error box; the window goes on. The enabled states are refreshed afterwards.
    template <class THandler>
    void Guarded(THandler&& AHandler);

    // Runs AFill, which replaces the results, then shows what it says in the views; the chart,
    // Smith chart and status show what the results hold, also when AFill throws part-way.
    void ReplaceResults(const std::function<TSweepView()>& AFill);
    void ShowSweepView(TSweepView AView);

    // Construction (MainControls.cpp).
    void CreateControls();
    void CreateMenus();
    void CreateSimulatorMenu();
    void CreateLiveRun();
    void StartSimulator();

    void ShowMessage(const QString& AMessage);
    QString AskFile(TFileDialogRequest ARequest);
    // Asks for a name and writes the picture: PNG of AImage, or SVG drawn by APaint at its size.
    void SaveImage(const QImage& AImage, const std::function<void(QPainter&)>& APaint);
    void FormDestroy();

    TMainFormOptions FOptions;
    std::function<bool(const QString&)> FErrorRedirect;
    std::unique_ptr<TSweepFlow> FSweep;
    QTimer* FIdleTimer = nullptr;
    bool FShownOnce = false;
    bool FDestroyed = false;
    bool FStopBoardOnClose = false;
    QString FLastImageName;
    void TakeRecoveryFile();
};

template <class THandler>
void TMainForm::Guarded(THandler&& AHandler)
{
    RunGuarded(this, FOptions.Ui.ErrorBox, std::forward<THandler>(AHandler));
    if (!FDestroyed)
        UpdateActions();
}

}  // namespace orvalis
