#pragma once
// The small modal window shown while a sweep runs: progress, Cancel (and Esc), and the place
// where a lost link during the sweep is reported. It never drives the sweep: the sweep advances
// through the client's datagram handling while this dialog's modal loop runs.
#include <QDialog>
#include <functional>

#include "app/UiServices.h"

class QProgressBar;
class QPushButton;

namespace orvalis {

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

    void done(int AResult) override;

    // --- public for tests only: the controls ---
    QProgressBar* ProgressBar1 = nullptr;
    QPushButton* Button1 = nullptr;

private:
    std::function<void()> FAbortScan;
    TErrorBoxProc FErrorBox;
    bool FShowingError = false;
};

}  // namespace orvalis
