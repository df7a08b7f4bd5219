/*
 * Builds the CALCulate:MATCh? answer. It converts reflection points to impedances, picks a single
 * frequency or a band from the markers, and runs the core's L, pi or T design. It then prints each
 * solution with its E12 and E24 variants and its SWR bands. The helpers in the anonymous namespace
 * print numbers with a '.' decimal point and ASCII prefixes, so the text does not depend on the
 * locale.
 */
#include "scpi/ScpiMatch.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "analysis/Interpolate.h"
#include "core/Impedance.h"
#include "scpi/ScpiParser.h"

namespace orvalis {

namespace {

// Fixed decimals with '.', whatever the locale.
std::string Fixed(double AValue, int ADecimals)
{
    char buf[64];
    // If to_chars fails, for example because the buffer is too small, the text falls back to "0".
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, AValue, std::chars_format::fixed, ADecimals);
    return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

// Four significant digits and an SI prefix in ASCII: "1.234 uH".
std::string WithPrefix(double AValue, const char* AUnit)
{
    static constexpr std::array<const char*, 9> prefixes = {"f", "p", "n", "u", "m", "", "k", "M", "G"};
    const double mag = std::fabs(AValue);
    int k = 5;
    if (mag > 0.0) {
        // k indexes prefixes, with 5 meaning no prefix. For 1.234e-6: log10 is about -5.91,
        // divided by 3 gives -1.97, floor gives -2, so k is 3 ("u"). Zero keeps k at 5, and
        // clamping holds values beyond G or below f at the end prefixes.
        k = int(std::floor(std::log10(mag) / 3.0)) + 5;
        k = std::clamp(k, 0, int(prefixes.size()) - 1);
    }
    const double scaled = AValue / std::pow(1000.0, k - 5);
    // These decimals keep four significant digits: 1.234 gets three decimals, 12.34 two and 123.4
    // one.
    const int digits = std::fabs(scaled) >= 100.0 ? 1 : std::fabs(scaled) >= 10.0 ? 2 : 3;
    return Fixed(scaled, digits) + " " + prefixes[std::size_t(k)] + AUnit;
}

std::string PartText(const TMatchPart& APart)
{
    switch (APart.Kind) {
    case TPartKind::None:
        return "none";
    case TPartKind::Inductor:
        return "L " + WithPrefix(APart.Value, "H");
    case TPartKind::Capacitor:
        return "C " + WithPrefix(APart.Value, "F");
    }
    // Reached only for a kind other than the three listed.
    return {};
}

std::string Hz(double AFreq)
{
    // The frequency is rounded to whole hertz, so 7150000.4 prints as "7150000 Hz".
    return Fixed(std::round(AFreq), 0) + " Hz";
}

std::string BandsText(const TMatchedResponse& AResponse)
{
    std::string text;
    for (const TSwrBand& b : AResponse.Bands) {
        text += "; SWR " + Fixed(b.Limit, 1) + ": ";
        // A lower edge that was never reached prints only "not reached". Otherwise a missing edge
        // means the band runs on to that end of the sweep.
        if (b.Low.Missing == TMissing::NotReached) {
            text += "not reached";
            continue;
        }
        text += (b.Low.Exists() ? Hz(b.Low.Value) : std::string("sweep start")) + " to " +
                (b.High.Exists() ? Hz(b.High.Value) : std::string("sweep stop"));
    }
    return text;
}

std::string LoadText(std::complex<double> AZ)
{
    // The sign goes into the text, so 50-25j prints as "50.00 - j25.00 Ohm".
    return Fixed(AZ.real(), 2) + (AZ.imag() < 0.0 ? " - j" : " + j") + Fixed(std::fabs(AZ.imag()), 2) + " Ohm";
}

}  // namespace

std::string ScpiMatchText(const TScanArray& AGamma, double AMarker1, std::optional<double> AMarker2,
                          TMatchTopology ATopology, const TPartQ& AQ)
{
    TScanArray z;
    z.reserve(AGamma.size());
    // Points at zero or negative frequency are dropped; each kept point keeps its frequency and
    // variance, with its reflection coefficient replaced by the impedance.
    for (const TScanPoint& p : AGamma) {
        if (p.Freq > 0)
            z.push_back({p.Freq, ImpedanceFromGamma(p.Value), p.Variance});
    }
    // The count is taken after filtering, so a sweep of two points where one is at 0 Hz is still
    // too few.
    if (z.size() < 2)
        throw EScpiError(scpierr::DataStale, "matching needs a reflection sweep of two or more points");
    std::vector<TComplexD> zd;
    zd.reserve(z.size());
    for (const TScanPoint& p : z)
        zd.emplace_back(p.Value.Re, p.Value.Im);
    const TImpedanceCurve curve(TSweepAxis::Of(z), zd);
    // A second marker only makes a band when it is set and differs from marker 1. f1 and f2 are
    // then ordered low to high; without a band, both equal marker 1.
    const bool band = AMarker2 && *AMarker2 != AMarker1;
    const double f1 = band ? std::min(AMarker1, *AMarker2) : AMarker1;
    const double f2 = band ? std::max(AMarker1, *AMarker2) : AMarker1;
    // Both edges must lie on the sweep axis, since the load and the band responses are read from
    // the curve.
    if (!curve.Axis().Contains(f1) || !curve.Axis().Contains(f2))
        throw EScpiError(scpierr::DataOutOfRange, "the markers lie outside the sweep");
    if (!band && ATopology != TMatchTopology::L)
        throw EScpiError(scpierr::SettingsConflict, "pi and T are optimised over a band: place markers 1 and 2");
    // The load is taken at the band centre, rounded to whole hertz: markers at 7000000 and 7300000
    // give 7150000. With one marker, f0 is that marker, rounded.
    const double f0 = std::round((f1 + f2) / 2.0);
    const std::complex<double> load = curve.ZAt(f0);

    if (!band) {
        const TLMatch m = MatchL(load, f0, AQ);
        std::string text = "L at " + Hz(f0) + ", load " + LoadText(load);
        // When the verdict reports no solutions, the answer ends after the load with the verdict
        // text.
        if (m.Verdict != TMatchVerdict::Solutions)
            return text + ": " + MatchVerdictText(m.Verdict);
        // Each solution gets its own line, numbered from 1, ending with the SWR bands of the
        // matched response over the whole sweep.
        for (std::size_t i = 0; i < m.Solutions.size(); ++i) {
            const TMatchSolution& s = m.Solutions[i];
            text += "\n" + std::to_string(i + 1) + ": " +
                    (s.Layout == TMatchLayout::ShuntAtLoad ? "shunt at load" : "series at load") + ", series " +
                    PartText(s.Series) + ", shunt " + PartText(s.Shunt) + "; loaded Q " + Fixed(s.LoadedQ, 2) +
                    "; return loss " + Fixed(s.ReturnLossDb, 2) + " dB; E12 " + PartText(s.E12[0]) + ", " +
                    PartText(s.E12[1]) + ": " + Fixed(s.E12ReturnLossDb, 2) + " dB; E24 " + PartText(s.E24[0]) + ", " +
                    PartText(s.E24[1]) + ": " + Fixed(s.E24ReturnLossDb, 2) + " dB" +
                    BandsText(MatchedResponse(z, s, DesignParts(s), f0, AQ));
        }
        return text;
    }

    const TBandMatch m = MatchOverBand(z, load, f0, f1, f2, ATopology, AQ);
    std::string text = TopologyText(ATopology) + " over " + Hz(f1) + " to " + Hz(f2) + ", load at " + Hz(f0) + " " +
                       LoadText(load);
    try {
        // The slope of the impedance curve at f0 is passed in. A load the core rejects with
        // invalid_argument just leaves the limit out of the text.
        const TBodeFano limit = BodeFanoLimit(z, load, f0, f1, f2, curve.Axis().SlopeAt(curve.Z(), f0));
        text += "; Bode-Fano limit " + Fixed(limit.MaxReturnLossDb, 2) + " dB";
    } catch (const std::invalid_argument&) {
        // A load without reactance has no limit over any band.
    }
    // Without networks the answer stops after the header and the limit with the verdict; otherwise
    // the best L-section's worst return loss is reported first for comparison.
    if (m.Networks.empty())
        return text + ": " + MatchVerdictText(m.Verdict);
    text += "; best L-section " + Fixed(m.BestL.WorstReturnLossDb, 2) + " dB";
    for (std::size_t i = 0; i < m.Networks.size(); ++i) {
        const TBandNetwork& n = m.Networks[i];
        // Lists the parts present in one three-place network, naming each place shunt or series by
        // the topology and skipping empty places.
        auto parts = [&](const TThreeParts& AParts) {
            std::string t;
            for (int k = 0; k < 3; ++k) {
                if (AParts[std::size_t(k)].Kind == TPartKind::None)
                    continue;
                t += (t.empty() ? "" : ", ") + std::string(IsShuntPlace(ATopology, k) ? "shunt " : "series ") +
                     PartText(AParts[std::size_t(k)]);
            }
            return t;
        };
        text += "\n" + std::to_string(i + 1) + ": " + parts(n.Parts) + "; worst return loss " +
                Fixed(n.WorstReturnLossDb, 2) + " dB; E12 " + parts(n.E12) + ": " + Fixed(n.E12WorstReturnLossDb, 2) +
                " dB; E24 " + parts(n.E24) + ": " + Fixed(n.E24WorstReturnLossDb, 2) + " dB" +
                BandsText(NetworkResponse(z, ATopology, n.Parts, f0, AQ));
    }
    return text;
}

}  // namespace orvalis
