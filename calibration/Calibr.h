#pragma once
// One calibration: the sweep plan it was taken with and the raw sweeps of the open, short and
// 50 Ω load standards and of the thru; corrects measurement sweeps into impedances (reflection)
// or ratios to the thru's sweep (transmission); saved as and loaded from an INI-layout file.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "calibration/CalKit.h"
#include "calibration/SweepPlan.h"
#include "core/Beep.h"
#include "core/SndTypes0.h"

namespace orvalis {

class TIniFile;

// A calibration file that exists but holds none of a calibration's sections (empty, blank or
// comments only). Only `orvalis-cli calibrate --cal` starts a calibration in such a file.
class EEmptyCalibration : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The range the board measures and the calibration dialog offers. Every sweep plan is held to
// it, whether typed, read from a file or given on the command line.
inline constexpr std::int32_t MinPlanFreq = 100000;    // Hz
inline constexpr std::int32_t MaxPlanFreq = 61000000;  // Hz
inline constexpr std::int32_t MinPlanPoints = 2;
inline constexpr std::int32_t MaxPlanPoints = 100000;

// An empty text when the plan can be swept, else why not: both frequencies within the range,
// the stop above the start, 2 to 100000 points and at most one point per hertz (the sweep
// engine never puts two points on one hertz, so more would silently give fewer).
std::string PlanError(std::int32_t AFreqB, std::int32_t AFreqE, std::int32_t APointCnt);
// The frequencies of a valid plan's points, placed as the sweep engine places them.
std::vector<std::int32_t> PlanFrequencies(std::int32_t AFreqB, std::int32_t AFreqE, std::int32_t APointCnt);

// True when the text is laid out as a calibration file: at least one of its sections and
// nothing but them, and no keys in [Settings] other than the plan's. An existing file that is
// not one is never written over as a calibration.
bool IsCalibrationText(std::string_view AText);

class TCalibrationData {
public:
    // ABeep sounds once for every point whose reflection correction fails.
    explicit TCalibrationData(TBeepProc ABeep = {});

    // The sweep plan: every measurement uses it too.
    std::int32_t FreqB = 100000;    // Hz
    std::int32_t FreqE = 60000000;  // Hz
    std::int32_t PointCnt = 600;
    bool Atten = false;  // the board's 20 dB attenuator is on
    bool Log = false;    // the plan's points are spaced logarithmically
    // Raw sweeps of the standards as the sweep engine delivered them.
    TScanArray DataO;
    TScanArray DataS;
    TScanArray DataL;
    // The thru: the reference by which transmission measurements are divided. A set without
    // one (every file written before the thru had a slot of its own) divides by DataS instead.
    TScanArray DataT;
    // What the standards really are; the ideal kit unless one was chosen. Kept by SetParams.
    TCalKit Kit;
    std::string FileName;  // last loaded or saved; empty after SetParams
    bool Changed = false;  // a standard was measured since the last load, save or SetParams

    // New plan, no standards, no file name, not changed. SetParams' plan is linear.
    void SetParams(std::int32_t AFreqB, std::int32_t AFreqE, std::int32_t APointCnt, bool AAtten);
    void SetPlan(const TSweepPlan& APlan);
    TSweepPlan Plan() const;
    // The calibration's own plan (the attenuator aside): measurements pair with it by index.
    bool IsCalibrationPlan(const TSweepPlan& APlan) const;
    // Empty when APlan can be measured with this calibration: sweepable and inside the
    // calibrated range; else why not.
    std::string MeasurementPlanError(const TSweepPlan& APlan) const;
    bool HasReflectionData() const;    // all three standards present
    bool HasTransmissionData() const;  // a transmission reference present: the thru, else the short
    // True when transmission is divided by the short because the set holds no thru.
    bool ShortIsTransmissionReference() const { return DataT.empty() && !DataS.empty(); }
    // DataT when measured, else DataS.
    const TScanArray& TransmissionReference() const { return DataT.empty() ? DataS : DataT; }
    // True when AData has the plan's points: as many, at the plan's frequencies. A standard
    // that does not is no standard of this calibration.
    bool MatchesPlan(const TScanArray& AData) const;

    // Impedance in ohms per point, paired with the standards by index; Freq and Variance kept.
    // With a kit other than the ideal one the error terms are solved against the kit's
    // reflection coefficients at each standard's frequency.
    // A point whose impedance is too large for Single (the open reading measured, load equal
    // to short) saturates with its phase (core/Impedance.h). A point that cannot be corrected
    // at all (no standard at its index, 0/0) becomes 0 + j0 with one beep; the others go on.
    TScanArray CorrectReflectionData(const TScanArray& AData) const;
    // Each Value divided by TransmissionReference()'s at the same index (and turned by the kit's
    // thru delay when the reference is the thru). A zero reference raises EMathError,
    // a short reference std::out_of_range; no result then.
    TScanArray CorrectTransmissionData(const TScanArray& AData) const;

    // The same for a sweep on another plan inside the calibrated range: each point is corrected
    // with error terms interpolated at its frequency. Reflection handles failing points as
    // above (a point outside the range is one); transmission raises EMathError for a zero
    // reference and std::out_of_range for a point outside the range.
    TScanArray CorrectReflectionInterpolated(const TScanArray& AData) const;
    TScanArray CorrectTransmissionInterpolated(const TScanArray& AData) const;
    // Empty when APlan is the calibration's own, or when the terms interpolated for it (the
    // reflection terms for AReflection, else the transmission reference) stay within 0.1 % of a
    // full reflection of what the calibrated points' smooth course gives; else a warning
    // naming the frequencies of APlan where the calibration's steps are too coarse.
    std::string InterpolationWarning(const TSweepPlan& APlan, bool AReflection) const;

    // Reads a calibration file. A file that does not exist or cannot be read loads as empty
    // standards with the plan kept; so does a missing [Settings] key. A malformed data line
    // raises EConvertError (core/NumText.h) or std::out_of_range quoting the line (at most its
    // first 80 characters); a malformed [Settings] value, a plan outside PlanError's rules or a
    // standard whose points are not the plan's raises EConvertError or std::out_of_range naming
    // the file and the key or section. An existing file without any calibration section raises
    // EEmptyCalibration "The file <name> holds no calibration"; a device, FIFO or socket, or a
    // file larger than MaxCalibrationFileBytes, EPathError (core/PathGuard.h). After any error
    // the calibration is exactly as before.
    void LoadFromFile(const std::string& AFileName);
    // The same from the file's text already in memory (empty text: EEmptyCalibration).
    void LoadFromText(std::string_view AText, const std::string& AFileName);
    // Writes the calibration file, replacing any file of that name atomically, under the file's
    // lock (core/PathGuard.h: do not call it while holding that lock yourself). Raises
    // EFileError (core/TextFile.h) naming the file; FileName and Changed are then unchanged.
    void SaveToFile(const std::string& AFileName);
    // The file's text as SaveToFile writes it.
    std::string ToText() const;

private:
    void LoadFromIni(const TIniFile& AIni, const std::string& AFileName);
    static void RequireCalibration(const TIniFile& AIni, const std::string& AFileName);
    TScanArray CorrectWithKit(const TScanArray& AData) const;

    TBeepProc FBeep;
};

}  // namespace orvalis
