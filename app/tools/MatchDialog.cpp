/*
 * Builds the matching dialog. Recompute takes the host's corrected reflection sweep and picks a
 * frequency or band: markers 1 and 2, marker 1 alone, the first resonance or the sweep's centre,
 * until the user sets one. It then designs L-sections at one frequency, or the chosen topology
 * over a band, and lists each network with its picture, return loss figures and SWR band text.
 * FChoices, FResponses and the list rows are filled in step, so one row number indexes all three.
 * ShowOverlay turns the selected row's response into FMatched's curves and hands the charts
 * pointers into them; HideOverlay withdraws them. FFilling is set while the code itself changes
 * controls, so their signals neither start another Recompute nor count as the user's choice of
 * frequency.
 */
#include "app/tools/MatchDialog.h"

#include <QMainWindow>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QSpinBox>
#include <QTransform>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <stdexcept>

#include "analysis/Analysis.h"
#include "analysis/Interpolate.h"
#include "app/base/Guard.h"  // ErrorMessage
#include "app/tools/WindowTools.h"
#include "app/tools/MarkerTools.h"
#include "core/Arith.h"
#include "core/Impedance.h"
#include "plot/Plot.h"
#include "results/VnaResults.h"
#include "views/ChartFrm.h"
#include "views/RlcPictures.h"
#include "views/SmithFrm.h"

namespace orvalis {

namespace {

// The picture has three part places of SlotWidth between margins for the "50 Ω" and "Load" labels,
// so it is 2·34 + 3·95 = 353 pixels wide. LineY is the height of the signal line; the height
// leaves room for a shunt part hanging below it and its ground symbol.
constexpr int SlotWidth = 95;
constexpr int PictureMargin = 34;
constexpr int LineY = 22;
constexpr int PictureHeight = LineY + RlcPictureWidth + 14;

// No part gives an empty string. Otherwise the value is turned to single precision, written with a
// unit prefix, and followed by H for an inductor or F for anything else.
QString PartText(const TMatchPart& APart)
{
    if (APart.Kind == TPartKind::None)
        return {};
    return QString::fromStdString(FormatWithPrefix(ToSingle(APart.Value))) +
           (APart.Kind == TPartKind::Inductor ? "H" : "F");
}

// Only places holding a part are listed, each marked shunt or series by the topology's place.
// Three empty places give "no network".
QString PartsText(TMatchTopology ATopology, const TThreeParts& AParts)
{
    QStringList t;
    for (int i = 0; i < 3; ++i) {
        const TMatchPart& p = AParts[std::size_t(i)];
        if (p.Kind != TPartKind::None)
            t << QString(IsShuntPlace(ATopology, i) ? "shunt " : "series ") +
                     (p.Kind == TPartKind::Inductor ? "L " : "C ") + PartText(p);
    }
    return t.isEmpty() ? QStringLiteral("no network") : t.join(", ");
}

QString Db(double AValue)
{
    return QString::number(AValue, 'f', 2) + " dB";
}

QString MHz(double AHz)
{
    return QString::number(AHz / 1e6, 'f', 3) + " MHz";
}

// A low edge marked NotReached means the SWR never falls to the limit. Any other missing edge is
// shown as the sweep's start or stop. The width appears only when known, in kHz with one decimal:
// 12345 Hz gives "(12.3 kHz)".
QString BandText(const TSwrBand& ABand)
{
    const QString head = "SWR " + QString::number(ABand.Limit, 'g', 3) + ": ";
    if (ABand.Low.Missing == TMissing::NotReached)
        return head + "not reached";
    const QString lo = ABand.Low.Exists() ? MHz(ABand.Low.Value) : QStringLiteral("start");
    const QString hi = ABand.High.Exists() ? MHz(ABand.High.Value) : QStringLiteral("stop");
    QString text = head + lo + " to " + hi;
    if (ABand.Width.Exists())
        text += " (" + QString::number(ABand.Width.Value / 1e3, 'f', 1) + " kHz)";
    return text;
}

// A choice's parts with the standard values of the solution at one frequency.
TThreeParts LParts(const TMatchSolution& ASolution, const std::array<TMatchPart, 2>& AParts)
{
    // Works on a copy of the solution with the chosen pair swapped in, series first and shunt
    // second, so LInPlaces lays them into the three places of an L topology.
    TMatchSolution s = ASolution;
    s.Series = AParts[0];
    s.Shunt = AParts[1];
    return LInPlaces(s, TMatchTopology::L);
}

}  // namespace

QImage MatchNetworkPicture(TMatchTopology ATopology, const TThreeParts& AParts)
{
    const TRlcPictures pics = MakeRlcPictures();
    QImage img(2 * PictureMargin + 3 * SlotWidth, PictureHeight, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setPen(QPen(Qt::black, 1));
    QFont f = p.font();
    f.setPixelSize(10);
    p.setFont(f);
    const int right = PictureMargin + 3 * SlotWidth;
    // The source label sits right-aligned in the left margin and the load label left-aligned past
    // the last place, both centred on the line's height.
    p.drawText(QRect(0, LineY - 8, PictureMargin - 4, 16), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("50 \u03a9"));
    p.drawText(QRect(right + 4, LineY - 8, PictureMargin, 16), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Load"));
    // Ground line along the bottom for the shunt parts.
    const int groundY = LineY + RlcPictureWidth;
    bool anyShunt = false;
    for (int i = 0; i < 3; ++i) {
        const TMatchPart& part = AParts[std::size_t(i)];
        const int x0 = PictureMargin + i * SlotWidth;
        const bool shunt = IsShuntPlace(ATopology, i);
        // An empty place still picks a picture (the capacitor's), but it is drawn only when the
        // place holds a part.
        const QImage& pic = pics[part.Kind == TPartKind::Inductor ? rpInductor : rpCapacitor];
        // A series part breaks the line: a lead up to the centred picture, the picture with its
        // lead row on the line, a lead on to the slot's end, and the value above. continue skips
        // the plain line drawn for the other places.
        if (!shunt && part.Kind != TPartKind::None) {
            const int px = x0 + (SlotWidth - RlcPictureWidth) / 2;
            p.drawLine(x0, LineY, px, LineY);
            p.drawImage(px, LineY - RlcLeadRow, pic);
            p.drawLine(px + RlcPictureWidth - 1, LineY, x0 + SlotWidth, LineY);
            p.drawText(QRect(x0, 0, SlotWidth, LineY - RlcLeadRow - 1), Qt::AlignCenter, PartText(part));
            continue;
        }
        p.drawLine(x0, LineY, x0 + SlotWidth, LineY);
        if (shunt && part.Kind != TPartKind::None) {
            anyShunt = true;
            const int cx = x0 + SlotWidth / 2;
            // Turning the picture by 90° makes its leads run downward; the offset puts the column
            // that held the lead row on the slot's centre. The two short strokes at groundY form
            // the ground symbol.
            const QImage down = pic.transformed(QTransform().rotate(90));
            p.drawImage(cx - (RlcPictureHeight - 1 - RlcLeadRow), LineY, down);
            p.drawLine(cx - 6, groundY, cx + 6, groundY);
            p.drawLine(cx - 3, groundY + 3, cx + 3, groundY + 3);
            p.drawText(QRect(cx + 9, LineY + 20, SlotWidth / 2 + 4, 40), Qt::AlignLeft | Qt::AlignVCenter, PartText(part));
        }
    }
    (void)anyShunt;
    return img;
}

// Every setting's change reaches Recompute through again, except when FFilling shows that the code
// made the change.
TMatchDialog::TMatchDialog(TWindowTools& ATools)
    : QDialog(ATools.Host.Window), FTools(ATools), FMatched(std::make_unique<TVnaResults>())
{
    setObjectName(QStringLiteral("MatchDialog"));
    setWindowTitle(QStringLiteral("Matching"));
    setModal(false);
    auto* top = new QVBoxLayout(this);

    auto* row1 = new QHBoxLayout;
    TopologyBox = new QComboBox(this);
    TopologyBox->addItems({QStringLiteral("L-section"), QStringLiteral("Pi"), QStringLiteral("T")});
    BandBox = new QCheckBox(QStringLiteral("Over the band"), this);
    FreqSpin = new QDoubleSpinBox(this);
    Freq2Spin = new QDoubleSpinBox(this);
    // These ranges only hold until Recompute sets the sweep's range. Without keyboard tracking, a
    // value changes when editing ends, not at each keystroke.
    for (QDoubleSpinBox* s : {FreqSpin, Freq2Spin}) {
        s->setDecimals(4);
        s->setRange(0.0001, 1e6);
        s->setSuffix(QStringLiteral(" MHz"));
        s->setKeyboardTracking(false);
    }
    row1->addWidget(new QLabel(QStringLiteral("Network"), this));
    row1->addWidget(TopologyBox);
    row1->addSpacing(8);
    row1->addWidget(new QLabel(QStringLiteral("At"), this));
    row1->addWidget(FreqSpin);
    row1->addWidget(BandBox);
    row1->addWidget(new QLabel(QStringLiteral("to"), this));
    row1->addWidget(Freq2Spin);
    row1->addStretch();
    top->addLayout(row1);

    auto* row2 = new QHBoxLayout;
    SourceBox = new QComboBox(this);
    SourceBox->addItems({QStringLiteral("Measurement"), QStringLiteral("Fitted circuit")});
    SourceBox->setToolTip(QStringLiteral("The load the networks are designed for; the overlay is always the "
                                         "measurement through the network"));
    PartsBox = new QComboBox(this);
    PartsBox->addItems({QStringLiteral("Exact values"), QStringLiteral("E12"), QStringLiteral("E24")});
    QlSpin = new QSpinBox(this);
    QcSpin = new QSpinBox(this);
    for (QSpinBox* s : {QlSpin, QcSpin}) {
        s->setRange(1, 1000000);
        s->setKeyboardTracking(false);
    }
    QlSpin->setValue(100);
    QcSpin->setValue(1000);
    row2->addWidget(new QLabel(QStringLiteral("Design on"), this));
    row2->addWidget(SourceBox);
    row2->addSpacing(8);
    row2->addWidget(new QLabel(QStringLiteral("Parts"), this));
    row2->addWidget(PartsBox);
    row2->addSpacing(8);
    row2->addWidget(new QLabel(QStringLiteral("Q of L"), this));
    row2->addWidget(QlSpin);
    row2->addWidget(new QLabel(QStringLiteral("Q of C"), this));
    row2->addWidget(QcSpin);
    row2->addStretch();
    top->addLayout(row2);

    InfoLabel = new QLabel(this);
    InfoLabel->setWordWrap(true);
    InfoLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    top->addWidget(InfoLabel);
    List = new QListWidget(this);
    List->setIconSize(QSize(2 * PictureMargin + 3 * SlotWidth, PictureHeight));
    List->setSelectionMode(QAbstractItemView::SingleSelection);
    List->setMinimumHeight(2 * PictureHeight + 20);
    List->setWordWrap(true);
    top->addWidget(List, 1);
    resize(720, 620);

    auto again = [this] {
        if (!FFilling)
            Recompute();
    };
    // Pi and T are designed only over a band. Choosing one ticks BandBox under FFilling, so the
    // toggled handler neither resets the topology nor recomputes; then again recomputes once.
    connect(TopologyBox, &QComboBox::currentIndexChanged, this, [this, again](int AIndex) {
        if (AIndex != 0 && !BandBox->isChecked() && !FFilling) {
            // Pi and T are optimised over a band.
            FFilling = true;
            BandBox->setChecked(true);
            FFilling = false;
        }
        again();
    });
    // Unticking the band puts the L-section back, the only topology designed at one frequency.
    // FFilling keeps the topology's own handler from recomputing a second time.
    connect(BandBox, &QCheckBox::toggled, this, [this, again](bool AOn) {
        Freq2Spin->setEnabled(AOn);
        if (!AOn && TopologyBox->currentIndex() != 0 && !FFilling) {
            FFilling = true;
            TopologyBox->setCurrentIndex(0);
            FFilling = false;
        }
        again();
    });
    // A user edit sets FFreqChosen, and from then on Recompute no longer takes the frequencies
    // from the markers or the resonance.
    for (QDoubleSpinBox* s : {FreqSpin, Freq2Spin}) {
        connect(s, &QDoubleSpinBox::valueChanged, this, [this, again] {
            if (!FFilling)
                FFreqChosen = true;
            again();
        });
    }
    connect(SourceBox, &QComboBox::currentIndexChanged, this, again);
    connect(PartsBox, &QComboBox::currentIndexChanged, this, again);
    connect(QlSpin, &QSpinBox::valueChanged, this, again);
    connect(QcSpin, &QSpinBox::valueChanged, this, again);
    // During Recompute's refill, FFilling blocks this handler; Recompute calls ShowOverlay once at
    // its end instead.
    connect(List, &QListWidget::currentRowChanged, this, [this] {
        if (!FFilling)
            ShowOverlay();
    });
    Freq2Spin->setEnabled(false);
}

// The charts must stop pointing into FMatched's data before the member is destroyed after this
// body.
TMatchDialog::~TMatchDialog()
{
    HideOverlay();
}

const TScanArray& TMatchDialog::Matched() const
{
    return FMatched->CorrectedData;
}

QString TMatchDialog::BandsText(int ARow) const
{
    // A row outside FResponses, such as -1 with no selection, gives an empty string.
    if (ARow < 0 || std::size_t(ARow) >= FResponses.size())
        return {};
    QStringList t;
    for (const TSwrBand& b : FResponses[std::size_t(ARow)].Bands)
        t << BandText(b);
    return t.join("\n");
}

const TThreeParts& TMatchDialog::ChosenParts(const TMatchChoice& AChoice) const
{
    const int k = PartsBox->currentIndex();
    // Index 1 is E12 and index 2 is E24; any other index gives the exact design values.
    return k == 1 ? AChoice.E12 : k == 2 ? AChoice.E24 : AChoice.Design;
}

void TMatchDialog::showEvent(QShowEvent* AEvent)
{
    QDialog::showEvent(AEvent);
    // ResultsChanged recomputes only while the dialog is visible, so results that came while it
    // was hidden are picked up here.
    Recompute();
}

void TMatchDialog::hideEvent(QHideEvent* AEvent)
{
    QDialog::hideEvent(AEvent);
    HideOverlay();
}

void TMatchDialog::ResultsChanged()
{
    if (isVisible())
        Recompute();
}

void TMatchDialog::Recompute()
{
    // The selected row (0 when there is none) is selected again after the refill, clamped to the
    // new list's length.
    const int keepRow = std::max(0, List->currentRow());
    // Clearing the list emits currentRowChanged; FFilling keeps that from calling ShowOverlay in
    // the middle of the refill.
    FFilling = true;
    FChoices.clear();
    FResponses.clear();
    List->clear();
    FFilling = false;
    const TVnaResults& res = *FTools.Host.Res;
    TScanArray measured;
    // Points at zero or negative frequency are dropped, and a design needs at least two of those
    // that remain.
    for (const TScanPoint& p : res.CorrectedData) {
        if (p.Freq > 0)
            measured.push_back(p);
    }
    if (!res.HasReflectionData() || measured.size() < 2) {
        InfoLabel->setText(QStringLiteral("Matching needs a reflection measurement: sweep a one-port device or open "
                                          "an .s1p file."));
        HideOverlay();
        return;
    }
    try {
        // The first and last points are taken as the sweep's start and stop. Narrowing the ranges
        // may clamp the spin values; FFilling keeps that from counting as the user's choice.
        const double start = double(measured.front().Freq), stop = double(measured.back().Freq);
        FFilling = true;
        for (QDoubleSpinBox* s : {FreqSpin, Freq2Spin})
            s->setRange(start / 1e6, stop / 1e6);
        if (!FFreqChosen) {
            // Markers 1 and 2 give the band, marker 1 alone the frequency; else the first
            // resonance, or the sweep's centre.
            const std::optional<double> m1 = FTools.Markers->Freq(1), m2 = FTools.Markers->Freq(2);
            double f = (start + stop) / 2;
            if (m1) {
                f = *m1;
            } else {
                const TOnePortAnalysis a = AnalyseOnePort(measured, nullptr);
                if (!a.Resonances.empty())
                    f = a.Resonances.front().Freq;
            }
            // Two different markers give a band, lower marker first. Otherwise the stop is
            // min(sweep stop, 1.05·f), and when that does not exceed f the start moves to
            // max(sweep start, 0.95·f). In a 1–30 MHz sweep, f = 10 MHz gives 10 to 10.5 MHz; f =
            // 30 MHz gives 28.5 to 30 MHz.
            if (m1 && m2 && *m1 != *m2) {
                FreqSpin->setValue(std::min(*m1, *m2) / 1e6);
                Freq2Spin->setValue(std::max(*m1, *m2) / 1e6);
                BandBox->setChecked(true);
                Freq2Spin->setEnabled(true);
            } else {
                FreqSpin->setValue(f / 1e6);
                Freq2Spin->setValue(std::min(stop, f * 1.05) / 1e6);
                if (Freq2Spin->value() <= FreqSpin->value())
                    FreqSpin->setValue(std::max(start, f * 0.95) / 1e6);
            }
        }
        FFilling = false;

        TScanArray design = measured;
        QString note;
        // The fitted circuit is used only with at least two points and as many points as the
        // corrected data; otherwise the design stays on the measurement and the note says so.
        if (SourceBox->currentIndex() == 1) {
            const TScanArray& fit = res.GetFitData();
            if (fit.size() >= 2 && fit.size() == res.CorrectedData.size()) {
                design.clear();
                for (const TScanPoint& p : fit) {
                    if (p.Freq > 0)
                        design.push_back(p);
                }
            } else {
                note = QStringLiteral(" There is no fitted circuit: designed on the measurement.");
            }
        }
        std::vector<TComplexD> zd;
        for (const TScanPoint& p : design)
            zd.emplace_back(p.Value.Re, p.Value.Im);
        const TImpedanceCurve curve(TSweepAxis::Of(design), zd);
        const TPartQ q{double(QlSpin->value()), double(QcSpin->value())};
        const bool band = BandBox->isChecked();
        // Spin values in MHz become whole hertz; without a band, f2 equals f1.
        const double f1 = std::round(FreqSpin->value() * 1e6);
        const double f2 = band ? std::round(Freq2Spin->value() * 1e6) : f1;
        if (band && !(f1 < f2))
            throw std::invalid_argument("the band's start must lie below its stop");
        // The design frequency is the band's rounded centre, clamped into the design curve's axis
        // so ZAt is only asked inside it. For example, 10 and 10.5 MHz give f0 = 10.25 MHz.
        const double f0 = std::clamp(std::round((f1 + f2) / 2), curve.Axis().Start(), curve.Axis().Stop());
        const TComplexD load = curve.ZAt(f0);
        const TMatchTopology topology = TopologyBox->currentIndex() == 1   ? TMatchTopology::Pi
                                        : TopologyBox->currentIndex() == 2 ? TMatchTopology::T
                                                                           : TMatchTopology::L;
        // A negative reactance is written with a true minus sign, e.g. "12.50 − j30.00 Ω".
        QString info = "Load at " + MHz(f0) + ": " + QString::number(load.real(), 'f', 2) +
                       (load.imag() < 0 ? " \u2212 j" : " + j") + QString::number(std::fabs(load.imag()), 'f', 2) +
                       " \u03a9.";
        TMatchVerdict verdict = TMatchVerdict::Solutions;
        // Without a band only L-sections are designed, whatever TopologyBox shows. Each solution
        // keeps its exact, E12 and E24 parts laid into L places, together with their return
        // losses.
        if (!band) {
            const TLMatch m = MatchL(load, f0, q);
            verdict = m.Verdict;
            for (const TMatchSolution& s : m.Solutions) {
                FChoices.push_back({TMatchTopology::L, LParts(s, DesignParts(s)), LParts(s, s.E12), LParts(s, s.E24),
                                    s.ReturnLossDb, s.E12ReturnLossDb, s.E24ReturnLossDb});
            }
        } else {
            const TBandMatch m = MatchOverBand(design, load, f0, f1, f2, topology, q);
            verdict = m.Verdict;
            try {
                // The limit uses the impedance's slope at f0. An invalid_argument only drops the
                // limit from the text; the networks are still listed.
                const TBodeFano limit = BodeFanoLimit(design, load, f0, f1, f2, curve.Axis().SlopeAt(curve.Z(), f0));
                info += " Over " + MHz(f1) + " to " + MHz(f2) + " no lossless network does better than " +
                        Db(limit.MaxReturnLossDb) + " (Bode-Fano).";
            } catch (const std::invalid_argument&) {
                // A load without reactance: no limit.
            }
            if (!m.Networks.empty())
                info += " Best L-section over the band: " + Db(m.BestL.WorstReturnLossDb) + ".";
            for (const TBandNetwork& n : m.Networks) {
                FChoices.push_back({topology, n.Parts, n.E12, n.E24, n.WorstReturnLossDb, n.E12WorstReturnLossDb,
                                    n.E24WorstReturnLossDb});
            }
        }
        // The verdict's text is added only when it is not Solutions and no network was listed.
        if (verdict != TMatchVerdict::Solutions && FChoices.empty())
            info += " " + QString::fromStdString(MatchVerdictText(verdict)) + ".";
        InfoLabel->setText(info + note);

        // Responses are computed on the measured sweep with the parts PartsBox selects, even when
        // the design used the fitted circuit, so the overlay is always the measurement through the
        // network.
        FFilling = true;
        const QString figure = band ? QStringLiteral("worst return loss in the band ") : QStringLiteral("return loss ");
        for (std::size_t i = 0; i < FChoices.size(); ++i) {
            const TMatchChoice& c = FChoices[i];
            FResponses.push_back(NetworkResponse(measured, c.Topology, ChosenParts(c), f0, q));
            const QString text = QString("%1. %2\n%3%4 (E12 %5, E24 %6)\n%7")
                                     .arg(i + 1)
                                     .arg(PartsText(c.Topology, ChosenParts(c)), figure, Db(c.Db), Db(c.E12Db),
                                          Db(c.E24Db), BandsText(int(i)));
            auto* item = new QListWidgetItem(QIcon(QPixmap::fromImage(MatchNetworkPicture(c.Topology, ChosenParts(c)))),
                                             text, List);
            (void)item;
        }
        // Selecting the kept row happens under FFilling, so the overlay is drawn once, by the
        // ShowOverlay call below.
        if (!FChoices.empty())
            List->setCurrentRow(std::min(keepRow, int(FChoices.size()) - 1));
        FFilling = false;
        ShowOverlay();
    } catch (const std::exception& e) {
        // Any failure empties the list and both vectors together, so rows and responses stay in
        // step, and removes the overlay.
        FFilling = false;
        FChoices.clear();
        FResponses.clear();
        List->clear();
        InfoLabel->setText(QStringLiteral("No matching: ") + ErrorMessage(e));
        HideOverlay();
    }
}

void TMatchDialog::ShowOverlay()
{
    const int row = List->currentRow();
    // A hidden dialog, or no valid selected row, shows no overlay.
    if (!isVisible() || row < 0 || std::size_t(row) >= FResponses.size()) {
        HideOverlay();
        return;
    }
    TScanArray z;
    z.reserve(FResponses[std::size_t(row)].Points.size());
    for (const TMatchedPoint& p : FResponses[std::size_t(row)].Points) {
        // Far beyond what a Single holds is an open, at its phase.
        TComplexD v = p.Z;
        const double mag = std::abs(v);
        // Scaling keeps the phase and brings the magnitude down to SaturatedImpedance: a point at
        // three times the limit ends at the limit, at the same angle.
        if (mag > double(SaturatedImpedance))
            v *= double(SaturatedImpedance) / mag;
        z.push_back({p.Freq, TComplex(ToSingle(v.real()), ToSingle(v.imag())), 0.0f});
    }
    // The charts get pointers into FMatched's data, which stay valid until the next ShowOverlay or
    // HideOverlay replaces them.
    FMatched->CorrectedData = std::move(z);
    FMatched->ComputeReflectionCurves();
    FTools.Host.Chart->SetMatchedCurves(&FMatched->Params);
    FTools.Host.Smith->SetMatchedData(&FMatched->CorrectedData);
}

void TMatchDialog::HideOverlay()
{
    // Either chart may be absent, so each is checked before it is told to drop the overlay.
    if (FTools.Host.Chart)
        FTools.Host.Chart->SetMatchedCurves(nullptr);
    if (FTools.Host.Smith)
        FTools.Host.Smith->SetMatchedData(nullptr);
}

}  // namespace orvalis
