// Pieces of work spread over threads: every piece runs once, and a failure comes back to the
// caller as the same exception whatever the number of threads.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "fitting/Parallel.h"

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
