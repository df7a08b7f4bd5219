#include "views/ChartSelFrm.h"

#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace orvalis {

namespace {

constexpr int ParamRole = Qt::UserRole;

// Draws each row bold or grey from the frame's current answer, so a change of the results
// shows at the next repaint without touching the items.
class TSelectionDelegate : public QStyledItemDelegate {
public:
    TSelectionDelegate(const TChartSelectionFrame& AFrame, QObject* AParent)
        : QStyledItemDelegate(AParent), FFrame(AFrame)
    {
    }

protected:
    void initStyleOption(QStyleOptionViewItem* AOption, const QModelIndex& AIndex) const override
    {
        QStyledItemDelegate::initStyleOption(AOption, AIndex);
        const QVariant v = AIndex.siblingAtColumn(0).data(ParamRole);
        if (!v.isValid())
            return;
        const auto pm = static_cast<TVnaParam>(v.toInt());
        AOption->font = FFrame.RowFont(pm);
        AOption->fontMetrics = QFontMetrics(AOption->font);
        AOption->palette.setColor(QPalette::Text, FFrame.RowColor(pm));
    }

private:
    const TChartSelectionFrame& FFrame;
};

}  // namespace

TChartSelectionFrame::TChartSelectionFrame(const TParamCurves& AParams, QWidget* AParent)
    : QFrame(AParent), ListView1(new QTreeWidget(this)), FParams(AParams)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(3, 3, 3, 3);
    layout->setSpacing(0);
    layout->addWidget(ListView1);

    ListView1->setColumnCount(2);
    ListView1->setHeaderHidden(true);
    ListView1->setRootIsDecorated(false);
    ListView1->setUniformRowHeights(true);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ListView1->header()->setStretchLastSection(true);
    ListView1->setColumnWidth(0, 85);
    ListView1->setItemDelegate(new TSelectionDelegate(*this, ListView1));

    QObject::connect(ListView1, &QTreeWidget::itemChanged, this,
                     [this](QTreeWidgetItem* AItem, int) { ListViewChange(AItem); });
}

QTreeWidgetItem* TChartSelectionFrame::RowOf(TVnaParam APm) const
{
    if (APm < 0 || APm >= ListView1->topLevelItemCount())
        return nullptr;
    return ListView1->topLevelItem(APm);
}

void TChartSelectionFrame::PrepareToShow()
{
    TrackChanges = false;
    for (int i = 0; i < VnaParamCount; ++i) {
        const TParamInfo& info = ParamInfo[i];
        auto* item = new QTreeWidgetItem;
        item->setText(0, QString::fromStdString(info.ParamLabel));
        item->setText(1, QString::fromStdString(info.ParamName));
        item->setData(0, ParamRole, i);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Unchecked);
        ListView1->addTopLevelItem(item);
    }
    TrackChanges = true;

    // Tall enough for every row: the rows' own heights plus the list's frame and our inset.
    ListView1->ensurePolished();
    int rows = 0;
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i)
        rows += ListView1->sizeHintForRow(i);
    const int listHeight = rows + 2 * ListView1->frameWidth();
    ListView1->setMinimumHeight(listHeight);
    const QMargins m = contentsMargins() + layout()->contentsMargins();
    setFixedHeight(listHeight + m.top() + m.bottom());
}

void TChartSelectionFrame::SetParamGroup(TVnaParamGroup AGroup)
{
    FParamGroup = AGroup;
    TrackChanges = false;

    TVnaParams checked;
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i)
        if (ListView1->topLevelItem(i)->checkState(0) == Qt::Checked)
            checked.Include(static_cast<TVnaParam>(i));
    Selection = checked;

    if ((Selection * GroupParams[AGroup]).Empty()) {
        Selection += DefaultGroupParams[AGroup];
        for (int i = 0; i < ListView1->topLevelItemCount(); ++i)
            if (Selection.Contains(static_cast<TVnaParam>(i)))
                ListView1->topLevelItem(i)->setCheckState(0, Qt::Checked);
    }

    TrackChanges = true;
    ListView1->viewport()->update();
}

bool TChartSelectionFrame::IsParamPlottable(TVnaParam APm) const
{
    if (APm < 0 || APm >= VnaParamCount)
        return false;
    return GroupParams[FParamGroup].Contains(APm) && !FParams[APm].empty();
}

bool TChartSelectionFrame::IsParamSelected(TVnaParam APm) const
{
    return IsParamPlottable(APm) && Selection.Contains(APm);
}

QFont TChartSelectionFrame::RowFont(TVnaParam APm) const
{
    QFont f = ListView1->font();
    f.setBold(IsParamPlottable(APm));
    return f;
}

QColor TChartSelectionFrame::RowColor(TVnaParam APm) const
{
    const QPalette& pal = ListView1->palette();
    return IsParamPlottable(APm) ? pal.color(QPalette::Active, QPalette::Text)
                                 : pal.color(QPalette::Disabled, QPalette::Text);
}

void TChartSelectionFrame::ListViewChange(QTreeWidgetItem* AItem)
{
    if (!AItem || AItem->text(0).isEmpty() || !TrackChanges)
        return;
    const QVariant v = AItem->data(0, ParamRole);
    if (!v.isValid())
        return;
    const auto pm = static_cast<TVnaParam>(v.toInt());
    if (AItem->checkState(0) == Qt::Checked)
        Selection.Include(pm);
    else
        Selection.Exclude(pm);
    if (FOnChange)
        FOnChange();
}

}  // namespace orvalis
