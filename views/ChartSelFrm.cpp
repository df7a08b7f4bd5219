/*
 * Builds the parameter check list and keeps its ticks, held in Selection, in step with the current
 * parameter group and with which curves have data. The delegate asks the frame for each row's font
 * and colour at paint time, so a repaint of the viewport is all a change of data needs.
 * SetParamGroup rewrites the ticks with TrackChanges off, so its own setCheckState calls never
 * reach ListViewChange. ListViewChange records the user's ticks, refuses one beyond
 * MaxPlottedParams and calls the change callback. PrepareToShow creates the rows that RowOf,
 * SetTicks and SetParamGroup index, so it must run first.
 */
#include "views/ChartSelFrm.h"

#include <QHeaderView>
#include <QLabel>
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
        // Only column 0 carries the parameter, so a cell of column 1 looks it up there; a row
        // without it keeps the default look.
        const QVariant v = AIndex.siblingAtColumn(0).data(ParamRole);
        if (!v.isValid())
            return;
        const auto pm = static_cast<TVnaParam>(v.toInt());
        AOption->font = FFrame.RowFont(pm);
        // The metrics are replaced together with the font, so the cell's text is measured with the
        // bold font it is drawn in.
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
    NoteLabel = new QLabel(this);
    NoteLabel->setObjectName(QStringLiteral("SelectionNote"));
    NoteLabel->setWordWrap(true);
    NoteLabel->setStyleSheet(QStringLiteral("color: rgb(160, 64, 0);"));
    NoteLabel->hide();
    layout->addWidget(NoteLabel);

    ListView1->setColumnCount(2);
    ListView1->setHeaderHidden(true);
    ListView1->setRootIsDecorated(false);
    ListView1->setUniformRowHeights(true);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ListView1->header()->setStretchLastSection(true);
    ListView1->setColumnWidth(0, 85);
    // Parented to the list, the delegate is deleted with it; its reference to this frame stays
    // valid because the list is the frame's child.
    ListView1->setItemDelegate(new TSelectionDelegate(*this, ListView1));

    QObject::connect(ListView1, &QTreeWidget::itemChanged, this,
                     [this](QTreeWidgetItem* AItem, int) { ListViewChange(AItem); });
}

QTreeWidgetItem* TChartSelectionFrame::RowOf(TVnaParam APm) const
{
    // The rows are created in catalogue order, so a parameter's value is its row index; before
    // PrepareToShow there are no rows, and every parameter gives nullptr.
    if (APm < 0 || APm >= ListView1->topLevelItemCount())
        return nullptr;
    return ListView1->topLevelItem(APm);
}

void TChartSelectionFrame::PrepareToShow()
{
    // Off while the rows are built and ticked, so that setup is not taken for the user's ticks.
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
    // For example, 20 rows of 18 pixels in a 1-pixel frame give 362 pixels.
    FListHeight = rows + 2 * ListView1->frameWidth();
    ListView1->setMinimumHeight(FListHeight);
    UpdateHeight();
}

void TChartSelectionFrame::UpdateHeight()
{
    // Zero until PrepareToShow has measured the list; before that the frame's height is left
    // alone.
    if (FListHeight == 0)
        return;
    // Both the frame's own margins and the layout's 3-pixel inset add to the height.
    const QMargins m = contentsMargins() + layout()->contentsMargins();
    // A list not yet laid out can be 0 wide, so the note is wrapped for at least 100 pixels;
    // heightForWidth can return -1, which the next line counts as 0.
    const int note = NoteLabel->isVisibleTo(this) ? NoteLabel->heightForWidth(std::max(ListView1->width(), 100)) : 0;
    setFixedHeight(FListHeight + std::max(note, 0) + m.top() + m.bottom());
}

void TChartSelectionFrame::ShowNote(const QString& AText)
{
    NoteLabel->setText(AText);
    NoteLabel->setVisible(!AText.isEmpty());
    UpdateHeight();
}

QString TChartSelectionFrame::Note() const
{
    // isVisibleTo(this) gives the note's own state, whether or not the frame itself is on screen.
    return NoteLabel->isVisibleTo(this) ? NoteLabel->text() : QString();
}

TVnaParams TChartSelectionFrame::TickedPlottable() const
{
    TVnaParams result;
    for (int i = 0; i < VnaParamCount; ++i)
        if (IsParamSelected(static_cast<TVnaParam>(i)))
            result.Include(static_cast<TVnaParam>(i));
    return result;
}

void TChartSelectionFrame::SetTicks(TVnaParams ATicked)
{
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i)
        ListView1->topLevelItem(i)->setCheckState(0, ATicked.Contains(static_cast<TVnaParam>(i)) ? Qt::Checked
                                                                                                 : Qt::Unchecked);
}

void TChartSelectionFrame::SetParamGroup(TVnaParamGroup AGroup)
{
    FParamGroup = AGroup;
    // Kept off for the whole repair, so the SetTicks below is not read back as user ticks.
    TrackChanges = false;

    // Selection is rebuilt from the rows' check boxes, including ticks of parameters that cannot
    // be plotted now.
    TVnaParams checked;
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i)
        if (ListView1->topLevelItem(i)->checkState(0) == Qt::Checked)
            checked.Include(static_cast<TVnaParam>(i));
    Selection = checked;

    const TVnaParams raw = GroupParams[vpgRawParams];
    // For a measurement group, its own parameters are the group's minus the raw ones, which belong
    // to every group; for the raw group they are the raw ones.
    const TVnaParams own = AGroup == vpgRawParams ? raw : GroupParams[AGroup] - raw;
    // Once the group has a measurement of its own, the raw curves a calibration sweep ticked
    // give way to it; until then they are all there is to see.
    bool measured = false;
    // measured becomes true once any own parameter has a non-empty curve; for the raw group the
    // loop does not run.
    for (int i = 0; i < VnaParamCount && AGroup != vpgRawParams; ++i)
        measured = measured || (own.Contains(static_cast<TVnaParam>(i)) && !FParams[i].empty());
    if (measured) {
        // Only the raw ticks the calibration sweep added go; raw ticks the user made have left
        // FAutoRaw in ListViewChange and stay.
        Selection -= FAutoRaw;
        FAutoRaw = TVnaParams();
    }
    if ((Selection * own).Empty()) {
        // Raw curves left ticked by a calibration sweep would otherwise stand in for the
        // measurement's own curves (they belong to every group).
        if (AGroup != vpgRawParams)
            Selection -= raw;
        else
            FAutoRaw += DefaultGroupParams[AGroup] - Selection;
        Selection += DefaultGroupParams[AGroup];
    }
    // No more ticks with a curve than the chart draws.
    for (int i = VnaParamCount - 1; i >= 0 && TickedPlottable().Count() > MaxPlottedParams; --i)
        if (raw.Contains(static_cast<TVnaParam>(i)) && IsParamPlottable(static_cast<TVnaParam>(i)))
            Selection.Exclude(static_cast<TVnaParam>(i));
    // If raw ticks were not enough, plottable ticks go from the end of the catalogue until
    // MaxPlottedParams remain.
    for (int i = VnaParamCount - 1; i >= 0 && TickedPlottable().Count() > MaxPlottedParams; --i)
        if (IsParamPlottable(static_cast<TVnaParam>(i)))
            Selection.Exclude(static_cast<TVnaParam>(i));
    SetTicks(Selection);
    ShowNote(QString());

    TrackChanges = true;
    // The rows' bold or grey look may change with the group while the items stay as they are, so
    // the delegate must repaint them.
    ListView1->viewport()->update();
}

bool TChartSelectionFrame::IsParamPlottable(TVnaParam APm) const
{
    // The range check also guards the index into FParams.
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
    // Changes made while TrackChanges is off come from the frame itself, not the user.
    if (!AItem || AItem->text(0).isEmpty() || !TrackChanges)
        return;
    const QVariant v = AItem->data(0, ParamRole);
    if (!v.isValid())
        return;
    const auto pm = static_cast<TVnaParam>(v.toInt());
    if (AItem->checkState(0) == Qt::Checked) {
        // Counted before this tick joins Selection, so reaching the limit means it would be one
        // too many; ticks of parameters that cannot be drawn now are always accepted.
        if (IsParamPlottable(pm) && TickedPlottable().Count() >= MaxPlottedParams) {
            // A tick the chart would not draw is refused, with the reason.
            TrackChanges = false;
            // Unticking fires itemChanged again; with TrackChanges off, it is not taken for the
            // user's untick.
            AItem->setCheckState(0, Qt::Unchecked);
            TrackChanges = true;
            ShowNote(QStringLiteral("At most %1 curves are drawn: untick one first.").arg(MaxPlottedParams));
            return;
        }
        Selection.Include(pm);
    } else {
        Selection.Exclude(pm);
    }
    // Once the user has chosen a raw parameter, a measurement group no longer drops it.
    FAutoRaw.Exclude(pm);  // the user's choice now
    ShowNote(QString());
    // Only accepted user changes reach the callback; a refused tick returns above.
    if (FOnChange)
        FOnChange();
}

}  // namespace orvalis
