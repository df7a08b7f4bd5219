/*
 * Turns a finished sweep into results according to the purpose recorded by BeginMeasurement or
 * BeginStandard; Finish uses that purpose up, so each Begin call serves one Finish. A measurement
 * passes through the calibration's correction, plus port extension and fixture for reflection,
 * before FRes is cleared. A standard is copied into one of the calibration's four data sets. Both
 * measurements and opened files end in FillCorrected, which sets the corrected data and computes
 * that mode's parameters.
 */
#include "instrument/SweepFlow.h"

#include <stdexcept>
#include <utility>

#include "calibration/Calibr.h"
#include "results/VnaResults.h"
#include "vna/VnaCli.h"

namespace orvalis {

void ScanMeasurementPlan(THermesVnaClient& ACli, const TCalibrationData& AClb, const TSweepPlan& APlan,
                         bool AInterpolated)
{
    ACli.SetAtten(AClb.Atten);
    // Only a non-interpolated linear plan scans with the calibration's own begin, end and point
    // count; an interpolated or logarithmic plan sends the plan's explicit frequency list.
    if (!AInterpolated && !APlan.Log)
        ACli.Scan(AClb.FreqB, AClb.FreqE, AClb.PointCnt);
    else
        ACli.ScanFrequencies(APlan.Frequencies());
}

void TSweepFlow::BeginMeasurement(bool AReflection, bool AInterpolated)
{
    FPurpose = TSweepPurpose::Measurement;
    FReflection = AReflection;
    FInterpolated = AInterpolated;
}

void TSweepFlow::BeginStandard(TCalStandard AStandard, const TSweepPlan& APlan)
{
    FPurpose = TSweepPurpose::Standard;
    FStandard = AStandard;
    FPlan = APlan;
}

TSweepView TSweepFlow::Finish(const TScanArray& AData)
{
    // The purpose is reset before anything below can throw, so a failed correction or filling
    // still leaves no sweep pending.
    const TSweepPurpose purpose = std::exchange(FPurpose, TSweepPurpose::None);
    switch (purpose) {
        case TSweepPurpose::Measurement: {
            // Before anything is replaced: a failed correction keeps the previous measurement.
            TScanArray corrected = FInterpolated ? (FReflection ? FClb.CorrectReflectionInterpolated(AData)
                                                                : FClb.CorrectTransmissionInterpolated(AData))
                                                 : (FReflection ? FClb.CorrectReflectionData(AData)
                                                                : FClb.CorrectTransmissionData(AData));
            if (FReflection)
                corrected = Fixture.Apply(ApplyPortExtension(corrected, PortExtension));
            TSingleArray variances;
            if (FReflection)
                variances = CorrectedGammaVariances(AData, [this](const TScanArray& ARaw) {
                    return Fixture.Apply(ApplyPortExtension(
                        FInterpolated ? FClb.CorrectReflectionInterpolated(ARaw) : FClb.CorrectReflectionData(ARaw),
                        PortExtension));
                });
            FRes.Clear();
            FRes.RawData = AData;
            FRes.GammaVariances = std::move(variances);
            FRes.ComputeRawParams();
            return FillCorrected(std::move(corrected), FReflection);
        }
        case TSweepPurpose::Standard: {
            FRes.Clear();
            FRes.RawData = AData;
            FRes.ComputeRawParams();
            // A different plan or a different attenuation starts a new set; standards taken on the
            // same plan and attenuation accumulate in the current set.
            if (!FClb.IsCalibrationPlan(FPlan) || FClb.Atten != FPlan.Atten)
                FClb.SetPlan(FPlan);
            switch (FStandard) {
                case TCalStandard::Open:
                    FClb.DataO = AData;
                    break;
                case TCalStandard::Short:
                    FClb.DataS = AData;
                    break;
                case TCalStandard::Load:
                    FClb.DataL = AData;
                    break;
                case TCalStandard::Thru:
                    FClb.DataT = AData;
                    break;
            }
            FClb.Changed = true;
            return TSweepView::Standard;
        }
        case TSweepPurpose::None:
            break;
    }
    // Reached only from TSweepPurpose::None, because every other case returns.
    throw std::logic_error("A sweep ended that was never begun");
}

TSweepView TSweepFlow::FillFromFile(TScanArray AReflection, TScanArray ATransmission, TTwoPortData ATwoPort)
{
    FRes.Clear();
    // Reflection takes precedence when both are given; ATransmission and ATwoPort are then
    // ignored.
    if (!AReflection.empty())
        return FillCorrected(std::move(AReflection), true);
    if (!ATransmission.empty()) {
        FRes.TwoPort = std::move(ATwoPort);
        return FillCorrected(std::move(ATransmission), false);
    }
    return TSweepView::Empty;
}

TSweepView TSweepFlow::FillCorrected(TScanArray AData, bool AReflection)
{
    FRes.CorrectedData = std::move(AData);
    if (AReflection) {
        FRes.ComputeReflectionParams();
        return TSweepView::Reflection;
    }
    FRes.ComputeTransmissionParams();
    return TSweepView::Transmission;
}

}  // namespace orvalis
