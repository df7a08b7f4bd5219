/*
 * Lays items out left to right in rows and keeps the bar as tall as those rows. TFlowLayout owns
 * the items in FItems. Place finds the rows in one pass and the positions in a second, and it
 * serves both setGeometry, which applies them, and HeightAt, which only measures. TWrapBar fixes
 * its own height to HeightAt of its width after each resize or layout request.
 */
#include "app/base/WrapBar.h"

#include <QEvent>
#include <QWidgetItem>
#include <algorithm>

namespace orvalis {

TFlowLayout::TFlowLayout(QWidget* AParent) : QLayout(AParent) {}

TFlowLayout::~TFlowLayout()
{
    // Deletes the layout items, not their widgets, which stay children of the parent widget.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void TFlowLayout::addItem(QLayoutItem* AItem)
{
    FItems.append(AItem);
}

void TFlowLayout::InsertWidget(int AIndex, QWidget* AWidget)
{
    // Makes AWidget a child of the layout's widget before it is wrapped; invalidate then asks for
    // a new layout.
    addChildWidget(AWidget);
    auto* item = new QWidgetItem(AWidget);
    if (AIndex < 0 || AIndex > FItems.size())
        FItems.append(item);
    else
        FItems.insert(AIndex, item);
    invalidate();
}

int TFlowLayout::count() const
{
    return int(FItems.size());
}

QLayoutItem* TFlowLayout::itemAt(int AIndex) const
{
    return AIndex >= 0 && AIndex < FItems.size() ? FItems[AIndex] : nullptr;
}

QLayoutItem* TFlowLayout::takeAt(int AIndex)
{
    return AIndex >= 0 && AIndex < FItems.size() ? FItems.takeAt(AIndex) : nullptr;
}

namespace {

QSize ItemSize(const QLayoutItem* AItem)
{
    return AItem->sizeHint().expandedTo(AItem->minimumSize());
}

}  // namespace

QSize TFlowLayout::sizeHint() const
{
    int w = 0, h = 0, n = 0;
    for (const QLayoutItem* item : FItems) {
        if (item->isEmpty())
            continue;
        const QSize s = ItemSize(item);
        // Spacing counts only between visible items: widths 40, 60 and 30 with spacing 6 give 40 +
        // 6 + 60 + 6 + 30 = 142 before margins.
        w += s.width() + (n++ > 0 ? spacing() : 0);
        h = std::max(h, s.height());
    }
    const QMargins m = contentsMargins();
    return {w + m.left() + m.right(), h + m.top() + m.bottom()};
}

QSize TFlowLayout::minimumSize() const
{
    int w = 0, h = 0;
    for (const QLayoutItem* item : FItems) {
        if (item->isEmpty())
            continue;
        const QSize s = ItemSize(item);
        // One item per row is the narrowest the bar can go.
        w = std::max(w, s.width());
        h = std::max(h, s.height());
    }
    const QMargins m = contentsMargins();
    return {w + m.left() + m.right(), h + m.top() + m.bottom()};
}

void TFlowLayout::setGeometry(const QRect& ARect)
{
    QLayout::setGeometry(ARect);
    Place(ARect, true);
}

int TFlowLayout::HeightAt(int AWidth) const
{
    // The rectangle's height is never read; only its width decides the rows.
    return Place(QRect(0, 0, AWidth, 0), false);
}

int TFlowLayout::Place(const QRect& ARect, bool AApply) const
{
    const QRect r = ARect.marginsRemoved(contentsMargins());
    // A negative spacing counts as no gap.
    const int gap = std::max(spacing(), 0);
    // Rows first (their heights centre the items), then the places.
    struct TRow {
        int First, End, Height;
    };
    QList<TRow> rows;
    int x = 0;
    for (int i = 0; i < FItems.size(); ++i) {
        if (FItems[i]->isEmpty())
            continue;
        const QSize s = ItemSize(FItems[i]);
        // A new row starts when the next item would pass the right edge, but only once the row
        // holds an item, so an item wider than the bar still gets a row of its own. At width 100
        // and gap 6, items 40, 50 and 30 give the rows 40 + 6 + 50 = 96 and 30.
        if (rows.isEmpty() || (x > 0 && x + gap + s.width() > r.width())) {
            rows.append({i, i + 1, s.height()});
            x = s.width();
        } else {
            x += gap + s.width();
            rows.last().End = i + 1;
            rows.last().Height = std::max(rows.last().Height, s.height());
        }
    }
    int y = r.top();
    for (int k = 0; k < rows.size(); ++k) {
        const TRow& row = rows[k];
        if (k > 0)
            y += gap;
        int left = r.left();
        for (int i = row.First; i < row.End; ++i) {
            if (FItems[i]->isEmpty())
                continue;
            const QSize s = ItemSize(FItems[i]);
            if (AApply)
                FItems[i]->setGeometry(QRect(QPoint(left, y + (row.Height - s.height()) / 2), s));
            left += s.width() + gap;
        }
        y += row.Height;
    }
    const QMargins m = contentsMargins();
    // With no visible items, this is just the top and bottom margins.
    return y - r.top() + m.top() + m.bottom();
}

TWrapBar::TWrapBar(QWidget* AParent) : QWidget(AParent), FFlow(new TFlowLayout(this)) {}

void TWrapBar::resizeEvent(QResizeEvent* AEvent)
{
    QWidget::resizeEvent(AEvent);
    FitHeight();
}

bool TWrapBar::event(QEvent* AEvent)
{
    // A control shown, hidden or grown changes the rows as a resize does.
    if (AEvent->type() == QEvent::LayoutRequest)
        FitHeight();
    return QWidget::event(AEvent);
}

void TWrapBar::FitHeight()
{
    // The height depends on the width alone, so this settles after one round.
    const int h = FFlow->HeightAt(width());
    // The height is set only when it differs, which avoids a layout request on every pass. A
    // height change leaves the width, and so the result, as it was.
    if (h != minimumHeight() || h != maximumHeight())
        setFixedHeight(h);
}

}  // namespace orvalis
