// The measuring session without a window, against the built-in simulated board: it refuses
// what cannot be measured with the reason, calibrates on the simulated standards, measures
// single, averaged, interpolated and continuous sweeps asynchronously, fits (also at an order
// it chooses), reads markers, and a lost board ends a sweep with an error instead of a hang.
#include <gtest/gtest.h>
#include <QSignalSpy>
#include <cmath>
#include <functional>
#include <string>

#include "calibration/Calibr.h"
#include "instrument/Session.h"
#include "results/VnaResults.h"
#include "sim/BoardSim.h"
#include "vna/VnaCli.h"
#include "vna/VnaTestApp.h"

namespace orvalis {
namespace {

using test::WaitFor;

// Bounds for a loaded machine (two cores shared with sanitizer builds): generous.
constexpr int LinkMs = 15000;
constexpr int SweepMs = 120000;

const TSweepPlan CalPlan{.FreqB = 1'000'000, .FreqE = 30'000'000, .PointCnt = 40};

class SessionTest : public ::testing::Test {
protected:
    TMeasuringSession Session;

    void Connect()
    {
        Session.UseSimulator();
        Session.Connect();
        ASSERT_TRUE(WaitFor([&] { return Session.Connected(); }, LinkMs)) << Session.StatusText();
    }

    // Runs AStart and waits for the sweep's end; true when it ended well.
    bool Sweep(const std::function<void()>& AStart)
    {
        QSignalSpy finished(&Session, &TMeasuringSession::SweepFinished);
        AStart();
        if (!WaitFor([&] { return !finished.isEmpty(); }, SweepMs))
            return false;
        return finished.front().front().toBool();
    }

    void Calibrate()
    {
        Connect();
        ASSERT_TRUE(Sweep([&] { Session.CalibrateOnSimulator(CalPlan); }));
        ASSERT_TRUE(Session.Calibration().HasReflectionData());
        ASSERT_TRUE(Session.Calibration().HasTransmissionData());
        ASSERT_TRUE(Session.Calibration().IsCalibrationPlan(CalPlan));
    }
};

TEST_F(SessionTest, RefusesWhatCannotBeMeasuredWithTheReason)
{
    struct TCase {
        const char* Name;
        std::function<void(TMeasuringSession&)> Act;
        TSessionFault Fault;
    };
    const TCase unconnected[] = {
        {"sweep without a board", [](TMeasuringSession& S) { S.StartSweep(); }, TSessionFault::NotConnected},
        {"averaging 0", [](TMeasuringSession& S) { S.SetAverageCount(0); }, TSessionFault::OutOfRange},
        {"averaging 17", [](TMeasuringSession& S) { S.SetAverageCount(17); }, TSessionFault::OutOfRange},
        {"fit order 31", [](TMeasuringSession& S) { S.SetFitOrder(31); }, TSessionFault::OutOfRange},
        {"marker 7", [](TMeasuringSession& S) { S.SetMarker(7, 1e6); }, TSessionFault::OutOfRange},
        {"marker not placed", [](TMeasuringSession& S) { S.MarkerValue(1); }, TSessionFault::NoData},
        {"analysis without data", [](TMeasuringSession& S) { S.AnalysisText(); }, TSessionFault::NoData},
        {"plan beyond the board", [](TMeasuringSession& S) { S.SetPlan({.FreqB = 50'000, .FreqE = 30'000'000}); },
         TSessionFault::OutOfRange},
        {"calibration file missing", [](TMeasuringSession& S) { S.LoadCalibration("/nonexistent/cal.ini"); },
         TSessionFault::File},
    };
    for (const TCase& c : unconnected) {
        try {
            c.Act(Session);
            ADD_FAILURE() << c.Name << ": not refused";
        } catch (const ESessionError& e) {
            EXPECT_EQ(e.Fault, c.Fault) << c.Name << ": " << e.what();
        }
    }
    EXPECT_FALSE(Session.Busy());
    Connect();
    try {
        Session.StartSweep();
        ADD_FAILURE() << "a sweep without calibration";
    } catch (const ESessionError& e) {
        EXPECT_EQ(e.Fault, TSessionFault::NotCalibrated);
        EXPECT_EQ(std::string(e.what()), "Please perform calibration first");
    }
}

TEST_F(SessionTest, ALinkThatGaveUpStartsOverOnConnect)
{
    // Nobody answers at first (a loopback port of its own, closed again): the link gives up.
    quint16 silentPort = 0;
    {
        TBoardSimulator nobody;
        silentPort = nobody.Listen();
    }
    Session.SetWatchdogInterval(400);
    Session.UseBoard(QHostAddress(QHostAddress::LocalHost), silentPort);
    Session.Connect();
    ASSERT_TRUE(WaitFor(
        [&] {
            const THermesVnaState s = Session.Client().State();
            return s != vsDiscoverySent && s != vsStartSent;
        },
        LinkMs));
    EXPECT_FALSE(Session.Connected());
    EXPECT_EQ(Session.StatusText(), "No response from VNA");
    // The board is there now: Connect again finds it.
    Session.UseSimulator();
    Session.Connect();
    EXPECT_TRUE(WaitFor([&] { return Session.Connected(); }, LinkMs)) << Session.StatusText();
}

TEST_F(SessionTest, MeasuresAndFitsASimulatedTank)
{
    Calibrate();
    Session.Simulator()->SetDevice(TSimDevice::ParallelRlc(2000.0, 1.0e-6, 220.0e-12));
    EXPECT_EQ(Session.Serial(), "simulator");

    struct TCase {
        const char* Name;
        TSweepPlan Plan;
        int Average;
        bool Reflection;
    };
    const TCase cases[] = {
        {"the calibration's plan", CalPlan, 1, true},
        {"averaged", CalPlan, 3, true},
        {"interpolated, logarithmic", {.FreqB = 2'000'000, .FreqE = 25'000'000, .PointCnt = 31, .Log = true}, 1, true},
        {"transmission", CalPlan, 1, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Session.SetPlan(c.Plan);
        Session.SetAverageCount(c.Average);
        Session.SetReflection(c.Reflection);
        QSignalSpy progress(&Session, &TMeasuringSession::Progress);
        ASSERT_TRUE(Sweep([&] { Session.StartSweep(); }));
        EXPECT_FALSE(Session.Busy());
        EXPECT_FALSE(progress.isEmpty());
        const TScanArray data = Session.CorrectedData();
        ASSERT_EQ(data.size(), std::size_t(c.Plan.PointCnt));
        EXPECT_EQ(data.front().Freq, c.Plan.FreqB);
        EXPECT_EQ(data.back().Freq, c.Plan.FreqE);
        EXPECT_EQ(Session.Results().HasReflectionData(), c.Reflection);
        if (c.Reflection) {
            EXPECT_NE(Session.FitText().find("Tank 1:"), std::string::npos) << Session.FitText();
            EXPECT_NE(Session.AnalysisText().find("Resonances:"), std::string::npos);
        }
    }
    Session.SetAverageCount(1);
    Session.SetReflection(true);
    Session.FollowCalibration();
    ASSERT_TRUE(Sweep([&] { Session.StartSweep(); }));

    // The tank's resonance, 10.7 MHz, on a parallel tank reads |Γ| near (2000-50)/(2000+50).
    Session.SetMarker(1, 1.0 / (2.0 * M_PI * std::sqrt(1.0e-6 * 220.0e-12)));
    const auto [re, im] = Session.MarkerValue(1);
    EXPECT_NEAR(std::hypot(re, im), 1950.0 / 2050.0, 0.05);

    // Automatic order: the lowest that reaches the noise; a fixed order is kept as set.
    Session.SetFitOrder(0);
    EXPECT_EQ(Session.FitOrder(), 0);
    EXPECT_GE(Session.Results().Rlc->Complexity, 1);
    Session.SetFitOrder(4);
    EXPECT_EQ(Session.Results().Rlc->Complexity, 4);
    EXPECT_NE(Session.FitText().find("order 4"), std::string::npos) << Session.FitText();
    Session.SetNoiseWeighted(true);
    EXPECT_TRUE(Session.NoiseWeighted());

    // A plan beyond the calibrated range is refused when the sweep would start.
    Session.SetPlan({.FreqB = 100'000, .FreqE = 60'000'000, .PointCnt = 40});
    try {
        Session.StartSweep();
        ADD_FAILURE() << "a plan beyond the calibration";
    } catch (const ESessionError& e) {
        EXPECT_EQ(e.Fault, TSessionFault::PlanConflict) << e.what();
    }
}

TEST_F(SessionTest, ContinuousRunsUntilStoppedAndAnAbortKeepsTheResults)
{
    Calibrate();
    QSignalSpy finished(&Session, &TMeasuringSession::SweepFinished);
    Session.SetContinuous(true);
    EXPECT_TRUE(Session.Busy());
    ASSERT_TRUE(WaitFor([&] { return finished.size() >= 2; }, 2 * SweepMs));
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    EXPECT_TRUE(finished.at(1).at(0).toBool());
    const TScanArray before = Session.CorrectedData();
    ASSERT_FALSE(before.empty());
    // Mid-sweep: the sweep under way is dropped, the last complete one stays.
    ASSERT_TRUE(WaitFor([&] { return Session.Busy(); }, SweepMs));
    Session.Abort();
    EXPECT_FALSE(Session.Busy());
    EXPECT_FALSE(Session.Continuous());
    const qsizetype ended = finished.size();
    test::Pump(300);
    EXPECT_EQ(finished.size(), ended);  // nothing starts again
    EXPECT_EQ(Session.CorrectedData().size(), before.size());
    EXPECT_EQ(Session.CorrectedData().front().Value.Re, before.front().Value.Re);
}

TEST_F(SessionTest, ABoardThatFallsSilentEndsTheSweepWithAnError)
{
    Calibrate();
    Session.Simulator()->SetSpeed(0.05);  // a long sweep, so the board goes away during it
    QSignalSpy errors(&Session, &TMeasuringSession::Error);
    QSignalSpy states(&Session, &TMeasuringSession::StateChanged);
    EXPECT_FALSE(Sweep([&] {
        Session.StartSweep();
        Session.Simulator()->SetSilent(true);
    }));
    EXPECT_FALSE(Session.Busy());
    ASSERT_FALSE(errors.isEmpty());
    EXPECT_FALSE(states.isEmpty());
    EXPECT_NE(Session.StatusText(), "Connected");
    EXPECT_FALSE(Session.HasMeasurement());
}

}  // namespace
}  // namespace orvalis
