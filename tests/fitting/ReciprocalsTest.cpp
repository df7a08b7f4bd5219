/*
 * Tests Reciprocals, which for a point s and n points p writes the real parts of 1/(s - p) into
 * the first n output slots and the imaginary parts into the next n. It also returns whether a
 * point sits exactly at s. FitLikePoints builds repeatable point sets of mixed scales, and
 * ReciprocalsOfPoints wraps the call. The tests compare every lane setting bit for bit with the
 * plain formula, check pole detection at each position, and check that a count that is not a
 * multiple of four throws.
 */
#include "fitting/Reciprocals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

using namespace orvalis;

namespace {

// Points in split form: real and imaginary parts in two parallel vectors of equal length.
struct TPoints {
    std::vector<double> Re, Im;
};

// Points of every scale the fit meets: poles from 1e5 to 1e9 rad/s with small and large damping,
// real ones, one next to s, and the padding point -1.
TPoints FitLikePoints(unsigned ASeed, std::size_t ACount)
{
    std::mt19937 gen(ASeed);
    std::uniform_real_distribution<double> exponent(5.0, 9.0), share(1e-4, 1.0);
    TPoints p;
    for (std::size_t m = 0; m < ACount; ++m) {
        // w = 10^e with e drawn from [5, 9); for example, e = 7.5 gives about 3.16e7 rad/s.
        const double w = std::pow(10.0, exponent(gen));
        // Case 1 copies the previous entry to form the conjugate, so it relies on case 0 having
        // run just before, which m % 4 guarantees.
        switch (m % 4) {
            case 0:
                p.Re.push_back(-share(gen) * w);
                p.Im.push_back(w);
                break;
            case 1:
                p.Re.push_back(p.Re.back());
                p.Im.push_back(-p.Im.back());
                break;
            case 2:
                p.Re.push_back(-w);
                p.Im.push_back(0.0);
                break;
            default:
                p.Re.push_back(-1.0);
                p.Im.push_back(0.0);
                break;
        }
    }
    return p;
}

std::vector<double> ReciprocalsOfPoints(double ASRe, double ASIm, const TPoints& AP, TReciprocalLanes ALanes, bool& AAtPole)
{
    const std::size_t n = AP.Re.size();
    // One buffer of 2n: real parts in [0, n) and imaginary parts in [n, 2n), the layout the plain
    // loop below also uses.
    std::vector<double> out(2 * n);
    AAtPole = Reciprocals(ASRe, ASIm, AP.Re.data(), AP.Im.data(), n, out.data(), out.data() + n, ALanes);
    return out;
}

}  // namespace

TEST(Reciprocals, EveryLaneCountGivesThePlainResultToTheBit)
{
    for (const unsigned seed : {1u, 2u, 3u})
        for (const std::size_t count : {4u, 8u, 32u, 64u}) {
            const TPoints p = FitLikePoints(seed, count);
            for (const double sIm : {6.283e5, 3.1e7, 3.83e8, -2.0e6}) {
                // The plain formula, one point at a time.
                std::vector<double> want(2 * count);
                for (std::size_t m = 0; m < count; ++m) {
                    // x is 0 - Re because every call here puts s on the imaginary axis.
                    const double x = 0.0 - p.Re[m], y = sIm - p.Im[m];
                    const double inv = 1.0 / (x * x + y * y);
                    want[m] = x * inv;
                    want[count + m] = -y * inv;
                }
                std::vector<TReciprocalLanes> lanes = {TReciprocalLanes::Best, TReciprocalLanes::Two};
                // Four lanes are tried only where WideReciprocalsAvailable reports them.
                if (WideReciprocalsAvailable())
                    lanes.push_back(TReciprocalLanes::Four);
                for (const TReciprocalLanes l : lanes) {
                    // atPole starts true so that EXPECT_FALSE proves the call cleared it.
                    bool atPole = true;
                    const std::vector<double> got = ReciprocalsOfPoints(0.0, sIm, p, l, atPole);
                    EXPECT_FALSE(atPole);
                    // memcmp instead of a tolerance: every lane count must round exactly as the
                    // one-point-at-a-time formula does.
                    EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(double)), 0)
                        << "seed " << seed << ", " << count << " points, lanes " << int(l) << ", s = j" << sIm;
                }
            }
        }
}

TEST(Reciprocals, APointAtSIsReportedWhereverItStands)
{
    TPoints p = FitLikePoints(7, 8);
    for (std::size_t at = 0; at < 8; ++at) {
        TPoints q = p;
        // The point is placed exactly at s = j1e7, so x = y = 0 and x*x + y*y is zero.
        q.Re[at] = 0.0;
        q.Im[at] = 1e7;
        for (const TReciprocalLanes l : {TReciprocalLanes::Best, TReciprocalLanes::Two}) {
            bool atPole = false;
            ReciprocalsOfPoints(0.0, 1e7, q, l, atPole);
            EXPECT_TRUE(atPole) << "point " << at;
        }
    }
    TPoints beside = p;
    beside.Re[3] = 0.0;
    beside.Im[3] = 1e7;
    bool atPole = true;
    // s is moved by a relative 1e-15, about 1e-8 rad/s at 1e7, so the squared distance is tiny but
    // not zero.
    ReciprocalsOfPoints(0.0, 1e7 * (1 + 1e-15), beside, TReciprocalLanes::Best, atPole);
    EXPECT_FALSE(atPole) << "a point beside s is no division by zero";
}

TEST(Reciprocals, ACountThatIsNoMultipleOfFourIsRefused)
{
    const TPoints p = FitLikePoints(1, 6);
    std::vector<double> out(12);
    EXPECT_THROW(Reciprocals(0.0, 1e6, p.Re.data(), p.Im.data(), 6, out.data(), out.data() + 6), std::invalid_argument);
}
