#pragma once
// Shared helpers of the window tests: a recorder for the desktop services (no modal box, no file
// dialog ever blocks a test), bounded waits, and a main window on a temporary settings folder,
// in demo mode on the simulated board of this process.
#include <gtest/gtest.h>
#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QImage>
#include <QPushButton>
#include <QSpinBox>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <deque>
#include <functional>
#include <map>
#include <memory>

#include "app/measuring/CalibDlg.h"
#include "app/shell/Main.h"
#include "app/measuring/ProgrDlg.h"
#include "app/base/UiServices.h"
#include "calibration/Calibr.h"
#include "sim/BoardSim.h"
#include "support/SupportTempDir.h"
#include "vna/VnaCli.h"

namespace orvalis::test {

// Counts the pixels of exactly AColor in AImage.
inline int CountColor(const QImage& AImage, const QColor& AColor)
{
    const QImage img = AImage.convertToFormat(QImage::Format_RGB32);
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += QColor(img.pixel(x, y)) == AColor;
    return n;
}

// Records what the program asks of the desktop.
struct TUiRecorder {
    QStringList Errors;
    int Beeps = 0;
    std::deque<QString> FileAnswers;  // answers of the next file dialogs; empty: cancelled
    std::deque<QString> FilterAnswers;  // filters chosen in the next dialogs that ask for one
    QList<TFileDialogRequest> FileRequests;
    QList<QUrl> OpenedUrls;
    QStringList Questions;
    std::deque<int> QuestionAnswers;  // answers of the next questions; empty: the first button
    std::function<void(const QString&)> OnError;  // extra action when an error box is shown

    TUiServices Services()
    {
        TUiServices s;
        s.Beep = [this] { ++Beeps; };
        s.ErrorBox = [this](QWidget*, const QString& AMessage, std::optional<QPoint>) {
            Errors << AMessage;
            if (OnError)
                OnError(AMessage);
        };
        s.FileDialog = [this](const TFileDialogRequest& ARequest) {
            FileRequests << ARequest;
            if (ARequest.SelectedFilter && !FilterAnswers.empty()) {
                *ARequest.SelectedFilter = FilterAnswers.front();
                FilterAnswers.pop_front();
            }
            if (FileAnswers.empty())
                return QString();
            QString answer = FileAnswers.front();
            FileAnswers.pop_front();
            return answer;
        };
        s.OpenUrl = [this](const QUrl& AUrl) { OpenedUrls << AUrl; };
        s.Question = [this](QWidget*, const QString& AText, const QStringList&) {
            Questions << AText;
            if (QuestionAnswers.empty())
                return 0;
            const int answer = QuestionAnswers.front();
            QuestionAnswers.pop_front();
            return answer;
        };
        return s;
    }
};

// Runs the event loop until ACondition holds or ATimeoutMs passes; returns ACondition().
inline bool WaitUntil(const std::function<bool()>& ACondition, int ATimeoutMs = 5000)
{
    QElapsedTimer clock;
    clock.start();
    while (!ACondition()) {
        if (clock.elapsed() > ATimeoutMs)
            return ACondition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// Runs the event loop for AMs milliseconds.
inline void Pump(int AMs)
{
    WaitUntil([] { return false; }, AMs);
}

// A window test: settings in a temporary home, the desktop recorded, and (after StartDemo) the
// window in demo mode with helpers that drive the simulated board as a user does. Every wait is
// bounded: a sweep or dialog that does not end by itself is closed and fails the test.
class TWindowTest : public ::testing::Test {
protected:
    // Bounds of a hung sweep and of a hung calibration dialog (several sweeps), in ms: generous,
    // as a sanitizer build shares two cores with other tests.
    static constexpr int SweepGuardMs = 120000;
    static constexpr int DialogGuardMs = 400000;

    TempHome Home;
    TUiRecorder Ui;
    std::unique_ptr<TMainForm> Form;  // the window of StartDemo
    bool Hung = false;

    void TearDown() override
    {
        EXPECT_FALSE(Hung) << "a sweep or dialog did not end by itself";
        Form.reset();
    }

    // A shown window with AOptions and the recorder. Discovery never goes to the broadcast: a
    // test without a board of its own talks to a loopback port where nobody listens.
    std::unique_ptr<TMainForm> MakeWindow(TMainFormOptions AOptions = {})
    {
        if (AOptions.BoardAddress.isNull()) {
            AOptions.BoardAddress = QHostAddress(QHostAddress::LocalHost);
            AOptions.BoardPort = 9;
        }
        AOptions.Ui = Ui.Services();
        auto form = std::make_unique<TMainForm>(std::move(AOptions));
        form->show();
        return form;
    }

    // Form: a window in demo mode (program folder and, unless AAdjust says otherwise, settings
    // in the temporary home), its board at a quarter of its pace, which leaves a slow machine
    // (a sanitizer build sharing two cores) room to keep up without dropping queued frames.
    void StartDemo(const std::function<void(TMainFormOptions&)>& AAdjust = {})
    {
        TMainFormOptions o;
        o.Demo = true;
        o.SettingsFolder = Home.Path();
        o.ProgramFolder = Home.Path();
        if (AAdjust)
            AAdjust(o);
        Form = MakeWindow(std::move(o));
        ASSERT_TRUE(Form->Simulator);
        Form->Simulator->SetSpeed(0.25);
    }

    // The Connect button; returns once the client streams.
    void Connect()
    {
        Form->Measuring->SpeedButton1->click();
        ASSERT_TRUE(WaitUntil([&] { return Form->Cli->State() == vsRunning; }, 15000)) << "no connection";
    }

    // Rejects ADialog if it is still up after AMs from this call, unless it was armed again
    // since (a later use of the same dialog has a bound of its own).
    void ArmGuard(QDialog* ADialog, int AMs)
    {
        const int id = ++FGuardIds[ADialog];
        QTimer::singleShot(AMs, ADialog, [this, ADialog, id] {
            if (FGuardIds[ADialog] == id && ADialog->isVisible()) {
                Hung = true;
                ADialog->reject();
            }
        });
    }
    void ArmSweepGuard() { ArmGuard(Form->Measuring->ProgressDialog, SweepGuardMs); }

    // The Sweep button; returns when the progress dialog has closed.
    void Sweep()
    {
        ArmSweepGuard();
        Form->Measuring->SpeedButton2->click();
        EXPECT_FALSE(Form->Measuring->ProgressDialog->isVisible());
    }

    // Runs the calibration dialog modally, as the Calibrate button does, with ADrive acting in
    // it; the dialog is closed afterwards in any case.
    void InCalibrationDialog(const std::function<void(TCalibrationDialog&)>& ADrive)
    {
        TCalibrationDialog* d = Form->Measuring->CalibrationDialog;
        bool ran = false;
        QTimer::singleShot(0, d, [&] {
            ran = true;
            EXPECT_TRUE(d->isVisible());
            ADrive(*d);
            d->OkBtn->click();
        });
        ArmGuard(d, DialogGuardMs);
        Form->Measuring->SpeedButton4->click();
        EXPECT_TRUE(ran);
        EXPECT_FALSE(d->isVisible());
    }

    static void SetPlan(TCalibrationDialog& D, int AStartKHz, int AEndKHz, int APoints)
    {
        D.SpinEdit1->setValue(AStartKHz);
        D.SpinEdit2->setValue(AEndKHz);
        D.SpinEdit3->setValue(APoints);
    }

    // One standard button of the calibration dialog with the simulator switched to ADevice.
    void MeasureStandard(QToolButton* AButton, const TSimDevice& ADevice)
    {
        Form->SetSimulatorDevice(ADevice);
        ArmSweepGuard();
        AButton->click();
    }

    // A calibration with the plan given: open, short and load for reflection, the thru (on the
    // Short button) for transmission.
    void Calibrate(bool AReflection, int AStartKHz, int AEndKHz, int APoints)
    {
        InCalibrationDialog([&](TCalibrationDialog& D) {
            SetPlan(D, AStartKHz, AEndKHz, APoints);
            if (AReflection) {
                MeasureStandard(D.OpenBtn, TSimDevice::Open());
                MeasureStandard(D.CalibrateSBtn, TSimDevice::Short());
                MeasureStandard(D.CalibrateLBtn, TSimDevice::Load());
                EXPECT_TRUE(D.IndicatorChecked(1) && D.IndicatorChecked(2) && D.IndicatorChecked(3));
            } else {
                MeasureStandard(D.CalibrateSBtn, TSimDevice::Thru());
            }
        });
        ASSERT_TRUE(AReflection ? Form->Clb->HasReflectionData() : Form->Clb->HasTransmissionData());
    }
    void CalibrateReflection(int AStartKHz, int AEndKHz, int APoints) { Calibrate(true, AStartKHz, AEndKHz, APoints); }

private:
    std::map<QDialog*, int> FGuardIds;
};

}  // namespace orvalis::test
