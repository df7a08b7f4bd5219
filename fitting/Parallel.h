#pragma once
// Independent pieces of one computation spread over the processor's cores. The pieces are
// numbered; what each computes must not depend on the thread that runs it, so a result is
// the same on a machine with one core as on one with sixteen.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace orvalis {

// Calls APiece(i) for every i in [0, ACount), on up to AThreads threads (0: one per core,
// 1: all on the calling thread, in order). Returns when every piece has run; an exception
// from a piece is rethrown then (the one of the lowest-numbered piece that failed).
void ForEachPiece(std::int32_t ACount, std::int32_t AThreads, const std::function<void(std::int32_t)>& APiece);

// Calls ARange(first, end) for consecutive pieces of at most APieceSamples of ASamples samples,
// spread over AThreads threads (0: one per core).
template <class TRange>
void ForEachSampleRange(std::int64_t ASamples, std::int32_t APieceSamples, std::int32_t AThreads, const TRange& ARange)
{
    const std::int64_t piece = APieceSamples > 0 ? APieceSamples : 1;
    const std::int64_t pieces = ASamples <= 0 ? 0 : 1 + (ASamples - 1) / piece;
    ForEachPiece(std::int32_t(pieces), AThreads, [&](std::int32_t p) {
        const std::int64_t first = p * piece;
        ARange(first, first + piece < ASamples ? first + piece : ASamples);
    });
}

// A sum taken in order whose terms are computed on every core: ATerm(i) for up to eight pieces
// of APieceSamples at a time (on up to AThreads threads), then AAdd(i, term) for each of them on
// the calling thread, in order. Only one such stretch of terms is held at a time.
template <class TValue, class TTerm, class TAdd>
void SumInOrder(std::size_t ACount, std::int32_t APieceSamples, std::int32_t AThreads, const TTerm& ATerm,
                const TAdd& AAdd)
{
    const std::size_t stretch = 8 * std::size_t(APieceSamples > 0 ? APieceSamples : 1);
    std::vector<TValue> terms(ACount < stretch ? ACount : stretch);
    for (std::size_t first = 0; first < ACount; first += stretch) {
        const std::size_t count = ACount - first < stretch ? ACount - first : stretch;
        ForEachSampleRange(std::int64_t(count), APieceSamples, AThreads, [&](std::int64_t ABegin, std::int64_t AEnd) {
            for (std::int64_t i = ABegin; i < AEnd; ++i)
                terms[std::size_t(i)] = ATerm(first + std::size_t(i));
        });
        for (std::size_t i = 0; i < count; ++i)
            AAdd(first + i, terms[i]);
    }
}

// The number of threads ForEachPiece(ACount, AThreads, ...) runs its pieces on, the calling
// thread included.
std::int32_t PieceThreads(std::int32_t ACount, std::int32_t AThreads);

// OpenBLAS takes a working buffer of its own (128 MiB of address space) for every call that
// runs while others run, the first time that many run at once, and keeps it; when the address
// space cannot give one (a limit on it), it retries for ever instead of failing. Called before
// up to AConcurrent calls may run at once: makes sure their buffers exist, raising
// std::bad_alloc when they cannot be had. Nothing happens with another BLAS.
void ReserveBlasBuffers(std::int32_t AConcurrent);

// The BLAS library's own threads are switched off: our pieces are small, and its threads only
// wait for work that is never large enough for them (or for each other, when pieces call it
// at the same time).
void UseSingleThreadedBlas();

}  // namespace orvalis
