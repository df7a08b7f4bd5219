/*
 * Turns the current measurement into a two-column read-out of named figures. Fill runs Analyse on
 * the host's results and hands the outcome to FillOnePort or FillTwoPort, which add rows through
 * TRows. Each row carries its formatted text and, when the figure exists, the plain number under
 * Qt::UserRole, so ValueText and Value can look figures up by name without parsing text. Refresh
 * only marks the panel stale while it is hidden, and showEvent fills it on the next show; FStale
 * is the only state the two share.
 */
#include "app/tools/AnalysisPanel.h"

#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QTableWidget>
#include <QVBoxLayout>
#include <functional>

#include "analysis/Analysis.h"
#include "app/tools/ToolHost.h"
#include "app/tools/MarkerTools.h"
#include "core/Arith.h"
#include "plot/Plot.h"
#include "results/VnaResults.h"

namespace orvalis {

namespace {

QString Missing(TMissing AWhy)
{
    // Turns the reason a figure is missing into its display text through MissingText.
    return QString::fromStdString(MissingText(AWhy));
}

QString Ohms(double AValue)
{
    // The value passes through ToSingle and FormatWithPrefix, and the ohm sign is appended
    // straight after the result.
    return QString::fromStdString(FormatWithPrefix(ToSingle(AValue))) + QStringLiteral("Ω");
}

QString Db(double AValue)
{
    // Two decimals, so -3.0103 reads "-3.01 dB".
    return QString::number(AValue, 'f', 2) + QStringLiteral(" dB");
}

QString Plain(double AValue)
{
    // Four significant digits, so 123.456 reads "123.5".
    return QString::number(AValue, 'g', 4);
}

// A band edge: its frequency, or on which side the band goes on beyond the sweep.
QString EdgeText(const TFigure& AEdge)
{
    // Checked before Exists, so an edge that lies beyond the sweep reads as a side rather than as
    // the generic missing text.
    if (AEdge.Missing == TMissing::BandStart)
        return QStringLiteral("below the sweep's start");
    if (AEdge.Missing == TMissing::BandStop)
        return QStringLiteral("above the sweep's stop");
    return AEdge.Exists() ? FreqText(AEdge.Value) : Missing(AEdge.Missing);
}

class TRows {
public:
    // Emptying the table here means that each Fill starts from no rows, even when it returns
    // early.
    explicit TRows(QTableWidget& ATable) : FTable(ATable) { FTable.setRowCount(0); }

    void Add(const QString& AName, const QString& AText, std::optional<double> AValue = std::nullopt)
    {
        const int row = FTable.rowCount();
        FTable.insertRow(row);
        auto* name = new QTableWidgetItem(AName);
        name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        auto* value = new QTableWidgetItem(AText);
        value->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        if (AValue)
            value->setData(Qt::UserRole, *AValue);
        FTable.setItem(row, 0, name);
        FTable.setItem(row, 1, value);
    }
    void Add(const QString& AName, const TFigure& AFigure, const std::function<QString(double)>& AFormat)
    {
        // A present figure gives both its text and its number. A missing one gives only the
        // reason, so Value() returns nothing for it.
        if (AFigure.Exists())
            Add(AName, AFormat(AFigure.Value), AFigure.Value);
        else
            Add(AName, Missing(AFigure.Missing));
    }

private:
    QTableWidget& FTable;
};

void FillOnePort(TRows& ARows, const TOnePortAnalysis& A)
{
    // The "none" row stands alone, because the loop below then adds nothing.
    if (A.Resonances.empty())
        ARows.Add(QStringLiteral("Resonances"), QStringLiteral("none (") + Missing(TMissing::NoCrossing) + ')');
    int n = 1;
    for (const TResonance& r : A.Resonances) {
        // Resonances are numbered from 1, and their four rows share the prefix, as in "Resonance
        // 2: |Z|".
        const QString name = QStringLiteral("Resonance %1").arg(n++);
        ARows.Add(name,
                  FreqText(r.Freq) +
                      (r.Kind == TResonanceKind::Series ? QStringLiteral(", series") : QStringLiteral(", parallel")),
                  r.Freq);
        ARows.Add(name + QStringLiteral(": |Z|"), Ohms(r.AbsZ), r.AbsZ);
        ARows.Add(name + QStringLiteral(": Q (reactance slope)"), r.QSlope, Plain);
        ARows.Add(name + QStringLiteral(": Q (fitted circuit)"), r.QFit, Plain);
    }
    ARows.Add(QStringLiteral("Minimum SWR"), A.MinSwr, [](double s) { return QString::number(s, 'f', 3); });
    ARows.Add(QStringLiteral("Minimum SWR at"), A.MinSwrFreq, FreqText);
    int m = 1;
    for (const TSwrMinimum& min : A.Minima) {
        // The suffix is added only when there are several minima, so a single minimum keeps names
        // such as "SWR ≤ 1.5 band" (limit 1.5 with 'g', 3).
        const QString around = A.Minima.size() > 1 ? QStringLiteral(" (minimum %1)").arg(m++) : QString();
        for (const TSwrBand& b : min.Bands) {
            const QString name = QStringLiteral("SWR ≤ %1 band").arg(b.Limit, 0, 'g', 3) + around;
            // There are three cases. A low edge that is never reached gives only that reason. A
            // known width gives both edges and the width, and stores the width as the value.
            // Otherwise at least one edge is not a frequency, and EdgeText names the side or the
            // reason.
            if (b.Low.Missing == TMissing::NotReached)
                ARows.Add(name, Missing(TMissing::NotReached));
            else if (b.Width.Exists())
                ARows.Add(name,
                          QStringLiteral("%1 to %2, %3 wide")
                              .arg(FreqText(b.Low.Value), FreqText(b.High.Value), FreqText(b.Width.Value)),
                          b.Width.Value);
            else
                ARows.Add(name, QStringLiteral("from %1 to %2").arg(EdgeText(b.Low), EdgeText(b.High)));
        }
    }
}

void FillTwoPort(TRows& ARows, const TTwoPortAnalysis& A)
{
    ARows.Add(QStringLiteral("Passband gain"), A.PassbandGain, Db);
    ARows.Add(QStringLiteral("Passband gain at"), A.PassbandFreq, FreqText);
    auto edge = [&](const QString& AName, const TFigure& AFigure) {
        // The number is stored only when the edge exists, so Value() gives nothing for an edge
        // beyond the sweep.
        if (AFigure.Exists())
            ARows.Add(AName, FreqText(AFigure.Value), AFigure.Value);
        else
            ARows.Add(AName, EdgeText(AFigure));
    };
    edge(QStringLiteral("-3 dB below"), A.Low3dB);
    edge(QStringLiteral("-3 dB above"), A.High3dB);
    edge(QStringLiteral("-6 dB below"), A.Low6dB);
    edge(QStringLiteral("-6 dB above"), A.High6dB);
}

}  // namespace

TAnalysisPanel::TAnalysisPanel(const TToolHost& AHost) : QDialog(AHost.Window), FHost(AHost)
{
    setObjectName(QStringLiteral("AnalysisPanel"));
    setWindowTitle(QStringLiteral("Analysis"));
    setModal(false);
    auto* lay = new QVBoxLayout(this);
    Header = new QLabel(this);
    Header->setObjectName(QStringLiteral("AnalysisHeader"));
    Header->setWordWrap(true);
    lay->addWidget(Header);
    Table = new QTableWidget(0, 2, this);
    Table->setObjectName(QStringLiteral("AnalysisTable"));
    Table->setHorizontalHeaderLabels({QStringLiteral("Figure"), QStringLiteral("Value")});
    Table->verticalHeader()->setVisible(false);
    Table->horizontalHeader()->setStretchLastSection(true);
    // Stretch 1 lets the table take all the height that the header leaves.
    lay->addWidget(Table, 1);
    resize(480, 360);
}

void TAnalysisPanel::Refresh()
{
    // Cheap while hidden: the work is put off until showEvent.
    FStale = true;
    if (isVisible())
        Fill();
}

void TAnalysisPanel::showEvent(QShowEvent* AEvent)
{
    QDialog::showEvent(AEvent);
    // FStale starts true, so the first show always fills the panel.
    if (FStale)
        Fill();
}

void TAnalysisPanel::Fill()
{
    // Cleared first, so an early return below still counts as up to date. TRows has already
    // emptied the table, so those returns leave only the header's message.
    FStale = false;
    TRows rows(*Table);
    const TVnaResults& res = *FHost.Res;
    if (!res.HasReflectionData() && !res.HasTransmissionData()) {
        Header->setText(QStringLiteral("No corrected measurement to analyse: sweep a device or open a file."));
        return;
    }
    TAnalysis a;
    try {
        // Analyse can throw. Its message goes into the header, and the table stays empty.
        a = Analyse(res);
    } catch (const std::exception& e) {
        Header->setText(QStringLiteral("The measurement cannot be analysed: ") + QString::fromUtf8(e.what()));
        return;
    }
    Header->setText(QStringLiteral("%1 measurement, %2 points, %3 to %4")
                        .arg(a.OnePort ? QStringLiteral("Reflection") : QStringLiteral("Transmission"))
                        .arg(a.Points)
                        .arg(FreqText(a.Start), FreqText(a.Stop)));
    if (a.OnePort)
        FillOnePort(rows, a.Reflection);
    else
        FillTwoPort(rows, a.Transmission);
    Table->resizeColumnToContents(0);
}

QString TAnalysisPanel::ValueText(const QString& AName) const
{
    // A linear scan that returns the first row with that name. Rows whose name cell is null are
    // skipped.
    for (int r = 0; r < Table->rowCount(); ++r)
        if (Table->item(r, 0) && Table->item(r, 0)->text() == AName)
            return Table->item(r, 1)->text();
    return QString();
}

std::optional<double> TAnalysisPanel::Value(const QString& AName) const
{
    for (int r = 0; r < Table->rowCount(); ++r)
        if (Table->item(r, 0) && Table->item(r, 0)->text() == AName) {
            const QVariant v = Table->item(r, 1)->data(Qt::UserRole);
            // Rows added without a value hold an invalid QVariant, which gives nullopt.
            return v.isValid() ? std::optional<double>(v.toDouble()) : std::nullopt;
        }
    return std::nullopt;
}

}  // namespace orvalis
