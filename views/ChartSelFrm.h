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

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

namespace orvalis {

// The chart draws at most this many curves; the list takes no more ticks of curves it can draw.
inline constexpr int MaxPlottedParams = 4;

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
    // Sets the group of the current results and repairs the selection so that what is ticked
    // in the group is what the chart draws: a measurement group (reflection, transmission)
    // without a ticked curve of its own gets its defaults instead of the raw curves, and the
    // raw group without a ticked raw curve gets its defaults added. Beyond MaxPlottedParams
    // ticked curves that can be drawn, raw ticks go first, then the last in catalogue order.
    void SetParamGroup(TVnaParamGroup AGroup);
    // The ticked parameters that can be drawn now (IsParamSelected): what the chart draws.
    TVnaParams TickedPlottable() const;
    // Why the last tick was refused (empty when none was): shown under the list.
    QString Note() const;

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
    void SetTicks(TVnaParams ATicked);
    void ShowNote(const QString& AText);
    void UpdateHeight();

    QLabel* NoteLabel = nullptr;
    int FListHeight = 0;

    QTreeWidget* ListView1;
    bool TrackChanges = false;
    TVnaParamGroup FParamGroup = vpgRawParams;
    TVnaParams Selection;
    // The raw curves a calibration sweep ticked by itself (not the user): a measurement's
    // group drops them again, so it shows its own curves.
    TVnaParams FAutoRaw;
    const TParamCurves& FParams;
    std::function<void()> FOnChange;
};

}  // namespace orvalis
