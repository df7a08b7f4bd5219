// Markers and the analysis read-out in the window, driven as a user drives them: gestures on
// both charts, the marker panel, the settings file, sweeps on the simulated board, saved
// pictures, the analysis read-out and the CSV export.
#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidgetItem>
#include <cmath>
#include <complex>

#include "AppTestSupport.h"
#include "analysis/CurveCsv.h"
#include "app/tools/AnalysisPanel.h"
#include "app/measuring/CalibDlg.h"
#include "app/shell/Ini.h"
#include "app/tools/MarkerPanel.h"
#include "app/tools/MarkerTools.h"
#include "app/measuring/ProgrDlg.h"
#include "calibration/Calibr.h"
#include "calibration/IniFile.h"
#include "results/VnaResults.h"
#include "sim/BoardSim.h"
#include "touchstone/TouchStone.h"
#include "views/ChartFrm.h"
#include "views/ChartSelFrm.h"
#include "views/SmithFrm.h"
#include "vna/VnaCli.h"

namespace orvalis {
namespace {

using test::CountColor;
using test::Pump;
using test::WaitUntil;

constexpr double Pi = 3.14159265358979323846;

// The simulator's series RLC: 10 Ω, 2.2 µH, 47 pF.
constexpr double SerR = 10.0, SerL = 2.2e-6, SerC = 47e-12;
const double SerF0 = 1.0 / (2 * Pi * std::sqrt(SerL * SerC));  // 15.65 MHz

std::complex<double> SeriesZ(double AFreq)
{
    const double w = 2 * Pi * AFreq;
    return {SerR, w * SerL - 1.0 / (w * SerC)};
}

// A series RLC as a one-port file, 1 MHz to 30 MHz in 1 MHz steps.
QString WriteSeriesS1p(const QString& AFileName, double AStart = 1e6, int ACount = 30)
{
    TScanArray s11;
    for (int i = 0; i < ACount; ++i) {
        const double f = AStart + i * 1e6;
        const std::complex<double> g = (SeriesZ(f) - 50.0) / (SeriesZ(f) + 50.0);
        s11.push_back(TScanPoint{int(f), TComplex{float(g.real()), float(g.imag())}, 0.0f});
    }
    WriteTouchstoneFile(AFileName.toStdString(), s11, TScanArray());
    return AFileName;
}

// The factor of the prefix in a column header such as "|Z|, kΩ".
double HeaderFactor(const QString& AHeader)
{
    const QString units = AHeader.section(QStringLiteral(", "), 1);
    if (units.startsWith(QLatin1Char('k')))
        return 1e3;
    if (units.startsWith(QLatin1Char('M')))
        return 1e6;
    if (units.startsWith(QLatin1Char('m')))
        return 1e-3;
    return 1.0;
}

void SendMouse(QWidget* AWidget, QEvent::Type AType, QPoint APos, Qt::MouseButton AButton, Qt::MouseButtons AButtons,
               Qt::KeyboardModifiers AMods)
{
    QMouseEvent e(AType, QPointF(APos), QPointF(AWidget->mapToGlobal(APos)), AButton, AButtons, AMods);
    QApplication::sendEvent(AWidget, &e);
}

class MarkersTest : public test::TWindowTest {
protected:
    void SetUp() override { StartDemo(); }

    TMarkerTools& M() { return *Form->Tools->Markers; }
    TMarkerPanel& Panel() { return *Form->Tools->Markers->Panel; }
    TAnalysisPanel& Analysis() { return *Form->Tools->Markers->AnalysisPanel; }

    void Select(TVnaParams ASelection)
    {
        Form->Charts->SelectParams(ASelection);
    }

    // The pixel column of AFreq on the rectangular chart as last painted, and its middle row.
    QPoint ChartPixel(double AFreq)
    {
        Form->Charts->Chart->RenderImage();  // lays the chart out for its current size
        const TChartRect& r = Form->Charts->Chart->PlotRect();
        const double vmin = Form->Charts->Chart->ViewMin(Form->Charts->Chart->GetSx());
        const double vmax = Form->Charts->Chart->ViewMax(Form->Charts->Chart->GetSx());
        const int x = r.Left + int(std::lround((AFreq - vmin) / (vmax - vmin) * (r.Right - r.Left - 1)));
        return {x, (r.Top + r.Bottom) / 2};
    }
    // The frequency of one pixel column of the chart.
    double PixelWidthHz()
    {
        const TChartRect& r = Form->Charts->Chart->PlotRect();
        return (Form->Charts->Chart->ViewMax(Form->Charts->Chart->GetSx()) - Form->Charts->Chart->ViewMin(Form->Charts->Chart->GetSx())) /
               (r.Right - r.Left - 1);
    }

    void TypeFreq(int ANumber, const QString& AText)
    {
        QLineEdit* e = Panel().FreqEdit(ANumber);
        e->setText(AText);
        QTest::keyClick(e, Qt::Key_Return);
    }

    // The panel's value of AParam for a marker, in SI units (from the text and its column's prefix).
    double PanelValue(int ANumber, TVnaParam AParam)
    {
        const std::vector<TVnaParam>& cols = Panel().Columns();
        const auto it = std::find(cols.begin(), cols.end(), AParam);
        EXPECT_NE(it, cols.end());
        const int col = 3 + int(it - cols.begin());
        const QString header = Panel().Table->horizontalHeaderItem(col)->text();
        bool ok = false;
        const double v = Panel().ValueText(ANumber, AParam).toDouble(&ok);
        EXPECT_TRUE(ok) << Panel().ValueText(ANumber, AParam).toStdString();
        return v * HeaderFactor(header);
    }

    // The Sweep button, which must not report an error here.
    void Sweep()
    {
        TWindowTest::Sweep();
        ASSERT_FALSE(Form->Measuring->ProgressDialog->isVisible());
        ASSERT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join('\n').toStdString();
    }
};

TEST(MarkerFreqText, TypedFrequenciesAndTheirDisplay)
{
    const struct {
        const char* Text;
        std::optional<double> Freq;
    } cases[] = {
        {"14.2M", 14.2e6},     {"950 kHz", 950e3},    {"950k", 950e3},        {"100000", 1e5},
        {" 7.1 MHz ", 7.1e6},  {"1e6", 1e6},          {"2.5e3k", 2.5e6},      {".5M", 0.5e6},
        {"1G", 1e9},           {"", std::nullopt},    {"0", std::nullopt},    {"-5M", std::nullopt},
        {"ten", std::nullopt}, {"5 m", std::nullopt}, {"1,5M", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<double> f = ParseFreqText(QString::fromUtf8(c.Text));
        ASSERT_EQ(f.has_value(), c.Freq.has_value()) << c.Text;
        if (f) {
            EXPECT_DOUBLE_EQ(*f, *c.Freq) << c.Text;
        }
    }
    // What the panel shows reads back as the same whole hertz.
    for (double hz : {15915494.0, 950123.0, 12.0, 60000000.0}) {
        EXPECT_EQ(ParseFreqText(FreqText(hz)), hz) << FreqText(hz).toStdString();
    }
    EXPECT_EQ(FreqText(15915494.0), QStringLiteral("15.915494 MHz"));
    EXPECT_EQ(FreqText(950123.0), QStringLiteral("950.123 kHz"));
    // A file's frequencies up in GHz keep their hertz.
    for (double hz : {1e9, 2147483648.0, 9999000001.0, 110000000001.0}) {
        const std::optional<double> back = ParseFreqText(FreqText(hz));
        ASSERT_TRUE(back.has_value()) << FreqText(hz).toStdString();
        EXPECT_EQ(std::llround(*back), std::llround(hz)) << FreqText(hz).toStdString();
    }
    EXPECT_EQ(FreqText(110000000001.0), QStringLiteral("110.000000001 GHz"));
}

TEST_F(MarkersTest, GesturesPlaceAndMoveMarkersWithoutPanning)
{
    Form->Files->OpenSnpFile(WriteSeriesS1p(Home.File("rlc.s1p")));
    ASSERT_TRUE(Form->Res->HasReflectionData());
    QWidget* chart = Form->Charts->ChartView();

    // Double clicks place markers 1 and 2 at the frequency under the cursor.
    const QPoint p1 = ChartPixel(8e6);
    QTest::mouseDClick(chart, Qt::LeftButton, Qt::NoModifier, p1);
    const QPoint p2 = ChartPixel(20e6);
    QTest::mouseDClick(chart, Qt::LeftButton, Qt::NoModifier, p2);
    const double tol = PixelWidthHz();
    ASSERT_EQ(M().Count(), 2);
    EXPECT_NEAR(*M().Freq(1), 8e6, tol);
    EXPECT_NEAR(*M().Freq(2), 20e6, tol);
    // Outside the plot rectangle a double click places nothing.
    QTest::mouseDClick(chart, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    EXPECT_EQ(M().Count(), 2);

    // Zoomed in, Alt+drag moves the nearest marker (2) and does not pan the chart.
    Form->Charts->Chart->MouseWheel(Qt::ControlModifier, chart->mapToGlobal(ChartPixel(15e6)), true);
    const float offset = Form->Charts->Chart->GetOffsetX();
    const double m1 = *M().Freq(1);
    const QPoint from = ChartPixel(18e6), to = ChartPixel(22e6);
    SendMouse(chart, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, Qt::AltModifier);
    SendMouse(chart, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton, Qt::AltModifier);
    SendMouse(chart, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton, Qt::AltModifier);
    SendMouse(chart, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton, Qt::AltModifier);
    EXPECT_NEAR(*M().Freq(2), 22e6, PixelWidthHz());
    EXPECT_EQ(*M().Freq(1), m1);
    EXPECT_EQ(Form->Charts->Chart->GetOffsetX(), offset);
    EXPECT_FALSE(Form->Charts->Chart->IsPanning());

    // A plain drag still pans.
    SendMouse(chart, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    SendMouse(chart, QEvent::MouseMove, from + QPoint(40, 0), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    SendMouse(chart, QEvent::MouseButtonRelease, from + QPoint(40, 0), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    EXPECT_NE(Form->Charts->Chart->GetOffsetX(), offset);
    EXPECT_EQ(*M().Freq(2), std::round(*M().Freq(2)));  // whole hertz

    // On the Smith chart a double click takes the nearest measured point's frequency.
    Form->Charts->SelectSmithMode(true);
    QWidget* smith = Form->Charts->SmithView();
    ASSERT_TRUE(smith->isVisible());
    const TSmithGeometry g = SmithGeometry(smith->width(), smith->height());
    const TScanPoint& pt = Form->Res->CorrectedData[12];
    const QPoint px = *SmithPixel(pt.Value, g);
    QTest::mouseDClick(smith, Qt::LeftButton, Qt::NoModifier, px);
    ASSERT_EQ(M().Count(), 3);
    EXPECT_EQ(*M().Freq(3), double(pt.Freq));
    // ... and Alt+drag moves the marker whose dot is nearest.
    const TScanPoint& pt2 = Form->Res->CorrectedData[14];
    SendMouse(smith, QEvent::MouseButtonPress, px + QPoint(1, 1), Qt::LeftButton, Qt::LeftButton, Qt::AltModifier);
    SendMouse(smith, QEvent::MouseMove, *SmithPixel(pt2.Value, g), Qt::NoButton, Qt::LeftButton, Qt::AltModifier);
    SendMouse(smith, QEvent::MouseButtonRelease, *SmithPixel(pt2.Value, g), Qt::LeftButton, Qt::NoButton,
              Qt::AltModifier);
    EXPECT_EQ(*M().Freq(3), double(pt2.Freq));
    EXPECT_EQ(*M().Freq(1), m1);

    // The seventh marker has no place: a beep, nothing else.
    const int beeps = Ui.Beeps;
    for (int i = 0; i < 4; ++i)
        QTest::mouseDClick(smith, Qt::LeftButton, Qt::NoModifier, px);
    EXPECT_EQ(M().Count(), MaxMarkers);
    EXPECT_EQ(Ui.Beeps, beeps + 1);
    EXPECT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join('\n').toStdString();
}

TEST_F(MarkersTest, PanelEditsAndReadsMarkersInTheChartsUnits)
{
    Form->Files->OpenSnpFile(WriteSeriesS1p(Home.File("rlc.s1p")));
    Select({vpImpedMag, vpImpedArg, vpSwr, vpRetLoss});
    M().MarkersMNU->trigger();
    ASSERT_TRUE(Panel().isVisible());
    ASSERT_EQ(Panel().Columns(), (std::vector<TVnaParam>{vpImpedMag, vpImpedArg, vpSwr, vpRetLoss}));

    TypeFreq(1, QStringLiteral("10M"));
    TypeFreq(2, QStringLiteral("12500 kHz"));
    TypeFreq(4, QStringLiteral("40MHz"));
    EXPECT_EQ(M().Freq(1), 10e6);
    EXPECT_EQ(M().Freq(2), 12.5e6);
    EXPECT_EQ(M().Freq(4), 40e6);
    EXPECT_EQ(Panel().FreqEdit(1)->text(), QStringLiteral("10.000000 MHz"));

    // Values between samples come from the curve, not from the nearest sample.
    for (double f : {10e6, 12.5e6}) {
        const int n = f == 10e6 ? 1 : 2;
        const std::complex<double> z = SeriesZ(f);
        const std::complex<double> gam = (z - 50.0) / (z + 50.0);
        const double swr = (1 + std::abs(gam)) / (1 - std::abs(gam));
        EXPECT_NEAR(PanelValue(n, vpImpedMag), std::abs(z), 0.01 * std::abs(z)) << f;
        EXPECT_NEAR(PanelValue(n, vpImpedArg), std::arg(z) * 180 / Pi, 0.5) << f;
        EXPECT_NEAR(PanelValue(n, vpSwr), swr, 0.01 * swr) << f;
    }
    // The panel says which markers lie outside the sweep and reads nothing there.
    EXPECT_EQ(Panel().Table->item(0, 2)->text(), QStringLiteral("inside"));
    EXPECT_EQ(Panel().Table->item(3, 2)->text(), QString::fromLatin1(OutsideSweepText));
    EXPECT_TRUE(Panel().ValueText(4, vpSwr).isEmpty());

    // A text that is no frequency is refused and the marker stays; an empty one removes it.
    TypeFreq(1, QStringLiteral("ten"));
    ASSERT_EQ(Ui.Errors.size(), 1);
    EXPECT_TRUE(Ui.Errors[0].contains(QStringLiteral("not a frequency")));
    EXPECT_EQ(M().Freq(1), 10e6);
    EXPECT_EQ(Panel().FreqEdit(1)->text(), QStringLiteral("10.000000 MHz"));
    TypeFreq(2, QString());
    EXPECT_FALSE(M().Freq(2));

    // Buttons: the minimum SWR and the resonance of the series circuit; -3 dB needs a
    // transmission measurement.
    Panel().ClearBtn->click();
    EXPECT_EQ(M().Count(), 0);
    Panel().MinSwrBtn->click();
    Panel().ResonancesBtn->click();
    ASSERT_EQ(M().Count(), 2);
    EXPECT_NEAR(*M().Freq(1), SerF0, 0.05e6);
    EXPECT_NEAR(*M().Freq(2), SerF0, 0.001 * 1e6);
    EXPECT_FALSE(Panel().Minus3dBBtn->isEnabled());
    EXPECT_TRUE(Panel().Minus3dBBtn->toolTip().contains(QStringLiteral("transmission")));
    EXPECT_EQ(M().Count(), 2);

    // The read-out follows an opened file; the markers stay where they are, now outside.
    M().AnalysisMNU->trigger();
    ASSERT_TRUE(Analysis().Value(QStringLiteral("Resonance 1")));
    EXPECT_NEAR(*Analysis().Value(QStringLiteral("Resonance 1")), SerF0, 0.001 * 1e6);
    Form->Files->OpenSnpFile(WriteSeriesS1p(Home.File("above.s1p"), 20e6, 30));
    EXPECT_TRUE(Analysis().ValueText(QStringLiteral("Resonance 1")).isEmpty());
    EXPECT_TRUE(Analysis().ValueText(QStringLiteral("Resonances")).startsWith(QStringLiteral("none")));
    EXPECT_NEAR(*M().Freq(2), SerF0, 0.001 * 1e6);
    EXPECT_EQ(Panel().Table->item(1, 2)->text(), QString::fromLatin1(OutsideSweepText));
}

TEST_F(MarkersTest, MarkersAreKeptInTheSettingsFile)
{
    M().SetFreq(1, 7.1e6);
    M().SetFreq(3, 14.25e6);
    Form.reset();
    {
        const TIniFile ini(GetIniFileName(Home.Path()).toStdString());
        EXPECT_EQ(ini.ReadString(MarkersSection, "Marker1"), "7100000.000");
        EXPECT_EQ(ini.ReadString(MarkersSection, "Marker2", "x"), "");
        EXPECT_EQ(ini.ReadString(MarkersSection, "Marker3"), "14250000.000");
        // The settings that were there before keep their keys.
        EXPECT_EQ(ini.ReadString("Settings", "Mode"), "1");
    }
    StartDemo();
    EXPECT_EQ(M().Freq(1), 7.1e6);
    EXPECT_FALSE(M().Freq(2));
    EXPECT_EQ(M().Freq(3), 14.25e6);
    // A removed marker stays removed, and damaged values give no marker.
    M().SetFreq(1, std::nullopt);
    Form.reset();
    {
        TIniFile ini(GetIniFileName(Home.Path()).toStdString());
        ini.WriteString(MarkersSection, "Marker4", "-5");
        ini.WriteString(MarkersSection, "Marker5", "12 MHz");
        ini.UpdateFile();
    }
    StartDemo();
    EXPECT_FALSE(M().Freq(1));
    EXPECT_EQ(M().Freq(3), 14.25e6);
    EXPECT_FALSE(M().Freq(4));
    EXPECT_FALSE(M().Freq(5));
    EXPECT_TRUE(Ui.Errors.isEmpty());
}

TEST_F(MarkersTest, MarkersSurviveASweepAndAppearInSavedPictures)
{
    Connect();
    Calibrate(true, 1000, 30000, 59);
    M().SetFreq(1, 12e6);
    M().SetFreq(2, 45e6);  // beyond the sweep
    Form->SetSimulatorDevice(TSimDevice::SeriesRlc(SerR, SerL, SerC));
    Sweep();
    ASSERT_TRUE(Form->Res->HasReflectionData());
    EXPECT_EQ(M().Freq(1), 12e6);
    EXPECT_EQ(M().Freq(2), 45e6);  // not moved into the sweep
    EXPECT_TRUE(M().IsInside(1));
    EXPECT_FALSE(M().IsInside(2));
    EXPECT_EQ(Panel().Table->item(1, 2)->text(), QString::fromLatin1(OutsideSweepText));

    // Saved pictures: the rectangular chart has marker 1's line and tag, not marker 2's.
    Form->Charts->SelectSmithMode(false);
    const QString rect = Home.File("rect.png");
    Ui.FileAnswers.push_back(rect);
    Form->Files->SaveChartImageMNU->trigger();
    const QImage rectImg(rect);
    ASSERT_FALSE(rectImg.isNull());
    EXPECT_GT(CountColor(rectImg, MarkerColor(1)), Form->Charts->Chart->PlotRect().Bottom - Form->Charts->Chart->PlotRect().Top - 10);
    EXPECT_EQ(CountColor(rectImg, MarkerColor(2)), 0);
    // The Smith chart has marker 1's dot.
    Form->Charts->SelectSmithMode(true);
    const QString smith = Home.File("smith.png");
    Ui.FileAnswers.push_back(smith);
    Form->Files->SaveChartImageMNU->trigger();
    const QImage smithImg(smith);
    ASSERT_FALSE(smithImg.isNull());
    EXPECT_GT(CountColor(smithImg, MarkerColor(1)), 20);
    EXPECT_EQ(CountColor(smithImg, MarkerColor(2)), 0);

    // The analysis read-out of the series circuit.
    M().AnalysisMNU->trigger();
    ASSERT_TRUE(Analysis().isVisible());
    ASSERT_TRUE(Analysis().Value(QStringLiteral("Resonance 1")));
    EXPECT_NEAR(*Analysis().Value(QStringLiteral("Resonance 1")), SerF0, 0.005 * SerF0);
    EXPECT_TRUE(Analysis().ValueText(QStringLiteral("Resonance 1")).endsWith(QStringLiteral("series")));
    EXPECT_NEAR(*Analysis().Value(QStringLiteral("Resonance 1: |Z|")), SerR, 0.1 * SerR);
    EXPECT_NEAR(*Analysis().Value(QStringLiteral("Minimum SWR at")), SerF0, 0.01 * SerF0);
    EXPECT_TRUE(Analysis().ValueText(QStringLiteral("Resonance 2")).isEmpty());

    // The next sweep (a parallel tank) updates the read-out; the markers stay.
    const double tankF0 = 1.0 / (2 * Pi * std::sqrt(1.0e-6 * 220e-12));
    Form->SetSimulatorDevice(TSimDevice::ParallelRlc(2000.0, 1.0e-6, 220e-12));
    Sweep();
    // (Where the tank's impedance is a few ohms, noise may add crossings of its own.)
    bool found = false;
    for (int n = 1; !Analysis().ValueText(QStringLiteral("Resonance %1").arg(n)).isEmpty(); ++n) {
        const QString name = QStringLiteral("Resonance %1").arg(n);
        if (std::fabs(*Analysis().Value(name) - tankF0) < 0.005 * tankF0) {
            found = true;
            EXPECT_TRUE(Analysis().ValueText(name).endsWith(QStringLiteral("parallel")));
            EXPECT_NEAR(*Analysis().Value(name + QStringLiteral(": |Z|")), 2000.0, 200.0);
        }
    }
    EXPECT_TRUE(found) << "no resonance near " << tankF0;
    EXPECT_EQ(M().Freq(1), 12e6);
    EXPECT_EQ(M().Freq(2), 45e6);
    EXPECT_TRUE(Ui.Errors.isEmpty()) << Ui.Errors.join('\n').toStdString();
}

TEST_F(MarkersTest, LowPassFilterReadOutMarkersAndCsvExport)
{
    Connect();
    Form->Measuring->TransModeRadioButton->click();
    Calibrate(false, 1000, 30000, 59);
    Form->SetSimulatorDevice(TSimDevice::LowPass(10.0e6));
    Sweep();
    ASSERT_TRUE(Form->Res->HasTransmissionData());

    M().AnalysisMNU->trigger();
    const std::optional<double> cutoff = Analysis().Value(QStringLiteral("-3 dB above"));
    ASSERT_TRUE(cutoff);
    EXPECT_NEAR(*cutoff, 10.0e6, 0.02 * 10.0e6);
    EXPECT_EQ(Analysis().ValueText(QStringLiteral("-3 dB below")), QStringLiteral("below the sweep's start"));
    ASSERT_TRUE(Analysis().Value(QStringLiteral("Passband gain")));
    EXPECT_NEAR(*Analysis().Value(QStringLiteral("Passband gain")), 0.0, 0.3);

    // The -3 dB button puts a marker on the cut-off; the panel reads the gain there.
    Select({vpTransGain, vpTransPhase});
    M().MarkersMNU->trigger();
    Panel().Minus3dBBtn->click();
    ASSERT_EQ(M().Count(), 1);
    EXPECT_EQ(*M().Freq(1), *cutoff);
    EXPECT_NEAR(PanelValue(1, vpTransGain), *Analysis().Value(QStringLiteral("Passband gain")) - 3.0, 0.05);
    EXPECT_FALSE(Panel().MinSwrBtn->isEnabled());
    EXPECT_FALSE(Panel().ResonancesBtn->isEnabled());
    Ui.Errors.clear();

    // File > Export Curves as CSV writes the same bytes as the command-line tool.
    ASSERT_TRUE(M().ExportCsvMNU->isEnabled());
    const QString csv = Home.File("curves.csv");
    Ui.FileAnswers.push_back(csv);
    M().ExportCsvMNU->trigger();
    EXPECT_EQ(Ui.FileRequests.back().DefaultSuffix, QStringLiteral("csv"));
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_EQ(bytes.toStdString(), CurvesCsv(*Form->Res));
    EXPECT_TRUE(bytes.startsWith("Freq_Hz,"));
    EXPECT_EQ(bytes.count('\n'), 60);
    // A file that cannot be written is reported.
    Ui.FileAnswers.push_back(Home.File("no/such/folder/curves.csv"));
    M().ExportCsvMNU->trigger();
    EXPECT_EQ(Ui.Errors.size(), 1);
}

}  // namespace
}  // namespace orvalis
