/*
 * Implements the convert subcommand: ConvertCommandSpec holds its usage and help, and RunConvert
 * turns one Touchstone file into the text the program writes. RunConvert parses the format and
 * version options and checks the output against the input and any fixture or network file before
 * reading anything. It then reads the input, optionally moves a one-port reflection through the
 * --deembed or --embed network, and sends the text to the standard output or to the file through
 * WriteFileAtomic.
 */
#include "cli/CliConvert.h"

#include <QFileInfo>
#include <ctime>
#include <stdexcept>

#include "cli/CliBench.h"
#include "cli/CliCommon.h"
#include "cli/CliFiles.h"
#include "core/Impedance.h"
#include "core/PathGuard.h"
#include "core/TextFile.h"
#include "touchstone/TouchStone.h"

namespace orvalis::cli {

TCommandSpec ConvertCommandSpec()
{
    return {"convert",
            "a Touchstone file rewritten as this program writes them",
            "IN OUT [--format ma|db|ri] [--touchstone 1|2] [--deembed FIXTURE.s2p | --embed NET.s2p]",
            "Reads any Touchstone file the program reads (every 1.x form and 2.0, any unit, any reference\n"
            "resistance) and writes it as the program writes them: GHz, S parameters against 50 ohms, every\n"
            "value with the digits that bring it back; a one-port file, or a two-port file with all four\n"
            "parameters; version 1, or 2.0 with --touchstone 2. OUT '-' writes to the standard output;\n"
            "OUT may not be IN. With --deembed a one-port file is referred to the far side of a fixture,\n"
            "with --embed it is seen through a network; the two-port's parameters are interpolated onto the\n"
            "file's frequencies, which it must cover.",
            {FormatOption, TouchstoneVersionOption, DeembedOption, EmbedOption},
            2,
            2,
            "orvalis-cli convert measured.s2p normalised.s2p --format ri"};
}

int RunConvert(const TParsedArgs& AArgs, QTextStream& AOut, QTextStream& AErr, const TCliHooks&)
{
    const QString in = AArgs.Positional.at(0);
    const QString out = AArgs.Positional.at(1);
    const TTouchstoneFormat format = FormatFromArgs(AArgs);
    const TTouchstoneVersion version = VersionFromArgs(AArgs);
    const bool toStdout = IsStdoutName(out.toStdString());
    if (out.isEmpty())
        throw EUsageError("OUT needs a file name, or '-' for the standard output");
    // Every file the command reads goes into this list, so OUT may replace neither IN nor the
    // --deembed or --embed file.
    QStringList inputs{in};
    for (const char* option : {"deembed", "embed"}) {
        if (AArgs.Has(option))
            inputs << AArgs.Value(option);
    }
    // The standard output needs no target check; a file is checked here, before the input is read,
    // so a bad target costs no reading.
    if (!toStdout)
        CheckOutputFile("out", out, inputs);

    const TTouchstoneData data = ReadTouchstoneInput(in, &AErr);
    // A two-port file leaves Reflection empty and fills TwoPort instead, so emptiness alone
    // decides which writer is used below.
    const bool onePort = !data.Reflection.empty();
    const TNetworkOption network = NetworkFromArgs(AArgs);
    if (network.Given() && !onePort)
        Failure(QString("'%1' is a two-port file; --deembed and --embed move a one-port reflection").arg(in));
    // A version 1 file named .s2p would be taken for a two-port one, and the other way round
    // (a 2.0 file says what it holds).
    const QString suffix = QFileInfo(out).suffix().toLower();
    // Only version 1 output to a file is checked, and only the wrong port suffix is refused: a
    // one-port input with OUT 'x.s2p' fails, while 'x.txt' or --touchstone 2 passes.
    if (!toStdout && version == TTouchstoneVersion::tv1 &&
        ((onePort && suffix == "s2p") || (!onePort && suffix == "s1p")))
        throw std::runtime_error(QString("'%1' is a %2 file; name the output .%3, not '%4'")
                                     .arg(in, onePort ? "one-port" : "two-port", onePort ? "s1p" : "s2p", out)
                                     .toStdString());

    std::string text;
    // The current local time is handed to the writers for the file's header; localtime_r fills the
    // caller's struct rather than a shared one.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    if (onePort) {
        // Back to reflection coefficients against 50 Ω: an open (saturated) is 1 exactly.
        TScanArray gamma = data.Reflection;
        for (TScanPoint& p : gamma)
            p.Value = GammaFromImpedance(p.Value);
        if (network.Given()) {
            // gamma cannot be empty here, since onePort came from a non-empty reflection, so front
            // and back are valid.
            network.CheckCovers(gamma.front().Freq, gamma.back().Freq);
            gamma = network.Apply(gamma, false);
        }
        text = TouchstoneText(gamma, {}, local, format, version);
    } else {
        text = TouchstoneTwoPortText(data.TwoPort, local, format, version);
    }
    if (toStdout) {
        AOut << QString::fromUtf8(text.c_str());
        return ExitOk;
    }
    WriteFileAtomic(LocalFileName(out), text);
    return ExitOk;
}

}  // namespace orvalis::cli
