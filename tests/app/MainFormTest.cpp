// The main window: start-up and shut-down, settings, connection status, mode and chart
// switching, error reporting. Settings live in a temporary folder; the board is the simulator on
// the loopback interface.
#include <gtest/gtest.h>
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <csignal>

#include "AppTestSupport.h"
#include "app/shell/AboutDlg.h"
#include "app/shell/Ini.h"
#include "app/base/Pictures.h"
#include "app/start/Program.h"
#include "app/start/QuitSignals.h"
#include "calibration/Calibr.h"
#include "calibration/IniFile.h"
#include "sim/BoardSim.h"
#include "views/ChartFrm.h"
#include "views/ChartSelFrm.h"
#include "views/RlcFrm.h"
#include "vna/VnaCli.h"

namespace orvalis {
namespace {

using test::Pump;
using test::WaitUntil;

// Window tests on top of test::TWindowTest, whose Home, Ui and MakeWindow are used throughout. The
// helpers below read settings, build simulator options and check one status index as a whole. The
// status indices the tests use are 0 Stopped, 1 for "No response from VNA" and "UDP Error", 2
// Connecting..., 3 for the warnings and 4 Connected.
class MainFormTest : public test::TWindowTest {
protected:
    // Options that point the client at a simulator on the loopback interface.
    static TMainFormOptions AtSimulator(const TBoardSimulator& ASim)
    {
        // Only the address and port are set, so every other option keeps its default. Each caller
        // has already called Listen() on the simulator, so Port() is read after the simulator is
        // listening.
        TMainFormOptions o;
        o.BoardAddress = QHostAddress(QHostAddress::LocalHost);
        o.BoardPort = ASim.Port();
        return o;
    }

    // GetIniFileName is read on each call, so the path follows the per-user folder that the
    // fixture redirected into Home.
    QString IniPath() const { return GetIniFileName(); }

    // Each pair goes into the "Settings" section, and UpdateFile writes it out. Callers do this
    // before MakeWindow, so the window reads these values at start-up.
    void WriteSettings(const std::map<std::string, std::string>& AValues) const
    {
        TIniFile ini(IniPath().toStdString());
        for (const auto& [key, value] : AValues)
            ini.WriteString("Settings", key, value);
        ini.UpdateFile();
    }

    // The colour is compared with StatusColor(index) and, for the warnings, with a fixed colour.
    static QColor TextColor(const TMainForm& AForm) { return AForm.StatusLine->Edit->palette().color(QPalette::Text); }

    // Both sides are converted to ARGB32 first, so two pictures that differ only in pixel format
    // still compare equal.
    static bool SameImage(const QPixmap& A, const QPixmap& B)
    {
        return A.toImage().convertToFormat(QImage::Format_ARGB32) == B.toImage().convertToFormat(QImage::Format_ARGB32);
    }

    // Checks the text, ShownStatusIndex, the text colour and the picture together, so a status
    // counts as shown only when all four agree for the same index.
    static void ExpectStatus(const TMainForm& AForm, int AIndex, const QString& AText)
    {
        // Connected, the line goes on with the measured round trip.
        if (AText == QStringLiteral(" Connected"))
            EXPECT_TRUE(AForm.StatusLine->Edit->text().startsWith(QStringLiteral(" Connected - round trip ")))
                << AForm.StatusLine->Edit->text().toStdString();
        else
            EXPECT_EQ(AForm.StatusLine->Edit->text(), AText);
        EXPECT_EQ(AForm.ShownStatusIndex(), AIndex);
        EXPECT_EQ(TextColor(AForm), StatusColor(AIndex)) << AText.toStdString();
        EXPECT_TRUE(SameImage(AForm.StatusLine->Image->pixmap(), StatusImageBitmap(AIndex))) << AText.toStdString();
    }
};

// With no settings file, the window starts in reflection mode with the rectangular chart and no
// link, and closing it writes those defaults.
TEST_F(MainFormTest, StartsWithoutSettingsFileInReflectionRectangularStopped)
{
    // This precondition means that every value checked below is a default and none comes from a
    // file.
    ASSERT_FALSE(QFile::exists(IniPath()));
    // The settings file sits in the per-user configuration folder, which the test redirected.
    EXPECT_TRUE(IniPath().startsWith(Home.Path())) << IniPath().toStdString();
    // The executable's base name appears twice, once as the last folder and once as the file stem.
    EXPECT_TRUE(IniPath().endsWith(QStringLiteral("/Tolvane/Products/") + ExecutableBaseName() + QLatin1Char('/') +
                                   ExecutableBaseName() + QStringLiteral(".ini")))
        << IniPath().toStdString();

    auto form = MakeWindow();
    EXPECT_TRUE(form->Measuring->ReflModeRadioButton->isChecked());
    EXPECT_FALSE(form->Measuring->TransModeRadioButton->isChecked());
    EXPECT_TRUE(form->Charts->RectangularChartRadioButton->isChecked());
    EXPECT_TRUE(form->Charts->ChartView()->isVisible());
    EXPECT_FALSE(form->Charts->SmithView()->isVisible());
    EXPECT_TRUE(form->Clb->FileName.empty());
    EXPECT_FALSE(form->Clb->HasTransmissionData());
    ExpectStatus(*form, 0, QStringLiteral(" Stopped"));
    // When SpeedButton1 is checked it reads "Connect". Once connected, it is unchecked and reads
    // "Disconnect".
    EXPECT_EQ(form->Measuring->SpeedButton1->text(), QStringLiteral("Connect"));
    EXPECT_TRUE(form->Measuring->SpeedButton1->isChecked());
    EXPECT_EQ(form->Measuring->ConnectMNU->text(), QStringLiteral("Connect"));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Orvalis ") + GetVersionString());
    EXPECT_EQ(form->Charts->TrackBar1->minimum(), 1);
    EXPECT_EQ(form->Charts->TrackBar1->maximum(), 30);
    EXPECT_EQ(form->Charts->TrackBar1->value(), 2);
    EXPECT_FALSE(form->Charts->CheckBox1->isChecked());

    // Nothing is sent to a board without a click.
    Pump(150);
    // A missing "Run" value does not connect, even after the event loop has run.
    EXPECT_EQ(form->Cli->State(), vsStopped);
    EXPECT_TRUE(Ui.Errors.isEmpty());
    EXPECT_EQ(Ui.Beeps, 0);

    // Shut-down writes the settings.
    form.reset();
    const TIniFile ini(IniPath().toStdString());
    // "Mode" 1 is written while reflection mode is checked, and a later test shows that 0 goes
    // with transmission.
    EXPECT_EQ(ini.ReadString("Settings", "Run"), "0");
    EXPECT_EQ(ini.ReadString("Settings", "Mode"), "1");
    EXPECT_EQ(ini.ReadString("Settings", "SmithChart"), "0");
    // The default "x" makes this check prove that the key was written with an empty value, not
    // left out.
    EXPECT_EQ(ini.ReadString("Settings", "CalibrationFile", "x"), "");
}

// Mode, chart choice and the calibration file are written at shut-down and restored by the next
// window.
TEST_F(MainFormTest, SettingsSurviveARestart)
{
    const std::string calFile = Home.File("cal.ini").toStdString();
    {
        auto form = MakeWindow();
        form->Measuring->TransModeRadioButton->setChecked(true);
        form->Charts->SelectSmithMode(true);
        // Only these parameters and the two DataS points are saved. Reloading them gives
        // HasTransmissionData() and two points.
        form->Clb->SetParams(100000, 200000, 2, false);
        form->Clb->DataS = {TScanPoint{100000, TComplex{0.5f, 0.25f}, 0.0f},
                            TScanPoint{200000, TComplex{0.4f, 0.2f}, 0.0f}};
        // The closing brace destroys this window, and its shut-down writes the values read back
        // below.
        form->Clb->SaveToFile(calFile);
    }
    const TIniFile ini(IniPath().toStdString());
    EXPECT_EQ(ini.ReadString("Settings", "Mode"), "0");
    EXPECT_EQ(ini.ReadString("Settings", "SmithChart"), "1");
    EXPECT_EQ(ini.ReadString("Settings", "CalibrationFile"), calFile);

    auto form = MakeWindow();
    EXPECT_TRUE(form->Measuring->TransModeRadioButton->isChecked());
    EXPECT_FALSE(form->Measuring->ReflModeRadioButton->isChecked());
    // "Smith" stays checked, but transmission mode shows the rectangular chart.
    EXPECT_TRUE(form->Charts->SmithChartRadioButton->isChecked());
    EXPECT_TRUE(form->Charts->ChartView()->isVisible());
    EXPECT_FALSE(form->Charts->SmithView()->isVisible());
    // The parameter group follows the chart that is shown, not the checked radio button, so it is
    // the transmission group here.
    EXPECT_EQ(form->Charts->ChartSelectionFrame1->ParamGroup(), vpgTransmissionParams);
    EXPECT_EQ(form->Clb->FileName, calFile);
    EXPECT_TRUE(form->Clb->HasTransmissionData());
    EXPECT_EQ(form->Clb->DataS.size(), 2u);
    EXPECT_EQ(form->Cli->State(), vsStopped);
    EXPECT_TRUE(Ui.Errors.isEmpty());
}

// Each value that does not parse as an integer falls back to its default. An empty CalibrationFile
// loads nothing and reports no error.
TEST_F(MainFormTest, SettingsValuesThatAreNotIntegersGiveTheDefaults)
{
    WriteSettings({{"Mode", "yes"}, {"SmithChart", "maybe"}, {"Run", "x"}, {"CalibrationFile", ""}});
    auto form = MakeWindow();
    EXPECT_TRUE(form->Measuring->ReflModeRadioButton->isChecked());
    EXPECT_TRUE(form->Charts->RectangularChartRadioButton->isChecked());
    // The event loop gets time to run a connection that might have been posted, and none starts
    // because "x" does not count as 1.
    Pump(100);
    EXPECT_EQ(form->Cli->State(), vsStopped);
    EXPECT_TRUE(Ui.Errors.isEmpty());
}

TEST_F(MainFormTest, RunSetConnectsToTheBoardWithoutAClick)
{
    TBoardSimulator sim;
    sim.Listen();
    WriteSettings({{"Run", "1"}});
    // The settings are written before the window exists, so the window reads Run=1 while it is
    // being built.
    auto form = MakeWindow(AtSimulator(sim));
    // The connection is posted: it starts once the event loop runs.
    EXPECT_EQ(form->Cli->State(), vsStopped);
    ASSERT_TRUE(WaitUntil([&] { return form->Cli->State() == vsRunning; }));
    ASSERT_TRUE(WaitUntil([&] { return form->StatusLine->Edit->text().startsWith(QStringLiteral(" Connected")); }));
    // For index 4, ExpectStatus accepts any round-trip figure after "Connected".
    ExpectStatus(*form, 4, QStringLiteral(" Connected"));
    EXPECT_EQ(form->Measuring->SpeedButton1->text(), QStringLiteral("Disconnect"));
    EXPECT_FALSE(form->Measuring->SpeedButton1->isChecked());
    // The menu text follows the button's text.
    EXPECT_EQ(form->Measuring->ConnectMNU->text(), QStringLiteral("Disconnect"));

    // Closed while connected: the next start connects again.
    form.reset();
    EXPECT_EQ(TIniFile(IniPath().toStdString()).ReadString("Settings", "Run"), "1");
}

// A silent board keeps the client between discovery and timeout. A second click or the menu item
// ends that and returns to "Stopped".
TEST_F(MainFormTest, ConnectWhileConnectingStopsAndShowsStopped)
{
    TBoardSimulator sim;
    sim.Listen();
    sim.SetSilent(true);  // a board that does not answer
    auto form = MakeWindow(AtSimulator(sim));
    // A short watchdog makes the client give up on the silent board within the WaitUntil limits.
    form->Cli->SetWatchdogInterval(150);

    form->Measuring->SpeedButton1->click();
    // The click sends discovery at once, without going through the event loop.
    EXPECT_EQ(form->Cli->State(), vsDiscoverySent);
    ExpectStatus(*form, 2, QStringLiteral(" Connecting..."));
    EXPECT_EQ(form->Measuring->SpeedButton1->text(), QStringLiteral("Disconnect"));
    EXPECT_FALSE(form->Measuring->SpeedButton1->isChecked());

    // The client alternates between "No response from VNA" and "Connecting...".
    ASSERT_TRUE(WaitUntil([&] { return form->StatusLine->Edit->text() == QStringLiteral(" No response from VNA"); }));
    ExpectStatus(*form, 1, QStringLiteral(" No response from VNA"));
    ASSERT_TRUE(WaitUntil([&] { return form->StatusLine->Edit->text() == QStringLiteral(" Connecting..."); }));

    form->Measuring->ConnectMNU->trigger();  // the menu item does what the button does
    EXPECT_EQ(form->Cli->State(), vsStopped);
    ExpectStatus(*form, 0, QStringLiteral(" Stopped"));
    EXPECT_EQ(form->Measuring->SpeedButton1->text(), QStringLiteral("Connect"));
    EXPECT_TRUE(form->Measuring->SpeedButton1->isChecked());
    // Stopping also stops the watchdog, so the status no longer flips between its two texts.
    EXPECT_FALSE(form->Cli->WatchdogActive());

    // Closed while "No response from VNA" was the last word: only a running link counts.
    form->Measuring->SpeedButton1->click();
    // The window is destroyed in the timeout state, and Run is written as "0".
    ASSERT_TRUE(WaitUntil([&] { return form->Cli->State() == vsTimeout; }));
    form.reset();
    EXPECT_EQ(TIniFile(IniPath().toStdString()).ReadString("Settings", "Run"), "0");
}

TEST_F(MainFormTest, SocketFaultShowsUdpErrorInRed)
{
    TBoardSimulator sim;
    sim.Listen();
    sim.SetSilent(true);
    auto form = MakeWindow(AtSimulator(sim));
    form->Measuring->SpeedButton1->click();
    // Calling UdpException directly reports a socket fault without a real socket failing.
    form->Cli->UdpException();
    // The fault shares index 1 with "No response from VNA", and the button still offers
    // "Disconnect".
    ExpectStatus(*form, 1, QStringLiteral(" UDP Error"));
    EXPECT_EQ(form->Measuring->SpeedButton1->text(), QStringLiteral("Disconnect"));
}

TEST_F(MainFormTest, WarningFlagsShowFor300msThenConnected)
{
    TBoardSimulator sim;
    sim.Listen();
    auto form = MakeWindow(AtSimulator(sim));
    form->Measuring->SpeedButton1->click();
    ASSERT_TRUE(WaitUntil([&] { return form->Cli->State() == vsRunning; }));

    // Each case sets the two client flags and names the text expected. The third case shows that
    // Clipping is shown when both flags are set.
    struct TCase {
        bool Clipping;
        bool Missed;
        const char* Text;
    };
    for (const TCase& c :
         {TCase{true, false, " Clipping"}, TCase{false, true, " Missed Packets"}, TCase{true, true, " Clipping"}}) {
        form->Cli->Clipping = c.Clipping;
        form->Cli->MissedPackets = c.Missed;
        // The clock starts before ShowStatus, so the time measured covers the whole hold of the
        // warning.
        QElapsedTimer clock;
        clock.start();
        form->ShowStatus();
        ExpectStatus(*form, 3, QString::fromLatin1(c.Text));
        // The warning text colour is this fixed value, checked as well as StatusColor(3).
        EXPECT_EQ(TextColor(*form), QColor(255, 221, 204));
        // Both flags are cleared together, and the warning timer holds the text.
        EXPECT_FALSE(form->Cli->Clipping);
        EXPECT_FALSE(form->Cli->MissedPackets);
        EXPECT_TRUE(form->StatusLine->HoldTimer->isActive());
        EXPECT_EQ(form->StatusLine->HoldTimer->interval(), 300);
        // The warning gives way to green no earlier than 300 ms later (a slow machine may make
        // it later, never earlier).
        ASSERT_TRUE(WaitUntil([&] { return form->StatusLine->Edit->text() != QString::fromLatin1(c.Text); }, 3000));
        // The bound sits five milliseconds below the 300 ms interval, so coarse timer and clock
        // rounding does not fail the check.
        EXPECT_GE(clock.elapsed(), 295);
        EXPECT_FALSE(form->StatusLine->HoldTimer->isActive());
        // After the hold the status comes back as index 4 with its round-trip suffix.
        ExpectStatus(*form, 4, QStringLiteral(" Connected"));
    }
}

TEST_F(MainFormTest, StatusPicturesDifferPerState)
{
    // Five pictures for indices 0 to 4. Each is compared with every earlier one, which gives
    // 4+3+2+1 = 10 comparisons.
    for (int i = 0; i < 5; ++i) {
        const QImage a = StatusImageBitmap(i).toImage();
        EXPECT_EQ(a.size(), QSize(16, 16));
        // The blue ground is transparent: the corners do not show.
        EXPECT_EQ(qAlpha(a.convertToFormat(QImage::Format_ARGB32).pixel(0, 0)), 0) << i;
        for (int j = 0; j < i; ++j)
            EXPECT_NE(a, StatusImageBitmap(j).toImage()) << i << " " << j;
    }
}

// The chart switches at once on a chart choice but only lazily on a mode change. The Smith choice
// is enabled only in reflection mode.
TEST_F(MainFormTest, SmithChartOnlyInReflectionMode)
{
    auto form = MakeWindow();
    ASSERT_TRUE(form->Measuring->ReflModeRadioButton->isChecked());

    // In reflection mode the menu item shows the Smith view at once and keeps the reflection
    // parameter group.
    form->Charts->SmithChartMNU->trigger();
    EXPECT_TRUE(form->Charts->SmithChartRadioButton->isChecked());
    EXPECT_TRUE(form->Charts->SmithView()->isVisible());
    EXPECT_FALSE(form->Charts->ChartView()->isVisible());
    EXPECT_EQ(form->Charts->ChartSelectionFrame1->ParamGroup(), vpgReflectionParams);
    // The menu checks are brought up to date by UpdateActions, so it is called before reading
    // them.
    form->UpdateActions();
    EXPECT_TRUE(form->Charts->SmithChartMNU->isChecked());
    EXPECT_FALSE(form->Charts->RectangularChartMNU->isChecked());
    EXPECT_TRUE(form->Measuring->ReflectionModeMNU->isChecked());
    EXPECT_TRUE(form->Charts->SmithChartMNU->isEnabled());

    // Switching the mode changes nothing on the screen, but disables the Smith choice at once.
    form->Measuring->TransModeRadioButton->click();
    EXPECT_TRUE(form->Charts->SmithView()->isVisible());
    EXPECT_FALSE(form->Charts->SmithChartRadioButton->isEnabled());
    EXPECT_FALSE(form->Charts->SmithChartMNU->isEnabled());
    EXPECT_TRUE(form->Measuring->TransmissionModeMNU->isChecked());
    EXPECT_FALSE(form->Measuring->ReflectionModeMNU->isChecked());
    EXPECT_EQ(form->Charts->ChartSelectionFrame1->ParamGroup(), vpgReflectionParams);

    // The next chart choice applies the rule: in transmission mode the rectangular chart shows
    // even with "Smith" checked.
    form->Charts->SelectSmithMode(true);
    EXPECT_TRUE(form->Charts->SmithChartRadioButton->isChecked());
    EXPECT_FALSE(form->Charts->SmithView()->isVisible());
    EXPECT_TRUE(form->Charts->ChartView()->isVisible());
    EXPECT_EQ(form->Charts->ChartSelectionFrame1->ParamGroup(), vpgTransmissionParams);

    // Back to reflection by the menu; the Smith chart comes with the next chart choice.
    form->Measuring->ReflectionModeMNU->trigger();
    EXPECT_TRUE(form->Measuring->ReflModeRadioButton->isChecked());
    EXPECT_TRUE(form->Charts->SmithChartMNU->isEnabled());
    EXPECT_FALSE(form->Charts->SmithView()->isVisible());
    // Clicking the radio button works like SelectSmithMode(true).
    form->Charts->SmithChartRadioButton->click();
    EXPECT_TRUE(form->Charts->SmithView()->isVisible());
    EXPECT_FALSE(form->Charts->ChartView()->isVisible());

    form->Charts->RectangularChartMNU->trigger();
    EXPECT_TRUE(form->Charts->RectangularChartRadioButton->isChecked());
    EXPECT_TRUE(form->Charts->ChartView()->isVisible());
    EXPECT_FALSE(form->Charts->SmithView()->isVisible());
    EXPECT_TRUE(form->Charts->RectangularChartMNU->isChecked());
}

TEST_F(MainFormTest, SavesTheCircuitPictureBeforeAnyCircuitExists)
{
    const auto form = MakeWindow();
    const QString png = Home.File("rlc.png");
    // The file dialog answers from this queue, so the save goes to the path given.
    Ui.FileAnswers.push_back(png);
    form->Files->SaveRlcImageMNU->trigger();
    EXPECT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join('\n').toStdString();
    const QImage img(png);
    ASSERT_FALSE(img.isNull());
    // Before any circuit exists, the picture has the frame's bitmap size and white corners.
    EXPECT_EQ(img.size(), form->Charts->RlcFrame1->Bitmap().size());
    EXPECT_EQ(img.pixelColor(0, 0), QColor(Qt::white));
    EXPECT_EQ(img.pixelColor(img.width() - 1, img.height() - 1), QColor(Qt::white));
}

TEST_F(MainFormTest, ChecksFollowTheRadioButtonsWithoutAnyHandler)
{
    auto form = MakeWindow();
    // The idle timer keeps the menu current even when the buttons change behind its back.
    form->Measuring->TransModeRadioButton->setChecked(true);
    form->Charts->SmithChartRadioButton->setChecked(true);
    // The menu has no handler on the radio buttons, so the check waits up to a second for the idle
    // update to catch up.
    ASSERT_TRUE(WaitUntil([&] { return form->Charts->SmithChartMNU->isChecked(); }, 1000));
    EXPECT_TRUE(form->Measuring->TransmissionModeMNU->isChecked());
    // Smith is disabled because transmission mode is checked.
    EXPECT_FALSE(form->Charts->SmithChartMNU->isEnabled());
}

TEST_F(MainFormTest, DamagedCalibrationFileIsReportedAndTheProgramGoesOn)
{
    const QString bad = Home.File("bad.ini");
    {
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // A value in the [Open] section that does not parse. The error message must quote the bad
        // text back.
        f.write("[Settings]\r\nFreqB=100000\r\n[Open]\r\n00100000=abc|0.1\r\n");
    }
    // "Mode" is set too, so the test can show that settings read before the calibration file still
    // take effect.
    WriteSettings({{"CalibrationFile", bad.toStdString()}, {"Mode", "0"}});
    auto form = MakeWindow();
    ASSERT_EQ(Ui.Errors.size(), 1);
    EXPECT_TRUE(Ui.Errors[0].contains(QStringLiteral("abc"))) << Ui.Errors[0].toStdString();
    // The settings before the calibration file were applied, and the window works.
    EXPECT_TRUE(form->Measuring->TransModeRadioButton->isChecked());
    // The failed load leaves no transmission calibration behind.
    EXPECT_FALSE(form->Clb->HasTransmissionData());
    form->Charts->SmithChartMNU->trigger();
    // After the error, the connect button still works both ways: discovery is sent on the first
    // click and the link stops on the second.
    form->Measuring->SpeedButton1->click();
    EXPECT_EQ(form->Cli->State(), vsDiscoverySent);
    form->Measuring->SpeedButton1->click();
    EXPECT_EQ(form->Cli->State(), vsStopped);
}

TEST_F(MainFormTest, ExceptionInAnEventHandlerReachesTheErrorBox)
{
    // What the application object does with every event.
    QStringList shown;
    // This box only collects messages, so the calls below run without a real dialog.
    const TErrorBoxProc box = [&](QWidget*, const QString& AMessage, std::optional<QPoint>) { shown << AMessage; };
    // A handler that throws gives true and its message goes to the box. A handler that returns
    // false gives false and shows nothing.
    EXPECT_TRUE(DeliverGuarded(box, []() -> bool { throw std::runtime_error("Division by zero"); }));
    EXPECT_FALSE(DeliverGuarded(box, [] { return false; }));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0], QStringLiteral("Division by zero"));

    // A handler that fails again inside the box's own event loop does not stack a second box:
    // its message waits for the first box to close, and failing the same way again and again
    // does not chain boxes without end.
    int depth = 0;
    int open = 0;
    // "once" is declared before it is assigned so that its own lambda can capture it by reference
    // and report through it again.
    TErrorBoxProc once;
    once = OneAtATime([&](QWidget*, const QString& AMessage, std::optional<QPoint>) {
        shown << AMessage;
        // "open" must be 1 on every entry, which proves that boxes never nest.
        EXPECT_EQ(++open, 1);
        // The expected counts show this sequence: "paint failed" is shown and the nested "again"
        // waits until the box closes. When that "again" is shown, its own repeat of the same
        // message is not added, so three messages are collected in all.
        if (++depth < 5)
            DeliverGuarded(once, []() -> bool { throw std::runtime_error("again"); });
        --open;
    });
    DeliverGuarded(once, []() -> bool { throw std::runtime_error("paint failed"); });
    ASSERT_EQ(shown.size(), 3);
    EXPECT_EQ(shown[1], QStringLiteral("paint failed"));
    EXPECT_EQ(shown[2], QStringLiteral("again"));
    depth = 5;  // no more failures inside the box
    DeliverGuarded(once, []() -> bool { throw std::runtime_error("later"); });
    ASSERT_EQ(shown.size(), 4);  // the next one, after the box closed, is shown

    // A handler of the window: a malformed file chosen in "Load SnP file...".
    const QString bad = Home.File("bad.s1p");
    {
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("# GHz Y RI R 50\r\n0.001 0.5 0\r\n");
    }
    auto form = MakeWindow();
    Ui.FileAnswers.push_back(bad);
    // The menu handler takes the queued path. The error reaches Ui with the file name and line
    // number in it.
    form->Files->LoadSnPfileMNU->trigger();
    ASSERT_EQ(Ui.Errors.size(), 1);
    EXPECT_EQ(Ui.Errors[0], QStringLiteral("Unsupported options in bad.s1p on line 1, must be S parameters"));
    // The program goes on.
    form->Charts->SmithChartMNU->trigger();
    EXPECT_TRUE(form->Charts->SmithView()->isVisible());
    // The later menu action works and adds no error.
    EXPECT_EQ(Ui.Errors.size(), 1);
}

// Errors raised while a box is open wait in order and are shown one box at a time. A repeat of a
// message that is already waiting is dropped.
TEST_F(MainFormTest, AnErrorWhileABoxIsOpenIsShownWhenItCloses)
{
    // The boxes as the desktop shows them: each one runs until its handler returns, and what the
    // user does meanwhile (here: two clicks and a failing event) may raise more errors.
    QStringList shown;
    int open = 0;
    int mostOpen = 0;
    std::function<void()> whileOpen;
    TMainFormOptions o;
    o.BoardAddress = QHostAddress(QHostAddress::LocalHost);
    o.BoardPort = 9;
    // The fixture's services are copied first, then ErrorBox is replaced, so every other service
    // stays the fixture's.
    o.Ui = Ui.Services();
    o.Ui.ErrorBox = [&](QWidget*, const QString& AMessage, std::optional<QPoint>) {
        shown << AMessage;
        mostOpen = std::max(mostOpen, ++open);
        // std::exchange empties whileOpen before running it, so the actions run only inside the
        // first box and the later boxes find nothing to run.
        if (auto action = std::exchange(whileOpen, nullptr))
            action();
        --open;
    };
    TMainForm form(std::move(o));
    form.show();

    const QString bad = Home.File("bad.s1p");
    {
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("# GHz Y RI R 50\r\n");
    }
    // Three errors are raised inside the first box, and two of them carry the same text.
    whileOpen = [&] {
        form.Measuring->SpeedButton2->click();  // not connected
        form.Measuring->SpeedButton2->click();  // the same message again: it adds nothing
        DeliverGuarded(form.Ui().ErrorBox, []() -> bool { throw std::runtime_error("No response from VNA"); });
    };
    form.Files->OpenSnpFile(bad);
    // The waiting messages follow the first one in the order they were raised, and the repeated
    // connect message appears only once.
    EXPECT_EQ(shown,
              (QStringList{QStringLiteral("Unsupported options in bad.s1p on line 1, must be S parameters"),
                           QStringLiteral("Please connect to the VNA first"), QStringLiteral("No response from VNA")}));
    EXPECT_EQ(mostOpen, 1);  // never two boxes at once

    // Nothing is left waiting: the next error has a box of its own at once.
    form.Measuring->SpeedButton2->click();
    EXPECT_EQ(shown.size(), 4);
    EXPECT_EQ(shown.back(), QStringLiteral("Please connect to the VNA first"));
}

// Closing the window normally sends no stop. After StopBoardOnClose, closing sends exactly one
// stop command and the board stops streaming.
TEST_F(MainFormTest, ClosingLeavesTheBoardAloneUnlessASignalAskedToQuit)
{
    TBoardSimulator sim;
    sim.Listen();
    {
        auto form = MakeWindow(AtSimulator(sim));
        form->Measuring->SpeedButton1->click();
        // The wait covers both sides: the client reports running and the simulator reports
        // streaming.
        ASSERT_TRUE(WaitUntil([&] { return form->Cli->State() == vsRunning && sim.Stats().Streaming; }));
    }
    // Closed from the window: nothing is sent to the board.
    Pump(200);
    // After the window is gone and events have run, the simulator counted no stop command.
    EXPECT_EQ(sim.Stats().StopCommands, 0u);

    // Streaming is stopped on the simulator's side, so the next window's streaming can only come
    // from its own connection.
    sim.StopStreaming();
    ASSERT_TRUE(WaitUntil([&] { return !sim.Stats().Streaming; }));
    // Connected when closed: this window connects by itself.
    auto form = MakeWindow(AtSimulator(sim));
    // The window connects without a click because the previous window saved Run=1 while connected.
    ASSERT_TRUE(WaitUntil([&] { return form->Cli->State() == vsRunning && sim.Stats().Streaming; }));
    form->StopBoardOnClose();
    form.reset();
    ASSERT_TRUE(WaitUntil([&] { return !sim.Stats().Streaming; }));
    EXPECT_EQ(sim.Stats().StopCommands, 1u);
    // Connected when closed: the next start connects again.
    EXPECT_EQ(TIniFile(IniPath().toStdString()).ReadString("Settings", "Run"), "1");
}

// For each signal in TQuitSignals::Signals, the callback receives the signal through the event
// loop, and the handler that was there before is restored when the watcher is destroyed.
TEST(QuitSignals, EachSignalReachesTheEventLoopAndTheOldHandlerComesBack)
{
    for (const int sig : TQuitSignals::Signals) {
        // A null new action makes sigaction only read the current handler.
        struct sigaction before {};
        ASSERT_EQ(sigaction(sig, nullptr, &before), 0);
        QList<int> received;
        {
            TQuitSignals watch([&](int ASignal) { received << ASignal; });
            // A second watcher fails while one exists, so only one can be installed at a time.
            EXPECT_THROW(TQuitSignals([](int) {}), std::logic_error);
            ASSERT_EQ(std::raise(sig), 0);
            // The callback is seen only while WaitUntil runs events, so the signal reaches it by
            // way of the event loop.
            ASSERT_TRUE(WaitUntil([&] { return !received.isEmpty(); })) << sig;
            EXPECT_EQ(received, QList<int>{sig});
        }
        struct sigaction after {};
        ASSERT_EQ(sigaction(sig, nullptr, &after), 0);
        // Comparing sa_handler shows that the destructor restored the earlier disposition.
        EXPECT_EQ(after.sa_handler, before.sa_handler) << sig;
    }
}

TEST(QuitSignals, TheProgramSavesItsSettingsOnEachSignal)
{
    for (const int sig : TQuitSignals::Signals) {
        // Each signal gets a fresh home, so settings from one run cannot satisfy the check for the
        // next.
        test::TempHome home;
        const QString folder = home.File("settings");
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the child program run without a display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(env);
        // The child's error output goes into this test's output.
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(ORVALIS_EXE),
                      {QStringLiteral("--simulator"), QStringLiteral("--settings-folder"), folder});
        ASSERT_TRUE(program.waitForStarted(30000)) << sig;
        // The folder is made by the window, after the handlers are in place.
        ASSERT_TRUE(WaitUntil([&] { return QDir(folder).exists(); }, 60000)) << sig;
        // The signal is sent to the child by its process id.
        ASSERT_EQ(::kill(static_cast<pid_t>(program.processId()), sig), 0);
        ASSERT_TRUE(program.waitForFinished(60000)) << sig;
        // A normal exit with code 0 shows that the signal led to an orderly shut-down rather than
        // the default termination.
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << sig;
        EXPECT_EQ(program.exitCode(), 0) << sig;
        const QString ini = QDir(folder).filePath(QStringLiteral("orvalis.ini"));
        ASSERT_TRUE(QFile::exists(ini)) << sig;
        // "Mode" 1 is the start-up default, and reading it proves that the settings file was
        // written before exit.
        EXPECT_EQ(TIniFile(ini.toStdString()).ReadString("Settings", "Mode"), "1") << sig;
    }
}

// A settings folder that cannot be created is silently skipped, both at start-up and at shut-down.
TEST_F(MainFormTest, UnwritableSettingsFolderIsNotAnError)
{
    // A regular file where the folder should be: nothing can be created below it.
    const QString blocker = Home.File("blocker");
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    TMainFormOptions o;
    // The folder path runs through a regular file, so the folder cannot be created.
    o.SettingsFolder = blocker + QStringLiteral("/settings");
    auto form = MakeWindow(o);
    EXPECT_TRUE(form->Measuring->ReflModeRadioButton->isChecked());
    form->Measuring->TransModeRadioButton->click();
    form.reset();  // the settings cannot be written: nobody is told at shut-down
    EXPECT_TRUE(Ui.Errors.isEmpty());
    // Nothing was created under the blocking file.
    EXPECT_FALSE(QFile::exists(blocker + QStringLiteral("/settings")));
}

TEST_F(MainFormTest, MinimumSizeKeepsTheChartArea150Pixels)
{
    auto form = MakeWindow();
    // Events are run after the resize so the layout is applied before the chart panel's size is
    // read.
    form->resize(10, 10);
    Pump(50);
    // The window's minimum size keeps Panel5 at least 150 pixels wide and high.
    EXPECT_GE(form->Charts->Panel5->width(), 150);
    EXPECT_GE(form->Charts->Panel5->height(), 150);
}

TEST_F(MainFormTest, ExitClosesTheWindow)
{
    auto form = MakeWindow();
    ASSERT_TRUE(form->isVisible());
    // The Exit menu item hides the window.
    form->Files->ExitMNU->trigger();
    EXPECT_FALSE(form->isVisible());
}

TEST(AboutBox, VersionAndLinks)
{
    // Only the first two dotted parts are kept. An empty string or text without numbers gives a
    // null QString.
    EXPECT_EQ(VersionStringFrom(QStringLiteral("1.1.0.7")), QStringLiteral("1.1"));
    EXPECT_EQ(VersionStringFrom(QStringLiteral("0.1.0")), QStringLiteral("0.1"));
    EXPECT_EQ(VersionStringFrom(QStringLiteral("")), QString());
    EXPECT_EQ(VersionStringFrom(QStringLiteral("abc")), QString());
    // The "?subject=" part is added only when a subject is given.
    EXPECT_EQ(MailToText(QStringLiteral("a@b.org"), QStringLiteral("Orvalis")),
              QStringLiteral("mailto:a@b.org?subject=Orvalis"));
    EXPECT_EQ(MailToText(QStringLiteral("a@b.org"), QString()), QStringLiteral("mailto:a@b.org"));

    QWidget main;
    QList<QUrl> opened;
    // The dialog takes the parent, a callback that receives URLs instead of opening them, and the
    // two addresses.
    TAboutDialog about(&main, [&](const QUrl& AUrl) { opened << AUrl; },
                       {QStringLiteral("author@orvalis-vna.net"), QStringLiteral("https://orvalis-vna.net/")});
    // The plain parent widget ends up with the program title, which shows that building the dialog
    // set it.
    EXPECT_EQ(main.windowTitle(), QStringLiteral("Orvalis ") + GetVersionString());
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About Orvalis"));
    EXPECT_EQ(about.ProgNameLabel1->text(), main.windowTitle());
    // The web address never touches the Close button, which sits at the right edge.
    EXPECT_LE(about.Label6->x() + about.Label6->width() + 8, about.Button1->x());
    // The Close button ends 18 pixels from the dialog's right edge.
    EXPECT_EQ(about.Button1->x() + about.Button1->width() + 18, about.width());
    about.AuthorClick();
    about.WebClick();
    ASSERT_EQ(opened.size(), 2);
    // The author link becomes a mailto URL carrying the program name as its subject.
    EXPECT_EQ(opened[0].scheme(), QStringLiteral("mailto"));
    EXPECT_TRUE(opened[0].toString().endsWith(QStringLiteral("?subject=Orvalis")))
        << opened[0].toString().toStdString();
    EXPECT_EQ(opened[1].toString(), QStringLiteral("https://orvalis-vna.net/"));
}

// A placeholder address (the build's default until one is configured) is shown as no link.
TEST(AboutBox, PlaceholderAddressesAreNotShown)
{
    // Each address is paired with whether IsPlaceholderAddress must report it as a placeholder.
    struct TCase {
        const char* Address;
        bool Placeholder;
    };
    for (const TCase& c : {TCase{"", true}, TCase{"https://orvalis.example.org/", true},
                           TCase{"orvalis@example.org", true}, TCase{"https://example.com", true},
                           TCase{"someone@host.invalid", true}, TCase{"https://orvalis-vna.net/", false},
                           TCase{"author@orvalis-vna.net", false}})
        EXPECT_EQ(IsPlaceholderAddress(QString::fromLatin1(c.Address)), c.Placeholder) << c.Address;

    QWidget main;
    QList<QUrl> opened;
    TAboutDialog about(&main, [&](const QUrl& AUrl) { opened << AUrl; },
                       {QStringLiteral("orvalis@example.org"), QStringLiteral("https://orvalis.example.org/")});
    // With placeholder addresses, both link labels are hidden, Label5 is not underlined, and the
    // clicks open nothing.
    EXPECT_TRUE(about.Label6->isHidden());
    EXPECT_TRUE(about.Label7->isHidden());
    EXPECT_FALSE(about.Label5->font().underline());
    about.AuthorClick();
    about.WebClick();
    EXPECT_TRUE(opened.isEmpty());
}

TEST(CommandLine, Arguments)
{
    // The program name alone gives no error, a null address, no simulator and no file to open.
    TCommandLine c = ParseCommandLine({QStringLiteral("orvalis")});
    EXPECT_TRUE(c.Error.isEmpty());
    EXPECT_TRUE(c.BoardAddress.isNull());
    EXPECT_FALSE(c.Simulator);
    EXPECT_TRUE(c.FileToOpen.isEmpty());

    // The board is given as address:port, and the remaining positional argument becomes the file
    // to open.
    c = ParseCommandLine({QStringLiteral("orvalis"), QStringLiteral("--board"), QStringLiteral("127.0.0.1:5000"),
                          QStringLiteral("dut.s1p")});
    EXPECT_TRUE(c.Error.isEmpty()) << c.Error.toStdString();
    EXPECT_EQ(c.BoardAddress, QHostAddress(QStringLiteral("127.0.0.1")));
    EXPECT_EQ(c.BoardPort, 5000);
    EXPECT_EQ(c.FileToOpen, QStringLiteral("dut.s1p"));

    // The "=" form without a port gives port 1024.
    c = ParseCommandLine({QStringLiteral("orvalis"), QStringLiteral("--board=127.0.0.2")});
    EXPECT_EQ(c.BoardPort, 1024);
    EXPECT_EQ(c.BoardAddress, QHostAddress(QStringLiteral("127.0.0.2")));

    c = ParseCommandLine({QStringLiteral("orvalis"), QStringLiteral("--simulator")});
    EXPECT_TRUE(c.Simulator);

    // A host name is kept for a look-up once the application runs.
    c = ParseCommandLine({QStringLiteral("orvalis"), QStringLiteral("--board"), QStringLiteral("hermes.lan:1025")});
    EXPECT_TRUE(c.Error.isEmpty());
    EXPECT_TRUE(c.BoardAddress.isNull());
    EXPECT_EQ(c.BoardHost, QStringLiteral("hermes.lan"));
    EXPECT_EQ(c.BoardPort, 1025);
    // A numeric address passes through ResolveBoardHost unchanged.
    EXPECT_EQ(ResolveBoardHost(QStringLiteral("127.0.0.3")), QHostAddress(QStringLiteral("127.0.0.3")));

    // Each of these board forms must produce an error text.
    for (const char* bad : {"127.0.0.1:0", "127.0.0.1:70000", "127.0.0.1:", ":5000", "1.2.3.4:x", "::1"}) {
        c = ParseCommandLine({QStringLiteral("orvalis"), QStringLiteral("--board"), QString::fromLatin1(bad)});
        EXPECT_FALSE(c.Error.isEmpty()) << bad;
    }
    // An unknown option produces an error rather than being ignored.
    c = ParseCommandLine({QStringLiteral("orvalis"), QStringLiteral("--frobnicate")});
    EXPECT_FALSE(c.Error.isEmpty());
    c = ParseCommandLine({QStringLiteral("orvalis"), QStringLiteral("--help")});
    EXPECT_TRUE(c.ShowHelp);
    // The help text must list --simulator and must not list --demo-script.
    EXPECT_TRUE(c.HelpText.contains(QStringLiteral("--simulator")));
    EXPECT_FALSE(c.HelpText.contains(QStringLiteral("--demo-script")));
    c = ParseCommandLine({QStringLiteral("orvalis"), QStringLiteral("--version")});
    EXPECT_TRUE(c.ShowVersion);
}

}  // namespace
}  // namespace orvalis
