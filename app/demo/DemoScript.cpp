/*
 * Drives the main window through a scripted tour against the simulated board and saves a PNG
 * picture of each stage into FFolder. The constructor only queues the stages in FSteps. Start
 * makes the folder and begins, and Next runs one queued step at a time from a timer. Each step
 * ends by calling Next: directly, after a timer that lets the windows repaint, or through WaitFor.
 * Otherwise it calls Fail, which stops the run. FDone makes Finished fire once: true after the
 * last step, false at the first failure.
 */
#include "app/demo/DemoScript.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <QTreeWidgetItem>
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>

#include "analysis/Deembed.h"
#include "analysis/Gate.h"
#include "analysis/Tdr.h"
#include "app/shell/AboutDlg.h"
#include "app/tools/AnalysisPanel.h"
#include "app/measuring/CalibDlg.h"
#include "app/base/Guard.h"
#include "app/LiveRun.h"
#include "app/shell/Main.h"
#include "app/tools/MarkerPanel.h"
#include "app/tools/MarkerTools.h"
#include "app/tools/Reference.h"
#include "app/tools/TdrWindow.h"
#include "app/measuring/DeembedDialog.h"
#include "app/measuring/LimitsView.h"
#include "app/tools/GateControls.h"
#include "app/tools/MatchDialog.h"
#include "calibration/Calibr.h"
#include "core/PathGuard.h"
#include "results/VnaResults.h"
#include "sim/BoardSim.h"
#include "touchstone/TouchStone.h"
#include "vna/VnaCli.h"

namespace orvalis {

namespace {

// A lossless 50 ohm cable of ALength metres (velocity factor 0.66) ending in ALoad ohms, as
// an impedance table for the simulated board.
TSimDevice Cable(double ALength, double ALoad)
{
    std::vector<double> freqs;
    std::vector<TSimComplex> z;
    const std::complex<double> j(0.0, 1.0);
    // Samples from 50 kHz in 15 kHz steps, 4001 points up to 60.05 MHz, each from the lossless
    // line formula Z = 50 (ZL + j 50 tan βl) / (50 + j ZL tan βl) with β = 2πf / (0.66 c). Where
    // the line is a quarter wave long, tan grows without bound, and a 100 ohm load reads 50² / 100
    // = 25 ohm.
    for (int i = 0; i <= 4000; ++i) {
        const double f = 50.0e3 + i * 15.0e3;
        const double t = std::tan(2.0 * std::numbers::pi * f / (0.66 * SpeedOfLight) * ALength);
        const std::complex<double> v = 50.0 * (ALoad + j * 50.0 * t) / (50.0 + j * ALoad * t);
        freqs.push_back(f);
        z.emplace_back(v.real(), v.imag());
    }
    return TSimDevice::FromImpedance(freqs, z);
}

// A test jig: 2 ns of 50 ohm line losing 0.4 dB each way, from 10 kHz to 62 MHz.
TTwoPortData Jig()
{
    TTwoPortData d;
    for (int i = 0; i <= 248; ++i) {
        const double f = 10.0e3 + i * 0.25e6;
        // Magnitude 10^(-0.4/20), about 0.955, for the 0.4 dB loss; phase -2πf × 2 ns, about -7.2
        // degrees at 10 MHz. Reflections are zero and S12 equals S21, so the jig is matched and
        // the same both ways; frequencies are rounded to whole hertz.
        const std::complex<double> s21 = std::polar(std::pow(10.0, -0.4 / 20.0), -2.0 * std::numbers::pi * f * 2.0e-9);
        const std::int32_t hz = std::int32_t(std::lround(f));
        d.S11.push_back({hz, {0.0f, 0.0f}, 0.0f});
        d.S22.push_back({hz, {0.0f, 0.0f}, 0.0f});
        d.S21.push_back({hz, {float(s21.real()), float(s21.imag())}, 0.0f});
        d.S12.push_back(d.S21.back());
    }
    return d;
}

// ADevice as the board sees it behind the jig.
TSimDevice BehindJig(const TSimDevice& ADevice, const TTwoPortData& AJig)
{
    const TTwoPortInterp jig(AJig, "jig");
    TScanArray z;
    // Samples the device from 50 kHz to 60.05 MHz in 25 kHz steps, inside the jig's 10 kHz to 62
    // MHz. EmbedImpedance then gives what the board reads through the jig.
    for (int i = 0; i <= 2400; ++i) {
        const double f = 50.0e3 + i * 25.0e3;
        const std::complex<double> v = ADevice.Impedance(f);
        z.push_back({std::int32_t(std::lround(f)), {float(v.real()), float(v.imag())}, 0.0f});
    }
    const TScanArray seen = EmbedImpedance(z, jig);
    std::vector<double> freqs;
    std::vector<TSimComplex> values;
    for (const TScanPoint& p : seen) {
        freqs.push_back(p.Freq);
        values.emplace_back(p.Value.Re, p.Value.Im);
    }
    return TSimDevice::FromImpedance(freqs, values);
}

// A window and a dialog beside it in one picture.
QImage Beside(const QImage& AWindow, const QImage& ADialog)
{
    // 8 pixels of light grey separate the two pictures, and the taller one sets the height.
    QImage all(AWindow.width() + ADialog.width() + 8, std::max(AWindow.height(), ADialog.height()),
               QImage::Format_RGB32);
    all.fill(QColor(240, 240, 240));
    QPainter p(&all);
    p.drawImage(0, 0, AWindow);
    p.drawImage(AWindow.width() + 8, 0, ADialog);
    return all;
}

// A cable with a small mismatch 30 m along it and its far end, 100 ohm, at 150 m.
TSimDevice MismatchedCable()
{
    std::vector<double> freqs;
    std::vector<TSimComplex> z;
    // toSeconds is the round-trip delay per metre at velocity factor 0.66. The two echoes add as
    // reflection coefficients: 0.2 from 30 m, and 1/3 from 150 m. The latter alone is the 100 ohm
    // end, since 50 (1 + 1/3) / (1 - 1/3) = 100.
    const double toSeconds = 2.0 / (0.66 * SpeedOfLight);
    for (int i = 0; i <= 4000; ++i) {
        const double f = 50.0e3 + i * 15.0e3;
        const std::complex<double> g = std::polar(0.2, -2.0 * std::numbers::pi * f * 30.0 * toSeconds) +
                                       std::polar(1.0 / 3.0, -2.0 * std::numbers::pi * f * 150.0 * toSeconds);
        const std::complex<double> v = 50.0 * (1.0 + g) / (1.0 - g);
        freqs.push_back(f);
        z.emplace_back(v.real(), v.imag());
    }
    return TSimDevice::FromImpedance(freqs, z);
}

}  // namespace

TDemoScript::TDemoScript(TMainForm& AForm, QString AFolder) : FForm(AForm), FFolder(std::move(AFolder))
{
    // device swaps the simulated board's load and passes along the name of the simulator menu
    // item. standard queues a step that does so, then presses the calibration button with ATag.
    auto device = [this](const char* AMenuItem, TSimDevice ADevice) {
        FForm.SetSimulatorDevice(ADevice, QString::fromLatin1(AMenuItem));
    };
    auto standard = [this, device](const char* AMenuItem, TSimDevice ADevice, int ATag) {
        FSteps.push_back([this, device, AMenuItem, ADevice, ATag] {
            device(AMenuItem, ADevice);
            FForm.Measuring->CalibrationDialog->CalibrateBtnClick(ATag);
            Next();
        });
    };

    // The window as it starts, then connect and wait for the stream.
    FSteps.push_back([this] {
        // The picture is taken before the check, so a run that fails here still leaves the
        // start-up picture.
        Save(FForm.grab().toImage(), QStringLiteral("startup.png"));
        if (!FForm.Simulator)
            return Fail(QStringLiteral("the simulated board did not start"));
        FForm.Simulator->SetSpeed(1.0);
        FForm.Measuring->SetReflectionMode(true);
        FForm.Measuring->SpeedButton1Click();
        // Polls every 50 ms, for up to 15 s, until the link is running; the next step follows from
        // WaitFor, not from here.
        WaitFor([this] { return FForm.Cli->State() == vsRunning; }, 15000, QStringLiteral("connection"));
    });
    // Reflection calibration with the dialog open, as a user does it.
    FSteps.push_back([this] {
        FForm.Measuring->CalibrationDialog->SpeedButton1Click();
        FForm.Measuring->CalibrationDialog->show();
        Next();
    });
    // Tags 1, 2 and 3 go with the open, short and load standards in that order, each measured with
    // the dialog open.
    standard("SimOpenMNU", TSimDevice::Open(), 1);
    standard("SimShortMNU", TSimDevice::Short(), 2);
    standard("SimLoadMNU", TSimDevice::Load(), 3);
    FSteps.push_back([this] {
        Save(FForm.Measuring->CalibrationDialog->grab().toImage(), QStringLiteral("calibration-dialog.png"));
        FForm.Measuring->CalibrationDialog->hide();
        // The result is read straight after the last standard's step, so this passes only if the
        // calibration clicks have finished their sweeps by the time they return.
        if (!FForm.Clb->HasReflectionData())
            return Fail(QStringLiteral("the calibration did not complete"));
        Next();
    });
    // A measurement of a parallel tank.
    FSteps.push_back([this, device] {
        // With 1 µH and 220 pF, the tank resonates near 1 / (2π √(LC)), about 10.7 MHz.
        device("SimParallelRlcMNU", TSimDevice::ParallelRlc(2000.0, 1.0e-6, 220e-12));
        FForm.Measuring->SpeedButton2Click();
        FForm.Charts->SelectParams({vpImpedMag, vpImpedArg, vpFitMag, vpFitArg});
        if (!FForm.Res->HasReflectionData())
            return Fail(QStringLiteral("the measurement did not complete"));
        Next();
    });
    FSteps.push_back([this] {
        FForm.Charts->SelectSmithMode(false);
        FForm.ShowStatus();
        Save(FForm.grab().toImage(), QStringLiteral("main-window.png"));
        Save(FForm.Charts->ChartImage(), QStringLiteral("chart-rectangular.png"));
        Save(FForm.Charts->CircuitImage(), QStringLiteral("circuit.png"));
        FForm.Charts->SetFitOnSmith(true);
        FForm.Charts->SelectSmithMode(true);
        // The Smith pictures wait 200 ms so that the change of mode has been painted.
        QTimer::singleShot(200, this, [this] {
            Save(FForm.Charts->ChartImage(), QStringLiteral("chart-smith.png"));
            Save(FForm.grab().toImage(), QStringLiteral("main-window-smith.png"));
            Next();
        });
    });
    // The window on a laptop's screen of 1366 x 768: the tool bar wraps, nothing is cut off.
    FSteps.push_back([this] {
        FForm.Charts->SetFitOnSmith(false);
        FForm.Charts->SelectSmithMode(false);
        // The earlier size is kept and restored after the picture, so later pictures are taken at
        // the usual size.
        const QSize was = FForm.size();
        FForm.resize(1366, 768);
        QTimer::singleShot(200, this, [this, was] {
            Save(FForm.grab().toImage(), QStringLiteral("main-window-1366x768.png"));
            FForm.resize(was);
            Next();
        });
    });
    // Markers on the tank's resonance and a few other points, with the marker panel and the
    // analysis read-out beside the window in one picture. The markers go again afterwards.
    FSteps.push_back([this] {
        // The tank from the earlier sweep is still the measurement here; only the chart mode is
        // reset.
        FForm.Charts->SetFitOnSmith(false);
        FForm.Charts->SelectSmithMode(false);
        TMarkerTools& m = *FForm.Tools->Markers;
        m.Clear();
        m.PlaceOnResonances();
        m.Place(5.0e6);
        m.Place(25.0e6);
        m.Panel->show();
        m.AnalysisPanel->show();
        QTimer::singleShot(300, this, [this] {
            TMarkerTools& m = *FForm.Tools->Markers;
            const QImage window = FForm.grab().toImage();
            const QImage panel = m.Panel->grab().toImage();
            const QImage analysis = m.AnalysisPanel->grab().toImage();
            // The panel and the analysis read-out stack at the right, 8 pixels apart, in a column
            // as wide as the wider of them. The picture is as tall as the window or that column,
            // whichever is taller.
            const int side = std::max(panel.width(), analysis.width());
            QImage all(window.width() + side + 8, std::max(window.height(), panel.height() + analysis.height() + 8),
                       QImage::Format_RGB32);
            all.fill(QColor(240, 240, 240));
            {
                QPainter p(&all);
                p.drawImage(0, 0, window);
                p.drawImage(window.width() + 8, 0, panel);
                p.drawImage(window.width() + 8, panel.height() + 8, analysis);
            }
            Save(all, QStringLiteral("markers.png"));
            m.Panel->hide();
            m.AnalysisPanel->hide();
            m.Clear();
            Next();
        });
    });
    // The tank kept as the reference, then measured again after a change of its capacitor.
    FSteps.push_back([this, device] {
        FForm.Charts->SetFitOnSmith(false);
        FForm.Charts->SelectSmithMode(false);
        // Stored before the capacitor goes from 220 to 270 pF, which lowers the resonance by
        // √(220/270), to about 9.7 MHz, so the two curves stand apart.
        FForm.Tools->Reference->Store();
        device("SimParallelRlcMNU", TSimDevice::ParallelRlc(2000.0, 1.0e-6, 270e-12));
        FForm.Measuring->SpeedButton2Click();
        FForm.Charts->SelectParams({vpImpedMag, vpImpedArg});
        QTimer::singleShot(200, this, [this] {
            FForm.ShowStatus();
            Save(FForm.Charts->ChartImage(), QStringLiteral("reference.png"));
            // Cleared so that the reference curve does not appear in later pictures.
            FForm.Tools->Reference->Clear();
            Next();
        });
    });
    // Live measuring: the tank again with Run, the picture taken while the second sweep grows
    // over the first.
    FSteps.push_back([this, device] {
        device("SimParallelRlcMNU", TSimDevice::ParallelRlc(2000.0, 1.0e-6, 220e-12));
        FForm.Charts->SelectParams({vpImpedMag, vpImpedArg, vpFitMag, vpFitArg});
        FForm.Measuring->Live->Start();
        if (!FForm.Measuring->Live->Running())
            return Fail(QStringLiteral("live measuring did not start"));
        QTimer::singleShot(5000, this, [this] {
            Save(FForm.grab().toImage(), QStringLiteral("live.png"));
            FForm.Measuring->Live->Stop();
            Next();
        });
    });
    // The tank behind a test jig, de-embedded: the window shows the tank alone and says so.
    FSteps.push_back([this] {
        // The same Jig() data is written to a Touchstone file and embedded in the simulated tank,
        // so de-embedding with that file should give back the tank alone.
        const QString jig = FFiles.filePath(QStringLiteral("jig.s2p"));
        WriteTouchstoneTwoPort(jig.toStdString(), Jig());
        FForm.SetSimulatorDevice(BehindJig(TSimDevice::ParallelRlc(2000.0, 1.0e-6, 220e-12), Jig()));
        FForm.Deembedding->Load(jig);
        FForm.Deembedding->SetOn(true);
        FForm.Measuring->SpeedButton2Click();
        FForm.Charts->SelectParams({vpImpedMag, vpImpedArg, vpFitMag, vpFitArg});
        // The dialog's controls are set to what Load and SetOn already applied, so its picture
        // shows the file and the switch on.
        FForm.Deembedding->FileEdit->setText(jig);
        FForm.Deembedding->OnBox->setChecked(true);
        FForm.Deembedding->Dialog->show();
        QTimer::singleShot(300, this, [this] {
            FForm.ShowStatus();
            Save(Beside(FForm.grab().toImage(), FForm.Deembedding->Dialog->grab().toImage()),
                 QStringLiteral("deembedding.png"));
            FForm.Deembedding->Dialog->hide();
            // De-embedding is switched off again so that it does not act on the later devices.
            FForm.Deembedding->SetOn(false);
            Next();
        });
    });
    // A 12 m cable ending in 100 ohm in the time-domain window.
    FSteps.push_back([this] {
        // 12 m at velocity factor 0.66 gives a round trip of 2 × 12 / (0.66 c), about 121 ns.
        FForm.SetSimulatorDevice(Cable(12.0, 100.0));
        FForm.Measuring->SpeedButton2Click();
        FForm.Tools->TdrWindow->ResponseBox->setCurrentIndex(int(TTdrQuantity::StepImpedance));
        FForm.Tools->TdrWindow->show();
        QTimer::singleShot(300, this, [this] {
            Save(FForm.Tools->TdrWindow->grab().toImage(), QStringLiteral("tdr.png"));
            FForm.Tools->TdrWindow->hide();
            Next();
        });
    });
    // Time gating: the far end of a cable with a mismatch kept by a gate, the window above the
    // main chart with the measured and the Gated return loss.
    FSteps.push_back([this] {
        FForm.SetSimulatorDevice(MismatchedCable());
        FForm.Measuring->SpeedButton2Click();
        FForm.Charts->SelectParams({vpRetLoss});
        TTdrWindow& w = *FForm.Tools->TdrWindow;
        w.ResponseBox->setCurrentIndex(int(TTdrQuantity::Impulse));
        w.show();
        // The gate from 90 to 210 m takes in the 150 m end and leaves the 30 m mismatch outside.
        w.Gate->SetGate(TGate::FromDistances(90.0, 210.0, 0.66));
        w.Gate->OnBox->setChecked(true);
        QTimer::singleShot(300, this, [this] {
            const QImage window = FForm.Tools->TdrWindow->grab().toImage();
            const QImage chart = FForm.Charts->ChartImage();
            // Here the chart goes below the window, and the picture is as wide as the wider of the
            // two.
            QImage all(std::max(window.width(), chart.width()), window.height() + chart.height() + 8,
                       QImage::Format_RGB32);
            all.fill(QColor(240, 240, 240));
            {
                QPainter p(&all);
                p.drawImage(0, 0, window);
                p.drawImage(0, window.height() + 8, chart);
            }
            Save(all, QStringLiteral("gate.png"));
            FForm.Tools->TdrWindow->Gate->OnBox->setChecked(false);
            FForm.Tools->TdrWindow->ResponseBox->setCurrentIndex(int(TTdrQuantity::Step));
            FForm.Tools->TdrWindow->hide();
            Next();
        });
    });
    // The antenna-like load matched: the dialog beside the window, whose chart shows the SWR
    // and the matched SWR of the network chosen.
    FSteps.push_back([this, device] {
        device("SimAntennaMNU", TSimDevice::Antenna());
        // The plan is kept and put back after the picture, so the 12.5 to 16 MHz plan of 201
        // points applies to this step alone.
        const TSweepPlan before = FForm.Measuring->MeasurementPlan();
        FForm.Measuring->SetMeasurementPlan(TSweepPlan{12500000, 16000000, 201});
        FForm.Measuring->SpeedButton2Click();
        FForm.Charts->SelectSmithMode(false);
        FForm.Charts->SelectParams({vpSwr});
        FForm.Tools->MatchingMNU->trigger();
        // Fails when the menu item opened no dialog or the dialog offered no network; the run ends
        // there.
        if (!FForm.Tools->MatchDialog || FForm.Tools->MatchDialog->Choices().empty())
            return Fail(QStringLiteral("the matching dialog found no network"));
        QTimer::singleShot(300, this, [this, before] {
            FForm.ShowStatus();
            const QImage window = FForm.grab().toImage();
            const QImage dialog = FForm.Tools->MatchDialog->grab().toImage();
            QImage all(window.width() + dialog.width() + 8, std::max(window.height(), dialog.height()),
                       QImage::Format_RGB32);
            all.fill(QColor(240, 240, 240));
            {
                QPainter p(&all);
                p.drawImage(0, 0, window);
                p.drawImage(window.width() + 8, 0, dialog);
            }
            Save(all, QStringLiteral("matching.png"));
            FForm.Tools->MatchDialog->hide();
            FForm.Measuring->SetMeasurementPlan(before);
            Next();
        });
    });
    // Transmission: the thru is measured as the reference, then a low-pass filter.
    FSteps.push_back([this, device] {
        FForm.Charts->SelectSmithMode(false);
        // The thru calibration is taken in transmission mode, with the dialog shown, before the
        // filter is set as the device.
        FForm.Measuring->SetReflectionMode(false);
        FForm.Measuring->CalibrationDialog->show();
        device("SimThruMNU", TSimDevice::Thru());
        FForm.Measuring->CalibrationDialog->CalibrateBtnClick(int(TCalStandard::Thru));
        FForm.Measuring->CalibrationDialog->hide();
        device("SimLowPassMNU", TSimDevice::LowPass(10.0e6));
        FForm.Measuring->SpeedButton2Click();
        if (!FForm.Res->HasTransmissionData())
            return Fail(QStringLiteral("the transmission measurement did not complete"));
        FForm.Charts->SelectParams({vpTransGain, vpTransPhase});
        QTimer::singleShot(200, this, [this] {
            FForm.ShowStatus();
            Save(FForm.Charts->ChartImage(), QStringLiteral("chart-transmission.png"));
            // The about box is grabbed here as well, without being shown.
            Save(FForm.AboutBox->grab().toImage(), QStringLiteral("about-box.png"));
            Next();
        });
    });
    // The filter against a mask: its pass band and its stop band, and the verdict of the sweep.
    FSteps.push_back([this] {
        const QString mask = FFiles.filePath(QStringLiteral("filter-mask.ini"));
        QFile f(mask);
        if (!f.open(QIODevice::WriteOnly))
            return Fail(QStringLiteral("cannot write ") + mask);
        // The pass band is a lower line at -1.5 dB from 100 kHz to 7 MHz, and the stop band an
        // upper line at -25 dB from 25 to 60 MHz. The filter's 10 MHz lies between them.
        f.write("[Pass band]\nCurve=TransGain\nType=lower\nStartHz=100e3\nStopHz=7e6\nLevel=-1.5\n\n"
                "[Stop band]\nCurve=TransGain\nType=upper\nStartHz=25e6\nStopHz=60e6\nLevel=-25\n");
        f.close();
        FForm.Limits->Load(mask);
        FForm.Limits->SetOn(true);
        FForm.Measuring->SpeedButton2Click();
        FForm.Charts->SelectParams({vpTransGain, vpTransPhase});
        QTimer::singleShot(300, this, [this] {
            FForm.ShowStatus();
            Save(FForm.grab().toImage(), QStringLiteral("limit-lines.png"));
            // After this step, Next finds no step left and reports success.
            FForm.Limits->SetOn(false);
            Next();
        });
    });
}

void TDemoScript::Start()
{
    // The folder is made first so that Save can write into it; the first step then waits 300 ms
    // for the window to show.
    QDir().mkpath(FFolder);
    // Let the window appear first.
    QTimer::singleShot(300, this, [this] { Next(); });
}

void TDemoScript::Next()
{
    // After Fail, or after the last step, further calls do nothing, so a step that failed and then
    // calls Next stops here.
    if (FDone)
        return;
    if (FNext >= FSteps.size()) {
        FDone = true;
        emit Finished(true);
        return;
    }
    // FNext moves on before the step runs, so a step that calls Next schedules the following one.
    // The step is copied so that the timer's lambda owns it.
    auto step = FSteps[FNext++];
    // Each step runs from the event loop, so that the sweeps' modal loops nest as they do for
    // a user's click.
    QTimer::singleShot(50, this, [this, step] {
        try {
            step();
        } catch (const std::exception& e) {
            Fail(ErrorMessage(e));
        }
    });
}

void TDemoScript::Fail(const QString& AWhy)
{
    // Only the first failure is printed and signalled.
    if (FDone)
        return;
    FDone = true;
    std::fprintf(stderr, "demo: %s\n", qPrintable(AWhy));
    emit Finished(false);
}

void TDemoScript::WaitFor(std::function<bool()> ACondition, int ATimeoutMs, const QString& AWhat)
{
    // The timer is a child of the script and polls every 50 ms, and the shared clock measures the
    // wait from now. On success or timeout, the timer stops and is deleted later, because it is
    // the sender of the running slot.
    auto* timer = new QTimer(this);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    connect(timer, &QTimer::timeout, this, [this, timer, clock, ACondition, ATimeoutMs, AWhat] {
        if (ACondition()) {
            timer->deleteLater();
            timer->stop();
            Next();
        } else if (clock->elapsed() > ATimeoutMs) {
            timer->deleteLater();
            timer->stop();
            Fail(QStringLiteral("timed out waiting for the ") + AWhat);
        }
    });
    timer->start(50);
}

void TDemoScript::Save(const QImage& AImage, const QString& AName)
{
    const QString path = QDir(FFolder).filePath(AName);
    // A path refused by OutputPathProblem, or a failed PNG write, ends the run through Fail. The
    // calling step still calls Next afterwards, which then does nothing.
    if (const std::string why = OutputPathProblem(path.toStdString()); !why.empty())
        Fail(path + QLatin1Char(' ') + QString::fromStdString(why));
    else if (!AImage.save(path, "PNG"))
        Fail(QStringLiteral("cannot write ") + path);
    else
        std::printf("demo: wrote %s\n", qPrintable(path));
}

}  // namespace orvalis
