#include "fitting/Parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

// OpenBLAS names it; weak, so that any other BLAS links as well and the call is skipped.
extern "C" void openblas_set_num_threads(int) __attribute__((weak));

namespace orvalis {

void ForEachPiece(std::int32_t ACount, std::int32_t AThreads, const std::function<void(std::int32_t)>& APiece)
{
    if (ACount <= 0)
        return;
    std::int32_t threads = AThreads > 0 ? AThreads : std::int32_t(std::thread::hardware_concurrency());
    threads = std::clamp(threads, 1, ACount);
    if (threads == 1) {
        for (std::int32_t i = 0; i < ACount; ++i)
            APiece(i);
        return;
    }
    std::atomic<std::int32_t> next{0};
    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(ACount));
    auto work = [&] {
        for (std::int32_t i = next++; i < ACount; i = next++) {
            try {
                APiece(i);
            } catch (...) {
                errors[static_cast<std::size_t>(i)] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(static_cast<std::size_t>(threads - 1));
    try {
        for (std::int32_t t = 1; t < threads; ++t)
            pool.emplace_back(work);
    } catch (...) {
        // No more threads to be had: the calling thread does the rest.
    }
    work();
    for (std::thread& t : pool)
        t.join();
    for (const std::exception_ptr& e : errors)
        if (e)
            std::rethrow_exception(e);
}

void UseSingleThreadedBlas()
{
    static const bool done = [] {
        if (openblas_set_num_threads != nullptr)
            openblas_set_num_threads(1);
        return true;
    }();
    (void)done;
}

}  // namespace orvalis
