/*
 * Supplies the desktop's beep, error box, file dialog and URL opener through Qt. DesktopUiServices
 * fills all four slots, WithDesktopDefaults fills only the slots a caller left empty, and
 * OneAtATime wraps an error box so that an error arriving while a box is open goes to stderr
 * instead.
 */
#include "app/UiServices.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <cstdio>
#include <memory>

namespace orvalis {

namespace {

void DesktopErrorBox(QWidget* AParent, const QString& AMessage, std::optional<QPoint> ATopLeft)
{
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(ApplicationTitle), AMessage, QMessageBox::Ok, AParent);
    if (ATopLeft) {
        box.adjustSize();
        box.move(*ATopLeft);
    }
    box.exec();
}

QString DesktopFileDialog(const TFileDialogRequest& ARequest)
{
    QFileDialog dialog(ARequest.Parent, ARequest.Title, ARequest.Directory, ARequest.Filter);
    dialog.setAcceptMode(ARequest.Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(ARequest.Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!ARequest.DefaultSuffix.isEmpty())
        dialog.setDefaultSuffix(ARequest.DefaultSuffix);
    if (!ARequest.FileName.isEmpty())
        dialog.selectFile(ARequest.FileName);
    // A cancelled dialog, or one with no selection, gives an empty string, which means no choice.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

}  // namespace

TUiServices DesktopUiServices()
{
    TUiServices s;
    s.Beep = [] { QApplication::beep(); };
    s.ErrorBox = DesktopErrorBox;
    s.FileDialog = DesktopFileDialog;
    s.OpenUrl = [](const QUrl& AUrl) { QDesktopServices::openUrl(AUrl); };
    return s;
}

TErrorBoxProc OneAtATime(TErrorBoxProc ABox)
{
    // Every copy of the returned procedure shares this flag, so all copies together allow one box
    // at a time.
    auto busy = std::make_shared<bool>(false);
    return [ABox = std::move(ABox), busy](QWidget* AParent, const QString& AMessage, std::optional<QPoint> ATopLeft) {
        if (*busy || !ABox) {
            std::fprintf(stderr, "%s: %s\n", ApplicationTitle, qPrintable(AMessage));
            return;
        }
        *busy = true;
        // This clears the flag when the box returns or throws, so one failing box does not send
        // every later error to stderr.
        struct TDone {
            bool& Flag;
            ~TDone() { Flag = false; }
        } done{*busy};
        ABox(AParent, AMessage, ATopLeft);
    };
}

TUiServices WithDesktopDefaults(TUiServices AServices)
{
    const TUiServices d = DesktopUiServices();
    // Only empty slots are filled. A caller that passes just an ErrorBox keeps it and gets the
    // desktop's beep, file dialog and URL opener.
    if (!AServices.Beep)
        AServices.Beep = d.Beep;
    if (!AServices.ErrorBox)
        AServices.ErrorBox = d.ErrorBox;
    if (!AServices.FileDialog)
        AServices.FileDialog = d.FileDialog;
    if (!AServices.OpenUrl)
        AServices.OpenUrl = d.OpenUrl;
    return AServices;
}

}  // namespace orvalis
