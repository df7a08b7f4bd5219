// The command table against a fake instrument: every command reaches the instrument with the
// right values, queries answer in the documented form, errors land in the queue with their
// codes, and the session's line handling (limits, waiting for a sweep) holds.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <complex>
#include <optional>
#include <regex>
#include <utility>
#include <vector>

#include "analysis/Interpolate.h"
#include "analysis/Match.h"
#include "analysis/MatchBand.h"
#include "core/Impedance.h"
#include "scpi/ScpiSession.h"
#include "support/SupportScpiReader.h"
#include "support/SupportTempDir.h"

namespace orvalis {
namespace {

// Records each call in public fields that tests read and change directly. StartSweep throws
// HardwareMissing until Connect. Sweeping then stays true until a test clears it or Abort runs,
// which is how a sweep's end is staged.
class TFakeInstrument : public TScpiInstrument {
public:
    // Reset puts this back to a default plan; the other fields keep their values across *RST.
    TScpiPlan PlanValue;
    int Average = 1;
    bool Refl = true;
    bool Sweeping = false;
    int Sweeps = 0;
    bool Cont = false;
    int Aborts = 0;
    int Resets = 0;
    int Order = 2;
    // Keyed by marker number; a number never set makes MarkerFreq throw DataStale.
    std::map<int, double> Markers;
    TScanArray Data;
    std::string Loaded, Stored;
    TTouchstoneVersion StoredVersion = TTouchstoneVersion::tv1;
    bool Connected = false;

    TScpiIdentity Identity() const override { return {"Orvalis", "Orvalis VNA", "simulator", "0.1.0"}; }
    void Reset() override
    {
        ++Resets;
        PlanValue = TScpiPlan();
    }
    TScpiPlan Plan() const override { return PlanValue; }
    void SetPlan(const TScpiPlan& APlan) override { PlanValue = APlan; }
    int AverageCount() const override { return Average; }
    void SetAverageCount(int ACount) override { Average = ACount; }
    bool Reflection() const override { return Refl; }
    void SetReflection(bool AReflection) override { Refl = AReflection; }
    // Each accepted start adds to Sweeps; a refused one changes nothing.
    void StartSweep() override
    {
        if (!Connected)
            throw EScpiError(scpierr::HardwareMissing, "not connected");
        Sweeping = true;
        ++Sweeps;
    }
    bool Busy() const override { return Sweeping; }
    void Abort() override
    {
        ++Aborts;
        Sweeping = false;
    }
    bool Continuous() const override { return Cont; }
    void SetContinuous(bool AOn) override { Cont = AOn; }
    TScanArray SData() const override { return Data; }
    // Only the SWR curve has values, each 1.5, and only once data exists; any other curve or no
    // data gives an empty array.
    TPlotArray Curve(TVnaParam AParam) const override
    {
        if (AParam != vpSwr || Data.empty())
            return {};
        TPlotArray c;
        for (const TScanPoint& p : Data)
            c.push_back({float(p.Freq), 1.5f});
        return c;
    }
    std::string FitText() const override { return "RLC fit, order 2: 1 tank\n  Tank 1: C1 = 1 nF\n"; }
    int FitOrder() const override { return Order; }
    void SetFitOrder(int AOrder) override { Order = AOrder; }
    bool NoiseWeighted = false;
    bool FitNoiseWeighted() const override { return NoiseWeighted; }
    void SetFitNoiseWeighted(bool AOn) override { NoiseWeighted = AOn; }
    void SetMarker(int ANumber, double AFreq) override { Markers[ANumber] = AFreq; }
    double MarkerFreq(int ANumber) const override
    {
        const auto it = Markers.find(ANumber);
        if (it == Markers.end())
            throw EScpiError(scpierr::DataStale, "marker not placed");
        return it->second;
    }
    // The second value depends on the number: marker 6 gives -0.5 × 6 = -3, answered as "0.25,-3".
    std::pair<double, double> MarkerValue(int ANumber) const override { return {0.25, -0.5 * ANumber}; }
    std::string AnalysisText() const override { return "Minimum SWR: 1.2"; }
    void LoadCalibration(const std::string& AFileName) override { Loaded = AFileName; }
    void StoreTouchstone(const std::string& AFileName, TTouchstoneVersion AVersion) override
    {
        Stored = AFileName;
        StoredVersion = AVersion;
    }
    void Connect() override { Connected = true; }
    void Disconnect() override { Connected = false; }
    std::string StatusText() const override { return Connected ? "Connected" : "Stopped"; }
};

// Each test gets a fresh temporary home, fake and session. The session may only touch files under
// that home.
class ScpiSessionTest : public ::testing::Test {
protected:
    test::TempHome Home;
    TFakeInstrument Inst;
    // Home is declared before Session, so its path exists when the guard is built; declaring it
    // after would read an unconstructed member.
    TScpiSession Session{Inst, TScpiFileGuard({Home.Path().toStdString()}, false)};

    // The codes in the queue, oldest first; empties it.
    std::vector<int> ErrorCodes()
    {
        std::vector<int> codes;
        while (Session.Errors().Count() > 0) {
            const std::string e = Session.Errors().Pop();
            // An entry starts with its signed code, so "-113,\"Undefined header; FOO\"" gives
            // -113.
            codes.push_back(std::stoi(e.substr(0, e.find(','))));
        }
        return codes;
    }
};

// A line's query answers are joined with ';' and closed by one '\n'. A line without a query
// answers nothing. Text answers are quoted, with line ends escaped as \n.
TEST_F(ScpiSessionTest, QueriesAnswerInOneLinePerProgramLine)
{
    EXPECT_EQ(Session.Execute("*IDN?"), "Orvalis,Orvalis VNA,simulator,0.1.0\n");
    EXPECT_EQ(Session.Execute("*IDN?;*OPC?"), "Orvalis,Orvalis VNA,simulator,0.1.0;1\n");
    EXPECT_EQ(Session.Execute("SENS:FREQ:STAR 1MHz"), "");  // no query, no line
    EXPECT_EQ(Session.Execute("SYST:ERR?"), "0,\"No error\"\n");
    EXPECT_EQ(Session.Execute("SYST:STAT?"), "\"Stopped\"\n");
    EXPECT_EQ(Session.Execute("CALC:FIT?"), "\"RLC fit, order 2: 1 tank\\n  Tank 1: C1 = 1 nF\\n\"\n");
    EXPECT_EQ(Session.Execute("CALC:ANAL?"), "\"Minimum SWR: 1.2\"\n");
    EXPECT_EQ(Session.Execute(""), "");
    EXPECT_TRUE(ErrorCodes().empty());
}

// Each case sets a value, then reads it back through another spelling. Headers may omit SENSe,
// enumerations answer in short form (linear gives LIN), booleans answer 1 or 0, and MARKer without
// a suffix is marker 1.
TEST_F(ScpiSessionTest, SettingsReachTheInstrumentInShortAndLongForms)
{
    const struct {
        std::string Set;
        std::string Query;
        std::string Answer;
    } cases[] = {
        {"SENS:FREQ:STAR 1.5MHZ", "SENS:FREQ:STAR?", "1500000"},
        {"sense:frequency:start 2000000", "FREQ:STAR?", "2000000"},
        {"FREQ:STOP 30e6", "SENSe:FREQuency:STOP?", "30000000"},
        {"SENS:SWE:POIN 801", "SWE:POIN?", "801"},
        {"SENS:SWE:SPAC LOG", "SWE:SPAC?", "LOG"},
        {"SWE:SPACING linear", "SWE:SPAC?", "LIN"},
        {"SENS:AVER:COUN 4", "AVER:COUN?", "4"},
        {"SENS:MODE TRAN", "MODE?", "TRAN"},
        {"SENSe:MODE REFLection", "MODE?", "REFL"},
        {"INIT:CONT ON", "INIT:CONT?", "1"},
        {"INITiate:CONTinuous 0", "INIT:CONT?", "0"},
        {"CALC:FIT:ORD 5", "CALC:FIT:ORD?", "5"},
        {"CALC:FIT:ORD AUTO", "CALC:FIT:ORDER?", "AUTO"},
        {"CALC:FIT:WEIG NOIS", "CALC:FIT:WEIG?", "NOIS"},
        {"calculate:fit:weight frequency", "CALC:FIT:WEIGHT?", "FREQ"},
        {"CALC:FIT:WEIG NOISE", "CALC:FIT:WEIG?", "NOIS"},
        {"CALC:MARK2:FREQ 15.9MHZ", "CALC:MARK2:FREQ?", "15900000"},
        {"CALCulate:MARKer:FREQuency 1e6", "CALC:MARK1:FREQ?", "1000000"},
        {"CALC:MARK6:FREQ 2e6", "CALC:MARK6:Y?", "0.25,-3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Session.Execute(c.Set), "") << c.Set;
        EXPECT_EQ(Session.Execute(c.Query), c.Answer + "\n") << c.Query;
        // The queue must stay empty after every pair, so a set that only seems to work is caught.
        EXPECT_TRUE(ErrorCodes().empty()) << c.Set;
    }
}

// After SENS:FREQ:STAR, a bare STOP resolves under SENS:FREQ. A leading colon restarts at the
// root, so SPAC LOG follows SENS:SWE.
TEST_F(ScpiSessionTest, RelativeHeadersFollowThePreviousPath)
{
    // The plan is read straight from the fake, which shows the values reached the instrument and
    // are not just stored by the session.
    EXPECT_EQ(Session.Execute("SENS:FREQ:STAR 1e6;STOP 2e6;:SENS:SWE:POIN 11;SPAC LOG"), "");
    EXPECT_EQ(Inst.PlanValue.StartHz, 1e6);
    EXPECT_EQ(Inst.PlanValue.StopHz, 2e6);
    EXPECT_EQ(Inst.PlanValue.Points, 11);
    EXPECT_TRUE(Inst.PlanValue.Log);
    // A full header after ';' is meant from the root, as most scripts write it.
    EXPECT_EQ(Session.Execute("SENS:FREQ:STAR 3e6;SENS:FREQ:STOP 4e6;*OPC?;STOP?"), "1;4000000\n");
    EXPECT_TRUE(ErrorCodes().empty());
}

// Each line must queue exactly one code. The limits shown include 50 Hz and 62 MHz, 1 and 100001
// points, averaging 17, markers 0 and 7, fit order 31, *ESE 256 and *SRE -1. File names must be
// quoted strings: an unquoted word is a type error, and the '.' in cal.ini is an invalid
// character.
TEST_F(ScpiSessionTest, ErrorsGoToTheQueueWithTheirCodes)
{
    const struct {
        std::string Line;
        int Code;
    } cases[] = {
        {"FOO:BAR", scpierr::UndefinedHeader},
        {"*FOO", scpierr::UndefinedHeader},
        {"SENS:FREQ:STAR 50", scpierr::DataOutOfRange},
        {"SENS:FREQ:STOP 62MHZ", scpierr::DataOutOfRange},
        {"SENS:FREQ:STAR 1V", scpierr::InvalidSuffix},
        {"SENS:FREQ:STAR", scpierr::MissingParameter},
        {"SENS:FREQ:STAR 1e6,2e6", scpierr::ParameterNotAllowed},
        {"SENS:FREQ:STAR ON", scpierr::DataTypeError},
        {"SENS:SWE:POIN 1", scpierr::DataOutOfRange},
        {"SENS:SWE:POIN 100001", scpierr::DataOutOfRange},
        {"SENS:SWE:POIN 10.5", scpierr::NumericDataError},
        {"SENS:SWE:SPAC CUBIC", scpierr::IllegalParameterValue},
        {"SENS:AVER:COUN 17", scpierr::DataOutOfRange},
        {"SENS:MODE SIDEWAYS", scpierr::IllegalParameterValue},
        {"INIT:CONT MAYBE", scpierr::IllegalParameterValue},
        {"INIT", scpierr::HardwareMissing},  // the fake is not connected
        {"CALC:DATA:SDAT?", scpierr::DataStale},
        {"CALC:DATA:FDAT? SWR", scpierr::DataStale},
        {"CALC:DATA:FDAT? NOPE", scpierr::IllegalParameterValue},
        {"CALC:DATA:FDAT? \"SWR\"", scpierr::DataTypeError},
        {"CALC:MARK7:FREQ 1e6", scpierr::HeaderSuffixOutOfRange},
        {"CALC:MARK0:Y?", scpierr::HeaderSuffixOutOfRange},
        {"CALC:MARK3:FREQ?", scpierr::DataStale},
        {"CALC:FIT:ORD 31", scpierr::DataOutOfRange},
        {"CALC:FIT:WEIG EQUAL", scpierr::IllegalParameterValue},
        {"SENS2:FREQ:STAR 1e6", scpierr::UndefinedHeader},
        {"*IDN", scpierr::UndefinedHeader},            // query only
        {"CALC:DATA:SDAT", scpierr::UndefinedHeader},  // query only
        {"ABOR?", scpierr::UndefinedHeader},           // no query form
        {"*IDN? 1", scpierr::ParameterNotAllowed},
        {"MMEM:LOAD:CAL cal", scpierr::DataTypeError},
        {"MMEM:LOAD:CAL cal.ini", scpierr::InvalidCharacter},
        {"MMEM:LOAD:CAL \"/etc/passwd\"", scpierr::FileNameError},
        {"FORM REAL,16", scpierr::IllegalParameterValue},
        {"FORM BIN", scpierr::IllegalParameterValue},
        {"FORM ASC,3", scpierr::IllegalParameterValue},
        {"FORM", scpierr::MissingParameter},
        {"FORM REAL,32,1", scpierr::ParameterNotAllowed},
        {"FORM:BORD BIG", scpierr::IllegalParameterValue},
        {"*ESE 256", scpierr::DataOutOfRange},
        {"*SRE -1", scpierr::DataOutOfRange},
        {"*ESR", scpierr::UndefinedHeader},  // query only
    };
    for (const auto& c : cases) {
        // A failed query still answers, with an empty field.
        const bool query = c.Line.find('?') != std::string::npos;
        EXPECT_EQ(Session.Execute(c.Line), query ? "\n" : "") << c.Line;
        const std::vector<int> codes = ErrorCodes();
        EXPECT_EQ(codes, std::vector<int>{c.Code}) << c.Line;
    }
    // An error in one command does not stop the others of its line; SYST:ERR? reads oldest first.
    EXPECT_EQ(Session.Execute("FOO;*OPC?;SENS:SWE:POIN 0;SYST:ERR?;SYST:ERR?;SYST:ERR?"),
              "1;-113,\"Undefined header; FOO\";-222,\"Data out of range; allowed: 2 to 100000\";0,\"No error\"\n");
    // *CLS empties the queue.
    Session.Execute("FOO");
    // SYST:ERR:COUN? then shows the entry queued by FOO is gone.
    Session.Execute("*CLS");
    EXPECT_EQ(Session.Execute("SYST:ERR:COUN?"), "0\n");
}

// 40 errors are more than the queue holds. The oldest entries are kept and the last slot says the
// queue overflowed.
TEST_F(ScpiSessionTest, TheQueueOverflowsIntoOneEntry)
{
    for (int i = 0; i < 40; ++i)
        Session.Execute("FOO");
    EXPECT_EQ(Session.Errors().Count(), TScpiErrorQueue::Capacity);
    const std::vector<int> codes = ErrorCodes();
    EXPECT_EQ(codes.front(), scpierr::UndefinedHeader);
    EXPECT_EQ(codes.back(), scpierr::QueueOverflow);
}

TEST_F(ScpiSessionTest, OpcWaitsForTheSweep)
{
    Session.Execute("SYST:CONN");
    // INIT:IMM starts the sweep. *OPC? then holds itself and the rest of the line, *IDN? included,
    // so nothing is answered yet.
    EXPECT_EQ(Session.Execute("INIT:IMM;*OPC?;*IDN?"), "");
    EXPECT_EQ(Inst.Sweeps, 1);
    EXPECT_TRUE(Session.Waiting());
    // Lines that arrive meanwhile wait behind it.
    Session.Feed("SYST:ERR?\n");
    // A fed line waits behind the held one, so answers stay in line order; HasWork reports that
    // both lines remain.
    EXPECT_EQ(Session.Run(), "");
    EXPECT_TRUE(Session.HasWork());
    // Waiting turns false as soon as the fake reports not busy, with no Run in between, so the
    // session asks Busy each time.
    Inst.Sweeping = false;
    EXPECT_FALSE(Session.Waiting());
    EXPECT_EQ(Session.Run(), "1;Orvalis,Orvalis VNA,simulator,0.1.0\n0,\"No error\"\n");
    EXPECT_FALSE(Session.HasWork());

    // A second INIT during a sweep is ignored with its error; ABORt ends the sweep.
    Session.Execute("INIT");
    Session.Execute("INIT");
    EXPECT_EQ(ErrorCodes(), std::vector<int>{scpierr::InitIgnored});
    Session.Execute("ABOR");
    // Abort clears Sweeping, so *WAI has nothing to wait for and *OPC? answers at once.
    EXPECT_EQ(Session.Execute("*WAI;*OPC?"), "1\n");
}

// SDAT lists real then imaginary for each point in order, and 1e-7f prints as 1e-07. FREQ:DATA
// lists the frequencies. A curve name matches in lower case.
TEST_F(ScpiSessionTest, DataQueriesListEveryPoint)
{
    Inst.Data = {{1000000, {0.5f, -0.25f}, 0.0f}, {2000000, {0.125f, 1e-7f}, 0.0f}};
    EXPECT_EQ(Session.Execute("CALC:DATA:SDAT?"), "0.5,-0.25,0.125,1e-07\n");
    EXPECT_EQ(Session.Execute("SENS:FREQ:DATA?"), "1000000,2000000\n");
    EXPECT_EQ(Session.Execute("CALC:DATA:FDAT? swr"), "1.5,1.5\n");
    // Every documented curve name is distinct and maps to a distinct curve.
    std::set<std::string> names;
    std::set<int> params;
    // With VnaParamCount distinct names and distinct params, the table maps names to curves one to
    // one.
    for (const TScpiParamName& n : ScpiParamNames()) {
        names.insert(n.Name);
        params.insert(n.Param);
    }
    EXPECT_EQ(names.size(), std::size_t(VnaParamCount));
    EXPECT_EQ(params.size(), std::size_t(VnaParamCount));
}

TEST_F(ScpiSessionTest, LinesTooLongAreDroppedWhole)
{
    // Ten bytes over the limit, fed in two pieces, so the limit is crossed in the middle of a
    // piece.
    std::string huge(TScpiSession::MaxLine + 10, 'A');
    // In pieces, as a socket delivers it; the rest of the line after the limit is dropped too.
    Session.Feed(huge.substr(0, 1000));
    Session.Feed(huge.substr(1000));
    // The buffer never keeps more than MaxLine bytes. The rest up to the newline, ";*IDN?"
    // included, belongs to the dropped line; its query answers "\n", and *OPC? on the next line
    // answers 1.
    EXPECT_LE(Session.PendingBytes(), TScpiSession::MaxLine);
    Session.Feed(";*IDN?\n*OPC?\n");
    // The dropped line's query answers empty, so the next answer is still the next query's.
    EXPECT_EQ(Session.Run(), "\n1\n");
    EXPECT_EQ(ErrorCodes(), std::vector<int>{scpierr::InputBufferOverrun});
    // A line of exactly the limit is still taken.
    std::string fits = "*OPC?;" + std::string(TScpiSession::MaxLine - 6, ' ');
    // "*OPC?;" is 6 characters, and MaxLine - 6 spaces make it exactly MaxLine.
    EXPECT_EQ(Session.Execute(fits), "1\n");
}

TEST_F(ScpiSessionTest, RunStopsAfterTheStepsAskedFor)
{
    // A step: a line started or a command run.
    Session.Feed("*OPC?\n*OPC?\n\n*OPC?\n");
    EXPECT_EQ(Session.Run(4), "1\n1\n");
    EXPECT_TRUE(Session.HasWork());
    EXPECT_EQ(Session.Run(4), "1\n");
    EXPECT_EQ(Session.PendingBytes(), 0u);
    // A long line runs in slices; its answer comes whole at its end.
    Session.Feed("*OPC?;*OPC?;*OPC?;*OPC?;*OPC?\n");
    // Five commands plus the line's start are six steps. Run(3) covers the start and two commands
    // and answers nothing, and the next Run(3) finishes the line and gives it whole.
    EXPECT_EQ(Session.Run(3), "");
    EXPECT_TRUE(Session.HasWork());
    EXPECT_EQ(Session.Run(3), "1;1;1;1;1\n");
    EXPECT_FALSE(Session.HasWork());
}

TEST_F(ScpiSessionTest, FilesOnlyInsideTheAllowedFolders)
{
    namespace fs = std::filesystem;
    const fs::path home = Home.Path().toStdString();
    const fs::path cal = home / "cal.ini";
    std::ofstream(cal) << "[Settings]\n";
    fs::create_directory(home / "sub");

    // The fake receives the weakly_canonical path, not the text sent.
    Session.Execute("MMEM:LOAD:CAL \"" + cal.string() + "\"");
    EXPECT_EQ(Inst.Loaded, fs::weakly_canonical(cal).string());
    // Single quotes work as double quotes do, and a new file inside an allowed subfolder is
    // accepted.
    Session.Execute("MMEM:STOR:SNP '" + (home / "sub" / "new.s1p").string() + "'");
    EXPECT_EQ(Inst.Stored, fs::weakly_canonical(home / "sub" / "new.s1p").string());
    EXPECT_TRUE(ErrorCodes().empty());

    // Loading a missing file gives FileNameNotFound, and so does storing into a missing folder. A
    // folder, a ".." path that leaves home though its text starts in home, /dev/null and an empty
    // name give FileNameError.
    const struct {
        std::string Line;
        int Code;
    } cases[] = {
        {"MMEM:LOAD:CAL \"" + (home / "missing.ini").string() + "\"", scpierr::FileNameNotFound},
        {"MMEM:LOAD:CAL \"" + (home / "sub").string() + "\"", scpierr::FileNameError},
        {"MMEM:LOAD:CAL \"" + (home / ".." / "x.ini").string() + "\"", scpierr::FileNameError},
        {"MMEM:STOR:SNP \"" + (home / "nofolder" / "a.s1p").string() + "\"", scpierr::FileNameNotFound},
        {"MMEM:STOR:SNP \"" + (home / "sub").string() + "\"", scpierr::FileNameError},
        {"MMEM:STOR:SNP \"/dev/null\"", scpierr::FileNameError},
        {"MMEM:STOR:SNP \"\"", scpierr::FileNameError},
    };
    for (const auto& c : cases) {
        // Stored is cleared first, so a name left from an earlier case cannot hide a store that
        // should not have happened.
        Inst.Stored.clear();
        Session.Execute(c.Line);
        EXPECT_EQ(ErrorCodes(), std::vector<int>{c.Code}) << c.Line;
        EXPECT_TRUE(Inst.Stored.empty()) << c.Line;
    }

    // A link inside home that points outside is judged by where it points.
    fs::create_symlink("/etc", home / "etc-link");
    // The path text lies inside home, but the link leads to /etc, outside the allowed folder, so
    // the load is refused.
    Session.Execute("MMEM:LOAD:CAL \"" + (home / "etc-link" / "hostname").string() + "\"");
    EXPECT_EQ(ErrorCodes(), std::vector<int>{scpierr::FileNameError});
    // A FIFO inside home is never read or replaced, even with every folder allowed.
    const fs::path fifo = home / "pipe.s1p";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    TScpiSession any(Inst, TScpiFileGuard({}, true));
    any.Execute("MMEM:STOR:SNP \"" + fifo.string() + "\"");
    any.Execute("MMEM:LOAD:CAL \"" + fifo.string() + "\"");
    // Two entries: one for the store and one for the load.
    EXPECT_EQ(any.Errors().Count(), 2u);
    EXPECT_TRUE(Inst.Stored.empty());
    // With every folder allowed, one outside home is taken.
    any.Execute("MMEM:LOAD:CAL \"/etc/hostname\"");
    // Checked only where /etc/hostname is a regular file; it shows that the every-folder session
    // passes the path as given.
    if (fs::is_regular_file("/etc/hostname")) {
        EXPECT_EQ(Inst.Loaded, "/etc/hostname");
    }
}

// A version parameter may follow the file name; without one, version 1 is stored.
TEST_F(ScpiSessionTest, StoreTakesTheTouchstoneVersion)
{
    namespace fs = std::filesystem;
    const std::string file = (fs::path(Home.Path().toStdString()) / "dut.s1p").string();
    const std::string stored = fs::weakly_canonical(file).string();
    // As a client sends it: version 1 unless asked for, any number form of 1 or 2.
    const struct {
        std::string Params;
        TTouchstoneVersion Want;
    } good[] = {
        {"", TTouchstoneVersion::tv1},    {",1", TTouchstoneVersion::tv1},  {", 2", TTouchstoneVersion::tv2},
        {",2.0", TTouchstoneVersion::tv2}, {",+2E0", TTouchstoneVersion::tv2},
    };
    for (const auto& c : good) {
        Inst.Stored.clear();
        // The fake is set to the other version first, so a value left from an earlier case cannot
        // pass for the wanted one.
        Inst.StoredVersion = c.Want == TTouchstoneVersion::tv1 ? TTouchstoneVersion::tv2 : TTouchstoneVersion::tv1;
        Session.Execute("MMEM:STOR:SNP \"" + file + "\"" + c.Params);
        EXPECT_TRUE(ErrorCodes().empty()) << c.Params;
        EXPECT_EQ(Inst.Stored, stored) << c.Params;
        EXPECT_EQ(Inst.StoredVersion, c.Want) << c.Params;
    }
    // Anything else stores nothing and says why.
    const struct {
        std::string Params;
        int Code;
    } bad[] = {
        {",3", scpierr::IllegalParameterValue},   {",1.5", scpierr::IllegalParameterValue},
        {",2,1", scpierr::ParameterNotAllowed},    {",V2", scpierr::DataTypeError},
        {",\"2\"", scpierr::DataTypeError},
    };
    // A bad version stores nothing: 3 and 1.5 are illegal values, a third parameter is too many,
    // and a word or a quoted "2" has the wrong type.
    for (const auto& c : bad) {
        Inst.Stored.clear();
        Session.Execute("MMEM:STOR:SNP \"" + file + "\"" + c.Params);
        EXPECT_EQ(ErrorCodes(), std::vector<int>{c.Code}) << c.Params;
        EXPECT_TRUE(Inst.Stored.empty()) << c.Params;
    }
    // The number before the file name is refused as a type error: the file name must come first.
    Session.Execute("MMEM:STOR:SNP 2,\"" + file + "\"");
    EXPECT_EQ(ErrorCodes(), std::vector<int>{scpierr::DataTypeError});
    EXPECT_TRUE(Inst.Stored.empty());
}

// Patterns are compared as a whole vector in order, so an added, dropped or reordered pattern
// fails too. Square brackets mark an optional node and <n> a numeric suffix.
TEST_F(ScpiSessionTest, EveryCommandIsInTheTable)
{
    // The documented set (README, man page); a pattern removed or renamed shows here.
    const std::vector<std::string> expected = {
        "*IDN",
        "*RST",
        "*CLS",
        "*OPC",
        "*WAI",
        "*TST",
        "*ESR",
        "*ESE",
        "*SRE",
        "*STB",
        "SYSTem:ERRor[:NEXT]",
        "SYSTem:ERRor:COUNt",
        "SYSTem:ERRor:ALL",
        "SYSTem:VERSion",
        "SYSTem:CONNect",
        "SYSTem:DISConnect",
        "SYSTem:STATus",
        "[SENSe:]FREQuency:STARt",
        "[SENSe:]FREQuency:STOP",
        "[SENSe:]SWEep:POINts",
        "[SENSe:]SWEep:SPACing",
        "[SENSe:]AVERage:COUNt",
        "[SENSe:]MODE",
        "[SENSe:]FREQuency:DATA",
        "INITiate[:IMMediate]",
        "INITiate:CONTinuous",
        "ABORt",
        "CALCulate:DATA:SDATa",
        "CALCulate:DATA:FDATa",
        "CALCulate:FIT",
        "CALCulate:FIT:ORDer",
        "CALCulate:FIT:WEIGht",
        "CALCulate:MARKer<n>:FREQuency",
        "CALCulate:MARKer<n>:Y",
        "CALCulate:ANALysis",
        "CALCulate:MATCh",
        "CALCulate:MATCh:TOPology",
        "CALCulate:DEEMbed:FILE",
        "CALCulate:DEEMbed[:STATe]",
        "CALCulate:LIMit:FILE",
        "CALCulate:LIMit[:STATe]",
        "CALCulate:LIMit:FAIL",
        "CALCulate:LIMit:FAIL:COUNt",
        "FORMat[:DATA]",
        "FORMat:BORDer",
        "MMEMory:LOAD:CALibration",
        "MMEMory:STORe:SNP",
    };
    EXPECT_EQ(Session.Patterns(), expected);
    // The README documents every command and every curve name.
    std::ifstream in(std::string(ORVALIS_SOURCE_DIR) + "/README.md");
    // ORVALIS_SOURCE_DIR must be defined when building the test. If the README cannot be opened,
    // the text is empty and the section assertion fails.
    const std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t section = readme.find("## Remote control");
    ASSERT_NE(section, std::string::npos);
    // Each pattern must appear after the section heading right after a backtick. Each curve name
    // must appear wrapped in backticks.
    for (const std::string& p : expected)
        EXPECT_NE(readme.find("`" + p, section), std::string::npos) << p;
    for (const TScpiParamName& n : ScpiParamNames())
        EXPECT_NE(readme.find(std::string("`") + n.Name + "`", section), std::string::npos) << n.Name;
    // *RST calls the instrument's Reset once; the answer is the text SYST:VERS? gives.
    EXPECT_EQ(Session.Execute("*RST;SYST:VERS?"), "1999.0\n");
    EXPECT_EQ(Inst.Resets, 1);
}

// The bytes of a float as a block holds it: big-endian (NORMal) or little-endian (SWAPped).
template <class TFloat>
std::string FloatBytes(TFloat AValue, bool ALittle)
{
    using TBits = std::conditional_t<sizeof(TFloat) == 4, std::uint32_t, std::uint64_t>;
    // bit_cast keeps the exact bits, so NaN and signed zero are compared byte for byte.
    const TBits bits = std::bit_cast<TBits>(AValue);
    std::string r;
    // Bytes are taken from the most significant down, which is big-endian; reversing gives
    // little-endian. 0.5f is 3F 00 00 00.
    for (int i = int(sizeof(TBits)) - 1; i >= 0; --i)
        r += char((bits >> (8 * i)) & 0xff);
    if (ALittle)
        r = std::string(r.rbegin(), r.rend());
    return r;
}

// A block is '#', one digit giving how many length digits follow, the length, then the bytes.
// "#216" is 2 digits for 16 bytes: 4 floats × 4.
TEST_F(ScpiSessionTest, DataQueriesAnswerInBinaryBlocks)
{
    Inst.Data = {{1000000, {0.5f, -0.25f}, 0.0f}, {2000000, {0.125f, 1e-7f}, 0.0f}};
    // The defaults are ASC,0 and NORM.
    EXPECT_EQ(Session.Execute("FORM?;FORM:BORD?"), "ASC,0;NORM\n");
    // Big-endian by default, as instruments send them; the exact bits of each value.
    EXPECT_EQ(Session.Execute("FORM REAL,32;CALC:DATA:SDAT?"),
              "#216" + FloatBytes(0.5f, false) + FloatBytes(-0.25f, false) + FloatBytes(0.125f, false) +
                  FloatBytes(1e-7f, false) + "\n");
    EXPECT_EQ(FloatBytes(0.5f, false), std::string("\x3f\x00\x00\x00", 4));
    EXPECT_EQ(Session.Execute("FORM:BORD SWAP;CALC:DATA:SDAT?"),
              "#216" + FloatBytes(0.5f, true) + FloatBytes(-0.25f, true) + FloatBytes(0.125f, true) +
                  FloatBytes(1e-7f, true) + "\n");
    // SWAP from the line before still holds, so two 8-byte frequencies go little-endian: 2 × 8 =
    // 16.
    EXPECT_EQ(Session.Execute("FORMat:DATA REAL,64;SENS:FREQ:DATA?"),
              "#216" + FloatBytes(1e6, true) + FloatBytes(2e6, true) + "\n");
    // REAL alone is REAL,64; a block beside other answers is one field of the line.
    EXPECT_EQ(Session.Execute("FORM:BORD NORM;FORM REAL;CALC:DATA:FDAT? SWR;*OPC?;FORM?;FORM:BORD?"),
              "#216" + FloatBytes(1.5, false) + FloatBytes(1.5, false) + ";1;REAL,64;NORM\n");
    // The length takes as many digits as it needs.
    Inst.Data.assign(100, {1000000, {0.5f, 0.5f}, 0.0f});
    // At this point the format is REAL,64: 100 points × 2 values × 8 bytes = 1600, so the length
    // needs four digits.
    const std::string big = Session.Execute("CALC:DATA:SDAT?");
    EXPECT_EQ(big.substr(0, 6), "#41600");
    // 6 header bytes, 1600 data bytes and the closing '\n'.
    EXPECT_EQ(big.size(), 6u + 1600u + 1u);
    // *RST: text again, big-endian.
    EXPECT_EQ(Session.Execute("FORM REAL,32;FORM:BORD SWAP;*RST;FORM?;FORM:BORD?"), "ASC,0;NORM\n");
    // Data now holds 100 points at 1 MHz, so the text begins with the same frequency repeated.
    EXPECT_EQ(Session.Execute("FORM REAL,32;FORM ASC,0;SENS:FREQ:DATA?").substr(0, 16), "1000000,1000000,");
    EXPECT_TRUE(ErrorCodes().empty());
}

// Fields is the number of answers on the line. ErrorsBefore and ErrorsAfter count the queued
// errors without and with data. For example, the three data queries of the last case each fail
// before a measurement and none fail after.
TEST_F(ScpiSessionTest, EveryQueryLineGetsOneAnswerPerQuery)
{
    // Fields per line, and errors queued before and after a measurement.
    const struct {
        std::string Line;
        std::size_t Fields;
        std::size_t ErrorsBefore;
        std::size_t ErrorsAfter;
    } cases[] = {
        {"*IDN?", 1, 0, 0},
        {"CALC:DATA:SDAT?", 1, 1, 0},
        {"CALC:DATA:SDAT?;*IDN?", 2, 1, 0},
        {"SENS:FREQ:DATA?;FOO?;*OPC?", 3, 2, 1},
        {"FOO:BAR?", 1, 1, 1},
        {"SENS:FREQ:STAR 1e6", 0, 0, 0},
        {"SENS:FREQ:STAR 1V;FREQ:STAR?", 1, 1, 1},
        {"CALC:DATA:FDAT? NOPE;CALC:DATA:FDAT? SWR;*ESR?", 3, 2, 1},
        {"CALC:MARK3:FREQ?;CALC:MARK1:Y?", 2, 1, 1},
        {"*IDN? 1;*OPC?", 2, 1, 1},
        {"FOO?:BAR;*OPC?", 2, 1, 1},
        {"*OPC?;;*IDN?", 2, 0, 0},
        {"CALC:FIT?;CALC:ANAL?", 2, 0, 0},
        {"MMEM:LOAD:CAL \"unterminated;*IDN?", 1, 1, 1},
        {"ABOR?;SYST:ERR:COUN?", 2, 1, 1},
        {"   ", 0, 0, 0},
        {"FORM?;FORM:BORD?;SENS:FREQ:DATA?", 3, 1, 0},
        {"SENS:FREQ:DATA? ;CALC:DATA:FDAT? SWR;CALC:DATA:SDAT?", 3, 3, 0},
    };
    // The three formats cover text, 32-bit little-endian and 64-bit big-endian. The settings
    // persist in the session between cases.
    const std::string formats[] = {"FORM ASC", "FORM REAL,32;FORM:BORD SWAP", "FORM REAL,64;FORM:BORD NORM"};
    for (const bool measured : {false, true}) {
        Inst.Data.clear();
        if (measured)
            for (int i = 0; i < 5; ++i)
                Inst.Data.push_back({1000000 + 1000 * i, {0.5f, -0.75f}, 0.0f});
        for (const std::string& format : formats) {
            Session.Execute(format);
            ASSERT_TRUE(ErrorCodes().empty()) << format;
            const std::string what = format + (measured ? ", measured: " : ", not measured: ");
            // Each line alone, byte by byte as a slow link delivers it.
            for (const auto& c : cases) {
                test::TScpiReader reader;
                // Feeding one byte at a time and running after each shows a partial line never
                // answers early.
                for (char ch : c.Line + "\n") {
                    Session.Feed(std::string(1, ch));
                    reader.Add(Session.Run());
                }
                std::vector<test::TScpiField> fields;
                if (c.Fields == 0) {
                    EXPECT_EQ(reader.Buffered(), 0u) << what << c.Line;
                } else {
                    ASSERT_TRUE(reader.Next(fields)) << what << c.Line;
                    EXPECT_EQ(fields.size(), c.Fields) << what << c.Line;
                    EXPECT_EQ(reader.Buffered(), 0u) << what << c.Line;
                }
                // The queue is counted, then cleared, so counts do not carry over between cases.
                EXPECT_EQ(Session.Errors().Count(), measured ? c.ErrorsAfter : c.ErrorsBefore) << what << c.Line;
                Session.Errors().Clear();
            }
            // All lines at once, as a script's writes bunch up in the network: the answers
            // line up with the query lines in order.
            std::string all;
            for (const auto& c : cases)
                all += c.Line + "\n";
            test::TScpiReader reader;
            // Seven-byte pieces cut lines anywhere, and Run(5) leaves work behind. The final
            // unlimited Run drains the rest, so answers must still line up with query lines in
            // order.
            for (std::size_t pos = 0; pos < all.size(); pos += 7) {
                Session.Feed(std::string_view(all).substr(pos, 7));
                reader.Add(Session.Run(5));
            }
            reader.Add(Session.Run());
            for (const auto& c : cases) {
                if (c.Fields == 0)
                    continue;
                std::vector<test::TScpiField> fields;
                ASSERT_TRUE(reader.Next(fields)) << what << c.Line;
                ASSERT_EQ(fields.size(), c.Fields) << what << c.Line;
                // This line's first field is a block only with data in a binary format. Without
                // data it is empty. With data there are 5 points × 2 = 10 values of 4 or 8 bytes
                // each.
                if (c.Line == "CALC:DATA:SDAT?;*IDN?") {
                    EXPECT_EQ(fields[1].Data, "Orvalis,Orvalis VNA,simulator,0.1.0") << what;
                    const bool binary = format != "FORM ASC";
                    EXPECT_EQ(fields[0].Block, binary && measured) << what;
                    if (!measured)
                        EXPECT_EQ(fields[0].Data, "") << what;
                    else if (binary)
                        EXPECT_EQ(fields[0].Data.size(), 10u * (format == formats[1] ? 4 : 8)) << what;
                    else
                        EXPECT_EQ(fields[0].Data.substr(0, 10), "0.5,-0.75,") << what;
                }
            }
            EXPECT_EQ(reader.Buffered(), 0u) << what;
            Session.Errors().Clear();
        }
    }
}

// Every text the instrument gives holds the program's Unicode signs, and an error of its too.
class TUnicodeInstrument : public TFakeInstrument {
public:
    // Every text and error message has non-ASCII signs. MarkerFreq throws a std::runtime_error,
    // which the session reports as -200 with its message, while MarkerValue keeps its own
    // DataStale code.
    TScpiIdentity Identity() const override { return {"Orvalis \u00b5", "VNA \u03a9", "sim", "1\u00b0"}; }
    std::string FitText() const override { return "Tank 1: L1 = 2.2 \u00b5H, R1 = 50 \u03a9, \u2220\u0393 = 30\u00b0"; }
    std::string AnalysisText() const override { return "|\u0393| min 0.1 \u2264 \u221e \u65e5"; }
    std::string StatusText() const override { return "\u03c4 \u2192 \u00b1"; }
    double MarkerFreq(int) const override { throw std::runtime_error("marker at 1 \u00b5s, \u03c9 too high"); }
    std::pair<double, double> MarkerValue(int) const override { throw EScpiError(scpierr::DataStale, "\u0393 \u00b0"); }
};

TEST_F(ScpiSessionTest, EveryAnswerIsPlainAscii)
{
    TUnicodeInstrument inst;
    inst.Data = {{1000000, {-0.5f, -0.25f}, 0.0f}};
    // Every folder is refused here, so file queries answer without touching disk.
    TScpiSession session(inst, TScpiFileGuard({}, false));
    auto ascii = [](const std::string& AText) {
        return std::all_of(AText.begin(), AText.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    // Every pattern of the table asked as a query, in its long form.
    for (const std::string& pattern : session.Patterns()) {
        std::string header;
        // Dropping the brackets keeps the optional nodes, giving the long form. <n> becomes 2, and
        // FDATa gets SWR as its required parameter.
        for (char c : pattern)
            if (c != '[' && c != ']')
                header += c;
        if (const std::size_t n = header.find("<n>"); n != std::string::npos)
            header.replace(n, 3, "2");
        const std::string query = header + "?" + (pattern == "CALCulate:DATA:FDATa" ? " SWR" : "");
        const std::string answer = session.Execute(query);
        EXPECT_TRUE(ascii(answer)) << query << ": " << answer;
        // Even a pattern with no query form, or a query that fails, must give at least the line's
        // '\n'.
        EXPECT_FALSE(answer.empty()) << query;  // a query always answers
        const std::string errors = session.Execute("SYST:ERR:ALL?");
        EXPECT_TRUE(ascii(errors)) << query << ": " << errors;
    }
    EXPECT_EQ(session.Execute("CALC:FIT?"), "\"Tank 1: L1 = 2.2 uH, R1 = 50 Ohm, arg Gamma = 30deg\"\n");
    EXPECT_EQ(session.Execute("*IDN?;SYST:STAT?"), "Orvalis u,VNA Ohm,sim,1deg;\"tau -> +/-\"\n");
    // Both marker queries fail and give empty fields. The third field lists both errors, spelled
    // in ASCII.
    EXPECT_EQ(session.Execute("CALC:MARK1:FREQ?;CALC:MARK1:Y?;SYST:ERR:ALL?"),
              ";;-200,\"Execution error; marker at 1 us, omega too high\","
              "-230,\"Data corrupt or stale; Gamma deg\"\n");
    // Binary blocks pass as they are: their bytes are not text.
    const std::string block = session.Execute("FORM REAL,32;CALC:DATA:SDAT?");
    // "#18": one length digit, 8 bytes for one point's two floats; the bytes are passed as they
    // are, not spelled.
    EXPECT_EQ(block, "#18" + FloatBytes(-0.5f, false) + FloatBytes(-0.25f, false) + "\n");
}

TEST_F(ScpiSessionTest, StatusRegistersFollowErrorsAndOperations)
{
    // All four registers start at 0.
    EXPECT_EQ(Session.Execute("*ESR?;*STB?;*ESE?;*SRE?"), "0;0;0;0\n");
    // Each class of error sets its event bit; the status byte tells an error is waiting.
    const struct {
        std::string Line;
        int Bit;
    } cases[] = {
        {"FOO", 0x20},                // command error
        {"SENS:FREQ:STAR 50", 0x10},  // execution error
        {"INIT", 0x10},               // hardware missing: an execution error too
    };
    for (const auto& c : cases) {
        Session.Execute(c.Line);
        // 4 in the status byte says the error queue is not empty.
        EXPECT_EQ(Session.Execute("*STB?"), "4\n") << c.Line;
        EXPECT_EQ(Session.Execute("*ESR?"), std::to_string(c.Bit) + "\n") << c.Line;
        // Reading *ESR? clears it, so the second read is 0 while the queue still holds the entry.
        EXPECT_EQ(Session.Execute("*ESR?"), "0\n") << c.Line;  // reading clears it
        Session.Errors().Clear();
    }
    Session.Errors().Push(scpierr::QueryInterrupted);
    Session.Errors().Push(scpierr::InputBufferOverrun);
    // The two classes set bits 4 and 8: 4 + 8 = 12.
    EXPECT_EQ(Session.Execute("*ESR?"), "12\n");
    // The summaries: ESB when an enabled event is set, MSS when an enabled summary is.
    Session.Execute("*CLS;*ESE 48;*SRE 255;FOO");
    // *ESE 48 enables both error bits. *SRE 255 reads back as 191, since bit 64 cannot be enabled.
    // The status byte 100 is 64 + 32 + 4: MSS, ESB and the queue.
    EXPECT_EQ(Session.Execute("*ESE?;*SRE?;*STB?"), "48;191;100\n");
    Session.Execute("*SRE 4");
    EXPECT_EQ(Session.Execute("*STB?"), "100\n");
    Session.Execute("*SRE 0");
    // With *SRE 0 no summary is enabled, so MSS drops: 32 + 4 = 36.
    EXPECT_EQ(Session.Execute("*STB?"), "36\n");
    // Emptying the queue clears its bit 4, leaving 32.
    EXPECT_EQ(Session.Execute("SYST:ERR:ALL?;*STB?"), "-113,\"Undefined header; FOO\";32\n");
    EXPECT_EQ(Session.Execute("*ESR?;*STB?"), "32;0\n");
    EXPECT_EQ(Session.Execute("*ESE?"), "48\n");  // *ESR? and *CLS keep the enables

    // *OPC: the bit once the sweep has ended, at once when none runs.
    Session.Execute("*ESE 0;*OPC");
    // With no sweep running, *OPC sets bit 1 at once. *ESE 0 keeps the summary out.
    EXPECT_EQ(Session.Execute("*ESR?"), "1\n");
    Session.Execute("SYST:CONN;INIT;*OPC");
    // While the fake is busy the bit stays 0; it is checked again when *ESR? is read.
    EXPECT_EQ(Session.Execute("*ESR?"), "0\n");
    Inst.Sweeping = false;
    EXPECT_EQ(Session.Execute("*ESR?"), "1\n");
    // An end not yet seen when the next sweep starts still counts.
    Session.Execute("INIT;*OPC");
    // The sweep ends before any read, and the next INIT must not lose that end.
    Inst.Sweeping = false;
    Session.Execute("INIT");
    EXPECT_EQ(Session.Execute("*ESR?"), "1\n");
    // *CLS forgets a pending *OPC.
    Session.Execute("*OPC;*CLS");
    // INIT at the line above started a sweep, so *OPC is pending when *CLS drops it; its end then
    // sets nothing.
    Inst.Sweeping = false;
    EXPECT_EQ(Session.Execute("*ESR?;SYST:ERR:ALL?"), "0;0,\"No error\"\n");

    // SYST:ERR:ALL? empties the queue, oldest first.
    Session.Execute("FOO;SENS:SWE:POIN 0");
    // ALL? joins the entries with commas and empties the queue, so the count after it is 0.
    EXPECT_EQ(Session.Execute("SYST:ERR:ALL?;SYST:ERR:COUN?"),
              "-113,\"Undefined header; FOO\",-222,\"Data out of range; allowed: 2 to 100000\";0\n");
}

// An instrument with a fixture and limit lines: what the window keeps of them.
class TFixtureInstrument : public TFakeInstrument {
public:
    // Empty names mean no file, which is why SetDeembedOn refuses ON without one. LimitVerdict
    // throws DataStale until a test sets Verdict.
    std::string Fixture, Limits;
    bool FixtureOn = false, LimitsState = false;
    std::optional<TScpiLimitVerdict> Verdict;

    void LoadDeembedFile(const std::string& AFileName) override { Fixture = AFileName; }
    std::string DeembedFile() const override { return Fixture; }
    bool DeembedOn() const override { return FixtureOn; }
    void SetDeembedOn(bool AOn) override
    {
        if (AOn && Fixture.empty())
            throw EScpiError(scpierr::SettingsConflict, "no fixture file");
        FixtureOn = AOn;
    }
    void LoadLimitsFile(const std::string& AFileName) override { Limits = AFileName; }
    std::string LimitsFile() const override { return Limits; }
    bool LimitsOn() const override { return LimitsState; }
    void SetLimitsOn(bool AOn) override { LimitsState = AOn; }
    TScpiLimitVerdict LimitVerdict() const override
    {
        if (!Verdict)
            throw EScpiError(scpierr::DataStale, "no measurement was checked");
        return *Verdict;
    }
};

TEST_F(ScpiSessionTest, FixtureAndLimitCommandsTakeOnlyAllowedFiles)
{
    namespace fs = std::filesystem;
    const fs::path home = Home.Path().toStdString();
    const fs::path jig = home / "jig.s2p";
    const fs::path mask = home / "mask.ini";
    std::ofstream(jig) << "# Hz S RI R 50\n";
    std::ofstream(mask) << "[a]\n";
    TFixtureInstrument inst;
    // Only files under home are allowed.
    TScpiSession session(inst, TScpiFileGuard({home.string()}, false));
    auto codes = [&session] {
        std::vector<int> r;
        while (session.Errors().Count() > 0) {
            const std::string e = session.Errors().Pop();
            r.push_back(std::stoi(e.substr(0, e.find(','))));
        }
        return r;
    };

    // Before any file: the state is off and the names empty.
    EXPECT_EQ(session.Execute("CALC:DEEM?;DEEM:FILE?;:CALC:LIM:STAT?;FILE?"), "0;\"\";0;\"\"\n");
    // The fake refuses ON without a file, and its code reaches the queue unchanged.
    session.Execute("CALC:DEEM ON");
    EXPECT_EQ(codes(), std::vector<int>{scpierr::SettingsConflict});

    // STAT after DEEM:FILE follows CALC:DEEM, and ":CALC:LIM 1" reaches STATe, whose node is
    // optional.
    session.Execute("CALC:DEEM:FILE \"" + jig.string() + "\";STAT ON");
    session.Execute(":CALCULATE:LIMIT:FILE '" + mask.string() + "';:CALC:LIM 1");
    EXPECT_TRUE(codes().empty());
    EXPECT_EQ(inst.Fixture, fs::weakly_canonical(jig).string());
    EXPECT_EQ(inst.Limits, fs::weakly_canonical(mask).string());
    // The long forms DEEMBED and STATE match as well as the short ones.
    EXPECT_EQ(session.Execute("CALC:DEEMBED:STATE?;:CALC:LIM?"), "1;1\n");
    EXPECT_EQ(session.Execute("CALC:DEEM:FILE?"), ScpiQuote(inst.Fixture) + "\n");
    session.Execute("CALC:DEEM OFF;:CALC:LIM:STAT 0");
    EXPECT_FALSE(inst.FixtureOn);
    EXPECT_FALSE(inst.LimitsState);

    // The verdict of the last measurement, and none before one was checked.
    EXPECT_EQ(session.Execute("CALC:LIM:FAIL?"), "\n");
    EXPECT_EQ(codes(), std::vector<int>{scpierr::DataStale});
    // FAIL? answers 1 and FAIL:COUN? answers 3; the third value is not asked for here.
    inst.Verdict = TScpiLimitVerdict{true, 3, 40};
    EXPECT_EQ(session.Execute("CALC:LIM:FAIL?;FAIL:COUN?"), "1;3\n");
    inst.Verdict = TScpiLimitVerdict{false, 0, 40};
    EXPECT_EQ(session.Execute("CALC:LIM:FAIL?;FAIL:COUNT?"), "0;0\n");

    // The same folder rules as every file command: nothing outside, nothing missing, no folder.
    fs::create_directory(home / "sub");
    // The same folder rules as the MMEM commands: outside, missing, a folder, a ".." escape, an
    // unquoted name, and an illegal state word.
    const struct {
        std::string Line;
        int Code;
    } cases[] = {
        {"CALC:DEEM:FILE \"/etc/hostname\"", scpierr::FileNameError},
        {"CALC:LIM:FILE \"/etc/hostname\"", scpierr::FileNameError},
        {"CALC:DEEM:FILE \"" + (home / "missing.s2p").string() + "\"", scpierr::FileNameNotFound},
        {"CALC:LIM:FILE \"" + (home / "sub").string() + "\"", scpierr::FileNameError},
        {"CALC:LIM:FILE \"" + (home / ".." / "mask.ini").string() + "\"", scpierr::FileNameError},
        {"CALC:DEEM:FILE jig", scpierr::DataTypeError},
        {"CALC:LIM:STAT MAYBE", scpierr::IllegalParameterValue},
    };
    for (const auto& c : cases) {
        session.Execute(c.Line);
        EXPECT_EQ(codes(), std::vector<int>{c.Code}) << c.Line;
    }
    // Refused commands leave the loaded names as they were.
    EXPECT_EQ(inst.Fixture, fs::weakly_canonical(jig).string());
    EXPECT_EQ(inst.Limits, fs::weakly_canonical(mask).string());
}

TEST_F(ScpiSessionTest, AnInstrumentWithoutFixturesOrLimitsSaysSo)
{
    // The plain fake keeps the interface's defaults, as an instrument written before them does.
    const std::string file = Home.File(QStringLiteral("jig.s2p")).toStdString();
    std::ofstream(file) << "# Hz S RI R 50\n";
    // The plain fake keeps the interface's defaults: each of the three queries answers an empty
    // field.
    EXPECT_EQ(Session.Execute("CALC:DEEM?;:CALC:LIM:FAIL?;:CALC:LIM:FILE?"), ";;\n");
    Session.Execute("CALC:DEEM:FILE \"" + file + "\"");
    Session.Execute("CALC:LIM ON");
    const std::string all = Session.Errors().PopAll();
    EXPECT_NE(all.find("-200,\"Execution error; de-embedding: not supported"), std::string::npos) << all;
    EXPECT_NE(all.find("limit lines: not supported"), std::string::npos) << all;
    // Ten quote marks mean five quoted entries: three from the queries and two from the commands.
    EXPECT_EQ(std::count(all.begin(), all.end(), '"'), 2 * 5) << all;
}

// CALC:MATC?: the numbers the analysis core gives for the same data, read back from the text.
class ScpiMatchTest : public ScpiSessionTest {
protected:
    // 201 points from 5 MHz in 20 kHz steps to 9 MHz. The reactance is ωL - 1/(ωC); at 7 MHz that
    // is 87.96 - 113.68 ≈ -25.7 Ω, hence "12.00 - j" in the first answer line. Γ = (z - 50)/(z +
    // 50).
    void SetUp() override
    {
        // A short vertical, 12 Ω + 2 µH + 200 pF in series, over 5 to 9 MHz as reflection coefficients.
        for (int i = 0; i <= 200; ++i) {
            const std::int64_t f = 5000000 + 20000 * i;
            const double w = 6.283185307179586 * double(f);
            const std::complex<double> z(12.0, w * 2e-6 - 1.0 / (w * 200e-12));
            const std::complex<double> g = (z - 50.0) / (z + 50.0);
            Inst.Data.push_back({f, TComplex(float(g.real()), float(g.imag())), 0.0f});
        }
        // The reference values are computed from the same float data the session sees, converted
        // back to impedance, so both sides start from equal inputs.
        for (const TScanPoint& p : Inst.Data)
            Z.push_back({p.Freq, ImpedanceFromGamma(p.Value), 0.0f});
        std::vector<TComplexD> zd;
        for (const TScanPoint& p : Z)
            zd.emplace_back(p.Value.Re, p.Value.Im);
        Curve.emplace(TSweepAxis::Of(Z), zd);
    }

    // The numbers after each APrefix in the text, in order ("return loss 43.07 dB" -> 43.07).
    static std::vector<double> NumbersAfter(const std::string& AText, const std::string& APrefix)
    {
        std::vector<double> out;
        // Searching on from at + 1 finds each later prefix, and stod reads the number that starts
        // right after it.
        for (std::size_t at = AText.find(APrefix); at != std::string::npos; at = AText.find(APrefix, at + 1))
            out.push_back(std::stod(AText.substr(at + APrefix.size())));
        return out;
    }
    // Part values with their prefixes, in order of the text: "L 1.234 uH" -> 1.234e-6.
    static std::vector<double> PartValues(const std::string& ALine)
    {
        std::vector<double> out;
        // Matches "L" or "C", a space, a number, an optional metric prefix, then H or F; with no
        // prefix the scale is 1.
        const std::regex part("[LC] ([0-9.]+) ([pnumk]?)[HF]");
        for (auto it = std::sregex_iterator(ALine.begin(), ALine.end(), part); it != std::sregex_iterator(); ++it) {
            const std::string prefix = (*it)[2];
            const double scale = prefix == "p"   ? 1e-12
                                 : prefix == "n" ? 1e-9
                                 : prefix == "u" ? 1e-6
                                 : prefix == "m" ? 1e-3
                                 : prefix == "k" ? 1e3
                                                 : 1.0;
            out.push_back(std::stod((*it)[1]) * scale);
        }
        return out;
    }
    // The answer is one quoted text. Its first and last quote are cut away, and it is split at
    // each escaped "\n".
    static std::vector<std::string> Lines(const std::string& AAnswer)
    {
        // The quoted text with its line ends written as \n.
        std::string text = AAnswer.substr(1, AAnswer.rfind('"') - 1);
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t at = text.find("\\n"); at != std::string::npos; at = text.find("\\n", start)) {
            lines.push_back(text.substr(start, at - start));
            start = at + 2;
        }
        lines.push_back(text.substr(start));
        return lines;
    }

    TScanArray Z;
    // Optional because the curve is built only in SetUp, from Z.
    std::optional<TImpedanceCurve> Curve;
};

// Marker 1 alone asks for L-sections at its frequency. The first line is a header, then one line
// for each solution.
TEST_F(ScpiMatchTest, MarkerOneAloneGivesTheLSectionsOfTheCoreAtItsFrequency)
{
    Session.Execute("CALC:MARK1:FREQ 7MHz");
    const std::string answer = Session.Execute("CALC:MATC?");
    EXPECT_TRUE(ErrorCodes().empty()) << answer;
    EXPECT_TRUE(std::all_of(answer.begin(), answer.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    EXPECT_NE(answer.find(" Ohm"), std::string::npos) << answer;
    const TLMatch m = MatchL(Curve->ZAt(7e6), 7e6, {});
    const std::vector<std::string> lines = Lines(answer);
    ASSERT_EQ(lines.size(), m.Solutions.size() + 1) << answer;
    ASSERT_EQ(m.Solutions.size(), 4u);
    EXPECT_EQ(lines[0].rfind("L at 7000000 Hz, load 12.00 - j", 0), 0u) << lines[0];
    for (std::size_t i = 0; i < m.Solutions.size(); ++i) {
        SCOPED_TRACE(lines[i + 1]);
        const TMatchSolution& s = m.Solutions[i];
        const std::vector<double> values = PartValues(lines[i + 1]);
        std::vector<double> expected;
        // Absent parts are skipped, so the values line up with the parts the text names; each must
        // be within 0.1 %.
        for (const TMatchPart& p : {s.Series, s.Shunt, s.E12[0], s.E12[1], s.E24[0], s.E24[1]}) {
            if (p.Kind != TPartKind::None)
                expected.push_back(p.Value);
        }
        ASSERT_EQ(values.size(), expected.size());
        for (std::size_t k = 0; k < values.size(); ++k)
            EXPECT_NEAR(values[k], expected[k], 1e-3 * expected[k]);
        // 0.006 allows for the text rounding to two decimals.
        EXPECT_NEAR(NumbersAfter(lines[i + 1], "; return loss ").at(0), s.ReturnLossDb, 0.006);
        EXPECT_NEAR(NumbersAfter(lines[i + 1], "; loaded Q ").at(0), s.LoadedQ, 0.006);
        const TMatchedResponse r = MatchedResponse(Z, s, DesignParts(s), 7e6, {});
        // Only checked when the matched response has a lower SWR 2.0 edge.
        if (r.Bands[1].Low.Exists()) {
            EXPECT_NEAR(NumbersAfter(lines[i + 1], "SWR 2.0: ").at(0), r.Bands[1].Low.Value, 0.51);
        }
    }
}

TEST_F(ScpiMatchTest, MarkersOneAndTwoGiveTheBandsNetworksOfTheChosenTopology)
{
    EXPECT_EQ(Session.Execute("CALC:MATC:TOP?"), "L\n");
    // The two markers set a 6.8 to 7.3 MHz band. "pi" matches in lower case and answers PI.
    Session.Execute("CALC:MARK1:FREQ 7.3MHz;CALC:MARK2:FREQ 6.8MHz;CALC:MATC:TOP pi");
    EXPECT_EQ(Session.Execute("CALC:MATC:TOP?"), "PI\n");
    for (const auto& [word, topology] : {std::pair{"PI", TMatchTopology::Pi}, std::pair{"T", TMatchTopology::T},
                                         std::pair{"L", TMatchTopology::L}}) {
        SCOPED_TRACE(word);
        Session.Execute(std::string("CALCulate:MATCh:TOPology ") + word);
        const std::string answer = Session.Execute("CALC:MATC?");
        EXPECT_TRUE(ErrorCodes().empty()) << answer;
        // The load frequency is the band's middle: (6.8 + 7.3) / 2 = 7.05 MHz, as the header line
        // says.
        const double f0 = 7.05e6;
        const TBandMatch m = MatchOverBand(Z, Curve->ZAt(f0), f0, 6.8e6, 7.3e6, topology, {});
        const std::vector<std::string> lines = Lines(answer);
        ASSERT_EQ(lines.size(), m.Networks.size() + 1) << answer;
        EXPECT_EQ(lines[0].rfind(TopologyText(topology) + " over 6800000 Hz to 7300000 Hz, load at 7050000 Hz", 0), 0u)
            << lines[0];
        EXPECT_NEAR(NumbersAfter(lines[0], "; best L-section ").at(0), m.BestL.WorstReturnLossDb, 0.006);
        // The Bode-Fano limit must exceed the first network's worst return loss.
        EXPECT_GT(NumbersAfter(lines[0], "; Bode-Fano limit ").at(0), m.Networks.front().WorstReturnLossDb);
        for (std::size_t i = 0; i < m.Networks.size(); ++i) {
            SCOPED_TRACE(lines[i + 1]);
            EXPECT_NEAR(NumbersAfter(lines[i + 1], "; worst return loss ").at(0), m.Networks[i].WorstReturnLossDb, 0.006);
            std::vector<double> expected;
            for (const TMatchPart& p : m.Networks[i].Parts) {
                if (p.Kind != TPartKind::None)
                    expected.push_back(p.Value);
            }
            const std::vector<double> values = PartValues(lines[i + 1]);
            // At least as many values as parts, since the regex may find more on the line.
            ASSERT_GE(values.size(), expected.size());
            for (std::size_t k = 0; k < expected.size(); ++k)
                EXPECT_NEAR(values[k], expected[k], 1e-3 * expected[k]);
        }
    }
    // *RST brings the topology back to L.
    Session.Execute("CALC:MATC:TOP T;*RST");
    EXPECT_EQ(Session.Execute("CALC:MATC:TOP?"), "L\n");
}

TEST_F(ScpiMatchTest, WhatCannotBeMatchedIsAnErrorWithItsCode)
{
    const struct {
        std::string Setup;
        int Code;
    } cases[] = {
        {"", scpierr::DataStale},                                           // no marker placed
        {"CALC:MARK1:FREQ 7MHz;CALC:MATC:TOP PI", scpierr::SettingsConflict},  // pi without a band
        {"CALC:MARK1:FREQ 20MHz", scpierr::DataOutOfRange},                 // outside the sweep
        {"CALC:MARK1:FREQ 7MHz;SENS:MODE TRAN", scpierr::SettingsConflict},   // not a reflection
    };
    // Each case starts from *RST, no markers and reflection mode, and its setup errors are
    // drained. Then CALC:MATC? must answer an empty field with exactly one code.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Setup);
        Session.Execute("*RST");
        Inst.Markers.clear();
        Inst.Refl = true;
        Session.Execute(c.Setup);
        ErrorCodes();
        EXPECT_EQ(Session.Execute("CALC:MATC?"), "\n");
        EXPECT_EQ(ErrorCodes(), std::vector<int>{c.Code});
    }
    // An unknown topology word is refused.
    Session.Execute("CALC:MATC:TOP STAR");
    EXPECT_EQ(ErrorCodes(), std::vector<int>{scpierr::IllegalParameterValue});
    Inst.Refl = true;
    Inst.Data.clear();
    Session.Execute("CALC:MARK1:FREQ 7MHz");
    EXPECT_EQ(Session.Execute("CALC:MATC?"), "\n");
    EXPECT_EQ(ErrorCodes(), std::vector<int>{scpierr::DataStale});
    // A pure reactance is answered, with why there is no network.
    Inst.Data = {{6000000, TComplex(0.0f, 1.0f), 0.0f}, {8000000, TComplex(0.6f, 0.8f), 0.0f}};
    // Both points have |Γ| = 1 (0.36 + 0.64 = 1), so the load has no resistance. Marker 1 at 7 MHz
    // lies between them, and the answer explains instead of queuing an error.
    const std::string answer = Session.Execute("CALC:MATC?");
    EXPECT_EQ(Session.Errors().Count(), 0u) << Session.Execute("SYST:ERR?");
    EXPECT_NE(answer.find("no resistance"), std::string::npos) << answer;
}

}  // namespace
}  // namespace orvalis
