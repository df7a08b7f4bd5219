// The time domain of a one-port file read from arbitrary text: the file may be refused, and the
// transform may refuse the sweep, but only with their own errors, and never with a NaN; read
// sample by sample it gives the same. A gate on the response refuses or gives finite values on the
// file's own frequencies.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "analysis/Gate.h"
#include "analysis/Tdr.h"
#include "core/Arith.h"
#include "core/NumText.h"
#include "touchstone/TouchStone.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    using namespace orvalis;
    if (ASize < 1)
        return 0;
    // The first byte chooses the window and the padding, the rest is the file.
    TTdrSettings settings;
    settings.KaiserBeta = AData[0] % 51;
    settings.Padding = 1 + AData[0] % 4;
    const std::string_view text(reinterpret_cast<const char*>(AData + 1), ASize - 1);
    TScanArray refl, trans;
    try {
        ReadTouchstoneText(text, "fuzz.s1p", refl, trans);
    } catch (const std::exception&) {
        return 0;
    }
    // Fine steps are refused above a million harmonics; below that they are only slow.
    if (refl.size() >= 2 && refl.back().Freq > refl.front().Freq &&
        double(refl.back().Freq) * double(refl.size() - 1) / (double(refl.back().Freq) - refl.front().Freq) > 20000.0)
        return 0;
    // The response read sample by sample (the command-line tool's) refuses what the arrays refuse
    // and is them bit for bit.
    enum class TOutcome { Done, Refused, MathError };
    TScanArray reflection;
    TTdrResult r;
    TOutcome whole = TOutcome::Done;
    try {
        reflection = ReflectionFromImpedance(refl);
        r = ComputeTdr(reflection, settings);
        for (std::size_t i = 0; i < r.Size(); ++i) {
            if (!std::isfinite(r.Impulse[i]) || !std::isfinite(r.Step[i]) || !std::isfinite(r.StepImpedance[i]))
                __builtin_trap();
        }
        if (!(r.Resolution > 0.0) || !(r.Range > 0.0))
            __builtin_trap();
        (void)LargestReflections(r, 5);
    } catch (const std::invalid_argument&) {
        whole = TOutcome::Refused;
    } catch (const EMathError&) {
        whole = TOutcome::MathError;
    }
    if (reflection.size() != refl.size())
        return 0;
    try {
        const TTdrResponse response = ComputeTdrResponse(reflection, settings);
        if (whole != TOutcome::Done || response.Size() != r.Size())
            __builtin_trap();
        response.ForEach([&r](std::size_t AIndex, float AImpulse, float AStep, float AImpedance) {
            if (AImpulse != r.Impulse[AIndex] || AStep != r.Step[AIndex] || AImpedance != r.StepImpedance[AIndex])
                __builtin_trap();
        });
        const std::vector<TTdrPeak> a = LargestReflections(r, 5), b = LargestReflections(response, 5);
        if (a.size() != b.size())
            __builtin_trap();
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i].Index != b[i].Index || a[i].Impulse != b[i].Impulse)
                __builtin_trap();
        }
    } catch (const std::invalid_argument&) {
        if (whole != TOutcome::Refused)
            __builtin_trap();
    } catch (const EMathError&) {
        if (whole != TOutcome::MathError)
            __builtin_trap();
    }
    if (whole != TOutcome::Done)
        return 0;
    // A gate a fifth of the range wide somewhere in it (the first byte again), pass or stop.
    const TGate gate = TGate::FromCentreSpan(r.Range * double(AData[0] % 11) / 10.0 - r.Range / 4.0, r.Range / 5.0,
                                             AData[0] & 0x80 ? TGateMode::Stop : TGateMode::Pass);
    try {
        const TGatedReflection g = ApplyGate(reflection, gate);
        if (g.Reflection.size() != reflection.size())
            __builtin_trap();
        for (std::size_t i = 0; i < g.Reflection.size(); ++i) {
            if (g.Reflection[i].Freq != reflection[i].Freq || !std::isfinite(g.Reflection[i].Value.Re) ||
                !std::isfinite(g.Reflection[i].Value.Im))
                __builtin_trap();
        }
    } catch (const std::invalid_argument&) {
    } catch (const EMathError&) {
    }
    return 0;
}
