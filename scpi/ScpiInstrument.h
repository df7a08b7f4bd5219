#pragma once
// What remote commands ask of the instrument, and nothing of how: the window and the headless
// measuring session implement it for real, the tests with a fake. Every member may raise EScpiError (scpi/ScpiParser.h) with the
// standard code of the failure; any other exception is reported as an execution error.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/SndTypes0.h"
#include "results/VnaResults.h"
#include "scpi/ScpiParser.h"
#include "touchstone/TouchStone.h"

namespace orvalis {

// The frequency plan asked for remotely.
struct TScpiPlan {
    double StartHz = 100000.0;
    double StopHz = 60000000.0;
    std::int32_t Points = 600;
    bool Log = false;
    bool operator==(const TScpiPlan&) const = default;
};

// The last measurement checked against the limit lines.
struct TScpiLimitVerdict {
    bool Fail = false;
    std::size_t FailCount = 0;  // failing points (a point checked by two segments counts twice)
    std::size_t Checked = 0;    // points checked
};

struct TScpiIdentity {
    std::string Maker;
    std::string Model;
    std::string Serial;  // the board's MAC address, or "simulator"
    std::string Version;
};

class TScpiInstrument {
public:
    virtual ~TScpiInstrument() = default;

    virtual TScpiIdentity Identity() const = 0;
    // *RST: the plan back to the calibration's, continuous measuring off, sweep aborted.
    virtual void Reset() = 0;

    // --- settings; the plan is checked as a whole when a sweep starts ---
    virtual TScpiPlan Plan() const = 0;
    virtual void SetPlan(const TScpiPlan& APlan) = 0;
    virtual int AverageCount() const = 0;
    virtual void SetAverageCount(int ACount) = 0;
    virtual bool Reflection() const = 0;
    virtual void SetReflection(bool AReflection) = 0;

    // --- sweeps ---
    // Starts one sweep and returns at once; Busy() is true until it has ended.
    virtual void StartSweep() = 0;
    virtual bool Busy() const = 0;
    virtual void Abort() = 0;
    virtual bool Continuous() const = 0;
    virtual void SetContinuous(bool AOn) = 0;

    // --- results ---
    // The corrected data: reflection coefficients or transmission ratios, one per point.
    virtual TScanArray SData() const = 0;
    // One curve of the parameter catalogue; raises -230 when it holds no data.
    virtual TPlotArray Curve(TVnaParam AParam) const = 0;
    virtual std::string FitText() const = 0;
    virtual int FitOrder() const = 0;  // 0: automatic
    virtual void SetFitOrder(int AOrder) = 0;
    // The fit's weighting: by the points' noise (true) or by frequency alone (false).
    virtual bool FitNoiseWeighted() const = 0;
    virtual void SetFitNoiseWeighted(bool AOn) = 0;
    virtual void SetMarker(int ANumber, double AFreq) = 0;
    virtual double MarkerFreq(int ANumber) const = 0;
    // The corrected value (as SData) at the marker, interpolated.
    virtual std::pair<double, double> MarkerValue(int ANumber) const = 0;
    virtual std::string AnalysisText() const = 0;

    // --- files: the paths have been checked against the allowed folders ---
    virtual void LoadCalibration(const std::string& AFileName) = 0;
    virtual void StoreTouchstone(const std::string& AFileName, TTouchstoneVersion AVersion) = 0;

    // --- de-embedding and limit lines; an instrument without them keeps these defaults ---
    // A fixture's two-port Touchstone file (the path checked as for the files above), removed
    // from every reflection measurement while switched on.
    virtual void LoadDeembedFile(const std::string& /*AFileName*/) { NotSupported("de-embedding"); }
    virtual std::string DeembedFile() const { NotSupported("de-embedding"); }
    virtual bool DeembedOn() const { NotSupported("de-embedding"); }
    virtual void SetDeembedOn(bool /*AOn*/) { NotSupported("de-embedding"); }
    // A limits INI file, checked against every measurement while switched on.
    virtual void LoadLimitsFile(const std::string& /*AFileName*/) { NotSupported("limit lines"); }
    virtual std::string LimitsFile() const { NotSupported("limit lines"); }
    virtual bool LimitsOn() const { NotSupported("limit lines"); }
    virtual void SetLimitsOn(bool /*AOn*/) { NotSupported("limit lines"); }
    // The verdict of the last measurement; -230 when none was checked.
    virtual TScpiLimitVerdict LimitVerdict() const { NotSupported("limit lines"); }

    // --- the link ---
    virtual void Connect() = 0;
    virtual void Disconnect() = 0;
    virtual std::string StatusText() const = 0;

protected:
    [[noreturn]] static void NotSupported(const char* AWhat)
    {
        throw EScpiError(scpierr::ExecutionError, std::string(AWhat) + ": not supported by this instrument");
    }
};

}  // namespace orvalis
