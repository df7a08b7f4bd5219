#include "app/measuring/ProgrDlg.h"

#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <cmath>

namespace orvalis {

namespace {
constexpr int DialogWidth = 284;
}  // namespace

QString ProgressText(int ASweep, int ASweeps, int APoint, int APoints, std::optional<double> ASecondsLeft)
{
    QString text = ASweeps > 1 ? QStringLiteral("Sweep %1 of %2, point %3 of %4").arg(ASweep).arg(ASweeps)
                                                                              .arg(APoint).arg(APoints)
                               : QStringLiteral("Point %1 of %2").arg(APoint).arg(APoints);
    if (ASecondsLeft) {
        const long long s = std::llround(*ASecondsLeft);
        text += s >= 60 ? QStringLiteral(", about %1:%2 min left").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'))
                        : QStringLiteral(", about %1 s left").arg(s);
    }
    return text;
}

std::optional<double> SecondsLeft(double AElapsedSeconds, double AFraction)
{
    // Too early to say: the first points include the board's settling and the dialog's start.
    if (!(AFraction >= 0.02 && AFraction < 1.0) || !(AElapsedSeconds >= 0.5))
        return std::nullopt;
    return AElapsedSeconds * (1.0 - AFraction) / AFraction;
}

TProgressDialog::TProgressDialog(QWidget* AParent, std::function<void()> AAbortScan, TErrorBoxProc AErrorBox)
    : QDialog(AParent), FAbortScan(std::move(AAbortScan)), FErrorBox(std::move(AErrorBox))
{
    setObjectName(QStringLiteral("ProgressDialog"));
    setWindowTitle(QStringLiteral("Scanning..."));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setModal(true);

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setTextVisible(false);

    DetailLabel = new QLabel(this);
    DetailLabel->setObjectName(QStringLiteral("DetailLabel"));
    DetailLabel->setAlignment(Qt::AlignCenter);

    Button1 = new QPushButton(QStringLiteral("Cancel"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setAutoDefault(false);
    // Esc rejects the dialog as Cancel does.
    connect(Button1, &QPushButton::clicked, this, &QDialog::reject);
    FitToFont();
}

void TProgressDialog::FitToFont(const QString& AText)
{
    // The label's own font, measured now: the desktop's font may change while the program runs
    // (a centred line wider than its label loses its first and last letters).
    const QFontMetrics fm = DetailLabel->fontMetrics();
    const int longest = std::max(fm.horizontalAdvance(ProgressText(99, 99, 99999, 99999, 3599.0)),
                                 AText.isEmpty() ? 0 : fm.horizontalAdvance(AText));
    const int width = std::max(DialogWidth, longest + 40);
    const int lineHeight = std::max(20, fm.height() + 4);
    const int buttonTop = 38 + lineHeight + 10;
    const int buttonWidth = std::max(75, Button1->fontMetrics().horizontalAdvance(Button1->text()) + 24);
    const int buttonHeight = std::max(25, Button1->fontMetrics().height() + 8);
    ProgressBar1->setGeometry((width - 241) / 2, 16, 241, 17);
    DetailLabel->setGeometry(8, 38, width - 16, lineHeight);
    Button1->setGeometry((width - buttonWidth) / 2, buttonTop, buttonWidth, buttonHeight);
    setFixedSize(width, buttonTop + buttonHeight + 15);
}

void TProgressDialog::changeEvent(QEvent* AEvent)
{
    QDialog::changeEvent(AEvent);
    if ((AEvent->type() == QEvent::FontChange || AEvent->type() == QEvent::StyleChange) && DetailLabel)
        FitToFont(DetailLabel->text());
}

void TProgressDialog::Execute()
{
    ProgressBar1->setValue(0);
    DetailLabel->clear();
    FitToFont();
    FClock.start();
    exec();
}

void TProgressDialog::Error()
{
    // The link keeps changing state while the message waits for its OK (a retry every 3 s):
    // one message is enough.
    if (!isVisible() || FShowingError)
        return;
    FShowingError = true;
    struct TDone {
        bool& Flag;
        ~TDone() { Flag = false; }
    } done{FShowingError};
    if (FErrorBox)
        FErrorBox(this, QStringLiteral("No response from VNA"), frameGeometry().topLeft());
    if (isVisible())
        reject();
}

void TProgressDialog::SetPosition(int APosition)
{
    ProgressBar1->setValue(std::min(APosition + 1, ProgressBar1->maximum()));
    ProgressBar1->setValue(APosition);
}

void TProgressDialog::SetDetail(int ASweep, int ASweeps, int APoint, int APoints, double AFraction)
{
    const double elapsed = FClock.isValid() ? FClock.elapsed() / 1000.0 : 0.0;
    const QString text = ProgressText(ASweep, ASweeps, APoint, APoints, SecondsLeft(elapsed, AFraction));
    DetailLabel->setText(text);
    // A line longer than any foreseen (hours left for a long averaged sweep) widens the dialog.
    if (DetailLabel->fontMetrics().horizontalAdvance(text) > DetailLabel->contentsRect().width())
        FitToFont(text);
}

void TProgressDialog::done(int AResult)
{
    // Every way of closing abandons the sweep; after a completed one this changes nothing.
    if (FAbortScan)
        FAbortScan();
    QDialog::done(AResult);
}

}  // namespace orvalis
