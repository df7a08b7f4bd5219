#include "views/RlcFrm.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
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

TRlcFrame::TRlcFrame(QWidget* AParent) : QFrame(AParent), FPictures(MakeRlcPictures())
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(3, 3, 3, 3);
    layout->setSpacing(0);

    FCaption = new QLabel(QStringLiteral("No Fit"), this);
    FCaption->setAlignment(Qt::AlignCenter);
    layout->addWidget(FCaption);

    FScrollBox = new QScrollArea(this);
    FScrollBox->setFrameShape(QFrame::NoFrame);
    FScrollBox->setWidgetResizable(false);
    FScrollBox->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A view lower than the drawing scrolls rather than hiding the last rows.
    FScrollBox->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    FScrollBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    FScrollBox->horizontalScrollBar()->setTracking(true);
    FImage1 = new QLabel;
    FImage1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    FScrollBox->setWidget(FImage1);
    FScrollBox->hide();
    FScrollBox->viewport()->installEventFilter(this);
    layout->addWidget(FScrollBox);
    FNote = new QLabel(this);
    FNote->setWordWrap(true);
    FNote->hide();
    layout->addWidget(FNote);
}

void TRlcFrame::PlotCircuit(const TTankList* ATanks, const TTankUncertaintyList& AUncertainty)
{
    FUncertainty = AUncertainty;
    const bool has = ATanks != nullptr && !ATanks->empty();
    FHasCircuit = has;
    FTanks = has ? *ATanks : TTankList();
    if (FUncertainty.size() != FTanks.size())
        FUncertainty.clear();
    FScrollBox->setVisible(FHasCircuit);
    FCaption->setVisible(!FHasCircuit);
    Redraw();
}

void TRlcFrame::SetShowUncertainty(bool AShow)
{
    FShowUncertainty = AShow;
    Redraw();
}

void TRlcFrame::SetNote(const QString& ANote)
{
    FNote->setText(ANote);
    FNote->setVisible(!ANote.isEmpty());
    updateGeometry();
}

void TRlcFrame::PlotCircuit(const TTankList* ATanks)
{
    // An empty list is what a failed fit leaves: there is no circuit to draw either.
    FHasCircuit = ATanks != nullptr && !ATanks->empty();
    FTanks = FHasCircuit ? *ATanks : TTankList();
    FUncertainty.clear();
    FScrollBox->setVisible(FHasCircuit);
    FCaption->setVisible(!FHasCircuit);
    Redraw();
}

QSize TRlcFrame::BitmapSize() const
{
    // As wide as the view or the circuit with room for the terminals, as high as the view.
    const int viewW = std::max(FScrollBox->viewport()->width(), 1);
    const int viewH = std::max(FScrollBox->viewport()->height(), 1);
    const int totalW = FHasCircuit ? RlcTotalWidth(int(FTanks.size())) : 0;
    return QSize(std::max(viewW, totalW + 40), std::max(viewH, FHasCircuit ? FContentHeight : 0));
}

QSize TRlcFrame::EmptyViewSize() const
{
    // The area the caption fills: the view's place inside the frame and the layout's margins.
    return contentsRect().marginsRemoved(layout()->contentsMargins()).size().expandedTo(QSize(1, 1));
}

QImage TRlcFrame::Bitmap() const
{
    if (FHasCircuit)
        return FBitmap;
    // Made on request: before the first circuit there has been no drawing to keep.
    QImage white(EmptyViewSize(), QImage::Format_RGB888);
    white.fill(Qt::white);
    return white;
}

void TRlcFrame::Paint(QPainter& APainter, QSize ASize) const
{
    if (!FHasCircuit) {
        APainter.fillRect(QRect(QPoint(0, 0), ASize), Qt::white);
        return;
    }
    APainter.setFont(font());
    // The same content as the bitmap, "± u" rows included.
    DrawCircuit(APainter, ASize.width(), ASize.height(), FTanks, FPictures,
                FShowUncertainty && !FUncertainty.empty() ? &FUncertainty : nullptr);
}

void TRlcFrame::Redraw()
{
    const QSize size = BitmapSize();
    FBitmap = QImage(size, QImage::Format_RGB888);
    QPainter p(&FBitmap);
    p.setFont(font());
    FLayout = DrawCircuit(p, size.width(), size.height(), FTanks, FPictures,
                          FShowUncertainty && !FUncertainty.empty() ? &FUncertainty : nullptr);
    p.end();
    FImage1->setPixmap(QPixmap::fromImage(FBitmap));
    FImage1->resize(FBitmap.size());
    // The drawing starts at the top whatever the height: its lowest row is known now.
    const int lineH = QFontMetrics(font()).height();
    int bottom = 0;
    for (const TRlcLabel& l : FLayout.Labels)
        bottom = std::max(bottom, l.TopLeft.y() + lineH);
    for (const TRlcElement& e : FLayout.Elements)
        bottom = std::max(bottom, e.TopLeft.y() + RlcPictureHeight);
    const int content = FHasCircuit ? bottom + 6 : 0;
    if (content != FContentHeight) {
        FContentHeight = content;
        updateGeometry();
        if (FBitmap.height() < FContentHeight)
            Redraw();
    }
}

QSize TRlcFrame::minimumSizeHint() const
{
    QSize s = QFrame::minimumSizeHint();
    if (!FHasCircuit)
        return s;
    const QMargins m = contentsMargins() + layout()->contentsMargins();
    int h = FContentHeight + m.top() + m.bottom() + FScrollBox->horizontalScrollBar()->sizeHint().height();
    if (FNote->isVisibleTo(this))
        h += FNote->heightForWidth(std::max(FNote->width(), 100));
    return {s.width(), std::max(s.height(), h)};
}

bool TRlcFrame::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    // The view gets its size from the layout (and loses the scroll bar's height) after the
    // call; draw again for the new view so the circuit stays centred and as high as the view.
    // The bitmap's size depends only on the view's, so this settles after one more round.
    if (AWatched == FScrollBox->viewport() && AEvent->type() == QEvent::Resize && FHasCircuit &&
        BitmapSize() != FBitmap.size())
        Redraw();
    return QFrame::eventFilter(AWatched, AEvent);
}

}  // namespace orvalis
