// orvalis-cli params of sweeps longer than one part: written a part at a time, the output is
// byte for byte that of the whole results (the fit made once on the whole sweep).
// The QGuiApplication of the whole run comes from CliTest.cpp's environment.
#include <gtest/gtest.h>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <cmath>
#include <complex>

#include "cli/Cli.h"
#include "cli/CliParams.h"
#include "cli/CliReport.h"
#include "core/Impedance.h"
#include "results/VnaResults.h"
#include "support/SupportTempDir.h"
#include "touchstone/TouchStone.h"

namespace orvalis::cli {
namespace {

QString RunParams(const QStringList& AArgs)
{
    QString text, errors;
    QTextStream out(&text), err(&errors);
    EXPECT_EQ(RunCli(AArgs, out, err, {400, false}), ExitOk) << errors.toStdString();
    out.flush();
    return text;
}

TEST(CliParams, APartAtATimeWritesWhatTheWholeResultsWould)
{
    test::TempHome home;
    // A series RLC with noise, past two part boundaries and not at one; and a transmission.
    const std::size_t n = 2 * ParamsPartPoints + 123;
    TScanArray s11(n), s21(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double f = 1e5 + 6e3 * double(i);
        const std::complex<double> s(0.0, 2 * M_PI * f);
        const std::complex<double> z = 20.0 + s * 1e-6 + 1.0 / (s * 200e-12);
        const std::complex<double> g = (z - 50.0) / (z + 50.0) + 1e-4 * std::cos(double(i));
        s11[i] = {std::int32_t(f), TComplex(float(g.real()), float(g.imag())), 0.0f};
        const std::complex<double> t = std::polar(0.5, -f * 1e-7);
        s21[i] = {std::int32_t(f), TComplex(float(t.real()), float(t.imag())), 0.0f};
    }
    const QString one = home.File("long.s1p"), two = home.File("long.s2p");
    WriteTouchstoneFile(one.toStdString(), s11, TScanArray());
    WriteTouchstoneFile(two.toStdString(), s11, s21);

    for (const QString& file : {one, two}) {
        SCOPED_TRACE(file.toStdString());
        TScanArray reflection, transmission;
        ReadTouchstoneFile(file.toStdString(), reflection, transmission);
        const bool isReflection = file == one;
        TVnaResults res;
        res.CorrectedData = isReflection ? reflection : transmission;
        if (isReflection)
            res.ComputeReflectionParams();
        else
            res.ComputeTransmissionParams();
        if (isReflection) {
            ASSERT_FALSE(res.Params[vpFitMag].empty()) << "the case needs a fit";
        }
        EXPECT_EQ(RunParams({"params", file}), ParamsCsv(res));
        QJsonObject json = ParamsJson(res);
        json["file"] = file;
        json["mode"] = isReflection ? "reflection" : "transmission";
        EXPECT_EQ(RunParams({"params", file, "--json"}),
                  QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Indented)));
    }
}

}  // namespace
}  // namespace orvalis::cli
