#pragma once
// The parameter catalogue (what can be shown, with labels, units and range limits) and the
// results of the current measurement: the raw and corrected sweeps, one curve per parameter
// and the RLC fitter. Texts are UTF-8 in std::string; the views convert them for display.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "core/SndTypes0.h"
#include "fitting/FitBand.h"
#include "fitting/Uncertainty.h"
#include "touchstone/TouchStone.h"

namespace orvalis {

class TRlcFitter;

// The displayable parameters, in catalogue order: the order of the selection list, of
// plotting and of TVnaResults::Params.
enum TVnaParam : int {
    vpRawMag,
    vpRawPhase,
    vpRawDelay,
    vpRawErr,
    vpImpedMag,
    vpImpedArg,
    vpImpedRe,
    vpImpedIm,
    vpSwr,
    vpRefMag,
    vpRefArg,
    vpRetLoss,
    vpFitMag,
    vpFitArg,
    vpFitRe,
    vpFitIm,
    vpTransGain,
    vpTransPhase,
    vpTransDelay
};
inline constexpr int VnaParamCount = 19;

// A set of parameters (one bit per parameter).
class TVnaParams {
public:
    constexpr TVnaParams() = default;
    constexpr TVnaParams(std::initializer_list<TVnaParam> AParams)
    {
        for (TVnaParam p : AParams)
            Include(p);
    }

    constexpr bool Contains(TVnaParam AParam) const { return (FBits & Bit(AParam)) != 0; }
    constexpr void Include(TVnaParam AParam) { FBits |= Bit(AParam); }
    constexpr void Exclude(TVnaParam AParam) { FBits &= ~Bit(AParam); }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr int Count() const
    {
        int n = 0;
        for (std::uint32_t b = FBits; b != 0; b &= b - 1)
            ++n;
        return n;
    }
    constexpr std::uint32_t Bits() const { return FBits; }

    // Union, difference and intersection, as for Pascal sets.
    constexpr TVnaParams operator+(TVnaParams A) const { return FromBits(FBits | A.FBits); }
    constexpr TVnaParams operator-(TVnaParams A) const { return FromBits(FBits & ~A.FBits); }
    constexpr TVnaParams operator*(TVnaParams A) const { return FromBits(FBits & A.FBits); }
    constexpr TVnaParams& operator+=(TVnaParams A) { return *this = *this + A; }
    constexpr TVnaParams& operator-=(TVnaParams A) { return *this = *this - A; }
    constexpr bool operator==(const TVnaParams&) const = default;

private:
    std::uint32_t FBits = 0;

    static constexpr std::uint32_t Bit(TVnaParam AParam)
    {
        return (AParam >= 0 && AParam < VnaParamCount) ? (std::uint32_t(1) << AParam) : 0;
    }
    static constexpr TVnaParams FromBits(std::uint32_t ABits)
    {
        TVnaParams s;
        s.FBits = ABits;
        return s;
    }
};

// The measurement mode the results were computed for.
enum TVnaParamGroup : int { vpgRawParams, vpgReflectionParams, vpgTransmissionParams };
inline constexpr int VnaParamGroupCount = 3;

struct TParamInfo {
    std::string ParamLabel;  // curve and axis title, first column of the selection list
    std::string ParamName;   // long name, second column of the selection list
    std::string ParamUnits;  // unit without prefix; empty for a pure number
    float MaxValue;          // the plotted range reaches up to at least this (-3.4e38: no fixed top)
    float MinValue;          // the plotted range reaches down to at least this
};

// The SWR curve is capped here (a reflection of magnitude 1 or more has no finite SWR).
inline constexpr float SwrCap = 100.0f;

// The "no fixed top" marker of MaxValue.
inline constexpr float NoFixedMax = -3.4e38f;

extern const std::array<TParamInfo, VnaParamCount> ParamInfo;

// The short curve names of remote control (CALCulate:DATA:FDATa?), which limits files accept
// as well, in catalogue order.
struct TParamScpiName {
    const char* Name;
    TVnaParam Param;
};
extern const std::array<TParamScpiName, VnaParamCount> ParamScpiNames;
extern const std::array<TVnaParams, VnaParamGroupCount> GroupParams;
extern const std::array<TVnaParams, VnaParamGroupCount> DefaultGroupParams;

// One point of a curve: frequency in Hz and the value in the catalogue unit, no prefix.
struct TPlotPoint {
    float Arg = 0.0f;
    float Value = 0.0f;
};
using TPlotArray = std::vector<TPlotPoint>;

// 10*log10(x + 1e-20): the floor keeps a zero power finite (-200 dB).
float PowerToDb(float AX);

// Delay of a sweep in seconds, one point per sweep point, from the phase step over two
// frequency steps (so no unwrapping is needed). Fewer than 3 points: 2 points use their one
// difference for both, 1 point gives 0. Equal frequencies raise EMathError.
TPlotArray ComputeDelay(const TScanArray& AData);

// E|dΓ|^2 per point of the corrected sweep ACorrect(ARaw): each raw reading's variance times
// |dΓ/dM|^2 of the correction at that reading. The correction (error terms, port extension)
// is a Möbius map of the reading M, analytic away from its pole, so one central difference
// along the real axis gives the complex derivative. Empty when a raw point has no variance
// or the correction fails; 0 at a point whose derivative is not finite (an open).
TSingleArray CorrectedGammaVariances(const TScanArray& ARaw,
                                     const std::function<TScanArray(const TScanArray&)>& ACorrect);

// The current measurement. Not copyable: it owns the fitter.
class TVnaResults {
public:
    TVnaResults();
    ~TVnaResults();
    TVnaResults(const TVnaResults&) = delete;
    TVnaResults& operator=(const TVnaResults&) = delete;

    TScanArray RawData;  // the raw sweep as measured; empty for data loaded from a file
    // Impedances (reflection) or transmission ratios (transmission). A saturated impedance (an
    // open, core/Impedance.h) gives Γ = 1 and its own |Z|; the fit leaves it out.
    TScanArray CorrectedData;
    // All four parameters of a loaded two-port file, whose S21 CorrectedData holds; empty for
    // everything else (a transmission measurement has S21 only).
    TTwoPortData TwoPort;
    std::array<TPlotArray, VnaParamCount> Params;  // indexed by TVnaParam; empty = not computed
    const std::unique_ptr<TRlcFitter> Rlc;         // owned for the life of the results
    // The band the fit uses (unset: the whole sweep), and its elements' uncertainties (empty
    // without a fit).
    TFitBand FitBand;
    TCircuitUncertainty Uncertainty;
    // Per point of CorrectedData, the variance E|dΓ|^2 of its reflection coefficient (the raw
    // reading's variance carried through the correction, CorrectedGammaVariances): the noise
    // of the fit's uncertainties. Empty for a sweep without point variances (a file).
    TSingleArray GammaVariances;

    // Empties both sweeps, the two-port data, every curve and the fitted impedance (the tanks stay).
    void Clear();
    // vpRawMag .. vpRawErr from RawData.
    void ComputeRawParams();
    // vpImpedMag .. vpFitIm from CorrectedData (impedances), with a new fit.
    void ComputeReflectionParams();
    // vpTransGain .. vpTransDelay from CorrectedData (transmission ratios).
    void ComputeTransmissionParams();

    // The two halves of ComputeReflectionParams, usable on their own (benchmarks, tests):
    // the measured curves vpImpedMag .. vpRetLoss, and the fit with the four fit curves.
    void ComputeReflectionCurves();
    void ComputeFitCurves();
    // The measured curves of data over the plan of the fit shown (a sweep still growing, the
    // last complete one restored): the fit, its curves, its circuit and its uncertainties stay.
    // A fit of another number of points, or a failure, leaves none.
    void ComputeReflectionCurvesKeepingFit();
    // The fit alone (in FitBand, with the elements' uncertainties), without any curve: what a
    // circuit report needs.
    void ComputeFit();
    // The four fit curves from Rlc->FittedZ as it stands (no new fit): for a part of a sweep
    // whose fit was made on the whole.
    void ComputeCurvesOfFit();

    bool HasReflectionData() const { return !Params[vpImpedMag].empty(); }
    bool HasTransmissionData() const { return !Params[vpTransGain].empty(); }

    // The reflection coefficient of every corrected point (variance 0).
    TScanArray GetS11() const;
    // A copy of the corrected sweep, variance included.
    TScanArray GetS21() const;
    // The four parameters to save as a two-port file when they belong to the corrected sweep
    // (a loaded two-port file), with S21 as the corrected sweep holds it; else empty.
    TTwoPortData GetTwoPort() const;
    // The fitted impedance per point; empty when there is no fit.
    const TScanArray& GetFitData() const;
};

}  // namespace orvalis
