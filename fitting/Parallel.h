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

// The BLAS library's own threads are switched off: our pieces are small, and its threads only
// wait for work that is never large enough for them (or for each other, when pieces call it
// at the same time).
void UseSingleThreadedBlas();

}  // namespace orvalis
