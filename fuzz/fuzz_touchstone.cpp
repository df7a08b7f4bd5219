// Touchstone reader on arbitrary text: it may refuse the file, but only with its own errors.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <string_view>

#include "core/Arith.h"
#include "core/NumText.h"
#include "touchstone/TouchStone.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    using namespace orvalis;
    const std::string_view text(reinterpret_cast<const char*>(AData), ASize);
    TScanArray refl, trans;
    try {
        ReadTouchstoneText(text, "fuzz.s1p", refl, trans);
    } catch (const ETouchstoneError&) {
    } catch (const EConvertError&) {
    } catch (const EMathError&) {
    } catch (const std::range_error&) {
    }
    // Whatever was read must be a valid sweep: it is written back without faults.
    if (!refl.empty() || !trans.empty()) {
        for (const TScanPoint& p : refl)
            if (!std::isfinite(p.Value.Re) || !std::isfinite(p.Value.Im))
                __builtin_trap();
        std::tm t{};
        (void)TouchstoneText({}, trans, t);
    }
    return 0;
}
