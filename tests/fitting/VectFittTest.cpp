// The vector fitter's steps, on small cases whose results are known in closed form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <complex>
#include <vector>

#include "core/Arith.h"
#include "core/ComplMath.h"
#include "fitting/LaPackWrap.h"
#include "fitting/VectFitt.h"

using namespace orvalis;

namespace {

constexpr double TwoPi = 6.283185307179586;

// Opens the steps of one iteration to the tests.
class TOpenFitter : public TVectorFitter {
public:
    using TVectorFitter::BuildBasis;
    using TVectorFitter::BuildConstraints;
    using TVectorFitter::ClassifyPoles;
    using TVectorFitter::ComputeRms;
    using TVectorFitter::EvaluateModel;
    using TVectorFitter::FitResidues;
    using TVectorFitter::FKeptFactor;
    using TVectorFitter::FitSigma;
    using TVectorFitter::GetS;
    using TVectorFitter::MirrorUnstablePoles;
    using TVectorFitter::RelocatePoles;
    using TVectorFitter::UnknownsToComplex;

    // Evenly spaced samples from AFirst to ALast Hz, weights 1, impedance AZ(s).
    template <class TFunc>
    void Sample(double AFirst, double ALast, int ACount, TFunc AZ)
    {
        Freq.clear();
        MeasuredZ.clear();
        Weights.assign(std::size_t(ACount), 1.0f);
        for (int i = 0; i < ACount; ++i) {
            const double f = AFirst + (ALast - AFirst) * i / std::max(1, ACount - 1);
            Freq.push_back(float(f));
            const std::complex<double> z = AZ(std::complex<double>(0.0, TwoPi * double(float(f))));
            MeasuredZ.push_back(TComplex(float(z.real()), float(z.imag())));
        }
    }
};

TEST(VectFitt, InitializePolesSpreadsPairsOverTheBand)
{
    TOpenFitter f;
    f.Sample(1e6, 3e6, 11, [](auto) { return std::complex<double>(1.0); });
    const float wLo = float(TwoPi * 1e6), wHi = float(TwoPi * 3e6);

    f.InitializePoles(1);
    ASSERT_EQ(f.Poles.size(), 1u);
    EXPECT_FLOAT_EQ(f.Poles[0].Re, -0.005f * (wLo + wHi));
    EXPECT_EQ(f.Poles[0].Im, 0.0f);
    EXPECT_EQ(f.FSampleCount, 11);
    EXPECT_EQ(f.PoleCount, 1);

    f.InitializePoles(2);
    const float y = float(TwoPi * 2e6);  // the band centre
    ASSERT_EQ(f.Poles.size(), 2u);
    EXPECT_FLOAT_EQ(f.Poles[0].Im, y);
    EXPECT_FLOAT_EQ(f.Poles[0].Re, -0.01f * y);
    EXPECT_TRUE(CEqual(f.Poles[1], CConj(f.Poles[0])));

    f.InitializePoles(5);
    ASSERT_EQ(f.Poles.size(), 5u);
    const float centres[] = {float(TwoPi * 1.5e6), float(TwoPi * 2.5e6)};  // of the two halves
    for (int k = 0; k < 2; ++k) {
        EXPECT_NEAR(f.Poles[std::size_t(2 * k)].Im, centres[k], 2.0f) << k;
        EXPECT_NEAR(f.Poles[std::size_t(2 * k)].Re, -0.01f * centres[k], 0.1f) << k;
        EXPECT_TRUE(CEqual(f.Poles[std::size_t(2 * k + 1)], CConj(f.Poles[std::size_t(2 * k)])));
    }
    EXPECT_EQ(f.Poles[4].Im, 0.0f);
    EXPECT_FLOAT_EQ(f.Poles[4].Re, -0.005f * (wLo + wHi));

    EXPECT_THROW(f.InitializePoles(0), std::invalid_argument);
    TOpenFitter empty;
    EXPECT_THROW(empty.InitializePoles(2), std::out_of_range);
}

TEST(VectFitt, StartingPairsLieAtOnePercentOfTheirFrequency)
{
    // The real part is -0.01 times the imaginary part, rounded once: not the product with the
    // Single nearest 0.01, which is a little smaller and lands one step off for many bands.
    TOpenFitter f;
    int checked = 0;
    for (const double last : {3e6, 30e6, 55.5e6, 60e6, 61e6}) {
        f.Sample(100e3, last, 7, [](auto) { return std::complex<double>(1.0); });
        for (const int order : {2, 7, 10, 30}) {
            f.InitializePoles(order);
            for (int k = 0; k + 1 < order; k += 2) {
                const float y = f.Poles[std::size_t(k)].Im;
                EXPECT_EQ(f.Poles[std::size_t(k)].Re, float(-0.01 * double(y))) << last << " " << order << " " << k;
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 100);
}

TEST(VectFitt, ClassifyPolesLooksOnlyAtThePreviousSlot)
{
    struct Case {
        TComplexArray Poles;
        TPoleTypeArray Want;
    };
    const Case cases[] = {
        {{{-1, 2}, {-1, -2}, {-3, 0}}, {ptComplex, ptConjugate, ptReal}},
        {{{-1, 2}, {-1, 3}}, {ptComplex, ptConjugate}},
        {{{-3, 0}, {-1, 2}, {-1, -2}, {-1, 5}, {-1, -5}}, {ptReal, ptComplex, ptConjugate, ptComplex, ptConjugate}},
        {{{-1, 2}, {-1, -2}, {-1, 4}}, {ptComplex, ptConjugate, ptComplex}},
    };
    for (const Case& c : cases) {
        TOpenFitter f;
        f.Poles = c.Poles;
        f.PoleCount = std::int32_t(c.Poles.size());
        f.ClassifyPoles();
        EXPECT_EQ(f.PoleTypes, c.Want);
    }
}

TEST(VectFitt, UnstablePolesAreMirrored)
{
    TComplexArray p = {{5, 7}, {0, 7}, {-2, 3}, {4, 0}};
    TOpenFitter::MirrorUnstablePoles(p);
    const TComplexArray want = {{-5, 7}, {0, 7}, {-2, 3}, {-4, 0}};
    for (std::size_t k = 0; k < p.size(); ++k)
        EXPECT_TRUE(CEqual(p[k], want[k])) << k;
}

TEST(VectFitt, UnknownsToComplexFollowsTheSlotTypes)
{
    TOpenFitter f;
    f.PoleCount = 3;
    f.PoleTypes = {ptComplex, ptConjugate, ptReal};
    const TComplexArray c = f.UnknownsToComplex({1, 2, 3});
    ASSERT_EQ(c.size(), 3u);
    EXPECT_TRUE(CEqual(c[0], TComplex(1, 2)));
    EXPECT_TRUE(CEqual(c[1], TComplex(1, -2)));
    EXPECT_TRUE(CEqual(c[2], TComplex(3, 0)));
}

TEST(VectFitt, RelocatePolesReturnsTheZerosOfSigma)
{
    {
        // sigma(s) = 2/(s + 1) + 1 has its zero at -3.
        TOpenFitter f;
        f.PoleCount = 1;
        f.Poles = {{-1, 0}};
        f.Gamma = {{2, 0}};
        f.Gamma0 = 1;
        f.ClassifyPoles();
        const TComplexArray z = f.RelocatePoles();
        ASSERT_EQ(z.size(), 1u);
        EXPECT_FLOAT_EQ(z[0].Re, -3.0f);
        EXPECT_EQ(z[0].Im, 0.0f);
    }
    {
        // sigma(s) = 1/(s - a) + 1/(s - conj a) + 1 with a = -1 + 2j: zeros -2 +- j*sqrt(3).
        TOpenFitter f;
        f.PoleCount = 2;
        f.Poles = {{-1, 2}, {-1, -2}};
        f.Gamma = {{1, 0}, {1, 0}};
        f.Gamma0 = 1;
        f.ClassifyPoles();
        const TComplexArray z = f.RelocatePoles();
        ASSERT_EQ(z.size(), 2u);
        EXPECT_NEAR(z[0].Re, -2.0f, 1e-5f);
        EXPECT_NEAR(z[0].Im, std::sqrt(3.0f), 1e-5f);
        EXPECT_NEAR(z[1].Re, -2.0f, 1e-5f);
        EXPECT_NEAR(z[1].Im, -std::sqrt(3.0f), 1e-5f);
    }
    {
        // A sigma constant of exactly 0 cannot be divided by.
        TOpenFitter f;
        f.PoleCount = 1;
        f.Poles = {{-1, 0}};
        f.Gamma = {{2, 0}};
        f.Gamma0 = 0;
        f.ClassifyPoles();
        EXPECT_THROW(f.RelocatePoles(), EMathError);
    }
}

TEST(VectFitt, BuildConstraintsRowsAndScaledCoefficients)
{
    TOpenFitter f;
    f.PoleCount = 3;
    f.Poles = {{-1, 2}, {-1, -2}, {-3, 0}};
    f.PoleTypes = {ptComplex, ptConjugate, ptReal};
    const TSingleArray e = {0.5f, 0.25f, 2.0f, 4.0f, 8.0f};
    const TSingleArray2D g = f.BuildConstraints(e);
    const TSingleArray2D want = {
        {0, 0, 0, 1, 0},         // D >= 0
        {0, 0, 0, 0, 1},         // E >= 0
        {1, 0, 0, 0, 0},         // c' >= 0
        {0.5f, 0.5f, 0, 0, 0},   // -a' c' + a'' c'' >= 0, scaled by e0, e1
        {0.5f, -0.5f, 0, 0, 0},  // -a' c' - a'' c'' >= 0
        {0, 0, 1, 0, 0},         // real residue >= 0
    };
    EXPECT_EQ(g, want);
}

TEST(VectFitt, BasisRowsAndRms)
{
    TOpenFitter f;
    f.Sample(1e6, 2e6, 3, [](auto) { return std::complex<double>(1.0); });
    f.Weights = {1.0f, 0.5f, 2.0f};
    f.FSampleCount = 3;
    f.PoleCount = 3;
    f.Poles = {{-1e6f, 8e6f}, {-1e6f, -8e6f}, {-2e6f, 0}};
    f.ClassifyPoles();
    f.BuildBasis();
    ASSERT_EQ(f.Dk.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(f.Dk[std::size_t(i)].size(), 5u);
        const std::complex<double> s(0.0, f.GetS(i).Im);
        const std::complex<double> a(-1e6, 8e6), j(0.0, 1.0);
        const double w = f.Weights[std::size_t(i)];
        const std::complex<double> want[] = {w * (1.0 / (s - a) + 1.0 / (s - std::conj(a))),
                                             w * (j / (s - a) - j / (s - std::conj(a))), w / (s + 2e6), w, w * s};
        for (int k = 0; k < 5; ++k) {
            const TComplex got = f.Dk[std::size_t(i)][std::size_t(k)];
            EXPECT_NEAR(got.Re, want[k].real(), 1e-6 * std::abs(want[k]) + 1e-30) << i << "," << k;
            EXPECT_NEAR(got.Im, want[k].imag(), 1e-6 * std::abs(want[k]) + 1e-30) << i << "," << k;
        }
    }

    // With unit weights the RMS is the root mean squared misfit.
    f.Weights = {1.0f, 1.0f, 1.0f};
    f.FittedZ = {{1, 1}, {2, 0}, {1, -3}};
    f.MeasuredZ = {{1, 0}, {0, 0}, {1, 0}};
    EXPECT_FLOAT_EQ(f.ComputeRms(), std::sqrt((1.0f + 4.0f + 9.0f) / 3.0f));
}

TEST(VectFitt, BasisIsRebuiltWhenItsInputsChange)
{
    // The basis is reused between steps when nothing it depends on changed; any change of
    // poles, weights or frequencies must rebuild it.
    TOpenFitter f;
    f.Sample(1e6, 2e6, 4, [](auto) { return std::complex<double>(1.0); });
    f.FSampleCount = 4;
    f.PoleCount = 1;
    f.Poles = {{-1e6f, 0.0f}};
    f.ClassifyPoles();
    f.BuildBasis();
    const TComplexMatrix first = f.Dk;
    f.BuildBasis();
    EXPECT_EQ(f.Dk, first);

    f.Weights[2] = 2.0f;
    f.BuildBasis();
    EXPECT_FLOAT_EQ(f.Dk[2][1].Re, 2.0f);  // the constant column carries the weight
    f.Freq[3] = 5e6f;
    f.BuildBasis();
    EXPECT_FLOAT_EQ(f.Dk[3][2].Im, float(TwoPi * 5e6));
    f.Poles = {{-3e6f, 0.0f}};
    f.BuildBasis();
    const std::complex<double> want = 1.0 / (std::complex<double>(0.0, f.GetS(0).Im) + 3e6);
    EXPECT_NEAR(f.Dk[0][0].Re, want.real(), 1e-6 * std::abs(want));
}

TEST(VectFitt, SampleOnAPoleIsAnArithmeticFault)
{
    TOpenFitter f;
    f.Sample(1e6, 2e6, 2, [](auto) { return std::complex<double>(1.0); });
    f.FSampleCount = 2;
    f.PoleCount = 1;
    f.Poles = {{0.0f, 0.0f}};
    f.Freq[0] = 0.0f;  // s = 0 sits on the pole
    f.ClassifyPoles();
    EXPECT_THROW(f.BuildBasis(), EMathError);

    // A sample on either member of a pair, or on the last of an odd count, in the basis and
    // in the model.
    const float w = f.GetS(1).Im;
    const TComplexArray cases[] = {
        {{0.0f, w}, {0.0f, -w}}, {{0.0f, -w}, {0.0f, w}}, {{-1e6f, 3e6f}, {-1e6f, -3e6f}, {0.0f, 0.0f}}};
    for (const TComplexArray& poles : cases) {
        TOpenFitter g = f;
        g.Poles = poles;
        g.PoleCount = std::int32_t(poles.size());
        g.ClassifyPoles();
        EXPECT_THROW(g.BuildBasis(), EMathError) << poles.size();
        g.Residues.assign(poles.size(), TComplex(1.0f, 0.0f));
        EXPECT_THROW(g.EvaluateModel(), EMathError) << poles.size();
    }
}

TEST(VectFitt, FitSigmaMatchesTheFullFactorisation)
{
    // The fitter factorises blockwise and never forms Q; the result must be the one of one
    // QR factorisation of the whole relaxed system with the relaxation row's Q^T. (The data
    // have more poles than the fit, so that sigma is well determined.)
    TOpenFitter f;
    f.Sample(1e6, 50e6, 700, [](std::complex<double> s) {
        return 3.0 + 5e-8 * s + 1.0 / (2e-3 + s * 80e-12 + 1.0 / (2.0 + s * 1e-6)) + 2e8 / (s + 4e7) +
               1.0 / (1e-3 + s * 20e-12 + 1.0 / (1.0 + s * 0.3e-6));
    });
    for (std::size_t i = 0; i < f.Weights.size(); ++i)
        f.Weights[i] = 0.5f + float(i % 7) / 7.0f;
    f.InitializePoles(3);
    f.FSampleCount = 700;
    f.ClassifyPoles();
    f.FitSigma();

    const std::size_t ns = 700, n = 3, cols = 2 * n + 3;
    f.BuildBasis();
    TSingleArray2D a2(2 * ns + 1, TSingleArray(cols, 0.0f));
    double wz2 = 0.0;
    for (std::size_t i = 0; i < ns; ++i) {
        const std::complex<double> z(f.MeasuredZ[i].Re, f.MeasuredZ[i].Im);
        wz2 += std::norm(double(f.Weights[i]) * z);
        for (std::size_t j = 0; j < n + 2; ++j) {
            a2[i][j] = f.Dk[i][j].Re;
            a2[ns + i][j] = f.Dk[i][j].Im;
        }
        for (std::size_t j = 0; j <= n; ++j) {
            const std::complex<double> v = -std::complex<double>(f.Dk[i][j].Re, f.Dk[i][j].Im) * z;
            a2[i][n + 2 + j] = float(v.real());
            a2[ns + i][n + 2 + j] = float(v.imag());
        }
    }
    const double scale = std::sqrt(wz2) / double(ns);
    for (std::size_t j = 0; j <= n; ++j) {
        double sum = 0.0;
        for (std::size_t i = 0; i < ns; ++i)
            sum += f.Dk[i][j].Re;
        a2[2 * ns][n + 2 + j] = float(scale * sum);
    }
    TSingleArray2D q, r;
    QRDecomposition(a2, q, r);
    TSingleArray2D r22(n + 1, TSingleArray(n + 1));
    TSingleArray bb(n + 1);
    for (std::size_t i = 0; i <= n; ++i) {
        for (std::size_t j = 0; j <= n; ++j)
            r22[i][j] = r[n + 2 + i][n + 2 + j];
        bb[i] = float(q[2 * ns][n + 2 + i] * double(ns) * scale);
    }
    TSingleArray e(n + 1);
    for (std::size_t j = 0; j <= n; ++j) {
        double sum = 0.0;
        for (std::size_t i = 0; i <= n; ++i)
            sum += double(r22[i][j]) * r22[i][j];
        e[j] = float(1.0 / std::sqrt(sum));
        for (std::size_t i = 0; i <= n; ++i)
            r22[i][j] *= e[j];
    }
    TSingleArray x = SolveTriangular(r22, bb);
    for (std::size_t j = 0; j <= n; ++j)
        x[j] *= e[j];

    const double tol = 1e-4;
    EXPECT_NEAR(f.Gamma0, x[n], tol * std::fabs(x[n]));
    const TComplexArray want = f.UnknownsToComplex(TSingleArray(x.begin(), x.begin() + std::ptrdiff_t(n)));
    for (std::size_t k = 0; k < n; ++k) {
        const double size = std::hypot(want[k].Re, want[k].Im);
        EXPECT_NEAR(f.Gamma[k].Re, want[k].Re, tol * size) << k;
        EXPECT_NEAR(f.Gamma[k].Im, want[k].Im, tol * size) << k;
    }
}

TEST(VectFitt, FitResiduesWithoutActiveConstraintIsTheLeastSquaresSolution)
{
    // Data of a passive model with the current poles: nothing is clipped, and the residues,
    // D and E come out as the plain least-squares solution of the same scaled system.
    const std::complex<double> a(-2e6, 6e7), c(3e8, 1e7);
    const double d = 12.0, e = 40e-9, cr = 5e8, ar = -3e7;
    TOpenFitter f;
    f.Sample(1e6, 30e6, 200, [&](std::complex<double> s) {
        return d + e * s + c / (s - a) + std::conj(c) / (s - std::conj(a)) + cr / (s - ar);
    });
    f.FSampleCount = 200;
    f.PoleCount = 3;
    f.Poles = {{float(a.real()), float(a.imag())}, {float(a.real()), float(-a.imag())}, {float(ar), 0.0f}};
    f.ClassifyPoles();
    f.FitResidues();

    // The same scaled system, solved without constraints.
    f.BuildBasis();
    TSingleArray2D A(400, TSingleArray(5));
    TSingleArray b(400);
    for (std::size_t i = 0; i < 200; ++i) {
        for (std::size_t j = 0; j < 5; ++j) {
            A[i][j] = f.Dk[i][j].Re;
            A[200 + i][j] = f.Dk[i][j].Im;
        }
        b[i] = f.MeasuredZ[i].Re;
        b[200 + i] = f.MeasuredZ[i].Im;
    }
    TSingleArray scale(5);
    for (std::size_t j = 0; j < 5; ++j) {
        double sum = 0.0;
        for (const TSingleArray& row : A)
            sum += double(row[j]) * row[j];
        scale[j] = float(1.0 / std::sqrt(sum));
        for (TSingleArray& row : A)
            row[j] *= scale[j];
    }
    TSingleArray x = ConstrainedLeastSquares(A, {}, b);
    for (std::size_t j = 0; j < 5; ++j)
        x[j] *= scale[j];
    EXPECT_NEAR(f.Residues[0].Re, x[0], 1e-4 * std::abs(c));
    EXPECT_NEAR(f.Residues[0].Im, x[1], 1e-4 * std::abs(c));
    EXPECT_NEAR(f.Residues[2].Re, x[2], 1e-4 * cr);
    EXPECT_NEAR(f.D, x[3], 1e-4 * d);
    EXPECT_NEAR(f.E, x[4], 1e-4 * e);
    // ... and both are the model the data came from.
    EXPECT_NEAR(f.Residues[0].Re, c.real(), 1e-3 * std::abs(c));
    EXPECT_NEAR(f.Residues[0].Im, c.imag(), 1e-3 * std::abs(c));
    EXPECT_NEAR(f.Residues[2].Re, cr, 1e-3 * cr);
    EXPECT_NEAR(f.D, d, 1e-3 * d);
    EXPECT_NEAR(f.E, e, 1e-3 * e);
}

TEST(VectFitt, ConstraintsKeepEveryTermPassive)
{
    // Data with a negative constant and a negative real residue: the fit must clip them.
    TOpenFitter f;
    f.Sample(1e6, 30e6, 100, [](std::complex<double> s) { return -5.0 - 4e8 / (s + 3e7) + 100.0 / (1.0 + s * 1e-8); });
    f.FSampleCount = 100;
    f.PoleCount = 2;
    f.Poles = {{-3e7f, 0.0f}, {-1e8f, 0.0f}};
    f.ClassifyPoles();
    f.FitResidues();
    // Active bounds hold up to the rounding of the solution (a few 1e-7 of the data scale).
    EXPECT_GE(f.D, -1e-6f);
    EXPECT_LT(f.D, 0.5f);  // clipped, not fitted as -5
    EXPECT_GE(f.E, -1e-15f);
    EXPECT_GE(f.Residues[0].Re, -1.0f);  // against residues of order 1e8 to 1e10
    EXPECT_GE(f.Residues[1].Re, -1.0f);
}

TEST(VectFitt, IterateNeedsMoreSamplesThanPoles)
{
    TOpenFitter f;
    f.Sample(1e6, 30e6, 4, [](std::complex<double> s) { return 10.0 + s * 1e-7; });
    f.InitializePoles(4);
    EXPECT_THROW(f.Iterate(), std::length_error);
    f.InitializePoles(3);
    EXPECT_NO_THROW(f.Iterate());
}

TEST(VectFitt, IterationKeepsTheModelConsistent)
{
    // One pair and one real pole; after every iteration the fields describe one model.
    TOpenFitter f;
    f.Sample(1e6, 60e6, 300, [](std::complex<double> s) {
        return 2.0 + 1e-8 * s + 1.0 / (1e-3 + s * 1e-10 + 1.0 / (1.0 + s * 1e-6)) + 1.0 / (0.01 + s * 1e-9);
    });
    f.InitializePoles(3);
    for (int it = 0; it < 6; ++it) {
        f.Iterate();
        ASSERT_EQ(f.Poles.size(), 3u);
        ASSERT_EQ(f.PoleTypes.size(), 3u);
        ASSERT_EQ(f.Residues.size(), 3u);
        ASSERT_EQ(f.FittedZ.size(), 300u);
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_LE(f.Poles[k].Re, 0.0f);
            if (f.PoleTypes[k] == ptConjugate) {
                EXPECT_TRUE(CEqual(f.Poles[k], CConj(f.Poles[k - 1])));
                EXPECT_TRUE(CEqual(f.Residues[k], CConj(f.Residues[k - 1])));
            }
            if (f.PoleTypes[k] == ptReal) {
                EXPECT_EQ(f.Poles[k].Im, 0.0f);
                EXPECT_EQ(f.Residues[k].Im, 0.0f);
            }
        }
        TOpenFitter copy = f;
        copy.EvaluateModel();
        EXPECT_EQ(copy.FittedZ, f.FittedZ);
    }
    EXPECT_LT(f.Rms, 1e-3f);
}

TEST(VectFitt, TwoIdenticalPolesStillIterate)
{
    // Two real poles at the same place give two equal columns: the Gram sums leave such a
    // column nothing of its own, and the system is factorised by orthogonal steps instead, as
    // it always was, so the iteration goes on and the poles move apart.
    TOpenFitter f;
    f.Sample(1e6, 60e6, 400, [](std::complex<double> s) {
        return 2.0 + 1.0 / (1e-3 + s * 1e-10 + 1.0 / (1.0 + s * 1e-6)) + 1.0 / (0.01 + s * 1e-9);
    });
    f.InitializePoles(4);
    f.Poles[3] = f.Poles[2] = CMake(-2e7f, 0.0f);
    for (int it = 0; it < 4; ++it)
        ASSERT_NO_THROW(f.Iterate(it < 3)) << it;
    EXPECT_TRUE(std::isfinite(f.Rms));
}

TEST(VectFitt, APieceAtATimeGivesOneResultOnAnyNumberOfCores)
{
    // A sweep longer than a piece is reduced piece by piece on several threads: the result is
    // the same bit for bit whatever the number of threads, and the same model (to rounding) as
    // the reduction in one piece.
    auto device = [](std::complex<double> s) {
        return 10.0 + s * 2.2e-6 + 1.0 / (s * 47e-12) + 1.0 / (1e-4 + s * 1e-10 + 1.0 / (0.5 + s * 1e-6));
    };
    struct TCase {
        int Samples;
        std::int32_t Piece;  // 0: the default
    };
    for (const TCase c : {TCase{601, 64}, TCase{20001, 0}}) {
        std::vector<TOpenFitter> fits;
        for (const std::int32_t threads : {1, 2, 5}) {
            TOpenFitter& f = fits.emplace_back();
            f.Sample(1e6, 60e6, c.Samples, device);
            if (c.Piece > 0)
                f.PieceSamples = c.Piece;
            f.Threads = threads;
            f.InitializePoles(4);
            for (int it = 0; it < 4; ++it)
                f.Iterate();
        }
        ASSERT_GT(c.Samples, fits[0].PieceSamples) << "the case must take more than one piece";
        for (std::size_t k = 1; k < fits.size(); ++k) {
            EXPECT_EQ(fits[k].FittedZ, fits[0].FittedZ) << c.Samples;
            EXPECT_EQ(fits[k].Poles, fits[0].Poles) << c.Samples;
            EXPECT_EQ(fits[k].Residues, fits[0].Residues) << c.Samples;
            EXPECT_EQ(fits[k].D, fits[0].D);
            EXPECT_EQ(fits[k].E, fits[0].E);
        }
        TOpenFitter whole;
        whole.Sample(1e6, 60e6, c.Samples, device);
        whole.PieceSamples = c.Samples;
        whole.InitializePoles(4);
        for (int it = 0; it < 4; ++it)
            whole.Iterate();
        double level = 0.0, diff = 0.0;
        for (std::size_t i = 0; i < whole.FittedZ.size(); ++i) {
            level = std::max(level, double(CAbs(whole.MeasuredZ[i])));
            diff = std::max(diff, double(CAbs(CSub(fits[0].FittedZ[i], whole.FittedZ[i]))));
        }
        EXPECT_LT(diff, 1e-4 * level) << c.Samples;
        EXPECT_LT(fits[0].Rms, 1e-4f * float(level)) << c.Samples;
    }
}

TEST(VectFitt, AFactorKeptForTheNextIterationServesOnlyItsOwnData)
{
    // Told that another iteration follows, the residue step factorises the next sigma system
    // in the same factorisation: the iterations give the model they give without it (up to
    // rounding), with one piece and with several; and a factor kept for data that then change
    // is not used.
    auto device = [](std::complex<double> s) {
        return 5.0 + s * 20e-9 + 1.0 / (1e-3 + s * 200e-12 + 1.0 / (2.0 + s * 2e-6)) +
               1.0 / (0.5e-3 + s * 100e-12 + 1.0 / (1.0 + s * 0.5e-6));
    };
    struct TCase {
        int Samples;
        std::int32_t Piece;
        int Poles;
    };
    for (const TCase c : {TCase{400, 8192, 6}, TCase{2001, 256, 9}, TCase{3001, 512, 12}}) {
        TOpenFitter kept, plain;
        for (TOpenFitter* f : {&kept, &plain}) {
            f->Sample(1e5, 60e6, c.Samples, device);
            f->PieceSamples = c.Piece;
            f->InitializePoles(c.Poles);
        }
        double level = 0.0;
        for (const TComplex z : plain.MeasuredZ)
            level = std::max(level, double(CAbs(z)));
        for (int it = 0; it < 5; ++it) {
            kept.Iterate(true);
            plain.Iterate(false);
            ASSERT_TRUE(kept.FKeptFactor.has_value());
            EXPECT_TRUE(kept.FKeptFactor->IsFor(kept));
            EXPECT_FALSE(plain.FKeptFactor.has_value());
            double diff = 0.0;
            for (std::size_t i = 0; i < plain.FittedZ.size(); ++i)
                diff = std::max(diff, double(CAbs(CSub(kept.FittedZ[i], plain.FittedZ[i]))));
            EXPECT_LT(diff, 1e-4 * level) << c.Samples << " iteration " << it;
        }
        // The data change behind the kept factor's back: one reading, one weight, or the
        // piece size; the kept factor no longer serves, and the next iteration sees the new
        // data as one without a kept factor does.
        for (int change = 0; change < 3; ++change) {
            TOpenFitter a = kept, b = kept;
            for (TOpenFitter* f : {&a, &b}) {
                if (change == 0)
                    f->MeasuredZ[std::size_t(c.Samples) - 1].Im += 1.0f;
                else if (change == 1)
                    f->Weights[std::size_t(c.Samples / 2)] = 0.5f;
                else
                    f->PieceSamples = c.Piece / 2;
            }
            EXPECT_FALSE(a.FKeptFactor->IsFor(a)) << c.Samples << " change " << change;
            b.FKeptFactor.reset();
            a.Iterate(false);
            b.Iterate(false);
            EXPECT_EQ(a.Poles, b.Poles) << c.Samples << " change " << change;
            EXPECT_EQ(a.Residues, b.Residues) << c.Samples << " change " << change;
        }
    }
}

TEST(VectFitt, TheDataFingerprintSeesEveryBit)
{
    // One flipped bit anywhere, in any of the three arrays, at any length (whole groups of
    // words and the ones left over), changes the fingerprint; the same data give the same.
    for (const std::size_t n : {1u, 3u, 4u, 5u, 9u, 1000u}) {
        TOpenFitter f;
        f.Sample(1e6, 2e6, int(n), [](std::complex<double> s) { return 50.0 + s * 1e-9; });
        const std::uint64_t base = f.DataFingerprint();
        TOpenFitter same = f;
        EXPECT_EQ(same.DataFingerprint(), base);
        for (int array = 0; array < 3; ++array)
            for (const std::size_t i : {std::size_t(0), n / 2, n - 1})
                for (const int bit : {0, 13, 31}) {
                    TOpenFitter g = f;
                    float* value = array == 0   ? &g.Freq[i]
                                   : array == 1 ? &g.Weights[i]
                                                : (bit == 13 ? &g.MeasuredZ[i].Im : &g.MeasuredZ[i].Re);
                    std::uint32_t word;
                    std::memcpy(&word, value, 4);
                    word ^= std::uint32_t(1) << bit;
                    std::memcpy(value, &word, 4);
                    EXPECT_NE(g.DataFingerprint(), base) << n << " " << array << " " << i << " " << bit;
                }
        TOpenFitter longer = f;
        longer.Freq.push_back(0.0f);
        longer.Weights.push_back(0.0f);
        longer.MeasuredZ.push_back(TComplex());
        EXPECT_NE(longer.DataFingerprint(), base) << n;
    }
}

}  // namespace
