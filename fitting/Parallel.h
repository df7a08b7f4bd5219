#pragma once
// Independent pieces of one computation spread over the processor's cores. The pieces are
// numbered; what each computes must not depend on the thread that runs it, so a result is
// the same on a machine with one core as on one with sixteen.
#include <cstdint>
#include <functional>

namespace orvalis {

// Calls APiece(i) for every i in [0, ACount), on up to AThreads threads (0: one per core,
// 1: all on the calling thread, in order). Returns when every piece has run; an exception
// from a piece is rethrown then (the one of the lowest-numbered piece that failed).
void ForEachPiece(std::int32_t ACount, std::int32_t AThreads, const std::function<void(std::int32_t)>& APiece);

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
