#pragma once
// The connection status under the chart: a picture and a read-only line whose text and colour
// follow the board link, and while connected the measured round trip to the board ("Connected -
// round trip 0.3 ms"). A clipping or missed-packets warning is shown once and held for 300 ms;
// between state changes the line also carries the charts' cursor read-out.
#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;
class QTimer;

namespace orvalis {

class THermesVnaClient;

// The five states the line can show; the values index the status pictures and colours.
enum TConnectionStatus : int {
    csStopped = 0,
    csError = 1,  // a socket fault or no answer from the board
    csConnecting = 2,
    csWarning = 3,  // running, and the last sweep point saw clipping or a lost packet
    csRunning = 4,
};

TConnectionStatus ConnectionStatusOf(const THermesVnaClient& ACli);
// The round trip to the board as the line says it: "0.3", "42".
QString RoundTripText(double AMilliseconds);

class TStatusLine : public QWidget {
public:
    explicit TStatusLine(QWidget* AParent = nullptr);

    // Shows the client's state. A warning takes the client's two flags (both are cleared) and
    // starts the hold; the owner's hold-end action then shows the state again.
    void ShowState(THermesVnaClient& ACli);
    // A cursor read-out in the read-out colour; the status picture stays.
    void ShowReadout(const QString& AText);
    // A remark on the calibration in use, shown after the state while the board is running
    // (a transmission reference taken from the short, say); empty for none.
    void SetCalibrationNote(const QString& ANote) { FCalibrationNote = ANote; }
    // A note shown after the state whatever it is (the calibration recovered at start, say).
    void SetStartNote(const QString& ANote) { FStartNote = ANote; }
    // One more such note, after those already there.
    void AddStartNote(const QString& ANote)
    {
        FStartNote = FStartNote.isEmpty() ? ANote : FStartNote + QStringLiteral("; ") + ANote;
    }
    TConnectionStatus Shown() const { return FShown; }

    void SetOnHoldEnd(std::function<void()> AOnHoldEnd) { FOnHoldEnd = std::move(AOnHoldEnd); }
    void StopHold();

    QLabel* Image = nullptr;
    QLineEdit* Edit = nullptr;
    QTimer* HoldTimer = nullptr;  // 300 ms, precise: a coarse timer may end the warning up to 5 % early

    // The text's font size: 15 px, smaller (down to MinTextPixels) when the text would be cut off.
    static constexpr int TextPixels = 15;
    static constexpr int MinTextPixels = 9;

protected:
    void resizeEvent(QResizeEvent* AEvent) override;

private:
    void SetText(const QString& AText, const QColor& AColor);
    // Shrinks the font until the whole text fits the line (a read-out of four curves is long).
    void FitText();

    TConnectionStatus FShown = csStopped;
    QString FCalibrationNote;
    QString FStartNote;
    std::function<void()> FOnHoldEnd;
};

}  // namespace orvalis
