// Limit lines: the file's format with every way it can be wrong, and the check against curves
// built to pass, to touch the line and to fail at segment joins and at the sweep's ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/Limits.h"

namespace orvalis {
namespace {

// GoodFile puts one mask in several spellings: CRLF line ends, a ';' comment line, a blank line,
// spaces around '=', keys and values in mixed case, the curve named as TransGain, transgain_db and
// GAIN, hertz in exponent form, and both the single Level and the StartLevel/StopLevel forms.
const char* const GoodFile =
    "; gain mask of a filter\r\n"
    "[Pass band]\r\n"
    "Curve=TransGain\r\n"
    "Type=upper\r\n"
    "StartHz=1000000\r\n"
    "StopHz=10000000\r\n"
    "Level=0\r\n"
    "\r\n"
    "[Roll-off]\r\n"
    "curve = transgain_db\r\n"
    "TYPE = Upper\r\n"
    "StartHz = 10e6\r\n"
    "StopHz = 20e6\r\n"
    "StartLevel = 0\r\n"
    "StopLevel = -20\r\n"
    "[Floor]\r\n"
    "Curve=GAIN\r\n"
    "Type=lower\r\n"
    "StartHz=1e6\r\n"
    "StopHz=20e6\r\n"
    "Level=-30.5\r\n";

TEST(LimitsFile, SegmentsAreReadInEveryNameForm)
{
    const TLimits l = ParseLimitsText(GoodFile, "mask.ini");
    ASSERT_EQ(l.Segments.size(), 3u);
    EXPECT_EQ(l.Segments[0].Name, "Pass band");
    for (const TLimitSegment& s : l.Segments)
        EXPECT_EQ(s.Param, vpTransGain);
    EXPECT_EQ(l.Segments[1].Kind, TLimitKind::lkUpper);
    EXPECT_EQ(l.Segments[2].Kind, TLimitKind::lkLower);
    // Roll-off falls from 0 at 10 MHz to -20 at 20 MHz, so 15 MHz, halfway along, reads -10.
    EXPECT_DOUBLE_EQ(l.Segments[1].LevelAt(15e6), -10.0);
    // A single Level holds across the whole segment, so 5 MHz reads -30.5.
    EXPECT_DOUBLE_EQ(l.Segments[2].LevelAt(5e6), -30.5);
    EXPECT_EQ(LimitParamFromName("rloss"), vpRetLoss);
    EXPECT_EQ(LimitParamFromName("Swr"), vpSwr);
    EXPECT_EQ(LimitParamFromName("ImpedMag_Ohm"), vpImpedMag);
}

TEST(LimitsFile, MistakesAreRefusedNamingThem)
{
    const std::string head = "[A]\nCurve=Swr\nType=upper\nStartHz=1e6\nStopHz=2e6\n";
    struct TCase {
        std::string Text;
        std::string Message;  // part of the message
    } cases[] = {
        {head + "Level=2\nTolerance=1\n", "unknown key 'Tolerance'"},
        {head + "Level=2\nlevel=3\n", "the key 'level' is there twice"},
        {head + "Level=2\n[a]\nCurve=Swr\n", "the section [a] is there twice"},
        {"Curve=Swr\n" + head + "Level=2\n", "line 1: a key before the first section"},
        {head + "Level=2\nstray words\n", "line 7: 'stray words' is not a key=value line"},
        {head + "Level=2,5\n", "Level = '2,5' is not a number"},
        {head + "Level=nan\n", "is not a number"},
        {head + "Level=1e39\n", "a level is out of range"},
        {head + "Level=2\nStartLevel=1\n", "either Level"},
        {head + "StartLevel=1\n", "is not a number"},
        {head, "either Level"},
        {"[A]\nType=upper\nStartHz=1\nStopHz=2\nLevel=1\n", "the key Curve is missing"},
        {"[A]\nCurve=Volume\nType=upper\nStartHz=1\nStopHz=2\nLevel=1\n", "'Volume' is not a curve name"},
        {"[A]\nCurve=Swr\nType=above\nStartHz=1\nStopHz=2\nLevel=1\n", "'above' is not upper or lower"},
        {"[A]\nCurve=Swr\nType=upper\nStartHz=2\nStopHz=1\nLevel=1\n", "must be increasing"},
        {"[A]\nCurve=Swr\nType=upper\nStartHz=-1\nStopHz=1\nLevel=1\n", "must be increasing"},
        {"[A]\nCurve=Swr\nType=upper\nStartHz=1\nStopHz=1\nStartLevel=1\nStopLevel=2\n", "single level"},
        {"[A\nCurve=Swr\n", "needs its ']'"},
        {"; nothing\n\n", "holds no limit segment"},
        {"", "holds no limit segment"},
    };
    std::string many;
    // The loop runs from 0 to MaxLimitSegments inclusive, which makes one section more than the
    // bound; the expected message puts that at 1001.
    for (int i = 0; i <= int(MaxLimitSegments); ++i)
        many += "[S" + std::to_string(i) + "]\nCurve=Swr\nType=upper\nStartHz=1\nStopHz=2\nLevel=3\n";
    std::vector<TCase> all(std::begin(cases), std::end(cases));
    all.push_back({many, "holds 1001 segments; at most 1000"});
    for (const TCase& c : all) {
        try {
            ParseLimitsText(c.Text, "l.ini");
            // Reaching this line means the text was parsed without an exception.
            ADD_FAILURE() << "accepted:\n" << c.Text;
        } catch (const ELimitsError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.Message), std::string::npos) << what;
            // rfind with position 0 only matches at the start, so this checks that every message
            // begins with the file's name.
            EXPECT_EQ(what.rfind("l.ini", 0), 0u) << what;
        }
    }
}

// The mask of GoodFile checked against a gain curve at 1, 2, ..., 20 MHz.
struct TCurveCase {
    const char* Name;
    // The offset shifts the whole curve; a negative offset keeps the curve below the line.
    double Offset;       // added to the upper line (or the floor where it is the closer one)
    int BumpAt;          // MHz of a point moved by Bump (0: none)
    double Bump;
    bool Pass;
    // FirstFail is in hertz and is 0 when the curve passes.
    std::int64_t FirstFail;
    // FailCount counts failing point and segment pairs, so a single point can fail more than once.
    std::size_t FailCount;
};

double UpperLine(double AFreq)
{
    // UpperLine follows the two upper segments: 0 dB up to 10 MHz, then a straight fall to -20 dB
    // at 20 MHz. For example, 15 MHz gives -10.
    return AFreq <= 10e6 ? 0.0 : -20.0 * (AFreq - 10e6) / 10e6;
}

TEST(LimitsCheck, CurvesThatPassTouchAndFail)
{
    // At 20 MHz the upper line is -20, so a bump of -10.5 lands exactly on the -30.5 floor and
    // -10.51 goes under it. Offset 0.1 fails all 20 points, and the 10 MHz join fails twice, which
    // gives 21.
    const TCurveCase cases[] = {
        {"below the line", -0.5, 0, 0.0, true, 0, 0},
        {"on the line", 0.0, 0, 0.0, true, 0, 0},
        // The join at 10 MHz belongs to both upper segments: both see it fail.
        {"above at the join", 0.0, 10, 0.01, false, 10000000, 2},
        {"above at the start", 0.0, 1, 1e-3, false, 1000000, 1},
        {"above at the stop", 0.0, 20, 1e-3, false, 20000000, 1},
        {"on the floor at the stop", 0.0, 20, -10.5, true, 0, 0},
        {"under the floor at the stop", 0.0, 20, -10.51, false, 20000000, 1},
        {"above everywhere", 0.1, 0, 0.0, false, 1000000, 21},
    };
    for (const TCurveCase& c : cases) {
        // Each case gets a fresh checker, so counts from earlier cases do not pile up.
        TLimitChecker check(ParseLimitsText(GoodFile, "mask.ini"));
        for (int mhz = 1; mhz <= 20; ++mhz) {
            const double f = mhz * 1e6;
            // Built as a Single, with a formula of its own: on the line only to Single's rounding.
            const float v = float(UpperLine(f) + c.Offset + (mhz == c.BumpAt ? c.Bump : 0.0));
            check.AddPoint(vpTransGain, std::int64_t(f), v);
            // No segment names the phase curve, so its points add nothing to Checked.
            check.AddPoint(vpTransPhase, std::int64_t(f), 1e3);  // a curve without limits
        }
        const TLimitResult& r = check.Result();
        EXPECT_EQ(r.Pass(), c.Pass) << c.Name;
        EXPECT_EQ(r.FirstFailFreq, c.FirstFail) << c.Name;
        EXPECT_EQ(r.FailCount, c.FailCount) << c.Name;
        // Pass band holds 1..10 MHz (10 points), Roll-off holds 10..20 MHz (11 points) and Floor
        // holds 1..20 MHz (20 points), 41 in all.
        EXPECT_EQ(r.Checked, 10u + 11u + 20u) << c.Name;
        const std::string text = LimitsReportText(check, "mask.ini");
        EXPECT_NE(text.find(c.Pass ? "Limits mask.ini: PASS" : "Limits mask.ini: FAIL"), std::string::npos) << text;
        if (!c.Pass) {
            // The report names the first failing frequency in hertz together with the curve.
            EXPECT_NE(text.find(std::to_string(c.FirstFail) + " Hz TransGain"), std::string::npos) << text;
        }
    }
}

// "On the line" allows the rounding of a Single curve, no more: in dB that of the ratio under
// the logarithm (a 0 dB thru reads -5e-7 dB), elsewhere a few units in the last place.
TEST(LimitsCheck, OnTheLineAllowsTheCurvesRoundingOnly)
{
    struct TCase {
        const char* Curve;
        double Level, Value;
        bool Pass;
    } cases[] = {
        {"TransGain", 0.0, -5e-7, true},   {"TransGain", 0.0, -2e-5, false}, {"RetLoss", 20.0, 20.0 - 5e-6, true},
        {"Swr", 1.5, 1.5 + 4e-7, true},    {"Swr", 1.5, 1.5 + 1e-5, false},  {"TransDelay", 1e-8, 1e-8 + 1e-15, true},
        {"TransDelay", 1e-8, 1.0001e-8, false},
    };
    for (const TCase& c : cases) {
        // Type is chosen so that Value lies on the failing side of the line. Each case therefore
        // measures how far the rounding allowance reaches.
        const std::string text = std::string("[L]\nCurve=") + c.Curve + "\nType=" +
                                 (c.Value < c.Level ? "lower" : "upper") + "\nStartHz=0\nStopHz=1e6\nLevel=" +
                                 std::to_string(c.Level) + "\n";
        TLimits limits = ParseLimitsText(text, "l.ini");
        // std::to_string prints six decimals, so 1e-8 would come out as 0.000000. Setting the
        // levels here puts the line exactly where the case means it.
        limits.Segments[0].StartLevel = limits.Segments[0].StopLevel = c.Level;  // exactly, not as printed
        TLimitChecker check(limits);
        // 1000 Hz lies inside the segment's 0 to 1 MHz span.
        check.AddPoint(limits.Segments[0].Param, 1000, c.Value);
        EXPECT_EQ(check.Result().Pass(), c.Pass) << c.Curve << " " << c.Value;
    }
}

TEST(LimitsCheck, FailuresAreListedUpToABoundAndEmptySegmentsNoted)
{
    // Cap covers 0 to 1 GHz at 1.5. Far lies at 100 to 110 GHz, above every point added, so it
    // checks nothing.
    TLimitChecker check(ParseLimitsText("[Cap]\nCurve=Swr\nType=upper\nStartHz=0\nStopHz=1e9\nLevel=1.5\n"
                                        "[Far]\nCurve=Swr\nType=upper\nStartHz=100e9\nStopHz=110e9\nLevel=1.2\n",
                                        "swr.ini"));
    const std::size_t n = MaxListedFailures + 5;
    // The points are fed from the highest frequency down, at i·1000 Hz, each reading 2.0, which is
    // above 1.5, so every one fails.
    for (std::size_t i = n; i > 0; --i)
        check.AddPoint(vpSwr, std::int64_t(i * 1000), 2.0);
    EXPECT_EQ(check.Result().FailCount, n);
    EXPECT_EQ(check.Result().Failures.size(), MaxListedFailures);
    EXPECT_EQ(check.Result().FirstFailFreq, 1000);  // the lowest, though checked last
    const std::string text = LimitsReportText(check, "swr.ini");
    // Five is n minus MaxListedFailures: the failures counted but not listed.
    EXPECT_NE(text.find("... and 5 more"), std::string::npos);
    EXPECT_NE(text.find("[Far] lies outside the sweep"), std::string::npos);
}

TEST(LimitsCheck, ACurveTheMeasurementLacksIsAnError)
{
    TVnaResults res;
    for (int f = 1000000; f <= 5000000; f += 1000000)
        res.CorrectedData.push_back({f, TComplex(0.5f, 0.1f), 0.0f});
    // Only the transmission parameters are computed from the five points.
    res.ComputeTransmissionParams();
    TLimitChecker gain(ParseLimitsText("[G]\nCurve=TransGain\nType=lower\nStartHz=0\nStopHz=1e8\nLevel=-7\n", "g.ini"));
    gain.AddResults(res);
    EXPECT_EQ(gain.Result().Checked, 5u);
    EXPECT_TRUE(gain.Result().Pass());  // |0.51| is -5.8 dB
    TLimitChecker swr(ParseLimitsText("[S]\nCurve=Swr\nType=upper\nStartHz=0\nStopHz=1e8\nLevel=2\n", "s.ini"));
    // No Swr curve was computed, so the Swr segment finds no curve and AddResults throws.
    EXPECT_THROW(swr.AddResults(res), ELimitsError);
}

}  // namespace
}  // namespace orvalis
