// Touchstone reader (version 1 and 2.0) on arbitrary text: it may refuse the file, but only
// with its own errors.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <string_view>

#include "core/Arith.h"
#include "core/Impedance.h"
#include "core/NumText.h"
#include "touchstone/TouchStone.h"

namespace {

using namespace orvalis;

// What was read is a valid sweep: finite values, frequencies not negative, within what a file
// may hold, and increasing.
void CheckSweep(const TScanArray& AData)
{
    for (std::size_t i = 0; i < AData.size(); ++i) {
        const TScanPoint& p = AData[i];
        if (!std::isfinite(p.Value.Re) || !std::isfinite(p.Value.Im) || p.Freq < 0 || p.Freq > MaxFileFrequency)
            __builtin_trap();
        if (i > 0 && p.Freq <= AData[i - 1].Freq)
            __builtin_trap();
    }
}

void ReadAs(std::string_view AText, const char* AName)
{
    TScanArray refl, trans;
    try {
        ReadTouchstoneText(AText, AName, refl, trans);
    } catch (const ETouchstoneError&) {
        return;
    } catch (const EConvertError&) {
        return;
    } catch (const EMathError&) {
        return;
    } catch (const std::range_error&) {
        return;
    }
    CheckSweep(refl);
    CheckSweep(trans);
    const std::tm t{};
    (void)TouchstoneText({}, trans, t);
    if (!trans.empty()) {
        // The four parameters of a two-port file, written in every form, read back whole.
        TTouchstoneData d;
        try {
            d = ReadTouchstoneDataText(AText, AName);
        } catch (const EMathError&) {
            return;  // S11 or S22 against 50 ohm beyond Single, where S21 was not
        } catch (const EConvertError&) {
            return;  // S11, S12 or S22 not a number: the S21-only reading reads past them
        } catch (const ETouchstoneError&) {
            return;  // or a negative magnitude there
        }
        if (!d.TwoPort.Matches(trans))
            __builtin_trap();
        for (const TTouchstoneFormat f : {TTouchstoneFormat::tfMA, TTouchstoneFormat::tfDB, TTouchstoneFormat::tfRI})
            for (const TTouchstoneVersion v : {TTouchstoneVersion::tv1, TTouchstoneVersion::tv2}) {
                std::string text;
                try {
                    text = TouchstoneTwoPortText(d.TwoPort, t, f, v);
                } catch (const EMathError&) {
                    continue;  // a magnitude beyond Single
                }
                try {
                    if (ReadTouchstoneDataText(text, "back.s2p").TwoPort.S21.size() != trans.size())
                        __builtin_trap();
                } catch (...) {
                    __builtin_trap();
                }
            }
    }
    // Impedances go out as reflection coefficients, as the results export them; whatever the
    // program writes it must read back.
    std::string written;
    try {
        TScanArray gamma = refl;
        for (TScanPoint& p : gamma)
            p.Value = GammaFromImpedance(p.Value);
        written = TouchstoneText(gamma, {}, t);
    } catch (const EMathError&) {
        return;  // no passive impedance (Z = -50 ohm), or Γ beyond what a file holds
    }
    for (const TTouchstoneVersion v : {TTouchstoneVersion::tv1, TTouchstoneVersion::tv2}) {
        TScanArray back, none;
        try {
            if (v == TTouchstoneVersion::tv2) {
                TScanArray gamma = refl;
                for (TScanPoint& p : gamma)
                    p.Value = GammaFromImpedance(p.Value);
                written = TouchstoneText(gamma, {}, t, TTouchstoneFormat::tfMA, v);
            }
            ReadTouchstoneText(written, "back.s1p", back, none);
        } catch (...) {
            __builtin_trap();
        }
        if (back.size() != refl.size())
            __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    const std::string_view text(reinterpret_cast<const char*>(AData), ASize);
    // The name decides between one- and two-port files where the first row does not; taking
    // it from the length tries every name without reading each input three times.
    const char* const names[] = {"fuzz.s1p", "fuzz.s2p", "fuzz.txt", "fuzz.ts"};
    ReadAs(text, names[ASize % 4]);
    return 0;
}
