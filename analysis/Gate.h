#pragma once
// Time gating of a measured reflection: the response is taken to the time domain (as analysis/Tdr
// puts it on its harmonic grid), a stretch of time is kept (pass) or removed (stop), and the rest
// is taken back to the measurement's own frequencies: the "Gated" reflection.
//
// The gate. Start and Stop are round-trip times (or one-way distances with a velocity factor)
// where the gate's weight is one half. Each edge is a smooth step EdgeWidth = Span / 4 wide,
// centred on it: the running integral of a Kaiser window (beta GateKaiserBeta). A hard edge would
// spread the gate in frequency like a sinc and reach far into the band; the smooth one keeps its
// frequency kernel within about 9 / Span (the edge's Kaiser main lobe).
//
// Window loss. A reflection at time t comes out of a pass gate scaled by Weight(t), out of a stop
// gate by 1 - Weight(t): nothing lost on the flat top (its middle half), one half on an edge, so a
// reflection meant to be kept wants the flat top, not an edge. The gate works on the response
// without the display's frequency window, which would otherwise have to be divided out again and
// blow up the band edges, where it is near zero.
//
// Edge effects. Gating multiplies in time, so in frequency it smears each value over the gate's
// kernel, about 9 / Span wide. Within that distance of the band's top, part of the kernel falls
// outside the measured band and the result would droop by up to one half; it is divided by the
// same gate's effect on a reflection at the gate's centre, which corrects a reflection near the
// centre exactly and others in part. Within about as much of the lowest measured point the
// result leans on the transform's extrapolation towards 0 Hz. So trust the gated response from
// about 9 / Span inside either end of the band; a narrow gate needs a wide band.
//
// The sweep: evenly spaced frequencies (a logarithmic plan is refused: its widest step would set
// a shorter range than the grid the transform puts it on, and the far part of the response would
// fold over), at least MinGatePoints, and whatever the transform needs (see ComputeTdr). A sweep
// that is not a harmonic grid is resampled onto one as the transform does, and the gated part is
// brought back by interpolation on a four times finer grid. The resampling is exact for one
// reflection; two far down the range, whose phases turn by a good part of a turn per step, come
// out of it mixed: such a sweep wants finer steps (or a harmonic grid) before it is gated.
#include <vector>

#include "analysis/Tdr.h"
#include "core/SndTypes0.h"

namespace orvalis {

inline constexpr int MinGatePoints = 10;
inline constexpr double GateKaiserBeta = 6.0;
inline constexpr double GateEdgeFraction = 0.25;  // each edge's width, of the span

enum class TGateMode { Pass, Stop };

struct TGate {
    double Start = 0.0;  // s, round trip: the weight is one half here
    double Stop = 0.0;   // s
    TGateMode Mode = TGateMode::Pass;

    double Span() const { return Stop - Start; }
    double Centre() const { return (Start + Stop) / 2.0; }
    double EdgeWidth() const { return GateEdgeFraction * Span(); }
    // What a pass gate keeps of a reflection at ATime (s): 1 on the flat top, 1/2 at Start and
    // Stop, 0 beyond the edges.
    double Weight(double ATime) const;

    static TGate FromTimes(double AStart, double AStop, TGateMode AMode = TGateMode::Pass);
    // One-way distances in m along a line of AVelocityFactor.
    static TGate FromDistances(double AStart, double AStop, double AVelocityFactor, TGateMode AMode = TGateMode::Pass);
    static TGate FromCentreSpan(double ACentre, double ASpan, TGateMode AMode = TGateMode::Pass);
};

// Round-trip time of a one-way distance: the inverse of TdrDistance.
double TdrTime(double ADistance, double AVelocityFactor);

struct TGatedReflection {
    TScanArray Reflection;  // on the measurement's frequencies
    double Range = 0.0;     // s: the time range of the sweep, 1 / step
    double MinSpan = 0.0;   // s: the narrowest gate the sweep allows
    bool Resampled = false;
};

// The times a gate may take for a sweep whose harmonic step is AStep (Hz): from -Range / 2 (the
// end of the range wrapped round, where the reference plane's own reflection spreads) to Range.
double GateEarliest(double AStep);
double GateLatest(double AStep);

// The gated reflection of a sweep of reflection coefficients. Raises std::invalid_argument with
// a sentence for a sweep or gate it cannot take (too few points, uneven steps, a gate outside the
// time range, stop not after start, narrower than MinSpan, longer than the range), EMathError for
// an arithmetic fault.
TGatedReflection ApplyGate(const TScanArray& AReflection, const TGate& AGate);

}  // namespace orvalis
