// The moving average and the growing trace of live measuring.
#include <gtest/gtest.h>

#include <stdexcept>

#include "vna/LiveSweep.h"

namespace orvalis {
namespace {

// Builds a scan with one point per value and frequencies stepping by 1000 from AFreq0; each value
// v becomes v - jv with variance 4, so Sweep({1, 2}) gives 1 - j1 at 1000 and 2 - j2 at 2000.
TScanArray Sweep(std::initializer_list<float> AValues, std::int32_t AFreq0 = 1000)
{
    TScanArray s;
    std::int32_t f = AFreq0;
    for (float v : AValues) {
        TScanPoint p;
        p.Freq = f;
        f += 1000;
        p.Value = CMake(v, -v);
        p.Variance = 4.0f;
        s.push_back(p);
    }
    return s;
}

// Only the real parts are compared, because Sweep makes each imaginary part the negated real part.
std::vector<float> Re(const TScanArray& AScan)
{
    std::vector<float> r;
    for (const TScanPoint& p : AScan)
        r.push_back(p.Value.Re);
    return r;
}

TEST(MovingSweepAverage, MeanOfTheLastNSweeps)
{
    struct TCase {
        const char* Name;
        int Count;
        std::vector<float> Firsts;    // the first point's value of each sweep added
        std::vector<float> Expected;  // the first point of each result
        // Held is how many sweeps the average keeps after all adds; the count is clamped to
        // between 1 and 16.
        int Held;
    } cases[] = {
        {"one: every sweep as it is", 1, {1, 5, 9}, {1, 5, 9}, 1},
        {"three: grows to three, then moves", 3, {3, 6, 9, 12}, {3, 4.5f, 6, 9}, 3},
        {"more than the sweeps so far", 16, {2, 4}, {2, 3}, 2},
        {"clamped to 16", 99, {2, 4}, {2, 3}, 2},
        {"clamped to 1", 0, {2, 4}, {2, 4}, 1},
    };
    // With count 3 and first values 3, 6, 9 and 12, the results are 3, 4.5, 6 and then (6 + 9 +
    // 12) / 3 = 9, because the oldest sweep drops out once three are held.
    for (const TCase& c : cases) {
        TMovingSweepAverage avg;
        avg.SetCount(c.Count);
        std::vector<float> got;
        for (float v : c.Firsts)
            got.push_back(avg.Add(Sweep({v, 2 * v}))[0].Value.Re);
        EXPECT_EQ(got, c.Expected) << c.Name;
        EXPECT_EQ(avg.Held(), c.Held) << c.Name;
    }
}

TEST(MovingSweepAverage, VarianceAndPhaseOfTheMean)
{
    TMovingSweepAverage avg;
    avg.SetCount(4);
    TScanArray r;
    for (int i = 0; i < 4; ++i)
        r = avg.Add(Sweep({1.0f, 3.0f}));
    EXPECT_EQ(Re(r), (std::vector<float>{1.0f, 3.0f}));
    EXPECT_FLOAT_EQ(r[1].Value.Im, -3.0f);
    EXPECT_FLOAT_EQ(r[0].Variance, 1.0f);  // 4 sweeps of variance 4: 16 / 16
    EXPECT_EQ(r[1].Freq, 2000);
}

TEST(MovingSweepAverage, AnotherPlanStartsAfreshAndAShorterCountDropsTheOldest)
{
    TMovingSweepAverage avg;
    avg.SetCount(3);
    avg.Add(Sweep({1, 1}));
    avg.Add(Sweep({3, 3}));
    // A different start frequency counts as another plan, so the average starts again from this
    // sweep alone.
    EXPECT_EQ(Re(avg.Add(Sweep({7, 7}, 5000))), (std::vector<float>{7, 7}));  // other frequencies
    EXPECT_EQ(Re(avg.Add(Sweep({9}))), (std::vector<float>{9}));              // other size
    EXPECT_EQ(avg.Held(), 1);
    avg.Add(Sweep({11}));
    avg.Add(Sweep({13}));
    EXPECT_EQ(avg.Held(), 3);
    // Lowering the count to 2 keeps 11 and 13, and adding 17 then averages 13 and 17 to 15.
    avg.SetCount(2);
    EXPECT_EQ(avg.Held(), 2);
    EXPECT_EQ(Re(avg.Add(Sweep({17}))), (std::vector<float>{15}));  // 13 and 17
    EXPECT_THROW(avg.Add(TScanArray()), std::invalid_argument);
}

TEST(GrowingTrace, NewPointsOverTheSweepBefore)
{
    const TScanArray before = Sweep({1, 2, 3, 4});
    const TScanArray running = Sweep({10, 20, 0, 0});
    struct TCase {
        const char* Name;
        TScanArray Previous;
        std::size_t Done;
        std::vector<float> Expected;
    } cases[] = {
        {"nothing measured yet", before, 0, {1, 2, 3, 4}},
        {"two measured", before, 2, {10, 20, 3, 4}},
        {"all measured", before, 4, {10, 20, 0, 0}},
        {"beyond the end", before, 9, {10, 20, 0, 0}},
        {"no sweep before", {}, 2, {10, 20}},
        {"a sweep of another plan", Sweep({1, 2, 3, 4}, 7000), 1, {10}},
        {"a sweep of another size", Sweep({1, 2, 3}), 3, {10, 20, 0}},
    };
    for (const TCase& c : cases) {
        // The first Done points come from the running sweep and the rest from Previous, but only
        // if Previous has the same plan; otherwise just the measured points are kept, and Done is
        // clamped to the sweep's length.
        const TScanArray t = GrowingTrace(c.Previous, running, c.Done);
        EXPECT_EQ(Re(t), c.Expected) << c.Name;
        // Frequencies always follow the running sweep, even where the values come from Previous.
        for (std::size_t i = 0; i < t.size(); ++i)
            EXPECT_EQ(t[i].Freq, running[i].Freq) << c.Name;
    }
}

}  // namespace
}  // namespace orvalis
