#pragma once
// The calibration dialog: the sweep plan (start, end, points, attenuator), the three standard
// sweeps with their indicators, and loading, saving and clearing calibration sets. It works on
// the main window's one calibration set and starts sweeps on its client.
#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "calibration/CalKit.h"
#include "calibration/SweepPlan.h"

#include "instrument/SweepFlow.h"
#include "app/base/UiServices.h"
#include "core/SndTypes0.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTimer;
class QToolButton;

namespace orvalis {

class THermesVnaClient;
class TCalibrationData;
class TProgressDialog;

class TCalibrationDialog : public QDialog {
    Q_OBJECT
public:
    // ACalibrationFolder is where the file dialogs start; it is created if missing.
    TCalibrationDialog(QWidget* AParent, THermesVnaClient& ACli, TCalibrationData& AClb, TProgressDialog& AProgress,
                       TSweepFlow& ASweep, TUiServices AUi, const QString& ACalibrationFolder);

    QString CalibrationFolder() const { return FFolder; }

    // Controls from the calibration set (after showing, loading and saving).
    void ShowCalibrationParams();
    // The controls' plan equals the calibration set's.
    bool SettingsMatch() const;
    // The plan the controls show.
    TSweepPlan ControlsPlan() const;
    // Indicators and the Save button from the set and the controls.
    void UpdateIndicators();
    // True when indicator AIndex (1..3) shows the check mark.
    bool IndicatorChecked(int AIndex) const;
    // In transmission mode the middle button measures the thru into its own slot and only the
    // thru's mark is shown; open and load belong to reflection. Set before the dialog is shown.
    void SetTransmissionMode(bool ATransmission);
    bool TransmissionMode() const { return FTransmission; }

    // A standard button (tag 1 open, 2 short, 3 load, 4 thru): beeps unless the board is running, else
    // tells the sweep flow which standard is measured with the dialog's plan and sweeps while the
    // progress dialog is modal. The flow stores the data when the sweep ends.
    void CalibrateBtnClick(int ATag);
    // Load and Save run without the dialog being shown, from the main window's File menu.
    void LoadBtnClick();
    void SaveBtnClick();
    // A new, empty set with the dialog's plan, after asking when the set holds standards; the
    // set cleared can be brought back once with Undo until a standard is measured or a file loaded.
    void SpeedButton1Click();
    void UndoBtnClick();

    // The kit the standards are taken to be: the combo's choice (0 is Ideal) goes into the set.
    void KitComboChange(int AIndex);
    // A kit file chosen with the file dialog joins the combo and is chosen.
    void KitLoadBtnClick();
    // The kit editor on the set's kit; what it accepts is chosen (and joins the combo).
    void KitEditBtnClick();
    // Opens the editor modally; tests replace it. Returns false when cancelled.
    std::function<bool(TCalKit&)> EditKit;

    // Called with the standard just before its sweep starts, and once that sweep is over
    // however it ended (measured, failed or cancelled). Demo mode connects the simulated
    // standard with them; empty otherwise.
    std::function<void(TCalStandard)> OnStandardSweep;
    std::function<void()> OnStandardSweepEnd;

    // --- public for tests only: the controls ---
    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label1 = nullptr;
    QSpinBox* SpinEdit1 = nullptr;  // start, kHz
    QLabel* Label2 = nullptr;
    QSpinBox* SpinEdit2 = nullptr;  // end, kHz
    QLabel* Label3 = nullptr;
    QSpinBox* SpinEdit3 = nullptr;   // points
    QCheckBox* CheckBox1 = nullptr;  // 20-dB attenuator
    QCheckBox* LogCheckBox = nullptr;  // logarithmic spacing
    QGroupBox* GroupBox2 = nullptr;
    QToolButton* OpenBtn = nullptr;        // tag 1
    QToolButton* CalibrateSBtn = nullptr;  // tag 2
    QToolButton* CalibrateLBtn = nullptr;  // tag 3
    QLabel* Image1 = nullptr;
    QLabel* Image2 = nullptr;
    QLabel* Image3 = nullptr;
    QToolButton* LoadBtn = nullptr;
    QToolButton* SaveBtn = nullptr;
    QToolButton* SpeedButton1 = nullptr;  // Clear
    QToolButton* UndoBtn = nullptr;       // undoes the last Clear
    QLabel* FileNameLabel = nullptr;
    QPushButton* OkBtn = nullptr;
    QLabel* KitLabel = nullptr;
    QComboBox* KitCombo = nullptr;
    QToolButton* KitLoadBtn = nullptr;
    QToolButton* KitEditBtn = nullptr;

protected:
    void showEvent(QShowEvent* AEvent) override;
    void hideEvent(QHideEvent* AEvent) override;

private:
    void ShowIndicator(QLabel* AImage, bool AMeasured);
    template <class THandler>
    void Guarded(THandler&& AHandler);

    THermesVnaClient& FCli;
    TCalibrationData& FClb;
    TProgressDialog& FProgress;
    TSweepFlow& FSweep;
    TUiServices FUi;
    QString FFolder;
    QTimer* FIdleTimer = nullptr;
    bool FTransmission = false;
    // The combo's kits by index; [0] is the ideal kit.
    std::vector<TCalKit> FKits{TCalKit{}};
    bool FShowingKit = false;
    std::shared_ptr<TCalibrationData> FUndo;  // the set before the last Clear
    // Selects AKit in the combo, adding it when it is not there yet.
    void ShowKit(const TCalKit& AKit);
    void ChooseKit(const TCalKit& AKit);
};

}  // namespace orvalis
