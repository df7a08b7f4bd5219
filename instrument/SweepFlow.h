#pragma once
// What a sweep is for and what follows from it, without widgets. The purpose is recorded when
// the sweep starts (a measurement in one mode, or one calibration standard with its plan); when
// the data arrives the flow corrects it or stores the standard, fills the results, and says what
// the views must show. Opened files fill the results through the same path.
#include <cstdint>

#include "analysis/Deembed.h"
#include "calibration/PortExtension.h"
#include "calibration/SweepPlan.h"
#include "core/SndTypes0.h"
#include "touchstone/TouchStone.h"

namespace orvalis {

class TCalibrationData;
class THermesVnaClient;
class TVnaResults;

// Starts the board on a measurement plan: the calibration's own linear plan exactly as it was
// calibrated, any other (AInterpolated, or logarithmic) on its own frequencies.
void ScanMeasurementPlan(THermesVnaClient& ACli, const TCalibrationData& AClb, const TSweepPlan& APlan,
                         bool AInterpolated);

// The calibration dialog's standard buttons, numbered as their tags.
// Thru is what the short's button measures in transmission mode.
enum class TCalStandard { Open = 1, Short = 2, Load = 3, Thru = 4 };


enum class TSweepPurpose { None, Measurement, Standard };

// What the views must show once the results are filled.
enum class TSweepView {
    Standard,      // a calibration standard: its raw curves on the rectangular chart, zoom reset
    Reflection,    // corrected reflection: impedance curves, Smith chart and fitted circuit
    Transmission,  // corrected transmission on the rectangular chart, no circuit
    Empty,         // nothing to show (a file without data lines)
};

class TSweepFlow {
public:
    TSweepFlow(TCalibrationData& AClb, TVnaResults& ARes) : FClb(AClb), FRes(ARes) {}

    // Called as a sweep starts; the last call wins (an abandoned sweep never finishes).
    // AInterpolated: the sweep's plan is not the calibration's, so it is corrected with
    // interpolated error terms.
    void BeginMeasurement(bool AReflection, bool AInterpolated = false);
    void BeginStandard(TCalStandard AStandard, const TSweepPlan& APlan);

    TSweepPurpose Purpose() const { return FPurpose; }
    // Removed from every corrected reflection measurement (not from files nor standards).
    TPortExtension PortExtension;
    // Then, while on, the fixture is de-embedded from them; a sweep it does not cover is refused
    // (EDeembedError) and the results stay as they were.
    TFixtureStep Fixture;
    TCalStandard Standard() const { return FStandard; }
    bool Reflection() const { return FReflection; }

    // The finished sweep's data. A measurement is corrected first, so a correction that fails
    // (a zero reference) leaves the results as they were; a standard is stored in the
    // calibration set (a plan other than the set's starts a new set). Then the results are
    // replaced. After an exception from the filling the results hold what was computed so far.
    // Raises std::logic_error when no sweep was begun; the purpose is used up either way.
    TSweepView Finish(const TScanArray& AData);

    // Data read from a file, already corrected: reflection when there is any, else transmission
    // (with the file's four parameters kept beside it, when given).
    TSweepView FillFromFile(TScanArray AReflection, TScanArray ATransmission, TTwoPortData ATwoPort = {});

private:
    TSweepView FillCorrected(TScanArray AData, bool AReflection);

    TCalibrationData& FClb;
    TVnaResults& FRes;
    TSweepPurpose FPurpose = TSweepPurpose::None;
    TCalStandard FStandard = TCalStandard::Open;
    TSweepPlan FPlan;
    bool FReflection = true;
    bool FInterpolated = false;
};

}  // namespace orvalis
