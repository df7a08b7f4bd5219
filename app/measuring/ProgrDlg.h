#pragma once
// The small modal window shown while a sweep runs: progress, Cancel (and Esc), and the place
// where a lost link during the sweep is reported. It never drives the sweep: the sweep advances
// through the client's datagram handling while this dialog's modal loop runs.
#include <QDialog>
#include <functional>

#include "app/base/UiServices.h"

#include <QElapsedTimer>
#include <QString>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace orvalis {

// "Sweep 2 of 4, point 312 of 600, about 12 s left": the sweep only when there are several, the
// time left when known.
QString ProgressText(int ASweep, int ASweeps, int APoint, int APoints, std::optional<double> ASecondsLeft);
// The time left from the time taken so far for a fraction (0..1) of the work; nothing before
// there is enough to go by.
std::optional<double> SecondsLeft(double AElapsedSeconds, double AFraction);

class TProgressDialog : public QDialog {
    Q_OBJECT
public:
    // AAbortScan is called whenever the dialog closes (the client's AbortScan); AErrorBox shows
    // "No response from VNA".
    TProgressDialog(QWidget* AParent, std::function<void()> AAbortScan, TErrorBoxProc AErrorBox);

    // Progress bar to 0, then modal until the sweep ends, the user cancels or the link fails.
    void Execute();

    // A lost link: if visible, the error box at the dialog's corner, then close. Otherwise
    // nothing.
    void Error();

    // Sets the position in the way that skips the bar's animation: one higher, then back.
    void SetPosition(int APosition);
    // The line under the bar: sweep ASweep of ASweeps (from 1), point APoint of APoints, and the
    // time left, estimated from the time since Execute for AFraction (0..1) of the whole work.
    void SetDetail(int ASweep, int ASweeps, int APoint, int APoints, double AFraction);

    void done(int AResult) override;

    // --- public for tests only: the controls ---
    QProgressBar* ProgressBar1 = nullptr;
    QPushButton* Button1 = nullptr;
    QLabel* DetailLabel = nullptr;

protected:
    void changeEvent(QEvent* AEvent) override;

private:
    // Sizes the dialog and places its controls for the current font, wide enough for the
    // longest line it shows and for AText.
    void FitToFont(const QString& AText = {});

    QElapsedTimer FClock;
    std::function<void()> FAbortScan;
    TErrorBoxProc FErrorBox;
    bool FShowingError = false;
};

}  // namespace orvalis
