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
