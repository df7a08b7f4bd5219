#pragma once
// What the windows ask of the desktop, gathered in one replaceable set: the beep, the error
// box, the file dialogs and the shell's open action. The program passes the real ones; tests
// pass recorders so that nothing blocks on a modal box and every message can be checked.
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

#include "core/Beep.h"

class QWidget;

namespace orvalis {

// The application title: the product name.
inline constexpr const char* ApplicationTitle = "Orvalis";

// An error box with an OK button. ATopLeft places the box's top-left corner (screen
// coordinates); without it the box is centred on AParent.
using TErrorBoxProc = std::function<void(QWidget* AParent, const QString& AMessage, std::optional<QPoint> ATopLeft)>;

struct TFileDialogRequest {
    QWidget* Parent = nullptr;
    bool Save = false;
    QString Title;
    QString Directory;      // where the dialog starts; empty: the last folder
    QString Filter;         // Qt form: "Calibration Files (*.ini);;All Files (*)"
    QString DefaultSuffix;  // without the dot; empty: none
    QString FileName;       // proposed name
    // When set: the filter the user chose ("All Files" included) is stored there; a save
    // dialog's filters can so offer a choice of form.
    QString* SelectedFilter = nullptr;
};

// Returns the chosen file, or an empty string when the user cancels.
using TFileDialogProc = std::function<QString(const TFileDialogRequest& ARequest)>;

using TOpenUrlProc = std::function<void(const QUrl& AUrl)>;
// Opens a document with the desktop; false when the desktop cannot (no handler, no launcher).
using TOpenDocumentProc = std::function<bool(const QUrl& AUrl)>;

// A question with a button per answer; returns the index of the button chosen, or -1 when the
// box was closed without one.
using TQuestionProc = std::function<int(QWidget* AParent, const QString& AText, const QStringList& AButtons)>;

struct TUiServices {
    TBeepProc Beep;
    TErrorBoxProc ErrorBox;
    TFileDialogProc FileDialog;
    TOpenUrlProc OpenUrl;
    TQuestionProc Question;
    // Empty: OpenUrl when one is given (taken as success), else the desktop's.
    TOpenDocumentProc OpenDocument;
};

// The desktop's own: QApplication::beep, QMessageBox::critical, QFileDialog, and ADesktopOpen
// (QDesktopServices::openUrl) for OpenUrl and OpenDocument, whose false (no launcher, no
// handler) OpenDocument passes on.
TUiServices DesktopUiServices(std::function<bool(const QUrl&)> ADesktopOpen = {});

// The error box one at a time: a message that arrives while a box is open (from a handler that
// runs inside the box's event loop, a lost link during a failing repaint) waits and is shown
// when the box closes, in the order of arrival. A message equal to the one on the screen or to
// one already waiting is not repeated.
TErrorBoxProc OneAtATime(TErrorBoxProc ABox);

// Fills the empty members of AServices with the desktop's.
TUiServices WithDesktopDefaults(TUiServices AServices);

}  // namespace orvalis
