#pragma once
// What the simulated board measures: the device connected to it, and the measuring hardware
// between the device and the receiver.
//
// Reflection: the board's bridge is a linear two-port between the source/receiver and the
// device, so the raw reading is the three-term error model
//     raw = Level * (E00 + E01 * G / (1 - E11 * G)),   G = (Z - 50) / (Z + 50)
// with frequency-dependent directivity E00, source match E11 and reflection tracking E01.
// The map G -> raw is bilinear, so open (G = 1), short (G = -1) and 50 ohm load (G = 0)
// readings fix it exactly: the open/short/load correction
//     Z = 50 (O - L)(M - S) / ((L - S)(O - M))
// recovers Z of any device from its raw reading M.
// Transmission: raw = Level * T * S21 with a frequency-dependent transmission tracking T and no
// leakage, so a sweep divided by the sweep of a thru gives S21 of the device.
// The attenuator scales every reading by 0.1 (20 dB); readings are fractions of the ADC's full
// scale, and a sample beyond full scale clips and raises the overload flag.
#include <QString>
#include <complex>
#include <vector>

namespace orvalis {

using TSimComplex = std::complex<double>;

enum TSimDeviceKind : int {
    sdOpen,
    sdShort,
    sdLoad,              // 50 ohm
    sdSeriesRlc,         // R + jwL + 1/(jwC) in series
    sdParallelRlc,       // R, L and C in parallel (a tank)
    sdAntenna,           // a resonant antenna seen through a short feed
    sdImpedanceTable,    // impedance over frequency, interpolated
    sdThru,              // transmission path, S21 = 1
    sdLowPass,           // transmission path, a 5-pole LC low-pass in 50 ohm
    sdTransmissionTable  // transmission path, S21 over frequency, interpolated
};

// A device as a value, so it can be handed to the simulator's thread by copy.
struct TSimDevice {
    TSimDeviceKind Kind = sdLoad;
    double R = 50.0;                  // ohm
    double L = 0.0;                   // H
    double C = 0.0;                   // F
    double Cutoff = 0.0;              // Hz, low-pass
    std::vector<double> Freqs;        // Hz, ascending, tables
    std::vector<TSimComplex> Values;  // impedance (ohm) or S21, tables

    static TSimDevice Open();
    static TSimDevice Short();
    static TSimDevice Load();
    static TSimDevice SeriesRlc(double AR, double AL, double AC);
    static TSimDevice ParallelRlc(double AR, double AL, double AC);
    static TSimDevice Antenna();
    static TSimDevice Thru();
    static TSimDevice LowPass(double ACutoff = 10.0e6);
    // Tables: AFreqs ascending (Hz), one value per frequency; raise std::invalid_argument
    // otherwise. Between points the value is interpolated linearly, outside it is held.
    static TSimDevice FromImpedance(std::vector<double> AFreqs, std::vector<TSimComplex> AImpedance);
    static TSimDevice FromTransmission(std::vector<double> AFreqs, std::vector<TSimComplex> AS21);

    bool IsTransmission() const;
    TSimComplex Impedance(double AFreq) const;     // one-port devices; open gives 1e12 ohm
    TSimComplex Reflection(double AFreq) const;    // one-port devices, against 50 ohm
    TSimComplex Transmission(double AFreq) const;  // two-port devices
    QString Describe() const;
};

// The measuring hardware between the device and the ADC.
struct TBridgeErrors {
    TSimComplex Directivity;   // E00
    TSimComplex SourceMatch;   // E11
    TSimComplex Tracking;      // E01 (E10 * E01)
    TSimComplex Transmission;  // T
};
TBridgeErrors BridgeErrors(double AFreq);

// The noiseless reading for a device at AFreq, as a fraction of full scale.
TSimComplex ExpectedReading(const TSimDevice& ADevice, double AFreq, bool AAttenuator, double ALevel);

// Parses a device description as used on the command line and on the simulator's stdin:
// open, short, load, thru, antenna, lowpass[:CUTOFF_HZ], series:R,L,C, parallel:R,L,C,
// table:FILE (lines "freq_hz re im": impedance in ohm), s21table:FILE (lines "freq_hz re im").
// Raises std::invalid_argument with a message naming the problem.
TSimDevice ParseSimDevice(const QString& AText);

}  // namespace orvalis
