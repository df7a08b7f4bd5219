// The circuit drawing itself, apart from its widget: it needs only a painter (and so only
// QtGui), so the command-line tool draws its pictures without the widget library.
#include "views/RlcFrm.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "plot/CircuitText.h"
#include "plot/Plot.h"

namespace orvalis {

namespace {

constexpr int TankW = RlcPictureWidth;
constexpr int RowH = RlcPictureHeight;

// The drawing state of one pass: the column position, the row positions within a tank and
// the per-kind label numbers.
class TCircuitPainter {
public:
    TCircuitPainter(QPainter& APainter, const TRlcPictures& APictures, TRlcLayout& ALayout,
                    const TTankUncertaintyList* AUncertainty)
        : P(APainter), Pictures(APictures), Layout(ALayout), Uncertainty(AUncertainty)
    {
    }

    void Run(int AWidth, int AHeight, const TTankList& ATanks)
    {
        P.fillRect(QRect(0, 0, AWidth, AHeight), Qt::white);
        if (ATanks.empty())
            return;
        Layout.TotalW = RlcTotalWidth(int(ATanks.size()));
        const int x0 = std::max((AWidth - Layout.TotalW) / 2, 20);
        const int y0 = RowH / 2 + 6;
        Layout.X0 = x0;
        Layout.Y0 = y0;

        P.setPen(QPen(QColor(255, 0, 0), 1));
        P.setBrush(QColor(255, 0, 0));
        Disc(QRect(x0 - 7, y0 - 3, 7, 7));
        Disc(QRect(x0 + Layout.TotalW, y0 - 3, 7, 7));

        P.setPen(QPen(Qt::black, 1));
        P.setBrush(Qt::black);
        HLine(x0, x0 + 10, y0);
        X = x0 + 10;

        const TTank& first = ATanks.front();
        if (first.IsShortCircuit() || first.IsOpenCircuit()) {
            // The fitter delivers such a tank alone: one resistor of 0 or infinite ohms.
            YPrev = Y = y0;
            Element(rpResistor, {{first.IsShortCircuit() ? QStringLiteral("R1  0 Ω") : QStringLiteral("R1  ∞ Ω"), {}}});
            HLine(X + TankW, X + TankW + RlcTankGap, y0);
            return;
        }
        if (Uncertainty != nullptr && Uncertainty->size() != ATanks.size())
            Uncertainty = nullptr;
        for (std::size_t k = 0; k < ATanks.size(); ++k) {
            const TTank& t = ATanks[k];
            const TTankUncertainty u = Uncertainty != nullptr ? (*Uncertainty)[k] : TTankUncertainty();
            YPrev = Y = y0;
            if (t.C != 0.0f) {
                Element(rpCapacitor, {Label("C", CntC, t.C, u.C, "F")});
                ++CntC;
            }
            if (t.G != 0.0f) {
                const double g = t.G;
                const float r = DivS(1.0f, t.G);
                Element(rpResistor, {Label("R", CntR, r, std::isfinite(u.G) ? u.G / (g * g) : u.G, "Ω")});
                ++CntR;
            }
            if (t.L != InfiniteValue && t.R != InfiniteValue) {
                if (t.R != 0.0f) {
                    Element(rpInductorResistor,
                            {Label("L", CntL, t.L, u.L, "H"), Label("R", CntR, t.R, u.R, "Ω")});
                    ++CntR;
                    ++CntL;
                } else {
                    Element(rpInductor, {Label("L", CntL, t.L, u.L, "H")});
                    ++CntL;
                }
            }
            HLine(X + TankW, X + TankW + RlcTankGap, y0);
            X += TankW + RlcTankGap;
        }
    }

private:
    QPainter& P;
    const TRlcPictures& Pictures;
    TRlcLayout& Layout;
    const TTankUncertaintyList* Uncertainty;
    int X = 0, Y = 0, YPrev = 0;

    // The uncertainty row under a value: its text, and whether the value is determined.
    struct TSpread {
        QString Text;
        bool Determined = true;
    };
    // A value's label and the row under it (no row when Text is empty).
    struct TLabel {
        QString Text;
        TSpread Spread;
    };

    // "C1  120.13 pF" over "± 0.20 pF": the value with the digits its uncertainty supports.
    TLabel Label(const char* AKind, int ACount, double AValue, double AUncertainty, const char* AUnit) const
    {
        const double u = Uncertainty != nullptr ? AUncertainty : 0.0;
        const TValueText t = ValueWithUncertainty(AValue, u, AUnit);
        TLabel label{QString("%1%2  %3").arg(AKind).arg(ACount).arg(QString::fromStdString(t.Value)), {}};
        if (u != 0.0)
            label.Spread = {QString::fromStdString(t.Uncertainty), IsDetermined(AValue, u)};
        return label;
    }
    int CntC = 1, CntR = 1, CntL = 1;

    // A filled circle in the box ABox (right and bottom exclusive), outline included.
    void Disc(const QRect& ABox) { P.drawEllipse(ABox.adjusted(0, 0, -1, -1)); }

    // A line from AX1 up to, not including, AX2 (the next part starts there).
    void HLine(int AX1, int AX2, int AY) { P.drawLine(AX1, AY, AX2 - 1, AY); }
    void VLine(int AX, int AY1, int AY2) { P.drawLine(AX, AY1, AX, AY2 - 1); }

    void Element(TRlcPicture APicture, std::initializer_list<TLabel> ALabels)
    {
        const QPoint topLeft(X, Y - RowH / 2);
        P.drawImage(topLeft, Pictures[APicture]);
        Layout.Elements.push_back({APicture, topLeft});
        ConnectRow();
        for (const TLabel& label : ALabels) {
            DrawLabel(label.Text);
            if (!label.Spread.Text.isEmpty())
                DrawLabel(label.Spread.Text, label.Spread.Determined ? QColor(0, 0, 255) : QColor(255, 0, 0));
        }
    }

    // Joins an element below the first one to the element above by the column's two rails.
    void ConnectRow()
    {
        if (Y > YPrev) {
            VLine(X, YPrev, Y);
            VLine(X + TankW - 1, YPrev, Y);
            Disc(QRect(X - 2, YPrev - 2, 5, 5));
            Disc(QRect(X + TankW - 3, YPrev - 2, 5, 5));
        }
        YPrev = Y;
        Y += RowH;
    }

    void DrawLabel(const QString& AText, const QColor& AColor = QColor(0, 0, 255))
    {
        const QFontMetrics fm(P.font(), P.device());
        const QPoint topLeft(X + (TankW - fm.horizontalAdvance(AText)) / 2, Y - RowH / 2);
        P.save();
        P.setPen(AColor);
        P.drawText(topLeft + QPoint(0, fm.ascent()), AText);
        P.restore();
        Layout.Labels.push_back({AText, topLeft});
        Y += RowH;
    }
};

}  // namespace

int RlcTotalWidth(int ATankCount)
{
    return ATankCount * (TankW + RlcTankGap) + 10;
}

TRlcLayout DrawCircuit(QPainter& APainter, int AWidth, int AHeight, const TTankList& ATanks,
                       const TRlcPictures& APictures, const TTankUncertaintyList* AUncertainty)
{
    TRlcLayout layout;
    APainter.save();
    APainter.setRenderHint(QPainter::Antialiasing, false);
    TCircuitPainter(APainter, APictures, layout, AUncertainty).Run(AWidth, AHeight, ATanks);
    APainter.restore();
    return layout;
}

}  // namespace orvalis
