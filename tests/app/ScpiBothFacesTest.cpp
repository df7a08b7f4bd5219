// One table of remote-control exchanges, run against the window in demo mode and against the
// headless server (orvalis-cli serve --simulator) alike: a script written for one works on the
// other. The headless server also runs without a display or the widget library and ends
// cleanly on SIGTERM.
#include <gtest/gtest.h>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <charconv>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/shell/RemoteControl.h"
#include "support/SupportScpiReader.h"

namespace orvalis {
namespace {

using test::Pump;
using test::WaitUntil;

// Bounds for a loaded machine: a sweep at a fraction of the board's pace, a calibration of four.
constexpr int SweepMs = 120000;
constexpr int StartMs = 240000;

// Selects which face SetUp prepares for each instance of the parameterised test.
// INSTANTIATE_TEST_SUITE_P further down maps the two values to the suffixes "Window" and
// "Headless".
enum class TFace { Window, Headless };

// Splits comma-separated text into doubles, one value per field, so "1e6,3e7" gives {1e6, 3e7}.
// Empty text gives an empty vector. A field that from_chars cannot parse is still pushed, as 0, so
// the count always equals the number of fields.
std::vector<double> Numbers(const std::string& AText)
{
    std::vector<double> r;
    std::size_t pos = 0;
    while (pos < AText.size()) {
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

// The headless server as a user starts it, its port read from what it tells on stderr.
class THeadless {
public:
    // AWhy must point to a string; it is written only on failure. The call returns true only when
    // a port number was read from stderr. It waits up to StartMs for that line.
    bool Start(QString* AWhy)
    {
#ifdef ORVALIS_CLI_EXE
        // A rack computer without a display: nothing to draw on, no platform chosen.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        Process.setProcessEnvironment(env);
        Process.setProgram(QStringLiteral(ORVALIS_CLI_EXE));
        // Port 0 lets the server choose its own port, which is why the port has to be read back
        // from stderr.
        Process.setArguments({"serve", "--simulator", "--scpi", "0"});
        Process.start();
        const QRegularExpression serving(QStringLiteral("Serving SCPI on 127\\.0\\.0\\.1 port (\\d+)"));
        const bool told = WaitUntil(
            [&] {
                // Stderr is appended to Err rather than matched chunk by chunk, because the
                // announcement may arrive split across several reads.
                Err += QString::fromUtf8(Process.readAllStandardError());
                const QRegularExpressionMatch m = serving.match(Err);
                if (m.hasMatch())
                    Port = quint16(m.captured(1).toUInt());
                // Stopping also when the process has exited keeps a server that dies at startup
                // from costing the full StartMs wait.
                return Port != 0 || Process.state() == QProcess::NotRunning;
            },
            StartMs);
        // told is false on timeout. Port is still 0 if the process exited without announcing a
        // port.
        if (!told || Port == 0)
            *AWhy = "the server did not start: " + Err;
        return Port != 0;
#else
        *AWhy = "orvalis-cli is not built";
        return false;
#endif
    }
    // Kills a server that is still running, for example after a failed assertion, so no child
    // process outlives the test. In the SIGTERM test the server has already exited, so this does
    // nothing there.
    ~THeadless()
    {
        if (Process.state() != QProcess::NotRunning) {
            Process.kill();
            Process.waitForFinished(10000);
        }
    }
    QProcess Process;
    QString Err;
    quint16 Port = 0;
};

// SetUp leaves Port set for either face. Query and Ask share one Reader, so a test should talk to
// only one client through them at a time.
class ScpiBothFacesTest : public test::TWindowTest, public ::testing::WithParamInterface<TFace> {
protected:
    void SetUp() override
    {
        // The window face calibrates reflection over 1–30 MHz with 40 points and loads a parallel
        // RLC device. Port is read only after that setup.
        if (GetParam() == TFace::Window) {
            StartDemo([](TMainFormOptions& AOptions) { AOptions.ScpiPort = 0; });
            ASSERT_TRUE(Form->Remote && Form->Remote->Running());
            Connect();
            CalibrateReflection(1000, 30000, 40);
            Form->SetSimulatorDevice(TSimDevice::ParallelRlc(2000.0, 1.0e-6, 220.0e-12));
            Port = Form->Remote->Port();
        } else {
            Headless = std::make_unique<THeadless>();
            QString why;
            ASSERT_TRUE(Headless->Start(&why)) << why.toStdString();
            Port = Headless->Port;
        }
    }

    std::unique_ptr<QTcpSocket> Client()
    {
        auto s = std::make_unique<QTcpSocket>();
        bool connected = false;
        // The lambda captures the local flag by reference. The disconnect below removes it before
        // the function returns, so no later signal can write to a dead variable.
        QObject::connect(s.get(), &QTcpSocket::connected, [&connected] { connected = true; });
        s->connectToHost(QHostAddress(QHostAddress::LocalHost), Port);
        // A refused client may be closed again by the time the wait looks.
        EXPECT_TRUE(WaitUntil([&] { return connected; }, 10000));
        QObject::disconnect(s.get(), &QTcpSocket::connected, nullptr, nullptr);
        Pump(50);  // the server has taken it (or refused it)
        return s;
    }

    // One line out and its answer's fields (text fields joined by ';' in AText).
    std::vector<test::TScpiField> Query(QTcpSocket& AClient, const std::string& ALine, int ATimeoutMs = 20000)
    {
        // Each command is terminated by a newline. Everything that arrives is fed to Reader until
        // it yields one complete answer. On timeout a failure is recorded and the returned fields
        // are empty.
        AClient.write((ALine + "\n").c_str());
        std::vector<test::TScpiField> fields;
        if (!WaitUntil(
                [&] {
                    // Reader keeps its buffer between calls. Bytes that belong to a later answer
                    // and are read early are therefore kept rather than lost.
                    Reader.Add(AClient.readAll().toStdString());
                    return Reader.Next(fields);
                },
                ATimeoutMs))
            ADD_FAILURE() << "no answer to " << ALine;
        return fields;
    }
    // Flattens the answer into one string: text fields as they are, binary blocks as "<block N>"
    // with N the byte count, all joined by ';'. For example, 40 points in REAL,64 give 80 doubles
    // × 8 = 640 bytes for SDAT and 40 × 8 = 320 for FDAT.
    std::string Ask(QTcpSocket& AClient, const std::string& ALine, int ATimeoutMs = 20000)
    {
        std::string text;
        const std::vector<test::TScpiField> fields = Query(AClient, ALine, ATimeoutMs);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const test::TScpiField& f = fields[i];
            text += (i == 0 ? "" : ";") + (f.Block ? "<block " + std::to_string(f.Data.size()) + ">" : f.Data);
        }
        return text;
    }

    // Stays null in the window face.
    std::unique_ptr<THeadless> Headless;
    quint16 Port = 0;
    test::TScpiReader Reader;
};

// The steps run in order on one connection, and later steps depend on state set by earlier ones.
// The sweep settings come before INIT. The fit order is set before the second CALC:FIT?. The *RST
// is followed by the 40-point setup again before the file is stored.
TEST_P(ScpiBothFacesTest, AScriptMeasuresReadsAndSavesTheSameWayOnBoth)
{
    const std::string saved = Home.File("both.s1p").toStdString();
    const std::string refused = Home.File("both.txt").toStdString();
    using TCheck = std::function<void(const std::string&)>;
    auto is = [](const std::string& AExpected) -> TCheck {
        return [AExpected](const std::string& A) { EXPECT_EQ(A, AExpected); };
    };
    auto startsWith = [](const std::string& APrefix) -> TCheck {
        return [APrefix](const std::string& A) { EXPECT_EQ(A.substr(0, APrefix.size()), APrefix) << A; };
    };
    auto contains = [](const std::string& APart) -> TCheck {
        return [APart](const std::string& A) { EXPECT_NE(A.find(APart), std::string::npos) << A; };
    };
    auto count = [](std::size_t N) -> TCheck {
        return [N](const std::string& A) { EXPECT_EQ(Numbers(A).size(), N) << A.substr(0, 200); };
    };
    struct TStep {
        std::string Line;
        // An empty Check marks a line without a query: it is sent but not answered.
        TCheck Check;  // none: a line without queries
        int TimeoutMs = 20000;
    };
    const std::vector<TStep> steps = {
        {"*IDN?", startsWith("Orvalis,Orvalis VNA,simulator,")},
        {"SYST:STAT?", is("\"Connected\"")},
        {"*CLS;:SENS:FREQ:STAR 1MHZ;STOP 30MHZ;:SENS:SWE:POIN 40;SPAC LIN;:SENS:MODE REFL", {}},
        {"SENS:FREQ:STAR?;STOP?;:SENS:SWE:POIN?;SPAC?", is("1000000;30000000;40;LIN")},
        {"INIT:IMM;*OPC?", is("1"), SweepMs},
        {"SYST:ERR?", is("0,\"No error\"")},
        {"CALC:DATA:SDAT?", count(80)},
        {"CALC:DATA:FDAT? SWR", count(40)},
        {"SENS:FREQ:DATA?",
         [](const std::string& A) {
             // Linear spacing from 1 MHz to 30 MHz over 40 points should give exactly those two
             // endpoints.
             const std::vector<double> f = Numbers(A);
             ASSERT_EQ(f.size(), 40u);
             EXPECT_EQ(f.front(), 1e6);
             EXPECT_EQ(f.back(), 30e6);
         }},
        {"FORM REAL,64;:CALC:DATA:SDAT?;FDAT? ZMAG;:FORM ASC", is("<block 640>;<block 320>")},
        {"FORM?", is("ASC,0")},
        {"CALC:FIT?", contains("Tank 1:")},
        {"CALC:FIT:ORD 3;ORD?", is("3")},
        {"CALC:FIT?", contains("RLC fit, order 3")},
        {"CALC:MARK1:FREQ 10MHZ;FREQ?", is("10000000")},
        {"CALC:MARK1:Y?", count(2)},
        {"CALC:MARK2:Y?;:SYST:ERR?", startsWith(";-230,")},
        {"CALC:ANAL?", contains("Resonances:")},
        {"SENS:AVER:COUN 17;:SYST:ERR?", startsWith("-222,")},
        {"FOO:BAR;:SYST:ERR?", startsWith("-113,")},
        {"SENS:FREQ:STAR 100KHZ;STOP 61MHZ;:INIT;:SYST:ERR?", startsWith("-221,")},
        {"*RST;:SENS:FREQ:STAR 1MHZ;STOP 30MHZ;:SENS:SWE:POIN 40", {}},
        {"MMEM:STOR:SNP \"" + refused + "\";:SYST:ERR?", startsWith("-257,")},
        {"MMEM:STOR:SNP \"" + saved + "\";*OPC?;:SYST:ERR?", is("1;0,\"No error\"")},
    };
    auto c = Client();
    for (const TStep& s : steps) {
        SCOPED_TRACE(s.Line);
        // A line without a query produces no answer, so waiting for one would only run into the
        // timeout. The line is written and flushed instead.
        if (!s.Check) {
            c->write((s.Line + "\n").c_str());
            c->flush();
            continue;
        }
        // Each step has its own timeout. The sweep step gets SweepMs instead of the default 20 s.
        s.Check(Ask(*c, s.Line, s.TimeoutMs));
    }
    // The .s1p path must have been written. The .txt path, refused with -257, must not exist.
    EXPECT_TRUE(QFileInfo(QString::fromStdString(saved)).size() > 0);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(refused)));

    // A second client is told and closed; the first is untouched.
    auto second = Client();
    // The second client is expected to receive exactly one error line and then be closed by the
    // server.
    ASSERT_TRUE(WaitUntil([&] { return second->canReadLine(); }, 10000));
    EXPECT_EQ(second->readLine().toStdString(), "-310,\"System error; another client is connected\"\n");
    EXPECT_TRUE(WaitUntil([&] { return second->state() == QAbstractSocket::UnconnectedState; }, 10000));
    // The first client must still answer after the refusal.
    EXPECT_EQ(Ask(*c, "*OPC?"), "1");
}

INSTANTIATE_TEST_SUITE_P(Faces, ScpiBothFacesTest, ::testing::Values(TFace::Window, TFace::Headless),
                         [](const ::testing::TestParamInfo<TFace>& AInfo) {
                             return AInfo.param == TFace::Window ? "Window" : "Headless";
                         });

// Runs outside the fixture, against a headless server only.
TEST(HeadlessServer, EndsCleanlyOnSigtermWithoutTheWidgetLibrary)
{
    test::TempHome home;
    THeadless server;
    QString why;
    ASSERT_TRUE(server.Start(&why)) << why.toStdString();
    // What the running server has loaded: no widget library.
    QFile maps(QString("/proc/%1/maps").arg(server.Process.processId()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    EXPECT_FALSE(maps.readAll().contains("libQt6Widgets")) << "the headless server loads Qt Widgets";

    // A client in the middle of continuous measuring when the signal comes.
    QTcpSocket client;
    client.connectToHost(QHostAddress(QHostAddress::LocalHost), server.Port);
    ASSERT_TRUE(WaitUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }, 10000));
    // Continuous measuring is switched on so that SIGTERM arrives during a sweep. Pump(300) gives
    // the sweep time to start.
    client.write("INIT:CONT ON\n");
    client.flush();
    Pump(300);
    ::kill(pid_t(server.Process.processId()), SIGTERM);
    ASSERT_TRUE(WaitUntil([&] { return server.Process.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(server.Process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.Process.exitCode(), 0);
    // The remaining stderr is read after the exit, because the "Stopped" message can be among the
    // last bytes written.
    server.Err += QString::fromUtf8(server.Process.readAllStandardError());
    EXPECT_TRUE(server.Err.contains("Stopped")) << server.Err.toStdString();
    EXPECT_TRUE(WaitUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }, 10000));
    // The port is closed: nobody answers there any more.
    QTcpSocket late;
    late.connectToHost(QHostAddress(QHostAddress::LocalHost), server.Port);
    // No connection within 2 s is taken to mean the listening socket is gone.
    EXPECT_FALSE(late.waitForConnected(2000));
}

// The example script of the documentation, as it is, against the headless server.
TEST(HeadlessServer, TheExampleScriptRuns)
{
    // Without python3 the test is skipped rather than failed.
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    test::TempHome home;
    THeadless server;
    QString why;
    ASSERT_TRUE(server.Start(&why)) << why.toStdString();
    const QString saved = home.File("example.s1p");
    QProcess script;
    // The script receives the server's chosen port and a save path inside the temporary home.
    script.start(python, {QStringLiteral(ORVALIS_SOURCE_DIR "/docs/scpi_example.py"), "--port",
                          QString::number(server.Port), "--save", saved});
    // The script's run is bounded by SweepMs, since it measures a full sweep.
    ASSERT_TRUE(WaitUntil([&] { return script.state() == QProcess::NotRunning; }, SweepMs));
    const QString out = QString::fromUtf8(script.readAllStandardOutput());
    const QString err = QString::fromUtf8(script.readAllStandardError());
    EXPECT_EQ(script.exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(out.startsWith("Orvalis,Orvalis VNA,simulator,")) << out.toStdString();
    // The script's own settings produce the "200 points" in this output; they are not set from
    // this test.
    EXPECT_TRUE(out.contains("200 points; lowest SWR")) << out.toStdString();
    EXPECT_TRUE(out.contains("Tank 1:")) << out.toStdString();
    EXPECT_TRUE(out.contains("saved")) << out.toStdString();
    EXPECT_GT(QFileInfo(saved).size(), 0);
}

}  // namespace
}  // namespace orvalis
