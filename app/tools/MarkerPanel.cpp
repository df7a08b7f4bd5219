/*
 * Builds and keeps current a non-modal table of markers: each row holds a coloured number, a
 * frequency edit and an inside/outside cell, then one value column per curve plotted on the host's
 * chart. The panel keeps no marker state of its own; it reads and writes frequencies through the
 * TMarkerTools it was given. An edit goes out through SetFreq and comes back as a Refresh, which
 * that object calls whenever the markers change. Refresh rebuilds the value columns from the
 * chart's plots each time, so FColumns, the header and the cells stay in step, and ValueText reads
 * back what Refresh wrote.
 */
#include "app/tools/MarkerPanel.h"

#include <QHBoxLayout>
#include <QMainWindow>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <functional>

#include "analysis/Markers.h"
#include "app/base/Guard.h"
#include "app/base/UiServices.h"
#include "app/tools/MarkerTools.h"
#include "app/tools/ToolHost.h"
#include "calibration/Calibr.h"
#include "plot/Plot.h"
#include "views/ChartFrm.h"

namespace orvalis {

namespace {

// The number, frequency and inside/outside columns come first; value column c sits at table column
// FixedColumns + c.
constexpr int FixedColumns = 3;

QString ToQ(const std::string& AText)
{
    return QString::fromStdString(AText);
}

QTableWidgetItem* ReadOnlyItem(const QString& AText)
{
    // Enabled and selectable but not editable, so only the frequency column, whose cells are
    // QLineEdits, takes input.
    auto* item = new QTableWidgetItem(AText);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

// At least four significant digits, at most six decimals: a small value under the axis's
// prefix (40 Ω on a kΩ axis) keeps its digits.
QString ValueText4(double AValue)
{
    const double a = std::fabs(AValue);
    // Decimals are 3 minus the power of ten, clamped to 0..6: 0.04 (40 Ω on a kΩ axis) has
    // magnitude -2, giving 5 decimals and "0.04000"; 1234.5 has magnitude 3, giving 0 decimals and
    // "1235"; zero gets 3 decimals.
    const int magnitude = a > 0 ? int(std::floor(std::log10(a))) : 0;
    QString text = QString::number(AValue, 'f', std::clamp(3 - magnitude, 0, 6));
    // A value that rounds to zero reads without a sign ("-0.000000" says nothing more).
    if (text.startsWith(QLatin1Char('-')) && text.count(QRegularExpression(QStringLiteral("[1-9]"))) == 0)
        text.remove(0, 1);
    return text;
}

}  // namespace

TMarkerPanel::TMarkerPanel(const TToolHost& AHost, TMarkerTools& AMarkers)
    : QDialog(AHost.Window), FHost(AHost), FMarkers(AMarkers)
{
    setObjectName(QStringLiteral("MarkerPanel"));
    setWindowTitle(QStringLiteral("Markers"));
    setModal(false);
    auto* lay = new QVBoxLayout(this);
    // The table starts with only the fixed columns; Refresh adds one value column per plotted
    // curve.
    Table = new QTableWidget(MaxMarkers, FixedColumns, this);
    Table->setObjectName(QStringLiteral("MarkerTable"));
    Table->verticalHeader()->setVisible(false);
    Table->setSelectionMode(QAbstractItemView::NoSelection);
    lay->addWidget(Table, 1);
    for (int n = 1; n <= MaxMarkers; ++n) {
        auto* number = ReadOnlyItem(QString::number(n));
        number->setBackground(MarkerColor(n));
        number->setForeground(Qt::white);
        number->setTextAlignment(Qt::AlignCenter);
        Table->setItem(n - 1, 0, number);
        auto* edit = new QLineEdit(Table);
        edit->setObjectName(QStringLiteral("MarkerFreq%1").arg(n));
        edit->setFrame(false);
        edit->setPlaceholderText(QStringLiteral("e.g. 14.2M"));
        // Each edit reports its own 1-based marker number; editingFinished comes on Return and
        // when the focus leaves.
        connect(edit, &QLineEdit::editingFinished, this, [this, n] { FreqEdited(n); });
        Table->setCellWidget(n - 1, 1, edit);
    }

    auto* buttons = new QHBoxLayout;
    // Every button action runs under RunGuarded, so a thrown refusal shows in the host's error box
    // instead of leaving the slot. Without autoDefault, Return in a frequency edit does not also
    // click a button.
    auto button = [&](const char* AName, const QString& ACaption, std::function<void()> AAction) {
        auto* b = new QPushButton(ACaption, this);
        b->setObjectName(QString::fromLatin1(AName));
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [this, AAction] { RunGuarded(this, FHost.Ui->ErrorBox, AAction); });
        buttons->addWidget(b);
        return b;
    };
    MinSwrBtn = button("MarkerMinSwrBtn", QStringLiteral("Minimum SWR"), [this] { FMarkers.PlaceOnMinSwr(); });
    ResonancesBtn =
        button("MarkerResonancesBtn", QStringLiteral("Resonances"), [this] { FMarkers.PlaceOnResonances(); });
    Minus3dBBtn = button("Marker3dBBtn", QStringLiteral("-3 dB Points"), [this] { FMarkers.PlaceOn3dB(); });
    Minus3dBBtn->setToolTip(QStringLiteral("The -3 dB points of a transmission measurement"));
    MinSwrBtn->setToolTip(QStringLiteral("The minimum SWR of a reflection measurement"));
    ResonancesBtn->setToolTip(QStringLiteral("The resonances of a reflection measurement"));
    buttons->addStretch(1);
    ClearBtn = button("MarkerClearBtn", QStringLiteral("Clear All"), [this] { FMarkers.Clear(); });
    lay->addLayout(buttons);
    resize(600, 280);
}

QLineEdit* TMarkerPanel::FreqEdit(int ANumber) const
{
    // ANumber is 1-based; the row is ANumber - 1, and the cast gives null if that cell holds no
    // QLineEdit.
    return qobject_cast<QLineEdit*>(Table->cellWidget(ANumber - 1, 1));
}

namespace {

// A frequency in a sentence: "61 MHz", "100 kHz", "14.2 MHz", without the cells' trailing zeros.
QString ShortFreqText(double AFreq)
{
    // Only the number before the first space is trimmed, and only if it has a decimal point:
    // "61.000000 MHz" becomes "61 MHz" and "14.200000 MHz" becomes "14.2 MHz", while "100 Hz"
    // keeps its zeros.
    QString text = FreqText(AFreq);
    const qsizetype space = text.indexOf(QLatin1Char(' '));
    QString number = text.left(space);
    if (number.contains(QLatin1Char('.'))) {
        while (number.endsWith(QLatin1Char('0')))
            number.chop(1);
        if (number.endsWith(QLatin1Char('.')))
            number.chop(1);
    }
    return number + text.mid(space);
}

}  // namespace

void TMarkerPanel::FreqEdited(int ANumber)
{
    QLineEdit* edit = FreqEdit(ANumber);
    const QString text = edit->text().trimmed();
    const std::optional<double> old = FMarkers.Freq(ANumber);
    // Empty text removes the marker; an already empty marker is left alone, so no needless
    // MarkersChanged runs.
    if (text.isEmpty()) {
        if (old)
            FMarkers.SetFreq(ANumber, std::nullopt);
        return;
    }
    // Unchanged text (focus leaving the edit) keeps the exact frequency it shows rounded.
    if (old && text == FreqText(*old))
        return;
    const std::optional<double> f = ParseFreqText(text);
    std::string refusal;
    // A refusal comes either from text that does not parse, or from a frequency outside both the
    // analyser's band and the current sweep (corrected data if there is any, else raw).
    if (!f)
        refusal = "\"" + text.toStdString() + "\" is not a frequency: give hertz, optionally with k, M or G (14.2M)";
    else if (!MarkerFreqAllowed(FHost.Res->CorrectedData.empty() ? FHost.Res->RawData : FHost.Res->CorrectedData, *f))
        refusal = "\"" + text.toStdString() + "\" lies outside the analyser's band of " +
                  ShortFreqText(MinPlanFreq).toStdString() + " to " + ShortFreqText(MaxPlanFreq).toStdString() +
                  " and outside the sweep";
    if (!refusal.empty()) {
        // The edit shows the marker again, also while it keeps the focus.
        edit->setText(old ? FreqText(*old) : QString());
        // Refresh rewrites the rest of the row but skips a focused edit, which is why the text was
        // restored directly above.
        Refresh();
        // Throwing inside RunGuarded gives the refusal the same error-box report the buttons use.
        RunGuarded(this, FHost.Ui->ErrorBox, [&] { throw std::runtime_error(refusal); });
        return;
    }
    // Stored to the whole hertz: "14.2000005M" parses to 14200000.5 and is kept as 14200001.
    // SetFreq then refreshes the panel.
    FMarkers.SetFreq(ANumber, std::round(*f));
    // What was typed ("14.2M") shows as the marker's frequency at once, as every cell does.
    if (const std::optional<double> now = FMarkers.Freq(ANumber))
        edit->setText(FreqText(*now));
}

void TMarkerPanel::Refresh()
{
    // The plotted curves, with the prefixes their axes use.
    const TPlots& plots = FHost.Chart->GetPlots();
    // FColumns follows plot order, so value column c always shows plots[c].
    FColumns.clear();
    QStringList headers = {QStringLiteral("No."), QStringLiteral("Frequency"), QStringLiteral("Sweep")};
    for (int i = 0; i < plots.Count(); ++i) {
        const TPlot& p = plots[i];
        FColumns.push_back(p.Pm);
        const std::string units = p.Scale ? p.Scale->FullUnitsName() : p.FullUnitsName();
        // Units come from the plot's scale when it has one, else from the plot; with no units the
        // header is the title alone.
        headers << (units.empty() ? ToQ(p.Title) : ToQ(p.Title) + QStringLiteral(", ") + ToQ(units));
    }
    Table->setColumnCount(FixedColumns + int(FColumns.size()));
    Table->setHorizontalHeaderLabels(headers);

    const TVnaResults& res = *FHost.Res;
    // A button that can only answer with an error for this kind of measurement is disabled.
    const bool transmission = res.HasTransmissionData();
    Minus3dBBtn->setEnabled(transmission);
    MinSwrBtn->setEnabled(!transmission);
    ResonancesBtn->setEnabled(!transmission);
    for (int n = 1; n <= MaxMarkers; ++n) {
        const int row = n - 1;
        const std::optional<double> f = FMarkers.Freq(n);
        QLineEdit* edit = FreqEdit(n);
        // A focused edit is not overwritten, so text still being typed survives a refresh started
        // elsewhere.
        if (!edit->hasFocus())
            edit->setText(f ? FreqText(*f) : QString());
        const bool inside = f && InsideSweep(res, *f);
        Table->setItem(row, 2,
                       ReadOnlyItem(!f       ? QString()
                                    : inside ? QStringLiteral("inside")
                                             : QString::fromLatin1(OutsideSweepText)));
        for (int c = 0; c < int(FColumns.size()); ++c) {
            QString text;
            // Value cells are filled only for a marker inside the sweep; a curve value that does
            // not exist leaves the cell empty, and an exception shows "-".
            if (f && inside) {
                const TPlot& p = plots[c];
                try {
                    const TFigure v = ParamValueAt(res, p.Pm, *f);
                    if (v.Exists()) {
                        const TUnitsPrefix prefix = p.Scale ? p.Scale->UnitsPrefix : p.UnitsPrefix;
                        // Dividing by the axis prefix's factor shows the value in the column's own
                        // units.
                        text = ValueText4(v.Value / double(PrefixFactor(prefix)));
                    }
                } catch (const std::exception&) {
                    text = QStringLiteral("-");
                }
            }
            auto* item = ReadOnlyItem(text);
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            Table->setItem(row, FixedColumns + c, item);
        }
    }
    Table->resizeColumnsToContents();
    // After fitting to contents, the frequency column is kept at least 130 pixels wide.
    Table->setColumnWidth(1, std::max(Table->columnWidth(1), 130));
}

QString TMarkerPanel::ValueText(int ANumber, TVnaParam AParam) const
{
    // Finds AParam's column in FColumns and returns the text Refresh last wrote into that cell.
    for (int c = 0; c < int(FColumns.size()); ++c)
        if (FColumns[c] == AParam) {
            const QTableWidgetItem* item = Table->item(ANumber - 1, FixedColumns + c);
            return item ? item->text() : QString();
        }
    return QString();
}

void TMarkerPanel::showEvent(QShowEvent* AEvent)
{
    QDialog::showEvent(AEvent);
    // A panel that is shown again is rebuilt from the current results and plots.
    Refresh();
}

}  // namespace orvalis
