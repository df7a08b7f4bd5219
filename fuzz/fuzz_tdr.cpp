// The time domain of a one-port file read from arbitrary text: the file may be refused, and the
// transform may refuse the sweep, but only with their own errors, and never with a NaN.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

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
    try {
        const TTdrResult r = ComputeTdr(ReflectionFromImpedance(refl), settings);
        for (std::size_t i = 0; i < r.Size(); ++i) {
            if (!std::isfinite(r.Impulse[i]) || !std::isfinite(r.Step[i]) || !std::isfinite(r.StepImpedance[i]))
                __builtin_trap();
        }
        if (!(r.Resolution > 0.0) || !(r.Range > 0.0))
            __builtin_trap();
        (void)LargestReflections(r, 5);
    } catch (const std::invalid_argument&) {
    } catch (const EMathError&) {
    }
    return 0;
}
