#pragma once
// The bench options several commands share: a fixture to de-embed (or a network to embed)
// read from a two-port Touchstone file, and limit lines with their pass/fail verdict.
#include <QJsonObject>
#include <QString>
#include <optional>

#include "analysis/Deembed.h"
#include "analysis/Limits.h"
#include "cli/CliArgs.h"
#include "core/SndTypes0.h"

namespace orvalis::cli {

inline const TOptionSpec DeembedOption{"deembed", "FIXTURE.s2p",
                                       "refer the reflection to the far side of this fixture (a two-port file)"};
inline const TOptionSpec EmbedOption{"embed", "NET.s2p",
                                     "give the reflection as seen through this network (a two-port file)"};
inline const TOptionSpec LimitsOption{"limits", "LIMITS.ini",
                                      "check the curves against these limit lines; exit code 4 on FAIL"};

// The network of --deembed or --embed (at most one of them), or none. Raises std::runtime_error
// (exit 1) for a file that is not a two-port file with all four parameters, EUsageError when
// both are given.
struct TNetworkOption {
    bool Deembed = true;  // false: embed
    QString File;
    std::optional<TTwoPortInterp> Network;
    bool Given() const { return Network.has_value(); }
    // Fails before a sweep when the network does not cover AStart..AStop Hz.
    void CheckCovers(double AStart, double AStop) const;
    // Reflection coefficients, or impedances (AImpedance), moved through the network; an
    // arithmetic fault fails naming the file.
    TScanArray Apply(const TScanArray& AData, bool AImpedance) const;
};
TNetworkOption NetworkFromArgs(const TParsedArgs& AArgs);

// The limits of --limits, or none; a file that cannot be used fails with exit code 1.
std::optional<TLimits> LimitsFromArgs(const TParsedArgs& AArgs);
// Fails before anything is measured when a segment names a curve the measurement will not
// have: AReflection's curves (and with ARaw the raw ones), or the transmission's.
void CheckLimitCurves(const TLimits& ALimits, bool AReflection, bool ARaw, const QString& AFile);
// The verdict for measure --json.
QJsonObject LimitsJson(const TLimitChecker& AChecker);

}  // namespace orvalis::cli
