#include "fitting/Parallel.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

// OpenBLAS names it; weak, so that any other BLAS links as well and the call is skipped.
extern "C" void openblas_set_num_threads(int) __attribute__((weak));
// Ends OpenBLAS's worker threads (they are started again if a call ever wants them).
extern "C" int blas_thread_shutdown_(void) __attribute__((weak));
// OpenBLAS's own buffer table: a buffer taken and given back stays allocated for later calls.
extern "C" void* blas_memory_alloc(int) __attribute__((weak));
extern "C" void blas_memory_free(void*) __attribute__((weak));

namespace {

// OpenBLAS sizes its thread pool by the processors the process may run on and starts it while
// it is loaded, before main(); each worker at once takes a buffer of 128 MiB of address space
// and, under a limit on the address space, retries for ever, so whatever waits for the workers
// (ending them, or the library's own exit) hangs. Pre-initialisers of the executable run before
// any shared library's: the process is held on one processor while the libraries load, so the
// pool gets no worker, and its processors are given back by the executable's own initialiser,
// which runs after every library's. (The environment, OPENBLAS_NUM_THREADS, cannot be set this
// early: the C library takes it over only after the pre-initialisers.)
cpu_set_t GProcessorsAtStart;
bool GHeldOnOneProcessor = false;

void HoldOnOneProcessor(int, char**, char**)
{
    cpu_set_t one;
    if (::sched_getaffinity(0, sizeof(GProcessorsAtStart), &GProcessorsAtStart) != 0 ||
        CPU_COUNT(&GProcessorsAtStart) <= 1)
        return;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &GProcessorsAtStart)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    GHeldOnOneProcessor = ::sched_setaffinity(0, sizeof(one), &one) == 0;
}

[[gnu::section(".preinit_array"), gnu::used]] void (*GHoldOnOneProcessor)(int, char**, char**) = HoldOnOneProcessor;

[[gnu::constructor(101)]] void GiveProcessorsBack()
{
    if (GHeldOnOneProcessor)
        (void)::sched_setaffinity(0, sizeof(GProcessorsAtStart), &GProcessorsAtStart);
    GHeldOnOneProcessor = false;
}

}  // namespace

namespace orvalis {

void ForEachPiece(std::int32_t ACount, std::int32_t AThreads, const std::function<void(std::int32_t)>& APiece)
{
    if (ACount <= 0)
        return;
    const std::int32_t threads = PieceThreads(ACount, AThreads);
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

std::int32_t PieceThreads(std::int32_t ACount, std::int32_t AThreads)
{
    const std::int32_t threads = AThreads > 0 ? AThreads : std::int32_t(std::thread::hardware_concurrency());
    return std::clamp(threads, 1, std::max<std::int32_t>(ACount, 1));
}

void ReserveBlasBuffers(std::int32_t AConcurrent)
{
    if (blas_memory_alloc == nullptr || blas_memory_free == nullptr)
        return;
    // The buffer table is the library's, one per process; so is the count of buffers it holds.
    static std::mutex lock;
    static std::int32_t reserved = 0;
    const std::lock_guard<std::mutex> guard(lock);
    if (AConcurrent <= reserved)
        return;
    // The address space is tried first, where running out is an error and not a hang; a
    // large block comes straight from the system and goes straight back.
    constexpr std::size_t BufferBytes = (std::size_t(128) << 20) + (std::size_t(1) << 20);
    void* probe = std::malloc(std::size_t(AConcurrent - reserved) * BufferBytes);
    if (probe == nullptr)
        throw std::bad_alloc();
    std::free(probe);
    // Taken all at once, so that each is a buffer of its own; given back, they stay.
    std::vector<void*> held;
    held.reserve(std::size_t(AConcurrent));
    for (std::int32_t i = 0; i < AConcurrent; ++i)
        held.push_back(blas_memory_alloc(0));
    for (void* p : held)
        blas_memory_free(p);
    reserved = AConcurrent;
}

void UseSingleThreadedBlas()
{
    static const bool done = [] {
        if (openblas_set_num_threads != nullptr)
            openblas_set_num_threads(1);
        // Workers started with the library (when it was loaded by a program that does not link
        // this file's pre-initialiser) spin on a core for their first tenth of a second or so
        // waiting for work that never comes: ended, they leave that core to the fit.
        if (blas_thread_shutdown_ != nullptr)
            blas_thread_shutdown_();
        return true;
    }();
    (void)done;
}

}  // namespace orvalis
