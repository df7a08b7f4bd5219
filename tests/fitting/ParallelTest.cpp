// Pieces of work spread over threads: every piece runs once, and a failure comes back to the
// caller as the same exception whatever the number of threads.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "fitting/Parallel.h"
#include "fitting/RlcFit.h"

using namespace orvalis;

TEST(Parallel, EveryPieceRunsOnceAndTheLowestFailureComesBack)
{
    for (const std::int32_t threads : {0, 1, 2, 7}) {
        for (const std::int32_t count : {0, 1, 5, 64}) {
            std::vector<std::atomic<int>> runs(std::size_t(count) + 1);
            ForEachPiece(count, threads, [&](std::int32_t i) { ++runs[std::size_t(i)]; });
            for (std::int32_t i = 0; i < count; ++i)
                EXPECT_EQ(runs[std::size_t(i)].load(), 1) << threads << " threads, piece " << i << " of " << count;
        }
        std::atomic<int> ran{0};
        try {
            ForEachPiece(20, threads, [&](std::int32_t i) {
                ++ran;
                if (i == 13 || i == 6)
                    throw std::runtime_error("piece " + std::to_string(i));
            });
            ADD_FAILURE() << "no exception with " << threads << " threads";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "piece 6") << threads << " threads";
        }
        // On one thread the run stops at the first failure; on more the others finish theirs.
        EXPECT_GE(ran.load(), 7);
    }
}

TEST(Parallel, OneThreadRunsThePiecesInOrderOnTheCaller)
{
    std::vector<std::int32_t> order;
    ForEachPiece(6, 1, [&](std::int32_t i) { order.push_back(i); });
    EXPECT_EQ(order, (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5}));
}

// The address sanitizer reserves terabytes of address space for itself: no limit on it can be set.
#if defined(__SANITIZE_ADDRESS__)
#define ORVALIS_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVALIS_TEST_ASAN 1
#endif
#endif

// With the address space limited, a fit whose BLAS buffers cannot be had ends in
// std::bad_alloc and the no-fit state (the BLAS itself would retry for ever). Run in a child
// process, which a hang cannot outlive: the limit must not touch the other tests.
TEST(Parallel, ASumInOrderIsThePlainLoop)
{
    // The terms on every core, the sum in order: the same as a plain loop, bit for bit, across
    // the stretches it takes the terms in; the additions see every index once, in order.
    for (const std::int32_t threads : {1, 2, 5})
        for (const std::size_t count : {0u, 1u, 63u, 64u, 511u, 512u, 513u, 2000u}) {
            auto term = [](std::size_t i) { return 1.0f / float(i + 1) + 1e-3f * float(i % 7); };
            float plain = 0.0f;
            for (std::size_t i = 0; i < count; ++i)
                plain += term(i);
            float sum = 0.0f;
            std::size_t next = 0;
            bool inOrder = true;
            SumInOrder<float>(count, 64, threads, term, [&](std::size_t i, float ATerm) {
                inOrder &= i == next++;
                sum += ATerm;
            });
            EXPECT_TRUE(inOrder) << count;
            EXPECT_EQ(next, count);
            EXPECT_EQ(sum, plain) << count << " on " << threads << " threads";
        }
}

TEST(Parallel, AFitWithoutRoomForTheBlasBuffersRunsOutOfMemory)
{
#ifdef ORVALIS_TEST_ASAN
    GTEST_SKIP() << "no address-space limit under the address sanitizer";
#else
    TScanArray data(2000);
    for (std::size_t i = 0; i < data.size(); ++i) {
        const double f = 1e6 + 1e4 * double(i);
        const double x = 2 * M_PI * f * 1e-6 - 1.0 / (2 * M_PI * f * 100e-12);
        data[i] = TScanPoint{std::int32_t(f), TComplex{10.0f, float(x)}, 0.0f};
    }
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        alarm(60);
        // Room for what the process holds now and a little more, far from a buffer per thread.
        long pages = 0;
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1)
                pages = 0;
            std::fclose(statm);
        }
        const rlim_t room = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(256) << 20);
        const rlimit limit{room, room};
        if (pages <= 0 || setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(4);
        TRlcFitter fitter;
        fitter.Ft.Threads = 64;
        fitter.Ft.PieceSamples = 16;
        try {
            fitter.Fit(data);
            _exit(1);
        } catch (const std::bad_alloc&) {
            _exit(fitter.Tanks.empty() && fitter.FittedZ.empty() ? 0 : 2);
        } catch (...) {
            _exit(3);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the fit did not end by itself (signal " << WTERMSIG(status) << ")";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: it fitted, 2: a circuit was left, 3: another error, 4: no limit";
#endif
}
