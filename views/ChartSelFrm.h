#pragma once
// The "Plotted Parameters" list: one check box per catalogue parameter, in catalogue order.
// Rows that can be plotted now (in the current group and with a curve) are bold, the others
// grey. The user's choice is kept as a set; when none of the checked parameters belongs to the
// current group, the group's default choice is added and checked.
#include <array>
#include <functional>

#include <QColor>
#include <QFont>
#include <QFrame>

#include "results/VnaResults.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace orvalis {

class TChartSelectionFrame : public QFrame {
public:
    // The curves of the results, indexed by parameter (TVnaResults::Params): read to tell
    // which parameters have data. The array must outlive the frame.
    using TParamCurves = std::array<TPlotArray, VnaParamCount>;

    explicit TChartSelectionFrame(const TParamCurves& AParams, QWidget* AParent = nullptr);

    // Called after every check-box change made by the user (the chart's ParamsToChart).
    void SetOnChange(std::function<void()> AOnChange) { FOnChange = std::move(AOnChange); }

    // Fills the list (once, when the window is first shown) and makes the frame tall enough
    // for every row without a scroll bar.
    void PrepareToShow();

    TVnaParamGroup ParamGroup() const { return FParamGroup; }
    // Sets the group of the current results and repairs the selection: if no checked
    // parameter belongs to the group, the group's defaults are added and checked.
    void SetParamGroup(TVnaParamGroup AGroup);

    // In the current group and with a non-empty curve.
    bool IsParamPlottable(TVnaParam APm) const;
    // Plottable and selected: the question the chart asks.
    bool IsParamSelected(TVnaParam APm) const;

    TVnaParams GetSelection() const { return Selection; }
    QTreeWidget* ListView() const { return ListView1; }
    // The row's item, or nullptr before PrepareToShow.
    QTreeWidgetItem* RowOf(TVnaParam APm) const;

    // How a row is drawn: bold in the list's text colour when plottable, else normal and grey.
    QFont RowFont(TVnaParam APm) const;
    QColor RowColor(TVnaParam APm) const;

private:
    void ListViewChange(QTreeWidgetItem* AItem);

    QTreeWidget* ListView1;
    bool TrackChanges = false;
    TVnaParamGroup FParamGroup = vpgRawParams;
    TVnaParams Selection;
    const TParamCurves& FParams;
    std::function<void()> FOnChange;
};

}  // namespace orvalis
