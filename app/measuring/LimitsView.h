#pragma once
// VNA > Limit lines...: upper and lower limits on the curves from a limits INI file (as
// orvalis-cli --limits reads it), switched on or off. While on, the rectangular chart draws each
// segment on the curve it limits, and every measurement the window shows is checked: the
// status line's verdict says PASS (green) or FAIL (red, with the first failing frequency), and
// during a live run how many of its sweeps failed so far.
#include <QObject>
#include <QString>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "analysis/Limits.h"
#include "app/base/UiServices.h"
#include "views/ChartLimits.h"

class QAction;
class QCheckBox;
class QDialog;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QMenu;
class QToolButton;
class QWidget;

namespace orvalis {

class TVnaResults;

class TLimitLines : public QObject {
public:
    TLimitLines(QWidget* AWindow, TUiServices AUi);

    // Reads a limits file; one that cannot be used raises ELimitsError (or a file error) and
    // the choice stays as it was. A new file keeps the switch as it was.
    void Load(const QString& AFileName);
    void Clear();
    // Raises std::runtime_error when switched on without limits.
    void SetOn(bool AOn);
    bool On() const { return FOn && FLimits.has_value(); }
    QString FileName() const { return FFileName; }
    // The choice kept in the settings, taken back at start: a file that can no longer be read
    // leaves the limits off, and the returned message says why (empty when all went well).
    QString Restore(const std::string& AFileName, bool AOn);

    QAction* AddMenuItem(QMenu* AMenu);
    void Execute();

    // The results now shown, checked when on (nothing is shown when off or without data).
    // ALiveRun: the number of the live run the sweep belongs to, counted among its sweeps (a
    // new number starts the count again); 0 for anything else.
    void Check(const TVnaResults& ARes, int ALiveRun);

    // The segments for the chart; none when off.
    TChartLimitLines Lines() const;
    // The verdict of the last measurement checked; none when off or when it could not be checked.
    const std::optional<TLimitResult>& Last() const { return FLast; }
    QString VerdictText() const;
    std::size_t LiveSweeps() const { return FLiveSweeps; }
    std::size_t LiveFailures() const { return FLiveFailures; }

    // The verdict, for the status line; hidden while there is none.
    QLabel* Verdict = nullptr;
    QAction* MenuAction = nullptr;
    QDialog* Dialog = nullptr;
    QLineEdit* FileEdit = nullptr;
    QToolButton* BrowseBtn = nullptr;
    QCheckBox* OnBox = nullptr;
    QDialogButtonBox* Buttons = nullptr;

    // After every change of file or switch (the chart and the verdict follow).
    std::function<void()> OnChange;

    static const QColor PassColor;
    static const QColor FailColor;

private:
    void CreateDialog();
    void Changed();
    void ShowVerdict(const QString& AText, const QColor& AColor);

    QWidget* FWindow;
    TUiServices FUi;
    std::optional<TLimits> FLimits;
    QString FFileName;
    bool FOn = false;
    std::optional<TLimitResult> FLast;
    QString FNotChecked;  // why the last measurement could not be checked
    int FLiveRun = 0;  // the run of the last check, 0: not a live run
    std::size_t FLiveSweeps = 0;
    std::size_t FLiveFailures = 0;
};

}  // namespace orvalis
