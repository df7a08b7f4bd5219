/*
 * Builds the desktop callbacks the windows use, and two ways to shape such a set.
 * DesktopUiServices binds each member to a modal Qt dialog or to the desktop's URL opener.
 * WithDesktopDefaults keeps whatever the caller supplies and fills only the empty members.
 * OneAtATime wraps any error box so that boxes never stack; its busy flag and queue live in state
 * shared by every copy of the function it returns.
 */
#include "app/base/UiServices.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>

namespace orvalis {

namespace {

// Runs modally. With a position, the box is sized first so that move places a box whose size is
// already final; without one, Qt centres it on AParent.
void DesktopErrorBox(QWidget* AParent, const QString& AMessage, std::optional<QPoint> ATopLeft)
{
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(ApplicationTitle), AMessage, QMessageBox::Ok, AParent);
    if (ATopLeft) {
        box.adjustSize();
        box.move(*ATopLeft);
    }
    box.exec();
}

// A save dialog accepts a name that does not exist yet; an open dialog accepts only an existing
// file. Cancel, or acceptance with nothing selected, gives an empty string and leaves
// SelectedFilter untouched.
QString DesktopFileDialog(const TFileDialogRequest& ARequest)
{
    QFileDialog dialog(ARequest.Parent, ARequest.Title, ARequest.Directory, ARequest.Filter);
    dialog.setAcceptMode(ARequest.Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(ARequest.Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!ARequest.DefaultSuffix.isEmpty())
        dialog.setDefaultSuffix(ARequest.DefaultSuffix);
    if (!ARequest.FileName.isEmpty())
        dialog.selectFile(ARequest.FileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    if (ARequest.SelectedFilter)
        *ARequest.SelectedFilter = dialog.selectedNameFilter();
    return dialog.selectedFiles().constFirst();
}

}  // namespace

TUiServices DesktopUiServices(std::function<bool(const QUrl&)> ADesktopOpen)
{
    // An empty ADesktopOpen falls back to QDesktopServices::openUrl, so a caller can pass an
    // opener that records or refuses.
    if (!ADesktopOpen)
        ADesktopOpen = [](const QUrl& AUrl) { return QDesktopServices::openUrl(AUrl); };
    TUiServices s;
    s.Beep = [] { QApplication::beep(); };
    s.ErrorBox = DesktopErrorBox;
    s.FileDialog = DesktopFileDialog;
    s.OpenUrl = [ADesktopOpen](const QUrl& AUrl) { ADesktopOpen(AUrl); };
    // Its answer counts: without a launcher the desktop says false, and the caller shows the
    // document itself.
    s.OpenDocument = ADesktopOpen;
    // Every answer becomes an AcceptRole button, and the result is its index in the order of
    // AButtons. A clicked button that is not in the list, or no button at all, gives -1.
    s.Question = [](QWidget* AParent, const QString& AText, const QStringList& AButtons) {
        QMessageBox box(QMessageBox::Question, QString::fromLatin1(ApplicationTitle), AText, QMessageBox::NoButton,
                        AParent);
        QList<QAbstractButton*> buttons;
        for (const QString& b : AButtons)
            buttons << static_cast<QAbstractButton*>(box.addButton(b, QMessageBox::AcceptRole));
        box.exec();
        return int(buttons.indexOf(box.clickedButton()));
    };
    return s;
}

TErrorBoxProc OneAtATime(TErrorBoxProc ABox)
{
    struct TQueued {
        QPointer<QWidget> Parent;
        QString Message;
        std::optional<QPoint> TopLeft;
    };
    struct TState {
        bool Busy = false;
        QString Shown;
        std::deque<TQueued> Waiting;
    };
    // Busy, the text on the screen and the queue live in one shared TState, so every copy of the
    // returned function sees the same box. A call made from inside ABox's event loop finds Busy
    // set and only queues.
    auto state = std::make_shared<TState>();
    return [ABox = std::move(ABox), state](QWidget* AParent, const QString& AMessage, std::optional<QPoint> ATopLeft) {
        if (!ABox) {
            std::fprintf(stderr, "%s: %s\n", ApplicationTitle, qPrintable(AMessage));
            return;
        }
        if (state->Busy) {
            // A message already on the screen or waiting adds nothing, and a repaint that fails
            // at every box would otherwise chain boxes without end.
            const bool known = AMessage == state->Shown ||
                               std::any_of(state->Waiting.begin(), state->Waiting.end(),
                                           [&](const TQueued& AItem) { return AItem.Message == AMessage; });
            if (!known)
                state->Waiting.push_back({AParent, AMessage, ATopLeft});
            return;
        }
        state->Busy = true;
        // Clears Busy and Shown on every way out, a throwing ABox included, so later messages are
        // not held back for ever.
        struct TDone {
            TState& State;
            ~TDone()
            {
                State.Busy = false;
                State.Shown.clear();
            }
        } done{*state};
        // Held as a QPointer because a queued parent may be deleted while an earlier box is open;
        // it then reads as null and the box has no parent.
        QPointer<QWidget> parent = AParent;
        QString message = AMessage;
        std::optional<QPoint> topLeft = ATopLeft;
        // Drains the queue in arrival order: the call that opened the first box also shows, one
        // after another, every message queued while it was open.
        for (;;) {
            state->Shown = message;
            ABox(parent, message, topLeft);
            if (state->Waiting.empty())
                break;
            TQueued next = std::move(state->Waiting.front());
            state->Waiting.pop_front();
            parent = next.Parent;
            message = std::move(next.Message);
            topLeft = next.TopLeft;
        }
    };
}

TUiServices WithDesktopDefaults(TUiServices AServices)
{
    const TUiServices d = DesktopUiServices();
    if (!AServices.Beep)
        AServices.Beep = d.Beep;
    if (!AServices.ErrorBox)
        AServices.ErrorBox = d.ErrorBox;
    if (!AServices.FileDialog)
        AServices.FileDialog = d.FileDialog;
    // Filled before OpenUrl on purpose. With a caller's OpenUrl, OpenDocument wraps it and reports
    // success. If OpenUrl were filled first, OpenDocument would wrap the desktop's OpenUrl and
    // lose the desktop's false.
    if (!AServices.OpenDocument) {
        if (AServices.OpenUrl) {
            AServices.OpenDocument = [open = AServices.OpenUrl](const QUrl& AUrl) {
                open(AUrl);
                return true;
            };
        } else {
            AServices.OpenDocument = [](const QUrl& AUrl) { return QDesktopServices::openUrl(AUrl); };
        }
    }
    if (!AServices.OpenUrl)
        AServices.OpenUrl = d.OpenUrl;
    if (!AServices.Question)
        AServices.Question = d.Question;
    return AServices;
}

}  // namespace orvalis
