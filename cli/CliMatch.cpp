/*
 * Runs the match subcommand: from a one-port Touchstone file it picks a design frequency (as
 * asked, the band's centre, the first resonance or the sweep's centre), reads the load impedance
 * there, and reports the L-sections that match it to 50 ohms, or with --topology pi or t the
 * three-part networks optimised over --band. The helpers in the unnamed namespace format parts,
 * bands and networks as text, JSON or SPICE netlists. TMatchContext carries the head shared by
 * every report from RunMatch to ReportBandNetworks. Option and output checks run before the file
 * is read, and files are written only for the best network, after the report.
 */
#include "cli/CliMatch.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/Analysis.h"
#include "analysis/Interpolate.h"
#include "analysis/Match.h"
#include "analysis/MatchBand.h"
#include "cli/CliCommon.h"
#include "cli/CliFiles.h"
#include "core/NumText.h"
#include "fitting/RlcFit.h"
#include "fitting/SpiceNetlist.h"
#include "plot/Plot.h"
#include "touchstone/TouchStone.h"

namespace orvalis::cli {

namespace {

using TCD = std::complex<double>;

// What the command prints for one solution.
struct TSolutionReport {
    TMatchSolution Solution;
    std::array<TMatchPart, 2> Parts;  // the parts the response is computed with
    TMatchedResponse Response;
    // Empty when the one-point response at the design frequency gives no share of power lost.
    std::optional<double> LostAtDesign;
    double WorstReturnLossDb = 0.0;  // over --band, or the return loss at the design frequency
};

// A missing option gives the default; a value that does not parse or lies outside 1 to 1000000,
// say '0.5', is a usage error.
double ParseQ(const TParsedArgs& AArgs, const QString& AName, double ADefault)
{
    if (!AArgs.Has(AName))
        return ADefault;
    double value = 0.0;
    if (!TryStrToFloat(AArgs.Value(AName).toStdString(), value) || value < 1.0 || value > 1e6)
        throw EUsageError(QString("--%1: '%2' is not a Q from 1 to 1000000").arg(AName, AArgs.Value(AName)));
    return value;
}

double FrequencyText(const QString& AOption, const QString& AText)
{
    // The text is wrapped in a one-option TParsedArgs so each end of --band and the --at value go
    // through ParseFrequency's parsing and messages; the default 0 is never taken because the
    // option is always set.
    TParsedArgs one;
    one.Set(AOption, AText);
    return ParseFrequency(one, AOption, 0);
}

QString Hz(double AFreq)
{
    return QString::fromStdString(FormatWithPrefix(ToSingle(AFreq))) + "Hz";
}

QString PartText(const TMatchPart& APart)
{
    switch (APart.Kind) {
    case TPartKind::None:
        return "none";
    case TPartKind::Inductor:
        return QString::fromStdString(FormatWithPrefix(ToSingle(APart.Value))) + "H";
    case TPartKind::Capacitor:
        return QString::fromStdString(FormatWithPrefix(ToSingle(APart.Value))) + "F";
    }
    // Reached only for a TPartKind value outside the three cases, giving an empty text.
    return {};
}

QString KindName(TPartKind AKind)
{
    switch (AKind) {
    case TPartKind::None:
        return "none";
    case TPartKind::Inductor:
        return "inductor";
    case TPartKind::Capacitor:
        return "capacitor";
    }
    return {};
}

QString LayoutName(TMatchLayout ALayout)
{
    // Every layout other than ShuntAtLoad is named series_at_load.
    return ALayout == TMatchLayout::ShuntAtLoad ? "shunt_at_load" : "series_at_load";
}

QString LayoutText(TMatchLayout ALayout)
{
    return ALayout == TMatchLayout::ShuntAtLoad ? "shunt part across the load, series part towards the source"
                                                : "series part in line with the load, shunt part across the source side";
}

QString Db(double AValue)
{
    return QString::number(AValue, 'f', 2) + " dB";
}

QString EdgeText(const TFigure& AEdge)
{
    if (AEdge.Exists())
        return Hz(AEdge.Value);
    // Edges missing at the band's start or stop are named as the sweep's start or stop; other
    // reasons use MissingText.
    if (AEdge.Missing == TMissing::BandStart)
        return "the sweep's start";
    if (AEdge.Missing == TMissing::BandStop)
        return "the sweep's stop";
    return QString::fromStdString(MissingText(AEdge.Missing));
}

QString BandText(const TSwrBand& ABand)
{
    const QString head = "SWR " + QString::number(ABand.Limit, 'g', 3) + ": ";
    // When the limit is not reached at all, the whole line is that reason, without edges or width.
    if (ABand.Low.Missing == TMissing::NotReached)
        return head + QString::fromStdString(MissingText(TMissing::NotReached));
    QString text = head + EdgeText(ABand.Low) + " to " + EdgeText(ABand.High);
    if (ABand.Width.Exists())
        text += " (" + Hz(ABand.Width.Value) + ")";
    return text;
}

QJsonValue FigureJson(const TFigure& AFigure)
{
    // A figure that exists is a number and a missing one is its reason as a string, so JSON
    // readers must check the type.
    return AFigure.Exists() ? QJsonValue(AFigure.Value) : QJsonValue(QString::fromStdString(MissingText(AFigure.Missing)));
}

// The bandwidths at each SWR limit.
QJsonArray BandsJson(const std::array<TSwrBand, 2>& ABands)
{
    QJsonArray bands;
    for (const TSwrBand& b : ABands) {
        QJsonObject bj;
        bj["swr"] = b.Limit;
        bj["low_hz"] = FigureJson(b.Low);
        bj["high_hz"] = FigureJson(b.High);
        bj["width_hz"] = FigureJson(b.Width);
        bands.append(bj);
    }
    return bands;
}

QJsonObject PartJson(const TMatchPart& APart)
{
    QJsonObject o;
    o["kind"] = KindName(APart.Kind);
    o["value"] = APart.Value;
    o["unit"] = APart.Kind == TPartKind::Inductor ? "H" : APart.Kind == TPartKind::Capacitor ? "F" : "";
    return o;
}

QJsonObject PartsJson(const std::array<TMatchPart, 2>& AParts, double AReturnLoss)
{
    QJsonObject o;
    // Index 0 is the series part and index 1 the shunt part, the order MatchNetlist also uses.
    o["series"] = PartJson(AParts[0]);
    o["shunt"] = PartJson(AParts[1]);
    o["return_loss_db"] = AReturnLoss;
    return o;
}

// The network as a SPICE subcircuit between the source side and the load; a series place
// without a part is a 0 V source, as the fit's netlists write a short.
std::string MatchNetlist(const TSolutionReport& AReport, const QString& ASource, double AFreq, const TPartQ& AQ)
{
    const auto& parts = AReport.Parts;
    const bool shuntAtLoad = AReport.Solution.Layout == TMatchLayout::ShuntAtLoad;
    // Newlines in the file name or layout text would end a '*' comment line and leave the rest as
    // a netlist line, so they become spaces.
    auto oneLine = [](std::string AText) {
        std::replace(AText.begin(), AText.end(), '\n', ' ');
        std::replace(AText.begin(), AText.end(), '\r', ' ');
        return AText;
    };
    std::string text = "* Matching network to 50 ohms for " + oneLine(ASource.toStdString()) + "\n";
    text += "* designed at " + FormatFixed(AFreq, 0, 0) + " Hz; " + oneLine(LayoutText(AReport.Solution.Layout).toStdString()) +
            "\n";
    text += "* ideal parts; the prediction assumed inductor Q " + FormatFixed(AQ.Inductor, 0, 0) + ", capacitor Q " +
            FormatFixed(AQ.Capacitor, 0, 0) + "\n";
    text += ".subckt ORVALIS_MATCH SRC LOAD\n";
    auto element = [](const TMatchPart& APart, const char* AIndex, const std::string& AFrom, const std::string& ATo) {
        // Any kind but an inductor is written as a capacitor; element is only called for places
        // holding a part.
        const char prefix = APart.Kind == TPartKind::Inductor ? 'L' : 'C';
        return std::string(1, prefix) + AIndex + " " + AFrom + " " + ATo + " " + SpiceValue(ToSingle(APart.Value)) + "\n";
    };
    // The series place always joins SRC and LOAD, as a part or a 0 V source; the shunt part goes
    // to ground from LOAD for ShuntAtLoad and from SRC otherwise, and is left out when absent. A
    // ShuntAtLoad network with a series inductor and shunt capacitor gives 'L1 SRC LOAD ...' and
    // 'C2 LOAD 0 ...'.
    if (parts[0].Kind == TPartKind::None)
        text += "V1 SRC LOAD 0\n";
    else
        text += element(parts[0], "1", "SRC", "LOAD");
    if (parts[1].Kind != TPartKind::None)
        text += element(parts[1], "2", shuntAtLoad ? "LOAD" : "SRC", "0");
    text += ".ends ORVALIS_MATCH\n";
    return text;
}

// What a place of a pi or T is, for the text: "shunt capacitor 1.2 nF across the source side".
QString PlaceText(TMatchTopology ATopology, int AIndex, const TMatchPart& APart)
{
    const bool shunt = IsShuntPlace(ATopology, AIndex);
    QString where;
    // In a T the shunt place gets no location and in a Pi the series place gets none; the others
    // say source side for index 0 and load side or across the load otherwise.
    if (shunt)
        where = ATopology == TMatchTopology::T ? "" : AIndex == 0 ? " across the source side" : " across the load";
    else
        where = ATopology == TMatchTopology::Pi ? "" : AIndex == 0 ? " on the source side" : " on the load side";
    if (APart.Kind == TPartKind::None)
        return QString(shunt ? "no shunt part" : "no series part") + where;
    return QString(shunt ? "shunt " : "series ") + KindName(APart.Kind) + " " + PartText(APart) + where;
}

QString NetworkText(const TBandNetwork& ANetwork)
{
    QStringList places;
    for (int i = 0; i < 3; ++i)
        places << PlaceText(ANetwork.Topology, i, ANetwork.Parts[std::size_t(i)]);
    return places.join(", ");
}

QJsonObject PlacesJson(TMatchTopology ATopology, const TThreeParts& AParts, double AWorst)
{
    QJsonArray places;
    for (int i = 0; i < 3; ++i) {
        QJsonObject o = PartJson(AParts[std::size_t(i)]);
        // Each place is labelled shunt or series from the topology and its index.
        o["place"] = IsShuntPlace(ATopology, i) ? "shunt" : "series";
        places.append(o);
    }
    QJsonObject o;
    o["parts"] = places;
    o["worst_return_loss_db"] = AWorst;
    return o;
}

// A pi or T as a SPICE subcircuit; a series place without a part is a 0 V source.
std::string BandNetlist(TMatchTopology ATopology, const TThreeParts& AParts, const QString& ASource, double AF1,
                        double AF2, const TPartQ& AQ)
{
    std::string name = ASource.toStdString();
    // Newlines in the name become spaces so the header stays on comment lines.
    std::replace(name.begin(), name.end(), '\n', ' ');
    std::replace(name.begin(), name.end(), '\r', ' ');
    std::string text = "* Matching network to 50 ohms for " + name + "\n";
    text += "* " + TopologyText(ATopology) + " network optimised over " + FormatFixed(AF1, 0, 0) + " to " +
            FormatFixed(AF2, 0, 0) + " Hz\n";
    text += "* ideal parts; the prediction assumed inductor Q " + FormatFixed(AQ.Inductor, 0, 0) + ", capacitor Q " +
            FormatFixed(AQ.Capacitor, 0, 0) + "\n";
    text += ".subckt ORVALIS_MATCH SRC LOAD\n";
    // Pi: SRC-0, SRC-LOAD, LOAD-0. T: SRC-N1, N1-0, N1-LOAD.
    const bool pi = ATopology == TMatchTopology::Pi;
    const std::array<std::pair<std::string, std::string>, 3> nodes =
        pi ? std::array<std::pair<std::string, std::string>, 3>{{{"SRC", "0"}, {"SRC", "LOAD"}, {"LOAD", "0"}}}
           : std::array<std::pair<std::string, std::string>, 3>{{{"SRC", "N1"}, {"N1", "0"}, {"N1", "LOAD"}}};
    for (int i = 0; i < 3; ++i) {
        const TMatchPart& part = AParts[std::size_t(i)];
        const auto& [from, to] = nodes[std::size_t(i)];
        // Element names carry the place number, 1 to 3, so a left-out shunt place leaves a gap
        // such as C1, L3.
        const std::string index = std::to_string(i + 1);
        // An empty series place becomes a 0 V source to keep the path between its nodes closed; an
        // empty shunt place is simply left out.
        if (part.Kind == TPartKind::None) {
            if (!IsShuntPlace(ATopology, i))
                text += "V" + index + " " + from + " " + to + " 0\n";
            continue;
        }
        text += std::string(1, part.Kind == TPartKind::Inductor ? 'L' : 'C') + index + " " + from + " " + to + " " +
                SpiceValue(ToSingle(part.Value)) + "\n";
    }
    text += ".ends ORVALIS_MATCH\n";
    return text;
}

// What every answer starts with: the file, the load, the parts' Q and the band's limit.
struct TMatchContext {
    QString File;
    TScanArray Z;
    double Freq = 0.0;
    // How Freq was chosen, printed beside it.
    QString Why;
    TCD Load;
    // Set only with --band.
    std::optional<std::pair<double, double>> Band;
    std::optional<TBodeFano> Limit;
    // The reason printed when Limit is empty although Band is set.
    QString LimitWhy;
    // Empty for the exact values.
    std::optional<TESeries> Series;
    TPartQ Q;
    // 'the measured points' or the fitted circuit with its order; WriteHead prints it only when it
    // differs from the former.
    QString DesignedOn;
};

QString PartsName(const std::optional<TESeries>& ASeries)
{
    return !ASeries ? "exact values" : *ASeries == TESeries::E12 ? "E12 parts" : "E24 parts";
}

QJsonObject HeadJson(const TMatchContext& AC, TMatchVerdict AVerdict)
{
    QJsonObject json;
    json["file"] = AC.File;
    json["freq_hz"] = AC.Freq;
    json["freq_chosen"] = AC.Why;
    QJsonObject loadJson;
    loadJson["re"] = AC.Load.real();
    loadJson["im"] = AC.Load.imag();
    json["load_ohm"] = loadJson;
    json["verdict"] = QString::fromStdString(MatchVerdictText(AVerdict));
    json["q_inductor"] = AC.Q.Inductor;
    json["q_capacitor"] = AC.Q.Capacitor;
    json["response_parts"] = !AC.Series ? "exact" : *AC.Series == TESeries::E12 ? "E12" : "E24";
    json["designed_on"] = AC.DesignedOn;
    if (AC.Band) {
        json["band_low_hz"] = AC.Band->first;
        json["band_high_hz"] = AC.Band->second;
        if (AC.Limit) {
            QJsonObject bf;
            bf["model"] = QString::fromStdString(LoadModelText(AC.Limit->Model));
            bf["r_ohm"] = AC.Limit->R;
            // RC models put their reactive element under c_f, all others under l_h; the two RLC
            // models add C under c_f as well, so a series RLC load gives r_ohm, l_h and c_f.
            const bool rlc = AC.Limit->Model == TLoadModel::SeriesRLC || AC.Limit->Model == TLoadModel::ParallelRLC;
            bf[AC.Limit->Model == TLoadModel::SeriesRC || AC.Limit->Model == TLoadModel::ParallelRC ? "c_f" : "l_h"] =
                AC.Limit->Reactive;
            if (rlc)
                bf["c_f"] = AC.Limit->C;
            bf["max_return_loss_db"] = AC.Limit->MaxReturnLossDb;
            json["bode_fano"] = bf;
        } else {
            // A band without a limit gets bode_fano null and the reason beside it.
            json["bode_fano"] = QJsonValue();
            json["bode_fano_missing"] = AC.LimitWhy;
        }
    }
    return json;
}

void WriteHead(QTextStream& AOut, const TMatchContext& AC)
{
    // The imaginary part is printed as a sign and a magnitude; a small negative value that rounds
    // to -0.00, say -0.004, is shown as '+ j0.00'.
    AOut << "Load at " << Hz(AC.Freq) << " (" << AC.Why << "): " << QString::number(AC.Load.real(), 'f', 2)
         << (AC.Load.imag() < 0 && QString::number(AC.Load.imag(), 'f', 2) != "-0.00" ? " - j" : " + j")
         << QString::number(std::fabs(AC.Load.imag()), 'f', 2) << " ohms\n";
    if (AC.DesignedOn != "the measured points")
        AOut << "Designed on " << AC.DesignedOn << "\n";
    AOut << "Parts: inductor Q " << AC.Q.Inductor << ", capacitor Q " << AC.Q.Capacitor << "; response with the "
         << PartsName(AC.Series) << "\n";
    if (AC.Band) {
        AOut << "Band " << Hz(AC.Band->first) << " to " << Hz(AC.Band->second) << ": ";
        if (AC.Limit) {
            const bool capacitor = AC.Limit->Model == TLoadModel::SeriesRC || AC.Limit->Model == TLoadModel::ParallelRC;
            AOut << "no lossless network does better than " << Db(AC.Limit->MaxReturnLossDb)
                 << " over it (Bode-Fano, the load as " << QString::fromStdString(LoadModelText(AC.Limit->Model))
                 << ": R " << QString::number(AC.Limit->R, 'f', 2) << " ohms, " << (capacitor ? "C " : "L ")
                 << QString::fromStdString(FormatWithPrefix(ToSingle(AC.Limit->Reactive))) << (capacitor ? "F" : "H");
            if (AC.Limit->Model == TLoadModel::SeriesRLC || AC.Limit->Model == TLoadModel::ParallelRLC)
                AOut << ", C " << QString::fromStdString(FormatWithPrefix(ToSingle(AC.Limit->C))) << "F";
            AOut << ")\n";
        } else {
            AOut << "no Bode-Fano limit (" << AC.LimitWhy << ")\n";
        }
    }
}

// --topology pi|t: the networks optimised over the band, best first, as text or JSON, and the
// best one's files.
int ReportBandNetworks(const TMatchContext& AC, TMatchTopology ATopology, const TParsedArgs& AArgs, QTextStream& AOut,
                       QTextStream& AErr)
{
    // Band is always set here, since RunMatch refuses pi and t without --band.
    const auto [f1, f2] = *AC.Band;
    const TBandMatch m = MatchOverBand(AC.Z, AC.Load, AC.Freq, f1, f2, ATopology, AC.Q);
    // The parts shown, and used for the responses and files, follow --series: exact, E12 or E24.
    auto shown = [&](const TBandNetwork& ANetwork) -> const TThreeParts& {
        return !AC.Series ? ANetwork.Parts : *AC.Series == TESeries::E12 ? ANetwork.E12 : ANetwork.E24;
    };
    std::vector<TMatchedResponse> responses;
    std::vector<std::optional<double>> lost;
    for (const TBandNetwork& n : m.Networks) {
        // Each network gets two responses: one over the whole sweep for the SWR bandwidths, and
        // one on a one-point scan holding the load at the design frequency, whose single point
        // gives the share of power lost in the network.
        responses.push_back(NetworkResponse(AC.Z, ATopology, shown(n), AC.Freq, AC.Q));
        const TScanArray centre{{std::int64_t(std::llround(AC.Freq)), TComplex(ToSingle(AC.Load.real()), ToSingle(AC.Load.imag())), 0.0f}};
        lost.push_back(NetworkResponse(centre, ATopology, shown(n), AC.Freq, AC.Q).Points[0].Lost);
    }
    if (AArgs.Has("json")) {
        QJsonObject json = HeadJson(AC, m.Verdict);
        json["topology"] = QString::fromStdString(TopologyText(ATopology)).toLower();
        // The best L-section's figure is given only when there are networks to compare it with.
        if (!m.Networks.empty())
            json["best_l_worst_return_loss_db"] = m.BestL.WorstReturnLossDb;
        QJsonArray solutions;
        for (std::size_t i = 0; i < m.Networks.size(); ++i) {
            const TBandNetwork& n = m.Networks[i];
            QJsonObject o = PlacesJson(ATopology, n.Parts, n.WorstReturnLossDb);
            o["e12"] = PlacesJson(ATopology, n.E12, n.E12WorstReturnLossDb);
            o["e24"] = PlacesJson(ATopology, n.E24, n.E24WorstReturnLossDb);
            // Index 0 is marked best, relying on MatchOverBand's best-first order.
            o["best"] = i == 0;
            o["lost_at_design"] = lost[i] ? QJsonValue(*lost[i]) : QJsonValue();
            o["bands"] = BandsJson(responses[i].Bands);
            solutions.append(o);
        }
        json["solutions"] = solutions;
        AOut << QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Indented));
    } else {
        WriteHead(AOut, AC);
        if (m.Verdict != TMatchVerdict::Solutions)
            AOut << QString::fromStdString(MatchVerdictText(m.Verdict)) << "\n";
        if (!m.Networks.empty())
            AOut << "Best L-section over the band: worst return loss " << Db(m.BestL.WorstReturnLossDb) << "\n";
        for (std::size_t i = 0; i < m.Networks.size(); ++i) {
            const TBandNetwork& n = m.Networks[i];
            // '(best)' appears only when there is more than one network.
            AOut << "\nNetwork " << i + 1 << (i == 0 && m.Networks.size() > 1 ? " (best)" : "") << ": "
                 << QString::fromStdString(TopologyText(ATopology)) << ", " << NetworkText(n) << "\n";
            auto partsList = [&](const TThreeParts& AParts) {
                QStringList t;
                for (const TMatchPart& p : AParts) {
                    if (p.Kind != TPartKind::None)
                        t << PartText(p);
                }
                return t.join(", ");
            };
            AOut << "  worst return loss in the band " << Db(n.WorstReturnLossDb) << "; E12 " << partsList(n.E12)
                 << ": " << Db(n.E12WorstReturnLossDb) << "; E24 " << partsList(n.E24) << ": "
                 << Db(n.E24WorstReturnLossDb) << "\n";
            AOut << "  lost in the network: "
                 << (lost[i] ? QString::number(*lost[i] * 100.0, 'f', 2) + " %" : QString("-")) << "\n";
            for (const TSwrBand& b : responses[i].Bands)
                AOut << "  " << BandText(b) << "\n";
        }
    }
    // With no pi or T network the command fails whatever the verdict and writes no file, whereas
    // the L-section path fails only for the unmatchable verdicts.
    if (m.Networks.empty()) {
        if (AArgs.Has("spice") || AArgs.Has("out"))
            AErr << "orvalis-cli: no network, so no file was written\n";
        AErr << "orvalis-cli: " << QString::fromStdString(MatchVerdictText(m.Verdict)) << "\n";
        return ExitFailure;
    }
    // Files take the first network, the best one.
    const TBandNetwork& chosen = m.Networks.front();
    if (AArgs.Has("spice"))
        WriteOutput(AArgs.Value("spice"),
                    QByteArray::fromStdString(BandNetlist(ATopology, shown(chosen), QFileInfo(AC.File).fileName(), f1, f2, AC.Q)));
    if (AArgs.Has("out")) {
        TScanArray gamma;
        // The matched impedances become reflection coefficients against MatchZ0, Γ = (Z − Z0)/(Z +
        // Z0), so a point matched exactly gives 0; the file is written without a format or version
        // argument.
        gamma.reserve(responses.front().Points.size());
        for (const TMatchedPoint& p : responses.front().Points) {
            const TCD g = (p.Z - MatchZ0) / (p.Z + MatchZ0);
            gamma.push_back({p.Freq, TComplex(ToSingle(g.real()), ToSingle(g.imag())), 0.0f});
        }
        WriteTouchstoneFile(LocalFileName(AArgs.Value("out")), gamma, {});
    }
    return ExitOk;
}

}  // namespace

TCommandSpec MatchCommandSpec()
{
    // One or two positionals: the second is the upper frequency when --band is given with a space,
    // which RunMatch sorts out first.
    return {"match",
            "the networks that match a one-port Touchstone file's load to 50 ohms",
            "FILE.s1p [--at HZ | --band F1,F2] [--topology l|pi|t] [--series E12|E24] [--q-l Q] [--q-c Q] [--fitted] [--json] "
            "[--spice OUT.cir] [--out MATCHED.s1p]",
            "Every lossless two-element L-section that matches the measured load to 50 ohms at one frequency\n"
            "(up to four), each with its values, its loaded Q, the nearest E12 and E24 parts and the return\n"
            "loss they give, the load's response through it over the whole sweep (bandwidths at SWR 1.5 and 2)\n"
            "and the share of the power its parts dissipate. Predictions use inductors and capacitors of\n"
            "finite Q. Without --at or --band: at the first resonance of the sweep, else at its centre.\n"
            "--spice and --out take the best network (the highest return loss, over --band its worst).\n"
            "--topology pi or t (with --band): three-part networks optimised for the best worst return loss\n"
            "in the band, never worse than the best L-section over it.\n"
            "Exits with 1 when the load cannot be matched (no resistance, or an open).",
            {{"at", "HZ", "the design frequency, inside the sweep"},
             {"band", "F1,F2", "design at the band's centre, judge each network by its worst return loss in it and "
                               "give the band's Bode-Fano limit (also --band F1 F2)"},
             {"topology", "l|pi|t", "the network: l, the L-sections (default); pi or t, three parts optimised over "
                                    "--band"},
             {"series", "E12|E24", "the standard parts behind the band response, --spice and --out (default: the "
                                   "exact values)"},
             {"q-l", "Q", "the inductors' Q, 1 to 1000000 (default 100)"},
             {"q-c", "Q", "the capacitors' Q, 1 to 1000000 (default 1000)"},
             {"fitted", "", "design on the RLC circuit fitted to the file (the best order) instead of its points"},
             {"json", "", "print JSON (Hz, ohms, H, F, dB) instead of text"},
             {"spice", "FILE", "also save the best network as a SPICE subcircuit"},
             {"out", "FILE", "also save the load's reflection through the best network as a one-port Touchstone file"}},
            1,
            2,
            "orvalis-cli match antenna.s1p --at 7.1M --series E12 --spice match.cir"};
}

int RunMatch(const TParsedArgs& AArgs, QTextStream& AOut, QTextStream& AErr, const TCliHooks&)
{
    // "--band F1 F2": the second frequency arrives as a positional argument.
    QString file = AArgs.Positional.front();
    QString bandText = AArgs.Value("band");
    // Two positionals are allowed only with --band holding a single frequency; a comma already in
    // it means the extra positional would be a second file.
    if (AArgs.Positional.size() == 2) {
        if (!AArgs.Has("band") || bandText.contains(','))
            throw EUsageError("one file only; a band is given as --band F1,F2 or --band F1 F2");
        // The file is the one that is not a frequency.
        TParsedArgs probe;
        probe.Set("band", AArgs.Positional[0]);
        bool firstIsFrequency = true;
        try {
            // Only a usage error from parsing counts as 'not a frequency'.
            ParseFrequency(probe, "band", 0);
        } catch (const EUsageError&) {
            firstIsFrequency = false;
        }
        // The first positional is the frequency only if it parses as one and no file has that
        // name. 'match antenna.s1p --band 5M 8M' gives positionals [antenna.s1p, 8M]: the first
        // fails to parse, so f2 is 1, bandText becomes '5M,8M' and the file is antenna.s1p; with
        // the file last the roles swap.
        const int f2 = firstIsFrequency && !QFileInfo::exists(AArgs.Positional[0]) ? 0 : 1;
        bandText += "," + AArgs.Positional[f2];
        file = AArgs.Positional[1 - f2];
    }
    if (AArgs.Has("at") && AArgs.Has("band"))
        throw EUsageError("--at and --band contradict each other");
    // The topology is matched regardless of case, l by default.
    const QString topology = AArgs.Value("topology", "l").toLower();
    if (topology != "l" && topology != "pi" && topology != "t")
        throw EUsageError(QString("--topology: '%1' is not l, pi or t").arg(AArgs.Value("topology")));
    if (topology != "l" && !AArgs.Has("band"))
        throw EUsageError(QString("--topology %1 optimises a network over a band: give --band F1 F2").arg(topology));
    std::optional<TESeries> series;
    if (AArgs.Has("series")) {
        const QString s = AArgs.Value("series").toUpper();
        if (s == "E12")
            series = TESeries::E12;
        else if (s == "E24")
            series = TESeries::E24;
        else
            throw EUsageError(QString("--series: '%1' is not E12 or E24").arg(AArgs.Value("series")));
    }
    // Inductor Q defaults to 100 and capacitor Q to 1000.
    const TPartQ q{ParseQ(AArgs, "q-l", 100.0), ParseQ(AArgs, "q-c", 1000.0)};
    std::optional<std::pair<double, double>> band;
    if (AArgs.Has("band")) {
        const QStringList ends = bandText.split(',');
        if (ends.size() != 2)
            throw EUsageError("--band needs two frequencies: --band F1,F2 or --band F1 F2");
        const double f1 = FrequencyText("band", ends[0]), f2 = FrequencyText("band", ends[1]);
        // Equal ends are refused too, since the test is strictly below.
        if (!(f1 < f2))
            throw EUsageError("--band: the first frequency must be below the second");
        band = {f1, f2};
    }
    // --at is parsed before the file is read so a bad value fails at once; whether it lies inside
    // the sweep is checked later.
    const double atFreq = AArgs.Has("at") ? FrequencyText("at", AArgs.Value("at")) : 0.0;
    // Both outputs are checked before the file is read or anything is computed.
    for (const QString& option : {QStringLiteral("spice"), QStringLiteral("out")}) {
        if (AArgs.Has(option)) {
            RequireFileName(option, AArgs.Value(option));
            CheckNotAnInput(option, AArgs.Value(option), file);
            CheckOutputTarget(AArgs.Value(option));
        }
    }

    const TTouchstoneData data = ReadTouchstoneInput(file);
    if (data.Reflection.empty())
        Failure(QString("'%1' is a two-port file; matching needs a one-port (.s1p) file").arg(file));
    // A point at 0 Hz (some instruments' files start there) has no reactance to design with.
    TScanArray z = data.Reflection;
    // Only a first point at exactly 0 Hz is removed, and the user is told on the error stream.
    if (!z.empty() && z.front().Freq == 0) {
        z.erase(z.begin());
        AErr << "orvalis-cli: the point at 0 Hz is left out\n";
    }
    // The count is taken after that removal.
    if (z.size() < 2)
        Failure(QString("'%1' holds one point; matching needs a sweep of two or more").arg(file));
    // The circuit fitted to the points instead of the points: free of their noise.
    QString designedOn = "the measured points";
    if (AArgs.Has("fitted")) {
        TRlcFitter fitter;
        const int order = fitter.FitBestOrder(z);
        // FitBestOrder gives 0 when nothing fits, and a FittedZ of another length would not line
        // up with the sweep's points, so both are refused.
        if (order == 0 || fitter.FittedZ.size() != z.size())
            Failure(QString("no circuit fits '%1'; match its points without --fitted").arg(file));
        z = fitter.FittedZ;
        designedOn = QString("the fitted circuit (order %1)").arg(order);
    }

    std::vector<TComplexD> zd;
    zd.reserve(z.size());
    for (const TScanPoint& p : z)
        zd.emplace_back(p.Value.Re, p.Value.Im);
    // The curve holds the impedances in double precision on the sweep's axis; it gives the sweep's
    // ends, the load between points and the slope for the Bode-Fano limit.
    const TImpedanceCurve curve(TSweepAxis::Of(z), zd);
    const double start = curve.Axis().Start(), stop = curve.Axis().Stop();

    double freq = 0.0;
    QString why;
    if (AArgs.Has("at")) {
        freq = atFreq;
        why = "as asked";
    } else if (band) {
        // A band is refused unless both ends lie within the sweep's start and stop.
        if (band->first < start || band->second > stop)
            Failure(QString("--band %1 to %2 Hz is not inside the sweep of '%3' (%4 to %5 Hz)")
                        .arg(band->first, 0, 'f', 0)
                        .arg(band->second, 0, 'f', 0)
                        .arg(file)
                        .arg(start, 0, 'f', 0)
                        .arg(stop, 0, 'f', 0));
        // Example: --band 5M,8M designs at 6500000 Hz.
        freq = std::round((band->first + band->second) / 2.0);
        why = "the band's centre";
    } else {
        const TOnePortAnalysis analysis = AnalyseOnePort(z, nullptr);
        if (!analysis.Resonances.empty()) {
            freq = analysis.Resonances.front().Freq;
            why = "the sweep's first resonance";
        } else {
            freq = std::round((start + stop) / 2.0);
            why = "the sweep's centre (no resonance found)";
        }
    }
    // Whole hertz, as the sweep's points and the files written hold them.
    freq = std::round(freq);
    // This covers --at and a resonance alike; the band's centre and the sweep's centre already lie
    // within the sweep.
    if (!curve.Axis().Contains(freq))
        Failure(QString("%1 Hz is outside the sweep of '%2' (%3 to %4 Hz)")
                    .arg(freq, 0, 'f', 0)
                    .arg(file)
                    .arg(start, 0, 'f', 0)
                    .arg(stop, 0, 'f', 0));
    // The load at the design frequency, read from the curve between points.
    const TCD load = curve.ZAt(freq);
    const TLMatch match = MatchL(load, freq, q);

    std::vector<TSolutionReport> reports;
    for (const TMatchSolution& s : match.Solutions) {
        TSolutionReport r;
        r.Solution = s;
        // The response uses the parts of --series, while the text and JSON still show the exact
        // values beside E12 and E24.
        r.Parts = !series ? DesignParts(s) : *series == TESeries::E12 ? s.E12 : s.E24;
        r.Response = MatchedResponse(z, s, r.Parts, freq, q);
        // A one-point scan holding the load at the design frequency gives the loss share and
        // return loss there; that return loss ranks the networks unless a band replaces it.
        const TScanArray designPoint{{std::int64_t(std::llround(freq)), TComplex(ToSingle(load.real()), ToSingle(load.imag())), 0.0f}};
        const TMatchedResponse atDesign = MatchedResponse(designPoint, s, r.Parts, freq, q);
        r.LostAtDesign = atDesign.Points[0].Lost;
        r.WorstReturnLossDb = ReturnLossDb(atDesign.Points[0].GammaMag);
        if (band) {
            // The worst return loss is taken over sweep points inside the band; if none falls
            // inside, say a band narrower than the point spacing, worst stays infinite and the
            // design-frequency figure is kept.
            double worst = std::numeric_limits<double>::infinity();
            for (const TMatchedPoint& p : r.Response.Points) {
                if (p.Freq >= band->first && p.Freq <= band->second)
                    worst = std::min(worst, ReturnLossDb(p.GammaMag));
            }
            if (std::isfinite(worst))
                r.WorstReturnLossDb = worst;
        }
        reports.push_back(std::move(r));
    }
    // How close the networks come to what any lossless network could do over the band.
    std::optional<TBodeFano> limit;
    QString limitWhy;
    if (band) {
        try {
            // The limit needs the band and the curve's slope at the design frequency; an
            // invalid_argument from it leaves the limit empty, and its message is printed in its
            // place.
            limit = BodeFanoLimit(z, load, freq, band->first, band->second, curve.Axis().SlopeAt(curve.Z(), freq));
        } catch (const std::invalid_argument& e) {
            limitWhy = FromStd(e.what());
        }
    }
    // The values follow the order of TMatchContext's fields.
    const TMatchContext context{file, z, freq, why, load, band, limit, limitWhy, series, q, designedOn};
    if (topology != "l")
        return ReportBandNetworks(context, topology == "pi" ? TMatchTopology::Pi : TMatchTopology::T, AArgs, AOut, AErr);
    std::size_t best = 0;
    // A later network is best only if it beats the current best by more than 1e-9 dB, so ties keep
    // the earlier index: 20.0 and 20.0000000005 dB leave network 1 best.
    for (std::size_t i = 1; i < reports.size(); ++i) {
        if (reports[i].WorstReturnLossDb > reports[best].WorstReturnLossDb + 1e-9)
            best = i;
    }

    if (AArgs.Has("json")) {
        QJsonObject json = HeadJson(context, match.Verdict);
        QJsonArray solutions;
        for (std::size_t i = 0; i < reports.size(); ++i) {
            const TSolutionReport& r = reports[i];
            const TMatchSolution& s = r.Solution;
            // Each JSON solution is headed by the exact design values and their return loss
            // whatever --series says.
            QJsonObject o = PartsJson(DesignParts(s), s.ReturnLossDb);
            o["layout"] = LayoutName(s.Layout);
            o["loaded_q"] = s.LoadedQ;
            o["e12"] = PartsJson(s.E12, s.E12ReturnLossDb);
            o["e24"] = PartsJson(s.E24, s.E24ReturnLossDb);
            o["best"] = i == best;
            o["lost_at_design"] = r.LostAtDesign ? QJsonValue(*r.LostAtDesign) : QJsonValue();
            if (band)
                o["worst_return_loss_db"] = r.WorstReturnLossDb;
            o["bands"] = BandsJson(r.Response.Bands);
            solutions.append(o);
        }
        json["solutions"] = solutions;
        AOut << QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Indented));
    } else {
        WriteHead(AOut, context);
        if (match.Verdict != TMatchVerdict::Solutions)
            AOut << QString::fromStdString(MatchVerdictText(match.Verdict)) << "\n";
        for (std::size_t i = 0; i < reports.size(); ++i) {
            const TSolutionReport& r = reports[i];
            const TMatchSolution& s = r.Solution;
            AOut << "\nNetwork " << i + 1 << (i == best && reports.size() > 1 ? " (best)" : "") << ": "
                 << LayoutText(s.Layout) << "\n";
            AOut << "  series " << KindName(s.Series.Kind) << " " << PartText(s.Series) << ", shunt "
                 << KindName(s.Shunt.Kind) << " " << PartText(s.Shunt) << "; loaded Q "
                 << QString::number(s.LoadedQ, 'g', 3) << "\n";
            AOut << "  return loss " << Db(s.ReturnLossDb) << "; E12 " << PartText(s.E12[0]) << ", "
                 << PartText(s.E12[1]) << ": " << Db(s.E12ReturnLossDb) << "; E24 " << PartText(s.E24[0]) << ", "
                 << PartText(s.E24[1]) << ": " << Db(s.E24ReturnLossDb) << "\n";
            AOut << "  lost in the network: "
                 << (r.LostAtDesign ? QString::number(*r.LostAtDesign * 100.0, 'f', 2) + " %" : QString("-"))
                 << (band ? "; worst return loss in the band " + Db(r.WorstReturnLossDb) : QString()) << "\n";
            for (const TSwrBand& b : r.Response.Bands)
                AOut << "  " << BandText(b) << "\n";
        }
    }

    // Only the no-resistance and open verdicts make an empty result a failure.
    const bool unmatchable =
        match.Verdict == TMatchVerdict::NoResistance || match.Verdict == TMatchVerdict::Open;
    const bool wantsFiles = AArgs.Has("spice") || AArgs.Has("out");
    // Without networks nothing is written; an empty answer that is not unmatchable still exits
    // with success after the report.
    if (reports.empty()) {
        if (wantsFiles)
            AErr << "orvalis-cli: no network, so no file was written\n";
        if (unmatchable) {
            AErr << "orvalis-cli: " << QString::fromStdString(MatchVerdictText(match.Verdict)) << "\n";
            return ExitFailure;
        }
        return ExitOk;
    }
    // Files take the network ranked best above.
    const TSolutionReport& chosen = reports[best];
    if (AArgs.Has("spice"))
        WriteOutput(AArgs.Value("spice"), QByteArray::fromStdString(MatchNetlist(chosen, QFileInfo(file).fileName(), freq, q)));
    if (AArgs.Has("out")) {
        TScanArray gamma;
        gamma.reserve(chosen.Response.Points.size());
        for (const TMatchedPoint& p : chosen.Response.Points) {
            // The same conversion back to reflection as for the band networks.
            const TCD g = (p.Z - MatchZ0) / (p.Z + MatchZ0);
            gamma.push_back({p.Freq, TComplex(ToSingle(g.real()), ToSingle(g.imag())), 0.0f});
        }
        WriteTouchstoneFile(LocalFileName(AArgs.Value("out")), gamma, {});
    }
    return ExitOk;
}

}  // namespace orvalis::cli
