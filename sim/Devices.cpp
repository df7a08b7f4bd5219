/*
 * Models what the simulated board reads: a device's impedance, reflection or transmission, passed
 * through frequency-dependent bridge errors and scaled by level and attenuator. The factory
 * functions validate their arguments and fill a TSimDevice by kind. Impedance, Reflection and
 * Transmission switch on that kind, and Reflection is built on Impedance. ExpectedReading chooses
 * the reflection or transmission path through IsTransmission and applies BridgeErrors.
 * ParseSimDevice maps a text description onto the factories, using Numbers for comma lists and
 * ReadTable for table files.
 */
#include "sim/Devices.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace orvalis {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kZ0 = 50.0;
// Finite, so the reflection formula stays defined when an impedance falls back to it, giving a
// value just under 1.
constexpr double kOpenImpedance = 1.0e12;

TSimComplex Polar(double AMag, double AAngle)
{
    return std::polar(AMag, AAngle);
}

// Linear interpolation in a table, held at both ends.
TSimComplex Interpolate(const std::vector<double>& AFreqs, const std::vector<TSimComplex>& AValues, double AFreq)
{
    // An empty table reads as zero; CheckTable keeps tables built through the factories from being
    // empty.
    if (AFreqs.empty())
        return TSimComplex(0.0, 0.0);
    if (AFreq <= AFreqs.front())
        return AValues.front();
    if (AFreq >= AFreqs.back())
        return AValues.back();
    // Finds the first point strictly above AFreq. With 1, 2 and 3 MHz and AFreq 2.5 MHz, hi is 2,
    // lo is 1 and t is 0.5, halfway between the second and third values.
    const auto it = std::upper_bound(AFreqs.begin(), AFreqs.end(), AFreq);
    const auto hi = static_cast<std::size_t>(it - AFreqs.begin());
    const std::size_t lo = hi - 1;
    // The end checks above keep lo and hi inside the table, and strictly rising frequencies keep
    // the denominator nonzero.
    const double t = (AFreq - AFreqs[lo]) / (AFreqs[hi] - AFreqs[lo]);
    return AValues[lo] + (AValues[hi] - AValues[lo]) * t;
}

// Every table must be non-empty, have equal lengths, hold only finite numbers (NaN and infinity
// are refused) and have strictly rising frequencies, so a repeated 1 MHz, 1 MHz is refused.
void CheckTable(const std::vector<double>& AFreqs, const std::vector<TSimComplex>& AValues)
{
    if (AFreqs.empty())
        throw std::invalid_argument("The device table is empty");
    if (AFreqs.size() != AValues.size())
        throw std::invalid_argument("The device table needs one value per frequency");
    for (std::size_t i = 0; i < AFreqs.size(); ++i) {
        if (!std::isfinite(AFreqs[i]) || !std::isfinite(AValues[i].real()) || !std::isfinite(AValues[i].imag()))
            throw std::invalid_argument("The device table holds a value that is not a finite number");
        if (i > 0 && !(AFreqs[i] > AFreqs[i - 1]))
            throw std::invalid_argument("The device table's frequencies must rise strictly");
    }
}

// Chain (ABCD) matrix of a two-port.
struct TAbcd {
    // Defaults to the identity, so a chain can start from a default TAbcd and multiply sections
    // onto it.
    TSimComplex A{1, 0}, B{0, 0}, C{0, 0}, D{1, 0};
};

// Product of cascaded sections: X comes first on the signal path and Y after it.
TAbcd operator*(const TAbcd& X, const TAbcd& Y)
{
    TAbcd r;
    r.A = X.A * Y.A + X.B * Y.C;
    r.B = X.A * Y.B + X.B * Y.D;
    r.C = X.C * Y.A + X.D * Y.C;
    r.D = X.C * Y.B + X.D * Y.D;
    return r;
}

// A series impedance between input and output: A = D = 1, B = Z.
TAbcd SeriesZ(TSimComplex AZ)
{
    TAbcd m;
    m.B = AZ;
    return m;
}

// A shunt admittance to ground: A = D = 1, C = Y.
TAbcd ShuntY(TSimComplex AY)
{
    TAbcd m;
    m.C = AY;
    return m;
}

}  // namespace

TSimDevice TSimDevice::Open()
{
    TSimDevice d;
    d.Kind = sdOpen;
    return d;
}

TSimDevice TSimDevice::Short()
{
    TSimDevice d;
    d.Kind = sdShort;
    return d;
}

TSimDevice TSimDevice::Load()
{
    TSimDevice d;
    d.Kind = sdLoad;
    return d;
}

namespace {
TSimDevice RlcDevice(TSimDeviceKind AKind, double AR, double AL, double AC)
{
    // The negated form rejects NaN as well as negative values.
    if (!(AR >= 0) || !(AL >= 0) || !(AC >= 0))
        throw std::invalid_argument("Element values must be zero or positive");
    TSimDevice d;
    d.Kind = AKind;
    d.R = AR;
    d.L = AL;
    d.C = AC;
    return d;
}
}  // namespace

TSimDevice TSimDevice::SeriesRlc(double AR, double AL, double AC)
{
    return RlcDevice(sdSeriesRlc, AR, AL, AC);
}

TSimDevice TSimDevice::ParallelRlc(double AR, double AL, double AC)
{
    return RlcDevice(sdParallelRlc, AR, AL, AC);
}

TSimDevice TSimDevice::Antenna()
{
    // A 20 m band dipole-like radiator: series resonance at 14.2 MHz with 42 ohm radiation
    // resistance, and the feed's 15 pF across it.
    TSimDevice d;
    d.Kind = sdAntenna;
    d.R = 42.0;
    d.L = 4.7e-6;
    // Resonant angular frequency; C = 1/(w0^2 L) with L = 4.7 uH comes to about 26.7 pF.
    const double w0 = 2 * kPi * 14.2e6;
    d.C = 1.0 / (w0 * w0 * d.L);
    return d;
}

TSimDevice TSimDevice::Thru()
{
    TSimDevice d;
    d.Kind = sdThru;
    return d;
}

TSimDevice TSimDevice::LowPass(double ACutoff)
{
    if (!(ACutoff > 0) || !std::isfinite(ACutoff))
        throw std::invalid_argument("The cut-off frequency must be positive");
    TSimDevice d;
    d.Kind = sdLowPass;
    d.Cutoff = ACutoff;
    return d;
}

TSimDevice TSimDevice::FromImpedance(std::vector<double> AFreqs, std::vector<TSimComplex> AImpedance)
{
    // Validated before the vectors are moved into the device.
    CheckTable(AFreqs, AImpedance);
    TSimDevice d;
    d.Kind = sdImpedanceTable;
    d.Freqs = std::move(AFreqs);
    d.Values = std::move(AImpedance);
    return d;
}

TSimDevice TSimDevice::FromTransmission(std::vector<double> AFreqs, std::vector<TSimComplex> AS21)
{
    CheckTable(AFreqs, AS21);
    TSimDevice d;
    d.Kind = sdTransmissionTable;
    d.Freqs = std::move(AFreqs);
    d.Values = std::move(AS21);
    return d;
}

bool TSimDevice::IsTransmission() const
{
    // Exactly these three kinds take the transmission path in ExpectedReading; every other kind is
    // measured by reflection.
    return Kind == sdThru || Kind == sdLowPass || Kind == sdTransmissionTable;
}

TSimComplex TSimDevice::Impedance(double AFreq) const
{
    // Below 1 Hz the elements are evaluated at 1 Hz: no infinities at DC.
    const double w = 2 * kPi * std::max(AFreq, 1.0);
    const TSimComplex j(0.0, 1.0);
    switch (Kind) {
        case sdOpen:
            return kOpenImpedance;
        case sdShort:
            return 0.0;
        case sdLoad:
            return kZ0;
        case sdSeriesRlc: {
            // A C of zero means no capacitor in the chain, not an infinite reactance.
            TSimComplex z = R + j * w * L;
            if (C > 0)
                z += 1.0 / (j * w * C);
            return z;
        }
        case sdParallelRlc: {
            // Each element is summed as an admittance; an R or L of zero is left out rather than
            // shorting the tank.
            TSimComplex y = j * w * C;
            if (R > 0)
                y += 1.0 / R;
            if (L > 0)
                y += 1.0 / (j * w * L);
            // With no element at all the admittance is zero, and the device reads as an open.
            if (std::abs(y) == 0.0)
                return kOpenImpedance;
            return 1.0 / y;
        }
        case sdAntenna: {
            const TSimComplex zs = R + j * w * L + 1.0 / (j * w * C);
            // The series branch in parallel with 15 pF, as described in Antenna.
            const TSimComplex y = 1.0 / zs + j * w * 15.0e-12;
            return 1.0 / y;
        }
        case sdImpedanceTable:
            return Interpolate(Freqs, Values, AFreq);
        default:
            return kOpenImpedance;  // a two-port seen from the bridge: nothing connected
    }
}

TSimComplex TSimDevice::Reflection(double AFreq) const
{
    // The three standards return their exact reflection, so an open reads exactly 1 rather than a
    // value just under it.
    switch (Kind) {
        case sdOpen:
            return 1.0;
        case sdShort:
            return -1.0;
        case sdLoad:
            return 0.0;
        default: {
            const TSimComplex z = Impedance(AFreq);
            const TSimComplex den = z + kZ0;
            if (std::abs(den) < 1e-12)
                return 1.0e6;  // an active table value at -50 ohm; large, not infinite
            return (z - kZ0) / den;
        }
    }
}

TSimComplex TSimDevice::Transmission(double AFreq) const
{
    switch (Kind) {
        case sdThru:
            return 1.0;
        case sdLowPass: {
            // Butterworth prototype, five elements, starting with a shunt capacitor.
            const double g[5] = {0.618034, 1.618034, 2.0, 1.618034, 0.618034};
            // Negative frequencies are evaluated at 0 Hz.
            const double w = 2 * kPi * std::max(AFreq, 0.0);
            const double wc = 2 * kPi * Cutoff;
            const TSimComplex j(0.0, 1.0);
            TAbcd m;
            // Each g becomes a shunt capacitor g/(wc Z0) at even positions and a series inductor g
            // Z0/wc at odd ones, giving C-L-C-L-C.
            for (int k = 0; k < 5; ++k) {
                if (k % 2 == 0)
                    m = m * ShuntY(j * w * (g[k] / (wc * kZ0)));
                else
                    m = m * SeriesZ(j * w * (g[k] * kZ0 / wc));
            }
            // S21 of a two-port between equal Z0 terminations. At 0 Hz every section is the
            // identity, so S21 = 2/(1 + 0 + 0 + 1) = 1.
            return 2.0 / (m.A + m.B / kZ0 + m.C * kZ0 + m.D);
        }
        case sdTransmissionTable:
            return Interpolate(Freqs, Values, AFreq);
        default:
            return 0.0;  // a one-port: no transmission path
    }
}

QString TSimDevice::Describe() const
{
    switch (Kind) {
        case sdOpen:
            return "open";
        case sdShort:
            return "short";
        case sdLoad:
            return "load 50 ohm";
        case sdSeriesRlc:
            return QString::asprintf("series RLC: R=%g ohm, L=%g H, C=%g F", R, L, C);
        case sdParallelRlc:
            return QString::asprintf("parallel RLC: R=%g ohm, L=%g H, C=%g F", R, L, C);
        case sdAntenna:
            return "antenna (resonant at 14.2 MHz)";
        case sdImpedanceTable:
            return QString::asprintf("impedance table, %zu points", Freqs.size());
        case sdThru:
            return "thru";
        case sdLowPass:
            return QString::asprintf("low-pass filter, cut-off %g Hz", Cutoff);
        case sdTransmissionTable:
            return QString::asprintf("transmission table, %zu points", Freqs.size());
    }
    // Reached only for a Kind outside the listed values.
    return "?";
}

TBridgeErrors BridgeErrors(double AFreq)
{
    // Smooth, plausible imperfections of a resistive bridge with some cable behind it: they grow
    // with frequency and turn with it, so a raw sweep is visibly off everywhere.
    const double x = AFreq / 61.0e6;
    TBridgeErrors e;
    e.Directivity = Polar(0.02 * (1.0 + 2.0 * x), 0.4 + 2 * kPi * 1.3 * x);
    e.SourceMatch = Polar(0.06 * (1.0 + 1.5 * x), -0.9 + 2 * kPi * 0.8 * x);
    // Tracking and transmission phases fall linearly with frequency, as delays of 3.5 ns and 5.2
    // ns would.
    e.Tracking = Polar(0.30 * (1.0 - 0.25 * x), 0.7 - 2 * kPi * AFreq * 3.5e-9);
    e.Transmission = Polar(0.35 * (1.0 - 0.20 * x), -0.3 - 2 * kPi * AFreq * 5.2e-9);
    return e;
}

TSimComplex ExpectedReading(const TSimDevice& ADevice, double AFreq, bool AAttenuator, double ALevel)
{
    const TBridgeErrors e = BridgeErrors(AFreq);
    TSimComplex raw;
    // The transmission path has no leakage term: the reading is the tracked S21 alone.
    if (ADevice.IsTransmission()) {
        raw = e.Transmission * ADevice.Transmission(AFreq);
    } else {
        const TSimComplex g = ADevice.Reflection(AFreq);
        // One-port error model; for a load g = 0 and the reading is the directivity alone.
        raw = e.Directivity + e.Tracking * g / (1.0 - e.SourceMatch * g);
    }
    // The attenuator scales by 0.1, so a reading of 0.3 becomes 0.03.
    return raw * ALevel * (AAttenuator ? 0.1 : 1.0);
}

// ---------------------------------------------------------------------------------------------
// Device descriptions

namespace {

std::vector<double> Numbers(const QString& AText, int ACount, const QString& AWhat)
{
    // Empty parts are kept, so "1,,2" counts as three parts and then fails on the empty one
    // instead of passing as two numbers.
    const QStringList parts = AText.split(',', Qt::KeepEmptyParts);
    if (parts.size() != ACount)
        throw std::invalid_argument(
            QString("%1 needs %2 numbers separated by commas").arg(AWhat).arg(ACount).toStdString());
    std::vector<double> v;
    for (const QString& p : parts) {
        bool ok = false;
        const double x = p.trimmed().toDouble(&ok);  // QString::toDouble ignores the locale
        if (!ok || !std::isfinite(x))
            throw std::invalid_argument(QString("%1: '%2' is not a number").arg(AWhat, p).toStdString());
        v.push_back(x);
    }
    return v;
}

// Appends rows in file order; order and duplicates are checked afterwards by CheckTable through
// the factory.
void ReadTable(const QString& AFile, std::vector<double>& AFreqs, std::vector<TSimComplex>& AValues)
{
    QFile f(AFile);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        throw std::invalid_argument(QString("Cannot open %1: %2").arg(AFile, f.errorString()).toStdString());
    int line = 0;
    while (!f.atEnd()) {
        ++line;
        // Trimming drops the line ending and surrounding blanks. Blank lines and lines starting
        // with # or ! are skipped but still counted for the error message.
        const QString text = QString::fromUtf8(f.readLine()).trimmed();
        if (text.isEmpty() || text.startsWith('#') || text.startsWith('!'))
            continue;
        const QStringList parts = text.split(QRegularExpression(QStringLiteral("\\s+")));
        bool ok1 = false, ok2 = false, ok3 = false;
        // A line that does not split into exactly three fields leaves the flags false and fails
        // below.
        const double fr = parts.size() == 3 ? parts[0].toDouble(&ok1) : 0.0;
        const double re = parts.size() == 3 ? parts[1].toDouble(&ok2) : 0.0;
        const double im = parts.size() == 3 ? parts[2].toDouble(&ok3) : 0.0;
        if (!(ok1 && ok2 && ok3))
            throw std::invalid_argument(
                QString("%1, line %2: expected \"freq_hz re im\"").arg(AFile).arg(line).toStdString());
        AFreqs.push_back(fr);
        AValues.emplace_back(re, im);
    }
}

}  // namespace

TSimDevice ParseSimDevice(const QString& AText)
{
    const QString text = AText.trimmed();
    const qsizetype colon = text.indexOf(':');
    // Only the name is lower-cased: "Series:1,2,3" and "series:1,2,3" are the same, while the
    // argument after the first colon is kept as written.
    const QString name = (colon < 0 ? text : text.left(colon)).toLower();
    const QString arg = colon < 0 ? QString() : text.mid(colon + 1);
    if (name == "open")
        return TSimDevice::Open();
    if (name == "short")
        return TSimDevice::Short();
    if (name == "load")
        return TSimDevice::Load();
    if (name == "thru")
        return TSimDevice::Thru();
    if (name == "antenna")
        return TSimDevice::Antenna();
    if (name == "lowpass")
        return arg.isEmpty() ? TSimDevice::LowPass() : TSimDevice::LowPass(Numbers(arg, 1, "lowpass")[0]);
    if (name == "series") {
        const auto v = Numbers(arg, 3, "series");
        return TSimDevice::SeriesRlc(v[0], v[1], v[2]);
    }
    if (name == "parallel") {
        const auto v = Numbers(arg, 3, "parallel");
        return TSimDevice::ParallelRlc(v[0], v[1], v[2]);
    }
    if (name == "table" || name == "s21table") {
        if (arg.isEmpty())
            throw std::invalid_argument(QString("%1 needs a file name").arg(name).toStdString());
        std::vector<double> freqs;
        std::vector<TSimComplex> values;
        ReadTable(arg, freqs, values);
        // Both kinds read the same file format; only the name decides whether the values are ohms
        // or S21.
        return name == "table" ? TSimDevice::FromImpedance(std::move(freqs), std::move(values))
                               : TSimDevice::FromTransmission(std::move(freqs), std::move(values));
    }
    // The message quotes the whole input, argument included.
    throw std::invalid_argument(QString("Unknown device '%1'").arg(AText).toStdString());
}

}  // namespace orvalis
