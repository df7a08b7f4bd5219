// Remote control of the window over TCP, as a test bench's script drives it: a client on the
// loopback interface sets a plan, measures in demo mode and reads the results, which must be
// the window's own; errors go to the queue, never to a message box; one client at a time, and
// only the window's user; a client that vanishes mid-sweep or floods the server leaves the window
// usable; a save replaces only Touchstone files; a damaged settings file never stops the start.
#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include <QTcpSocket>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/measuring/DeembedDialog.h"
#include "app/measuring/LimitsView.h"
#include "app/shell/Ini.h"
#include "app/start/Program.h"
#include "app/shell/RemoteControl.h"
#include "scpi/ScpiServer.h"
#include "calibration/SweepPlan.h"
#include "cli/CliReport.h"
#include "core/TextFile.h"
#include "results/VnaResults.h"
#include "scpi/ScpiParser.h"
#include "scpi/ScpiSession.h"
#include "touchstone/TouchStone.h"

namespace orvalis {
namespace {

using test::Pump;
using test::WaitUntil;

// A sweep at a quarter of the board's pace on a loaded machine: generous.
constexpr int SweepMs = 120000;

class RemoteControlTest : public test::TWindowTest {
protected:
    void SetUp() override
    {
        StartDemo([](TMainFormOptions& AOptions) { AOptions.ScpiPort = 0; });
        ASSERT_TRUE(Form->Remote && Form->Remote->Running());
        ASSERT_NE(Form->Remote->Port(), 0);
    }

    std::unique_ptr<QTcpSocket> Client()
    {
        auto s = std::make_unique<QTcpSocket>();
        bool connected = false;
        QObject::connect(s.get(), &QTcpSocket::connected, [&connected] { connected = true; });
        s->connectToHost(QHostAddress(QHostAddress::LocalHost), Form->Remote->Port());
        // The server runs in this thread too: a refused client may be closed again by the time
        // the wait looks.
        EXPECT_TRUE(WaitUntil([&] { return connected; }));
        QObject::disconnect(s.get(), &QTcpSocket::connected, nullptr, nullptr);
        // The server has taken it once it is its client (or has refused it).
        Pump(50);
        return s;
    }

    // Sends ALine and, for a query, returns its response line without the line end.
    std::string Ask(QTcpSocket& AClient, const std::string& ALine, int ATimeoutMs = 10000)
    {
        AClient.write((ALine + "\n").c_str());
        if (!WaitUntil([&] { return AClient.canReadLine(); }, ATimeoutMs))
            return "<no answer>";
        QByteArray line = AClient.readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        return line.toStdString();
    }
    void Send(QTcpSocket& AClient, const std::string& ALine)
    {
        AClient.write((ALine + "\n").c_str());
        AClient.flush();
        Pump(50);
    }

    static std::vector<double> Numbers(const std::string& AText)
    {
        std::vector<double> r;
        std::size_t pos = 0;
        while (pos <= AText.size()) {
            std::size_t end = AText.find(',', pos);
            if (end == std::string::npos)
                end = AText.size();
            double v = 0;
            std::from_chars(AText.data() + pos, AText.data() + end, v);
            r.push_back(v);
            pos = end + 1;
        }
        return r;
    }

    void CalibrateSmall() { CalibrateReflection(1000, 30000, 40); }
};

TEST_F(RemoteControlTest, MeasuresAndReadsTheWindowsOwnResults)
{
    Connect();
    CalibrateSmall();
    Form->SetSimulatorDevice(TSimDevice::ParallelRlc(200.0, 1.0e-6, 100.0e-12));
    auto c = Client();
    EXPECT_EQ(Ask(*c, "*IDN?").substr(0, 8), "Orvalis,");
    EXPECT_NE(Ask(*c, "*IDN?").find(",simulator,"), std::string::npos);
    Send(*c, "SENS:FREQ:STAR 1MHZ;STOP 30MHZ;:SENS:SWE:POIN 40;SPAC LIN;:SENS:MODE REFL");
    EXPECT_EQ(Ask(*c, "SENS:FREQ:STAR?;STOP?;:SENS:SWE:POIN?"), "1000000;30000000;40");
    EXPECT_EQ(Ask(*c, "INIT:IMM; *OPC?", SweepMs), "1");
    ASSERT_TRUE(Form->Res->HasReflectionData());
    EXPECT_FALSE(Form->Measuring->ProgressDialog->isVisible());

    // The corrected reflection coefficients, exactly as the window holds them.
    const TScanArray s11 = Form->Res->GetS11();
    const std::vector<double> sdata = Numbers(Ask(*c, "CALC:DATA:SDAT?"));
    ASSERT_EQ(sdata.size(), 2 * s11.size());
    for (std::size_t i = 0; i < s11.size(); ++i) {
        EXPECT_EQ(float(sdata[2 * i]), s11[i].Value.Re) << i;
        EXPECT_EQ(float(sdata[2 * i + 1]), s11[i].Value.Im) << i;
    }
    const std::vector<double> freqs = Numbers(Ask(*c, "SENS:FREQ:DATA?"));
    ASSERT_EQ(freqs.size(), s11.size());
    EXPECT_EQ(freqs.front(), 1e6);
    EXPECT_EQ(freqs.back(), 30e6);
    const std::vector<double> zmag = Numbers(Ask(*c, "CALC:DATA:FDAT? ZMAG"));
    ASSERT_EQ(zmag.size(), Form->Res->Params[vpImpedMag].size());
    for (std::size_t i = 0; i < zmag.size(); ++i)
        EXPECT_EQ(float(zmag[i]), Form->Res->Params[vpImpedMag][i].Value) << i;

    // The fitted circuit as the window's own text of it.
    const std::string fit = Ask(*c, "CALC:FIT?");
    // In ASCII for the client ("Ohm", not the window's sign).
    EXPECT_EQ(fit, ScpiAscii(ScpiQuote(cli::CircuitText(*Form->Res).toStdString())));
    EXPECT_NE(fit.find(" Ohm"), std::string::npos) << fit;
    EXPECT_NE(fit.find("Tank 1:"), std::string::npos) << fit;
    EXPECT_NE(fit.find("RMS error"), std::string::npos) << fit;
    // A new order refits as the slider does.
    Send(*c, "CALC:FIT:ORD 4");
    EXPECT_EQ(Form->Charts->TrackBar1->value(), 4);
    EXPECT_EQ(Ask(*c, "CALC:FIT?"), ScpiAscii(ScpiQuote(cli::CircuitText(*Form->Res).toStdString())));

    // A marker reads the reflection coefficient there.
    EXPECT_EQ(Ask(*c, "CALC:MARK2:FREQ 1MHZ;FREQ?"), "1000000");
    const std::vector<double> y = Numbers(Ask(*c, "CALC:MARK2:Y?"));
    ASSERT_EQ(y.size(), 2u);
    EXPECT_NEAR(y[0], s11.front().Value.Re, 1e-4);
    EXPECT_NEAR(y[1], s11.front().Value.Im, 1e-4);
    EXPECT_NE(Ask(*c, "CALC:ANAL?").find("SWR"), std::string::npos);

    // The measurement saved as a file reads back as the same data.
    const std::string file = Home.File("remote.s1p").toStdString();
    EXPECT_EQ(Ask(*c, "MMEM:STOR:SNP \"" + file + "\";*OPC?"), "1");
    TScanArray refl, trans;
    ReadTouchstoneFile(file, refl, trans);
    EXPECT_EQ(refl.size(), s11.size());
    EXPECT_EQ(Ask(*c, "SYST:ERR?"), "0,\"No error\"");
    EXPECT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join("; ").toStdString();
    EXPECT_NE(Ask(*c, "SYST:STAT?").find("Connected"), std::string::npos);
}

TEST_F(RemoteControlTest, APlanInsideTheCalibratedRangeIsMeasuredInterpolated)
{
    Connect();
    CalibrateSmall();
    Form->SetSimulatorDevice(TSimDevice::ParallelRlc(200.0, 1.0e-6, 100.0e-12));
    auto c = Client();
    Send(*c, "SENS:FREQ:STAR 2MHZ;STOP 20MHZ;:SENS:SWE:POIN 25;SPAC LOG");
    EXPECT_EQ(Ask(*c, "INIT:IMM; *OPC?", SweepMs), "1");
    EXPECT_EQ(Ask(*c, "SYST:ERR?"), "0,\"No error\"");
    // The window's own plan follows, and its sweep is corrected with interpolated terms.
    const TSweepPlan plan = Form->Measuring->MeasurementPlan();
    EXPECT_EQ(plan.FreqB, 2000000);
    EXPECT_EQ(plan.FreqE, 20000000);
    EXPECT_EQ(plan.PointCnt, 25);
    EXPECT_TRUE(plan.Log);
    EXPECT_TRUE(Form->Measuring->CalibrationNote().contains(QStringLiteral("interpolated calibration")));
    const std::vector<double> freqs = Numbers(Ask(*c, "SENS:FREQ:DATA?"));
    ASSERT_EQ(freqs.size(), 25u);
    EXPECT_EQ(freqs.front(), 2e6);
    EXPECT_EQ(freqs.back(), 20e6);
    EXPECT_NEAR(freqs[12], std::sqrt(2e6 * 20e6), 1.0);  // the middle of a logarithmic plan
    // *RST: the calibration's plan again.
    Send(*c, "*RST");
    EXPECT_EQ(Ask(*c, "SENS:SWE:POIN?;SPAC?"), "40;LIN");
}

TEST_F(RemoteControlTest, ErrorsGoToTheQueueNotToAMessageBox)
{
    auto c = Client();
    // Not connected to the board, whatever a chart's cursor read-out put on the status line.
    Form->StatusLine->ShowReadout(QStringLiteral("f = 1 MHz"));
    EXPECT_EQ(Ask(*c, "SYST:STAT?"), "\"Stopped\"");
    Send(*c, "INIT");
    EXPECT_EQ(Ask(*c, "SYST:ERR?"), "-241,\"Hardware missing; Please connect to the VNA first\"");
    // The window's own error messages too, while a client is connected.
    Form->Measuring->SpeedButton2->click();
    EXPECT_EQ(Ask(*c, "SYST:ERR?"), "-200,\"Execution error; Please connect to the VNA first\"");
    EXPECT_TRUE(Ui.Errors.isEmpty());

    Connect();
    Send(*c, "INIT");
    EXPECT_EQ(Ask(*c, "SYST:ERR?"), "-200,\"Execution error; Please perform calibration first\"");
    CalibrateSmall();
    // A plan beyond the calibrated range cannot be corrected: refused, nothing swept.
    Send(*c, "SENS:FREQ:STOP 40MHZ;:INIT");
    EXPECT_EQ(Ask(*c, "SYST:ERR?").substr(0, 5), "-221,");
    Send(*c, "SENS:FREQ:STAR 500KHZ;STOP 20MHZ;:INIT");
    EXPECT_EQ(Ask(*c, "SYST:ERR?").substr(0, 5), "-221,");
    EXPECT_FALSE(Form->Measuring->ProgressDialog->isVisible());
    Send(*c, "*RST;FOO:BAR;MMEM:STOR:SNP \"/etc/orvalis.s1p\"");
    EXPECT_EQ(Ask(*c, "SYST:ERR?;SYST:ERR?;SYST:ERR?"),
              "-113,\"Undefined header; FOO:BAR\";-257,\"File name error; outside the allowed folders\";"
              "0,\"No error\"");
    EXPECT_EQ(Ask(*c, "SENS:SWE:POIN?;SPAC?"), "40;LIN");  // *RST: the calibration's plan again
    EXPECT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join("; ").toStdString();

    // Once the client has gone, messages are the window's again.
    c->disconnectFromHost();
    ASSERT_TRUE(WaitUntil([&] { return !Form->Remote->Server->HasClient(); }));
    Form->Measuring->SpeedButton1->click();  // disconnects the board
    Form->Measuring->SpeedButton2->click();
    EXPECT_EQ(Ui.Errors, QStringList{QStringLiteral("Please connect to the VNA first")});
}

TEST_F(RemoteControlTest, OneClientAtATime)
{
    auto first = Client();
    ASSERT_TRUE(WaitUntil([&] { return Form->Remote->Server->HasClient(); }));
    auto second = Client();
    ASSERT_TRUE(WaitUntil([&] { return second->canReadLine(); }));
    EXPECT_EQ(second->readLine().left(5), QByteArray("-310,"));
    EXPECT_TRUE(WaitUntil([&] { return second->state() == QAbstractSocket::UnconnectedState; }));
    // The first is served as before.
    EXPECT_EQ(Ask(*first, "*OPC?"), "1");
    first->disconnectFromHost();
    ASSERT_TRUE(WaitUntil([&] { return !Form->Remote->Server->HasClient(); }));
    auto third = Client();
    EXPECT_EQ(Ask(*third, "*OPC?"), "1");

    // View > Remote Control off drops the client and stops listening; on again: the same port.
    const quint16 port = Form->Remote->Port();
    Form->Remote->RemoteControlMNU->trigger();
    EXPECT_FALSE(Form->Remote->Running());
    EXPECT_TRUE(WaitUntil([&] { return third->state() == QAbstractSocket::UnconnectedState; }));
    Form->Remote->RemoteControlMNU->trigger();
    EXPECT_TRUE(Form->Remote->Running());
    EXPECT_EQ(Form->Remote->Port(), port);
}

TEST_F(RemoteControlTest, AClientThatVanishesMidSweepLeavesTheWindowAsItWas)
{
    Connect();
    CalibrateSmall();
    const TScanArray before = Form->Res->RawData;  // the last standard's sweep
    {
        auto c = Client();
        Send(*c, "INIT:IMM");
        ASSERT_TRUE(WaitUntil([&] { return Form->Measuring->ProgressDialog->isVisible(); }));
        c->abort();
    }
    ASSERT_TRUE(WaitUntil([&] { return !Form->Measuring->ProgressDialog->isVisible(); }, SweepMs));
    Pump(100);
    EXPECT_FALSE(Form->Res->HasReflectionData());
    EXPECT_EQ(Form->Res->RawData.size(), before.size());
    EXPECT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join("; ").toStdString();
    // The window measures as before.
    Sweep();
    EXPECT_TRUE(Form->Res->HasReflectionData());
}

TEST_F(RemoteControlTest, ABoardGoingSilentMidSweepEndsTheWaitWithAnError)
{
    Connect();
    CalibrateSmall();
    Form->Simulator->SetSpeed(0.1);
    Form->Cli->SetWatchdogInterval(400);
    auto c = Client();
    Send(*c, "INIT:CONT ON");
    ASSERT_TRUE(WaitUntil([&] { return Form->Measuring->ProgressDialog->isVisible(); }));
    Form->Simulator->SetSilent(true);
    // The waiting *OPC? is answered once the sweep has failed; nothing more is swept.
    EXPECT_EQ(Ask(*c, "*OPC?", SweepMs), "1");
    EXPECT_FALSE(Form->Res->HasReflectionData());
    EXPECT_EQ(Ask(*c, "INIT:CONT?;SYST:ERR?;SYST:ERR?"),
              "0;-200,\"Execution error; No response from VNA\";0,\"No error\"");
    EXPECT_FALSE(Form->Measuring->ProgressDialog->isVisible());
    EXPECT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join("; ").toStdString();
}

TEST_F(RemoteControlTest, ContinuousMeasuringRepeatsUntilSwitchedOff)
{
    Connect();
    CalibrateReflection(1000, 30000, 10);
    auto c = Client();
    Send(*c, "INIT:CONT ON");
    EXPECT_EQ(Ask(*c, "INIT:CONT?"), "1");
    // The first sweep ends and the next one starts by itself.
    ASSERT_TRUE(WaitUntil([&] { return Form->Res->HasReflectionData(); }, SweepMs));
    ASSERT_TRUE(WaitUntil([&] { return Form->Measuring->ProgressDialog->isVisible(); }, SweepMs));
    EXPECT_EQ(Ask(*c, "INIT:CONT OFF;*WAI;*OPC?", SweepMs), "1");
    Pump(200);
    EXPECT_FALSE(Form->Measuring->ProgressDialog->isVisible());
    EXPECT_EQ(Ask(*c, "SYST:ERR?"), "0,\"No error\"");
    // ABORt ends a sweep without results; nothing follows it.
    Send(*c, "INIT;ABOR");
    EXPECT_FALSE(Form->Measuring->ProgressDialog->isVisible());
    EXPECT_EQ(Ask(*c, "*OPC?;SYST:ERR?"), "1;0,\"No error\"");
    // Each sweep's first command reads what the board sent before it, sometimes after the event
    // loop had seen it arrive: the socket went deaf then, until the watchdog read it again.
    EXPECT_EQ(Form->Cli->DeafSocketReads, 0u) << Form->Cli->EmptyNotifications << " empty notifications";
}

TEST_F(RemoteControlTest, LongLinesAndFloodsAreRefusedWithoutStallingTheWindow)
{
    auto c = Client();
    // A line over 64 KiB is dropped whole; what follows it is served.
    c->write(QByteArray(70 * 1024, 'A'));
    c->write("\n*OPC?\n");
    ASSERT_TRUE(WaitUntil([&] { return c->canReadLine(); }));
    EXPECT_EQ(c->readLine(), QByteArray("1\n"));
    EXPECT_EQ(Ask(*c, "SYST:ERR?").substr(0, 5), "-363,");
    // A flood: many lines at once are run a slice at a time; the window's timers keep running
    // in between, and every query is answered in order.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(1);
    QByteArray flood;
    const int lines = 20000;
    for (int i = 0; i < lines; ++i)
        flood += "SENS:AVER:COUN 2;COUN?\n";
    c->write(flood);
    int answered = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            while (c->canReadLine()) {
                EXPECT_EQ(c->readLine(), QByteArray("2\n"));
                ++answered;
            }
            return answered == lines;
        },
        60000));
    EXPECT_GT(ticks, 1);
    EXPECT_EQ(Ask(*c, "SYST:ERR?"), "0,\"No error\"");
}

TEST_F(RemoteControlTest, AClientThatNeverReadsItsAnswersIsDropped)
{
    Form->Remote->Server->MaxUnsent = 1 << 20;
    auto c = Client();
    ASSERT_TRUE(WaitUntil([&] { return Form->Remote->Server->HasClient(); }));
    // Queries whose answers stay unread: the system's buffers fill, then the server's own.
    c->setReadBufferSize(1024);
    QByteArray line;
    for (int i = 0; i < 8; ++i)
        line += "*IDN?;";
    line += "*IDN?\n";
    QByteArray queries;
    for (int i = 0; i < 60000; ++i)
        queries += line;  // about 20 MB of answers
    c->write(queries);
    EXPECT_TRUE(WaitUntil([&] { return !Form->Remote->Server->HasClient(); }, 120000));
    // The window and the server go on: a new client is served.
    c->abort();
    auto next = Client();
    EXPECT_EQ(Ask(*next, "*OPC?"), "1");
    EXPECT_TRUE(Ui.Errors.isEmpty());
}

TEST_F(RemoteControlTest, ASaveReplacesOnlyTouchstoneFilesNeverTheProgramsOwn)
{
    // A reflection measurement to save: a file opened in the window.
    const QString measured = Home.File("measured.s1p");
    WriteTouchstoneFile(measured.toStdString(), {{1000000, {0.5f, 0.25f}, 0.0f}, {2000000, {0.4f, 0.2f}, 0.0f}}, {});
    Form->Files->OpenSnpFile(measured);
    ASSERT_TRUE(Form->Res->HasReflectionData());
    WriteSettings(Form->IniFileName(), Form->CurrentSettings());
    const auto write = [&](const QString& AName, const QByteArray& AText) {
        QFile f(AName);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(AText);
        return AName.toStdString();
    };
    Form->Clb->FileName = write(Home.File("cal.ini"), "[Settings]\r\nFreqB=100000\r\n");
    const std::string own = "-257,\"File name error; a file of the program itself (settings or calibration); it is "
                            "left as it is\"";
    const std::string notTouchstone = "-257,\"File name error; the file there is not a Touchstone file; it is left "
                                      "as it is\"";
    const struct {
        std::string File;
        std::string Error;
    } cases[] = {
        {Form->IniFileName().toStdString(), own},
        {Form->Clb->FileName, own},
        {write(Home.File(".bashrc"), "export PATH=$HOME/bin:$PATH\n"),
         "-257,\"File name error; a reflection measurement is saved to a .s1p file\""},
        {write(Home.File("notes.txt"), "to do\n"), "-257,\"File name error; a reflection measurement is saved to a "
                                                   ".s1p file\""},
        {Home.File("dut.s2p").toStdString(), "-257,\"File name error; a reflection measurement is saved to a .s1p "
                                             "file\""},
        {write(Home.File("notes.s1p"), "to do\n"), notTouchstone},
        {write(Home.File("kit.s1p"), "[Kit]\r\nOpenC0=0\r\n"), notTouchstone},
    };
    auto c = Client();
    for (const auto& k : cases) {
        const std::string before = test::ReadBytes(k.File);
        Send(*c, "MMEM:STOR:SNP \"" + k.File + "\"");
        EXPECT_EQ(Ask(*c, "SYST:ERR?"), k.Error) << k.File;
        EXPECT_EQ(test::ReadBytes(k.File), before) << k.File;
    }
    EXPECT_FALSE(QFile::exists(Home.File("dut.s2p")));
    // A Touchstone file is written, and replaced again.
    const std::string saved = Home.File("dut.s1p").toStdString();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Ask(*c, "MMEM:STOR:SNP \"" + saved + "\";*OPC?;SYST:ERR?"), "1;0,\"No error\"");
        TScanArray refl, trans;
        ReadTouchstoneFile(saved, refl, trans);
        EXPECT_EQ(refl.size(), 2u);
    }
    // Version 2.0 on request, under the same rules; a 2.0 file is a Touchstone file to replace.
    for (const char* version : {"2", "1", "2.0"}) {
        EXPECT_EQ(Ask(*c, "MMEM:STOR:SNP \"" + saved + "\"," + version + ";*OPC?;SYST:ERR?"), "1;0,\"No error\"")
            << version;
        const bool two = std::string(version) != "1";
        EXPECT_EQ(test::ReadBytes(saved).find("[Version] 2.0") != std::string::npos, two) << version;
        EXPECT_EQ(ReadTouchstoneData(saved).Reflection.size(), 2u) << version;
    }
    const std::string notes = write(Home.File("notes2.s1p"), "to do\n");
    Send(*c, "MMEM:STOR:SNP \"" + notes + "\",2");
    EXPECT_EQ(Ask(*c, "SYST:ERR?"), notTouchstone);
    EXPECT_EQ(test::ReadBytes(notes), "to do\n");
    EXPECT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join("; ").toStdString();
}

TEST_F(RemoteControlTest, FixtureAndLimitLinesAsTheWindowKeepsThem)
{
    Connect();
    CalibrateSmall();
    Form->SetSimulatorDevice(TSimDevice::Open());
    const auto write = [&](const QString& AName, const QByteArray& AText) {
        QFile f(Home.File(AName));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(AText);
        return QFileInfo(f.fileName()).canonicalFilePath().toStdString();
    };
    const std::string mask =
        write(QStringLiteral("mask.ini"), "[Match]\nCurve=RLOSS\nType=upper\nStartHz=2e6\nStopHz=25e6\nLevel=-20\n");
    const auto line = [&](const QString& AName, std::int32_t AFrom, std::int32_t ATo) {
        TTwoPortData d;
        for (const std::int32_t f : {AFrom, (AFrom + ATo) / 2, ATo}) {
            d.S11.push_back({f, {0.0f, 0.0f}, 0.0f});
            d.S22.push_back({f, {0.0f, 0.0f}, 0.0f});
            d.S21.push_back({f, {1.0f, 0.0f}, 0.0f});
            d.S12.push_back({f, {1.0f, 0.0f}, 0.0f});
        }
        WriteTouchstoneTwoPort(Home.File(AName).toStdString(), d);
        return QFileInfo(Home.File(AName)).canonicalFilePath().toStdString();
    };
    const std::string jig = line(QStringLiteral("jig.s2p"), 100000, 60000000);
    const std::string narrow = line(QStringLiteral("narrow.s2p"), 5000000, 20000000);
    auto c = Client();

    // Limits: a verdict only once a measurement was checked; then FAIL for an open, PASS for a load.
    Send(*c, "CALC:LIM:FILE \"" + mask + "\";:CALC:LIM ON");
    EXPECT_EQ(Ask(*c, "CALC:LIM?;:CALC:LIM:FILE?"), "1;" + ScpiQuote(mask));
    EXPECT_EQ(Ask(*c, "CALC:LIM:FAIL?;:SYST:ERR?"),
              ";-230,\"Data corrupt or stale; no measurement was checked against the limits\"");
    EXPECT_EQ(Ask(*c, "INIT;*OPC?", SweepMs), "1");
    ASSERT_TRUE(Form->Limits->Last());
    EXPECT_EQ(Ask(*c, "CALC:LIM:FAIL?;FAIL:COUN?"), "1;" + std::to_string(Form->Limits->Last()->FailCount));
    EXPECT_GT(Form->Limits->Last()->FailCount, 0u);
    EXPECT_TRUE(Form->Limits->VerdictText().startsWith(QStringLiteral("FAIL at ")));
    Form->SetSimulatorDevice(TSimDevice::Load());
    EXPECT_EQ(Ask(*c, "INIT;*OPC?", SweepMs), "1");
    EXPECT_EQ(Ask(*c, "CALC:LIM:FAIL?;FAIL:COUN?"), "0;0");
    EXPECT_EQ(Form->Limits->VerdictText(), QStringLiteral("PASS"));

    // A fixture that does not cover the plan refuses the sweep in the queue, not in a box.
    Send(*c, "CALC:DEEM:FILE \"" + narrow + "\";STAT ON");
    EXPECT_EQ(Ask(*c, "CALC:DEEM?"), "1");
    Send(*c, "INIT");
    EXPECT_EQ(Ask(*c, "SYST:ERR?"), "-221,\"Settings conflict; the measurement's 1000000 Hz to 30000000 Hz reach "
                                    "outside narrow.s2p, which covers 5000000 Hz to 20000000 Hz\"");
    EXPECT_FALSE(Form->Measuring->ProgressDialog->isVisible());
    // Only files of the allowed folders; a refused one leaves the fixture as it was.
    Send(*c, "CALC:DEEM:FILE \"/etc/hostname\"");
    EXPECT_EQ(Ask(*c, "SYST:ERR?").substr(0, 5), "-257,");
    Send(*c, "CALC:LIM:FILE \"" + jig + "\"");
    EXPECT_EQ(Ask(*c, "SYST:ERR?").substr(0, 5), "-250,");
    EXPECT_EQ(Ask(*c, "CALC:DEEM:FILE?;:CALC:LIM:FILE?"), ScpiQuote(narrow) + ";" + ScpiQuote(mask));

    // A through line of 0 dB: the window's sweep as before, de-embedded and said so.
    Send(*c, "CALC:DEEM:FILE \"" + jig + "\"");
    EXPECT_EQ(Ask(*c, "INIT;*OPC?;:SYST:ERR?", SweepMs), "1;0,\"No error\"");
    EXPECT_TRUE(Form->Deembedding->On());
    EXPECT_TRUE(Form->Measuring->CalibrationNote().contains(QStringLiteral("de-embedded through jig.s2p")));
    Send(*c, "CALC:DEEM OFF;:CALC:LIM OFF");
    EXPECT_FALSE(Form->Deembedding->On());
    EXPECT_FALSE(Form->Limits->On());
    EXPECT_EQ(Ask(*c, "CALC:LIM:FAIL?;:SYST:ERR?"), ";-230,\"Data corrupt or stale; the limits are off\"");
    EXPECT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join("; ").toStdString();
}

TEST_F(RemoteControlTest, OnlyTheWindowsUserMayConnect)
{
    TScpiServer& server = *Form->Remote->Server;
    // The system's own answer for this test's client: the window's user.
    {
        auto mine = Client();
        EXPECT_EQ(Ask(*mine, "*OPC?"), "1");
    }
    ASSERT_TRUE(WaitUntil([&] { return !server.HasClient(); }));
    // Another account of this machine, or one that cannot be told: refused and closed.
    std::optional<unsigned> peer;
    server.PeerUid = [&](const QTcpSocket&) { return peer; };
    for (const std::optional<unsigned> other : {std::optional<unsigned>(server.OwnUid + 1), std::optional<unsigned>()}) {
        peer = other;
        auto c = Client();
        ASSERT_TRUE(WaitUntil([&] { return c->canReadLine(); }));
        EXPECT_EQ(c->readLine(), QByteArray("-310,\"System error; only the user who runs the window may connect\"\n"));
        EXPECT_TRUE(WaitUntil([&] { return c->state() == QAbstractSocket::UnconnectedState; }));
        EXPECT_FALSE(server.HasClient());
    }
    // The user is served; another user meanwhile is refused without disturbing it.
    peer = server.OwnUid;
    auto mine = Client();
    EXPECT_EQ(Ask(*mine, "*OPC?"), "1");
    peer = server.OwnUid + 1;
    auto other = Client();
    ASSERT_TRUE(WaitUntil([&] { return other->canReadLine(); }));
    EXPECT_EQ(other->readLine().left(5), QByteArray("-310,"));
    EXPECT_EQ(Ask(*mine, "*OPC?"), "1");
    EXPECT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join("; ").toStdString();
}

TEST_F(RemoteControlTest, AClientThatClosesMidSweepFreesItsPlaceAtOnce)
{
    Connect();
    CalibrateSmall();
    auto c = Client();
    Send(*c, "INIT");
    ASSERT_TRUE(WaitUntil([&] { return Form->Measuring->ProgressDialog->isVisible(); }));
    Pump(500);
    // A script's close: its end is shut, the sweep it started is still running.
    c->disconnectFromHost();
    ASSERT_TRUE(Form->Measuring->ProgressDialog->isVisible());
    // The next client is served at once, and the sweep was abandoned (*OPC? does not wait).
    auto next = Client();
    EXPECT_EQ(Ask(*next, "*OPC?"), "1");
    EXPECT_FALSE(Form->Measuring->ProgressDialog->isVisible());
    EXPECT_EQ(Ask(*next, "SYST:ERR?"), "0,\"No error\"");
    EXPECT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join("; ").toStdString();
}

TEST_F(RemoteControlTest, AClientThatVanishesWhileItsInputWaitsIsLetGo)
{
    Connect();
    CalibrateSmall();
    Form->Simulator->SetSpeed(0.02);  // a long sweep
    auto c = Client();
    // A sweep to wait for, and behind it more commands than the server takes in meanwhile (its
    // queue, then the socket's buffer): it stops reading, so the socket tells nothing of the
    // client's close, which waits behind a little more in the system.
    QByteArray flood = "INIT;*WAI\n";
    while (flood.size() < int(TScpiServer::MaxPendingInput) + (64 + 256 + 16) * 1024)
        flood += "SENS:AVER:COUN?\n";
    c->write(flood);
    ASSERT_TRUE(WaitUntil([&] { return c->bytesToWrite() == 0; }));
    ASSERT_TRUE(WaitUntil([&] {
        const TScpiSession* session = Form->Remote->Server->Session();
        return session && session->PendingBytes() >= TScpiServer::MaxPendingInput;
    }));
    ASSERT_TRUE(Form->Measuring->ProgressDialog->isVisible());
    c->disconnectFromHost();
    // Let go well before the sweep would end, and the sweep abandoned.
    EXPECT_TRUE(WaitUntil([&] { return !Form->Remote->Server->HasClient(); }, 10000));
    EXPECT_TRUE(WaitUntil([&] { return !Form->Measuring->ProgressDialog->isVisible(); }, 10000));
    EXPECT_FALSE(Form->Res->HasReflectionData());
    EXPECT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join("; ").toStdString();
}

TEST_F(RemoteControlTest, AnImmediateReconnectIsNeverRefused)
{
    // A script that connects, asks, closes and connects again at once, 200 times: the close of
    // one and the arrival of the next reach the window together.
    int refused = 0;
    for (int i = 0; i < 200; ++i) {
        QTcpSocket c;
        bool connected = false;
        QObject::connect(&c, &QTcpSocket::connected, [&connected] { connected = true; });
        c.connectToHost(QHostAddress(QHostAddress::LocalHost), Form->Remote->Port());
        ASSERT_TRUE(WaitUntil([&] { return connected; })) << i;
        const std::string answer = Ask(c, "*OPC?");
        if (answer != "1") {
            ++refused;
            ADD_FAILURE() << "cycle " << i << ": " << answer;
        }
        c.disconnectFromHost();
        if (refused > 5)
            break;
    }
    EXPECT_EQ(refused, 0);
}

// The window's start with remote control asked for on the command line.
class RemoteControlStartTest : public test::TWindowTest {
protected:
    std::unique_ptr<TMainForm> Start()
    {
        TMainFormOptions o;
        o.SettingsFolder = Home.Path();
        o.ScpiPort = 0;
        return MakeWindow(std::move(o));
    }
    QString IniPath() const { return GetIniFileName(Home.Path()); }

    // The port answers a client.
    static void ExpectServed(TMainForm& AForm)
    {
        ASSERT_TRUE(AForm.Remote->Running());
        QTcpSocket c;
        c.connectToHost(QHostAddress(QHostAddress::LocalHost), AForm.Remote->Port());
        c.write("*OPC?\n");
        ASSERT_TRUE(WaitUntil([&] { return c.canReadLine(); }));
        EXPECT_EQ(c.readLine(), QByteArray("1\n"));
    }
};

TEST_F(RemoteControlStartTest, AnUnreadableSettingsFileIsSetAsideAndThePortOpens)
{
    const struct {
        const char* What;
        QByteArray Text;
    } cases[] = {
        {"Touchstone text", "!Created with program: Orvalis\r\n# GHz S MA R 50\r\n0.001 0.5 10\r\n"},
        {"binary", QByteArray("\x7f" "ELF\x02\x01\x01\0\0\0\0", 12)},
        {"wrong types", "[Settings]\r\nRun=1\r\nMode=0\r\nAverage=many\r\n"},
        {"a shell script", "#!/bin/sh\nexport A=1\n"},
    };
    for (const auto& c : cases) {
        {
            QFile f(IniPath());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << c.What;
            f.write(c.Text);
        }
        auto form = Start();
        // No box: the note is on the status line; the file is kept aside, whole.
        EXPECT_TRUE(Ui.Errors.isEmpty()) << c.What << ": " << Ui.Errors.join("; ").toStdString();
        EXPECT_TRUE(form->StatusLine->Edit->text().contains(QStringLiteral("set aside"))) << c.What;
        const QStringList aside = QDir(Home.Path()).entryList({QFileInfo(IniPath()).fileName() + ".bad-*"}, QDir::Files);
        ASSERT_EQ(aside.size(), 1) << c.What;
        EXPECT_EQ(test::ReadBytes(QDir(Home.Path()).filePath(aside[0]).toStdString()), c.Text.toStdString()) << c.What;
        EXPECT_FALSE(QFile::exists(IniPath())) << c.What;
        // The defaults apply: reflection, not connected.
        EXPECT_TRUE(form->Measuring->ReflModeRadioButton->isChecked()) << c.What;
        Pump(100);
        EXPECT_EQ(form->Cli->State(), vsStopped) << c.What;
        ExpectServed(*form);
        form.reset();
        // The next start reads the settings the window wrote.
        EXPECT_TRUE(SettingsFileProblem(IniPath()).empty()) << c.What;
        QFile::remove(QDir(Home.Path()).filePath(aside[0]));
    }
}

TEST_F(RemoteControlStartTest, ADamagedCalibrationFileIsToldOnceThePortListens)
{
    const QString bad = Home.File("bad.ini");
    {
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Settings]\r\nFreqB=100000\r\n[Open]\r\n00100000=abc|0.1\r\n");
    }
    TSettings s;
    s.CalibrationFile = bad.toStdString();
    WriteSettings(IniPath(), s);
    // The box is modal on a desktop: the port must already be open when it shows.
    bool listening = false;
    Ui.OnError = [&](const QString&) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* form = dynamic_cast<TMainForm*>(w))
                listening = form->Remote && form->Remote->Running();
    };
    auto form = Start();
    ASSERT_EQ(Ui.Errors.size(), 1);
    EXPECT_TRUE(Ui.Errors[0].contains(QStringLiteral("abc"))) << Ui.Errors[0].toStdString();
    EXPECT_TRUE(listening);
    ExpectServed(*form);
}

TEST(SettingsFileCheck, OnlyFilesThatAreNoSettingsFileAreSetAside)
{
    test::TempHome home;
    const QString name = home.File("orvalis.ini");
    WriteSettings(name, TSettings());
    const std::string written = test::ReadBytes(name.toStdString());
    const struct {
        const char* What;
        std::string Text;
        bool Usable;
    } cases[] = {
        {"as the program writes it", written, true},
        {"empty", "", true},
        {"comments, blank lines, a byte-order mark", "\xEF\xBB\xBF; mine\r\n\r\n[Settings]\r\n  Mode = 0 \r\n", true},
        {"a damaged marker only costs the marker", "[Markers]\r\nMarker1=12 MHz\r\nMarker2=\r\n", true},
        {"unknown keys and sections", "[Other]\r\nX=y\r\n[Settings]\r\nNew=thing\r\n", true},
        {"a path with blanks", "[Settings]\r\nCalibrationFile=/home/me/my cal.ini\r\n", true},
        {"Touchstone text", "! Created\r\n# GHz S MA R 50\r\n0.001 0.5 10\r\n", false},
        {"a NUL byte", std::string("[Settings]\r\nMode=1\0\r\n", 21), false},
        {"a switch that is no integer", "[Settings]\r\nSmithChart=yes\r\n", false},
        {"a count that is no integer", "[Settings]\r\nAverage=4.5\r\n", false},
        {"a port extension that is no number", "[Settings]\r\nPortDelay=12ps\r\n", false},
        {"a line without a key", "[Settings]\r\nMode=1\r\nhello\r\n", false},
        {"a key without a name", "[Settings]\r\n=1\r\n", false},
    };
    for (const auto& c : cases) {
        WriteFileAtomic(name.toStdString(), c.Text);
        EXPECT_EQ(SettingsFileProblem(name).empty(), c.Usable) << c.What << ": " << SettingsFileProblem(name);
    }
    EXPECT_TRUE(SettingsFileProblem(home.File("missing.ini")).empty());
    // A usable file stays where it is; each unusable one goes aside under a name of its own.
    WriteFileAtomic(name.toStdString(), written);
    EXPECT_TRUE(SetAsideUnreadableSettings(name).isEmpty());
    EXPECT_TRUE(QFile::exists(name));
    for (int i = 0; i < 2; ++i) {
        WriteFileAtomic(name.toStdString(), "garbage\n");
        EXPECT_TRUE(SetAsideUnreadableSettings(name).contains(QStringLiteral("line 1 is not a setting")));
        EXPECT_FALSE(QFile::exists(name));
    }
    EXPECT_EQ(QDir(home.Path()).entryList({QStringLiteral("orvalis.ini.bad-*")}, QDir::Files).size(), 2);
}

TEST(RemoteControlCommandLine, ScpiOptions)
{
    const struct {
        QStringList Args;
        int Port;  // -1: off
        QString Bind;
        bool AnyFolder;
        QString File;
        bool Error;
    } cases[] = {
        {{}, -1, {}, false, {}, false},
        {{"--scpi"}, 5025, {}, false, {}, false},
        {{"--scpi", "dut.s1p"}, 5025, {}, false, "dut.s1p", false},
        {{"--scpi", "5026", "dut.s1p"}, 5026, {}, false, "dut.s1p", false},
        {{"--scpi=0"}, 0, {}, false, {}, false},
        {{"dut.s1p", "--scpi"}, 5025, {}, false, "dut.s1p", false},
        {{"--scpi", "--scpi-bind", "0.0.0.0", "--scpi-files", "any"}, 5025, "0.0.0.0", true, {}, false},
        {{"--scpi-files", "HOME"}, -1, {}, false, {}, false},
        {{"--scpi=70000"}, 0, {}, false, {}, true},
        {{"--scpi=x"}, 0, {}, false, {}, true},
        {{"--scpi-bind", "not-an-address"}, 0, {}, false, {}, true},
        {{"--scpi-files", "SOME"}, 0, {}, false, {}, true},
    };
    for (const auto& c : cases) {
        const TCommandLine cmd = ParseCommandLine(QStringList{QStringLiteral("orvalis")} + c.Args);
        const std::string what = c.Args.join(' ').toStdString();
        EXPECT_EQ(!cmd.Error.isEmpty(), c.Error) << what << ": " << cmd.Error.toStdString();
        if (c.Error)
            continue;
        EXPECT_EQ(cmd.ScpiPort, c.Port) << what;
        EXPECT_EQ(cmd.ScpiBind, c.Bind) << what;
        EXPECT_EQ(cmd.ScpiAnyFolder, c.AnyFolder) << what;
        EXPECT_EQ(cmd.FileToOpen, c.File) << what;
    }
    EXPECT_TRUE(ParseCommandLine({QStringLiteral("orvalis"), QStringLiteral("--help")})
                    .HelpText.contains(QStringLiteral("--scpi-bind")));
}

}  // namespace
}  // namespace orvalis
