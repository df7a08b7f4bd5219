#pragma once
// The analysis read-out: a non-modal window listing the figures of the current measurement
// (resonances, minimum SWR and its bands for a reflection measurement; passband gain and the
// -3 dB and -6 dB points for a transmission one). It follows every sweep and opened file
// while it is shown, and catches up when it is shown again.
#include <QDialog>
#include <optional>

class QLabel;
class QTableWidget;

namespace orvalis {

struct TToolHost;

class TAnalysisPanel : public QDialog {
public:
    explicit TAnalysisPanel(const TToolHost& AHost);

    // The figures anew from the results (at once when shown, else when next shown).
    void Refresh();

    QLabel* Header = nullptr;       // what was analysed, or why nothing is
    QTableWidget* Table = nullptr;  // column 0 the figure's name, column 1 its value
    // The value text of the first row named AName; empty when there is none.
    QString ValueText(const QString& AName) const;
    // Its value in SI units (Hz, Ω, dB, or a plain number); nothing when the figure is missing.
    std::optional<double> Value(const QString& AName) const;

protected:
    void showEvent(QShowEvent* AEvent) override;

private:
    void Fill();

    const TToolHost& FHost;
    bool FStale = true;
};

}  // namespace orvalis
