/*
 * Shows the program's name and version, the author and the web site, and turns the author and web
 * labels into links opened through the given AOpenUrl. Empty addresses, and those under reserved
 * example, invalid, test or localhost names, are dropped at construction. Their labels then stay
 * plain or are hidden, and clicking them does nothing. The width is worked out once from the label
 * sizes after adjustSize; PlaceForWidth then fixes the size and places the bevel, Close and
 * Freeware. Clicks reach AuthorClick and WebClick through the event filter.
 */
#include "app/shell/AboutDlg.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>

#include "app/base/Pictures.h"

#ifndef ORVALIS_VERSION
// Build settings may define these; the values here apply otherwise.
#define ORVALIS_VERSION ""
#endif
#ifndef ORVALIS_AUTHOR_NAME
#define ORVALIS_AUTHOR_NAME "The Orvalis developers"
#endif
#ifndef ORVALIS_AUTHOR_EMAIL
#define ORVALIS_AUTHOR_EMAIL "orvalis@example.org"
#endif
#ifndef ORVALIS_WEB_ADDRESS
#define ORVALIS_WEB_ADDRESS "https://orvalis.example.org/"
#endif

namespace orvalis {

namespace {

constexpr int BaseHeight = 142;
constexpr int ButtonRightGap = 93;  // the Close button's left edge, counted from the right edge
constexpr int ButtonTop = 105;

// The size is set in pixels, to match the fixed pixel positions used throughout the layout.
QFont NamedFont(const QString& AFamily, int APixels, bool ABold, bool AItalic = false)
{
    QFont f(AFamily);
    f.setPixelSize(APixels);
    f.setBold(ABold);
    f.setItalic(AItalic);
    return f;
}

void StyleAsLink(QLabel* ALabel)
{
    QFont f = ALabel->font();
    f.setUnderline(true);
    ALabel->setFont(f);
    QPalette pal = ALabel->palette();
    // Blue text set through the palette, with an underline and a hand cursor, makes a plain QLabel
    // look clickable; eventFilter handles the click.
    pal.setColor(QPalette::WindowText, QColor(0, 0, 255));
    ALabel->setPalette(pal);
    ALabel->setCursor(Qt::PointingHandCursor);
}

}  // namespace

QString VersionStringFrom(const QString& AVersion)
{
    // Keeps only the major and minor numbers, each read as an integer: "1.05.7" gives "1.5". Text
    // that does not start with digits, a dot and digits (after optional spaces) gives an empty
    // string.
    static const QRegularExpression re(QStringLiteral("^\\s*(\\d+)\\.(\\d+)"));
    const QRegularExpressionMatch m = re.match(AVersion);
    if (!m.hasMatch())
        return QString();
    return QStringLiteral("%1.%2").arg(m.captured(1).toInt()).arg(m.captured(2).toInt());
}

QString GetVersionString()
{
    return VersionStringFrom(QStringLiteral(ORVALIS_VERSION));
}

QString MailToText(const QString& AAddress, const QString& ASubject)
{
    QString s = QStringLiteral("mailto:") + AAddress;
    // The subject is appended as given; QUrl's tolerant mode deals with characters such as spaces.
    if (!ASubject.isEmpty())
        s += QStringLiteral("?subject=") + ASubject;
    return s;
}

void SendMail(const TOpenUrlProc& AOpen, const QString& AAddress, const QString& ASubject)
{
    // Without an opener, nothing is opened.
    if (AOpen)
        AOpen(QUrl(MailToText(AAddress, ASubject), QUrl::TolerantMode));
}

void OpenUrl(const TOpenUrlProc& AOpen, const QString& AUrl)
{
    if (AOpen)
        AOpen(QUrl(AUrl, QUrl::TolerantMode));
}

TAboutLinks BuildAboutLinks()
{
    return {QStringLiteral(ORVALIS_AUTHOR_EMAIL), QStringLiteral(ORVALIS_WEB_ADDRESS)};
}

bool IsPlaceholderAddress(const QString& AAddress)
{
    const QString a = AAddress.trimmed();
    if (a.isEmpty())
        return true;
    // The host: after the '@' of an e-mail address, else the URL's.
    const QString host = (a.contains(QLatin1Char('@')) && !a.contains(QStringLiteral("://"))
                              ? a.section(QLatin1Char('@'), -1)
                              : QUrl(a, QUrl::TolerantMode).host())
                             .toLower();
    if (host.isEmpty())
        return true;
    // A host counts as reserved when it is one of these names or ends in a dot followed by one of
    // them. A host whose last part merely ends with the same letters does not count.
    static const QRegularExpression reserved(
        QStringLiteral("(^|\\.)(example\\.(com|net|org)|example|invalid|test|localhost)$"));
    return reserved.match(host).hasMatch();
}

TAboutDialog::TAboutDialog(QWidget* AMainWindow, TOpenUrlProc AOpenUrl, TAboutLinks ALinks)
    : QDialog(AMainWindow), FOpenUrl(std::move(AOpenUrl)), FLinks(std::move(ALinks))
{
    // Clearing reserved addresses here means the rest of the dialog only has to test for empty
    // ones.
    if (IsPlaceholderAddress(FLinks.Email))
        FLinks.Email.clear();
    if (IsPlaceholderAddress(FLinks.Web))
        FLinks.Web.clear();
    setObjectName(QStringLiteral("AboutBox"));
    setFont(NamedFont(QStringLiteral("MS Sans Serif"), 11, false));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    Bevel1 = new QFrame(this);
    Bevel1->setFrameShape(QFrame::Box);
    Bevel1->setFrameShadow(QFrame::Sunken);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(ApplicationIcon().pixmap(32, 32));
    Image1->setGeometry(25, 22, 32, 32);

    const QString text = QString::fromLatin1(ApplicationTitle) + QLatin1Char(' ') + GetVersionString();
    ProgNameLabel2 = new QLabel(text, this);
    ProgNameLabel2->setObjectName(QStringLiteral("ProgNameLabel2"));
    ProgNameLabel2->setFont(NamedFont(QStringLiteral("Verdana"), 29, true));
    ProgNameLabel2->setStyleSheet(QStringLiteral("color: rgb(0,255,255); background: transparent;"));
    ProgNameLabel2->move(67, 16);
    ProgNameLabel2->adjustSize();

    // ProgNameLabel2 was made first, so it lies under this label, offset 3 px left and 2 px up and
    // drawn in cyan; later siblings are drawn above earlier ones.
    ProgNameLabel1 = new QLabel(text, this);
    ProgNameLabel1->setObjectName(QStringLiteral("ProgNameLabel1"));
    ProgNameLabel1->setFont(NamedFont(QStringLiteral("Verdana"), 29, true));
    ProgNameLabel1->setStyleSheet(QStringLiteral("color: rgb(0,0,255); background: transparent;"));
    ProgNameLabel1->move(70, 18);
    ProgNameLabel1->adjustSize();

    Label8 = new QLabel(QStringLiteral("Freeware"), this);
    Label8->setObjectName(QStringLiteral("Label8"));
    Label8->setFont(NamedFont(QStringLiteral("MS Sans Serif"), 13, true, true));
    Label8->setStyleSheet(QStringLiteral("color: rgb(255,0,255);"));
    Label8->adjustSize();

    Label3 = new QLabel(QStringLiteral("Vector network analyser for Hermes SDR boards"), this);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->move(70, 60);
    Label3->adjustSize();

    Label4 = new QLabel(QStringLiteral("Author: "), this);
    Label4->setObjectName(QStringLiteral("Label4"));
    Label4->move(70, 84);
    Label4->adjustSize();

    Label5 = new QLabel(QStringLiteral(ORVALIS_AUTHOR_NAME), this);
    Label5->setObjectName(QStringLiteral("Label5"));
    if (!FLinks.Email.isEmpty()) {
        StyleAsLink(Label5);
        Label5->setToolTip(FLinks.Email);
        // The name acts as a link only when there is an address; otherwise it stays plain text and
        // is never filtered.
        Label5->installEventFilter(this);
    }
    Label5->move(132, 84);
    Label5->adjustSize();

    Label7 = new QLabel(QStringLiteral("Web site:"), this);
    Label7->setObjectName(QStringLiteral("Label7"));
    Label7->move(70, 104);
    Label7->adjustSize();

    Label6 = new QLabel(FLinks.Web, this);
    Label6->setObjectName(QStringLiteral("Label6"));
    StyleAsLink(Label6);
    Label6->setToolTip(FLinks.Web);
    Label6->move(132, 104);
    Label6->adjustSize();
    Label6->installEventFilter(this);
    // The web label is filtered even when its address is empty, but it is then hidden together
    // with its caption, and WebClick checks again.
    Label6->setVisible(!FLinks.Web.isEmpty());
    Label7->setVisible(!FLinks.Web.isEmpty());

    Button1 = new QPushButton(QStringLiteral("&Close"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setDefault(true);
    Button1->setAutoDefault(true);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);  // Esc rejects, which closes too

    setWindowTitle(QStringLiteral("About ") + QString::fromLatin1(ApplicationTitle));

    // The name keeps the icon's margin on its right plus 5 pixels; the web address never
    // comes closer than 8 pixels to the Close button, which moves with the right edge.
    int w = ProgNameLabel1->x() + ProgNameLabel1->width() + Image1->x() + 5;
    const int buttonLeft = w - ButtonRightGap;
    // With buttonLeft = w - 93, this is the web label's right edge plus 101. For example, a label
    // ending at 332 needs a width of 433, which puts Close at 340, 8 px beyond the label.
    w = std::max(w, w + Label6->x() + Label6->width() + 8 - buttonLeft);
    // "Freeware" beside the name, not over it, and every line whole inside the bevel.
    w = std::max(w, ProgNameLabel1->x() + ProgNameLabel1->width() + 12 + Label8->width() + 20);
    for (const QLabel* l : {Label3, Label4, Label5})
        w = std::max(w, l->x() + l->width() + 16);
    PlaceForWidth(w);

    // This also titles the main window with the program's name and version.
    if (AMainWindow)
        AMainWindow->setWindowTitle(text);
}

void TAboutDialog::PlaceForWidth(int AWidth)
{
    setFixedSize(AWidth, BaseHeight);
    Bevel1->setGeometry(8, 8, AWidth - 16, BaseHeight - 16);
    Button1->setGeometry(AWidth - ButtonRightGap, ButtonTop, 75, 25);
    Label8->move(AWidth - 20 - Label8->width(), 14);
    // Lowered below every sibling so that the bevel never hides the labels or the button.
    Bevel1->lower();
}

void TAboutDialog::AuthorClick()
{
    if (!FLinks.Email.isEmpty())
        SendMail(FOpenUrl, FLinks.Email, QString::fromLatin1(ApplicationTitle));
}

void TAboutDialog::WebClick()
{
    if (!FLinks.Web.isEmpty())
        OpenUrl(FOpenUrl, FLinks.Web);
}

bool TAboutDialog::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    // A left-button release on either link is consumed here; every other event goes on to QDialog.
    if (AEvent->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(AEvent)->button() == Qt::LeftButton) {
        if (AWatched == Label5) {
            AuthorClick();
            return true;
        }
        if (AWatched == Label6) {
            WebClick();
            return true;
        }
    }
    return QDialog::eventFilter(AWatched, AEvent);
}

}  // namespace orvalis
