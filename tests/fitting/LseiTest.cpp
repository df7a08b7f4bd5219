// The constrained least-squares solver, checked against the optimality conditions of
//   min ||A x - b||  subject to  G x >= h
// on random problems: x feasible; A^T (A x - b) = G^T lambda with lambda >= 0 on the active
// rows and 0 elsewhere (complementary slackness).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "fitting/Lsei.h"

namespace {

using Mat = std::vector<std::vector<double>>;  // [row][col]
using Vec = std::vector<double>;

struct Problem {
    Mat A, G;
    Vec b, h;
};

struct Solution {
    Vec x;
    int Mode = -1;
    float RnormL = 0.0f;
};

// AMaxOuter > 0 caps the active-set search of the solver at that many steps.
Solution Solve(const Problem& p, int AMaxOuter = 0)
{
    int me = 0, ma = int(p.A.size()), mg = int(p.G.size());
    int n = int(ma > 0 ? p.A[0].size() : p.G[0].size());
    int mdw = std::max(1, ma + mg);
    std::vector<float> w(std::size_t(mdw) * std::size_t(n + 1), 0.0f);
    for (int i = 0; i < ma; ++i) {
        for (int j = 0; j < n; ++j)
            w[std::size_t(i + j * mdw)] = float(p.A[std::size_t(i)][std::size_t(j)]);
        w[std::size_t(i + n * mdw)] = float(p.b[std::size_t(i)]);
    }
    for (int i = 0; i < mg; ++i) {
        for (int j = 0; j < n; ++j)
            w[std::size_t(ma + i + j * mdw)] = float(p.G[std::size_t(i)][std::size_t(j)]);
        w[std::size_t(ma + i + n * mdw)] = float(p.h[std::size_t(i)]);
    }
    std::vector<float> ws(std::size_t(orvalis::LseiWorkLength(me, ma, mg, n)));
    std::vector<int> ip(std::size_t(orvalis::LseiIntWorkLength(mg, n)));
    ip[0] = int(ws.size());
    ip[1] = int(ip.size());
    float prgopt = 1.0f, rnorme = -1.0f, rnorml = -1.0f;
    std::vector<float> x(std::size_t(n), 7.0f);
    Solution s;
    orvalis::lsei_detail::Lsei(w.data(), &mdw, &me, &ma, &mg, &n, &prgopt, x.data(), &rnorme, &rnorml, &s.Mode,
                               ws.data(), ip.data(), AMaxOuter);
    s.x.assign(x.begin(), x.end());
    s.RnormL = rnorml;
    return s;
}

double Dot(const Vec& a, const Vec& b)
{
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        s += a[i] * b[i];
    return s;
}

double Norm(const Vec& a)
{
    return std::sqrt(Dot(a, a));
}

// Non-negative y minimising ||M y - r|| (M: rows x cols with unit columns), by accelerated
// projected gradient: slow but simple and independent of the solver under test. With more
// active rows than unknowns the multipliers are not unique, so a plain least-squares fit of
// them could be negative while a non-negative set exists.
Vec NonNegativeFit(const Mat& M, const Vec& r)
{
    const std::size_t rows = M.size();
    const std::size_t cols = M.empty() ? 0 : M[0].size();
    // Step 1/L with L >= ||M||^2 (Frobenius bound).
    double l = 0.0;
    for (const Vec& row : M)
        l += Dot(row, row);
    const double step = 1.0 / std::max(l, 1e-300);
    Vec y(cols, 0.0), yPrev(cols, 0.0), v(cols, 0.0);
    double t = 1.0;
    for (int it = 0; it < 20000; ++it) {
        Vec res(rows, 0.0);
        for (std::size_t i = 0; i < rows; ++i)
            res[i] = Dot(M[i], v) - r[i];
        yPrev = y;
        for (std::size_t j = 0; j < cols; ++j) {
            double g = 0.0;
            for (std::size_t i = 0; i < rows; ++i)
                g += M[i][j] * res[i];
            y[j] = std::max(0.0, v[j] - step * g);
        }
        double change = 0.0, size = 0.0;
        for (std::size_t j = 0; j < cols; ++j) {
            change = std::max(change, std::fabs(y[j] - yPrev[j]));
            size = std::max(size, std::fabs(y[j]));
        }
        if (it > 100 && change <= 1e-13 * (1.0 + size))
            break;
        const double tNext = 0.5 * (1.0 + std::sqrt(1.0 + 4.0 * t * t));
        for (std::size_t j = 0; j < cols; ++j)
            v[j] = y[j] + (t - 1.0) / tNext * (y[j] - yPrev[j]);
        t = tNext;
    }
    return y;
}

// Checks feasibility, stationarity with non-negative multipliers, and slackness.
void ExpectKkt(const Problem& p, const Solution& s, double ATol)
{
    ASSERT_EQ(s.Mode, 0);
    const std::size_t n = s.x.size();
    Vec res(p.A.size());
    for (std::size_t i = 0; i < p.A.size(); ++i)
        res[i] = Dot(p.A[i], s.x) - p.b[i];
    Vec grad(n, 0.0);
    for (std::size_t i = 0; i < p.A.size(); ++i)
        for (std::size_t j = 0; j < n; ++j)
            grad[j] += p.A[i][j] * res[i];
    EXPECT_NEAR(s.RnormL, Norm(res), 1e-3 * (1.0 + Norm(res)));

    const double xs = 1.0 + Norm(s.x);
    Mat active;  // transposed: n rows, one column per active constraint
    std::vector<std::size_t> activeRows;
    for (std::size_t i = 0; i < p.G.size(); ++i) {
        const double scale = Norm(p.G[i]) * xs + std::fabs(p.h[i]);
        const double slack = Dot(p.G[i], s.x) - p.h[i];
        EXPECT_GE(slack, -ATol * scale) << "constraint " << i << " violated";
        if (slack <= ATol * 10 * scale)
            activeRows.push_back(i);
    }
    // Stationarity: the gradient is a non-negative combination of the active rows.
    Mat gt(n, Vec(activeRows.size()));
    for (std::size_t c = 0; c < activeRows.size(); ++c) {
        const double gn = Norm(p.G[activeRows[c]]);
        for (std::size_t j = 0; j < n; ++j)
            gt[j][c] = p.G[activeRows[c]][j] / gn;
    }
    const Vec lambda = NonNegativeFit(gt, grad);
    Vec misfit(grad);
    for (std::size_t c = 0; c < activeRows.size(); ++c)
        for (std::size_t j = 0; j < n; ++j)
            misfit[j] -= gt[j][c] * lambda[c];
    // The gradient scale: |A| |A x - b| (plus |A|^2 |x| for the rounding of x itself).
    double anorm = 0.0;
    for (const Vec& row : p.A)
        anorm += Dot(row, row);
    anorm = std::sqrt(anorm);
    const double gscale = anorm * (Norm(res) + anorm * xs);
    EXPECT_LE(Norm(misfit), ATol * gscale) << "no non-negative multipliers make the point stationary";
}

Problem RandomProblem(std::mt19937& gen, int ma, int n, int mg, bool homogeneous, double rowSpread, double bScale = 1.0)
{
    std::normal_distribution<double> nd(0.0, 1.0);
    std::uniform_real_distribution<double> ud(-rowSpread, rowSpread);
    Problem p;
    p.A.assign(std::size_t(ma), Vec(std::size_t(n)));
    p.b.assign(std::size_t(ma), 0.0);
    for (auto& row : p.A)
        for (double& v : row)
            v = float(nd(gen));
    for (double& v : p.b)
        v = float(3.0 * bScale * nd(gen));
    // Constraints built around a feasible point x0, so that the set is never empty.
    Vec x0(static_cast<std::size_t>(n));
    for (double& v : x0)
        v = homogeneous ? 0.0 : nd(gen);
    p.G.assign(std::size_t(mg), Vec(std::size_t(n)));
    p.h.assign(std::size_t(mg), 0.0);
    for (std::size_t i = 0; i < p.G.size(); ++i) {
        const double rowScale = std::pow(10.0, ud(gen));
        for (double& v : p.G[i])
            v = float(rowScale * nd(gen));
        if (!homogeneous)
            p.h[i] = float(Dot(p.G[i], x0) - rowScale * std::fabs(nd(gen)));
    }
    return p;
}

TEST(Lsei, RandomProblemsMeetTheOptimalityConditions)
{
    struct Shape {
        int MA, N, MG;
        bool Homogeneous;
        double RowSpread;  // constraint rows scaled by 10^[-spread, spread]
        double BScale;     // size of the data: the answer must not depend on it
    };
    const Shape shapes[] = {
        {10, 3, 2, true, 0.0, 1.0},    {30, 8, 12, true, 0.0, 1.0},   {30, 8, 12, false, 0.0, 1.0},
        {60, 12, 30, true, 4.0, 1.0},  {60, 12, 30, false, 3.0, 1.0}, {5, 5, 8, false, 0.0, 1.0},
        {200, 32, 47, true, 8.0, 1.0}, {40, 20, 60, false, 1.0, 1.0}, {60, 12, 30, true, 0.0, 1e7},
        {60, 12, 30, true, 0.0, 1e-7},
    };
    std::mt19937 gen(2024);
    for (const Shape& sh : shapes) {
        for (int rep = 0; rep < 10; ++rep) {
            SCOPED_TRACE(::testing::Message() << "MA " << sh.MA << " N " << sh.N << " MG " << sh.MG << " rep " << rep);
            const Problem p = RandomProblem(gen, sh.MA, sh.N, sh.MG, sh.Homogeneous, sh.RowSpread, sh.BScale);
            ExpectKkt(p, Solve(p), 1e-4);
        }
    }
}

TEST(Lsei, NoActiveConstraintGivesTheLeastSquaresSolution)
{
    // Constraints that the unconstrained minimiser satisfies with room to spare.
    std::mt19937 gen(5);
    Problem p = RandomProblem(gen, 25, 6, 0, true, 0.0);
    const Solution free = Solve(p);
    ASSERT_EQ(free.Mode, 0);
    for (std::size_t j = 0; j < 6; ++j) {
        Vec row(6, 0.0);
        row[j] = 1.0;
        p.G.push_back(row);  // x_j >= x_j(free) - 1
        p.h.push_back(free.x[j] - 1.0);
        row[j] = -1.0;
        p.G.push_back(row);  // x_j <= x_j(free) + 1
        p.h.push_back(-free.x[j] - 1.0);
    }
    const Solution constrained = Solve(p);
    ASSERT_EQ(constrained.Mode, 0);
    for (std::size_t j = 0; j < 6; ++j)
        EXPECT_EQ(constrained.x[j], free.x[j]) << j;
}

TEST(Lsei, InconsistentConstraintsAreReported)
{
    // x0 >= 1 and -x0 >= 0 cannot both hold.
    Problem p;
    p.A = {{1.0, 0.0}, {0.0, 1.0}, {1.0, 1.0}};
    p.b = {1.0, 2.0, 3.0};
    p.G = {{1.0, 0.0}, {-1.0, 0.0}};
    p.h = {1.0, 0.0};
    EXPECT_EQ(Solve(p).Mode, 2);
}

TEST(Lsei, UsageErrorsAreReported)
{
    std::vector<float> w(9, 1.0f), x(2, 7.0f), ws(100);
    std::vector<int> ip(10);
    float prgopt = 1.0f, rnorme = 0.0f, rnorml = 0.0f;
    struct Case {
        const char* Name;
        int Mdw, Me, Ma, Mg, N, WsLen, IpLen;
        float Option;
    };
    const Case cases[] = {
        {"equality rows", 3, 1, 1, 1, 2, 100, 10, 1.0f}, {"MDW too small", 2, 0, 2, 1, 2, 100, 10, 1.0f},
        {"no unknowns", 3, 0, 2, 1, 0, 100, 10, 1.0f},   {"WS too short", 3, 0, 2, 1, 2, 33, 10, 1.0f},
        {"IP too short", 3, 0, 2, 1, 2, 100, 6, 1.0f},   {"options given", 3, 0, 2, 1, 2, 100, 10, 2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        int mdw = c.Mdw, me = c.Me, ma = c.Ma, mg = c.Mg, n = c.N, mode = -1;
        ip[0] = c.WsLen;
        ip[1] = c.IpLen;
        prgopt = c.Option;
        lsei_(w.data(), &mdw, &me, &ma, &mg, &n, &prgopt, x.data(), &rnorme, &rnorml, &mode, ws.data(), ip.data());
        EXPECT_EQ(mode, 4);
        EXPECT_EQ(x[0], 7.0f);
    }
}

TEST(Lsei, RankDeficientLeastSquaresStaysFiniteAndFeasible)
{
    // Two equal columns: the minimiser is not unique; the answer must still be a minimiser.
    Problem p;
    p.A = {{1.0, 1.0, 0.0}, {2.0, 2.0, 1.0}, {0.0, 0.0, 1.0}, {1.0, 1.0, 1.0}};
    p.b = {1.0, 2.0, 3.0, 4.0};
    p.G = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}};
    p.h = {0.0, 0.0};
    const Solution s = Solve(p);
    ASSERT_EQ(s.Mode, 0);
    for (double v : s.x)
        EXPECT_TRUE(std::isfinite(v));
    EXPECT_GE(s.x[0], -1e-6);
    EXPECT_GE(s.x[1], -1e-6);
    // The sum x0 + x1 and x2 are determined: compare with the reduced problem's solution.
    Problem q;
    q.A = {{1.0, 0.0}, {2.0, 1.0}, {0.0, 1.0}, {1.0, 1.0}};
    q.b = p.b;
    q.G = {{1.0, 0.0}};
    q.h = {0.0};
    const Solution t = Solve(q);
    EXPECT_NEAR(s.x[0] + s.x[1], t.x[0], 1e-3);
    EXPECT_NEAR(s.x[2], t.x[1], 1e-3);
}

// A search stopped by its iteration cap has not found the optimum: it must say so, never
// pass the unfinished point off as a solution.
TEST(Lsei, IterationCapIsAFailureNotASolution)
{
    Problem active;  // the unconstrained minimiser (-1, 2) violates x0 >= 0
    active.A = {{1.0, 0.0}, {0.0, 1.0}};
    active.b = {-1.0, 2.0};
    active.G = {{1.0, 0.0}, {0.0, 1.0}};
    active.h = {0.0, 0.0};
    const Solution capped = Solve(active, 1);
    EXPECT_EQ(capped.Mode, 3);
    EXPECT_EQ(capped.x, (Vec{7.0, 7.0}));  // untouched
    const Solution full = Solve(active);
    ASSERT_EQ(full.Mode, 0);
    EXPECT_NEAR(full.x[0], 0.0, 1e-6);
    EXPECT_NEAR(full.x[1], 2.0, 1e-6);

    // Nothing active: one step proves the optimum, so the same cap is no failure.
    Problem inactive = active;
    inactive.b = {1.0, 2.0};
    EXPECT_EQ(Solve(inactive, 1).Mode, 0);
}

}  // namespace
