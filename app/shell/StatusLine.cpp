/*
 * Maps the VNA client's state to one of five statuses and shows it in a strip made of a picture
 * and a read-only line edit whose text colour follows the status. ShowState builds the text and
 * turns the client's clipping and missed-packet flags into a held warning. ShowReadout reuses the
 * same line for cursor read-outs in a fixed colour. Every text change and every resize goes
 * through FitText, which shrinks the font until the text fits.
 */
#include "app/shell/StatusLine.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <cmath>

#include "app/base/Pictures.h"
#include "vna/VnaCli.h"

namespace orvalis {

namespace {
const QColor StatusBackColor(226, 234, 253);
const QColor ReadoutColor(0, 128, 128);
}  // namespace

TConnectionStatus ConnectionStatusOf(const THermesVnaClient& ACli)
{
    switch (ACli.State()) {
        case vsStopped:
            return csStopped;
        case vsUdpError:
        case vsTimeout:
            return csError;
        case vsDiscoverySent:
        case vsStartSent:
            return csConnecting;
        case vsRunning:
            // Either flag turns a running board into a warning. ShowState then picks clipping's
            // text over missed packets when both are set.
            return (ACli.Clipping || ACli.MissedPackets) ? csWarning : csRunning;
    }
    // Reached only for a state value outside the listed cases; such a value is shown as stopped.
    return csStopped;
}

TStatusLine::TStatusLine(QWidget* AParent) : QWidget(AParent)
{
    setObjectName(QStringLiteral("StatusBar"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, StatusBackColor);
    setPalette(pal);

    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(4, 2, 4, 2);
    lay->setSpacing(4);
    Image = new QLabel(this);
    Image->setObjectName(QStringLiteral("StatusImage"));
    Image->setFixedSize(20, 20);
    Image->setAlignment(Qt::AlignCenter);
    Image->setAttribute(Qt::WA_TranslucentBackground);
    lay->addWidget(Image);

    Edit = new QLineEdit(this);
    Edit->setObjectName(QStringLiteral("StatusEdit"));
    Edit->setReadOnly(true);
    Edit->setFrame(false);
    Edit->setFocusPolicy(Qt::NoFocus);
    QFont f(QStringLiteral("Courier New"));
    f.setStyleHint(QFont::TypeWriter);
    f.setPixelSize(15);
    Edit->setFont(f);
    QPalette editPal = Edit->palette();
    editPal.setColor(QPalette::Base, StatusBackColor);
    Edit->setPalette(editPal);
    lay->addWidget(Edit, 1);

    HoldTimer = new QTimer(this);
    HoldTimer->setObjectName(QStringLiteral("Timer1"));
    HoldTimer->setInterval(300);
    HoldTimer->setTimerType(Qt::PreciseTimer);
    // The timer is not single-shot: it fires every 300 ms until StopHold, and each timeout calls
    // the owner's action if one is set.
    connect(HoldTimer, &QTimer::timeout, this, [this] {
        if (FOnHoldEnd)
            FOnHoldEnd();
    });
}

// For example, 0.34 gives "0.3", 9.96 gives "10.0" and 41.6 gives "42".
QString RoundTripText(double AMilliseconds)
{
    // Tenths where they say something; '.' whatever the locale.
    return AMilliseconds < 10.0 ? QString::number(AMilliseconds, 'f', 1) : QString::number(std::lround(AMilliseconds));
}

void TStatusLine::ShowState(THermesVnaClient& ACli)
{
    FShown = ConnectionStatusOf(ACli);
    Image->setPixmap(StatusImageBitmap(FShown));
    // StateText is indexed by the client's raw state, not by FShown.
    QString text = QLatin1Char(' ') + QString::fromLatin1(StateText[ACli.State()]);
    if (FShown == csWarning) {
        text = ACli.Clipping ? QStringLiteral(" Clipping") : QStringLiteral(" Missed Packets");
        // Clearing the flags here means the next ShowState reports plain running unless a newer
        // sweep point sets them again.
        ACli.Clipping = false;
        ACli.MissedPackets = false;
        HoldTimer->start();
    } else {
        // Every point waits for the round trip to the board: a slow network shows here.
        const double roundTrip = ACli.RoundTripMs();
        // A negative round trip is left out of the text.
        if (FShown == csRunning && roundTrip >= 0)
            text += QStringLiteral(" - round trip %1 ms").arg(RoundTripText(roundTrip));
        if (FShown == csRunning && !FCalibrationNote.isEmpty())
            text += QStringLiteral(" - ") + FCalibrationNote;
        // The start note is appended in every state except the warning, whose text replaces
        // everything.
        if (!FStartNote.isEmpty())
            text += QStringLiteral(" - ") + FStartNote;
    }
    SetText(text, StatusColor(FShown));
}

void TStatusLine::ShowReadout(const QString& AText)
{
    SetText(AText, ReadoutColor);
}

void TStatusLine::StopHold()
{
    HoldTimer->stop();
}

void TStatusLine::SetText(const QString& AText, const QColor& AColor)
{
    QPalette pal = Edit->palette();
    pal.setColor(QPalette::Text, AColor);
    Edit->setPalette(pal);
    Edit->setText(AText);
    // Keeps the start of a long text in view.
    Edit->setCursorPosition(0);
    FitText();
}

void TStatusLine::FitText()
{
    QFont f = Edit->font();
    // The line edit keeps a few pixels of margin around its text.
    const int room = Edit->contentsRect().width() - 6;
    // This always starts from 15 px so that a shorter text grows back. For example, if the text is
    // 320 px wide at 15 px and the room is 300 px, the size drops one pixel at a time until the
    // text fits or reaches 9 px, where it stays cut off.
    int pixels = TextPixels;
    f.setPixelSize(pixels);
    while (pixels > MinTextPixels && QFontMetrics(f).horizontalAdvance(Edit->text()) > room)
        f.setPixelSize(--pixels);
    // The font is set only when the size actually changed.
    if (f != Edit->font())
        Edit->setFont(f);
    Edit->setCursorPosition(0);
}

void TStatusLine::resizeEvent(QResizeEvent* AEvent)
{
    QWidget::resizeEvent(AEvent);
    // Called after the base handler, so contentsRect already has the new width.
    FitText();
}

}  // namespace orvalis
