#pragma once
// The about box: program name and version, the author link and the product web page.
// Its creation also gives the main window its caption.
#include <QDialog>
#include <QString>

#include "app/base/UiServices.h"

class QLabel;
class QPushButton;
class QFrame;

namespace orvalis {

// "major.minor" of a version text such as "1.1.0.7"; empty when it has no two numbers.
QString VersionStringFrom(const QString& AVersion);

// The program's version as "major.minor", from the version the build compiled in.
QString GetVersionString();

// "mailto:" + address, and "?subject=" + subject when there is one (not encoded).
QString MailToText(const QString& AAddress, const QString& ASubject);

// Hand a mail link or a web address to the shell; the results are not checked.
void SendMail(const TOpenUrlProc& AOpen, const QString& AAddress, const QString& ASubject);
void OpenUrl(const TOpenUrlProc& AOpen, const QString& AUrl);

// The about box's author e-mail and web page; a placeholder (empty, or of a domain reserved for
// examples such as example.org) is not shown as a link: no link rather than a wrong one.
struct TAboutLinks {
    QString Email;
    QString Web;
};
TAboutLinks BuildAboutLinks();  // the addresses the build was configured with
bool IsPlaceholderAddress(const QString& AAddress);

class TAboutDialog : public QDialog {
    Q_OBJECT
public:
    // AMainWindow gets the caption "Orvalis <version>"; AOpenUrl opens the links.
    TAboutDialog(QWidget* AMainWindow, TOpenUrlProc AOpenUrl, TAboutLinks ALinks = BuildAboutLinks());

    void AuthorClick();
    void WebClick();

    // --- public for tests only: the controls ---
    QLabel* Image1 = nullptr;
    QLabel* ProgNameLabel1 = nullptr;
    QLabel* ProgNameLabel2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* Label8 = nullptr;
    QPushButton* Button1 = nullptr;
    QFrame* Bevel1 = nullptr;

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    void PlaceForWidth(int AWidth);
    TOpenUrlProc FOpenUrl;
    TAboutLinks FLinks;
};

}  // namespace orvalis
